// The updater's network and installation steps end to end against the stand-in portal: version
// answer, package download, package file, installation over a program folder.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

#include "common/platform/codepage.h"
#include "common/program_folder/part_file.h"
#include "tests/support/portal_process.h"
#include "tests/support/test_files.h"
#include "tests/updater/zip_builder.h"
#include "updater/nx_internet.h"
#include "updater/package_download.h"
#include "updater/package_install.h"
#include "updater/version_answer.h"

namespace {

namespace fs = std::filesystem;
using qltest::Entry;
using qltest::NoiseBytes;
using qltest::PortalProcess;
using qltest::ReadFile;
using qltest::UnixEntry;
using qltest::ZipEntry;

// Collects what the download worker reports. DownloadThread calls it from its own thread, so both
// callbacks take the lock; the tests read the two public members without it, which holds only
// because Download() joins that thread first.
class CountingSink : public CDownloadSink {
public:
    void OnChunk(std::uint64_t) override {
        const std::lock_guard lock(m_mutex);
        ++m_chunks;
    }
    void OnPackage(std::unique_ptr<CPackageData> package) override {
        const std::lock_guard lock(m_mutex);
        m_package = std::move(package);
    }
    int m_chunks = 0;
    std::unique_ptr<CPackageData> m_package;

private:
    std::mutex m_mutex;
};

class PortalUpdateTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_portal.isRunning()) << m_portal.errorString().toStdString();
        unsetenv("no_proxy");
        setenv("http_proxy", m_portal.proxyUrl().toUtf8().constData(), 1);
        ASSERT_FALSE(m_temp.Path().empty());
        m_folder = m_temp.Path();
    }
    void TearDown() override { unsetenv("http_proxy"); }

    // Publishes a package and a version answer that points at it; returns the package's bytes.
    std::string Publish(const std::vector<ZipEntry>& entries) {
        const fs::path zip = m_folder / "built.zip";
        EXPECT_TRUE(qltest::WriteZip(zip.string(), entries));
        EXPECT_TRUE(m_portal.putPackageFile("QLClient-1.4.zip", QString::fromStdString(zip)));
        // The announced size is taken from the zip as written to disk, so it matches the bytes
        // that the portal serves.
        const std::string bytes = ReadFile(zip);
        m_portal.writeVersion(
            PortalProcess::versionAnswer("1.4", PortalProcess::packageUrl("QLClient-1.4.zip"),
                                         static_cast<int>(bytes.size()), "0", "新版特性"));
        return bytes;
    }

    // Uses EXPECT because gtest's ASSERT macros cannot leave a function that returns a value:
    // after a failed request the test goes on with whatever the release holds.
    CUpdate AskVersion() {
        std::u16string page;
        CUpdate release;
        EXPECT_TRUE(CNXInternet(portal::PrimaryWwwHost()).GetPage("ashx/GetVersion.ashx", page));
        EXPECT_TRUE(ReadVersionAnswer(page, release));
        return release;
    }

    // Downloads into download/<name>.part of the test's folder.
    std::shared_ptr<CountingSink> Download(const std::u16string& url) {
        // The part file's place is worked out with the program's own helpers, so that the download
        // lands where the updater would put it; the first test then checks the resulting path
        // literally.
        const fs::path package = GetPackagePath((m_folder / "download/").u16string(), url);
        const fs::path part =
            package.parent_path() / program_folder::PartFilesOf(package.filename().string()).part;
        auto opened = CPackageData::OpenPart(part.string(), false);
        EXPECT_TRUE(opened);
        auto sink = std::make_shared<CountingSink>();
        platform::HttpRequestOptions options = portal::UpdaterDownloadOptions();
        // A broken transfer is retried three times, so the pause between tries is set to 10 ms to
        // keep the tests short.
        options.retryDelay = std::chrono::milliseconds(10);
        // Joining at once makes the download synchronous: when Download() returns, the worker has
        // made its last report and the sink can be read. A default stop token has no source, so
        // nothing can ask the transfer to stop.
        std::thread(DownloadThread, sink, url, std::move(*opened), options, std::stop_token())
            .join();
        return sink;
    }

    PortalProcess m_portal;
    qltest::TempFolder m_temp{"ql_portal_update"};
    fs::path m_folder;
};

