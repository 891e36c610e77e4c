/*
 * Keeps a list of cookies in step with a browser store's signals and answers from it which cookies
 * go with a URL. Cookies enter from the database file through AddKept and from the store through
 * Add, and m_cookies holds at most one per name, domain and path. A query filters that list with
 * CookieMatchesUrl, sorts the matches and hands them out as copies. The signals must be connected
 * before loadAllCookies is called, since its results arrive through them.
 */
#include "client/services/cookie_mirror.h"

#include "client/services/cookie_file.h"

#include <QTimer>
#include <QWebEngineCookieStore>

#include <algorithm>

namespace qlclient {

namespace {

bool DomainMatches(const QNetworkCookie& cookie, const QString& host) {
    const QString domain = cookie.domain().toLower();
    if (domain.isEmpty()) {
        return false;
    }
    if (!domain.startsWith(QLatin1Char('.'))) {
        return host == domain;  // a host-only cookie
    }
    const QStringView bare = QStringView(domain).mid(1);
    return host == bare || host.endsWith(domain);
}

bool PathMatches(const QNetworkCookie& cookie, const QString& requestPath) {
    const QString cookiePath = cookie.path().isEmpty() ? QStringLiteral("/") : cookie.path();
    if (requestPath == cookiePath) {
        return true;
    }
    if (!requestPath.startsWith(cookiePath)) {
        return false;
    }
    // The request path is longer than the cookie path here, as equal paths have returned above, so
    // the index is in range. The cookie path "/foo" matches "/foo/bar" but not "/foobar".
    return cookiePath.endsWith(QLatin1Char('/')) ||
           requestPath.at(cookiePath.size()) == QLatin1Char('/');
}

}  // namespace

bool CookieMatchesUrl(const QNetworkCookie& cookie, const QUrl& url, bool includeHttpOnly,
                      const QDateTime& now) {
    const QString host = url.host().toLower();
    const QString path = url.path().isEmpty() ? QStringLiteral("/") : url.path();
    if (host.isEmpty() || !DomainMatches(cookie, host) || !PathMatches(cookie, path)) {
        return false;
    }
    if (cookie.isSecure() && url.scheme() != QLatin1String("https")) {
        return false;
    }
    if (cookie.isHttpOnly() && !includeHttpOnly) {
        return false;
    }
    // A session cookie has no valid expiry date to compare, so it is accepted before the date is
    // looked at.
    return cookie.isSessionCookie() || cookie.expirationDate() > now;
}

CookieMirror::CookieMirror(QWebEngineCookieStore* store, QObject* parent)
    : QObject(parent), m_store(store) {
    if (store == nullptr) {
        return;
    }
    connect(store, &QWebEngineCookieStore::cookieAdded, this, &CookieMirror::Add);
    connect(store, &QWebEngineCookieStore::cookieRemoved, this, &CookieMirror::Remove);
    // What the store reports of its present cookies, once the browser's storage has been placed.
    QTimer::singleShot(0, this, [this] {
        if (m_store) {
            m_store->loadAllCookies();
        }
    });
}

CookieMirror* CookieMirror::Of(QWebEngineCookieStore* store, const QString& cookieFile) {
    if (store == nullptr) {
        return nullptr;
    }
    // The store's child list is the record of which mirror belongs to it, so no separate table is
    // needed. On a later call `cookieFile` is not read again.
    if (auto* mirror = store->findChild<CookieMirror*>(QString(), Qt::FindDirectChildrenOnly)) {
        return mirror;
    }
    auto* mirror = new CookieMirror(store, store);  // owned by the store
    // Runs before control returns to the event loop, so the kept cookies are in place when the
    // constructor's timer calls loadAllCookies. What the store then reports replaces the kept
    // copies.
    mirror->AddKept(ReadBrowserCookieFile(cookieFile));
    return mirror;
}

void CookieMirror::AddKept(const std::vector<QNetworkCookie>& cookies) {
    for (const QNetworkCookie& cookie : cookies) {
        // A cookie already held wins over the kept one, so an older value from disk cannot
        // overwrite one the store has reported.
        const bool known =
            std::any_of(m_cookies.begin(), m_cookies.end(),
                        [&](const QNetworkCookie& held) { return held.hasSameIdentifier(cookie); });
        if (!known) {
            m_cookies.push_back(cookie);
        }
    }
}

void CookieMirror::Add(const QNetworkCookie& cookie) {
    // Removing first keeps identifiers unique and moves a replaced cookie to the end of the list,
    // where it counts as the newest.
    Remove(cookie);
    m_cookies.push_back(cookie);
}

void CookieMirror::Remove(const QNetworkCookie& cookie) {
    m_cookies.erase(
        std::remove_if(m_cookies.begin(), m_cookies.end(),
                       [&](const QNetworkCookie& held) { return held.hasSameIdentifier(cookie); }),
        m_cookies.end());
}

std::vector<QNetworkCookie> CookieMirror::CookiesFor(const QUrl& url, bool includeHttpOnly) const {
    std::vector<QNetworkCookie> cookies;
    const QDateTime now = QDateTime::currentDateTimeUtc();
    std::copy_if(m_cookies.begin(), m_cookies.end(), std::back_inserter(cookies),
                 [&](const QNetworkCookie& cookie) {
                     return CookieMatchesUrl(cookie, url, includeHttpOnly, now);
                 });
    // The sort must be stable: paths of equal length keep the order of m_cookies. Cookies with the
    // paths "/", "/a/b" and "/a" come out as "/a/b", "/a", "/".
    std::stable_sort(cookies.begin(), cookies.end(),
                     [](const QNetworkCookie& a, const QNetworkCookie& b) {
                         return a.path().size() > b.path().size();
                     });
    return cookies;
}

bool CookieMirror::VisitUrlCookies(const QUrl& url, bool includeHttpOnly, Visitor& visitor) {
    const std::vector<QNetworkCookie> cookies = CookiesFor(url, includeHttpOnly);
    const int total = static_cast<int>(cookies.size());
    for (int count = 0; count < total; ++count) {
        bool deleteCookie = false;
        const bool goOn =
            visitor.Visit(cookies[static_cast<std::size_t>(count)], count, total, deleteCookie);
        // Carried out even when the visitor ends the visit with this cookie. The loop runs over a
        // copy, so a change to m_cookies does not disturb the index or `total`.
        if (deleteCookie && m_store) {
            m_store->deleteCookie(cookies[static_cast<std::size_t>(count)]);
        }
        if (!goOn) {
            return true;
        }
    }
    return false;
}

}  // namespace qlclient
