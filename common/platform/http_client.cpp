/*
 * Runs blocking GET requests on libcurl handles that share one cookie jar. Get makes a handle and
 * a Transfer for the call, the callbacks note in that Transfer what happened, and OutcomeOf turns
 * libcurl's code and these notes into one HttpOutcome. GetBody is Get with a sink that collects
 * bytes up to a cap and then reinterprets the abort the sink itself caused. Between requests only
 * the jar is shared, and libcurl locks it through CookieStore's callbacks. Global set-up of
 * libcurl has to come before the jar is made, which the constructor sees to.
 */
#include "common/platform/http_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <condition_variable>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <utility>

namespace platform {
namespace {

using Clock = std::chrono::steady_clock;

// RAII owners of the three kinds of libcurl handle.
struct EasyDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct ShareDeleter {
    void operator()(CURLSH* handle) const { curl_share_cleanup(handle); }
};
struct SlistDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;
using ShareHandle = std::unique_ptr<CURLSH, ShareDeleter>;
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

// Appends one line to a header list; the list stays owned by `list` even when appending fails.
bool Append(Slist& list, const char* line) {
    // On failure libcurl returns null and leaves the old list as it was.
    curl_slist* grown = curl_slist_append(list.get(), line);
    if (grown == nullptr) {
        return false;
    }
    // For a list that is not empty the returned head is the old pointer, so a reset without this
    // release would free the list just extended.
    list.release();
    list.reset(grown);
    return true;
}

// Strips blanks and tabs only; line ends stay, and OnHeader removes them itself. Text of nothing
// but blanks gives an empty string.
std::string Trim(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) {
        return {};
    }
    const auto last = text.find_last_not_of(" \t");
    return std::string(text.substr(first, last - first + 1));
}

std::string Lower(std::string text) {
    // tolower is undefined for negative values, hence the unsigned char parameter.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// Tab counts as a control character as well. That matters for cookies, where a tab would shift the
// fields of the Netscape line, while a line break would start a new header line.
bool HasControlCharacters(std::string_view text) {
    return std::any_of(text.begin(), text.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte < 0x20 || byte == 0x7F;
    });
}

// The host of "scheme://[user@]host[:port][/...]", lower case; empty when there is none.
std::string HostOfUrl(std::string_view url) {
    const auto scheme = url.find("://");
    if (scheme == std::string_view::npos) {
        return {};
    }
    std::string_view rest = url.substr(scheme + 3);
    rest = rest.substr(0, rest.find_first_of("/?#"));
    if (const auto at = rest.rfind('@'); at != std::string_view::npos) {
        rest = rest.substr(at + 1);
    }
    if (!rest.empty() && rest.front() == '[') {
        return {};  // IPv6 literals are not cookie hosts of ours
    }
    rest = rest.substr(0, rest.find(':'));
    return Lower(std::string(rest));
}

// Tests only for digits and dots, which is enough to tell an address from a name; it does not
// check that the address is well formed.
bool IsIpv4Literal(const std::string& host) {
    return !host.empty() && host.find_first_not_of("0123456789.") == std::string::npos;
}

// Per-transfer state shared with libcurl's callbacks.
struct Transfer {
    CURL* handle = nullptr;
    // Points at the caller's sink, which lives long enough because Get returns only after the
    // transfer has ended.
    const HttpChunkSink* sink = nullptr;
    std::stop_token stop;
    std::chrono::milliseconds receiveTimeout{0};
    // Set once a request is about to go out and kept across redirects. It rules out a further
    // attempt and decides whether a time-out counts as ConnectFailed or TimedOut.
    bool connected = false;
    bool stopped = false;
    bool timedOut = false;
    bool wentSecure = false;   // a request of this transfer went over https
    bool downgraded = false;   // a redirect back to http was refused
    std::string etag;          // the strong ETag of the last response
    std::string lastModified;  // the Last-Modified date of the last response
    const std::function<void(const std::string&)>* onValidator = nullptr;
    bool bodyStarted = false;  // the last response handed on body bytes
    // Moved on by the connection, each header line and each piece of body; OnProgress measures the
    // receive time-out from it.
    Clock::time_point lastActivity = Clock::now();
};

size_t OnBody(char* data, size_t size, size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    const size_t length = size * count;
    transfer->lastActivity = Clock::now();
    // The exchange makes this happen once per response, because OnHeader clears the flag at each
    // status line.
    if (!std::exchange(transfer->bodyStarted, true) && transfer->onValidator != nullptr &&
        *transfer->onValidator) {
        long status = 0;
        curl_easy_getinfo(transfer->handle, CURLINFO_RESPONSE_CODE, &status);
        // Other statuses report no validator, though their bodies still go to the sink.
        if (status >= 200 && status <= 299) {
            (*transfer->onValidator)(!transfer->etag.empty() ? transfer->etag
                                                             : transfer->lastModified);
        }
    }
    // The stop is looked at first, so the sink gets no more bytes once one was requested. An empty
    // piece does not reach the sink either.
    if (transfer->stop.stop_requested() ||
        (length > 0 && !(*transfer->sink)(std::string_view(data, length)))) {
        transfer->stopped = true;
        return 0;  // stops the transfer with CURLE_WRITE_ERROR
    }
    return length;
}

size_t OnHeader(char* data, size_t size, size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    const size_t length = size * count;
    transfer->lastActivity = Clock::now();
    const std::string_view line(data, length);
    if (line.starts_with("HTTP/")) {
        // Another response (after a redirect or a 100): what the previous one said is not this
        // one's.
        transfer->etag.clear();
        transfer->lastModified.clear();
        transfer->bodyStarted = false;
        return length;
    }
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) {
        return length;
    }
    // Header names are compared without regard to case.
    const std::string name = Lower(std::string(line.substr(0, colon)));
    std::string value = Trim(line.substr(colon + 1));
    // libcurl hands over the line with its line end, which has to go before the check below or
    // that check would reject every ordinary header.
    while (!value.empty() && (value.back() == '\r' || value.back() == '\n')) {
        value.pop_back();
    }
    if (HasControlCharacters(value)) {
        return length;  // nothing that cannot go back out as a header line
    }
    // A weak ETag ("W/...") may not be used with If-Range.
    if (name == "etag" && value.size() >= 2 && value.front() == '"') {
        transfer->etag = value;
    } else if (name == "last-modified") {
        transfer->lastModified = value;
    }
    return length;
}

