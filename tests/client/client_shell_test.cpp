// The client shell without a browser: the toolbar (look, layout, commands, the saved site), the
// site profiles and start page, the error page text and the proxy switches for the runtime.
#include "client/browser/simple_app.h"
#include "client/browser/simple_handler.h"
#include "client/client_messages.h"
#include "client/resource.h"
#include "client/services/site_profile.h"
#include "client/ui/toolbar_dialog.h"
#include "common/platform/ini.h"
#include "common/skin/image_ex.h"
#include "common/skin/skin_manager.h"
#include "tests/client/client_test_support.h"
#include "tests/support/portal_process.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <optional>
#include <vector>

namespace {

using qltest::HttpUrl;
using qltest::PortalProcess;
using qltest::SavedUrlType;

// Records the toolbar's requests in the order they come: "back", "home 2", "navigate <text>"...
class RequestRecorder {
public:
    void Follow(CToolBarDialog& toolbar) {
        const auto record = [this](const char* name) {
            return [this, name] { requests.push_back(QString::fromLatin1(name)); };
        };
        QObject::connect(&toolbar, &CToolBarDialog::backRequested, record("back"));
        QObject::connect(&toolbar, &CToolBarDialog::forwardRequested, record("forward"));
        QObject::connect(&toolbar, &CToolBarDialog::reloadRequested, record("reload"));
        QObject::connect(&toolbar, &CToolBarDialog::stopRequested, record("stop"));
        QObject::connect(&toolbar, &CToolBarDialog::bindRequested, record("bind"));
        QObject::connect(&toolbar, &CToolBarDialog::homeRequested, [this](int urlType) {
            requests.push_back(QStringLiteral("home %1").arg(urlType));
        });
        QObject::connect(&toolbar, &CToolBarDialog::navigateRequested,
                         [this](const QString& address) {
                             requests.push_back(QStringLiteral("navigate ") + address);
                         });
    }
    QStringList requests;
};

class ShellTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_dir.isValid());
        m_previousDir = QDir::currentPath();
        QDir::setCurrent(m_dir.path());
    }
    void TearDown() override { QDir::setCurrent(m_previousDir); }

    // A toolbar as the main window has it: initialised, 50 pixels high, shown.
    std::unique_ptr<CToolBarDialog> MakeToolBar(int width = 800) {
        auto toolbar = std::make_unique<CToolBarDialog>();
        m_recorder.Follow(*toolbar);
        toolbar->resize(width, 50);
        toolbar->InitDialog();
        toolbar->show();
        return toolbar;
    }

    QStringList TakeRequests() { return std::exchange(m_recorder.requests, {}); }

    QTemporaryDir m_dir;
    QString m_previousDir;
    RequestRecorder m_recorder;
};

TEST_F(ShellTest, SiteProfilesFollowTheBuildTimeHosts) {
    // The hosts the build was configured with (by default "qalmex.com" and "ruivin.com"), and
    // their second-level labels ("qalmex", "ruivin").
    const QString primaryHost = PortalProcess::primaryHost();
    const QString secondaryHost = PortalProcess::secondaryHost();
    const auto label = [](const QString& host) { return host.section(QLatin1Char('.'), 0, -2); };

    const SiteProfile& primary = PrimarySite();
    EXPECT_EQ(primary.urlType, 1);
    EXPECT_EQ(primary.bareHost, primaryHost);
    EXPECT_EQ(primary.wwwHost, QStringLiteral("www.") + primaryHost);
    EXPECT_EQ(primary.cookieUrl, QStringLiteral("http://") + primaryHost);
    EXPECT_EQ(primary.marker, QLatin1Char('.') + label(primaryHost));
    EXPECT_EQ(primary.homePage, HttpUrl(PortalProcess::primaryWwwHost(), "/listagentinfo.html"));
    const SiteProfile& secondary = SecondarySite();
    EXPECT_EQ(secondary.urlType, 2);
    EXPECT_EQ(secondary.bareHost, secondaryHost);
    EXPECT_EQ(secondary.wwwHost, QStringLiteral("www.") + secondaryHost);
    EXPECT_EQ(secondary.marker, QLatin1Char('.') + label(secondaryHost));
    EXPECT_EQ(secondary.cookieUrl, QStringLiteral("http://") + secondaryHost);
    EXPECT_EQ(secondary.homePage, HttpUrl(PortalProcess::secondaryWwwHost(), "/daili/"));

    EXPECT_EQ(LoadStringResource(IDS_HOME_PRIMARY), primary.homePage);
    EXPECT_EQ(LoadStringResource(IDS_HOME_SECONDARY), secondary.homePage);
    EXPECT_EQ(LoadStringResource(IDS_CAPTION), QStringLiteral("Qalmex - 食品饮料招商代理平台 ") +
                                                   primaryHost.toUpper() +
                                                   QStringLiteral(" - 版本号：1.3"));
    EXPECT_EQ(LoadStringResource(AFX_IDS_APP_TITLE), QStringLiteral("Qalmex "));
}

