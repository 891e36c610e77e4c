#include "tests/support/squid_proxy.h"

#include "tests/support/slowdown.h"

#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qltest {

namespace {

constexpr int kWaitMs = 30000;
const QString kSquid = QStringLiteral("/usr/sbin/squid");
const QString kBasicAuthHelper = QStringLiteral("/usr/lib/squid/basic_ncsa_auth");

// A port that was free a moment ago.
quint16 FreePort() {
    QTcpServer probe;
    return probe.listen(QHostAddress::LocalHost, 0) ? probe.serverPort() : 0;
}

}  // namespace

SquidProxy::SquidProxy(quint16 portalPort, const QString& user, const QString& password) {
    if (!m_dir.isValid()) {
        m_error = QStringLiteral("no temporary folder");
        return;
    }
    // The port is chosen before squid binds it: another program may take it meanwhile.
    for (int attempt = 0; attempt < 3 && !start(portalPort, user, password); ++attempt) {
    }
}

SquidProxy::~SquidProxy() {
    if (m_process.state() != QProcess::NotRunning) {
        m_process.terminate();
        if (!m_process.waitForFinished(qltest::BoundMs(kWaitMs))) {
            m_process.kill();
            m_process.waitForFinished(qltest::BoundMs(kWaitMs));
        }
    }
}

bool SquidProxy::writeFile(const QString& name, const QByteArray& bytes) {
    QFile file(m_dir.filePath(name));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        file.write(bytes) != bytes.size()) {
        m_error = QStringLiteral("cannot write %1").arg(file.fileName());
        return false;
    }
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
    return true;
}

bool SquidProxy::start(quint16 portalPort, const QString& user, const QString& password) {
    QProcess openssl;
    openssl.start(QStringLiteral("openssl"),
                  {QStringLiteral("passwd"), QStringLiteral("-apr1"), QStringLiteral("-stdin")});
    openssl.write(password.toUtf8() + '\n');
    openssl.closeWriteChannel();
    if (!openssl.waitForFinished(qltest::BoundMs(kWaitMs)) || openssl.exitCode() != 0) {
        m_error = QStringLiteral("openssl passwd: ") + openssl.errorString() +
                  QString::fromLocal8Bit(openssl.readAllStandardError());
        return false;
    }
    const QByteArray hash = openssl.readAllStandardOutput().trimmed();
    const quint16 port = FreePort();
    const QString dir = m_dir.path();
    const QString config = QStringLiteral(
                               "http_port 127.0.0.1:%1\n"
                               "visible_hostname qalmex-test-proxy\n"
                               "pid_filename %2/squid.pid\n"
                               "cache_log %2/cache.log\n"
                               "access_log stdio:%2/access.log\n"
                               "cache_store_log none\n"
                               "coredump_dir %2\n"
                               "pinger_enable off\n"
                               "shutdown_lifetime 0 seconds\n"
                               "cache deny all\n"
                               "auth_param basic program %3 %2/htpasswd\n"
                               "auth_param basic realm Qalmex test proxy\n"
                               "acl members proxy_auth REQUIRED\n"
                               "http_access allow members\n"
                               "http_access deny all\n"
                               "cache_peer 127.0.0.1 parent %4 0 no-query no-digest default\n"
                               "never_direct allow all\n")
                               .arg(port)
                               .arg(dir, kBasicAuthHelper)
                               .arg(portalPort);
    if (port == 0 || !writeFile(QStringLiteral("htpasswd"), user.toUtf8() + ':' + hash + '\n') ||
        !writeFile(QStringLiteral("squid.conf"), config.toUtf8())) {
        return false;
    }
    // Run as root, squid works as the user "proxy": the folder must be that user's.
    if (geteuid() == 0) {
        if (const passwd* proxy = getpwnam("proxy")) {
            chmod(QFile::encodeName(dir).constData(), 0755);
            if (chown(QFile::encodeName(dir).constData(), proxy->pw_uid, proxy->pw_gid) != 0) {
                m_error = QStringLiteral("cannot give %1 to the user proxy").arg(dir);
                return false;
            }
        }
    }
    m_process.setProcessChannelMode(QProcess::MergedChannels);
    m_process.start(kSquid, {QStringLiteral("-N"), QStringLiteral("-f"),
                             m_dir.filePath(QStringLiteral("squid.conf"))});
    if (!m_process.waitForStarted(qltest::BoundMs(kWaitMs))) {
        m_error = QStringLiteral("squid did not start: ") + m_process.errorString();
        return false;
    }
    // Ready once it accepts connections; a squid that ends meanwhile failed.
    for (int waited = 0; waited < qltest::BoundMs(kWaitMs); waited += 100) {
        QTcpSocket probe;
        probe.connectToHost(QHostAddress::LocalHost, port);
        if (probe.waitForConnected(1000)) {
            m_port = port;
            return true;
        }
        if (m_process.waitForFinished(100)) {
            break;
        }
    }
    m_process.kill();
    m_process.waitForFinished(qltest::BoundMs(kWaitMs));
    m_error = QStringLiteral("squid did not listen on port %1: %2")
                  .arg(port)
                  .arg(QString::fromLocal8Bit(m_process.readAll()));
    return false;
}

QString SquidProxy::proxyUrl(const QString& user, const QString& password) const {
    QUrl url(QStringLiteral("http://127.0.0.1:%1").arg(m_port));
    if (!user.isEmpty()) {
        url.setUserName(user);
        url.setPassword(password);
    }
    return url.toString(QUrl::FullyEncoded);
}

QStringList SquidProxy::accessLog() const {
    QFile log(m_dir.filePath(QStringLiteral("access.log")));
    if (!log.open(QIODevice::ReadOnly)) {
        return {};
    }
    return QString::fromUtf8(log.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

}  // namespace qltest
