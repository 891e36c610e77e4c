#include "client/browser/proxy_login.h"

#include "client/client_log.h"

#include <QAuthenticator>
#include <QUrl>

namespace qlclient {

namespace {

void Fill(QAuthenticator* authenticator, const ProxyCredentials& credentials) {
    authenticator->setUser(credentials.user);
    authenticator->setPassword(credentials.password);
}

}  // namespace

ProxyLogin::ProxyLogin(const QProcessEnvironment& environment) {
    const QHash<QString, ProxyCredentials> known = CredentialsOf(environment);
    for (auto it = known.begin(); it != known.end(); ++it) {
        m_given.insert(it.key(), Given{it.value(), {}});
    }
}

QHash<QString, ProxyCredentials> ProxyLogin::CredentialsOf(const QProcessEnvironment& environment) {
    QHash<QString, ProxyCredentials> credentials;
    for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY"}) {
        const QString value = environment.value(QString::fromLatin1(name)).trimmed();
        if (value.isEmpty()) {
            continue;
        }
        const QUrl url(value.contains(QStringLiteral("://")) ? value
                                                             : QStringLiteral("http://") + value);
        const QString host = url.host().toLower();
        if (!url.isValid() || host.isEmpty() || url.userName().isEmpty() ||
            credentials.contains(host)) {
            continue;
        }
        credentials.insert(host,
                           {url.userName(QUrl::FullyDecoded), url.password(QUrl::FullyDecoded)});
    }
    return credentials;
}

void ProxyLogin::Answer(const QUrl& requestUrl, QAuthenticator* authenticator,
                        const QString& proxyHost) {
    const QString host = proxyHost.toLower();
    const QString request = requestUrl.toString();
    *authenticator = QAuthenticator();
    bool refused = false;
    if (auto given = m_given.find(host); given != m_given.end()) {
        if (!given->requests.contains(request)) {
            given->requests.insert(request);
            Fill(authenticator, given->credentials);
            return;
        }
        // The same request asks again: the proxy refused the credentials.
        qCWarning(lcClientBrowser).noquote()
            << "the proxy" << proxyHost << "refused the user name and password";
        m_given.erase(given);
        refused = true;
    }
    if (!m_asker || m_asking || m_declined.contains(host)) {
        qCInfo(lcClientBrowser).noquote()
            << "the proxy" << proxyHost << "asks for a password; none is given for"
            << requestUrl.host();
        return;
    }
    qCInfo(lcClientBrowser).noquote()
        << "the proxy" << proxyHost << "asks for a password: asking the member";
    m_asking = true;
    const std::optional<ProxyCredentials> typed = m_asker(proxyHost, refused);
    m_asking = false;
    if (!typed) {
        qCInfo(lcClientBrowser).noquote()
            << "the member declined to log in to the proxy" << proxyHost;
        m_declined.insert(host);
        return;
    }
    m_given.insert(host, Given{*typed, {request}});
    Fill(authenticator, *typed);
}

}  // namespace qlclient
