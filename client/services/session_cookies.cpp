/*
 * Maps addresses to sites and writes two cookies under a site's cookie URL. The client identifier
 * goes to the browser's store and to the shared HttpClient instance, the session id to that
 * instance alone. Both setters use CookieUrlOf, so their cookies for one bare host share the same
 * URL.
 */
#include "client/services/session_cookies.h"

#include "common/platform/codepage.h"
#include "common/platform/http_client.h"

#include <QNetworkCookie>
#include <QUrl>
#include <QWebEngineCookieStore>

namespace qlclient {

const SiteProfile* SiteOfUrl(const QString& url) {
    const SiteProfile& secondary = SecondarySite();
    // The search starts at index 1, so a match at the very start is not found. The secondary site
    // is tested first and wins when an address holds both hosts.
    if (url.indexOf(secondary.bareHost, 1) > 0) {
        return &secondary;
    }
    const SiteProfile& primary = PrimarySite();
    if (url.contains(primary.bareHost)) {
        return &primary;
    }
    return nullptr;
}

QString CookieUrlOf(const QString& bareHost) {
    return QStringLiteral("http://") + bareHost;
}

}  // namespace qlclient

using qlclient::CookieUrlOf;
using qlclient::kClientIdCookieName;

void SetClientIdCookie(QWebEngineCookieStore* browserStore, const std::u16string& identity,
                       const QString& bareHost) {
    std::string value;
    // The conversion comes before either store is touched: if it fails, both keep what they had.
    if (!platform::WideToAnsi(identity, value)) {
        return;
    }
    const QString cookieUrl = CookieUrlOf(bareHost);

    // The browser's store: the request header then reads "PC_CLIENT_UUID=<identity>".
    if (browserStore != nullptr) {
        QNetworkCookie cookie(kClientIdCookieName.toLatin1(), QByteArray::fromStdString(value));
        cookie.setDomain(bareHost);
        cookie.setPath(QStringLiteral("/"));
        cookie.setSecure(false);
        cookie.setHttpOnly(false);
        browserStore->setCookie(cookie, QUrl(cookieUrl));
    }

    // The client's own store: a line without a cookie name of its own.
    platform::HttpClient::Instance().SetCookie(cookieUrl.toStdString(),
                                               kClientIdCookieName.toStdString() + "=" + value,
                                               /*httpOnly=*/false);
}

void SetSessionCookie(const QString& bareHost, const QString& sessionId) {
    if (bareHost.isEmpty()) {
        return;
    }
    const QString line = QStringLiteral("ASP.NET_SessionId=%1;path=/;").arg(sessionId);
    // Unlike the identifier cookie, this one is marked HttpOnly, as a query with `includeHttpOnly`
    // false would leave it out.
    platform::HttpClient::Instance().SetCookie(CookieUrlOf(bareHost).toStdString(),
                                               line.toStdString(), /*httpOnly=*/true);
}
