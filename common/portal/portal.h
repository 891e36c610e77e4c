// What both programs know of the portal: its hosts, service paths and user agents, the addresses
// built from them, and the one GET with which both programs ask the portal's services.
//
// The two bare hosts and the scheme of the service addresses are fixed when the programs are built
// (CMake cache variables QL_PRIMARY_HOST, QL_SECONDARY_HOST and QL_PORTAL_SCHEME, "http" unless a
// build asks for "https"); this module is the only place they are compiled in.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/platform/http_client.h"
#include "common/platform/result.h"

namespace portal {

// Bare hosts ("qalmex.com", "ruivin.com") and www hosts ("www.qalmex.com", ...).
const std::string& PrimaryHost();
const std::string& SecondaryHost();
std::string WwwHost(std::string_view bareHost);
const std::string& PrimaryWwwHost();
const std::string& SecondaryWwwHost();

// "http" or "https": how the programs reach the portal's pages and services.
inline constexpr char kScheme[] = QL_PORTAL_SCHEME;

// Service paths on a site's www host.
inline constexpr char kVersionServicePath[] = "/ashx/GetVersion.ashx";
inline constexpr char kBindingServicePath[] = "/ashx/ClientHWHandler.ashx";

// The User-Agent of each program's requests.
inline constexpr char kClientUserAgent[] = "QLMX";
inline constexpr char kUpdaterUserAgent[] = "update";

// "<scheme>://<host>/<objectPath>" (a leading "/" of the object path is not doubled).
std::string PageUrl(std::string_view host, std::string_view objectPath);
// The primary site's root address, "<scheme>://<primary www host>/".
std::string PrimarySiteRoot();
// "<scheme>://<primary www host>/ashx/GetVersion.ashx".
std::string VersionServiceUrl();
// The binding service's request address for a www host, an operation, an identity (UTF-8) and a
// random number:
//   <scheme>://<www host>/ashx/ClientHWHandler.ashx?ran=0.<random>&op=<operation>&uuid=<identity>
// The identity goes in unchanged (no percent-encoding of its "=", "|", "-" and "_").
std::string BindingUrl(std::string_view wwwHost, std::string_view operation,
                       std::string_view identity, std::uint64_t random);

// The longest a service request of either program may take, connecting included.
inline constexpr std::chrono::seconds kServiceDeadline{30};

// Request options of the client's service requests (binding, version): user agent "QLMX", 60 s
// to connect, at most 60 s without a received byte, and 30 s for the whole request.
platform::HttpRequestOptions ClientRequestOptions();
// Request options of the updater's version request: user agent "update", never from a cache,
// 10 s to connect with 3 further attempts 1 s apart, at most 10 s without a received byte, and
// 30 s for the whole request (a server that drips its answer cannot keep the updater checking).
platform::HttpRequestOptions UpdaterRequestOptions();
// Request options of the package download: as the version request's, but without a bound on the
// whole transfer or on a single wait: the download is abandoned only when fewer than 1 KiB a
// second arrived over 30 s, so that large packages on slow links still arrive.
platform::HttpRequestOptions UpdaterDownloadOptions();

// A page as it arrived.
struct Page {
    long status = 0;   // the HTTP status
    std::string body;  // the body, decoded when it came compressed, without a leading UTF-8 BOM
};

// GETs `url` and reads the body until it ends or `maxBytes` have arrived; what a longer body does
// is `overCap`'s (keep the first `maxBytes`, or fail). A UTF-8 byte-order mark that some servers
// put before their answers is dropped. Any status is a page: the caller decides
// which ones it accepts. A failure is kind Network (no answer, or the answer broke off: the HTTP
// library's text, the status when a response head had arrived) or Data (too long), with the
// address as its path.
platform::Result<Page> Get(const std::string& url, const platform::HttpRequestOptions& options,
                           std::size_t maxBytes, platform::OverCap overCap);

}  // namespace portal
