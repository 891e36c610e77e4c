// The check of a downloaded package before anything else happens with it: the announced size and
// the signature under the build's update key (by default the stand-in portal's demo key).
#include "updater/package_verify.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/test_files.h"

namespace {

namespace fs = std::filesystem;
using platform::FailureKind;
using qltest::NoiseBytes;
using qltest::WriteFile;

// Widens byte by byte, one UTF-16 unit per char, which is right only for ASCII. Base64 text stays
// within that range, and so does the deliberately bad "not base64!".
std::u16string Wide(const std::string& ascii) {
    return std::u16string(ascii.begin(), ascii.end());
}

// The base64 signature of `bytes` made with `key`.
std::string SignatureOf(const std::string& bytes, const signing::SecretKey& key) {
    // A detached Ed25519 signature has a fixed length of 64 bytes, so the length output of the
    // call below can be null.
    signing::Signature signature{};
    crypto_sign_detached(signature.data(), nullptr,
                         reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                         key.Bytes().data());
    return signing::EncodeBase64(signature);
}

// GoogleTest builds a new fixture for each test, so each one gets its own folder and keys, and a
// package file that starts out holding exactly m_bytes. Tests may overwrite, replace or link to
// that file without affecting one another.
class PackageVerifyTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(signing::InitSodium());
        ASSERT_FALSE(m_temp.Path().empty());
        const auto demo =
            signing::ReadSecretKeyFile(QL_SOURCE_DIR "/tools/portal/demo-signing-key");
        ASSERT_TRUE(demo) << demo.Error().Text();
        m_demoKey = *demo;
        // The public half is dropped on purpose: signatures made with m_otherKey are well formed
        // but belong to a key the build does not trust.
        signing::PublicKey otherPublic{};
        crypto_sign_keypair(otherPublic.data(), m_otherKey.Bytes().data());
        m_package = m_temp.Path() / "QLClient-1.4.zip";
        WriteFile(m_package, m_bytes);
    }

    // The check a download of the package file, holding `bytes`, fed as they arrived (in pieces
    // of odd sizes); nothing when the signature makes none.
    std::optional<FedSignatureCheck> Fed(const std::u16string& signature,
                                         const std::string& bytes) const {
        // Text that cannot be turned into a check ends here with nullopt, and the caller passes
        // that on, so VerifyPackage has no fed result to go by.
        std::optional<signing::SignatureCheck> check = ArrivingCheck(signature);
        if (!check) {
            return std::nullopt;
        }
        // 300000 bytes make 37 pieces of 7919 and a last one of 6997; substr cuts that last piece
        // at the end of the string.
        for (std::size_t at = 0; at < bytes.size(); at += 7919) {
            check->Update(std::string_view(bytes).substr(at, 7919));
        }
        // The identity comes from the file now at m_package, while the hash comes from `bytes`,
        // and nothing here compares the two. So call this after the file is written and before it
        // is replaced. EXPECT is used because ASSERT macros cannot return from a function that
        // yields a value.
        struct stat info {};
        EXPECT_EQ(lstat(m_package.c_str(), &info), 0);
        return FedSignatureCheck{std::move(*check), info.st_dev, info.st_ino, info.st_size,
                                 info.st_ctim};
    }

    qltest::TempFolder m_temp{"ql_verify"};
    signing::SecretKey m_demoKey;
    signing::SecretKey m_otherKey;
    const std::string m_bytes = NoiseBytes(300000, 5);
    fs::path m_package;
};

TEST_F(PackageVerifyTest, TheBuildTrustsTheDemoKeyAndRefusesUnsignedPackages) {
    // The tests that pass UpdateTrust() sign with m_demoKey, so their passing rows need this
    // equality; a build configured with another key fails here too.
    ASSERT_TRUE(UpdateTrust().key.has_value());
    EXPECT_EQ(*UpdateTrust().key, m_demoKey.Public());
    EXPECT_FALSE(UpdateTrust().allowUnsigned);
}

