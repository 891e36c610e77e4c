// Ed25519 signatures of update packages (the signature covers every byte of the package file).
//
// The check is streamed: the package is read in chunks and never held whole in memory, so that
// checking a 500 MiB package costs no more memory than checking a small one. libsodium's
// crypto_sign_verify_detached needs the whole message in one piece; SignatureCheck computes the
// same Ed25519 equation from libsodium's public primitives instead:
//
//   h = SHA-512(R || A || M) mod L,   accept when encode(S*B - h*A) == R
//
// where R is the first and S the second half of the signature, A the public key and B the base
// point; the SHA-512 is OpenSSL's. Before that it refuses, like libsodium, a non-canonical S (S >=
// L), a key or R of small order, and a key that is no canonical point encoding. It refuses a little
// more than libsodium does, never less: a key outside the prime-order subgroup, and S or h equal to
// zero (keys made by any Ed25519 implementation, and signatures made with them, never meet these
// cases).
//
// Keys and signatures travel as standard base64 text (with padding): the public key 32 bytes, a
// signature 64 bytes, the secret key libsodium's 64 bytes (seed followed by the public key).
#pragma once

#include <openssl/evp.h>
#include <sodium.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>

#include "common/platform/result.h"

namespace signing {

inline constexpr std::size_t kPublicKeyBytes = crypto_sign_PUBLICKEYBYTES;  // 32
inline constexpr std::size_t kSecretKeyBytes = crypto_sign_SECRETKEYBYTES;  // 64
inline constexpr std::size_t kSignatureBytes = crypto_sign_BYTES;           // 64

using PublicKey = std::array<unsigned char, kPublicKeyBytes>;
using Signature = std::array<unsigned char, kSignatureBytes>;

// A secret key; its bytes are wiped when it goes.
class SecretKey {
public:
    SecretKey() = default;
    SecretKey(const SecretKey& other) = default;
    SecretKey& operator=(const SecretKey& other) = default;
    ~SecretKey() { sodium_memzero(m_bytes.data(), m_bytes.size()); }

    std::array<unsigned char, kSecretKeyBytes>& Bytes() { return m_bytes; }
    const std::array<unsigned char, kSecretKeyBytes>& Bytes() const { return m_bytes; }
    // The public half (the last 32 bytes).
    PublicKey Public() const;

private:
    std::array<unsigned char, kSecretKeyBytes> m_bytes{};
};

// Makes libsodium ready; false when it cannot be used (then nothing verifies). Safe to call from
// any thread, any number of times.
bool InitSodium();

// Standard base64 with padding, no line breaks.
std::string EncodeBase64(std::span<const unsigned char> bytes);
// Decodes standard base64 (padding required) into exactly `out.size()` bytes; blanks and line
// breaks around the text are ignored. False for anything else.
bool DecodeBase64(std::string_view text, std::span<unsigned char> out);

std::optional<PublicKey> ParsePublicKey(std::string_view base64);
std::optional<Signature> ParseSignature(std::string_view base64);

// Reads a secret key file: the base64 text of the 64-byte secret key on one line; blank lines and
// lines starting with "#" (comments) are skipped. Fails with the cause when the file cannot be
// read, holds no key or more than one, or its public half does not belong to its seed.
platform::Result<SecretKey> ReadSecretKeyFile(const std::filesystem::path& path);

// The streamed check of one signature: feed every byte of the package with Update, in any
// chunking, then ask Verify once. The hash needs nothing but R and the key before the first byte,
// so a download can feed the bytes as they arrive and the check after the last one is only the
// equation.
class SignatureCheck {
public:
    SignatureCheck(const PublicKey& key, const Signature& signature);

    void Update(std::string_view bytes);
    // Forgets every byte fed so far (the package starts over).
    void Restart();
    // How many bytes were fed since the start.
    std::uint64_t Count() const { return m_nCount; }
    // Whether this is the check of `signature` under `key`.
    bool IsFor(const PublicKey& key, const Signature& signature) const {
        return key == m_key && signature == m_signature;
    }
    // True when the signature is valid for the bytes fed so far under the key. Call once.
    bool Verify();

private:
    // Frees OpenSSL's digest state once.
    struct DigestFree {
        void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
    };

    PublicKey m_key;
    Signature m_signature;
    bool m_bWellFormed = false;  // key and signature passed the checks that need no message
    // SHA-512 by OpenSSL: the same digest as libsodium's, several times faster (assembly), so
    // that hashing keeps up with a fast download. Null when OpenSSL could not make one (then
    // nothing verifies).
    std::unique_ptr<EVP_MD_CTX, DigestFree> m_hash;
    std::uint64_t m_nCount = 0;
};

// Asks `check` (fed with every byte of the file at `path`) whether the signature is valid; fails
// with kind Signature when it is not.
platform::Status VerifyFed(SignatureCheck& check, const std::filesystem::path& path);

// Checks the signature of the whole file at `path`, reading it in chunks (the file is opened with
// O_NOFOLLOW). Fails with the cause: the file cannot be read (kind Disk), the signature is not
// valid (kind Signature), or a stop was requested on `stop` before the end (kind Data).
platform::Status VerifyFile(const std::filesystem::path& path, const PublicKey& key,
                            const Signature& signature, const std::stop_token& stop = {});

}  // namespace signing