TEST_F(ShellTest, StartPageAndUrlTypeOfAnAddress) {
    EXPECT_EQ(StartPage(1), PrimarySite().homePage);
    for (const int other : {0, 2, 3, 7, -1, 1000}) {
        EXPECT_EQ(StartPage(other), SecondarySite().homePage) << other;
    }
    const QString primaryWww = PortalProcess::primaryWwwHost();
    const QString secondaryWww = PortalProcess::secondaryWwwHost();
    const struct {
        QString address;
        int urlType;
    } cases[] = {
        {QString(), 0},
        {HttpUrl(primaryWww, "/listagentinfo.html"), 1},
        {HttpUrl(secondaryWww, "/daili/"), 2},
        {HttpUrl(PortalProcess::primaryHost()), 0},  // no dot before the label
        {HttpUrl(secondaryWww, "/?from=") + primaryWww, 2},
        {HttpUrl(primaryWww, "/?from=") + secondaryWww, 2},  // the secondary site wins
        {QStringLiteral("http://example.com/?q=") + PrimarySite().marker, 1},
        {HttpUrl(primaryWww.toUpper()), 0},  // case-sensitive
    };
    for (const auto& c : cases) {
        EXPECT_EQ(UrlTypeFromAddress(c.address), c.urlType) << c.address.toStdString();
    }
}

TEST_F(ShellTest, ErrorPageShowsUrlAndErrorAsPlainText) {
    EXPECT_EQ(SimpleHandler::ErrorPageHtml(QStringLiteral("http://no-such-host.invalid/"),
                                           QStringLiteral("net::ERR_NAME_NOT_RESOLVED"), -105),
              QStringLiteral("<html><body bgcolor=\"white\"><h2>Failed to load URL "
                             "http://no-such-host.invalid/ with error net::ERR_NAME_NOT_RESOLVED "
                             "(-105).</h2></body></html>"));
    EXPECT_EQ(SimpleHandler::ErrorPageHtml(QStringLiteral("http://a/?x=<b>&y=\"1\""),
                                           QStringLiteral("<script>"), 7),
              QStringLiteral("<html><body bgcolor=\"white\"><h2>Failed to load URL "
                             "http://a/?x=&lt;b&gt;&amp;y=&quot;1&quot; with error "
                             "&lt;script&gt; (7).</h2></body></html>"));
}

