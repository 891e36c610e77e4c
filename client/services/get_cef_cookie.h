// The cookie visitor of the session-cookie query: looks for the member's session cookie among
// the cookies of a site and hands its value to the site services.
#pragma once

#include "client/services/cookie_mirror.h"
#include "common/platform/app_message.h"

namespace qlclient {

// The name of the portal's session cookie (compared case-sensitively).
inline const QString kSessionCookieName = QStringLiteral("ASP.NET_SessionId");

}  // namespace qlclient

class CGetCefCookie : public qlclient::CookieMirror::Visitor {
public:
    // A visitor that reports to the services behind `target` (a null handle reports nothing).
    explicit CGetCefCookie(platform::MessageTarget target) : m_target(std::move(target)) {}

    // The first cookie named exactly "ASP.NET_SessionId" ends the visit: its value goes to the
    // services as WM_BROWSER_TEXT of kind TEXT_SESSION_ID. Every other cookie is passed over. No
    // cookie is ever deleted.
    bool Visit(const QNetworkCookie& cookie, int count, int total, bool& deleteCookie) override;

private:
    platform::MessageTarget m_target;
};