TEST_F(PortalUpdateTest, AnUpdateIsFetchedSavedAndInstalled) {
    const ZipEntry client = UnixEntry("QLClient", NoiseBytes(500000, 1), 0100755);
    // The backslashes in the second name count as folder separators for the installer: the file is
    // looked for below under res/skin/.
    const std::string package = Publish({client, Entry("res\\skin\\bg.png", "png")});

    const CUpdate release = AskVersion();
    EXPECT_EQ(release.num, u"1.4");
    EXPECT_EQ(release.explain, u"新版特性");
    EXPECT_EQ(release.size, static_cast<int>(package.size()));

    const auto sink = Download(release.path);
    ASSERT_TRUE(sink->m_package && sink->m_package->HasBytes());
    EXPECT_TRUE(ReadFile(sink->m_package->Path()) == package);
    // Chunks of 64 KiB, rounded up: a package a little over 500,000 bytes gives 8, seven full ones
    // and a remainder. The noise keeps the package that large, since it does not compress.
    EXPECT_EQ(sink->m_chunks, static_cast<int>((package.size() + 65535) / 65536));

    const std::u16string path = fs::path(sink->m_package->Path()).u16string();
    EXPECT_EQ(path, (m_folder / "download/QLClient-1.4.zip.part").u16string());
    const fs::path program = m_folder / "program";
    ASSERT_TRUE(InstallPackage(path, program.u16string()));
    EXPECT_TRUE(ReadFile(program / "QLClient") == client.data);
    // The zip stores the mode 0100755, a regular file with permissions 0755; the unpacked client
    // must keep them, or it could not be started.
    EXPECT_EQ(fs::status(program / "QLClient").permissions(), fs::perms(0755));
    EXPECT_EQ(ReadFile(program / "res/skin/bg.png"), "png");

    const auto version = m_portal.waitForRequest(
        [](const qltest::PortalRequest& r) { return r.pathOnly() == "/ashx/GetVersion.ashx"; });
    ASSERT_TRUE(version.has_value());
    EXPECT_EQ(version->host, PortalProcess::primaryWwwHost());
    EXPECT_EQ(version->header("User-Agent"), "update");
    const auto download = m_portal.waitForRequest([](const qltest::PortalRequest& r) {
        return r.pathOnly() == "/download/QLClient-1.4.zip";
    });
    ASSERT_TRUE(download.has_value());
    EXPECT_EQ(download->header("Cache-Control"), "no-cache");
}

// Servers that put a byte-order mark before the answer or compress it unasked (the version
// service of some hosts does both) are understood.
TEST_F(PortalUpdateTest, AVersionAnswerWithAByteOrderMarkOrUnaskedGzipIsRead) {
    // One published answer serves the three passes; only the way the portal sends it changes,
    // ending with the mark, gzip and 50-byte chunks all at once.
    Publish({Entry("QLClient", "client")});
    for (const QJsonObject& quirks :
         {QJsonObject{{"bom", true}}, QJsonObject{{"gzip", true}},
          QJsonObject{{"bom", true}, {"gzip", true}, {"chunked", true}, {"chunk", 50}}}) {
        SCOPED_TRACE(QJsonDocument(quirks).toJson(QJsonDocument::Compact).toStdString());
        m_portal.setOptions("version", quirks);
        std::u16string page;
        CUpdate release;
        ASSERT_TRUE(CNXInternet(portal::PrimaryWwwHost()).GetPage("ashx/GetVersion.ashx", page));
        // Kept in a variable so that its error text can be printed when the reading fails.
        const platform::Status read = ReadVersionAnswer(page, release);
        ASSERT_TRUE(read) << read.Error().Text();
        EXPECT_EQ(release.num, u"1.4");
        EXPECT_EQ(release.explain, u"新版特性");
    }
}

