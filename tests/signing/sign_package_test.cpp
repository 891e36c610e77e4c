// The signing tool as a program: its three commands, their output and exit codes, and that its
// signatures are libsodium's and pass the updater's check.
#include <gtest/gtest.h>

#include <QProcess>
#include <QString>
#include <QStringList>

#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "common/signing/package_signature.h"
#include "tests/support/slowdown.h"
#include "tests/support/test_files.h"

namespace {

namespace fs = std::filesystem;
using qltest::ReadFile;
using qltest::WriteFile;

// exitCode stays at -1 when the tool does not start, crashes or runs out of time. The tests expect
// 0, 1 or 2, so such a run can never pass for an expected result.
struct ToolRun {
    int exitCode = -1;
    std::string out;
    std::string err;
};

ToolRun SignPackage(const QStringList& arguments) {
    QProcess process;
    process.start(QStringLiteral(QL_SIGN_PACKAGE), arguments);
    ToolRun run;
    // waitForFinished() returns false on a timeout and also when the program could not be started.
    // The exit status is asked as well because exitCode() means something only after a normal
    // exit.
    if (process.waitForFinished(qltest::BoundMs(60000)) &&
        process.exitStatus() == QProcess::NormalExit) {
        run.exitCode = process.exitCode();
    }
    // QProcess keeps the two channels apart by default, which lets the tests demand a result on
    // one and a cause on the other. Both are read even after a failed run, so the assertion
    // messages can show them.
    run.out = process.readAllStandardOutput().toStdString();
    run.err = process.readAllStandardError().toStdString();
    return run;
}

QString Q(const fs::path& path) {
    return QString::fromStdString(path.string());
}

// Strips line ends at the back only: "abc\r\n" becomes "abc". Spaces and inner line breaks stay,
// so output of more than one line still fails the size and parse checks.
std::string Trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
        text.pop_back();
    }
    return text;
}

class SignPackageTest : public testing::Test {
protected:
    void SetUp() override {
        // libsodium has to be initialised before use, and one test calls it directly. A failed
        // ASSERT in SetUp makes GoogleTest skip the test body.
        ASSERT_TRUE(signing::InitSodium());
        ASSERT_FALSE(m_temp.Path().empty());
        m_package = m_temp.Path() / "QLClient-1.4.zip";
        WriteFile(m_package, qltest::NoiseBytes(200000, 3));
    }
    // GoogleTest builds a new fixture for each test, so every test gets its own folder and a
    // package it may change.
    qltest::TempFolder m_temp{"ql_signtool"};
    fs::path m_package;
};

TEST_F(SignPackageTest, KeygenSignAndVerifyWorkTogether) {
    const fs::path key = m_temp.Path() / "release-key";
    const ToolRun keygen = SignPackage({QStringLiteral("keygen"), Q(key)});
    ASSERT_EQ(keygen.exitCode, 0) << keygen.err;
    const std::string publicKey = Trimmed(keygen.out);
    // The parsed key is dereferenced further down, so a failure has to end the test here.
    ASSERT_TRUE(signing::ParsePublicKey(publicKey)) << publicKey;
    struct stat info {};
    ASSERT_EQ(stat(key.c_str(), &info), 0);
    // The mask drops the file type bits that stat() also puts in st_mode; 0600 is read and write
    // for the owner alone.
    EXPECT_EQ(info.st_mode & 0777, 0600u) << "only its owner may read the secret key";
    const auto secret = signing::ReadSecretKeyFile(key);
    ASSERT_TRUE(secret);
    // The printed key and the one held with the secret must be the same pair, or the signature
    // made below could not be checked with the printed text.
    EXPECT_EQ(secret->Public(), *signing::ParsePublicKey(publicKey));

    // A second keygen never overwrites a key.
    const std::string before = ReadFile(key);
    // The exit code alone is not enough: a tool that emptied the file before failing would also
    // return 1. The content is therefore compared too.
    EXPECT_EQ(SignPackage({QStringLiteral("keygen"), Q(key)}).exitCode, 1);
    EXPECT_EQ(ReadFile(key), before);

    const ToolRun sign = SignPackage({QStringLiteral("sign"), Q(key), Q(m_package)});
    ASSERT_EQ(sign.exitCode, 0) << sign.err;
    const std::string signature = Trimmed(sign.out);
    // 64 bytes are 21 groups of three and one byte over, so base64 needs 22 groups of four
    // characters, 88 in all.
    ASSERT_EQ(signature.size(), 88u) << "base64 of 64 bytes, on one line";
    const auto parsed = signing::ParseSignature(signature);
    ASSERT_TRUE(parsed);
    const std::string bytes = ReadFile(m_package);
    // The message is the raw content of the package, so the signature has to cover the file's
    // bytes as they are, without a wrapper or a separate hash. The function returns 0 for a match.
    EXPECT_EQ(crypto_sign_verify_detached(parsed->data(),
                                          reinterpret_cast<const unsigned char*>(bytes.data()),
                                          bytes.size(), secret->Public().data()),
              0)
        << "libsodium's own check";

    const QString publicText = QString::fromStdString(publicKey);
    const QString signatureText = QString::fromStdString(signature);
    const ToolRun valid =
        SignPackage({QStringLiteral("verify"), publicText, Q(m_package), signatureText});
    EXPECT_EQ(valid.exitCode, 0) << valid.err;
    // Dropping the first byte leaves 199999 bytes under the same name, key and signature, so only
    // the content can be the cause of the refusal.
    WriteFile(m_package, bytes.substr(1));
    const ToolRun changed =
        SignPackage({QStringLiteral("verify"), publicText, Q(m_package), signatureText});
    EXPECT_EQ(changed.exitCode, 1);
    EXPECT_NE(changed.err.find("not valid"), std::string::npos) << changed.err;
}

