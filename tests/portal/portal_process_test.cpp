// PortalProcess: starts the stand-in portal, shapes its state folder and reads its request log.

#include "tests/support/portal_process.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QUrl>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>
#include <chrono>
#include <string>

#include "tests/support/slowdown.h"

namespace {

using qltest::PortalProcess;
using qltest::PortalRequest;

// The value has "=" signs and "|" separators of its own, which makes it a test of how the log's
// cookies and queries are split.
const QString kIdentity = QStringLiteral(
    "MAC=00-1A-2B-3C-4D-5E|CPU=756E65476C65746E49656E69FEDA320B178BFBFF|HDD=-1408563402|"
    "VERSION=V1.1");

// A status of 0 means no usable answer: no socket, no connection, a request not sent whole, or
// bytes without a complete HTTP head.
struct Response {
    int status = 0;
    std::string head;
    std::string body;
};

// One request to the portal as to a proxy, over a plain socket; the answer is read to its end.
Response proxyGet(quint16 port, const QString& url, const std::string& extraHeaders = {}) {
    Response response;
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return response;
    }
    const auto limit =
        std::chrono::duration_cast<std::chrono::seconds>(qltest::Bound(std::chrono::seconds(30)));
    // The limit holds for each recv, not for the whole answer. When it runs out recv returns -1,
    // the loop below ends, and what has arrived so far is still parsed.
    timeval timeout{static_cast<time_t>(limit.count()), 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string raw;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        const std::string host = QUrl(url).host().toStdString();
        // The request line carries the full address, as a proxy expects, and the socket goes to
        // loopback whatever the host is, so no name is looked up. Each line in extraHeaders must
        // end in "\r\n". "Connection: close" is what lets the recv loop reach its end without
        // waiting for the timeout.
        const std::string request = "GET " + url.toStdString() + " HTTP/1.1\r\nHost: " + host +
                                    "\r\n" + extraHeaders + "Connection: close\r\n\r\n";
        // MSG_NOSIGNAL turns a connection closed by the portal into an error return; without it
        // SIGPIPE would end the test program.
        if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
            static_cast<ssize_t>(request.size())) {
            char buffer[65536];
            ssize_t n = 0;
            while ((n = ::recv(fd, buffer, sizeof buffer, 0)) > 0) {
                raw.append(buffer, static_cast<size_t>(n));
            }
        }
    }
    ::close(fd);
    const size_t split = raw.find("\r\n\r\n");
    if (raw.rfind("HTTP/1.", 0) == 0 && split != std::string::npos) {
        // In "HTTP/1.1 200 OK" the version takes 8 characters and the space one, so the code
        // starts at index 9. The body starts 4 after `split`, past the blank line.
        response.status = std::stoi(raw.substr(9, 3));
        response.head = raw.substr(0, split);
        response.body = raw.substr(split + 4);
    }
    return response;
}

QString bindingUrl(const QString& op) {
    // The arg() call with several values replaces all places in one pass, so a "%1" inside a value
    // would not be filled in again.
    return QStringLiteral("http://%1/ashx/ClientHWHandler.ashx?ran=0.123&op=%2&uuid=%3")
        .arg(PortalProcess::primaryWwwHost(), op, kIdentity);
}

TEST(PortalProcessTest, StartsOnLoopbackPortWithDefaultState) {
    PortalProcess portal;
    ASSERT_TRUE(portal.isRunning()) << portal.errorString().toStdString();
    EXPECT_GT(portal.port(), 0);
    EXPECT_EQ(portal.proxyUrl(), QStringLiteral("http://127.0.0.1:%1").arg(portal.port()));
    for (const char* name : {"members.json", "version.json", "options.json", "packages"}) {
        EXPECT_TRUE(QFileInfo::exists(portal.stateDir() + "/" + name)) << name;
    }

    const Response home = proxyGet(
        portal.port(), "http://" + PortalProcess::primaryWwwHost() + "/listagentinfo.html");
    EXPECT_EQ(home.status, 200);
    EXPECT_NE(home.body.find("<meta charset=\"utf-8\">"), std::string::npos);
    EXPECT_EQ(proxyGet(portal.port(), "http://unknown.example/").status, 502);
}

TEST(PortalProcessTest, LogsRequestsWithHeadersAndCookies) {
    PortalProcess portal;
    ASSERT_TRUE(portal.isRunning()) << portal.errorString().toStdString();
    const std::string headers =
        "User-Agent: QLMX\r\nCookie: PC_CLIENT_UUID=" + kIdentity.toStdString() +
        "; ASP.NET_SessionId=abc\r\n";
    proxyGet(portal.port(), bindingUrl("HW_STATE"), headers);

    // The log is written by another process, so the test waits for the entry instead of reading
    // the log once.
    const std::optional<PortalRequest> request = portal.waitForRequest(
        [](const PortalRequest& r) { return r.pathOnly() == "/ashx/ClientHWHandler.ashx"; });
    ASSERT_TRUE(request.has_value());
    EXPECT_EQ(request->method, "GET");
    EXPECT_EQ(request->url, bindingUrl("HW_STATE"));
    EXPECT_EQ(request->host, PortalProcess::primaryWwwHost());
    // Sent as "User-Agent" and asked for in lower case: the lookup ignores case.
    EXPECT_EQ(request->header("user-agent"), "QLMX");
    EXPECT_EQ(request->cookies("PC_CLIENT_UUID"), QStringList{kIdentity});
    EXPECT_EQ(request->cookies("ASP.NET_SessionId"), QStringList{"abc"});
    EXPECT_EQ(request->query("uuid"), kIdentity);  // split at the first "=" only
    EXPECT_EQ(request->query("op"), "HW_STATE");
    EXPECT_FALSE(request->query("missing").has_value());

    portal.clearRequests();
    EXPECT_TRUE(portal.requests().isEmpty());
    // The predicate takes any request, so an empty result means that nothing is logged. The small
    // limit keeps this expected wait short.
    EXPECT_FALSE(portal.waitForRequest([](const PortalRequest&) { return true; }, 50));
}

