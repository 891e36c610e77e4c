/*
 * Fetches pages of one host over HTTP and reports transport errors and refused statuses alike as a
 * Failure. The constructor prepares the request options once; GetPage works on a copy of them and
 * hands over the body only after the status has passed.
 */
#include "updater/nx_internet.h"

#include "common/platform/codepage.h"
#include "common/portal/portal.h"

namespace {

constexpr long kFirstGoodStatus = 200;
constexpr long kLastGoodStatus = 300;

}  // namespace

CNXInternet& CNXInternet::GetInstance() {
    static CNXInternet instance(portal::PrimaryWwwHost());
    return instance;
}

CNXInternet::CNXInternet(std::string host) : m_strHost(std::move(host)) {
    // An empty host leaves this false, and GetPage then fails before it sends a request.
    m_bConnected = !m_strHost.empty() && InitSession(m_options);
}

bool CNXInternet::InitSession(platform::HttpRequestOptions& options) const {
    options = portal::UpdaterRequestOptions();
    return true;
}

platform::Status CNXInternet::GetPage(std::string_view objectPath, std::u16string& out,
                                      std::stop_token stop) const {
    const std::string url = portal::PageUrl(m_strHost, objectPath);
    if (!m_bConnected) {
        return platform::Failure::Of(platform::FailureKind::Network, "no host to ask", url);
    }
    // A copy for each call: the stop token belongs to this request alone, and the shared instance
    // stays unchanged.
    platform::HttpRequestOptions options = m_options;
    options.stop = std::move(stop);
    const platform::Result<portal::Page> page =
        portal::Get(url, options, kMaxPageBytes, platform::OverCap::Fail);
    if (!page) {
        return page.Error();
    }
    if (page->status < kFirstGoodStatus || page->status > kLastGoodStatus) {
        platform::Failure refused = platform::Failure::Of(platform::FailureKind::Http,
                                                          "the server refused the request", url);
        refused.httpStatus = page->status;
        return refused;
    }
    out = platform::PackBytes(page->body);
    return {};
}
