/*
 * Builds the portal's addresses from the compiled-in hosts, prepares request options and fetches
 * pages with them. Every address goes through PageUrl, which joins scheme, host and path in one
 * place. Callers pass such an address and a set of options to Get, which hands back either a Page
 * or a Failure worded by FailureText. The host names are function-local statics, so they are made
 * on first use and their references stay valid while the program runs.
 */
#include "common/portal/portal.h"

#include <chrono>
#include <string_view>

namespace portal {
namespace {

std::string FailureText(const platform::HttpResult& result) {
    switch (result.outcome) {
        case platform::HttpOutcome::ConnectFailed:
            return "no connection to the server";
        case platform::HttpOutcome::TimedOut:
            return "no answer in time";
        case platform::HttpOutcome::TooLarge:
            return "the answer is too long";
        case platform::HttpOutcome::BadUrl:
            return "not an address the programs fetch";
        case platform::HttpOutcome::InsecureRedirect:
            return "the server sent the request from https to plain http";
        case platform::HttpOutcome::SecureConnectFailed:
            return "no secure connection to the server";
        case platform::HttpOutcome::RangeNotHonoured:
            return "the server did not continue the interrupted download";
        // These outcomes have no wording of their own and fall out of the switch, so that
        // Responded() picks the text below. Ok is listed for completeness: Get asks for a text
        // only after a failed result.
        case platform::HttpOutcome::Aborted:
        case platform::HttpOutcome::TransferFailed:
        case platform::HttpOutcome::Ok:
            break;
    }
    return result.Responded() ? "the answer broke off" : "the request failed";
}

}  // namespace

const std::string& PrimaryHost() {
    static const std::string host = QL_PRIMARY_HOST;
    return host;
}

const std::string& SecondaryHost() {
    static const std::string host = QL_SECONDARY_HOST;
    return host;
}

std::string WwwHost(std::string_view bareHost) {
    return "www." + std::string(bareHost);
}

const std::string& PrimaryWwwHost() {
    // Calling PrimaryHost() here makes the bare host first, whatever the order in which other code
    // asks for the two.
    static const std::string host = WwwHost(PrimaryHost());
    return host;
}

const std::string& SecondaryWwwHost() {
    static const std::string host = WwwHost(SecondaryHost());
    return host;
}

std::string PageUrl(std::string_view host, std::string_view objectPath) {
    // Only one slash is dropped, so "/a/b" and "a/b" give the same address. An empty path leaves
    // the bare root with its closing slash.
    if (objectPath.starts_with('/')) {
        objectPath.remove_prefix(1);
    }
    return std::string(kScheme) + "://" + std::string(host) + "/" + std::string(objectPath);
}

std::string PrimarySiteRoot() {
    return PageUrl(PrimaryWwwHost(), "");
}

std::string VersionServiceUrl() {
    return PageUrl(PrimaryWwwHost(), kVersionServicePath);
}

std::string BindingUrl(std::string_view wwwHost, std::string_view operation,
                       std::string_view identity, std::uint64_t random) {
    // The number is appended as decimal digits after "0.", not divided: 42 becomes "ran=0.42".
    return PageUrl(wwwHost, kBindingServicePath) + "?ran=0." + std::to_string(random) +
           "&op=" + std::string(operation) + "&uuid=" + std::string(identity);
}

platform::HttpRequestOptions ClientRequestOptions() {
    platform::HttpRequestOptions options;
    options.userAgent = kClientUserAgent;
    options.connectTimeout = std::chrono::seconds(60);
    options.receiveTimeout = std::chrono::seconds(60);
    // This 30 s limit includes connecting, so it runs out before either 60 s limit above.
    options.totalTimeout = kServiceDeadline;
    return options;
}

platform::HttpRequestOptions UpdaterRequestOptions() {
    platform::HttpRequestOptions options;
    options.userAgent = kUpdaterUserAgent;
    options.noCache = true;
    options.connectTimeout = std::chrono::seconds(10);
    options.retryDelay = std::chrono::seconds(1);
    options.connectRetries = 3;
    options.receiveTimeout = std::chrono::seconds(10);
    options.totalTimeout = kServiceDeadline;
    return options;
}

platform::HttpRequestOptions UpdaterDownloadOptions() {
    platform::HttpRequestOptions options = UpdaterRequestOptions();
    // Zero lifts the two limits taken over from the version request; the low-speed rule below then
    // decides when a stalled transfer ends.
    options.receiveTimeout = std::chrono::milliseconds(0);
    options.totalTimeout = std::chrono::milliseconds(0);
    options.lowSpeedLimit = 1024;
    options.lowSpeedTime = std::chrono::seconds(30);
    return options;
}

platform::Result<Page> Get(const std::string& url, const platform::HttpRequestOptions& options,
                           std::size_t maxBytes, platform::OverCap overCap) {
    platform::HttpBody answer =
        platform::HttpClient::Instance().GetBody(url, options, maxBytes, overCap);
    if (!answer.result.Ok()) {
        platform::Failure failure;
        // An answer over the cap did arrive, so it counts as unusable data and not as a network
        // fault.
        failure.kind = answer.result.outcome == platform::HttpOutcome::TooLarge
                           ? platform::FailureKind::Data
                           : platform::FailureKind::Network;
        failure.text = FailureText(answer.result);
        failure.path = url;
        failure.httpStatus = answer.result.status;
        failure.curlText = answer.result.error;
        return failure;
    }
    // Services answer in UTF-8 (or plain ASCII); a byte-order mark is no part of the answer.
    constexpr std::string_view kByteOrderMark = "\xef\xbb\xbf";
    // The mark is cut after the cap was applied, so its three bytes count towards `maxBytes`: with
    // a cap of 100, at most 97 bytes of text remain.
    if (answer.body.starts_with(kByteOrderMark)) {
        answer.body.erase(0, kByteOrderMark.size());
    }
    return Page{answer.result.status, std::move(answer.body)};
}

}  // namespace portal