TEST_F(SignPackageTest, TheDemoKeySignsLikeTheStandInPortalExpects) {
    const fs::path demo = QL_SOURCE_DIR "/tools/portal/demo-signing-key";
    const ToolRun sign = SignPackage({QStringLiteral("sign"), Q(demo), Q(m_package)});
    ASSERT_EQ(sign.exitCode, 0) << sign.err;
    EXPECT_EQ(SignPackage({QStringLiteral("verify"),
                           QString::fromStdString(
                               signing::EncodeBase64(signing::ReadSecretKeyFile(demo)->Public())),
                           Q(m_package), QString::fromStdString(Trimmed(sign.out))})
                  .exitCode,
              0);
}

TEST_F(SignPackageTest, WrongCommandLinesAndBadFilesAreRefusedWithTheirCause) {
    // Code 2 stands for arguments that cannot be used, including a malformed public key; code 1
    // stands for files that cannot be read or hold no key.
    struct Case {
        const char* what;
        QStringList arguments;
        int exitCode;
        std::string cause;  // in standard error
    };
    WriteFile(m_temp.Path() / "not-a-key", "hello\n");
    // 43 characters and one "=" have the shape of 32 encoded bytes, the length of a public key.
    // The missing package case needs arguments that parse, or the tool would stop before it
    // reaches the file.
    const std::string someKey = std::string(43, 'A') + "=";
    for (const Case& c : {
             Case{"no command", {}, 2, "usage"},
             Case{"unknown command", {QStringLiteral("encrypt")}, 2, "usage"},
             Case{"sign without package", {QStringLiteral("sign"), Q(m_package)}, 2, "usage"},
             Case{"a file that holds no key",
                  {QStringLiteral("sign"), Q(m_temp.Path() / "not-a-key"), Q(m_package)},
                  1,
                  "no secret key"},
             Case{"a missing key file",
                  {QStringLiteral("sign"), Q(m_temp.Path() / "missing"), Q(m_package)},
                  1,
                  "cannot read the secret key file"},
             Case{
                 "a public key that is no base64",
                 {QStringLiteral("verify"), QStringLiteral("xyz"), Q(m_package), QString(88, u'A')},
                 2,
                 "public key"},
             Case{"a missing package",
                  {QStringLiteral("verify"), QString::fromStdString(someKey),
                   Q(m_temp.Path() / "missing.zip"), QString(86, u'A') + QStringLiteral("==")},
                  1,
                  "cannot read the package"},
         }) {
        SCOPED_TRACE(c.what);
        const ToolRun run = SignPackage(c.arguments);
        EXPECT_EQ(run.exitCode, c.exitCode);
        EXPECT_NE(run.err.find(c.cause), std::string::npos) << run.err;
        // A refused command leaves standard output empty, so a caller that captures it cannot take
        // an error text for a key or signature.
        EXPECT_TRUE(run.out.empty()) << run.out;
    }
}

}  // namespace
