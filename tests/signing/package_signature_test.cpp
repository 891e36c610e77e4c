// The streamed signature check (SignatureCheck) against libsodium's crypto_sign_verify_detached:
// it must accept what libsodium accepts for keys of any Ed25519 implementation, in any chunking,
// and it must never accept what libsodium refuses: flipped bits, small-order and non-canonical
// points, S >= L, random inputs.
#include "common/signing/package_signature.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <string>
#include <vector>

#include "tests/support/test_files.h"

namespace {

using signing::PublicKey;
using signing::Signature;

using Bytes = std::vector<unsigned char>;

// An empty vector may have a null data pointer, so size 0 skips the fill and returns the empty
// vector. The bytes differ on every run.
Bytes RandomBytes(std::size_t size) {
    Bytes bytes(size);
    if (size > 0) {
        randombytes_buf(bytes.data(), bytes.size());
    }
    return bytes;
}

// Our check, fed in chunks of `chunk` bytes (0: all at once).
bool Ours(const PublicKey& key, const Signature& signature, const Bytes& message,
          std::size_t chunk = 0) {
    // The message reaches the check only through Update, while the key and signature are fixed at
    // construction. An empty message never enters the loop, so Verify then runs without a single
    // Update.
    signing::SignatureCheck check(key, signature);
    const std::string_view all(reinterpret_cast<const char*>(message.data()), message.size());
    const std::size_t step = chunk == 0 ? std::max<std::size_t>(all.size(), 1) : chunk;
    for (std::size_t at = 0; at < all.size(); at += step) {
        // substr clips at the end of the view, so the last chunk may be short: 65 bytes in chunks
        // of 64 arrive as 64 and then 1.
        check.Update(all.substr(at, step));
    }
    return check.Verify();
}

// The reference verdict for the same inputs, given the whole message at once. libsodium returns 0
// for a valid signature and -1 otherwise, hence the comparison.
bool Sodium(const PublicKey& key, const Signature& signature, const Bytes& message) {
    return crypto_sign_verify_detached(signature.data(), message.data(), message.size(),
                                       key.data()) == 0;
}

struct KeyPair {
    PublicKey publicKey{};
    signing::SecretKey secretKey;
};

KeyPair NewKeyPair() {
    KeyPair pair;
    // libsodium writes 32 bytes to the first buffer and 64 to the second: the seed followed by a
    // copy of the public key.
    crypto_sign_keypair(pair.publicKey.data(), pair.secretKey.Bytes().data());
    return pair;
}

Signature Sign(const KeyPair& pair, const Bytes& message) {
    Signature signature{};
    // The null argument declines the signature length, since a detached Ed25519 signature always
    // has 64 bytes: R in the first 32, S in the last 32.
    crypto_sign_detached(signature.data(), nullptr, message.data(), message.size(),
                         pair.secretKey.Bytes().data());
    return signature;
}

// Reads exactly 64 hex digits, two per byte, in memory order, so the first pair is the least
// significant byte of a little-endian number. A shorter string would be read past its end.
std::array<unsigned char, 32> FromHex(const char* hex) {
    std::array<unsigned char, 32> bytes{};
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<unsigned char>(std::stoi(std::string(hex + 2 * i, 2), nullptr, 16));
    }
    return bytes;
}

