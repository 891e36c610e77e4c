// Logging in to a proxy that asks for a password, for the browser's requests.
//
// The standard proxy environment may carry the credentials in the proxy's address
// (http_proxy=http://user:password@host:port/). The client's own requests (libcurl) take them from
// there; Chromium gets only the proxy's host and port (SimpleApp::ProxySwitches) and asks for the
// credentials whenever the proxy answers 407 (QWebEnginePage::proxyAuthenticationRequired).
// ProxyLogin answers: with the credentials of the proxy address, and, where there are none or
// the proxy refused them, with those the member types (the asker). A request that asks again
// after it got credentials tells that the proxy refused them; the member is then asked, saying
// so. While the member is asked, other requests that meet the proxy get no credentials; a member
// who declines is not asked again until a page starts loading.
//
// Credentials are kept in this object for the run only: never written to disk or to the log.
#pragma once

#include <QHash>
#include <QProcessEnvironment>
#include <QSet>
#include <QString>

#include <functional>
#include <optional>

class QAuthenticator;
class QUrl;

namespace qlclient {

struct ProxyCredentials {
    QString user;
    QString password;
};

class ProxyLogin {
public:
    // Asks the member for the credentials of the proxy at `proxyHost`; `refused`: the proxy
    // refused those given before. nullopt when the member declines.
    using Asker =
        std::function<std::optional<ProxyCredentials>(const QString& proxyHost, bool refused)>;

    // The credentials of the proxy addresses of `environment`.
    explicit ProxyLogin(const QProcessEnvironment& environment);

    void SetAsker(Asker asker) { m_asker = std::move(asker); }

    // Fills `authenticator` for the request of `requestUrl` that the proxy at `proxyHost` asks a
    // password for; leaves it empty (the request fails) when there are no credentials to give.
    void Answer(const QUrl& requestUrl, QAuthenticator* authenticator, const QString& proxyHost);

    // A page starts loading: a member who declined may be asked again.
    void OnPageLoadStarted() { m_declined.clear(); }

    // The credentials in the proxy addresses of `environment` (http_proxy, https_proxy,
    // HTTPS_PROXY), by the proxy's host in lower case, percent-decoded; addresses without a user
    // give none.
    static QHash<QString, ProxyCredentials> CredentialsOf(const QProcessEnvironment& environment);

private:
    struct Given {
        ProxyCredentials credentials;
        QSet<QString> requests;  // the requests that got them
    };

    QHash<QString, Given> m_given;  // by proxy host
    QSet<QString> m_declined;       // proxy hosts the member declined since the last page started
    Asker m_asker;
    bool m_asking = false;
};

}  // namespace qlclient
