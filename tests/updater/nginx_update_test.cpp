// Updates from a real static web server: Debian's nginx serves what the release script writes (the
// version answer and the package, as plain files) on a loopback port, reached as the HTTP proxy
// as the stand-in portal is. So the release's output is proven to work from any static server or
// CDN: plain, compressed and chunked, and continued over nginx's own 206 answers after the server
// went away in the middle of the download.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "common/json/data_file.h"
#include "common/platform/unique_fd.h"
#include "common/portal/portal.h"
#include "common/program_folder/part_file.h"
#include "tests/support/core_test_environment.h"
#include "tests/support/portal_process.h"
#include "tests/support/slowdown.h"
#include "tests/support/test_files.h"
#include "updater/update_session.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using qltest::ReadFile;
using qltest::WriteFile;
using updater::UpdateSession;
using updater::UpdateState;

constexpr int kWaitMs = 60000;

[[maybe_unused]] testing::Environment* const g_app =
    qltest::AddCoreEnvironment("updater_nginx_test");

// A loopback port that nobody listens on right now.
int FreePort() {
    const platform::UniqueFd socketFd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    if (!socketFd.Valid() ||
        bind(socketFd.Get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        getsockname(socketFd.Get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        return 0;
    }
    return ntohs(address.sin_port);
}

bool Listening(int port) {
    const platform::UniqueFd socketFd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    return socketFd.Valid() &&
           connect(socketFd.Get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
}

// How nginx serves the release.
struct ServerShape {
    bool gzip = false;       // compresses every answer (and so sends it chunked)
    bool rateLimit = false;  // 64 KiB a second per answer
};

// Debian's nginx as one process (no master), with its own configuration, logs and temporary
// folders under `prefix`, serving `dist` as a static portal on a loopback port.
class Nginx {
public:
    Nginx(fs::path prefix, fs::path dist, int port)
        : m_prefix(std::move(prefix)), m_dist(std::move(dist)), m_port(port) {}
    ~Nginx() { Kill(); }
    Nginx(const Nginx&) = delete;
    Nginx& operator=(const Nginx&) = delete;

    bool Start(const ServerShape& shape) {
        fs::create_directories(m_prefix / "tmp");
        const std::string p = m_prefix.string();
        std::ostringstream conf;
        conf << "daemon off;\nmaster_process off;\npid " << p << "/nginx.pid;\n"
             << "error_log " << p << "/error.log warn;\n"
             << "events { worker_connections 64; }\n"
             << "http {\n"
             << "  log_format ql escape=none '$request_uri $status \"$http_range\" "
                "\"$http_if_range\" "
                "\"$sent_http_content_encoding\" \"$sent_http_transfer_encoding\" "
                "$body_bytes_sent';\n"
             << "  access_log " << p << "/access.log ql;\n";
        for (const char* kind : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"}) {
            conf << "  " << kind << "_temp_path " << p << "/tmp/" << kind << ";\n";
        }
        conf << "  types { application/zip zip; }\n"
             << "  default_type application/octet-stream;\n";
        if (shape.gzip) {
            conf << "  gzip on;\n  gzip_min_length 1;\n  gzip_proxied any;\n"
                 << "  gzip_types text/plain application/zip;\n";
        }
        if (shape.rateLimit) {
            conf << "  limit_rate 64k;\n";
        }
        conf << "  server {\n    listen 127.0.0.1:" << m_port << ";\n    server_name _;\n"
             << "    location = /ashx/GetVersion.ashx {\n      default_type text/plain;\n"
             << "      alias " << (m_dist / "version-answer.json").string() << ";\n    }\n"
             << "    location /download/ {\n      alias " << m_dist.string() << "/;\n    }\n"
             << "  }\n}\n";
        WriteFile(m_prefix / "nginx.conf", conf.str());

        const std::string conf_path = (m_prefix / "nginx.conf").string();
        std::vector<std::string> args = {"nginx", "-p", p + "/", "-c", conf_path};
        std::vector<char*> argv;
        for (std::string& arg : args) {
            argv.push_back(arg.data());
        }
        argv.push_back(nullptr);
        if (posix_spawnp(&m_pid, "nginx", nullptr, nullptr, argv.data(), environ) != 0) {
            m_pid = 0;
            return false;
        }
        const auto deadline =
            std::chrono::steady_clock::now() + qltest::Bound(std::chrono::seconds(30));
        while (std::chrono::steady_clock::now() < deadline) {
            if (Listening(m_port)) {
                return true;
            }
            int status = 0;
            if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_pid = 0;
                return false;  // error.log says why
            }
            usleep(20000);
        }
        return false;
    }

    // Ends the server at once, as a crash or a pulled plug would: its connections break off.
    void Kill() {
        if (m_pid > 0) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
            m_pid = 0;
        }
    }

    // The access log's lines: "<uri> <status> "<Range>" "<If-Range>" "<Content-Encoding>"
    // "<Transfer-Encoding>" <body bytes>" (a header that is not there: "").
    std::vector<std::string> Requests() const {
        std::vector<std::string> lines;
        std::ifstream log(m_prefix / "access.log");
        for (std::string line; std::getline(log, line);) {
            lines.push_back(line);
        }
        return lines;
    }
    std::string Errors() const { return ReadFile(m_prefix / "error.log"); }

private:
    fs::path m_prefix;
    fs::path m_dist;
    int m_port;
    pid_t m_pid = 0;
};

class NginxUpdateTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(m_root.Path().empty());
        // The release 1.4 of two programs, made and signed by the release script.
        const fs::path programs = m_root.Path() / "programs";
        fs::create_directories(programs);
        WriteFile(programs / "QLClient", "#!/bin/sh\necho 1.4\n");
        WriteFile(programs / "update", qltest::NoiseBytes(1500000, 11));
        const std::string root = QL_SOURCE_DIR;
        const std::string command = "bash '" + root + "/scripts/update-package.sh' --build '" +
                                    QL_BINARY_DIR + "' --folder '" + programs.string() +
                                    "' --version 1.4 --out '" + m_dist.string() + "' --key '" +
                                    root + "/tools/portal/demo-signing-key' > /dev/null";
        ASSERT_EQ(std::system(command.c_str()), 0);
        m_package = ReadFile(m_dist / "QLClient-1.4.zip");

        m_folder = m_root.Path() / "program";
        fs::create_directories(m_folder);
        WriteFile(m_folder / "config.nxdata", R"({"updata":"1.3"})");
        m_port = FreePort();
        ASSERT_GT(m_port, 0);
        m_server = std::make_unique<Nginx>(m_root.Path() / "nginx", m_dist, m_port);
        unsetenv("no_proxy");
        setenv("http_proxy", ("http://127.0.0.1:" + std::to_string(m_port)).c_str(), 1);
    }
    void TearDown() override {
        m_session.reset();
        m_server.reset();
        unsetenv("http_proxy");
    }

    UpdateSession& Open() {
        m_session.reset();
        m_dataFile = std::make_unique<CDataFile>(m_folder / "config.nxdata");
        updater::SessionSettings settings;
        settings.folder = m_folder;
        settings.dataFile = m_dataFile.get();
        m_session = std::make_unique<UpdateSession>(settings);
        return *m_session;
    }
    bool WaitFor(UpdateState state) {
        return qltest::RunEventsUntil([&] { return m_session->State() == state; }, kWaitMs);
    }
    void ExpectInstalled() {
        EXPECT_EQ(ReadFile(m_folder / "QLClient"), "#!/bin/sh\necho 1.4\n");
        EXPECT_TRUE(ReadFile(m_folder / "update") == qltest::NoiseBytes(1500000, 11));
        EXPECT_EQ(ReadFile(m_folder / "config.nxdata"), R"({"updata":"1.4"})");
        // Nothing is left of the download but the previous version, kept until the new one
        // has started well.
        std::vector<std::string> left;
        for (const auto& entry : fs::directory_iterator(m_folder / "download")) {
            left.push_back(entry.path().filename().string());
        }
        EXPECT_EQ(left, std::vector<std::string>{"previous"});
    }
    // The access log's lines of the package.
    std::vector<std::string> PackageRequests() const {
        std::vector<std::string> lines;
        for (const std::string& line : m_server->Requests()) {
            if (line.starts_with("/download/QLClient-1.4.zip")) {
                lines.push_back(line);
            }
        }
        return lines;
    }

    qltest::TempFolder m_root{"ql_nginx"};
    fs::path m_dist = m_root.Path() / "dist";
    std::string m_package;
    fs::path m_folder;
    int m_port = 0;
    std::unique_ptr<Nginx> m_server;
    std::unique_ptr<CDataFile> m_dataFile;
    std::unique_ptr<UpdateSession> m_session;
};

