// What the programs know of the portal (common/portal): addresses built from the build's hosts,
// the user agents, and the one GET both programs make, with the cause of every failure.
#include "common/portal/portal.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "tests/support/compressed.h"
#include "tests/support/loopback_http_server.h"
#include "tests/support/slowdown.h"

namespace {

using platform::FailureKind;
using platform::OverCap;
using qltest::Compressed;
using qltest::HttpConnection;
using qltest::HttpRequest;
using qltest::HttpResponse;
using qltest::LoopbackHttpServer;

class PortalGetTest : public testing::Test {
protected:
    void SetUp() override {
        // libcurl takes its proxy settings from these variables, so one set on the developer's
        // machine could send the loopback requests elsewhere. The change lasts for the rest of the
        // process.
        for (const char* name : {"http_proxy", "no_proxy", "NO_PROXY", "all_proxy"}) {
            unsetenv(name);
        }
        // Starts from 10 seconds instead of the client's 60, so that an answer that hangs ends the
        // test sooner.
        m_options.receiveTimeout = qltest::Bound(std::chrono::seconds(10));
    }

    // The client's options, not the updater's: this is why the server sees the user agent "QLMX".
    platform::HttpRequestOptions m_options = portal::ClientRequestOptions();
};

TEST(PortalAddressTest, AddressesAreBuiltFromTheBuildsHosts) {
    const std::string www = portal::PrimaryWwwHost();
    EXPECT_EQ(www, "www." + portal::PrimaryHost());
    EXPECT_EQ(portal::SecondaryWwwHost(), "www." + portal::SecondaryHost());
    EXPECT_NE(portal::PrimaryHost(), portal::SecondaryHost());

    EXPECT_EQ(portal::VersionServiceUrl(),
              std::string(portal::kScheme) + "://" + www + "/ashx/GetVersion.ashx");
    EXPECT_EQ(portal::PrimarySiteRoot(), std::string(portal::kScheme) + "://" + www + "/");
    // The path may come with or without its leading slash; exactly one slash ends up between host
    // and path in both cases.
    EXPECT_EQ(portal::PageUrl("h", "ashx/a"), "http://h/ashx/a");
    EXPECT_EQ(portal::PageUrl("h", "/ashx/a"), "http://h/ashx/a");
    // The identity goes in unencoded; the random number without leading zeros.
    EXPECT_EQ(portal::BindingUrl("www.s.test", "HW_INFO", "MAC=00-1A|CPU=1|HDD=-2|VERSION=V1.1", 7),
              "http://www.s.test/ashx/ClientHWHandler.ashx?ran=0.7&op=HW_INFO"
              "&uuid=MAC=00-1A|CPU=1|HDD=-2|VERSION=V1.1");
}

TEST(PortalAddressTest, EachProgramHasItsUserAgentAndTimeouts) {
    const platform::HttpRequestOptions client = portal::ClientRequestOptions();
    EXPECT_EQ(client.userAgent, "QLMX");
    EXPECT_EQ(client.connectTimeout, std::chrono::seconds(60));
    EXPECT_EQ(client.receiveTimeout, std::chrono::seconds(60));

    // The updater waits less for a connection than the client, 10 seconds against 60, but tries
    // again after a second.
    const platform::HttpRequestOptions updater = portal::UpdaterRequestOptions();
    EXPECT_EQ(updater.userAgent, "update");
    EXPECT_TRUE(updater.noCache);
    EXPECT_EQ(updater.connectTimeout, std::chrono::seconds(10));
    EXPECT_EQ(updater.connectRetries, 3);
    EXPECT_EQ(updater.retryDelay, std::chrono::seconds(1));
    EXPECT_EQ(updater.receiveTimeout, std::chrono::seconds(10));
}

TEST_F(PortalGetTest, APageOfAnyStatusArrivesWithItsStatusAndUserAgent) {
    LoopbackHttpServer server([](const HttpRequest& request, HttpConnection& connection) {
        // Status and body both depend on the target, so an answer given to the wrong request would
        // show.
        const int status = request.target == "/missing" ? 404 : 200;
        connection.Send(HttpResponse(status, "body of " + request.target));
    });
    for (const char* path : {"/found", "/missing"}) {
        // A 404 is a page, not an error: the result is true for it, and callers must look at the
        // status themselves.
        const auto page = portal::Get(server.Url(path), m_options, 1024, OverCap::Truncate);
        ASSERT_TRUE(page) << page.Error().Text();
        EXPECT_EQ(page->status, std::string(path) == "/missing" ? 404 : 200);
        EXPECT_EQ(page->body, std::string("body of ") + path);
    }
    // Must stop the test on a mismatch, because the next line indexes the list.
    ASSERT_EQ(server.Requests().size(), 2u);
    EXPECT_EQ(server.Requests()[0].Header("User-Agent"), "QLMX");
}

TEST_F(PortalGetTest, TheCapCutsTheBodyOrFailsItAsAsked) {
    const std::string body(5000, 'b');
    LoopbackHttpServer server([&](const HttpRequest&, HttpConnection& connection) {
        connection.Send(HttpResponse(200, body));
    });
    // With Truncate a body over the cap is still a success: of 5000 bytes the first 2048 arrive,
    // and nothing in these checks marks the page as cut.
    const auto cut = portal::Get(server.Url(), m_options, 2048, OverCap::Truncate);
    ASSERT_TRUE(cut);
    EXPECT_EQ(cut->body, body.substr(0, 2048));

    // The cap is inclusive: 5000 bytes pass a cap of 5000, and a cap of 4999 is the first to fail
    // them.
    const auto whole = portal::Get(server.Url(), m_options, 5000, OverCap::Fail);
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->body, body);