// Called once the connection stands and before each request goes out (also for every redirect).
int OnConnected(void* user, char*, char*, int, int) {
    auto* transfer = static_cast<Transfer*>(user);
    transfer->connected = true;
    transfer->lastActivity = Clock::now();
    const char* url = nullptr;
    curl_easy_getinfo(transfer->handle, CURLINFO_EFFECTIVE_URL, &url);
    // The effective URL is that of the request about to be sent, so each redirect is judged by its
    // own scheme. http to https passes, while https to http, or http to https to http, is refused
    // before the request goes out.
    const bool secure = url != nullptr && std::string_view(url).substr(0, 8) == "https://";
    if (secure) {
        transfer->wentSecure = true;
    } else if (transfer->wentSecure) {
        transfer->downgraded = true;
        return CURL_PREREQFUNC_ABORT;
    }
    return CURL_PREREQFUNC_OK;
}

// Called about once a second and on every progress; enforces the receive time-out and stops the
// transfer once a stop was requested.
int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* transfer = static_cast<Transfer*>(user);
    if (transfer->stop.stop_requested()) {
        transfer->stopped = true;
        return 1;  // stops the transfer with CURLE_ABORTED_BY_CALLBACK
    }
    // Until a connection stands, the connect time-out applies instead of this one.
    if (transfer->connected && transfer->receiveTimeout.count() > 0 &&
        Clock::now() - transfer->lastActivity > transfer->receiveTimeout) {
        transfer->timedOut = true;
        return 1;  // stops the transfer with CURLE_ABORTED_BY_CALLBACK
    }
    return 0;
}