TEST_F(ShellTest, ProxyEnvironmentBecomesRuntimeSwitches) {
    const struct {
        const char* name;
        std::vector<std::pair<const char*, const char*>> variables;
        QStringList switches;
    } cases[] = {
        {"no proxy", {}, {}},
        {"http proxy",
         {{"http_proxy", "http://127.0.0.1:3128"}},
         {"--proxy-server=http=127.0.0.1:3128"}},
        {"without scheme and port",
         {{"http_proxy", "proxy.lan"}},
         {"--proxy-server=http=proxy.lan:80"}},
        {"upper-case HTTP_PROXY is not read", {{"HTTP_PROXY", "http://p:1"}}, {}},
        {"https too and bypass list",
         {{"http_proxy", "http://p:8080/"},
          {"HTTPS_PROXY", "socks5://s:1080"},
          {"no_proxy", ".invalid, localhost,10.0.0.0/8 ,*.corp,::1"}},
         {"--proxy-server=http=p:8080;https=socks5://s:1080",
          "--proxy-bypass-list=invalid;*.invalid;localhost;*.localhost;10.0.0.0/"
          "8;corp;*.corp;::1"}},
        {"no_proxy * means direct", {{"http_proxy", "http://p:1"}, {"no_proxy", "*"}}, {}},
        {"no host", {{"http_proxy", "http://:8080"}}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QProcessEnvironment environment;
        for (const auto& [name, value] : c.variables) {
            environment.insert(QString::fromLatin1(name), QString::fromLatin1(value));
        }
        EXPECT_EQ(SimpleApp::ProxySwitches(environment), c.switches);
    }
}

TEST_F(ShellTest, CommandLineGetsThePlugInSwitchesInOrder) {
    QStringList commandLine{QStringLiteral("--given")};
    SimpleApp::OnBeforeCommandLineProcessing(commandLine);
    ASSERT_GE(commandLine.size(), 3);
    EXPECT_EQ(commandLine[0], QStringLiteral("--given"));
    EXPECT_EQ(commandLine[1],
              QStringLiteral("--ppapi-flash-path=./pepflashplayer32_19_0_0_226.dll"));
    EXPECT_EQ(commandLine[2], QStringLiteral("--ppapi-flash-version=19_0_0_226"));
}

TEST_F(ShellTest, FirstLookOfTheToolbar) {
    const auto toolbar = MakeToolBar();
    EXPECT_TRUE(toolbar->m_btnBack.isEnabled());
    EXPECT_FALSE(toolbar->m_btnBack.m_bDisabledLook);
    EXPECT_TRUE(toolbar->m_btnForward.isEnabled());
    EXPECT_FALSE(toolbar->m_btnForward.m_bDisabledLook);
    EXPECT_TRUE(toolbar->m_btnStop.isVisible());
    EXPECT_FALSE(toolbar->m_btnRefresh.isVisible());
    EXPECT_TRUE(toolbar->m_editAddress.text().isEmpty());
    EXPECT_TRUE(toolbar->m_btnBind.isEnabled());
    EXPECT_FALSE(toolbar->m_btnBind.m_bDisabledLook);

    const QFont& font = toolbar->m_editAddress.font();
    EXPECT_EQ(font.pixelSize(), 20);
    EXPECT_FALSE(font.bold());
    EXPECT_EQ(font, CSkinManager::GetInstance()->m_fonts.at(0));

    // Background colour where no control is.
    const QImage image = toolbar->grab().toImage();
    EXPECT_EQ(image.pixelColor(3, 45), QColor(239, 239, 239));
}

TEST_F(ShellTest, ButtonsCarryTheirImages) {
    const auto toolbar = MakeToolBar();
    const struct {
        CSkinButton* button;
        QSize size;
        bool hover;
        bool disabled;
    } cases[] = {
        {&toolbar->m_btnBack, {31, 31}, true, true},
        {&toolbar->m_btnForward, {31, 31}, true, true},
        {&toolbar->m_btnRefresh, {31, 31}, true, false},
        {&toolbar->m_btnHomePrimary, {96, 31}, true, false},
        {&toolbar->m_btnHomeSecondary, {96, 31}, true, false},
        {&toolbar->m_btnEnter, {31, 31}, true, true},
        {&toolbar->m_btnBind, {86, 31}, false, true},
        {&toolbar->m_btnStop, {31, 31}, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.button->objectName().toStdString());
        EXPECT_EQ(c.button->Look().m_nKind, SKIN_PUSH);
        EXPECT_TRUE(c.button->Look().m_bTransparent);
        EXPECT_EQ(c.button->Look().m_hParentDC, toolbar->GetMemDC());
        ASSERT_NE(c.button->m_pImgNormal, nullptr);
        EXPECT_EQ(c.button->m_pImgNormal->GetWidth(), c.size.width());
        EXPECT_EQ(c.button->m_pImgNormal->GetHeight(), c.size.height());
        EXPECT_EQ(c.button->m_pImgHover != nullptr, c.hover);
        EXPECT_EQ(c.button->m_pImgDisabled != nullptr, c.disabled);
        EXPECT_EQ(c.button->m_pImgPressed, nullptr);
        EXPECT_EQ(c.button->m_pImgFocus, nullptr);
        EXPECT_EQ(c.button->geometry().size(), c.size);
    }
}

TEST_F(ShellTest, LayoutFollowsTheWidth) {
    const struct {
        int width;
        int height;
        int y;
    } sizes[] = {{800, 50, 10}, {1000, 50, 10}, {1234, 61, 15}};
    for (const auto& s : sizes) {
        SCOPED_TRACE(s.width);
        const auto toolbar = MakeToolBar(s.width);
        toolbar->resize(s.width, s.height);
        const int cx = s.width;
        EXPECT_EQ(toolbar->m_btnBack.geometry(), QRect(10, s.y, 31, 31));
        EXPECT_EQ(toolbar->m_btnForward.geometry(), QRect(50, s.y, 31, 31));
        EXPECT_EQ(toolbar->m_btnRefresh.geometry(), QRect(90, s.y, 31, 31));
        EXPECT_EQ(toolbar->m_btnStop.geometry(), QRect(90, s.y, 31, 31));
        EXPECT_EQ(toolbar->m_btnHomePrimary.geometry(), QRect(130, s.y, 96, 31));
        EXPECT_EQ(toolbar->m_btnHomeSecondary.geometry(), QRect(235, s.y, 96, 31));
        EXPECT_EQ(toolbar->m_editAddress.geometry(), QRect(340, s.y, cx - 510, 31));
        EXPECT_EQ(toolbar->m_btnEnter.geometry(), QRect(cx - 160, s.y, 31, 31));
        EXPECT_EQ(toolbar->m_btnBind.geometry(), QRect(cx - 110, s.y, 86, 31));
    }
    const auto toolbar = MakeToolBar(800);
    EXPECT_EQ(toolbar->m_editAddress.width(), 290);
    EXPECT_EQ(toolbar->m_btnEnter.x(), 640);
    EXPECT_EQ(toolbar->m_btnBind.x(), 690);
    toolbar->resize(1000, 50);
    EXPECT_EQ(toolbar->m_editAddress.width(), 490);
}

TEST_F(ShellTest, EachButtonRequestsItsCommandAndSavesTheSiteWhereItShould) {
    const struct {
        const char* name;
        CSkinButton CToolBarDialog::*button;
        const char* request;
        std::optional<int> saved;  // nullopt: the settings file is not written
    } cases[] = {
        {"back", &CToolBarDialog::m_btnBack, "back", 0},
        {"forward", &CToolBarDialog::m_btnForward, "forward", 0},
        {"refresh", &CToolBarDialog::m_btnRefresh, "reload", std::nullopt},
        {"stop", &CToolBarDialog::m_btnStop, "stop", std::nullopt},
        {"home primary", &CToolBarDialog::m_btnHomePrimary, "home 1", 1},
        {"home secondary", &CToolBarDialog::m_btnHomeSecondary, "home 2", 2},
        {"bind", &CToolBarDialog::m_btnBind, "bind", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(QStringLiteral("NXconfig.ini"));
        const auto toolbar = MakeToolBar();
        toolbar->urlType = 5;  // as read from the file at start
        CSkinButton& button = (*toolbar).*c.button;
        button.show();
        QTest::mouseClick(&button, Qt::LeftButton);
        EXPECT_EQ(TakeRequests(), QStringList{QString::fromLatin1(c.request)});
        EXPECT_EQ(SavedUrlType(), c.saved);
    }
}

TEST_F(ShellTest, EnterSendsTheAddressAsTypedAndSavesItsSite) {
    const QString primaryWww = PortalProcess::primaryWwwHost();
    const struct {
        QString typed;
        int saved;
    } cases[] = {
        {SecondarySite().homePage, 2},
        {PrimarySite().homePage, 1},
        {SecondarySite().homePage + QStringLiteral("?ref=") + primaryWww, 2},
        {QStringLiteral("  ") + primaryWww + QStringLiteral("/x  "),
         1},  // nothing added or trimmed
        {HttpUrl(PortalProcess::primaryHost(), "/listagentinfo.html"), 0},
        {QStringLiteral("about:blank"), 0},
    };
    for (const bool useKey : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.typed.toStdString() + (useKey ? " (Enter key)" : " (enter button)"));
            QFile::remove(QStringLiteral("NXconfig.ini"));
            const auto toolbar = MakeToolBar();
            toolbar->m_editAddress.setText(c.typed);
            if (useKey) {
                toolbar->activateWindow();
                toolbar->m_editAddress.setFocus();
                ASSERT_TRUE(QTest::qWaitFor([&] { return toolbar->m_editAddress.hasFocus(); }));
                QTest::keyClick(&toolbar->m_editAddress, Qt::Key_Return);
            } else {
                QTest::mouseClick(&toolbar->m_btnEnter, Qt::LeftButton);
            }
            EXPECT_EQ(TakeRequests(), QStringList{QStringLiteral("navigate ") + c.typed});
            EXPECT_EQ(SavedUrlType(), c.saved);
            EXPECT_EQ(toolbar->m_strAddress, c.typed);
            EXPECT_TRUE(toolbar->isVisible());
        }
    }
}

