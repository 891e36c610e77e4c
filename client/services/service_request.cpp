#include "client/services/service_request.h"

#include "common/platform/http_client.h"

std::unique_ptr<std::string> ReadServiceAnswer(const std::string& url, std::size_t maxBytes) {
    platform::HttpBody answer =
        platform::HttpClient::Instance().GetBody(url, kClientUserAgent, maxBytes);
    if (!answer.result.Responded()) {
        return std::make_unique<std::string>();
    }
    if (!answer.result.Ok()) {
        return nullptr;
    }
    return std::make_unique<std::string>(std::move(answer.body));
}
