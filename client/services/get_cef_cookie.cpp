/*
 * Scans the visited cookies for the session cookie and posts its value to the message target,
 * which ends the visit. When no cookie has that name, nothing is posted.
 */
#include "client/services/get_cef_cookie.h"

#include "client/client_messages.h"

#include <memory>

bool CGetCefCookie::Visit(const QNetworkCookie& cookie, int /*count*/, int /*total*/,
                          bool& /*deleteCookie*/) {
    if (QString::fromUtf8(cookie.name()) != qlclient::kSessionCookieName) {
        return true;
    }
    // The value up to its first zero character.
    QString value = QString::fromUtf8(cookie.value());
    if (const qsizetype zero = value.indexOf(QChar(u'\0')); zero >= 0) {
        value.truncate(zero);
    }
    m_target.Post(WM_BROWSER_TEXT, std::make_unique<QString>(value), TEXT_SESSION_ID);
    return false;
}
