#include "client/services/service_request.h"

#include "client/client_log.h"
#include "common/portal/portal.h"

namespace qlclient {

std::unique_ptr<std::string> ReadServiceAnswer(const std::string& url, std::size_t maxBytes) {
    platform::Result<portal::Page> answer =
        portal::Get(url, portal::ClientRequestOptions(), maxBytes, platform::OverCap::Truncate);
    if (!answer) {
        qCWarning(lcClientServices).noquote()
            << "request failed:" << QString::fromStdString(answer.Error().Text());
        // No response at all is an empty answer; one that broke off is a failed read.
        return answer.Error().httpStatus == 0 ? std::make_unique<std::string>() : nullptr;
    }
    return std::make_unique<std::string>(std::move(answer->body));
}

}  // namespace qlclient
