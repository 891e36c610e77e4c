/*
 * Drives the package download against loopback servers that break off, stall, ignore ranges or
 * refuse, and checks the bytes left in the part file and the failure recorded with them. A part
 * file is opened on the test's thread, moved into the worker thread and handed back through the
 * recording sink, whose contents the tests read once the worker is joined. Requests for the
 * portal's own host reach the local server through `http_proxy`, a variable of the whole process
 * that the fixtures clear again. Further cases exercise the part file without a network, and the
 * fetching of the version page, which shares the proxy arrangement but needs no worker.
 */
#include "updater/package_download.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "common/platform/codepage.h"
#include "tests/support/loopback_http_server.h"
#include "tests/support/slowdown.h"
#include "tests/support/test_files.h"
#include "tests/support/test_processes.h"
#include "updater/nx_internet.h"
#include "updater/package_install.h"
#include "updater/package_verify.h"

namespace {

namespace fs = std::filesystem;
using qltest::HttpConnection;
using qltest::HttpRequest;
using qltest::HttpResponse;
using qltest::LoopbackHttpServer;
using qltest::NoiseBytes;

// Records what the download worker reports, in order.
class RecordingSink : public CDownloadSink {
public:
    // `bytes` is the running total held, not the size of one chunk: a 500,000-byte package ends
    // with a report of 500,000. It is therefore stored, not added up.
    void OnChunk(std::uint64_t bytes) override {
        const std::lock_guard lock(m_mutex);
        EXPECT_EQ(m_package, nullptr) << "a chunk after the package";
        ++m_chunks;
        m_lastChunk = bytes;
    }
    void OnPackage(std::unique_ptr<CPackageData> package) override {
        const std::lock_guard lock(m_mutex);
        // The counter is compared before it is raised, so the first call sees 0 and a second one
        // would see 1 and fail the test.
        EXPECT_EQ(m_packages++, 0) << "the package is reported once";
        m_package = std::move(package);
    }

    // These getters take no lock. They rely on being called after the worker was joined, which
    // makes its last writes visible to the test's thread.
    int Chunks() const { return m_chunks; }
    std::uint64_t LastChunk() const { return m_lastChunk; }
    const CPackageData* Package() const { return m_package.get(); }
    // Moves the check out of the package, so that a test can pass it on to `VerifyPackage`. The
    // result is empty without a package, and also when the package has no check to give.
    std::optional<FedSignatureCheck> TakeSignatureCheck() {
        const std::lock_guard lock(m_mutex);
        return m_package ? m_package->TakeSignatureCheck() : std::nullopt;
    }
    // The bytes in the package's file.
    std::string Body() const {
        // A package that never came and one without bytes both read as an empty string; a test
        // that has to tell them apart asks `Package()` or `HasBytes()`.
        return m_package && m_package->HasBytes() ? qltest::ReadFile(m_package->Path())
                                                  : std::string();
    }

private:
    std::mutex m_mutex;
    int m_chunks = 0;
    std::uint64_t m_lastChunk = 0;
    int m_packages = 0;
    std::unique_ptr<CPackageData> m_package;
};

class DownloadTest : public testing::Test {
protected:
    void SetUp() override {
        // A proxy configured on the machine would divert requests from the loopback server, and an
        // exclusion list could keep the proxied requests from reaching theirs.
        for (const char* name : {"http_proxy", "no_proxy", "NO_PROXY", "all_proxy"}) {
            unsetenv(name);
        }
        // Starting from the program's own options keeps its request headers under test; only the
        // waiting times are shortened.
        m_options = portal::UpdaterRequestOptions();
        m_options.retryDelay = std::chrono::milliseconds(20);
        // Far shorter than a silent server waits (30 s), far longer than a busy machine keeps a
        // sending server from its next write.
        m_options.receiveTimeout = qltest::Bound(std::chrono::seconds(2));
    }
    // The environment outlives the test, so a proxy left set would send the next test's requests
    // to a server that no longer exists.
    void TearDown() override { unsetenv("http_proxy"); }

