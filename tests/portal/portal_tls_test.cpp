// https to the portal (common/portal over common/platform/http_client): through https_proxy, with
// the server's certificate checked against the system's authorities plus the test's own
// (QL_CA_FILE). A certificate for another host name, or from an authority nobody trusts, fails on
// the network-error path with its cause; a redirect from https back to plain http is refused.
// The server is the stand-in portal behind tls_proxy.py, which ends the TLS tunnel with the
// certificate the test chose.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "common/portal/portal.h"
#include "tests/support/portal_process.h"
#include "tests/support/test_files.h"
#include "tests/support/tls_proxy.h"

namespace {

using platform::OverCap;
using qltest::PortalProcess;
using qltest::TestCertificates;
using qltest::TlsProxy;

// The test authority of this process: QL_CA_FILE is read once, at the first request.
struct Authority {
    qltest::TempFolder folder{"ql_tls"};
    TestCertificates certificates{folder.Path()};
    Authority() { setenv("QL_CA_FILE", certificates.authority().c_str(), 1); }
};

Authority& TestAuthority() {
    static Authority authority;
    return authority;
}

QStringList PortalHosts() {
    return {PortalProcess::primaryWwwHost(), PortalProcess::primaryHost(),
            PortalProcess::secondaryWwwHost(), PortalProcess::secondaryHost()};
}

std::string Https(const QString& host, const std::string& path) {
    return "https://" + host.toStdString() + path;
}

class PortalTlsTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(TestAuthority().certificates.ok())
            << TestAuthority().certificates.errorString().toStdString();
        ASSERT_TRUE(m_portal.isRunning()) << m_portal.errorString().toStdString();
        for (const char* name : {"no_proxy", "NO_PROXY", "all_proxy", "HTTPS_PROXY"}) {
            unsetenv(name);
        }
        // Plain http goes straight to the portal, so that a request that left the tunnel shows.
        setenv("http_proxy", m_portal.proxyUrl().toUtf8().constData(), 1);
    }
    void TearDown() override {
        unsetenv("https_proxy");
        unsetenv("http_proxy");
    }

    // Starts a proxy that presents `pair`, and points https_proxy at it.
    void UseProxy(const qltest::CertificatePair& pair) {
        m_proxy = std::make_unique<TlsProxy>(pair, m_portal.port());
        ASSERT_TRUE(m_proxy->isRunning()) << m_proxy->errorString().toStdString();
        setenv("https_proxy", m_proxy->proxyUrl().toUtf8().constData(), 1);
    }

    static platform::Result<portal::Page> Get(const std::string& url) {
        platform::HttpRequestOptions options = portal::UpdaterRequestOptions();
        options.connectRetries = 0;
        return portal::Get(url, options, 64 * 1024 * 1024, OverCap::Fail);
    }

    PortalProcess m_portal;
    std::unique_ptr<TlsProxy> m_proxy;
};

TEST_F(PortalTlsTest, TheServicesAndThePackageArriveOverVerifiedHttps) {
    UseProxy(TestAuthority().certificates.server(QStringLiteral("portal"), PortalHosts()));
    const QByteArray answer =
        PortalProcess::versionAnswer("1.4", PortalProcess::packageUrl("not-here.zip"), 0);
    m_portal.writeVersion(answer);
    const std::string package = qltest::NoiseBytes(3 * 1024 * 1024 + 17, 4);
    m_portal.putPackage(QStringLiteral("p.zip"), QByteArray::fromStdString(package));

    // The version service: the answer byte for byte (no package of the portal named).
    const auto version = Get(Https(PortalProcess::primaryWwwHost(), "/ashx/GetVersion.ashx"));
    ASSERT_TRUE(version) << version.Error().Text();
    EXPECT_EQ(version->status, 200);
    EXPECT_EQ(version->body, answer.toStdString());

    // The package.
    const auto download = Get(Https(PortalProcess::primaryWwwHost(), "/download/p.zip?"));
    ASSERT_TRUE(download) << download.Error().Text();
    EXPECT_TRUE(download->body == package);

    // A binding request of the client, on either site.
    for (const QString& host :
         {PortalProcess::primaryWwwHost(), PortalProcess::secondaryWwwHost()}) {
        const auto binding =
            portal::Get(Https(host, "/ashx/ClientHWHandler.ashx?ran=0.5&op=HW_STATE&uuid=x"),
                        portal::ClientRequestOptions(), 1024, OverCap::Truncate);
        ASSERT_TRUE(binding) << binding.Error().Text();
        EXPECT_EQ(binding->body, "NOLOGIN");
    }
    // Each request came through the tunnel, for its host.
    const auto logged = m_portal.requests();
    ASSERT_EQ(logged.size(), 4);
    EXPECT_EQ(logged[0].host, PortalProcess::primaryWwwHost());
    EXPECT_EQ(logged[0].header(QStringLiteral("User-Agent")), QStringLiteral("update"));
    EXPECT_EQ(logged[3].host, PortalProcess::secondaryWwwHost());
}

TEST_F(PortalTlsTest, AnUntrustedCertificateIsANetworkErrorWithItsCause) {
    struct Case {
        const char* what;
        qltest::CertificatePair certificate;
        std::string cause;  // in libcurl's text
    };
    TestCertificates& certificates = TestAuthority().certificates;
    const std::vector<Case> cases = {
        {"a certificate for another host",
         certificates.server(QStringLiteral("elsewhere"), {QStringLiteral("www.example.org")}),
         "www.qalmex.com"},
        {"a certificate from an unknown authority",
         certificates.server(QStringLiteral("stranger-portal"), PortalHosts(), true),
         "certificate"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        UseProxy(c.certificate);
        m_portal.clearRequests();
        const auto page = Get(Https(PortalProcess::primaryWwwHost(), "/ashx/GetVersion.ashx"));
        ASSERT_FALSE(page);
        EXPECT_EQ(page.Error().kind, platform::FailureKind::Network);
        EXPECT_NE(page.Error().Text().find("no secure connection to the server"), std::string::npos)
            << page.Error().Text();
        EXPECT_NE(page.Error().curlText.find(c.cause), std::string::npos) << page.Error().curlText;
        EXPECT_TRUE(m_portal.requests().isEmpty()) << "no request left the client";
    }
}

TEST_F(PortalTlsTest, ARedirectFromHttpsToHttpIsRefused) {
    UseProxy(TestAuthority().certificates.server(QStringLiteral("portal"), PortalHosts()));
    // The portal's root redirects to its home page over plain http.
    const auto page = Get(Https(PortalProcess::primaryWwwHost(), "/"));
    ASSERT_FALSE(page);
    EXPECT_EQ(page.Error().kind, platform::FailureKind::Network);
    EXPECT_NE(page.Error().Text().find("from https to plain http"), std::string::npos)
        << page.Error().Text();
    const auto logged = m_portal.requests();
    ASSERT_EQ(logged.size(), 1) << "the plain request never went out";
    EXPECT_EQ(logged[0].pathOnly(), QStringLiteral("/"));
}

}  // namespace
