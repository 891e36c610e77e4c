#pragma once

// https for tests: certificates made with the openssl program, and the proxy of tls_proxy.py that
// ends CONNECT tunnels with one of them and passes the requests on to the stand-in portal. The
// programs trust the test authority through QL_CA_FILE (read once per process: set it before the
// first request).

#include <QProcess>
#include <QString>
#include <QStringList>

#include <filesystem>

namespace qltest {

// A certificate and its key (PEM files).
struct CertificatePair {
    std::filesystem::path certificate;
    std::filesystem::path key;
};

// A test authority in `folder`, and server certificates made on request.
class TestCertificates {
public:
    explicit TestCertificates(const std::filesystem::path& folder);

    bool ok() const { return m_error.isEmpty(); }
    QString errorString() const { return m_error; }

    // The test authority's certificate (what QL_CA_FILE names).
    std::filesystem::path authority() const { return m_folder / "ca.pem"; }

    // A server certificate named `name` for the DNS names `hosts`, signed by the test authority
    // or, with `byStranger`, by an authority of its own that nobody trusts.
    CertificatePair server(const QString& name, const QStringList& hosts, bool byStranger = false);

private:
    // Runs openssl with `arguments` in the folder; false (and the error kept) when it fails.
    bool openssl(const QStringList& arguments);
    bool makeAuthority(const QString& name);

    std::filesystem::path m_folder;
    QString m_error;
};

// The proxy as a child process; stops with the object (or when the test process goes away).
class TlsProxy {
public:
    TlsProxy(const CertificatePair& certificate, quint16 upstreamPort);
    ~TlsProxy();
    TlsProxy(const TlsProxy&) = delete;
    TlsProxy& operator=(const TlsProxy&) = delete;

    bool isRunning() const { return m_port != 0; }
    QString errorString() const { return m_error; }
    // "http://127.0.0.1:PORT", for https_proxy.
    QString proxyUrl() const;

private:
    QProcess m_process;
    quint16 m_port = 0;
    QString m_error;
};

}  // namespace qltest