TEST_F(ShellTest, EmptyAddressRequestsNothingButSavesTheSite) {
    const auto toolbar = MakeToolBar();
    toolbar->urlType = 2;
    QTest::mouseClick(&toolbar->m_btnEnter, Qt::LeftButton);
    EXPECT_TRUE(TakeRequests().empty());
    EXPECT_EQ(SavedUrlType(), 0);
}

TEST_F(ShellTest, BackAndForwardJudgeTheAddressLastSubmitted) {
    const auto toolbar = MakeToolBar();
    toolbar->m_editAddress.setText(SecondarySite().homePage);
    QTest::mouseClick(&toolbar->m_btnEnter, Qt::LeftButton);
    // The browser shows another site; that does not change the submitted address.
    toolbar->ShowAddress(PrimarySite().homePage);
    QTest::mouseClick(&toolbar->m_btnBack, Qt::LeftButton);
    EXPECT_EQ(SavedUrlType(), 2);
    toolbar->m_btnHomePrimary.click();
    EXPECT_EQ(SavedUrlType(), 1);
    toolbar->m_btnForward.click();
    EXPECT_EQ(SavedUrlType(), 2);
    TakeRequests();
}

TEST_F(ShellTest, EnterElsewhereOnlySavesAndEscapeDoesNothing) {
    const auto toolbar = MakeToolBar();
    toolbar->urlType = 1;
    toolbar->m_editAddress.setText(SecondarySite().homePage);
    toolbar->activateWindow();
    toolbar->m_btnBack.setFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return toolbar->m_btnBack.hasFocus(); }));
    QTest::keyClick(&toolbar->m_btnBack, Qt::Key_Return);
    EXPECT_TRUE(TakeRequests().empty());
    EXPECT_EQ(SavedUrlType(), 1);
    EXPECT_TRUE(toolbar->isVisible());

    QFile::remove(QStringLiteral("NXconfig.ini"));
    QTest::keyClick(&toolbar->m_btnBack, Qt::Key_Escape);
    QTest::keyClick(&toolbar->m_editAddress, Qt::Key_Escape);
    EXPECT_TRUE(TakeRequests().empty());
    EXPECT_FALSE(SavedUrlType().has_value());
    EXPECT_TRUE(toolbar->isVisible());
}

