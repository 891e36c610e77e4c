// The updater's HTTP session with the portal's version service.
#pragma once

#include <cstddef>
#include <stop_token>
#include <string>
#include <string_view>

#include "common/platform/http_client.h"
#include "common/platform/result.h"

// GETs pages of one host. The process's instance (GetInstance) talks to the primary site's www
// host; requests go through the system proxy settings like every request of the program.
class CNXInternet {
public:
    // The longest answer GetPage accepts; a longer one is a failure.
    static constexpr std::size_t kMaxPageBytes = 16 * 1024 * 1024;

    // The process-wide instance for the primary site's www host, made on first use (safe when
    // several threads ask at once) and kept until the process ends.
    static CNXInternet& GetInstance();

    explicit CNXInternet(std::string host);

    // Fills `options` with the updater's request options (portal::UpdaterRequestOptions); true
    // when all were set.
    bool InitSession(platform::HttpRequestOptions& options) const;

    // GETs "http://<host>/<objectPath>" (portal::Get). A status from 200 to 300 inclusive is a
    // success: the whole body, byte for byte, is stored in `out` as a packed text (two bytes per
    // unit). Otherwise the cause (no answer, a broken transfer, a body over kMaxPageBytes, another
    // status), and `out` is left as it was. A stop requested on `stop` ends the request soon, as a
    // failure.
    platform::Status GetPage(std::string_view objectPath, std::u16string& out,
                             std::stop_token stop = {}) const;

    const std::string& Host() const { return m_strHost; }

private:
    std::string m_strHost;
    platform::HttpRequestOptions m_options;
    bool m_bConnected = false;
};
