/*
 * Checks Ed25519 signatures over package files read piece by piece, and converts keys and
 * signatures to and from base64 text. VerifyFile feeds what it reads to a SignatureCheck, and
 * VerifyFed turns the final answer into a Status. The constructor of SignatureCheck does the
 * checks that need no message and starts the hash; Update adds message bytes, and Verify ends the
 * hash and tests the curve equation. Trouble on the way is not reported at once: it leaves
 * m_bWellFormed false or m_hash null, and Verify then answers false.
 */
#include "common/signing/package_signature.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <vector>

#include "common/platform/unique_fd.h"

namespace signing {
namespace {

constexpr std::size_t kReadChunkBytes = 1024 * 1024;

// The order L of the base point, little endian: 2^252 + 27742317777372353535851937790883648493.
constexpr std::array<unsigned char, 32> kGroupOrder = {
    0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7, 0xa2, 0xde, 0xf9, 0xde, 0x14,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10};

// True when the little-endian number `s` is below L (the only form of S that Ed25519 accepts).
bool IsCanonicalScalar(const unsigned char* s) {
    // Byte 31 is the most significant, so the first difference met from the top decides. With
    // s[31] = 0x0f the answer is true at once, with 0x11 false; 0x10 moves on to byte 30.
    for (int i = 31; i >= 0; --i) {
        if (s[i] != kGroupOrder[static_cast<std::size_t>(i)]) {
            return s[i] < kGroupOrder[static_cast<std::size_t>(i)];
        }
    }
    return false;  // equal to L
}

std::string_view TrimBlanks(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) {
        return {};
    }
    // A non-blank character exists here, so last is at least first. For " ab\n" first is 1 and
    // last is 2, which gives a length of 2.
    const auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

}  // namespace

PublicKey SecretKey::Public() const {
    PublicKey key{};
    std::copy(m_bytes.begin() + crypto_sign_SEEDBYTES, m_bytes.end(), key.begin());
    return key;
}

bool InitSodium() {
    // sodium_init returns 1 when the library was ready already, so only a negative value is a
    // failure. The static is set once, even with several threads calling, and a failure is
    // remembered too.
    static const bool ready = sodium_init() >= 0;
    return ready;
}

std::string EncodeBase64(std::span<const unsigned char> bytes) {
    constexpr int kVariant = sodium_base64_VARIANT_ORIGINAL;
    // The length from libsodium includes the terminating NUL: 32 bytes need 44 characters and 1
    // NUL, so 45. The resize below cuts the text at that NUL.
    std::string text(sodium_base64_encoded_len(bytes.size(), kVariant), '\0');
    sodium_bin2base64(text.data(), text.size(), bytes.data(), bytes.size(), kVariant);
    text.resize(text.find('\0'));
    return text;
}

bool DecodeBase64(std::string_view text, std::span<unsigned char> out) {
    const std::string trimmed(TrimBlanks(text));
    std::size_t length = 0;
    const char* end = nullptr;
    // Because `end` is passed, libsodium may succeed although it stopped early at a foreign
    // character; comparing `end` with the end of the text refuses that. The length test refuses
    // short input, such as 31 bytes for a key. `out` may be partly written when the result is
    // false.
    return sodium_base642bin(out.data(), out.size(), trimmed.data(), trimmed.size(), nullptr,
                             &length, &end, sodium_base64_VARIANT_ORIGINAL) == 0 &&
           end == trimmed.data() + trimmed.size() && length == out.size();
}

std::optional<PublicKey> ParsePublicKey(std::string_view base64) {
    PublicKey key{};
    return DecodeBase64(base64, key) ? std::optional(key) : std::nullopt;
}

std::optional<Signature> ParseSignature(std::string_view base64) {
    Signature signature{};
    return DecodeBase64(base64, signature) ? std::optional(signature) : std::nullopt;
}

platform::Result<SecretKey> ReadSecretKeyFile(const std::filesystem::path& path) {
    using platform::Failure;
    if (!InitSodium()) {
        return Failure::Of(platform::FailureKind::Data, "libsodium cannot be used");
    }
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        return Failure::Disk("cannot read the secret key file", path.string(), errno);
    }
    std::vector<std::string> keyLines;
    for (std::string line; std::getline(file, line);) {
        const std::string_view text = TrimBlanks(line);
        if (!text.empty() && !text.starts_with('#')) {
            // Stores a copy, because `text` is a view into `line`, which the next getline
            // overwrites.
            keyLines.emplace_back(text);
        }
    }
    SecretKey key;
    // The count is tested first, so front() is never called on an empty vector.
    if (keyLines.size() != 1 || !DecodeBase64(keyLines.front(), key.Bytes())) {
        return Failure::Of(platform::FailureKind::Data,
                           "the file holds no secret key (one line of base64, 64 bytes)",
                           path.string());
    }
    // The public half must be the one of the seed, or signatures would not verify.
    SecretKey derived;
    PublicKey derivedPublic{};
    // Reads only the first 32 bytes of the key, the seed, and computes the public half afresh for
    // the comparison.
    crypto_sign_seed_keypair(derivedPublic.data(), derived.Bytes().data(), key.Bytes().data());
    if (derivedPublic != key.Public()) {
        return Failure::Of(platform::FailureKind::Data,
                           "the secret key's public half does not belong to its seed",
                           path.string());
    }
    return key;
}