TEST_F(PortalUpdateTest, ADownloadCutShortFailsToInstallAndLeavesTheProgramAlone) {
    // The client's bytes do not compress: the cut falls inside them.
    Publish({Entry("QLClient", NoiseBytes(400000, 2))});
    m_portal.setOptions("download", QJsonObject{{"cut_after", 100000}});
    const fs::path program = m_folder / "program";
    fs::create_directories(program);
    std::ofstream(program / "QLClient") << "old";

    // Every answer breaks off after 100,000 bytes: each retry continues where the last ended,
    // and after the third the download gives up with what arrived.
    const auto sink = Download(AskVersion().path);
    ASSERT_TRUE(sink->m_package && sink->m_package->HasBytes());
    // The first try and three retries bring 100,000 bytes each, 400,000 in all. The package holds
    // 400,000 bytes of noise plus the zip's own headers, so its end is still missing.
    EXPECT_EQ(sink->m_package->Count(), 100000u * (1 + kDownloadRetries));
    // The empty string stands for the first request, which asks for no range; each later one
    // starts at the number of bytes already saved.
    EXPECT_EQ(m_portal.rangesAsked("/download/QLClient-1.4.zip"),
              (QStringList{"", "bytes=100000-", "bytes=200000-", "bytes=300000-"}));
    const std::u16string path = fs::path(sink->m_package->Path()).u16string();
    const platform::Status installed = InstallPackage(path, program.u16string());
    ASSERT_FALSE(installed);
    // The installer sees only a damaged archive. Why the file is short is known to the package
    // object, which is asked below.
    EXPECT_EQ(installed.Error().kind, platform::FailureKind::Archive);
    EXPECT_TRUE(ReadFile(program / "QLClient") == "old");
    ASSERT_TRUE(sink->m_package->TransferFailure().has_value()) << "the root cause is kept";
    EXPECT_EQ(sink->m_package->TransferFailure()->text, "the download broke off");
}

// The page that comes with the 404 is saved like a package, so HasBytes() holds; the status kept
// beside it tells what happened, and the installer refuses the page.
TEST_F(PortalUpdateTest, AMissingPackageDownloadsTheErrorPage) {
    m_portal.writeVersion(
        PortalProcess::versionAnswer("1.4", PortalProcess::packageUrl("no-such.zip"), 1000));
    const auto sink = Download(AskVersion().path);
    ASSERT_TRUE(sink->m_package && sink->m_package->HasBytes());
    EXPECT_EQ(sink->m_package->HttpStatus(), 404);
    const std::u16string path = fs::path(sink->m_package->Path()).u16string();
    EXPECT_FALSE(InstallPackage(path, (m_folder / "program").u16string()));
}

// Answers that the update dialog must treat as a network error.
TEST(VersionAnswerTest, OnlyAnAnswerWithStateOneAndARecordIsUsable) {
    // The state must be the number 1: the text "1" is refused just like the number 2, and the list
    // must hold at least one record.
    const struct {
        const char* answer;
        bool usable;
    } cases[] = {
        {R"({"state":1,"data":[{"num":"1.4","path":"http://x/a.zip","size":5}]})", true},
        {R"({"state":1,"data":[]})", false},  // nothing to install
        {R"({"state":1})", false},
        {R"({"state":2,"data":[{"num":"1.4"}]})", false},
        {R"({"state":"1","data":[{"num":"1.4"}]})", false},
        {"<html>error</html>", false},
        {"", false},
    };
    for (const auto& c : cases) {
        CUpdate release;
        EXPECT_EQ(ReadVersionAnswer(platform::PackBytes(c.answer), release).Ok(), c.usable)
            << c.answer;
        if (c.usable) {
            EXPECT_EQ(release.num, u"1.4");
            EXPECT_EQ(release.path, u"http://x/a.zip");
            EXPECT_EQ(release.size, 5);
        }
    }
}

}  // namespace