    // Runs the worker on a thread of its own, as the dialog does, and waits for it. The part file
    // starts with `held` (a download that an earlier run began).
    // With `signature` the package's bytes are fed to its check as they are written.
    std::shared_ptr<RecordingSink> Download(const std::string& url, const std::string& held = {},
                                            const std::u16string& signature = {}) {
        // Every call in a test uses this same path and overwrites it. The body of an earlier
        // result has to be read before the next download starts, because `Body()` reads the file,
        // not a copy.
        const std::string path = (m_temp.Path() / "update.zip.part").string();
        qltest::WriteFile(path, held);
        auto package = CPackageData::OpenPart(path, true);
        EXPECT_TRUE(package);
        // The check has to be attached before the package moves into the thread. It also has to
        // cover bytes already in the file: with 400,000 held, hashing only the 100,000 that arrive
        // could not confirm a signature over the whole package.
        if (!signature.empty()) {
            std::optional<signing::SignatureCheck> check = ArrivingCheck(signature);
            EXPECT_TRUE(check.has_value());
            (*package)->CheckSignatureWith(std::move(*check));
        }
        auto sink = std::make_shared<RecordingSink>();
        // The address is widened character by character, which is enough for the ASCII addresses
        // used here. A default `stop_token` has no source behind it, so this worker can't be
        // cancelled and ends only by finishing or giving up.
        std::thread worker(DownloadThread, sink, std::u16string(url.begin(), url.end()),
                           std::move(*package), m_options, std::stop_token());
        // Joining before the return is what lets callers use the sink's getters without further
        // synchronisation.
        worker.join();
        EXPECT_NE(sink->Package(), nullptr);
        return sink;
    }