TEST_F(ShellTest, FocusOnTheToolbarGoesToTheAddressBox) {
    const auto toolbar = MakeToolBar();
    toolbar->activateWindow();
    toolbar->setFocus();
    EXPECT_TRUE(QTest::qWaitFor([&] { return toolbar->m_editAddress.hasFocus(); }));
}

TEST_F(ShellTest, NavigationStateDrivesTheButtons) {
    const auto toolbar = MakeToolBar();
    const struct {
        NavState state;
    } cases[] = {{{1, 0, 0}}, {{0, 1, 0}}, {{0, 0, 1}}, {{1, 1, 1}}, {{0, 0, 0}}};
    for (const auto& c : cases) {
        toolbar->ShowNavState(c.state);
        EXPECT_EQ(toolbar->m_btnBack.isEnabled(), c.state.canGoBack == 1);
        EXPECT_EQ(toolbar->m_btnBack.m_bDisabledLook, c.state.canGoBack == 0);
        EXPECT_EQ(toolbar->m_btnForward.isEnabled(), c.state.canGoForward == 1);
        EXPECT_EQ(toolbar->m_btnForward.m_bDisabledLook, c.state.canGoForward == 0);
        EXPECT_EQ(toolbar->m_btnStop.isVisible(), c.state.isLoading == 1);
        EXPECT_EQ(toolbar->m_btnRefresh.isVisible(), c.state.isLoading == 0);
    }
}

TEST_F(ShellTest, AddressAndBoundLook) {
    const auto toolbar = MakeToolBar();
    toolbar->ShowAddress(SecondarySite().homePage);
    toolbar->ShowAddress(QString());
    EXPECT_EQ(toolbar->m_editAddress.text(), SecondarySite().homePage);
    EXPECT_TRUE(toolbar->m_strAddress.isEmpty());

    toolbar->ShowBound(true);
    EXPECT_TRUE(toolbar->m_btnBind.m_bDisabledLook);
    EXPECT_FALSE(toolbar->m_btnBind.isEnabled());
    toolbar->ShowBound(false);
    EXPECT_FALSE(toolbar->m_btnBind.m_bDisabledLook);
    EXPECT_TRUE(toolbar->m_btnBind.isEnabled());
}

}  // namespace

// The application object lives in main: the browser runtime linked into the client must see it
// destroyed before the program's static objects are.
int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    CSkinManager::GetInstance()->SetProfile(SkinProfile::Client);
    return RUN_ALL_TESTS();
}