// Encodings of the points of small order (the identity included), canonical and not, and
// encodings of y >= p: every one must be refused as R and as the key.
const std::vector<std::array<unsigned char, 32>>& DegeneratePoints() {
    // Built once, on the first call, by a lambda invoked in place; later calls return a reference
    // to the same list.
    static const std::vector<std::array<unsigned char, 32>> points = [] {
        std::vector<std::array<unsigned char, 32>> list;
        // Bit 255 holds the sign of x and the lower 255 bits hold y. The endings 80, fa, 85 and ff
        // are therefore 00, 7a, 05 and 7f with the sign set. For y = 1 and y = -1, x is zero, so
        // the signed form is a second spelling of the same point.
        for (const char* hex :
             {"0100000000000000000000000000000000000000000000000000000000000000",  // identity
              "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",  // order 2
              "0000000000000000000000000000000000000000000000000000000000000000",  // order 4
              "0000000000000000000000000000000000000000000000000000000000000080",
              "c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac037a",  // order 8
              "c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac03fa",
              "26e8958fc2b227b045c3f489f2ef98f0d5dfac05d3c63339b13802886d53fc05",
              "26e8958fc2b227b045c3f489f2ef98f0d5dfac05d3c63339b13802886d53fc85",
              "0100000000000000000000000000000000000000000000000000000000000080",
              "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff"}) {
            list.push_back(FromHex(hex));
        }
        // y = p + k: not canonical (p = 2^255 - 19), with and without the sign bit.
        for (int k = 0; k < 19; ++k) {
            std::array<unsigned char, 32> y =
                FromHex("edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f");
            // Only the lowest byte has to change: 0xed + 18 = 0xff, so no k in this range carries
            // into the next byte. The last value is 2^255 - 1, the largest that fits below the
            // sign bit.
            y[0] = static_cast<unsigned char>(0xed + k);
            list.push_back(y);
            y[31] |= 0x80;
            list.push_back(y);
        }
        return list;
    }();
    return points;
}

class SignatureCheckTest : public testing::Test {
protected:
    // A fatal failure here keeps the test body from running. It runs before each test, so
    // InitSodium must also succeed when called again in the same process.
    void SetUp() override { ASSERT_TRUE(signing::InitSodium()); }
};

TEST_F(SignatureCheckTest, ValidSignaturesPassInAnyChunking) {
    for (int round = 0; round < 20; ++round) {
        const KeyPair pair = NewKeyPair();
        // Ed25519 hashes R, the key and then the message with SHA-512, whose blocks are 128 bytes.
        // R and the key take 64, so lengths 63, 64 and 65 end just before, exactly at and just
        // after the first block boundary.
        for (const std::size_t length : {0, 1, 63, 64, 65, 1000, 100000}) {
            const Bytes message = RandomBytes(length);
            const Signature signature = Sign(pair, message);
            // Settles that the signature itself is good, so a failure below points at the streamed
            // check.
            ASSERT_TRUE(Sodium(pair.publicKey, signature, message));
            for (const std::size_t chunk : {0, 1, 7, 64, 4096}) {
                // Feeding single bytes is limited to messages of up to 1000 bytes; the longest
                // would need 100000 Update calls per round.
                if (chunk == 1 && length > 1000) {
                    continue;
                }
                EXPECT_TRUE(Ours(pair.publicKey, signature, message, chunk))
                    << "length " << length << ", chunk " << chunk;
            }
        }
    }
}

TEST_F(SignatureCheckTest, EverySingleBitFlipIsRefusedLikeLibsodiumDoes) {
    const KeyPair pair = NewKeyPair();
    const Bytes message = RandomBytes(48);
    const Signature signature = Sign(pair, message);
    // Bits 0 to 255 damage R and bits 256 to 511 damage S. Bit 10, for example, is mask 4 in byte
    // 1.
    for (std::size_t bit = 0; bit < signature.size() * 8; ++bit) {
        Signature flipped = signature;
        flipped[bit / 8] ^= static_cast<unsigned char>(1u << (bit % 8));
        EXPECT_EQ(Ours(pair.publicKey, flipped, message), Sodium(pair.publicKey, flipped, message))
            << "signature bit " << bit;
        // Agreement alone would also hold if both sides accepted, so the refusal is demanded
        // separately.
        EXPECT_FALSE(Ours(pair.publicKey, flipped, message)) << "signature bit " << bit;
    }
    for (std::size_t bit = 0; bit < pair.publicKey.size() * 8; ++bit) {
        PublicKey flipped = pair.publicKey;
        flipped[bit / 8] ^= static_cast<unsigned char>(1u << (bit % 8));
        EXPECT_EQ(Ours(flipped, signature, message), Sodium(flipped, signature, message))
            << "key bit " << bit;
        EXPECT_FALSE(Ours(flipped, signature, message)) << "key bit " << bit;
    }
    // Here the key and signature stay well formed and only the hash changes, so the refusal has to
    // come from the equation, not from the checks on encodings.
    for (std::size_t bit = 0; bit < message.size() * 8; ++bit) {
        Bytes flipped = message;
        flipped[bit / 8] ^= static_cast<unsigned char>(1u << (bit % 8));
        EXPECT_FALSE(Ours(pair.publicKey, signature, flipped)) << "message bit " << bit;
        EXPECT_FALSE(Sodium(pair.publicKey, signature, flipped)) << "message bit " << bit;
    }
}