    // Copied into the thread when it starts, so a test has to adjust these before it starts the
    // download.
    platform::HttpRequestOptions m_options;
    qltest::TempFolder m_temp{"ql_download"};
};

TEST_F(DownloadTest, ThePackageArrivesWholeWithOneChunkReportPer64KiB) {
    const std::string package = NoiseBytes(300000, 7);  // 4 full chunks and a shorter one
    LoopbackHttpServer proxy([&](const HttpRequest&, HttpConnection& connection) {
        connection.Send("HTTP/1.1 200 OK\r\nContent-Length: 300000\r\n\r\n");
        // Pieces of 10,000 bytes do not line up with 64 KiB, so the number of reports can't simply
        // follow the server's writes.
        for (size_t at = 0; at < package.size(); at += 10000) {
            connection.Send(package.substr(at, 10000));
        }
    });
    // A request through a proxy names the absolute address in its request line, which is why the
    // target can be compared with the whole `url` below.
    setenv("http_proxy", proxy.Url("").c_str(), 1);
    const std::string url = portal::PageUrl(portal::PrimaryWwwHost(), "/download/update.zip");
    const auto sink = Download(url);

    EXPECT_EQ(sink->Body(), package);
    // Four full chunks of 65,536 bytes make 262,144; the remaining 37,856 bytes give the fifth
    // report.
    EXPECT_EQ(sink->Chunks(), 5);
    const auto requests = proxy.Requests();
    ASSERT_EQ(requests.size(), 1u);
    // An empty query is not sent by the HTTP library; a query of its own keeps the "?" (below).
    EXPECT_EQ(requests[0].target, url);
    EXPECT_EQ(requests[0].Header("User-Agent"), "update");
    EXPECT_EQ(requests[0].Header("Cache-Control"), "no-cache");
}

TEST_F(DownloadTest, AQuestionMarkIsAlwaysAppended) {
    LoopbackHttpServer server([](const HttpRequest&, HttpConnection& connection) {
        connection.Send(HttpResponse(200, "x"));
    });
    // Only the request line matters here. The added mark lands inside an existing query, so it is
    // no longer an empty query and reaches the server.
    Download(server.Url("/update.zip?v=2"));
    ASSERT_EQ(server.Requests().size(), 1u);
    EXPECT_EQ(server.Requests()[0].target, "/update.zip?v=2?");
}

TEST_F(DownloadTest, AnErrorPageIsHandedOnAndThenFailsToUnpack) {
    LoopbackHttpServer server([](const HttpRequest&, HttpConnection& connection) {
        connection.Send(HttpResponse(404, "<html>Not Found</html>"));
    });
    const auto sink = Download(server.Url("/missing.zip"));
    EXPECT_EQ(sink->Body(), "<html>Not Found</html>");
    // The page has just 22 bytes, so this also shows that a body shorter than one chunk is still
    // reported.
    EXPECT_EQ(sink->Chunks(), 1);
    EXPECT_EQ(sink->Package()->HttpStatus(), 404) << "kept for the cause of the failure";
    // An error status is not a transfer failure: the answer arrived completely. Code that needs to
    // know why unpacking failed has to look at `HttpStatus()` as well.
    EXPECT_FALSE(sink->Package()->TransferFailure().has_value());

    const fs::path folder = m_temp.Path();
    EXPECT_FALSE(InstallPackage(fs::path(sink->Package()->Path()).u16string(),
                                (folder / "program").u16string()));
}

TEST_F(DownloadTest, ABrokenConnectionIsContinuedWithARangeRequest) {
    // The connection breaks after 150,000 bytes, and once more after 300,000; each further
    // request asks for the rest only, and the whole package arrives.
    const std::string package = NoiseBytes(500000, 8);
    LoopbackHttpServer server([&](const HttpRequest& request, HttpConnection& connection) {
        const std::string range = request.Header("Range");
        std::size_t from = 0;
        if (!range.empty()) {
            ASSERT_EQ(range.rfind("bytes=", 0), 0u) << range;
            // Skips the six characters of "bytes=", and the conversion stops at the dash:
            // "bytes=150000-" gives 150000.
            from = std::stoul(range.substr(6));
            connection.Send(
                "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes " + std::to_string(from) +
                "-499999/500000\r\nContent-Length: " + std::to_string(500000 - from) + "\r\n\r\n");
        } else {
            connection.Send("HTTP/1.1 200 OK\r\nContent-Length: 500000\r\n\r\n");
        }
        // The headers promise everything up to the end, but the body stops early twice: from 0 it
        // ends at 150,000, from 150,000 at 300,000, and from 300,000 or later at 500,000. Ending
        // short of the promised length is what the worker sees as a broken connection.
        const std::size_t until = from < 150000 ? 150000 : from < 300000 ? 300000 : 500000;
        connection.Send(std::string_view(package).substr(from, until - from));
    });
    const auto sink = Download(server.Url("/update.zip"));
    EXPECT_EQ(sink->Body(), package);
    EXPECT_FALSE(sink->Package()->TransferFailure().has_value());
    EXPECT_EQ(sink->LastChunk(), 500000u);
    const auto requests = server.Requests();
    // The first request and one for each of the two breaks.
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].Header("Range"), "");
    EXPECT_EQ(requests[1].Header("Range"), "bytes=150000-");
    EXPECT_EQ(requests[2].Header("Range"), "bytes=300000-");

    // A part file left by an earlier run is continued where it ends.
    const auto resumed = Download(server.Url("/update.zip"), package.substr(0, 400000));
    EXPECT_EQ(resumed->Body(), package);
    EXPECT_EQ(server.Requests().back().Header("Range"), "bytes=400000-");
}

