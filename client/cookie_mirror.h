// A copy of the browser's cookie store that the client can read at any moment.
//
// The browser's store (QWebEngineCookieStore) reports changes but cannot be asked for the
// cookies of a URL. The mirror follows it: every cookie it adds or removes, and once at start
// every cookie it holds. VisitUrlCookies then hands the cookies that would go with a request to a
// URL to a visitor, one by one, as a browser runtime's cookie manager does.
#pragma once

#include <QDateTime>
#include <QNetworkCookie>
#include <QObject>
#include <QPointer>
#include <QUrl>

#include <vector>

class QWebEngineCookieStore;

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
    // The store's present cookies arrive once the event loop runs.
    explicit CookieMirror(QWebEngineCookieStore* store, QObject* parent = nullptr);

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