SignatureCheck::SignatureCheck(const PublicKey& key, const Signature& signature)
    : m_key(key), m_signature(signature) {
    // In the chain below InitSodium comes first, so the point checks run only once libsodium is
    // ready.
    const unsigned char* r = m_signature.data();
    const unsigned char* s = m_signature.data() + 32;
    // crypto_core_ed25519_is_valid_point: canonical, on the curve, in the prime-order subgroup,
    // not of small order. A valid R always is (it equals S*B - h*A for such an A).
    m_bWellFormed = InitSodium() && IsCanonicalScalar(s) &&
                    crypto_core_ed25519_is_valid_point(m_key.data()) == 1 &&
                    crypto_core_ed25519_is_valid_point(r) == 1;
    Restart();
}

void SignatureCheck::Restart() {
    if (!m_hash) {
        m_hash.reset(EVP_MD_CTX_new());
    }
    // Initialising again discards the earlier hash state but reuses the allocated context. R and
    // the key must go in before any message byte, since the hash is taken over R, A and M in that
    // order.
    if (!m_hash || EVP_DigestInit_ex(m_hash.get(), EVP_sha512(), nullptr) != 1 ||
        EVP_DigestUpdate(m_hash.get(), m_signature.data(), 32) != 1 ||  // R
        EVP_DigestUpdate(m_hash.get(), m_key.data(), m_key.size()) != 1) {
        m_hash.reset();
    }
    m_nCount = 0;
}

void SignatureCheck::Update(std::string_view bytes) {
    if (m_hash && EVP_DigestUpdate(m_hash.get(), bytes.data(), bytes.size()) != 1) {
        m_hash.reset();
    }
    // Counts the bytes offered even after the hash has failed, so the count says nothing about
    // whether Verify can succeed.
    m_nCount += bytes.size();
}

bool SignatureCheck::Verify() {
    std::array<unsigned char, crypto_hash_sha512_BYTES> digest{};
    unsigned int length = 0;
    // Finishing the digest uses it up: Restart must run before this object can check anything
    // again.
    if (!m_bWellFormed || !m_hash ||
        EVP_DigestFinal_ex(m_hash.get(), digest.data(), &length) != 1 || length != digest.size()) {
        return false;
    }
    std::array<unsigned char, 32> h{};
    // Reduces the 64-byte digest modulo L to the 32-byte scalar h.
    crypto_core_ed25519_scalar_reduce(h.data(), digest.data());
    // The noclamp variants below multiply by the scalars as they stand. Clamping would change bits
    // of S and h, and valid signatures would no longer satisfy the equation.
    std::array<unsigned char, 32> sB{};
    std::array<unsigned char, 32> hA{};
    std::array<unsigned char, 32> check{};
    // Each primitive refuses a zero scalar and a result at infinity.
    if (crypto_scalarmult_ed25519_base_noclamp(sB.data(), m_signature.data() + 32) != 0 ||
        crypto_scalarmult_ed25519_noclamp(hA.data(), h.data(), m_key.data()) != 0 ||
        crypto_core_ed25519_sub(check.data(), sB.data(), hA.data()) != 0) {
        return false;
    }
    // Comparing encodings is enough, because R passed the canonical point check in the constructor
    // and a point has one canonical encoding.
    return sodium_memcmp(check.data(), m_signature.data(), 32) == 0;
}

platform::Status VerifyFile(const std::filesystem::path& path, const PublicKey& key,
                            const Signature& signature, const std::stop_token& stop) {
    using platform::Failure;
    // With O_NOFOLLOW the open fails when the last part of the path is a symbolic link, which is
    // then reported as a disk failure.
    const platform::UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!fd.Valid()) {
        return Failure::Disk("cannot read the package file", path.string(), errno);
    }
    SignatureCheck check(key, signature);
    std::vector<char> chunk(kReadChunkBytes);
    for (;;) {
        // Asked before each read, also after an interrupted one, so a stop waits for at most one
        // chunk of reading and hashing.
        if (stop.stop_requested()) {
            return Failure::Of(platform::FailureKind::Data, "the signature check was stopped",
                               path.string());
        }
        // A read may deliver less than a full chunk, so only `got` bytes are hashed. Zero means
        // the end of the file; an empty file is checked as an empty message.
        const ssize_t got = read(fd.Get(), chunk.data(), chunk.size());
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            return Failure::Disk("cannot read the package file", path.string(), errno);
        }
        if (got == 0) {
            break;
        }
        check.Update(std::string_view(chunk.data(), static_cast<std::size_t>(got)));
    }
    return VerifyFed(check, path);
}

platform::Status VerifyFed(SignatureCheck& check, const std::filesystem::path& path) {
    // Verify does not tell its reasons apart: a malformed key, a failed hash and a wrong signature
    // all become kind Signature.
    if (!check.Verify()) {
        return platform::Failure::Of(platform::FailureKind::Signature,
                                     "the package's signature is not valid for the update key",
                                     path.string());
    }
    return {};
}

}  // namespace signing