TEST_F(DownloadTest, TheSignaturesHashIsFedEveryByteOfThePackageHoweverItArrives) {
    const std::string package = NoiseBytes(500000, 12);
    const auto demo = signing::ReadSecretKeyFile(QL_SOURCE_DIR "/tools/portal/demo-signing-key");
    ASSERT_TRUE(demo) << demo.Error().Text();
    signing::Signature signature{};
    // The length pointer may be null because a detached signature has a fixed size. The signature
    // covers the whole package, so the passing cases also need `UpdateTrust()` to accept the demo
    // key.
    crypto_sign_detached(signature.data(), nullptr,
                         reinterpret_cast<const unsigned char*>(package.data()), package.size(),
                         demo->Bytes().data());
    const std::string base64 = signing::EncodeBase64(signature);
    std::string damagedStart = package.substr(0, 200000);
    // Flipping one bit always changes the byte, whatever the noise put there, and keeps the
    // length. The download then continues normally at 200,000 and nothing but the hash can reveal
    // the damage.
    damagedStart[777] = static_cast<char>(damagedStart[777] ^ 0x04);

    struct Case {
        const char* what;
        std::string held;    // the part file of an earlier run
        bool honourRange;    // the server answers a Range request with the range
        bool breakAt150000;  // the first answer breaks off after 150,000 bytes
        bool passes;
    };
    const std::vector<Case> cases = {
        {"in one answer", "", true, false, true},
        {"continued after a broken connection", "", true, true, true},
        {"continuing an earlier run's part file", package.substr(0, 400000), true, false, true},
        {"starting over: the server ignores the range", "stale bytes", false, true, true},
        {"continuing a part file whose bytes were damaged", damagedStart, true, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        int answers = 0;
        LoopbackHttpServer server([&](const HttpRequest& request, HttpConnection& connection) {
            const std::string range = request.Header("Range");
            // A server that does not honour ranges starts at 0 again. In the "starting over" case
            // this happens twice: the stale bytes are answered with a whole package that breaks
            // off at 150,000, and the request for the rest gets a whole package once more. The
            // hash has to restart each time along with the file.
            const std::size_t from =
                c.honourRange && !range.empty() ? std::stoul(range.substr(6)) : 0;
            if (from > 0) {
                connection.Send("HTTP/1.1 206 Partial Content\r\nContent-Range: bytes " +
                                std::to_string(from) + "-499999/500000\r\nContent-Length: " +
                                std::to_string(500000 - from) + "\r\n\r\n");
            } else {
                connection.Send("HTTP/1.1 200 OK\r\nContent-Length: 500000\r\n\r\n");
            }
            // `answers` is raised only in cases that break: the first request gives 1 and stops at
            // 150,000, the second gives 2 and runs to the end. In the other cases the left side is
            // false and the counter stays at 0.
            const std::size_t until = c.breakAt150000 && ++answers == 1 ? 150000 : 500000;
            connection.Send(std::string_view(package).substr(from, until - from));
        });
        const auto sink = Download(server.Url("/update.zip"), c.held,
                                   std::u16string(base64.begin(), base64.end()));
        ASSERT_FALSE(sink->Package()->TransferFailure().has_value());
        // Holds for the damaged case too, so its later rejection can't come from a wrong size.
        ASSERT_EQ(sink->Package()->Count(), package.size());
        std::optional<FedSignatureCheck> fed = sink->TakeSignatureCheck();
        ASSERT_TRUE(fed.has_value()) << "every byte held went into the hash";
        EXPECT_EQ(fed->check.Count(), package.size());
        const platform::Status verified = VerifyPackage(
            sink->Package()->Path(), 500000, std::u16string(base64.begin(), base64.end()),
            UpdateTrust(), {}, std::move(fed));
        EXPECT_EQ(verified.Ok(), c.passes) << (verified ? "" : verified.Error().Text());
        if (!c.passes) {
            // The kind separates a signature that does not match from a file that could not be
            // read or downloaded.
            EXPECT_EQ(verified.Error().kind, platform::FailureKind::Signature);
        }
    }
}

TEST_F(DownloadTest, AServerThatIgnoresTheRangeSendsTheWholePackageAgain) {
    const std::string package = NoiseBytes(200000, 10);
    // Counts the answers so that only the first is cut short. It lives outside the handler because
    // each request is a new call.
    int requests = 0;
    LoopbackHttpServer server([&](const HttpRequest&, HttpConnection& connection) {
        connection.Send("HTTP/1.1 200 OK\r\nContent-Length: 200000\r\n\r\n");
        // The first answer breaks off halfway; the others are whole.
        connection.Send(std::string_view(package).substr(0, ++requests == 1 ? 100000 : 200000));
    });
    // The file has to be emptied twice: a 200 answer replaces the stale bytes, and after the break
    // at 100,000 another 200 replaces that half. Appending instead would leave the first half in
    // front of the whole package.
    const auto sink = Download(server.Url("/update.zip"), "stale bytes of an earlier run");
    EXPECT_EQ(sink->Body(), package) << "the file holds the package once, from its start";
    EXPECT_FALSE(sink->Package()->TransferFailure().has_value());
}

TEST_F(DownloadTest, AConnectionThatKeepsBreakingEndsAfterThreeRetriesWithWhatArrived) {
    const std::string part = NoiseBytes(150000, 8);
    LoopbackHttpServer server([&](const HttpRequest& request, HttpConnection& connection) {
        // Each retry gets headers for the missing 850,000 bytes but no body, so no attempt makes
        // progress. The fixed start of 150000 stays right because the file never grows beyond the
        // first answer.
        if (!request.Header("Range").empty()) {
            connection.Send(
                "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 150000-999999/"
                "1000000\r\nContent-Length: 850000\r\n\r\n");
            return;
        }
        connection.Send("HTTP/1.1 200 OK\r\nContent-Length: 1000000\r\n\r\n" + part);
    });
    const auto sink = Download(server.Url("/update.zip"));
    EXPECT_EQ(sink->Body(), part);
    // The first attempt is not a retry, hence the one added to the limit.
    EXPECT_EQ(server.Requests().size(), 1u + kDownloadRetries);
    const auto& broke = sink->Package()->TransferFailure();
    ASSERT_TRUE(broke.has_value());
    EXPECT_EQ(broke->text, "the download broke off");
    EXPECT_EQ(broke->httpStatus, 206) << "the status of the last answer";
    EXPECT_FALSE(broke->curlText.empty());
    EXPECT_EQ(broke->path, server.Url("/update.zip")) << "the address without the added \"?\"";
}

TEST_F(DownloadTest, AServerThatFallsSilentEndsTheDownloadWithWhatArrived) {
    LoopbackHttpServer server([](const HttpRequest&, HttpConnection& connection) {
        connection.Send("HTTP/1.1 200 OK\r\nContent-Length: 1000000\r\n\r\nbegin");
        // Keeps the connection open without sending, so the receive timeout has to end the wait,
        // not a closed connection. Every request is answered alike with 200 and the same five
        // bytes, so the body is "begin" however many attempts are made.
        connection.WaitForStop(std::chrono::seconds(30));
    });
    const auto sink = Download(server.Url("/update.zip"));
    EXPECT_EQ(sink->Body(), "begin");
}

// A stop requested while the worker waits - for more of the body, or before another attempt after
// a broken connection - ends the download soon; the package keeps what arrived and says why.
TEST_F(DownloadTest, AStopEndsTheDownloadWhereverItWaits) {
    LoopbackHttpServer server([](const HttpRequest& request, HttpConnection& connection) {
        connection.Send("HTTP/1.1 200 OK\r\nContent-Length: 1000000\r\n\r\nbegin");
        // This address leaves the worker waiting for more of the body; for the other one the
        // handler returns at once, and the worker meets a broken connection and waits before its
        // next attempt.
        if (request.target == "/stalls.zip") {
            connection.WaitForStop(std::chrono::seconds(60));
        }
    });
    m_options.receiveTimeout = std::chrono::milliseconds(0);
    // With the fixture's 20 ms the worker could use up its retries before the stop arrives. A
    // minute keeps it inside the delay, so a prompt end has to come from the stop.
    m_options.retryDelay = std::chrono::seconds(60);
    for (const char* path : {"/stalls.zip", "/breaks.zip"}) {
        SCOPED_TRACE(path);
        const std::string file = (m_temp.Path() / "update.zip.part").string();
        // Emptying matters in the second round: the file still holds "begin" from the first, and
        // the wait for five bytes below would be met before the worker had fetched anything.
        auto package = CPackageData::OpenPart(file, false);
        ASSERT_TRUE(package);
        auto sink = std::make_shared<RecordingSink>();
        const std::string url = server.Url(path);
        std::stop_source stop;
        std::thread worker(DownloadThread, sink, std::u16string(url.begin(), url.end()),
                           std::move(*package), m_options, stop.get_token());
        // A stop before the bytes are on disk would leave an empty body. A failed wait must not
        // leave the function here, because destroying a thread that was not joined terminates the
        // program; the check therefore only records the failure.
        EXPECT_TRUE(
            qltest::WaitFor([&] { return fs::file_size(file) == 5; }, std::chrono::seconds(30)));
        stop.request_stop();
        worker.join();
        ASSERT_NE(sink->Package(), nullptr);
        EXPECT_EQ(sink->Body(), "begin");
        const auto& stopped = sink->Package()->TransferFailure();
        ASSERT_TRUE(stopped.has_value());
        EXPECT_EQ(stopped->text, "the download was cancelled");
    }
}

TEST_F(DownloadTest, ARefusedConnectionIsTriedAgainAndThenGivesAnEmptyPackage) {
    m_options.connectRetries = 2;
    const uint16_t port = qltest::UnusedLoopbackPort();
    const auto sink = Download("http://127.0.0.1:" + std::to_string(port) + "/update.zip");
    EXPECT_FALSE(sink->Package()->HasBytes());
    EXPECT_EQ(sink->Chunks(), 0);
    const platform::Failure cause = sink->Package()->MissingBytesCause();
    EXPECT_EQ(cause.kind, platform::FailureKind::Network);
    // No server answered, so there is no status; 0 stands for that.
    EXPECT_EQ(cause.httpStatus, 0);
    EXPECT_NE(cause.Text().find(std::to_string(port)), std::string::npos) << cause.Text();

    // A server that comes up while the worker retries is reached (retried for far longer than
    // it takes to come up).
    m_options.connectRetries = qltest::BoundMs(30000) / 20;
    // Built later and on another thread, on the port found unused above. It is declared out here
    // so that it outlives the starter thread and still serves the retries. Coming up after 200 ms,
    // it misses roughly the first ten attempts at 20 ms each, more than the two retries allowed
    // before would cover.
    std::optional<LoopbackHttpServer> late;
    std::thread starter([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        late.emplace(
            [](const HttpRequest&, HttpConnection& c) { c.Send(HttpResponse(200, "zip")); }, port);
    });
    const auto retried = Download("http://127.0.0.1:" + std::to_string(port) + "/update.zip");
    // Has to come before `late` goes out of scope, since the starter writes to it.
    starter.join();
    EXPECT_EQ(retried->Body(), "zip");
}

class PackageFileTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(m_temp.Path().empty());
        m_folder = m_temp.Path();
    }
    qltest::TempFolder m_temp{"ql_package"};
    fs::path m_folder;
};