bool IsSecureConnectError(CURLcode code) {
    return code == CURLE_PEER_FAILED_VERIFICATION || code == CURLE_SSL_CONNECT_ERROR ||
           code == CURLE_SSL_CACERT_BADFILE || code == CURLE_SSL_CERTPROBLEM ||
           code == CURLE_SSL_ISSUER_ERROR || code == CURLE_SSL_PINNEDPUBKEYNOTMATCH;
}

// The certificate authority file the tests add (QL_CA_FILE); empty when none.
const std::string& ExtraCaFile() {
    // Read once, on first use; later changes to the environment have no effect.
    static const std::string file = [] {
        const char* value = std::getenv("QL_CA_FILE");
        return std::string(value != nullptr ? value : "");
    }();
    return file;
}

// libcurl reports a connect time-out and a time-out of the whole request with the same code, so
// callers combine this with `connected`.
bool IsConnectError(CURLcode code) {
    return code == CURLE_COULDNT_CONNECT || code == CURLE_COULDNT_RESOLVE_HOST ||
           code == CURLE_COULDNT_RESOLVE_PROXY || code == CURLE_OPERATION_TIMEDOUT;
}

// The order matters. A stop by a callback comes back from libcurl only as a general write or
// callback error, so the flags in `transfer` have to be read before the codes. A transfer that
// completed is Ok even if a stop was requested meanwhile.
HttpOutcome OutcomeOf(CURLcode code, const Transfer& transfer) {
    if (code == CURLE_OK) {
        return HttpOutcome::Ok;
    }
    if (transfer.stopped) {
        return HttpOutcome::Aborted;
    }
    // The same CURLE_OPERATION_TIMEDOUT gives TimedOut after a connection and falls through to
    // ConnectFailed before one.
    if (transfer.timedOut || (transfer.connected && code == CURLE_OPERATION_TIMEDOUT)) {
        return HttpOutcome::TimedOut;
    }
    if (code == CURLE_RANGE_ERROR) {
        return HttpOutcome::RangeNotHonoured;
    }
    if (code == CURLE_FILESIZE_EXCEEDED) {
        return HttpOutcome::TooLarge;
    }
    if (transfer.downgraded) {
        return HttpOutcome::InsecureRedirect;
    }
    if (IsSecureConnectError(code)) {
        return HttpOutcome::SecureConnectFailed;
    }
    if (code == CURLE_URL_MALFORMAT || code == CURLE_UNSUPPORTED_PROTOCOL) {
        return HttpOutcome::BadUrl;
    }
    if (!transfer.connected && IsConnectError(code)) {
        return HttpOutcome::ConnectFailed;
    }
    return HttpOutcome::TransferFailed;
}

}  // namespace

// The shared cookie jar: a libcurl share handle whose cookie data is guarded by our own locks.
struct HttpClient::CookieStore {
    ShareHandle share;
    // One mutex for each kind of data libcurl may ask to lock, indexed by curl_lock_data.
    std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;

    CookieStore() : share(curl_share_init()) {
        if (!share) {
            return;
        }
        curl_share_setopt(share.get(), CURLSHOPT_LOCKFUNC, &CookieStore::Lock);
        curl_share_setopt(share.get(), CURLSHOPT_UNLOCKFUNC, &CookieStore::Unlock);
        // libcurl keeps this address, so the store must not move; HttpClient holds it behind a
        // unique_ptr.
        curl_share_setopt(share.get(), CURLSHOPT_USERDATA, this);
        // Only cookies are shared. Each new handle still makes its own connections.
        curl_share_setopt(share.get(), CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
    }

    // The access kind is ignored and readers lock exclusively too, since Unlock is not told which
    // kind is being released.
    static void Lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
        static_cast<CookieStore*>(user)->locks.at(static_cast<size_t>(data)).lock();
    }
    static void Unlock(CURL*, curl_lock_data data, void* user) {
        static_cast<CookieStore*>(user)->locks.at(static_cast<size_t>(data)).unlock();
    }

