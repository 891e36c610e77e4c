/*
 * Runs the real HttpClient against loopback servers and checks both sides of every exchange: what
 * the client reports back, and what the server saw arrive. A test hands a handler to
 * LoopbackHttpServer, sends requests through Fetch, Get or GetBody, and then reads the outcome,
 * status and body or the recorded requests. Where a portal host or an invented one is needed, the
 * server stands in as the HTTP proxy, so those names reach it without being looked up. The client
 * and its cookie store are shared by the tests of a process, and the fixture resets only the proxy
 * environment; a test that relies on cookies therefore has to mind which hosts others have used.
 */
#include "common/platform/http_client.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "common/portal/portal.h"
#include "tests/support/loopback_http_server.h"
#include "tests/support/slowdown.h"
#include "tests/support/test_processes.h"

namespace {

using platform::HttpClient;
using platform::HttpOutcome;
using platform::HttpRequestOptions;
using qltest::HttpConnection;
using qltest::HttpRequest;
using qltest::HttpResponse;
using qltest::LoopbackHttpServer;
using testing::HasSubstr;

// The portal's hosts as the programs are built with them.
const std::string kPrimary = portal::PrimaryHost();
const std::string kPrimaryWww = portal::PrimaryWwwHost();
const std::string kSecondary = portal::SecondaryHost();
const std::string kSecondaryWww = portal::SecondaryWwwHost();

// Handler for tests that care about the request rather than the answer; a few of them compare the
// body with this exact text.
void AnswerOk(const HttpRequest&, HttpConnection& connection) {
    connection.Send(HttpResponse(200, "fine"));
}

// Makes a reproducible body in which a lost, repeated or swapped piece shows up. Steps of 7 visit
// the 26 letters in a scattered order (a, h, o, v, c, ...), and i / 251 moves the sequence on by
// one letter every 251 bytes, so it does not simply repeat every 26. At i = 251 the sum is 1757 +
// 1 = 1758, which leaves 16 and gives 'q' where the plain steps would give 'p'.
std::string Pattern(size_t size) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
    }
    return bytes;
}