TEST_F(PackageFileTest, ThePackagePathIsTheDownloadFolderAndTheLastUrlElement) {
    const std::u16string download = (m_folder / "download/").u16string();
    // The name is everything after the last slash, so a query stays part of it. An address without
    // a slash is taken whole, and one that ends in a slash gives an empty name, which leaves just
    // the folder.
    const struct {
        const char16_t* url;
        const char16_t* name;
    } cases[] = {
        {u"http://www.example.test/files/update_1.4.zip", u"update_1.4.zip"},
        {u"http://www.example.test/get?file=a.zip", u"get?file=a.zip"},
        {u"update.zip", u"update.zip"},
        {u"http://www.example.test/", u""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(GetPackagePath(download, c.url), download + c.name);
    }
    // Nothing in the test creates this folder, so asking for the path is what made it.
    EXPECT_TRUE(fs::is_directory(m_folder / "download"));
}

TEST_F(PackageFileTest, APartFileIsContinuedOrEmptiedAndNeverOpenedThroughALink) {
    const fs::path path = m_folder / "update.zip.part";
    qltest::WriteFile(path, "hello");
    {
        // The inner scope ends the package's hold on the file before the test reads it back and
        // opens it again.
        auto kept = CPackageData::OpenPart(path.string(), true);
        ASSERT_TRUE(kept);
        EXPECT_EQ((*kept)->Count(), 5u);
        EXPECT_TRUE((*kept)->Append("world"));
        EXPECT_EQ((*kept)->Count(), 10u);
    }
    EXPECT_EQ(qltest::ReadFile(path), "helloworld");
    {
        auto emptied = CPackageData::OpenPart(path.string(), false);
        ASSERT_TRUE(emptied);
        EXPECT_FALSE((*emptied)->HasBytes());
        EXPECT_TRUE((*emptied)->Append("new"));
    }
    EXPECT_EQ(qltest::ReadFile(path), "new");

    // Both links lead to places that exist, so a refusal is due to the link and not to a missing
    // target.
    qltest::WriteFile(m_folder / "elsewhere", "not the package's");
    fs::create_symlink(m_folder / "elsewhere", m_folder / "linked.zip.part");
    fs::create_directory_symlink(m_folder, m_folder / "linked-folder");
    // A link as the file itself gives `ELOOP`, a link in place of the folder gives `ENOTDIR`, and
    // a folder that does not exist gives `ENOENT`. The differing codes show which part of the path
    // was refused.
    const struct {
        fs::path path;
        int error;
    } refused[] = {
        {m_folder / "linked.zip.part", ELOOP},
        {m_folder / "linked-folder" / "a.zip.part", ENOTDIR},
        {m_folder / "no-folder" / "a.zip.part", ENOENT},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.path.string());
        const auto opened = CPackageData::OpenPart(c.path.string(), false);
        ASSERT_FALSE(opened);
        EXPECT_EQ(opened.Error().error, c.error);
        EXPECT_EQ(opened.Error().path, c.path.string());
    }
    EXPECT_FALSE(CPackageData::OpenPart(m_folder.string() + "/", false)) << "no file name";
    // Opening with `false` empties the file, so following the link would have wiped this content.
    EXPECT_EQ(qltest::ReadFile(m_folder / "elsewhere"), "not the package's");
}

