// Fuzz target: the streamed signature check (common/signing) against libsodium's own.
//
// The first byte chooses what the rest is:
//  - even: a public key (32 bytes), a signature (64 bytes) and the message (the rest). Whatever
//    they are, the streamed check never accepts what crypto_sign_verify_detached refuses, and its
//    answer does not depend on how the message is cut into chunks;
//  - odd: a seed (32 bytes) and the message. The message is signed with the seed's key: both
//    checks accept it, in any chunking; with one bit of the signature flipped (which bit, the
//    second byte says) both refuse it.
#include <sodium.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "common/signing/package_signature.h"
#include "tests/fuzz/fuzz_check.h"

namespace {

// The streamed check, the message fed in two pieces cut at `cut`.
bool Streamed(const signing::PublicKey& key, const signing::Signature& signature,
              std::string_view message, std::size_t cut) {
    signing::SignatureCheck check(key, signature);
    cut = std::min(cut, message.size());
    check.Update(message.substr(0, cut));
    check.Update(message.substr(cut));
    return check.Verify();
}

bool Sodium(const signing::PublicKey& key, const signing::Signature& signature,
            std::string_view message) {
    return crypto_sign_verify_detached(signature.data(),
                                       reinterpret_cast<const unsigned char*>(message.data()),
                                       message.size(), key.data()) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    QL_FUZZ_CHECK(signing::InitSodium(), "libsodium is ready");
    std::string_view input = qlfuzz::Bytes(data, size);
    if (input.size() < 2 + 32) {
        return 0;
    }
    const auto mode = static_cast<unsigned char>(input[0]);
    const auto choice = static_cast<unsigned char>(input[1]);
    input.remove_prefix(2);

    signing::PublicKey key{};
    signing::Signature signature{};
    if (mode % 2 == 0) {
        if (input.size() < key.size() + signature.size()) {
            return 0;
        }
        std::copy_n(input.begin(), key.size(), key.begin());
        std::copy_n(input.begin() + key.size(), signature.size(), signature.begin());
        const std::string_view message = input.substr(key.size() + signature.size());
        const bool whole = Streamed(key, signature, message, message.size());
        QL_FUZZ_CHECK(!whole || Sodium(key, signature, message),
                      "never accepted where libsodium refuses");
        QL_FUZZ_CHECK(Streamed(key, signature, message, choice) == whole,
                      "the answer does not depend on the chunking");
        return 0;
    }

    signing::SecretKey secret;
    crypto_sign_seed_keypair(key.data(), secret.Bytes().data(),
                             reinterpret_cast<const unsigned char*>(input.data()));
    const std::string_view message = input.substr(32);
    crypto_sign_detached(signature.data(), nullptr,
                         reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                         secret.Bytes().data());
    QL_FUZZ_CHECK(Sodium(key, signature, message), "libsodium accepts its own signature");
    QL_FUZZ_CHECK(Streamed(key, signature, message, choice),
                  "a valid signature passes in any chunking");
    signature[choice % signature.size()] ^= static_cast<unsigned char>(1u << (mode % 8));
    QL_FUZZ_CHECK(
        !Streamed(key, signature, message, message.size()) && !Sodium(key, signature, message),
        "a flipped signature bit is refused by both");
    return 0;
}
