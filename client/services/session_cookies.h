// The portal's cookies as the client sets them: the client identifier cookie (the machine
// identity) in the browser's store and in the client's own HTTP cookie store, and the member's
// session cookie copied into the client's own store before a binding request.
//
// Cookies belong to a site's cookie URL, "http://" and the site's bare host; they are domain
// cookies of the bare host, so the requests to the www host carry them.
#pragma once

#include "client/services/site_profile.h"

#include <QString>

#include <string>

class QWebEngineCookieStore;

namespace qlclient {

// The name of the client identifier cookie.
inline const QString kClientIdCookieName = QStringLiteral("PC_CLIENT_UUID");

// The site an address belongs to: the secondary site when the address holds its bare host
// anywhere but at the very start, else the primary site when it holds its bare host anywhere,
// else none (null). Case-sensitive.
const SiteProfile* SiteOfUrl(const QString& url);

// The cookie URL of a bare host: "http://" + bareHost.
QString CookieUrlOf(const QString& bareHost);

}  // namespace qlclient

// Puts "PC_CLIENT_UUID=<identity>" for `bareHost` into the browser's store (when given) and the
// client's own store: a session cookie of the bare host's domain, path "/", neither secure nor
// HttpOnly. Failures are not reported.
void SetClientIdCookie(QWebEngineCookieStore* browserStore, const std::u16string& identity,
                       const QString& bareHost);

// Puts "ASP.NET_SessionId=<sessionId>;path=/;" (HttpOnly) for `bareHost` into the client's own
// store; nothing for an empty host. Failures are not reported.
void SetSessionCookie(const QString& bareHost, const QString& sessionId);