// Every test starts without any proxy setting of the machine it runs on.
class HttpClientTest : public testing::Test {
protected:
    void SetUp() override {
        for (const char* name :
             {"http_proxy", "https_proxy", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"}) {
            unsetenv(name);
        }
    }
    // Clearing again afterwards keeps a proxy address from outliving the server it points to and
    // reaching whatever runs next in the process.
    void TearDown() override { SetUp(); }

    // Sends plain http requests to the given server. A proxied request carries the whole URL as
    // its target, which is why tests using this compare targets with full URLs, not paths. The
    // last argument of setenv lets a second call replace an earlier proxy.
    static void UseProxy(const LoopbackHttpServer& proxy) {
        setenv("http_proxy", proxy.Url("").c_str(), 1);
    }

    // Returns the bytes that were handed on and drops the result, so a failed request looks like
    // an empty or short body. Use Get or GetBody directly where the outcome matters. The sink
    // returns true to let the transfer go on.
    static std::string Fetch(const std::string& url, HttpRequestOptions options = {}) {
        std::string body;
        HttpClient::Instance().Get(url, options, [&](std::string_view bytes) {
            body.append(bytes);
            return true;
        });
        return body;
    }
};

TEST_F(HttpClientTest, CookiesOfTheBareHostAreSentToItsWwwHostOnly) {
    LoopbackHttpServer proxy(AnswerOk);
    UseProxy(proxy);
    HttpClient& http = HttpClient::Instance();
    // The value itself contains "=" and "|", so this also checks that the name ends at the first
    // "=" and that the rest is sent unaltered.
    const std::string identity =
        "MAC=00-1A-2B-3C-4D-5E|CPU=BFEBFBFF000906EA|HDD=-1234|VERSION=V1.1";
    ASSERT_TRUE(http.SetCookie("http://" + kPrimary, "PC_CLIENT_UUID=" + identity, false));
    ASSERT_TRUE(http.SetCookie("http://" + kPrimary, "ASP.NET_SessionId=s3ss10n;path=/;", true));

    const std::string binding =
        portal::PageUrl(kPrimaryWww, "/ashx/ClientHWHandler.ashx?op=HW_STATE");
    Fetch(binding);
    // The same client asks an unrelated host, whose request must carry no cookie at all.
    Fetch(portal::PageUrl(kSecondaryWww, "/daili/"));

    const auto requests = proxy.Requests();
    // ASSERT rather than EXPECT, because the lines below index into the vector and would read past
    // its end if a request were absent.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].target, binding);
    const std::string sent = requests[0].Header("Cookie");
    EXPECT_THAT(sent, HasSubstr("PC_CLIENT_UUID=" + identity));
    EXPECT_THAT(sent, HasSubstr("ASP.NET_SessionId=s3ss10n"));
    EXPECT_EQ(requests[1].Header("Cookie"), "");

    // Looks at the stored form as well: the dot in front of the host is what makes the cookie
    // match the www host, and the #HttpOnly_ prefix shows that the flag given as true to SetCookie
    // was kept. One matching line is enough, hence the |=.
    bool httpOnlyKept = false;
    for (const std::string& line : http.CookieLines()) {
        httpOnlyKept |= line.starts_with("#HttpOnly_." + kPrimary) &&
                        line.find("ASP.NET_SessionId") != std::string::npos;
    }
    EXPECT_TRUE(httpOnlyKept);
}

TEST_F(HttpClientTest, AnEmptyCookieValueIsSentEmptyAndALaterValueReplacesIt) {
    LoopbackHttpServer proxy(AnswerOk);
    UseProxy(proxy);
    HttpClient& http = HttpClient::Instance();
    ASSERT_TRUE(http.SetCookie("http://" + kSecondary, "ASP.NET_SessionId=;path=/;", true));
    Fetch(portal::PageUrl(kSecondaryWww, "/a"));
    ASSERT_TRUE(http.SetCookie("http://" + kSecondary, "ASP.NET_SessionId=second;path=/;", true));
    Fetch(portal::PageUrl(kSecondaryWww, "/b"));

    const auto requests = proxy.Requests();
    ASSERT_EQ(requests.size(), 2u);
    // Compared as the whole header, not as a substring, so a dropped empty cookie fails here, and
    // on the next line so would an old value sent beside the new one.
    EXPECT_EQ(requests[0].Header("Cookie"), "ASP.NET_SessionId=");
    EXPECT_EQ(requests[1].Header("Cookie"), "ASP.NET_SessionId=second");
}

TEST_F(HttpClientTest, CookiesThatAnAnswerSetsGoWithLaterRequests) {
    LoopbackHttpServer proxy([](const HttpRequest&, HttpConnection& connection) {
        connection.Send(HttpResponse(200, "", "Set-Cookie: visit=1; Path=/\r\n"));
    });
    UseProxy(proxy);
    // The first request is there to collect the cookie; the second goes to the same host and has
    // to bring it back.
    Fetch("http://www.cookie-store.test/first");
    Fetch("http://www.cookie-store.test/second");
    const auto requests = proxy.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].Header("Cookie"), "visit=1");
}

// Four threads write and read the shared store together. Each sets its own cookie t0 to t3 with
// the values 0 to 14 and makes one request per value, while the answers add further cookies. Since
// a name belongs to one thread, its final value is known however the threads interleave.
TEST_F(HttpClientTest, TheCookieStoreServesSeveralThreadsAtOnce) {
    LoopbackHttpServer proxy([](const HttpRequest& request, HttpConnection& connection) {
        // Names the cookie after the last part of the target, so a request for .../314 is answered
        // with seen314=1. Without a Path attribute the cookie takes the directory of the request,
        // here "/", and so also goes with the later request for /last.
        connection.Send(HttpResponse(
            200, "",
            "Set-Cookie: seen" + request.target.substr(request.target.rfind('/') + 1) + "=1\r\n"));
    });
    UseProxy(proxy);
    std::vector<std::thread> workers;
    for (int t = 0; t < 4; ++t) {
        // t is captured by value because the loop changes it while the threads are running.
        workers.emplace_back([t] {
            for (int i = 0; i < 15; ++i) {
                HttpClient::Instance().SetCookie("http://threads.test",
                                                 "t" + std::to_string(t) + "=" + std::to_string(i),
                                                 false);
                // t * 100 + i keeps the numbers of the threads apart: 0 to 14, 100 to 114, 200 to
                // 214 and 300 to 314.
                Fetch("http://www.threads.test/" + std::to_string(t * 100 + i));
            }
        });
    }
    for (std::thread& worker : workers) {
        worker.join();
    }
    const auto requests = proxy.Requests();
    // 4 threads times 15 requests; counted before the extra request below adds one more.
    ASSERT_EQ(requests.size(), 60u);
    // One more request after the joins shows the settled store: 14 is the last value each thread
    // wrote, and seen314 comes from the final answer to thread 3.
    Fetch("http://www.threads.test/last");
    const std::string last = proxy.Requests().back().Header("Cookie");
    for (int t = 0; t < 4; ++t) {
        EXPECT_THAT(last, HasSubstr("t" + std::to_string(t) + "=14"));
    }
    EXPECT_THAT(last, HasSubstr("seen314=1"));
}

