#include "nx_internet.h"

#include "platform/codepage.h"

namespace {

constexpr int kFirstGoodStatus = 200;
constexpr int kLastGoodStatus = 300;

}  // namespace

platform::HttpRequestOptions UpdaterSessionOptions() {
    platform::HttpRequestOptions options;
    options.userAgent = "update";
    options.noCache = true;
    options.connectTimeout = std::chrono::seconds(10);
    options.retryDelay = std::chrono::seconds(1);
    options.connectRetries = 3;
    options.receiveTimeout = std::chrono::seconds(10);
    return options;
}

CNXInternet& CNXInternet::GetInstance() {
    static CNXInternet instance(QL_PRIMARY_WWW_HOST);
    return instance;
}

CNXInternet::CNXInternet(std::string host) : m_strHost(std::move(host)) {
    m_bConnected = !m_strHost.empty() && InitSession(m_options);
}

bool CNXInternet::InitSession(platform::HttpRequestOptions& options) const {
    options = UpdaterSessionOptions();
    return true;
}

bool CNXInternet::GetPage(std::string_view objectPath, std::u16string& out) const {
    if (!m_bConnected) {
        return false;
    }
    if (objectPath.starts_with('/')) {
        objectPath.remove_prefix(1);
    }
    const std::string url = "http://" + m_strHost + "/" + std::string(objectPath);
    std::string body;
    bool tooLong = false;
    const platform::HttpResult result =
        platform::HttpClient::Instance().Get(url, m_options, [&](std::string_view bytes) {
            tooLong = body.size() + bytes.size() > kMaxPageBytes;
            if (!tooLong) {
                body.append(bytes);
            }
            return !tooLong;
        });
    if (!result.Ok() || result.status < kFirstGoodStatus || result.status > kLastGoodStatus) {
        return false;
    }
    out = platform::PackBytes(body);
    return true;
}
