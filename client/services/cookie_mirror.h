// A copy of the browser's cookie store that the client can read at any moment.
//
// The browser's store (QWebEngineCookieStore) reports changes but cannot be asked for the
// cookies of a URL. The mirror follows it: every cookie it adds or removes, the cookies it kept
// from earlier runs (read from its database when the mirror is made, see cookie_file.h), and
// what loadAllCookies reports. VisitUrlCookies then hands the cookies that would go with a
// request to a URL to a visitor, one by one, as a browser runtime's cookie manager does.
//
// One mirror serves a store (CookieMirror::Of): every window of the process sees the same
// cookies, like the runtime's one global cookie manager.
#pragma once

#include <QDateTime>
#include <QNetworkCookie>
#include <QObject>
#include <QPointer>
#include <QUrl>

#include <vector>

class QWebEngineCookieStore;

namespace qlclient {

// Whether `cookie` goes with a request to `url` by the standard rules: the host matches the
// cookie's domain (a domain cookie, ".host", also matches every sub-host; a host-only cookie only
// its own host), the path lies under the cookie's path, a secure cookie only over https, not
// expired at `now`. HttpOnly cookies match when `includeHttpOnly`.
bool CookieMatchesUrl(const QNetworkCookie& cookie, const QUrl& url, bool includeHttpOnly,
                      const QDateTime& now = QDateTime::currentDateTimeUtc());

class CookieMirror : public QObject {
    Q_OBJECT
public:
    // Receives the visited cookies: true asks for the next one. Setting `deleteCookie` would
    // remove the cookie; the client never does.
    class Visitor {
    public:
        virtual ~Visitor() = default;
        virtual bool Visit(const QNetworkCookie& cookie, int count, int total,
                           bool& deleteCookie) = 0;
    };

    // A mirror of `store` (may be null: an empty mirror that tests fill with Add and Remove).
    explicit CookieMirror(QWebEngineCookieStore* store, QObject* parent = nullptr);

    // The mirror of `store`, made on the first call (a child of the store) with the cookies of
    // the browser's database `cookieFile` that the store had kept from earlier runs.
    static CookieMirror* Of(QWebEngineCookieStore* store, const QString& cookieFile);

    // Cookies the store already held: each one that the mirror does not know yet is added.
    void AddKept(const std::vector<QNetworkCookie>& cookies);

    // A cookie was added; one with the same name, domain and path is replaced.
    void Add(const QNetworkCookie& cookie);
    // A cookie was removed.
    void Remove(const QNetworkCookie& cookie);

    // The cookies for `url` in the order a request sends them: longer paths first, then older
    // ones first.
    std::vector<QNetworkCookie> CookiesFor(const QUrl& url, bool includeHttpOnly) const;

    // Hands the cookies for `url` to `visitor` until it returns false. Returns true when the
    // visitor ended the visit, false when every cookie was visited (or there was none).
    bool VisitUrlCookies(const QUrl& url, bool includeHttpOnly, Visitor& visitor);

private:
    QPointer<QWebEngineCookieStore> m_store;
    std::vector<QNetworkCookie> m_cookies;  // in the order they were added
};

}  // namespace qlclient