TEST_F(SignatureCheckTest, SmallOrderAndNonCanonicalPointsAreRefusedAsRAndAsTheKey) {
    const KeyPair pair = NewKeyPair();
    const Bytes message = RandomBytes(32);
    const Signature valid = Sign(pair, message);
    for (const auto& point : DegeneratePoints()) {
        Signature withR = valid;
        // Overwrites the first half only, leaving S as it was signed.
        std::copy(point.begin(), point.end(), withR.begin());
        EXPECT_FALSE(Ours(pair.publicKey, withR, message));
        EXPECT_FALSE(Sodium(pair.publicKey, withR, message));

        PublicKey key{};
        std::copy(point.begin(), point.end(), key.begin());
        EXPECT_FALSE(Ours(key, valid, message));
        EXPECT_FALSE(Sodium(key, valid, message));
        // Also with a signature "made" for that key: S = 0 and R = the identity pass the equation
        // S*B - h*A = R for any A of small order.
        Signature degenerate{};
        // Byte 0 set to 1 encodes y = 1, the identity, and the zeroed second half is S = 0. If the
        // key is the identity too, h*A is the identity for every h and the equation holds, so only
        // the checks on the points can refuse it.
        degenerate[0] = 1;
        EXPECT_FALSE(Ours(key, degenerate, message));
        EXPECT_FALSE(Sodium(key, degenerate, message));
    }
}

TEST_F(SignatureCheckTest, ANonCanonicalSIsRefused) {
    const KeyPair pair = NewKeyPair();
    const Bytes message = RandomBytes(32);
    const Signature valid = Sign(pair, message);
    // L, little endian.
    const std::array<unsigned char, 32> order =
        FromHex("edd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010");

    // L*B is the identity, so S + L gives the same S*B and would satisfy the equation; only the
    // range check on S tells the two apart.
    Signature plusL = valid;  // S + L: the same scalar, not in canonical form
    unsigned carry = 0;
    for (std::size_t i = 0; i < 32; ++i) {
        // Schoolbook addition from the least significant byte: 0x20 + 0xed = 0x10d stores 0x0d and
        // carries 1. Both numbers are below 2^253, so the sum fits in 32 bytes and no carry is
        // left at the end.
        const unsigned sum = valid[32 + i] + order[i] + carry;
        plusL[32 + i] = static_cast<unsigned char>(sum & 0xff);
        carry = sum >> 8;
    }
    // The smallest value out of range, which a comparison with > instead of >= would let through.
    Signature exactlyL = valid;
    std::copy(order.begin(), order.end(), exactlyL.begin() + 32);
    Signature allOnes = valid;
    std::fill(allOnes.begin() + 32, allOnes.end(), 0xff);
    for (const Signature& signature : {plusL, exactlyL, allOnes}) {
        EXPECT_FALSE(Ours(pair.publicKey, signature, message));
        EXPECT_FALSE(Sodium(pair.publicKey, signature, message));
    }
    // The untouched signature passes, so the refusals above are due to S alone.
    EXPECT_TRUE(Ours(pair.publicKey, valid, message));
}