    const auto tooLong = portal::Get(server.Url(), m_options, 4999, OverCap::Fail);
    ASSERT_FALSE(tooLong);
    // Data, not Network: the server was reached and its head arrived, so the error also keeps
    // status 200.
    EXPECT_EQ(tooLong.Error().kind, FailureKind::Data);
    EXPECT_EQ(tooLong.Error().httpStatus, 200);
    EXPECT_EQ(tooLong.Error().path, server.Url());
    EXPECT_NE(tooLong.Error().Text().find("too long"), std::string::npos);
}

// Answers as real servers send them: compressed although the request may not have asked for it,
// with a UTF-8 byte-order mark before the text. The page is the text.
TEST_F(PortalGetTest, CompressedAnswersAndAByteOrderMarkGiveThePlainText) {
    // The text holds characters outside ASCII, so a conversion on the way would change its bytes
    // and fail the comparison.
    const std::string text = R"({"state":1,"data":[{"num":"1.4","explain":"新版"}]})";
    const std::string bom = "\xef\xbb\xbf";
    // Each row gives the bytes sent, the extra header lines and the page expected. The mark inside
    // gzip shows only after unpacking, so it has to be removed after that step. Of two marks in a
    // row one goes: 8 bytes sent, 5 left.
    const struct {
        const char* what;
        std::string body;
        std::string headers;
        std::string page;
    } cases[] = {
        {"gzip", Compressed(text, 31), "Content-Encoding: gzip\r\n", text},
        {"deflate", Compressed(text, 15), "Content-Encoding: deflate\r\n", text},
        {"byte-order mark", bom + text, "", text},
        {"byte-order mark inside gzip", Compressed(bom + text, 31), "Content-Encoding: gzip\r\n",
         text},
        {"only the leading mark goes", bom + bom + "OK", "", bom + "OK"},
        {"a binding answer", bom + "SUCCESS", "", "SUCCESS"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A server for each row, so that Requests() holds this row's request alone. The handler
        // refers to `c`, which outlives the server within the loop body.
        LoopbackHttpServer server([&](const HttpRequest&, HttpConnection& connection) {
            connection.Send(HttpResponse(200, c.body, c.headers));
        });
        const auto page = portal::Get(server.Url(), m_options, 1024, OverCap::Fail);
        ASSERT_TRUE(page) << page.Error().Text();
        EXPECT_EQ(page->body, c.page);
        ASSERT_EQ(server.Requests().size(), 1u);
        EXPECT_NE(server.Requests()[0].Header("Accept-Encoding").find("gzip"), std::string::npos);
    }
}

TEST_F(PortalGetTest, AFailureKeepsTheLibrarysTextAndTheStatusThatArrived) {
    // No answer at all: no status.
    const std::string refused =
        "http://127.0.0.1:" + std::to_string(qltest::UnusedLoopbackPort()) + "/";
    const auto none = portal::Get(refused, m_options, 1024, OverCap::Truncate);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.Error().kind, FailureKind::Network);
    // 0 means that no head of an answer arrived.
    EXPECT_EQ(none.Error().httpStatus, 0);
    EXPECT_FALSE(none.Error().curlText.empty());
    EXPECT_EQ(none.Error().path, refused);
    // `text` is the program's own fixed wording and is compared exactly; curlText comes from the
    // library, whose wording can differ between versions, so it only has to be there.
    EXPECT_EQ(none.Error().text, "no connection to the server");

    // An answer that breaks off: the status of its head.
    LoopbackHttpServer server([](const HttpRequest&, HttpConnection& connection) {
        // The head promises 100 bytes and 9 follow, so the transfer ends short after a valid
        // status line.
        connection.Send("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nonly this");
    });
    const auto broken = portal::Get(server.Url(), m_options, 1024, OverCap::Truncate);
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.Error().kind, FailureKind::Network);
    // A failure can carry status 200, so the status alone does not tell a caller that the page is
    // whole.
    EXPECT_EQ(broken.Error().httpStatus, 200);
    EXPECT_EQ(broken.Error().text, "the answer broke off");
    EXPECT_FALSE(broken.Error().curlText.empty());
}

}  // namespace