    // An easy handle that reads and writes this jar.
    EasyHandle NewHandle() const {
        EasyHandle handle(curl_easy_init());
        if (handle) {
            curl_easy_setopt(handle.get(), CURLOPT_SHARE, share.get());
            curl_easy_setopt(handle.get(), CURLOPT_COOKIEFILE, "");  // cookie engine on
        }
        return handle;
    }
};

bool SleepUnlessStopped(std::chrono::milliseconds delay, const std::stop_token& stop) {
    // Nobody else knows this mutex or condition; only the delay or the stop token ends the wait.
    // The predicate stays false so that a spurious wake-up does not cut it short.
    std::mutex mutex;
    std::condition_variable_any woken;
    std::unique_lock lock(mutex);
    woken.wait_for(lock, stop, delay, [] { return false; });
    // The wait returns the predicate's value, always false here, so the token is asked instead.
    return !stop.stop_requested();
}

HttpClient& HttpClient::Instance() {
    // Deliberately never destroyed: detached workers may still use it while the process exits.
    static HttpClient& instance = *new HttpClient();
    return instance;
}

HttpClient::HttpClient() {
    // Must run before other libcurl calls. The static in Instance makes it run once, even when
    // several threads ask for the client at the same time.
    curl_global_init(CURL_GLOBAL_DEFAULT);
    m_pCookies = std::make_unique<CookieStore>();
}

// Defined here because CookieStore is incomplete in the header, where the unique_ptr could not
// delete it.
HttpClient::~HttpClient() = default;

bool HttpClient::SetCookie(const std::string& url, const std::string& cookieLine, bool httpOnly) {
    const std::string host = HostOfUrl(url);
    if (host.empty() || HasControlCharacters(cookieLine)) {
        return false;
    }
    std::string_view line = cookieLine;
    // Only the part before the first ";" is searched for "=", so an attribute cannot stand in for
    // the pair. The first "=" splits it: "a=b=c; path=/x" gives the name "a", the value "b=c" and
    // the path "/x".
    const std::string_view pair = line.substr(0, line.find(';'));
    const auto equals = pair.find('=');
    if (equals == std::string_view::npos) {
        return false;
    }
    const std::string name = Trim(pair.substr(0, equals));
    const std::string value = Trim(pair.substr(equals + 1));
    if (name.empty()) {
        return false;
    }
    std::string path = "/";
    for (auto pos = line.find(';'); pos != std::string_view::npos;) {
        const auto next = line.find(';', pos + 1);
        // For the last attribute `next` is npos, and the very large count that results is cut by
        // substr to the end of the line.
        const std::string attribute = Trim(line.substr(pos + 1, next - pos - 1));
        // The name matches in any case, an empty path keeps the default, and the last of several
        // paths wins.
        if (Lower(attribute.substr(0, 5)) == "path=" && attribute.size() > 5) {
            path = attribute.substr(5);
        }
        pos = next;
    }

    // Netscape cookie-file line: domain, sub-hosts, path, secure, expiry (0: session), name, value.
    const bool domainCookie = !IsIpv4Literal(host);
    std::string netscape = httpOnly ? "#HttpOnly_" : "";
    netscape += (domainCookie ? "." : "") + host;
    netscape += domainCookie ? "\tTRUE\t" : "\tFALSE\t";
    netscape += path + "\tFALSE\t0\t" + name + "\t" + value;

    // The handle is only a way into the jar: the cookie lands in the shared store and outlives it.
    EasyHandle handle = m_pCookies->NewHandle();
    return handle &&
           curl_easy_setopt(handle.get(), CURLOPT_COOKIELIST, netscape.c_str()) == CURLE_OK;
}