TEST_F(PackageVerifyTest, OnlyTheWholePackageWithItsSignatureAndSizePasses) {
    const std::string good = SignatureOf(m_bytes, m_demoKey);
    std::string changed = m_bytes;
    // Flipping one bit keeps the length at 300000, so the size check still passes and the refusal
    // has to come from the signature.
    changed[123456] = static_cast<char>(changed[123456] ^ 0x01);
    std::string badSignature = good;
    // Swapping one base64 letter for another keeps the text decodable and of the same length, so
    // the expected cause is "not valid" and not "not base64".
    badSignature[5] = badSignature[5] == 'A' ? 'B' : 'A';
    const auto size = static_cast<std::int64_t>(m_bytes.size());

    // `kind` and `cause` are compared only for rows that must fail; passing rows leave them empty.
    struct Case {
        const char* what;
        std::string file;       // the package's bytes
        std::string signature;  // base64, as the version answer carries it
        std::int64_t declared;
        bool passes;
        FailureKind kind;
        std::string cause;
    };
    // A declared size of 0 or -1 means nothing was announced, and only the signature decides. The
    // 40-character signature decodes to just 30 of the 64 bytes and is reported like undecodable
    // text. The "cut short" row has both a wrong size and a signature that no longer fits;
    // expecting Data pins down that the size is reported first.
    const std::vector<Case> cases = {
        {"signed", m_bytes, good, size, true, {}, ""},
        {"signed, no size announced", m_bytes, good, 0, true, {}, ""},
        {"signed, size null", m_bytes, good, -1, true, {}, ""},
        {"one byte changed", changed, good, size, false, FailureKind::Signature, "not valid"},
        {"no signature", m_bytes, "", size, false, FailureKind::Signature, "no signature"},
        {"another key's signature", m_bytes, SignatureOf(m_bytes, m_otherKey), size, false,
         FailureKind::Signature, "not valid"},
        {"damaged signature", m_bytes, badSignature, size, false, FailureKind::Signature,
         "not valid"},
        {"signature not base64", m_bytes, "not base64!", size, false, FailureKind::Signature,
         "not base64"},
        {"a short signature", m_bytes, good.substr(0, 40), size, false, FailureKind::Signature,
         "not base64"},
        {"wrong size", m_bytes, good, size + 1, false, FailureKind::Data,
         "300001 bytes announced, 300000 arrived"},
        {"cut short", m_bytes.substr(0, 1000), good, size, false, FailureKind::Data,
         "not the announced one"},
    };
    // Each case twice: the file read by the check, and the check fed as the bytes arrived.
    for (const Case& c : cases) {
        for (const bool fed : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (fed ? ", hashed as it arrived" : ", read"));
            // Written anew each round and before Fed runs, because Fed records the identity of the
            // file it finds.
            WriteFile(m_package, c.file);
            const platform::Status verified =
                VerifyPackage(m_package, c.declared, Wide(c.signature), UpdateTrust(), {},
                              fed ? Fed(Wide(c.signature), c.file) : std::nullopt);
            // Must be fatal: the lines below call Error(), which makes sense only on a failed
            // status.
            ASSERT_EQ(verified.Ok(), c.passes) << (verified ? "" : verified.Error().Text());
            if (!c.passes) {
                EXPECT_EQ(verified.Error().kind, c.kind);
                EXPECT_NE(verified.Error().Text().find(c.cause), std::string::npos)
                    << verified.Error().Text();
                // Whatever the cause, the message has to name the package file.
                EXPECT_NE(verified.Error().Text().find("QLClient-1.4.zip"), std::string::npos);
            }
        }
    }
}