// Each row has a single defect and is otherwise well formed, so a refusal can be put down to that
// defect. The newline in the last row would split the cookie line just as the tab would.
TEST_F(HttpClientTest, MalformedCookiesAreRefused) {
    const struct {
        const char* url;
        const char* line;
    } cases[] = {
        {"", "a=b"},                         // no host
        {"example.test", "a=b"},             // no scheme
        {"http://example.test", "novalue"},  // no "="
        {"http://example.test", "=value"},   // no name
        {"http://example.test", "a=b\tc"},   // a tab would break the cookie file line
        {"http://example.test", "a=b\nc"},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(HttpClient::Instance().SetCookie(c.url, c.line, false)) << c.url << c.line;
    }
}

TEST_F(HttpClientTest, SendsUserAgentAndNoCacheHeaders) {
    LoopbackHttpServer server(AnswerOk);
    // noCache is left at its default for the first request, which shows that the no-cache headers
    // are sent unless switched off. The second request changes both settings on the same client,
    // so nothing may stick from the first.
    HttpRequestOptions options;
    options.userAgent = "update";
    EXPECT_EQ(Fetch(server.Url("/ashx/GetVersion.ashx"), options), "fine");
    options.noCache = false;
    options.userAgent = "QLMX";
    Fetch(server.Url("/again"), options);

    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].target, "/ashx/GetVersion.ashx");
    EXPECT_EQ(requests[0].Header("User-Agent"), "update");
    EXPECT_EQ(requests[0].Header("Cache-Control"), "no-cache");
    EXPECT_EQ(requests[0].Header("Pragma"), "no-cache");
    EXPECT_EQ(requests[1].Header("User-Agent"), "QLMX");
    EXPECT_EQ(requests[1].Header("Cache-Control"), "");
}