TEST(PortalProcessTest, StateHelpersShapeTheServices) {
    PortalProcess portal;
    ASSERT_TRUE(portal.isRunning()) << portal.errorString().toStdString();
    const QString sid = portal.addSession("demo");
    const std::string cookie = "Cookie: ASP.NET_SessionId=" + sid.toStdString() + "\r\n";

    // The session cookie matters: a request without one gets NOLOGIN. With a session but no
    // binding the answer is NO, and bindClient turns it into OK.
    EXPECT_EQ(proxyGet(portal.port(), bindingUrl("HW_STATE"), cookie).body, "NO");
    portal.bindClient("demo", kIdentity);
    EXPECT_EQ(proxyGet(portal.port(), bindingUrl("HW_STATE"), cookie).body, "OK");
    // The forced answer holds for HW_INFO alone; HW_STATE still answers from the real binding.
    portal.forceBindingAnswer("DBERROR", "HW_INFO");
    EXPECT_EQ(proxyGet(portal.port(), bindingUrl("HW_INFO"), cookie).body, "DBERROR");
    EXPECT_EQ(proxyGet(portal.port(), bindingUrl("HW_STATE"), cookie).body, "OK");
    // Must come before lee's request, which is also HW_INFO: the forced DBERROR would hide the
    // NOVIP expected there.
    portal.clearBindingAnswers();

    portal.addMember("lee", "pw", false);
    const QString leeSid = portal.addSession("lee");
    EXPECT_EQ(proxyGet(portal.port(), bindingUrl("HW_INFO"),
                       "Cookie: ASP.NET_SessionId=" + leeSid.toStdString() + "\r\n")
                  .body,
              "NOVIP");

    const QByteArray answer = PortalProcess::versionAnswer(
        "2.0", PortalProcess::packageUrl("p.zip"), 3, "1", QStringLiteral("新版"));
    portal.writeVersion(answer);
    const Response version = proxyGet(
        portal.port(), "http://" + PortalProcess::primaryWwwHost() + "/ashx/GetVersion.ashx");
    EXPECT_EQ(version.body, answer.toStdString());

    portal.putPackage("p.zip", QByteArray("PK\x03", 3));
    // The empty query at the end must not count as part of the package's name.
    const Response package = proxyGet(portal.port(), PortalProcess::packageUrl("p.zip") + "?");
    EXPECT_EQ(package.status, 200);
    EXPECT_EQ(package.body, std::string("PK\x03", 3));

    portal.setOptions("download", QJsonObject{{"cut_after", 1}});
    // The package has 3 bytes and the download stops after 1. proxyGet keeps what arrived, so the
    // cut shows as a short body, not as a failure.
    EXPECT_EQ(proxyGet(portal.port(), PortalProcess::packageUrl("p.zip")).body, "P");
}

TEST(PortalProcessTest, GivenStateFolderOutlivesTheProcess) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // A path that does not exist yet, so the portal has to create the folder. `dir` is declared
    // first and so outlives both portals that use it.
    const QString state = dir.path() + "/portal";
    quint16 port = 0;
    {
        PortalProcess portal(state);
        ASSERT_TRUE(portal.isRunning()) << portal.errorString().toStdString();
        port = portal.port();
        const QString sid = portal.addSession("demo");
        const std::string cookie = "Cookie: ASP.NET_SessionId=" + sid.toStdString() + "\r\n";
        // Here the request itself makes the binding: HW_INFO answers SUCCESS and isBound sees the
        // result, with no call of bindClient.
        EXPECT_EQ(proxyGet(port, bindingUrl("HW_INFO"), cookie).body, "SUCCESS");
        EXPECT_TRUE(portal.isBound("demo", kIdentity));
        EXPECT_TRUE(portal.stop());
        EXPECT_FALSE(portal.isRunning());
        EXPECT_EQ(proxyGet(port, bindingUrl("HW_STATE")).status, 0);  // nobody listens
    }
    PortalProcess again(state);
    ASSERT_TRUE(again.isRunning()) << again.errorString().toStdString();
    EXPECT_EQ(again.stateDir(), state);
    EXPECT_TRUE(again.isBound("demo", kIdentity));
    // The one entry is the HW_INFO request; the HW_STATE request came after stop() and reached no
    // portal that could log it.
    EXPECT_EQ(again.requests().size(), 1);  // the log of the first run is kept
}

}  // namespace
