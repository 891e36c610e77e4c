// The programs' own HTTP client (plain GET requests to the portal) and its cookie store.
//
// One HttpClient exists per process (HttpClient::Instance()). It owns the process's one cookie
// store: every request made through it sends the cookies that apply to its URL, and cookies that
// responses set are kept for later requests. Cookies live as long as the process.
//
// Requests honour the standard proxy environment (http_proxy, https_proxy, no_proxy), as libcurl
// does by default. They accept every content coding libcurl decodes (gzip, deflate, ...) and hand
// on the decoded body, also when a server compresses an answer unasked; a Range request asks for
// the body as it is ("identity"), so that its offsets are those of the bytes already kept. Only
// http and https URLs are fetched, also across redirects; once a request went over https, a
// redirect back to plain http is refused. https is verified: the server's certificate must chain to
// a certificate authority of the system's store and name the host. Tests add their own authority
// with QL_CA_FILE (a PEM file, used besides the system's folder of authorities /etc/ssl/certs).
//
// Everything here may be called from any thread; each request runs on the calling thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// How one GET request behaves. The defaults are libcurl's own (no time-outs, no retries).
struct HttpRequestOptions {
    std::string userAgent;                        // sent as User-Agent when not empty
    bool noCache = true;                          // sends Cache-Control and Pragma: no-cache
    bool followRedirects = true;                  // follows up to 10 redirects
    std::chrono::milliseconds connectTimeout{0};  // 0: libcurl's default
    int connectRetries = 0;                       // further attempts after a failed connect
    std::chrono::milliseconds retryDelay{0};      // pause before each further attempt
    std::chrono::milliseconds receiveTimeout{0};  // 0: none; else the longest wait for a byte
    // 0: none; else the whole request, every connect attempt included, ends after this long.
    std::chrono::milliseconds totalTimeout{0};
    // A transfer slower than `lowSpeedLimit` bytes a second over `lowSpeedTime` is abandoned
    // (as TimedOut); 0: no such limit.
    long lowSpeedLimit = 0;
    std::chrono::seconds lowSpeedTime{0};
    // Asks for the body from this byte on (a Range request). A server that answers with the whole
    // body instead ends the request as RangeNotHonoured before any byte is handed on.
    std::uint64_t resumeFrom = 0;
    // With resumeFrom: sent as If-Range (a strong ETag or an HTTP date), so that a server whose
    // file changed since answers with the whole new file (RangeNotHonoured) instead of a range of
    // it. Empty: no If-Range.
    std::string ifRange;
    // 0: no limit; else a response whose Content-Length announces more bytes fails at once as
    // TooLarge (the caller still counts the bytes of a body without a length).
    std::uint64_t maxFileSize = 0;
    // Called once per response with status 200..299, before its first body byte: the response's
    // validator (see HttpResult::validator; empty when it names none).
    std::function<void(const std::string& validator)> onValidator;
    // Once a stop is requested the request ends soon (it is looked at with every piece of the
    // body, and about once a second while nothing arrives or a connection is being made) as
    // HttpOutcome::Aborted; a pause between connect attempts ends at once.
    std::stop_token stop;
};

// Waits `delay`, or less when a stop is requested on `stop`; false when it was.
bool SleepUnlessStopped(std::chrono::milliseconds delay, const std::stop_token& stop);

enum class HttpOutcome {
    Ok,                   // the whole response arrived
    ConnectFailed,        // no connection (name not found, refused, connect time-out)
    TimedOut,             // connected, but the receive time-out, the whole request's time-out or
                          // the low-speed limit struck
    TransferFailed,       // the connection broke or the response was malformed
    Aborted,              // the chunk callback asked to stop, or a stop was requested
    BadUrl,               // the URL is malformed or not http/https
    InsecureRedirect,     // a redirect from https to plain http was refused
    SecureConnectFailed,  // the TLS handshake failed or the server's certificate was refused
    TooLarge,          // the body was longer than the reader accepts (GetBody with OverCap::Fail,
                       // or a Content-Length above HttpRequestOptions::maxFileSize)
    RangeNotHonoured,  // a request with resumeFrom got the whole body (or no range) as answer
};

struct HttpResult {
    HttpOutcome outcome = HttpOutcome::ConnectFailed;
    long status = 0;    // status of the (last) response; 0 when no response head arrived
    std::string error;  // libcurl's description of a failure, empty on success
    // What identifies the version of the file the last response came from: its strong ETag, else
    // its Last-Modified date; empty when it named neither (weak ETags never count).
    std::string validator;

    bool Ok() const { return outcome == HttpOutcome::Ok; }
    // True once a response head arrived, even if the body then failed.
    bool Responded() const { return status != 0; }
};

// Receives the response body as it arrives, in pieces of any size. Returning false stops the
// transfer; the request then ends with HttpOutcome::Aborted.
using HttpChunkSink = std::function<bool(std::string_view bytes)>;

struct HttpBody {
    HttpResult result;
    std::string body;  // the bytes that arrived, at most the requested cap
};

// What GetBody does with a body longer than its cap.
enum class OverCap {
    Truncate,  // keep the first bytes up to the cap and end the transfer as a success
    Fail,      // end the transfer as HttpOutcome::TooLarge
};

class HttpClient {
public:
    // The process's one client, created on first use and kept until the process ends (workers
    // that are still transferring when the process exits never find it gone).
    static HttpClient& Instance();

    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    // Stores a session cookie for `url` ("http://<host>[/...]"), like setting a cookie line in the
    // system's internet settings: `cookieLine` is "name=value" optionally followed by attributes,
    // of which only "path=" is used (default "/"). The cookie is a domain cookie of the URL's host,
    // so that it is also sent to every sub-host (a cookie for http://qalmex.com reaches
    // www.qalmex.com). A line without a name of its own, such as "PC_CLIENT_UUID=<identity>" set
    // with no cookie name, is therefore sent back exactly as "PC_CLIENT_UUID=<identity>".
    // `httpOnly` marks the cookie HttpOnly; requests send it all the same. Returns false for a URL
    // without a host or a line without "=" or with control characters.
    bool SetCookie(const std::string& url, const std::string& cookieLine, bool httpOnly);

    // The cookie store in Netscape cookie-file lines, for inspection.
    std::vector<std::string> CookieLines();

    // GET `url`, handing the body to `onChunk` as it arrives. A failed connect is tried again
    // `options.connectRetries` times; nothing is retried once a connection was made.
    HttpResult Get(const std::string& url, const HttpRequestOptions& options,
                   const HttpChunkSink& onChunk);

    // GET `url` and keep the body up to `maxBytes`. Reaching the cap ends the transfer as a
    // success with the first `maxBytes` bytes, or with OverCap::Fail a body of more than
    // `maxBytes` bytes fails as HttpOutcome::TooLarge. The programs call it through portal::Get.
    HttpBody GetBody(const std::string& url, const HttpRequestOptions& options,
                     std::size_t maxBytes, OverCap overCap = OverCap::Truncate);

private:
    HttpClient();
    ~HttpClient();

    struct CookieStore;
    std::unique_ptr<CookieStore> m_pCookies;
};

}  // namespace platform