std::vector<std::string> HttpClient::CookieLines() {
    std::vector<std::string> lines;
    EasyHandle handle = m_pCookies->NewHandle();
    curl_slist* raw = nullptr;
    // A failure gives an empty list, just as an empty jar does.
    if (!handle || curl_easy_getinfo(handle.get(), CURLINFO_COOKIELIST, &raw) != CURLE_OK) {
        return lines;
    }
    // libcurl allocates this list for the caller, who has to free it.
    const Slist list(raw);
    for (const curl_slist* item = list.get(); item != nullptr; item = item->next) {
        lines.emplace_back(item->data);
    }
    return lines;
}

HttpResult HttpClient::Get(const std::string& url, const HttpRequestOptions& options,
                           const HttpChunkSink& onChunk) {
    HttpResult result;
    EasyHandle handle = m_pCookies->NewHandle();
    Slist headers;
    const std::string ifRange = "If-Range: " + options.ifRange;
    // If-Range means something only along with a range. A value that could not stand in one header
    // line is left out, and the request goes out without it.
    const bool sendIfRange = options.resumeFrom > 0 && !options.ifRange.empty() &&
                             !HasControlCharacters(options.ifRange);
    if (!handle ||
        (options.noCache &&
         (!Append(headers, "Cache-Control: no-cache") || !Append(headers, "Pragma: no-cache"))) ||
        (sendIfRange && !Append(headers, ifRange.c_str()))) {
        result.outcome = HttpOutcome::TransferFailed;
        result.error = "out of memory";
        return result;
    }

    Transfer transfer;
    transfer.handle = handle.get();
    transfer.sink = &onChunk;
    transfer.receiveTimeout = options.receiveTimeout;
    transfer.stop = options.stop;
    transfer.onValidator = &options.onValidator;
    std::array<char, CURL_ERROR_SIZE> errorText{};

    CURL* curl = handle.get();
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    // Keeps libcurl from using signals for its time-outs; they affect the whole process, while
    // requests run on any thread.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    // The same limit applies to redirects; a target with another scheme ends the request as
    // BadUrl.
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, options.followRedirects ? 1L : 0L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, 64L * 1024L);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorText.data());
    // https is verified: the certificate chain and the host name.
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!ExtraCaFile().empty()) {
        curl_easy_setopt(curl, CURLOPT_CAINFO, ExtraCaFile().c_str());
    }
    if (!options.userAgent.empty()) {
        curl_easy_setopt(curl, CURLOPT_USERAGENT, options.userAgent.c_str());
    }
    if (headers) {
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());
    }
    if (options.connectTimeout.count() > 0) {
        curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS,
                         static_cast<long>(options.connectTimeout.count()));
    }
    // Both values are needed. When the limit strikes, libcurl reports a time-out, which OutcomeOf
    // maps to TimedOut because the connection stood.
    if (options.lowSpeedLimit > 0 && options.lowSpeedTime.count() > 0) {
        curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, options.lowSpeedLimit);
        curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME,
                         static_cast<long>(options.lowSpeedTime.count()));
    }
    // "": every coding libcurl decodes. Setting it at all also makes libcurl decode a coded body
    // that the server sends unasked.
    curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, options.resumeFrom > 0 ? "identity" : "");
    if (options.resumeFrom > 0) {
        curl_easy_setopt(curl, CURLOPT_RESUME_FROM_LARGE,
                         static_cast<curl_off_t>(options.resumeFrom));
    }
    // libcurl takes a signed number, so larger values are capped: 9223372036854775808 becomes
    // 9223372036854775807 instead of turning negative.
    if (options.maxFileSize > 0) {
        curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE,
                         static_cast<curl_off_t>(std::min<std::uint64_t>(
                             options.maxFileSize, std::numeric_limits<curl_off_t>::max())));
    }
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &OnBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &OnHeader);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_PREREQFUNCTION, &OnConnected);
    curl_easy_setopt(curl, CURLOPT_PREREQDATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &OnProgress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &transfer);
    // Without this libcurl does not call OnProgress, and neither a stop nor the receive time-out
    // would be noticed while nothing arrives.
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);

    // The whole request, every attempt included, ends by this time when a total time-out is set.
    const bool bounded = options.totalTimeout.count() > 0;
    const Clock::time_point deadline = Clock::now() + options.totalTimeout;
    const auto left = [&] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    };

    CURLcode code = CURLE_OK;
    for (int attempt = 0;; ++attempt) {
        // The retry test and OutcomeOf read these flags, so they must describe the latest attempt
        // alone.
        transfer.connected = transfer.stopped = transfer.timedOut = false;
        transfer.wentSecure = transfer.downgraded = false;
        transfer.lastActivity = Clock::now();
        errorText[0] = '\0';
        if (bounded) {
            // Each attempt gets what is left: of 10000 ms, an attempt of 4000 and a pause of 1000
            // leave 5000 for the next. The minimum is 1 because 0 would mean no time-out to
            // libcurl.
            curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS,
                             static_cast<long>(std::max<std::int64_t>(left().count(), 1)));
        }
        code = curl_easy_perform(curl);
        // With connectRetries 2 there are at most three attempts, numbered 0 to 2. No further one
        // starts when the pause alone would use up the remaining time, nor when a redirect's
        // target cannot be reached, as `connected` is already set by then.
        const bool retry = code != CURLE_OK && !transfer.connected && IsConnectError(code) &&
                           attempt < options.connectRetries &&
                           (!bounded || left() > options.retryDelay);
        if (!retry || !SleepUnlessStopped(options.retryDelay, options.stop)) {
            break;
        }
    }

    // A stop between connect attempts ends the request as one during a transfer does.
    if (code != CURLE_OK && options.stop.stop_requested()) {
        transfer.stopped = true;
    }
    result.outcome = OutcomeOf(code, transfer);
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &result.status);
    if (transfer.downgraded) {
        result.error = "a redirect from https to http was refused";
    } else if (code != CURLE_OK) {
        // The buffer holds the more exact text but may stay empty, in which case the code's
        // general description serves.
        result.error = errorText[0] != '\0' ? errorText.data() : curl_easy_strerror(code);
    }
    result.validator = !transfer.etag.empty() ? transfer.etag : transfer.lastModified;
    return result;
}

