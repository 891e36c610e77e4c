// One GET request of the client to a portal service, as the site-service workers make it.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

namespace qlclient {

// GETs `url` with the client's user agent (portal::Get) and reads the body until it ends or
// `maxBytes` have arrived (an answer that arrives in pieces is read whole).
// - no answer at all (no connection, no response): an empty text;
// - the answer broke off while its body was read: null (the read failed);
// - otherwise the body, at most `maxBytes` bytes.
// HTTP status codes are not looked at: an error page is an answer like any other.
std::unique_ptr<std::string> ReadServiceAnswer(const std::string& url, std::size_t maxBytes);

}  // namespace qlclient
