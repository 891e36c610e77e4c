/*
 * Runs two outside programs for https tests: openssl, which makes keys and certificates in one
 * folder, and a Python proxy that serves with such a pair. TestCertificates makes its authority on
 * construction and signs each server certificate with it or with a second authority. TlsProxy
 * hands a pair to its child process and learns the port from the line the child prints. Neither
 * constructor reports failure directly: the error text is kept, so callers check ok() or
 * isRunning() before going on.
 */
#include "tests/support/tls_proxy.h"

#include <QFile>

#include "tests/support/slowdown.h"

namespace qltest {

namespace {

// A bound of the normal build for a program to start, answer or end (stretched by BoundMs).
constexpr int kWaitMs = 30000;

QString Q(const std::filesystem::path& path) {
    return QString::fromStdString(path.string());
}

}  // namespace

TestCertificates::TestCertificates(const std::filesystem::path& folder) : m_folder(folder) {
    makeAuthority(QStringLiteral("ca"));
}

bool TestCertificates::openssl(const QStringList& arguments) {
    QProcess process;
    process.setWorkingDirectory(Q(m_folder));
    process.start(QStringLiteral("openssl"), arguments);
    // This is also false when the program could not be started; standard error is then empty and
    // errorString() tells the reason.
    if (!process.waitForFinished(BoundMs(kWaitMs)) ||
        process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        // A later success does not clear the text, so ok() speaks for every call so far, and the
        // text is that of the last failure.
        m_error =
            QStringLiteral("openssl %1: %2")
                .arg(arguments.join(u' '), QString::fromLocal8Bit(process.readAllStandardError()) +
                                               process.errorString());
        return false;
    }
    return true;
}

bool TestCertificates::makeAuthority(const QString& name) {
    // The relative file names land in the folder because openssl() makes it the working directory.
    // With -nodes the key has no passphrase, so nothing prompts for one.
    return openssl({QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                    QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                    QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"),
                    QStringLiteral("-keyout"), name + QStringLiteral(".key"),
                    QStringLiteral("-out"), name + QStringLiteral(".pem"), QStringLiteral("-days"),
                    QStringLiteral("2"), QStringLiteral("-subj"),
                    QStringLiteral("/CN=Qalmex test authority ") + name, QStringLiteral("-addext"),
                    QStringLiteral("basicConstraints=critical,CA:TRUE"), QStringLiteral("-addext"),
                    QStringLiteral("keyUsage=critical,keyCertSign,cRLSign")});
}

// `name` becomes the file names, so it must differ from "ca" and "stranger", whose keys and
// certificates lie in the same folder.
CertificatePair TestCertificates::server(const QString& name, const QStringList& hosts,
                                         bool byStranger) {
    QString authority = QStringLiteral("ca");
    if (byStranger) {
        authority = QStringLiteral("stranger");
        // The second authority is made at the first request for it and shared by later ones.
        if (!std::filesystem::exists(m_folder / "stranger.pem")) {
            makeAuthority(authority);
        }
    }
    QStringList names;
    for (const QString& host : hosts) {
        // Hosts "a.test" and "b.test" become "DNS:a.test,DNS:b.test"; clients match the host
        // against this list.
        names << QStringLiteral("DNS:") + host;
    }
    // The extensions are given when signing, since `openssl x509 -req` does not take them over
    // from the request by default.
    const QString extensions = name + QStringLiteral(".ext");
    QFile file(Q(m_folder / extensions.toStdString()));
    if (file.open(QIODevice::WriteOnly)) {
        file.write(QStringLiteral("subjectAltName=%1\nbasicConstraints=CA:FALSE\n"
                                  "keyUsage=digitalSignature\nextendedKeyUsage=serverAuth\n")
                       .arg(names.join(u','))
                       .toUtf8());
    }
    file.close();
    const CertificatePair pair{m_folder / (name + QStringLiteral(".pem")).toStdString(),
                               m_folder / (name + QStringLiteral(".key")).toStdString()};
    // Signing runs just when the key and the request were made. The pair is returned either way,
    // so its files may be missing after a failure.
    openssl({QStringLiteral("req"), QStringLiteral("-newkey"), QStringLiteral("ec"),
             QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:prime256v1"),
             QStringLiteral("-nodes"), QStringLiteral("-keyout"), Q(pair.key),
             QStringLiteral("-out"), name + QStringLiteral(".csr"), QStringLiteral("-subj"),
             QStringLiteral("/CN=") + hosts.value(0)}) &&
        openssl({QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"),
                 name + QStringLiteral(".csr"), QStringLiteral("-CA"),
                 authority + QStringLiteral(".pem"), QStringLiteral("-CAkey"),
                 authority + QStringLiteral(".key"), QStringLiteral("-CAcreateserial"),
                 QStringLiteral("-out"), Q(pair.certificate), QStringLiteral("-days"),
                 QStringLiteral("2"), QStringLiteral("-extfile"), extensions});
    return pair;
}

TlsProxy::TlsProxy(const CertificatePair& certificate, quint16 upstreamPort) {
    // Standard output stays a pipe for the port line, while the proxy's error messages go straight
    // to the test's own.
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process.start(
        QStringLiteral(QL_PYTHON),
        {QStringLiteral(QL_TLS_PROXY_SCRIPT), QStringLiteral("--cert"), Q(certificate.certificate),
         QStringLiteral("--key"), Q(certificate.key), QStringLiteral("--upstream-port"),
         QString::number(upstreamPort), QStringLiteral("--watch-stdin")});
    if (!m_process.waitForStarted(BoundMs(kWaitMs))) {
        m_error = m_process.errorString();
        return;
    }
    // One read may bring just part of the line, so this waits until a whole one is there, the
    // proxy ends or a wait times out. The bound applies to each wait, not to their sum.
    while (!m_process.canReadLine() && m_process.waitForReadyRead(BoundMs(kWaitMs))) {
    }
    const QByteArray line = m_process.readLine().trimmed();
    if (!line.startsWith("PORT ")) {
        m_error = QStringLiteral("the proxy did not start: ") + QString::fromUtf8(line);
        return;
    }
    // "PORT 40123" gives 40123. Text that is no number gives 0, which isRunning() takes as not
    // running.
    m_port = static_cast<quint16>(line.mid(5).toUInt());
}

TlsProxy::~TlsProxy() {
    if (m_process.state() != QProcess::NotRunning) {
        // Closing its standard input asks the proxy to end by itself; it is killed when it has not
        // done so within the bound.
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(BoundMs(kWaitMs))) {
            m_process.kill();
            m_process.waitForFinished(BoundMs(kWaitMs));
        }
    }
}

QString TlsProxy::proxyUrl() const {
    return QStringLiteral("http://127.0.0.1:%1").arg(m_port);
}

}  // namespace qltest