HttpBody HttpClient::GetBody(const std::string& url, const HttpRequestOptions& options,
                             std::size_t maxBytes, OverCap overCap) {
    HttpBody answer;
    bool capReached = false;
    answer.result = Get(url, options, [&](std::string_view bytes) {
        // This cannot wrap, because neither branch below lets the body grow past maxBytes.
        const size_t room = maxBytes - answer.body.size();
        if (overCap == OverCap::Fail) {
            // Fail stops only at a byte too many. With a cap of 10 and 8 bytes kept, a piece of 2
            // is taken and a piece of 3 is refused whole.
            capReached = bytes.size() > room;
            if (!capReached) {
                answer.body.append(bytes);
            }
            return !capReached;
        }
        answer.body.append(bytes.substr(0, room));
        // Truncate stops as soon as the cap is met, so in the same case a piece of 2 already ends
        // the transfer.
        capReached = bytes.size() >= room;
        return !capReached;
    });
    // Both tests are needed: an abort without the cap being reached came from the caller's stop
    // and stays Aborted.
    if (capReached && answer.result.outcome == HttpOutcome::Aborted) {
        if (overCap == OverCap::Fail) {
            answer.result.outcome = HttpOutcome::TooLarge;
            answer.result.error =
                "the answer is longer than " + std::to_string(maxBytes) + " bytes";
        } else {
            answer.result.outcome = HttpOutcome::Ok;
            // The cut was intended, so libcurl's text about the failed write must not remain
            // beside an Ok outcome.
            answer.result.error.clear();
        }
    }
    return answer;
}

}  // namespace platform