// Nothing is fetched that cannot fit: the bytes still missing are weighed against the free space
// of the part file's file system.
TEST_F(PackageFileTest, ThePackageMustFitTheFreeSpaceOfItsFolder) {
    const fs::path path = m_folder / "update.zip.part";
    qltest::WriteFile(path, "held");
    auto package = CPackageData::OpenPart(path.string(), true);
    ASSERT_TRUE(package);
    struct statvfs disk {};
    ASSERT_EQ(statvfs(m_folder.c_str(), &disk), 0);
    // `f_bavail` counts blocks of `f_frsize` bytes that ordinary users may still fill. Widening
    // before the multiplication keeps large disks from overflowing where the block count is a
    // narrower type.
    const std::uint64_t free = static_cast<std::uint64_t>(disk.f_bavail) * disk.f_frsize;

    // The argument is the size of the whole package, of which four bytes are already held.
    EXPECT_TRUE((*package)->CheckRoomFor(4)) << "nothing missing";
    EXPECT_TRUE((*package)->CheckRoomFor(4 + 1024 * 1024));
    // A gigabyte more than there is room for, whatever else writes meanwhile.
    const platform::Status refused = (*package)->CheckRoomFor(4 + free + (std::uint64_t{1} << 30));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.Error().kind, platform::FailureKind::Disk);
    // The text names the bytes still missing, not the package size: the four held bytes have been
    // subtracted again.
    EXPECT_NE(refused.Error().Text().find("not enough free space for the package: " +
                                          std::to_string(free + (std::uint64_t{1} << 30))),
              std::string::npos)
        << refused.Error().Text();
    EXPECT_EQ(refused.Error().path, path.string());
}