// The release's files as nginx serves them, plain and compressed (nginx then sends every answer
// chunked, without a length): the update installs the signed package.
TEST_F(NginxUpdateTest, TheReleaseUpdatesFromNginxPlainAndCompressed) {
    struct Case {
        const char* what;
        ServerShape shape;
        std::string encoding;  // of nginx's answers
        std::string transfer;
    };
    for (const Case& c :
         {Case{"plain", {}, "", ""}, Case{"gzip, chunked", {.gzip = true}, "gzip", "chunked"}}) {
        SCOPED_TRACE(c.what);
        fs::remove_all(m_folder);
        fs::create_directories(m_folder);
        WriteFile(m_folder / "config.nxdata", R"({"updata":"1.3"})");
        fs::remove(m_root.Path() / "nginx/access.log");
        ASSERT_TRUE(m_server->Start(c.shape)) << m_server->Errors();
        UpdateSession& session = Open();
        session.Start();
        ASSERT_TRUE(WaitFor(UpdateState::Available)) << m_server->Errors();
        session.Install();
        ASSERT_TRUE(WaitFor(UpdateState::Done)) << m_server->Errors();
        ExpectInstalled();
        const std::vector<std::string> requests = m_server->Requests();
        ASSERT_EQ(requests.size(), 2u);
        const std::string tail = " \"\" \"\" \"" + c.encoding + "\" \"" + c.transfer + "\" ";
        EXPECT_TRUE(requests[0].starts_with("/ashx/GetVersion.ashx 200" + tail)) << requests[0];
        EXPECT_TRUE(requests[1].starts_with("/download/QLClient-1.4.zip 200" + tail))
            << requests[1];
        m_session.reset();
        m_server->Kill();
    }
}

