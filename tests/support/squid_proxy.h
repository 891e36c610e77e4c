#pragma once

// Debian's squid as a proxy that asks for a password, in front of the stand-in portal: basic
// authentication with squid's basic_ncsa_auth over an htpasswd file made with `openssl passwd`,
// the portal as its parent proxy (so every site the portal serves is reached through squid), no
// cache. A child process on a free loopback port; it stops with the object.

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace qltest {

class SquidProxy {
public:
    // A squid that lets `user` with `password` through to the portal on `portalPort`.
    SquidProxy(quint16 portalPort, const QString& user, const QString& password);
    ~SquidProxy();
    SquidProxy(const SquidProxy&) = delete;
    SquidProxy& operator=(const SquidProxy&) = delete;

    bool isRunning() const { return m_port != 0; }
    QString errorString() const { return m_error; }
    quint16 port() const { return m_port; }
    // "http://127.0.0.1:PORT", or "http://USER:PASSWORD@127.0.0.1:PORT" (percent-encoded) when a
    // user is given.
    QString proxyUrl(const QString& user = QString(), const QString& password = QString()) const;
    // squid's access log, one request a line ("... TCP_DENIED/407 ... GET http://...").
    QStringList accessLog() const;

private:
    bool start(quint16 portalPort, const QString& user, const QString& password);
    bool writeFile(const QString& name, const QByteArray& bytes);

    QTemporaryDir m_dir;
    QProcess m_process;
    quint16 m_port = 0;
    QString m_error;
};

}  // namespace qltest