// The version service's page, through the proxy like the program's requests.
class GetPageTest : public testing::Test {
protected:
    void SetUp() override { unsetenv("no_proxy"); }
    void TearDown() override { unsetenv("http_proxy"); }
};

TEST_F(GetPageTest, TheWholeAnswerIsKeptAsPackedText) {
    // The answer has 45,035 bytes and is sent as pieces of 20,000, 20,000 and 5,035, so the page
    // has to be joined from several chunks.
    const std::string answer =
        "{\"state\":1,\"data\":[{\"explain\":\"" + std::string(45000, 'n') + "\"}]}";
    LoopbackHttpServer proxy([&](const HttpRequest&, HttpConnection& connection) {
        connection.Send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n");
        for (size_t at = 0; at < answer.size(); at += 20000) {
            const std::string piece = answer.substr(at, 20000);
            char size[16];
            // Chunk sizes are hexadecimal and leave out the line breaks: 20,000 is sent as "4e20"
            // and 5,035 as "13ab".
            std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
            connection.Send(size + piece + "\r\n");
        }
        // The chunk of size zero marks the end of the body; without it the answer would count as
        // cut off.
        connection.Send("0\r\n\r\n");
    });
    setenv("http_proxy", proxy.Url("").c_str(), 1);
    const CNXInternet internet(portal::PrimaryWwwHost());
    std::u16string page;
    ASSERT_TRUE(internet.GetPage("ashx/GetVersion.ashx", page));
    EXPECT_EQ(page, platform::PackBytes(answer));
    // Unpacking gives the same bytes back, so packing loses nothing and the JSON can be read from
    // the page afterwards.
    EXPECT_EQ(platform::UnpackBytes(page), answer);
    ASSERT_EQ(proxy.Requests().size(), 1u);
    EXPECT_EQ(proxy.Requests()[0].target, portal::VersionServiceUrl());
    EXPECT_EQ(proxy.Requests()[0].Header("User-Agent"), "update");
    EXPECT_EQ(CNXInternet::GetInstance().Host(), portal::PrimaryWwwHost());
}