// nginx goes away in the middle of a slow download; the part stays with nginx's ETag beside it.
// Once nginx is back, the retry continues the download with a Range request (If-Range: the
// ETag), which nginx answers with 206 and the rest of the file.
TEST_F(NginxUpdateTest, ADownloadCutOffByAServerRestartContinuesOverNginxs206) {
    ASSERT_TRUE(m_server->Start({.rateLimit = true})) << m_server->Errors();
    UpdateSession& session = Open();
    session.Start();
    ASSERT_TRUE(WaitFor(UpdateState::Available)) << m_server->Errors();
    bool arrived = false;
    QObject::connect(&session, &UpdateSession::progress,
                     [&](const updater::UpdateProgress&) { arrived = true; });
    session.Install();
    ASSERT_TRUE(qltest::RunEventsUntil([&] { return arrived; }, kWaitMs));
    m_server->Kill();
    ASSERT_TRUE(WaitFor(UpdateState::Failed));
    const std::string part = ReadFile(m_folder / "download/QLClient-1.4.zip.part");
    ASSERT_GT(part.size(), 0u);
    ASSERT_LT(part.size(), m_package.size());
    EXPECT_TRUE(m_package.starts_with(part));
    const auto record =
        program_folder::DecodePartInfo(ReadFile(m_folder / "download/QLClient-1.4.zip.part.info"));
    ASSERT_TRUE(record);
    EXPECT_TRUE(record->validator.starts_with("\"")) << "nginx's ETag: " << record->validator;

    ASSERT_TRUE(m_server->Start({})) << m_server->Errors();
    session.Install();  // the retry
    ASSERT_TRUE(WaitFor(UpdateState::Done)) << m_server->Errors();
    ExpectInstalled();
    const std::vector<std::string> requests = PackageRequests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests.back(),
              "/download/QLClient-1.4.zip 206 \"bytes=" + std::to_string(part.size()) + "-\" \"" +
                  record->validator + "\" \"\" \"\" " +
                  std::to_string(m_package.size() - part.size()));
}

}  // namespace