TEST_F(SignatureCheckTest, RandomInputsAreNeverAcceptedWhereLibsodiumRefuses) {
    for (int round = 0; round < 3000; ++round) {
        PublicKey key{};
        Signature signature{};
        randombytes_buf(key.data(), key.size());
        randombytes_buf(signature.data(), signature.size());
        // About half of all random keys are not points on the curve and can be refused before the
        // equation is tried. A real key gets past that stage.
        if (round % 2 == 1) {
            key = NewKeyPair().publicKey;  // a real key, a random signature
        }
        // Lengths run from 0 to 99. They share the parity of the round, so real keys meet odd
        // lengths and random keys even ones.
        const Bytes message = RandomBytes(static_cast<std::size_t>(round % 100));
        const bool ours = Ours(key, signature, message);
        EXPECT_TRUE(!ours || Sodium(key, signature, message)) << "round " << round;
        // Stricter than the line above: a random signature has only a negligible chance of being
        // valid, so any acceptance counts as a failure.
        EXPECT_FALSE(ours) << "round " << round;
    }
}

TEST_F(SignatureCheckTest, KeysAndSignaturesAreStrictBase64OfTheirSize) {
    const KeyPair pair = NewKeyPair();
    const std::string text = signing::EncodeBase64(pair.publicKey);
    // 32 bytes encode to 44 characters, the last of them one padding sign.
    EXPECT_EQ(text.size(), 44u);
    EXPECT_EQ(signing::ParsePublicKey(text), pair.publicKey);
    EXPECT_EQ(signing::ParsePublicKey(" " + text + "\n"), pair.publicKey) << "blanks around";
    // In order: padding cut off, data after the padding, a character outside the alphabet at the
    // right length, empty text, and a blank inside. Blanks are tolerated only around the text.
    for (const std::string& bad :
         {text.substr(0, 43), text + "AA==", std::string("!") + text.substr(1), std::string(),
          text.substr(0, 20) + " " + text.substr(20)}) {
        EXPECT_FALSE(signing::ParsePublicKey(bad)) << bad;
    }
    const Signature signature = Sign(pair, RandomBytes(10));
    EXPECT_EQ(signing::ParseSignature(signing::EncodeBase64(signature)), signature);
    // The text is valid Base64 but decodes to 32 bytes where a signature needs 64, so the size
    // must be checked after decoding.
    EXPECT_FALSE(signing::ParseSignature(text)) << "a key is no signature";
}

TEST_F(SignatureCheckTest, ASecretKeyFileHoldsOneKeyWhoseHalvesBelongTogether) {
    const qltest::TempFolder temp("ql_keyfile");
    const KeyPair pair = NewKeyPair();
    const std::string key = signing::EncodeBase64(pair.secretKey.Bytes());
    signing::SecretKey mismatched = pair.secretKey;
    // Byte 40 lies in the second half, bytes 32 to 63. The length stays right, so the mismatch
    // shows only when the public half is compared with the one derived from the seed. The change
    // is made to a copy, leaving the pair intact.
    mismatched.Bytes()[40] ^= 1;  // the public half no longer belongs to the seed
    struct Case {
        const char* what;
        std::string text;
        bool read;
    };
    for (const Case& c : {
             Case{"the key alone", key, true},
             Case{"with comments and blank lines", "# demo only\n\n" + key + "\n# end\n", true},
             Case{"two keys", key + "\n" + key + "\n", false},
             Case{"no key", "# nothing here\n", false},
             Case{"a public key", signing::EncodeBase64(pair.publicKey), false},
             Case{"halves that do not belong together", signing::EncodeBase64(mismatched.Bytes()),
                  false},
         }) {
        SCOPED_TRACE(c.what);
        qltest::WriteFile(temp.Path() / "key", c.text);
        const platform::Result<signing::SecretKey> read =
            signing::ReadSecretKeyFile(temp.Path() / "key");
        // Being fatal, this also guards the dereference below: when a key is expected, the test
        // goes on only if one was read.
        ASSERT_EQ(read.Ok(), c.read) << (read ? "" : read.Error().Text());
        if (c.read) {
            // Shows that the key read is the one written, not merely that some key was parsed.
            EXPECT_EQ(read->Public(), pair.publicKey);
        }
    }
    // A file that does not exist must come back as a failed result.
    EXPECT_FALSE(signing::ReadSecretKeyFile(temp.Path() / "missing"));
}

}  // namespace