TEST_F(PackageVerifyTest, AFedCheckCountsOnlyForItsSignatureAndTheUnchangedFileItWasFedFrom) {
    const std::string good = SignatureOf(m_bytes, m_demoKey);
    std::string changed = m_bytes;
    changed[4321] = static_cast<char>(changed[4321] ^ 0x80);
    struct Case {
        const char* what;
        std::string fedBytes;   // what the download hashed (the file holds the signed bytes)
        std::string fedFor;     // the signature its check was made for
        std::string fileAfter;  // what then replaced the file (empty: nothing)
        bool passes;
    };
    // The expected result reveals which path was taken. In the second row the file itself is good,
    // so failure proves the fed hash was used. In the third, 1000 fed bytes do not match the
    // file's 300000, so the file is read and passes. `changed` in the fifth row has the same
    // length as the original, so size alone cannot expose the swap.
    const std::vector<Case> cases = {
        // The check counts: the file is not read again.
        {"the signed bytes were hashed", m_bytes, good, "", true},
        {"other bytes were hashed than the file holds", changed, good, "", false},
        // The check does not count: the file is read.
        {"the check was fed fewer bytes", m_bytes.substr(0, 1000), good, "", true},
        {"the check is another signature's", changed, SignatureOf(changed, m_otherKey), "", true},
        {"another file took the place of the one fed", m_bytes, good, changed, false},
        {"the file grew after the download", m_bytes, good, m_bytes + "tail", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteFile(m_package, m_bytes);
        std::optional<FedSignatureCheck> fed = Fed(Wide(c.fedFor), c.fedBytes);
        // Without this, a missing check would fall back to reading the file, and several rows
        // would pass without testing anything.
        ASSERT_TRUE(fed.has_value());
        if (!c.fileAfter.empty()) {
            // A new file renamed into place, as a writer that replaces files whole does.
            WriteFile(m_temp.Path() / "replacement", c.fileAfter);
            // The rename puts a different inode under the same name, after Fed recorded the old
            // one.
            fs::rename(m_temp.Path() / "replacement", m_package);
        }
        // The size is left unannounced (0), so the row with four extra bytes must fail on its
        // signature and not on its length.
        const platform::Status verified =
            VerifyPackage(m_package, 0, Wide(good), UpdateTrust(), {}, std::move(fed));
        ASSERT_EQ(verified.Ok(), c.passes) << (verified ? "" : verified.Error().Text());
        if (!c.passes) {
            EXPECT_EQ(verified.Error().kind, FailureKind::Signature);
            EXPECT_NE(verified.Error().Text().find("not valid"), std::string::npos);
        }
    }
}

TEST_F(PackageVerifyTest,
       UnsignedPackagesPassOnlyWhenTheBuildAllowsThemAndSignaturesAreStillChecked) {
    // Allowing unsigned packages excuses only an empty signature; one that is present must still
    // verify against the key.
    const PackageTrust lenient{m_demoKey.Public(), true};
    EXPECT_TRUE(VerifyPackage(m_package, 0, u"", lenient));
    EXPECT_FALSE(VerifyPackage(m_package, 0, Wide(SignatureOf(m_bytes, m_otherKey)), lenient));
    EXPECT_FALSE(VerifyPackage(m_package, 1, u"", lenient)) << "the size is checked all the same";

    // With no key and unsigned packages not allowed, even a correctly signed package is refused,
    // and the message must name the build setting.
    const PackageTrust broken{std::nullopt, false};
    const platform::Status refused =
        VerifyPackage(m_package, 0, Wide(SignatureOf(m_bytes, m_demoKey)), broken);
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.Error().Text().find("QL_UPDATE_PUBLIC_KEY"), std::string::npos);
}

TEST_F(PackageVerifyTest, ALinkOrAMissingFileIsNoPackage) {
    const std::u16string good = Wide(SignatureOf(m_bytes, m_demoKey));
    // The link leads to a valid package and the signature fits, so only its being a link can cause
    // the refusal. The last check runs the same signature on the real path to confirm that.
    fs::create_symlink(m_package, m_temp.Path() / "link.zip");
    EXPECT_FALSE(VerifyPackage(m_temp.Path() / "link.zip", 0, good));
    EXPECT_FALSE(VerifyPackage(m_temp.Path() / "missing.zip", 0, good));
    EXPECT_TRUE(VerifyPackage(m_package, 0, good));
}

}  // namespace