TEST_F(HttpClientTest, ABodyThatArrivesInPiecesIsReadToTheEnd) {
    // Declared before the server so that it outlives the handler, which holds it by reference.
    const std::string body = Pattern(50000);
    LoopbackHttpServer server([&](const HttpRequest& request, HttpConnection& connection) {
        const bool chunked = request.target == "/chunked";
        connection.Send(chunked ? "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                                : "HTTP/1.1 200 OK\r\nContent-Length: 50000\r\n\r\n");
        // 50000 bytes make seven pieces of 7000 and a last one of 1000, so the end of the body
        // does not fall on a full piece.
        for (size_t at = 0; at < body.size(); at += 7000) {
            const std::string piece = body.substr(at, 7000);
            char size[16];
            // A chunk starts with its length in hexadecimal: 7000 becomes 1b58 and the last 1000
            // becomes 3e8.
            std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
            connection.Send(chunked ? size + piece + "\r\n" : piece);
            // The pause makes it likely that the client receives the pieces separately instead of
            // in one read.
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        if (chunked) {
            // The zero-length chunk marks the end of a chunked body; without it the client could
            // not tell a complete body from a broken one.
            connection.Send("0\r\n\r\n");
        }
    });
    for (const char* path : {"/length", "/chunked"}) {
        const auto answer = HttpClient::Instance().GetBody(server.Url(path),
                                                           portal::ClientRequestOptions(), 1 << 20);
        EXPECT_TRUE(answer.result.Ok()) << path << answer.result.error;
        EXPECT_EQ(answer.result.status, 200);
        EXPECT_EQ(answer.body, body) << path;
    }
}

// By default, reaching the cap is a success with a shortened body: 10000 bytes under a cap of 2048
// give the first 2048 and Ok(). A caller cannot tell from Ok() alone that something was cut. A cap
// of 0 gives an empty body and is Ok() too.
TEST_F(HttpClientTest, GetBodyStopsAtItsCap) {
    const std::string body = Pattern(10000);
    LoopbackHttpServer server([&](const HttpRequest&, HttpConnection& connection) {
        connection.Send(HttpResponse(200, body));
    });
    const struct {
        size_t cap;
        size_t expected;
    } cases[] = {{2048, 2048}, {40960, 10000}, {10000, 10000}, {0, 0}};
    for (const auto& c : cases) {
        const auto answer =
            HttpClient::Instance().GetBody(server.Url(), portal::ClientRequestOptions(), c.cap);
        EXPECT_TRUE(answer.result.Ok()) << c.cap;
        EXPECT_EQ(answer.body, body.substr(0, c.expected)) << c.cap;
    }
}

// With OverCap::Fail the cap itself is still allowed: 10000 bytes pass a cap of 10000 and fail one
// of 9999. The status stays readable after the failure, and the error text names the cap.
TEST_F(HttpClientTest, GetBodyThatMayNotCutFailsOnlyPastItsCap) {
    const std::string body = Pattern(10000);
    LoopbackHttpServer server([&](const HttpRequest&, HttpConnection& connection) {
        connection.Send(HttpResponse(200, body));
    });
    const struct {
        size_t cap;
        bool whole;
    } cases[] = {{10000, true}, {40960, true}, {9999, false}, {2048, false}};
    for (const auto& c : cases) {
        const auto answer = HttpClient::Instance().GetBody(server.Url(), HttpRequestOptions{},
                                                           c.cap, platform::OverCap::Fail);
        if (c.whole) {
            EXPECT_TRUE(answer.result.Ok()) << c.cap;
            EXPECT_EQ(answer.body, body) << c.cap;
        } else {
            EXPECT_EQ(answer.result.outcome, HttpOutcome::TooLarge) << c.cap;
            EXPECT_EQ(answer.result.status, 200) << c.cap;
            EXPECT_THAT(answer.result.error, HasSubstr(std::to_string(c.cap))) << c.cap;
        }
    }
}

// Ok() speaks of the transfer, not of the HTTP status, so a complete 404 page counts as Ok().
// Callers that need a good answer have to check the status themselves.
TEST_F(HttpClientTest, StatusAndBodyOfAnErrorPageAreHandedOn) {
    LoopbackHttpServer server([](const HttpRequest&, HttpConnection& connection) {
        connection.Send(HttpResponse(404, "not here"));
    });
    const auto answer =
        HttpClient::Instance().GetBody(server.Url(), portal::ClientRequestOptions(), 2048);
    EXPECT_TRUE(answer.result.Ok());
    EXPECT_EQ(answer.result.status, 404);
    EXPECT_EQ(answer.body, "not here");
}

TEST_F(HttpClientTest, ARefusedConnectionIsAConnectFailure) {
    const std::string url =
        "http://127.0.0.1:" + std::to_string(qltest::UnusedLoopbackPort()) + "/";
    HttpRequestOptions options;
    // A few quick retries, so that the failure reported is the one left after they are used up,
    // without slowing the test.
    options.connectRetries = 2;
    options.retryDelay = std::chrono::milliseconds(10);
    const auto answer = HttpClient::Instance().GetBody(url, options, 100);
    EXPECT_EQ(answer.result.outcome, HttpOutcome::ConnectFailed);
    EXPECT_FALSE(answer.result.Responded());
    EXPECT_FALSE(answer.result.error.empty());
}

TEST_F(HttpClientTest, AFailedConnectIsTriedAgainUntilTheServerListens) {
    const uint16_t port = qltest::UnusedLoopbackPort();
    // Filled in by the thread below once the client is already trying; optional allows the server
    // to be built that late and still live until the end of the test.
    std::optional<LoopbackHttpServer> server;
    std::thread late([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        server.emplace(AnswerOk, port);
    });
    HttpRequestOptions options;
    // Retried for far longer than the server takes to come up.
    options.connectRetries = qltest::BoundMs(30000) / 20;
    options.retryDelay = std::chrono::milliseconds(20);
    const auto answer = HttpClient::Instance().GetBody(
        "http://127.0.0.1:" + std::to_string(port) + "/", options, 100);
    // Joined before any check, since destroying a thread that is still joinable ends the program.
    late.join();
    EXPECT_TRUE(answer.result.Ok()) << answer.result.error;
    EXPECT_EQ(answer.body, "fine");
}

// The same time-out is met at two points. Before the head there is no status and Responded() is
// false; after it the status and the bytes received so far are kept beside the TimedOut outcome.
TEST_F(HttpClientTest, ServerThatFallsSilentRunsIntoTheReceiveTimeout) {
    LoopbackHttpServer server([](const HttpRequest& request, HttpConnection& connection) {
        if (request.target == "/stall-after-head") {
            connection.Send("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nhalf");
        }
        // Holds the connection open without sending. Returning at once would end it and give the
        // client a broken transfer instead of silence.
        connection.WaitForStop(std::chrono::seconds(30));
    });
    HttpRequestOptions options;
    options.receiveTimeout = std::chrono::milliseconds(300);
    options.connectRetries = 3;  // nothing is retried once connected

    const auto silent = HttpClient::Instance().GetBody(server.Url("/silent"), options, 1000);
    EXPECT_EQ(silent.result.outcome, HttpOutcome::TimedOut);
    EXPECT_FALSE(silent.result.Responded());

    const auto stalled =
        HttpClient::Instance().GetBody(server.Url("/stall-after-head"), options, 1000);
    EXPECT_EQ(stalled.result.outcome, HttpOutcome::TimedOut);
    EXPECT_EQ(stalled.result.status, 200);
    EXPECT_EQ(stalled.body, "half");
    // One request per call: the three allowed retries were not spent on a connection that had been
    // made.
    EXPECT_EQ(server.Requests().size(), 2u);
}

// A server that keeps sending, one byte at a time, never runs into the receive time-out; the
// bound on the whole request and the low-speed limit end it all the same.
TEST_F(HttpClientTest, ADrippingServerIsEndedByTheWholeRequestsDeadlineOrTheLowSpeedLimit) {
    LoopbackHttpServer server([](const HttpRequest&, HttpConnection& connection) {
        connection.Send("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n");
        // At 50 ms a byte the full body would take about 50 seconds. The loop also ends when Send
        // reports that the client has gone, and the wait doubles as the check for a server that is
        // shutting down.
        for (int i = 0; i < 1000 && connection.Send("x"); ++i) {
            if (connection.WaitForStop(std::chrono::milliseconds(50))) {
                return;
            }
        }
    });
    // Each set of options exercises one limit. The 500 ms deadline passes after roughly ten bytes,
    // while the gaps of 50 ms stay far below the 1000 ms receive time-out. For the other set,
    // about 20 bytes a second is well under 1024 for the required second.
    HttpRequestOptions deadline;
    deadline.receiveTimeout = std::chrono::milliseconds(1000);
    deadline.totalTimeout = std::chrono::milliseconds(500);
    HttpRequestOptions lowSpeed;
    lowSpeed.lowSpeedLimit = 1024;
    lowSpeed.lowSpeedTime = std::chrono::seconds(1);
    for (const HttpRequestOptions& options : {deadline, lowSpeed}) {
        const auto answer = HttpClient::Instance().GetBody(server.Url(), options, 1 << 20);
        EXPECT_EQ(answer.result.outcome, HttpOutcome::TimedOut);
        EXPECT_EQ(answer.result.status, 200);
        EXPECT_LT(answer.body.size(), 1000u) << "ended long before the last byte";
    }
    // The programs' service requests carry the 30-second bound; the package download only the
    // low-speed limit.
    EXPECT_EQ(portal::UpdaterRequestOptions().totalTimeout, std::chrono::seconds(30));
    EXPECT_EQ(portal::ClientRequestOptions().totalTimeout, std::chrono::seconds(30));
    EXPECT_EQ(portal::UpdaterDownloadOptions().totalTimeout.count(), 0);
    EXPECT_EQ(portal::UpdaterDownloadOptions().receiveTimeout.count(), 0);
    EXPECT_EQ(portal::UpdaterDownloadOptions().lowSpeedLimit, 1024);
    EXPECT_EQ(portal::UpdaterDownloadOptions().lowSpeedTime, std::chrono::seconds(30));
}

// A server may ignore Range and answer 200 with everything. Appending that to the four bytes
// already held would give "01230123456789", so the client has to refuse before the sink sees a
// byte.
TEST_F(HttpClientTest, ARangeRequestAnsweredWithTheWholeBodyHandsNothingOn) {
    LoopbackHttpServer server([](const HttpRequest& request, HttpConnection& connection) {
        if (request.target == "/ranges") {
            connection.Send(
                "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 4-9/10\r\n"
                "Content-Length: 6\r\n\r\n456789");
        } else {
            connection.Send(HttpResponse(200, "0123456789"));
        }
    });
    HttpRequestOptions options;
    options.resumeFrom = 4;
    EXPECT_EQ(Fetch(server.Url("/ranges"), options), "456789");
    EXPECT_EQ(server.Requests().back().Header("Range"), "bytes=4-");
    // The offsets are those of the body as it is, never of a compressed one.
    EXPECT_EQ(server.Requests().back().Header("Accept-Encoding"), "identity");
    std::string body;
    // Calls Get with its own sink because Fetch would hide the outcome, and both the outcome and
    // the absence of bytes matter here.
    const auto whole =
        HttpClient::Instance().Get(server.Url("/whole"), options, [&](std::string_view bytes) {
            body.append(bytes);
            return true;
        });
    EXPECT_EQ(whole.outcome, HttpOutcome::RangeNotHonoured);
    EXPECT_EQ(body, "") << "none of the whole body is taken for the rest";
}

TEST_F(HttpClientTest, ABrokenConnectionFailsAfterHandingOnTheBytesThatArrived) {
    LoopbackHttpServer server([](const HttpRequest&, HttpConnection& connection) {
        connection.Send("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n");
        // The head promised 100000 bytes, but the handler returns after 30000 and the connection
        // ends there. The partial body is handed over along with the failure, so a filled body and
        // status 200 do not mean success.
        connection.Send(std::string(30000, 'x'));
    });
    const auto answer =
        HttpClient::Instance().GetBody(server.Url(), portal::UpdaterRequestOptions(), 1 << 20);
    EXPECT_EQ(answer.result.outcome, HttpOutcome::TransferFailed);
    EXPECT_EQ(answer.result.status, 200);
    EXPECT_EQ(answer.body, std::string(30000, 'x'));
}

TEST_F(HttpClientTest, AChunkSinkThatSaysStopAbortsTheTransfer) {
    LoopbackHttpServer server([](const HttpRequest&, HttpConnection& connection) {
        connection.Send(HttpResponse(200, std::string(200000, 'y')));
    });
    // Counts the calls to show that the sink is not called again after it has returned false,
    // although the body is 200000 bytes long.
    size_t calls = 0;
    const auto result = HttpClient::Instance().Get(server.Url(), {}, [&](std::string_view) {
        ++calls;
        return false;
    });
    EXPECT_EQ(result.outcome, HttpOutcome::Aborted);
    EXPECT_EQ(calls, 1u);
}

// A stop requested from another thread ends a request wherever it waits: for the answer's head,
// for more of its body, or between connect attempts (the server and the pause would otherwise
// hold it for half a minute or more).
TEST_F(HttpClientTest, ARequestedStopEndsTheRequestWhereverItWaits) {
    LoopbackHttpServer server([](const HttpRequest& request, HttpConnection& connection) {
        if (request.target == "/stall-after-head") {
            connection.Send("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nhalf");
        }
        connection.WaitForStop(std::chrono::seconds(30));
    });
    struct Case {
        const char* what;
        std::string url;
        bool reachesServer;
    };
    const std::vector<Case> cases = {
        {"no head yet", server.Url("/silent"), true},
        {"half a body", server.Url("/stall-after-head"), true},
        {"between connect attempts",
         "http://127.0.0.1:" + std::to_string(qltest::UnusedLoopbackPort()) + "/", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The server is shared by the cases and its record keeps growing, so a new request is
        // recognised by comparing with the count taken before it.
        const std::size_t asked = server.Requests().size();
        std::stop_source stop;
        HttpRequestOptions options;
        options.connectRetries = 1000;
        // The long pause matters for the refused port: unless a stop can interrupt it, the join
        // below would wait through a whole minute and then go on to the next attempt.
        options.retryDelay = std::chrono::seconds(60);
        options.stop = stop.get_token();
        platform::HttpResult result;
        std::thread request([&] {
            // This sink always returns true, so an Aborted outcome can only be due to the stop.
            result =
                HttpClient::Instance().Get(c.url, options, [](std::string_view) { return true; });
        });
        if (c.reachesServer) {
            // Waits until the request has arrived, so that the stop meets one that is under way.
            // EXPECT is used because ASSERT would return with the thread still joinable and end
            // the program. The refused port offers no such sign, and there the stop may come at
            // any moment.
            EXPECT_TRUE(qltest::WaitFor([&] { return server.Requests().size() > asked; },
                                        std::chrono::seconds(30)));
        }
        stop.request_stop();
        // result is written by the thread, so it may be read only after the join.
        request.join();
        EXPECT_EQ(result.outcome, HttpOutcome::Aborted) << result.error;
    }
}

TEST_F(HttpClientTest, TheProxyEnvironmentIsHonoured) {
    LoopbackHttpServer proxy(AnswerOk);
    LoopbackHttpServer direct(AnswerOk);
    UseProxy(proxy);
    const std::string home = portal::PageUrl(kPrimaryWww, "/listagentinfo.html");
    Fetch(home);
    // Set between two requests of the same client, which shows that the environment is consulted
    // again for later requests. Without this line the loopback URL would go to the proxy as well.
    setenv("no_proxy", "127.0.0.1", 1);
    Fetch(direct.Url("/bypassed"));

    ASSERT_EQ(proxy.Requests().size(), 1u);
    // The proxy is given the full URL, while the server reached directly is given the path alone;
    // together with the counts of one each, this tells which way each request went.
    EXPECT_EQ(proxy.Requests()[0].target, home);
    EXPECT_EQ(proxy.Requests()[0].Header("Host"), kPrimaryWww);
    ASSERT_EQ(direct.Requests().size(), 1u);
    EXPECT_EQ(direct.Requests()[0].target, "/bypassed");
}

// The scheme is checked for the URL passed in and again for a redirect's target. A file URL given
// directly is a BadUrl, and a redirect to one fails without handing over any content.
TEST_F(HttpClientTest, OnlyHttpIsFetchedAlsoAcrossRedirects) {
    LoopbackHttpServer server([](const HttpRequest& request, HttpConnection& connection) {
        if (request.target == "/to-file") {
            connection.Send(HttpResponse(302, "", "Location: file:///etc/hostname\r\n"));
        } else if (request.target == "/to-page") {
            connection.Send(HttpResponse(301, "moved", "Location: /page\r\n"));
        } else {
            connection.Send(HttpResponse(200, "page"));
        }
    });
    HttpClient& http = HttpClient::Instance();
    EXPECT_EQ(
        http.GetBody("file:///etc/hostname", portal::ClientRequestOptions(), 100).result.outcome,
        HttpOutcome::BadUrl);
    const auto toFile = http.GetBody(server.Url("/to-file"), portal::ClientRequestOptions(), 100);
    EXPECT_FALSE(toFile.result.Ok());
    EXPECT_TRUE(toFile.body.empty());
    const auto toPage = http.GetBody(server.Url("/to-page"), portal::ClientRequestOptions(), 100);
    EXPECT_TRUE(toPage.result.Ok());
    // After a followed redirect the caller sees the final answer: status 200 instead of 301, and a
    // body without the "moved" text of the first answer.
    EXPECT_EQ(toPage.result.status, 200);
    EXPECT_EQ(toPage.body, "page");
}

}  // namespace