TEST_F(GetPageTest, OnlyStatus200To300IsASuccess) {
    LoopbackHttpServer proxy([](const HttpRequest& request, HttpConnection& connection) {
        // The requested page's last path element names the status to answer with, so one server
        // handles all the cases.
        const int status = std::stoi(request.target.substr(request.target.rfind('/') + 1));
        connection.Send(HttpResponse(status, "{\"state\":1}"));
    });
    setenv("http_proxy", proxy.Url("").c_str(), 1);
    const CNXInternet internet(portal::PrimaryWwwHost());
    const struct {
        // 300 itself still counts as a success and 301 is the first failure, so the upper bound is
        // inclusive.
        int status;
        bool success;
    } cases[] = {{200, true}, {250, true}, {300, true}, {301, false}, {404, false}, {500, false}};
    for (const auto& c : cases) {
        // A preset text shows that a failed request leaves the caller's string alone and does not
        // hand over the error page.
        std::u16string page = u"unchanged";
        const platform::Status got = internet.GetPage("status/" + std::to_string(c.status), page);
        EXPECT_EQ(got.Ok(), c.success) << c.status;
        EXPECT_EQ(page, c.success ? platform::PackBytes("{\"state\":1}") : u"unchanged")
            << c.status;
        if (!got) {
            EXPECT_EQ(got.Error().kind, platform::FailureKind::Http);
            EXPECT_EQ(got.Error().httpStatus, c.status);
            EXPECT_EQ(got.Error().path, portal::PageUrl(portal::PrimaryWwwHost(),
                                                        "status/" + std::to_string(c.status)));
        }
    }
}

}  // namespace
