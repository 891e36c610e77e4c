// The client shell without a browser: the toolbar (look, layout, commands, the saved site), the
// browser's commands as actions and the keys they promise, the site profiles and start page, the
// error page text and the proxy switches for the runtime.
#include "client/browser/download_manager.h"
#include "client/browser/download_target.h"
#include "client/browser/error_page.h"
#include "client/browser/proxy_login.h"
#include "client/browser/simple_app.h"
#include "client/browser/simple_handler.h"
#include "client/browser/site_data.h"
#include "client/browser/site_zoom.h"
#include "client/browser/termination_signals.h"
#include "client/browser/typed_address.h"
#include "client/client_messages.h"
#include "client/resource.h"
#include "client/services/site_profile.h"
#include "client/ui/browser_actions.h"
#include "client/ui/find_bar.h"
#include "client/ui/toolbar_dialog.h"
#include "client/ui/window_placement.h"
#include "common/platform/ini.h"
#include "common/skin/image_ex.h"
#include "common/skin/program_look.h"
#include "common/skin/skin_manager.h"
#include "tests/client/client_test_support.h"
#include "tests/i18n/language_checks.h"
#include "tests/support/portal_process.h"
#include "tests/support/slowdown.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QAuthenticator>
#include <QDir>
#include <QFile>
#include <QProcessEnvironment>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <csignal>
#include <memory>
#include <optional>
#include <vector>

namespace {

using namespace qlclient;
using qltest::Control;
using qltest::HttpUrl;
using qltest::PortalProcess;
using qltest::SavedUrlType;

// Records the commands the toolbar gives in the order they come: "back", "home 2",
// "navigate <text>"... (the browser's commands as their actions are triggered, the toolbar's own
// requests as it makes them).
class RequestRecorder {
public:
    void Follow(BrowserActions& actions) {
        const auto record = [this](const char* name) {
            return [this, name] { requests.push_back(QString::fromLatin1(name)); };
        };
        QObject::connect(actions.Back(), &QAction::triggered, record("back"));
        QObject::connect(actions.Forward(), &QAction::triggered, record("forward"));
        QObject::connect(actions.Reload(), &QAction::triggered, record("reload"));
        QObject::connect(actions.Stop(), &QAction::triggered, record("stop"));
        QObject::connect(actions.HomePrimary(), &QAction::triggered, record("home 1"));
        QObject::connect(actions.HomeSecondary(), &QAction::triggered, record("home 2"));
    }
    void Follow(CToolBarDialog& toolbar) {
        QObject::connect(&toolbar, &CToolBarDialog::bindRequested,
                         [this] { requests.push_back(QStringLiteral("bind")); });
        QObject::connect(&toolbar, &CToolBarDialog::navigateRequested,
                         [this](const QString& address) {
                             requests.push_back(QStringLiteral("navigate ") + address);
                         });
    }
    QStringList requests;
};

// The toolbar's controls, by their names.
CSkinButton& Button(const CToolBarDialog& toolbar, const char* name) {
    return Control<CSkinButton>(toolbar, name);
}
AddressEdit& AddressBox(const CToolBarDialog& toolbar) {
    return Control<AddressEdit>(toolbar, "IDC_ADDRESS");
}

class ShellTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_dir.isValid());
        m_previousDir = QDir::currentPath();
        QDir::setCurrent(m_dir.path());
        m_recorder.Follow(*m_actions);
    }
    void TearDown() override { QDir::setCurrent(m_previousDir); }

    // A toolbar as the main window has it: initialised, 50 pixels high, shown, its buttons
    // standing for the actions of a window of its own (whose keys are not the toolbar's).
    std::unique_ptr<CToolBarDialog> MakeToolBar(int width = 800) {
        auto toolbar = std::make_unique<CToolBarDialog>(*m_actions);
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
    QWidget m_window;  // of the actions
    BrowserActions* m_actions = new BrowserActions(&m_window, {});
};

TEST_F(ShellTest, SiteProfilesFollowTheBuildTimeHosts) {
    // The hosts the build was configured with (by default "qalmex.com" and "ruivin.com"), and
    // their second-level labels ("qalmex", "ruivin").
    const QString primaryHost = PortalProcess::primaryHost();
    const QString secondaryHost = PortalProcess::secondaryHost();
    const auto label = [](const QString& host) { return host.section(QLatin1Char('.'), 0, -2); };

    const SiteProfile& primary = PrimarySite();
    EXPECT_EQ(static_cast<int>(primary.urlType), 1);
    EXPECT_EQ(primary.bareHost, primaryHost);
    EXPECT_EQ(primary.wwwHost, QStringLiteral("www.") + primaryHost);
    EXPECT_EQ(primary.cookieUrl, QStringLiteral("http://") + primaryHost);
    EXPECT_EQ(primary.marker, QLatin1Char('.') + label(primaryHost));
    EXPECT_EQ(primary.homePage, HttpUrl(PortalProcess::primaryWwwHost(), "/listagentinfo.html"));
    const SiteProfile& secondary = SecondarySite();
    EXPECT_EQ(static_cast<int>(secondary.urlType), 2);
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
    EXPECT_EQ(StartPage(UrlType::Primary), PrimarySite().homePage);
    for (const int other : {0, 2, 3, 7, -1, 1000}) {
        EXPECT_EQ(StartPage(static_cast<UrlType>(other)), SecondarySite().homePage) << other;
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
        EXPECT_EQ(static_cast<int>(UrlTypeFromAddress(c.address)), c.urlType)
            << c.address.toStdString();
    }
}

// The error page says in the program's language what went wrong, from the kind of error and the
// host; the browser's own text and code stand below it as the detail, never in the sentence.
TEST_F(ShellTest, ErrorPageSaysWhatWentWrongInTheLanguage) {
    const struct {
        QString url;
        int code;
        QString chinese;
        QString english;
    } cases[] = {
        {"http://no-such-host.invalid/", -105, "找不到服务器 no-such-host.invalid。",
         "The server no-such-host.invalid cannot be found."},
        {"http://127.0.0.1:9/x", -102, "服务器 127.0.0.1 拒绝了连接。",
         "The server 127.0.0.1 refused the connection."},
        {"https://www.x.com/", -118, "服务器 www.x.com 响应超时。",
         "The server www.x.com took too long to answer."},
        {"http://www.x.com/", -101, "与服务器 www.x.com 的连接中断了。",
         "The connection to the server www.x.com broke off."},
        {"https://www.x.com/", -202, "服务器 www.x.com 的安全证书无效。",
         "The security certificate of the server www.x.com is not valid."},
        {"http://www.x.com/", -130, "无法连接到代理服务器。",
         "Cannot connect to the proxy server."},
        {"http://", -300, "网址无效。", "The address is not valid."},
        {"foo:bar", -302, "不支持此类网址。", "This kind of address is not supported."},
        {"http://www.x.com/", -3, "无法连接到服务器 www.x.com。",
         "Cannot connect to the server www.x.com."},
        {"file:///nothing", -6, "找不到文件。", "The file cannot be found."},
    };
    for (const ProgramLanguage language : {ProgramLanguage::Chinese, ProgramLanguage::English}) {
        SCOPED_TRACE(language == ProgramLanguage::Chinese ? "Chinese" : "English");
        ASSERT_TRUE(UseProgramLanguage(language));
        const bool english = language == ProgramLanguage::English;
        for (const auto& c : cases) {
            SCOPED_TRACE(c.url.toStdString());
            EXPECT_EQ(ErrorPageSentence(c.url, c.code), english ? c.english : c.chinese);
            const QString html = ErrorPageHtml(c.url, QStringLiteral("net::ERR_X"), c.code);
            EXPECT_TRUE(html.contains(english ? c.english : c.chinese));
            EXPECT_TRUE(html.contains(english ? QStringLiteral("<h2>The page cannot be opened</h2>")
                                              : QStringLiteral("<h2>无法打开网页</h2>")));
            EXPECT_TRUE(html.contains((english ? QStringLiteral("Error: net::ERR_X (%1)")
                                               : QStringLiteral("错误：net::ERR_X (%1)"))
                                          .arg(c.code)));
            EXPECT_EQ(qltest::Cjk().match(html).hasMatch(), !english);
        }
    }
    UseProgramLanguage(ProgramLanguage::Chinese);

    // What comes from the address and the error is plain text, placeholders in it too.
    const QString html =
        ErrorPageHtml(QStringLiteral("http://a/?x=<b>&y=\"1\"%2"), QStringLiteral("<script>%1"), 7);
    EXPECT_TRUE(html.contains(QStringLiteral("网址：http://a/?x=&lt;b&gt;&amp;y=&quot;1&quot;%2")))
        << html.toStdString();
    EXPECT_TRUE(html.contains(QStringLiteral("错误：&lt;script&gt;%1 (7)"))) << html.toStdString();
    EXPECT_FALSE(html.contains(QStringLiteral("<script>")));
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

TEST_F(ShellTest, SoftwareOpenGlRenderersAreKnownByName) {
    const struct {
        const char* renderer;
        bool software;
    } cases[] = {
        {"llvmpipe (LLVM 15.0.6, 256 bits)", true},
        {"softpipe", true},
        {"Software Rasterizer", true},
        {"Mesa X11 swrast", true},
        {"SWR (LLVM 12.0.0, AVX2)", true},
        {"Mesa Intel(R) UHD Graphics 620 (KBL GT2)", false},
        {"AMD Radeon RX 6600 (navi23, LLVM 15.0.6, DRM 3.49, 6.1.0-18-amd64)", false},
        {"NVIDIA GeForce GTX 1650/PCIe/SSE2", false},
        {"virgl (Mesa 22.3.6)", false},
        {"", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SimpleApp::IsSoftwareRenderer(QString::fromLatin1(c.renderer)), c.software)
            << c.renderer;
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
    EXPECT_TRUE(Button(*toolbar, "IDC_BACK").isEnabled());
    EXPECT_FALSE(Button(*toolbar, "IDC_BACK").m_bDisabledLook);
    EXPECT_TRUE(Button(*toolbar, "IDC_FORWARD").isEnabled());
    EXPECT_FALSE(Button(*toolbar, "IDC_FORWARD").m_bDisabledLook);
    EXPECT_TRUE(Button(*toolbar, "IDC_STOP").isVisible());
    EXPECT_FALSE(Button(*toolbar, "IDC_REFRESH").isVisible());
    EXPECT_TRUE(AddressBox(*toolbar).text().isEmpty());
    EXPECT_TRUE(Button(*toolbar, "IDC_BIND").isEnabled());
    EXPECT_FALSE(Button(*toolbar, "IDC_BIND").m_bDisabledLook);

    const QFont& font = AddressBox(*toolbar).font();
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
        {&Button(*toolbar, "IDC_BACK"), {31, 31}, true, true},
        {&Button(*toolbar, "IDC_FORWARD"), {31, 31}, true, true},
        {&Button(*toolbar, "IDC_REFRESH"), {31, 31}, true, false},
        {&Button(*toolbar, "IDC_HOME_PRIMARY"), {96, 31}, true, false},
        {&Button(*toolbar, "IDC_HOME_SECONDARY"), {96, 31}, true, false},
        {&Button(*toolbar, "IDC_ENTER"), {31, 31}, true, true},
        {&Button(*toolbar, "IDC_BIND"), {86, 31}, false, true},
        {&Button(*toolbar, "IDC_STOP"), {31, 31}, true, false},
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
        EXPECT_EQ(Button(*toolbar, "IDC_BACK").geometry(), QRect(10, s.y, 31, 31));
        EXPECT_EQ(Button(*toolbar, "IDC_FORWARD").geometry(), QRect(50, s.y, 31, 31));
        EXPECT_EQ(Button(*toolbar, "IDC_REFRESH").geometry(), QRect(90, s.y, 31, 31));
        EXPECT_EQ(Button(*toolbar, "IDC_STOP").geometry(), QRect(90, s.y, 31, 31));
        EXPECT_EQ(Button(*toolbar, "IDC_HOME_PRIMARY").geometry(), QRect(130, s.y, 96, 31));
        EXPECT_EQ(Button(*toolbar, "IDC_HOME_SECONDARY").geometry(), QRect(235, s.y, 96, 31));
        EXPECT_EQ(AddressBox(*toolbar).geometry(), QRect(340, s.y, cx - 510, 31));
        EXPECT_EQ(Button(*toolbar, "IDC_ENTER").geometry(), QRect(cx - 160, s.y, 31, 31));
        EXPECT_EQ(Button(*toolbar, "IDC_BIND").geometry(), QRect(cx - 110, s.y, 86, 31));
    }
    const auto toolbar = MakeToolBar(800);
    EXPECT_EQ(AddressBox(*toolbar).width(), 290);
    EXPECT_EQ(Button(*toolbar, "IDC_ENTER").x(), 640);
    EXPECT_EQ(Button(*toolbar, "IDC_BIND").x(), 690);
    toolbar->resize(1000, 50);
    EXPECT_EQ(AddressBox(*toolbar).width(), 490);
}

TEST_F(ShellTest, EachButtonRequestsItsCommandAndSavesTheSiteWhereItShould) {
    const struct {
        const char* name;
        const char* button;
        const char* request;
        std::optional<int> saved;  // nullopt: the settings file is not written
    } cases[] = {
        {"back", "IDC_BACK", "back", 0},
        {"forward", "IDC_FORWARD", "forward", 0},
        {"refresh", "IDC_REFRESH", "reload", std::nullopt},
        {"stop", "IDC_STOP", "stop", std::nullopt},
        {"home primary", "IDC_HOME_PRIMARY", "home 1", 1},
        {"home secondary", "IDC_HOME_SECONDARY", "home 2", 2},
        {"bind", "IDC_BIND", "bind", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(QStringLiteral("NXconfig.ini"));
        const auto toolbar = MakeToolBar();
        toolbar->SetUrlType(static_cast<UrlType>(5));  // as read from the file at start
        CSkinButton& button = Button(*toolbar, c.button);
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
            AddressBox(*toolbar).setText(c.typed);
            if (useKey) {
                toolbar->activateWindow();
                AddressBox(*toolbar).setFocus();
                ASSERT_TRUE(QTest::qWaitFor([&] { return AddressBox(*toolbar).hasFocus(); },
                                            qltest::BoundMs(30000)));
                QTest::keyClick(&AddressBox(*toolbar), Qt::Key_Return);
            } else {
                QTest::mouseClick(&Button(*toolbar, "IDC_ENTER"), Qt::LeftButton);
            }
            EXPECT_EQ(TakeRequests(), QStringList{QStringLiteral("navigate ") + c.typed});
            EXPECT_EQ(SavedUrlType(), c.saved);
            EXPECT_EQ(toolbar->SubmittedAddress(), c.typed);
            EXPECT_TRUE(toolbar->isVisible());
        }
    }
}

TEST_F(ShellTest, EmptyAddressRequestsNothingButSavesTheSite) {
    const auto toolbar = MakeToolBar();
    toolbar->SetUrlType(static_cast<UrlType>(2));
    QTest::mouseClick(&Button(*toolbar, "IDC_ENTER"), Qt::LeftButton);
    EXPECT_TRUE(TakeRequests().empty());
    EXPECT_EQ(SavedUrlType(), 0);
}

TEST_F(ShellTest, BackAndForwardJudgeTheAddressLastSubmitted) {
    const auto toolbar = MakeToolBar();
    AddressBox(*toolbar).setText(SecondarySite().homePage);
    QTest::mouseClick(&Button(*toolbar, "IDC_ENTER"), Qt::LeftButton);
    // The browser shows another site; that does not change the submitted address.
    toolbar->ShowAddress(PrimarySite().homePage);
    QTest::mouseClick(&Button(*toolbar, "IDC_BACK"), Qt::LeftButton);
    EXPECT_EQ(SavedUrlType(), 2);
    Button(*toolbar, "IDC_HOME_PRIMARY").click();
    EXPECT_EQ(SavedUrlType(), 1);
    Button(*toolbar, "IDC_FORWARD").click();
    EXPECT_EQ(SavedUrlType(), 2);
    TakeRequests();
}

TEST_F(ShellTest, EnterElsewhereOnlySavesAndEscapeDoesNothing) {
    const auto toolbar = MakeToolBar();
    toolbar->SetUrlType(static_cast<UrlType>(1));
    AddressBox(*toolbar).setText(SecondarySite().homePage);
    toolbar->activateWindow();
    Button(*toolbar, "IDC_BACK").setFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return Button(*toolbar, "IDC_BACK").hasFocus(); },
                                qltest::BoundMs(30000)));
    QTest::keyClick(&Button(*toolbar, "IDC_BACK"), Qt::Key_Return);
    EXPECT_TRUE(TakeRequests().empty());
    EXPECT_EQ(SavedUrlType(), 1);
    EXPECT_TRUE(toolbar->isVisible());

    QFile::remove(QStringLiteral("NXconfig.ini"));
    QTest::keyClick(&Button(*toolbar, "IDC_BACK"), Qt::Key_Escape);
    QTest::keyClick(&AddressBox(*toolbar), Qt::Key_Escape);
    EXPECT_TRUE(TakeRequests().empty());
    EXPECT_FALSE(SavedUrlType().has_value());
    EXPECT_TRUE(toolbar->isVisible());
}

TEST_F(ShellTest, FocusOnTheToolbarGoesToTheAddressBox) {
    const auto toolbar = MakeToolBar();
    toolbar->activateWindow();
    toolbar->setFocus();
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return AddressBox(*toolbar).hasFocus(); }, qltest::BoundMs(30000)));
}

TEST_F(ShellTest, NavigationStateDrivesTheButtons) {
    const auto toolbar = MakeToolBar();
    const struct {
        NavState state;
    } cases[] = {{{1, 0, 0}}, {{0, 1, 0}}, {{0, 0, 1}}, {{1, 1, 1}}, {{0, 0, 0}}};
    for (const auto& c : cases) {
        m_actions->ShowNavState(c.state);
        EXPECT_EQ(Button(*toolbar, "IDC_BACK").isEnabled(), c.state.canGoBack == 1);
        EXPECT_EQ(Button(*toolbar, "IDC_BACK").m_bDisabledLook, c.state.canGoBack == 0);
        EXPECT_EQ(Button(*toolbar, "IDC_FORWARD").isEnabled(), c.state.canGoForward == 1);
        EXPECT_EQ(Button(*toolbar, "IDC_FORWARD").m_bDisabledLook, c.state.canGoForward == 0);
        EXPECT_EQ(Button(*toolbar, "IDC_STOP").isVisible(), c.state.isLoading == 1);
        EXPECT_EQ(Button(*toolbar, "IDC_REFRESH").isVisible(), c.state.isLoading == 0);
    }
}

TEST_F(ShellTest, AddressAndBoundLook) {
    const auto toolbar = MakeToolBar();
    toolbar->ShowAddress(SecondarySite().homePage);
    toolbar->ShowAddress(QString());
    EXPECT_EQ(AddressBox(*toolbar).text(), SecondarySite().homePage);
    EXPECT_TRUE(toolbar->SubmittedAddress().isEmpty());

    toolbar->ShowBound(true);
    EXPECT_TRUE(Button(*toolbar, "IDC_BIND").m_bDisabledLook);
    EXPECT_FALSE(Button(*toolbar, "IDC_BIND").isEnabled());
    toolbar->ShowBound(false);
    EXPECT_FALSE(Button(*toolbar, "IDC_BIND").m_bDisabledLook);
    EXPECT_TRUE(Button(*toolbar, "IDC_BIND").isEnabled());
}

// Every control of the toolbar and the find bar has a name in the program's language, the home
// buttons name their sites and the bind button says whether the computer is bound; Tab goes along
// the strip from left to right, then through the find bar.
TEST_F(ShellTest, ControlsAreNamedForScreenReadersInEitherLanguageAndTabGoesInOrder) {
    struct Expected {
        const char* object;
        const char* chinese;
        const char* english;
    };
    const Expected expected[] = {
        {"IDC_BACK", "后退", "Back"},
        {"IDC_FORWARD", "前进", "Forward"},
        {"IDC_REFRESH", "刷新", "Reload"},
        {"IDC_STOP", "停止", "Stop"},
        {"IDC_HOME_PRIMARY", "主站首页", "Home page of the main site"},
        {"IDC_HOME_SECONDARY", "姊妹站首页", "Home page of the sister site"},
        {"IDC_ADDRESS", "地址栏", "Address bar"},
        {"IDC_ENTER", "转到", "Go"},
        {"IDC_BIND", "绑定本机", "Bind this computer"},
    };
    for (const ProgramLanguage language : {ProgramLanguage::Chinese, ProgramLanguage::English}) {
        SCOPED_TRACE(language == ProgramLanguage::Chinese ? "Chinese" : "English");
        ASSERT_TRUE(UseProgramLanguage(language));
        const bool english = language == ProgramLanguage::English;
        QWidget window;
        BrowserActions actions(&window, {});
        CToolBarDialog toolbar(actions);
        toolbar.resize(800, 50);
        toolbar.InitDialog();
        toolbar.show();
        for (const Expected& e : expected) {
            const auto& control = Control<QWidget>(toolbar, e.object);
            QAccessibleInterface* accessible =
                QAccessible::queryAccessibleInterface(const_cast<QWidget*>(&control));
            ASSERT_NE(accessible, nullptr) << e.object;
            EXPECT_EQ(accessible->text(QAccessible::Name),
                      QString::fromUtf8(english ? e.english : e.chinese))
                << e.object;
        }
        EXPECT_TRUE(Button(toolbar, "IDC_HOME_PRIMARY")
                        .accessibleDescription()
                        .contains(PrimarySite().wwwHost));
        EXPECT_TRUE(Button(toolbar, "IDC_HOME_SECONDARY")
                        .accessibleDescription()
                        .contains(SecondarySite().wwwHost));
        const QString unbound = Button(toolbar, "IDC_BIND").accessibleDescription();
        toolbar.ShowBound(true);
        const QString bound = Button(toolbar, "IDC_BIND").accessibleDescription();
        EXPECT_NE(bound, unbound);
        EXPECT_EQ(bound, english ? QStringLiteral("This computer is bound to your account")
                                 : QStringLiteral("本机已绑定到您的账号"));
        toolbar.ShowBound(false);

        // Tab from the back button along the strip (stop in refresh's place: the browser starts
        // loading at once; the download indicator is hidden until the first download).
        QStringList order;
        QWidget* at = &Control<QWidget>(toolbar, "IDC_BACK");
        for (int i = 0; i < 12 && at != nullptr; ++i, at = at->nextInFocusChain()) {
            while (at != nullptr && !(at->isVisible() && at->isEnabled() &&
                                      (at->focusPolicy() & Qt::TabFocus) != 0)) {
                at = at->nextInFocusChain();
            }
            if (at == nullptr || order.contains(at->objectName())) {
                break;
            }
            order << at->objectName();
        }
        EXPECT_EQ(order,
                  (QStringList{"IDC_BACK", "IDC_FORWARD", "IDC_STOP", "IDC_HOME_PRIMARY",
                               "IDC_HOME_SECONDARY", "IDC_ADDRESS", "IDC_ENTER", "IDC_BIND"}))
            << order.join(u' ').toStdString();

        FindBar bar;
        bar.resize(800, FindBar::kHeight);
        bar.Open();
        for (const char* name : {"FindText", "FindPrevious", "FindNext", "FindClose"}) {
            const QWidget& control = Control<QWidget>(bar, name);
            EXPECT_FALSE(control.accessibleName().isEmpty()) << name;
            EXPECT_TRUE(control.focusPolicy() & Qt::TabFocus) << name;
        }
        const qltest::TranslationTexts translations(
            QStringLiteral(QL_SOURCE_DIR "/translations/qalmex_en.ts"), language);
        qltest::ExpectTextsIn(language, qltest::ShownTexts(toolbar, {"IDC_ADDRESS"}), translations);
        qltest::ExpectTextsIn(language, qltest::ShownTexts(bar), translations);
    }
    UseProgramLanguage(ProgramLanguage::Chinese);
}

// --- The browser's commands as actions --------------------------------------------------------

// A command that cannot act now (a disabled action) does nothing, whichever way it is given: its
// button is disabled with its disabled look, a trigger (the mouse's button, the context menu)
// neither acts nor saves the site.
TEST_F(ShellTest, DisabledCommandsDoNothingWhicheverWayTheyAreGiven) {
    const auto toolbar = MakeToolBar();
    toolbar->SetUrlType(UrlType::Primary);
    m_actions->ShowNavState({/*isLoading=*/0, /*canGoBack=*/0, /*canGoForward=*/0});
    for (const char* name : {"IDC_BACK", "IDC_FORWARD"}) {
        SCOPED_TRACE(name);
        CSkinButton& button = Button(*toolbar, name);
        EXPECT_FALSE(button.isEnabled());
        EXPECT_TRUE(button.m_bDisabledLook);
        QTest::mouseClick(&button, Qt::LeftButton);
    }
    for (QAction* action : {m_actions->Back(), m_actions->Forward(), m_actions->Stop()}) {
        action->trigger();
    }
    EXPECT_TRUE(TakeRequests().empty());
    EXPECT_FALSE(SavedUrlType().has_value());

    // Enabled again, the same trigger acts as the button does.
    m_actions->ShowNavState({/*isLoading=*/1, /*canGoBack=*/1, /*canGoForward=*/0});
    m_actions->Back()->trigger();
    m_actions->Stop()->trigger();
    EXPECT_EQ(TakeRequests(), (QStringList{QStringLiteral("back"), QStringLiteral("stop")}));
    EXPECT_EQ(SavedUrlType(), 0);
}

// The key table of README.md is the actions' keys: every key promised there is an action's
// shortcut, and every shortcut is promised there.
TEST_F(ShellTest, TheReadmeKeyTableIsTheActionsKeys) {
    QFile readme(QStringLiteral(QL_SOURCE_DIR "/README.md"));
    ASSERT_TRUE(readme.open(QIODevice::ReadOnly | QIODevice::Text));
    const QString text = QString::fromUtf8(readme.readAll());
    const QString marker =
        QStringLiteral("<!-- the key table: written by BrowserActions::KeyTableMarkdown");
    const qsizetype at = text.indexOf(marker);
    ASSERT_GE(at, 0) << "README.md has no key table";
    QStringList table;
    for (const QString& line : text.mid(at).split(QLatin1Char('\n')).mid(1)) {
        if (!line.startsWith(QLatin1Char('|'))) {
            break;
        }
        table << line;
    }
    const QString expected = m_actions->KeyTableMarkdown();
    EXPECT_EQ(table.join(QLatin1Char('\n')) + QLatin1Char('\n'), expected)
        << "README.md's key table should read:\n"
        << expected.toStdString();
    // The keys people look for first, by the names the README gives them.
    for (const char* keys : {"| F5, Ctrl+R |", "Ctrl+Shift+R |", "| Esc |", "| Alt+Left,",
                             "| Ctrl+L, F6 |", "| Ctrl+plus,", "| Ctrl+minus,", "| F11 |"}) {
        EXPECT_TRUE(expected.contains(QString::fromLatin1(keys))) << keys;
    }
}

TEST_F(ShellTest, KeysAreWrittenAsTheReadmeWritesThem) {
    const struct {
        QKeySequence keys;
        const char* text;
    } cases[] = {
        {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_R), "Ctrl+Shift+R"},
        {QKeySequence(Qt::CTRL | Qt::Key_Plus), "Ctrl+plus"},
        {QKeySequence(Qt::CTRL | Qt::Key_Minus), "Ctrl+minus"},
        {QKeySequence(Qt::CTRL | Qt::Key_Equal), "Ctrl+="},
        {QKeySequence(Qt::ALT | Qt::Key_Left), "Alt+Left"},
        {QKeySequence(Qt::Key_Escape), "Esc"},
        {QKeySequence(Qt::Key_F11), "F11"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(BrowserActions::KeyText(c.keys), QString::fromLatin1(c.text)) << c.text;
    }
}

// --- Typed addresses, zoom, the window's place, download names ----------------------------------

TEST_F(ShellTest, TypedAddressesAreTrimmedGivenASchemeOrRefused) {
    const struct {
        const char* typed;
        const char* url;  // what is loaded; empty: nothing
        int errorCode;    // why not
    } cases[] = {
        {" www.qalmex.com/agent/4.html", "http://www.qalmex.com/agent/4.html", 0},
        {"http://www.qalmex.com/agent/6.html ", "http://www.qalmex.com/agent/6.html", 0},
        {"www.qalmex.com:80/agent/5.html", "http://www.qalmex.com:80/agent/5.html", 0},
        {"\twww.ruivin.com/daili/\n", "http://www.ruivin.com/daili/", 0},
        {"localhost:8080", "http://localhost:8080", 0},
        {"localhost:8080/x?y=1", "http://localhost:8080/x?y=1", 0},
        {"qalmex.com", "http://qalmex.com", 0},
        {"HTTPS://www.qalmex.com/", "https://www.qalmex.com/", 0},
        {"http://www.qalmex.com/a b", "http://www.qalmex.com/a%20b", 0},
        {"about:blank", "about:blank", 0},
        {"view-source:http://www.qalmex.com/", "view-source:http://www.qalmex.com/", 0},
        {"", "", -300},
        {"   ", "", -300},
        {"http://", "", -300},
        {"http://exa mple/", "", -300},
        {"foo:bar", "", -302},
        {"javascript:alert(1)", "", -302},
        {"mailto:a@b.c", "", -302},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        const TypedAddress address = AddressFromTyped(QString::fromUtf8(c.typed));
        EXPECT_EQ(address.url.toString(QUrl::FullyEncoded), QString::fromUtf8(c.url));
        EXPECT_EQ(address.IsLoadable(), c.errorCode == 0);
        EXPECT_EQ(address.errorCode, c.errorCode);
        EXPECT_EQ(address.errorText.isEmpty(), c.errorCode == 0);
    }
}

TEST_F(ShellTest, ZoomMovesInStepsAndIsRememberedPerHost) {
    const struct {
        int from;
        int in;
        int out;
    } steps[] = {
        {100, 110, 90},  {110, 125, 100}, {90, 100, 80},    {25, 33, 25},
        {500, 500, 400}, {105, 110, 100}, {1000, 500, 500}, {1, 25, 25},
    };
    for (const auto& step : steps) {
        EXPECT_EQ(site_zoom::ZoomIn(step.from), step.in) << step.from;
        EXPECT_EQ(site_zoom::ZoomOut(step.from), step.out) << step.from;
    }

    ASSERT_TRUE(
        platform::WritePrivateProfileString(u"Setting", u"urlType", u"1", "./NXconfig.ini"));
    EXPECT_EQ(site_zoom::StoredPercent(QStringLiteral("www.qalmex.com")), 100);
    ASSERT_TRUE(site_zoom::Store(QStringLiteral("www.qalmex.com"), 125));
    ASSERT_TRUE(site_zoom::Store(QStringLiteral("WWW.RUIVIN.COM"), 80));
    ASSERT_TRUE(site_zoom::Store(QString(), 150));  // no host: nothing to remember
    EXPECT_EQ(site_zoom::StoredPercent(QStringLiteral("www.qalmex.com")), 125);
    EXPECT_EQ(site_zoom::StoredPercent(QStringLiteral("www.ruivin.com")), 80);
    EXPECT_EQ(site_zoom::StoredPercent(QStringLiteral("qalmex.com")), 100);
    EXPECT_EQ(site_zoom::StoredPercent(QString()), 100);
    EXPECT_EQ(SavedUrlType(), 1) << "[Setting] stays as it is";

    // Damaged values count as 100 %.
    for (const char16_t* value : {u"9999", u"-5", u"abc", u"", u"0"}) {
        ASSERT_TRUE(platform::WritePrivateProfileString(u"Zoom", u"www.qalmex.com", value,
                                                        "./NXconfig.ini"));
        EXPECT_EQ(site_zoom::StoredPercent(QStringLiteral("www.qalmex.com")), 100);
    }
}

TEST_F(ShellTest, WindowPlacementFitsTheScreen) {
    const struct {
        QRect available;
        QRect expected;
    } defaults[] = {
        {QRect(0, 0, 1920, 1080), QRect(410, 160, 1100, 760)},
        {QRect(0, 0, 1280, 800), QRect(90, 40, 1100, 720)},
        {QRect(0, 0, 1024, 600), QRect(51, 30, 921, 540)},
        {QRect(1920, 30, 1366, 738), QRect(2053, 67, 1100, 664)},
    };
    for (const auto& c : defaults) {
        EXPECT_EQ(DefaultWindowGeometry(c.available), c.expected) << c.available.width();
    }
    const QRect screen(0, 0, 1366, 768);
    const struct {
        const char* name;
        QRect saved;
        QRect fitted;
    } fits[] = {
        {"on screen", QRect(100, 50, 1000, 700), QRect(100, 50, 1000, 700)},
        {"right of the screen", QRect(1900, 50, 1000, 700), QRect(366, 50, 1000, 700)},
        {"above and left", QRect(-400, -300, 1000, 700), QRect(0, 0, 1000, 700)},
        {"larger than the screen", QRect(200, 100, 2500, 1400), QRect(0, 0, 1366, 768)},
        {"sticking out below", QRect(10, 500, 800, 600), QRect(10, 168, 800, 600)},
    };
    for (const auto& c : fits) {
        EXPECT_EQ(FitOnScreen(c.saved, screen), c.fitted) << c.name;
    }

    EXPECT_FALSE(ReadWindowPlacement().has_value());
    ASSERT_TRUE(
        platform::WritePrivateProfileString(u"Setting", u"urlType", u"2", "./NXconfig.ini"));
    ASSERT_TRUE(WriteWindowPlacement({QRect(-20, 35, 1200, 800), true}));
    const std::optional<WindowPlacement> read = ReadWindowPlacement();
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->geometry, QRect(-20, 35, 1200, 800));
    EXPECT_TRUE(read->maximized);
    EXPECT_EQ(SavedUrlType(), 2) << "[Setting] stays as it is";
    // A damaged section counts as none.
    for (const auto& [key, value] : {std::pair{u"Width", u"0"}, std::pair{u"Height", u"-3"},
                                     std::pair{u"Left", u""}, std::pair{u"Top", u""}}) {
        ASSERT_TRUE(WriteWindowPlacement({QRect(10, 10, 900, 600), false}));
        ASSERT_TRUE(platform::WritePrivateProfileString(u"Window", key, value, "./NXconfig.ini"));
        EXPECT_FALSE(ReadWindowPlacement().has_value())
            << QString::fromStdU16String(key).toStdString();
    }
}

TEST_F(ShellTest, DownloadNamesAreNeverTaken) {
    const QDir folder(m_dir.path());
    for (const char* existing : {"report.zip", "report (1).zip", "data.tar.gz", "README"}) {
        QFile file(folder.filePath(QString::fromLatin1(existing)));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    const struct {
        const char* suggested;
        QSet<QString> taken;
        const char* name;
    } cases[] = {
        {"new.zip", {}, "new.zip"},
        {"report.zip", {}, "report (2).zip"},
        {"new.zip", {QStringLiteral("new.zip")}, "new (1).zip"},
        {"data.tar.gz", {}, "data (1).tar.gz"},
        {"README", {}, "README (1)"},
        {"QLClient-9.9.zip", {}, "QLClient-9.9.zip"},
        {"../../etc/passwd", {}, "passwd"},
        {"", {}, "download"},
        {"..", {}, "download"},
        // Names a shell reads lose their dots; control characters go.
        {".bash_aliases", {}, "bash_aliases"},
        {"...profile", {}, "profile"},
        {" . .xsessionrc", {}, "xsessionrc"},
        {"C:\\Users\\.bashrc", {}, "bashrc"},
        {"re\x01po\nrt\x7f.zip", {}, "report (2).zip"},
        {"\xc2\x85list\xe2\x80\xaetxt.sh", {}, "listtxt.sh"},
        {".\t.", {}, "download"},
        // A link, dangling or not, is never written through.
        {"ghost.txt", {}, "ghost (1).txt"},
    };
    ASSERT_TRUE(QFile::link(folder.filePath(QStringLiteral("nowhere")),
                            folder.filePath(QStringLiteral("ghost.txt"))));
    for (const auto& c : cases) {
        EXPECT_EQ(DownloadManager::UniqueFileName(folder, QString::fromUtf8(c.suggested), c.taken),
                  QString::fromUtf8(c.name))
            << c.suggested;
    }
}

// The download folder that xdg-user-dirs names when Downloads was removed is the home folder;
// pages must not reach the shell's start files through it, nor through a hidden folder of home.
TEST_F(ShellTest, DownloadsNeverGoWhereAShellReads) {
    const QDir dir(m_dir.path());
    const QString home = dir.filePath(QStringLiteral("home"));
    ASSERT_TRUE(QDir().mkpath(home + QStringLiteral("/.config/autostart")));
    ASSERT_TRUE(QDir().mkpath(home + QStringLiteral("/文档/资料")));
    ASSERT_TRUE(QDir().mkpath(dir.filePath(QStringLiteral("data"))));
    ASSERT_TRUE(QDir().mkpath(dir.filePath(QStringLiteral("other-home"))));
    for (const QString& file :
         {home + QStringLiteral("/.bashrc"), dir.filePath(QStringLiteral("other-home/.profile"))}) {
        QFile start(file);
        ASSERT_TRUE(start.open(QIODevice::WriteOnly));
    }
    ASSERT_TRUE(QFile::link(home, dir.filePath(QStringLiteral("link-to-home"))));
    const QString fallback = home + QStringLiteral("/Downloads");
    const struct {
        const char* name;
        QString configured;
        QString chosen;
        const char* reason;  // a part of the reason; empty when the folder is taken
    } cases[] = {
        {"the home folder", home, fallback, "是主文件夹"},
        {"the home folder with a slash", home + QStringLiteral("/"), fallback, "是主文件夹"},
        {"a link to the home folder", dir.filePath(QStringLiteral("link-to-home")), fallback,
         "是主文件夹"},
        {"a folder above home", m_dir.path(), fallback, "包含主文件夹"},
        {"the root folder", QStringLiteral("/"), fallback, "包含主文件夹"},
        {"a hidden folder of home", home + QStringLiteral("/.config/autostart"), fallback,
         "隐藏文件夹"},
        {"a missing folder in a hidden one", home + QStringLiteral("/.bashrc.d/new"), fallback,
         "隐藏文件夹"},
        {"a folder with a shell's start file", dir.filePath(QStringLiteral("other-home")), fallback,
         ".profile"},
        {"none named", QString(), fallback, "没有指定"},
        {"a folder in home", home + QStringLiteral("/文档/资料"),
         home + QStringLiteral("/文档/资料"), ""},
        {"a folder elsewhere", dir.filePath(QStringLiteral("data")),
         dir.filePath(QStringLiteral("data")), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const DownloadFolderChoice choice = ChooseDownloadFolder(c.configured, home);
        EXPECT_EQ(choice.path, c.chosen);
        EXPECT_TRUE(choice.reason.contains(QString::fromUtf8(c.reason)) &&
                    (choice.reason.isEmpty() == (*c.reason == '\0')))
            << choice.reason.toStdString();
    }
    // Downloads itself a link to home: no folder is fit, and the reason says why.
    ASSERT_TRUE(QFile::link(home, fallback));
    const DownloadFolderChoice none = ChooseDownloadFolder(home, home);
    EXPECT_TRUE(none.path.isEmpty());
    EXPECT_TRUE(none.reason.contains(fallback)) << none.reason.toStdString();
}

// Only the cookie files stay; links inside the folder go, what they point to stays.
TEST_F(ShellTest, OnlyTheCookieFilesStayInTheStorageFolder) {
    const QDir dir(m_dir.path());
    const QString storage = dir.filePath(QStringLiteral("Cookies"));
    const QString outside = dir.filePath(QStringLiteral("outside.txt"));
    const QStringList files{QStringLiteral("Cookies"),
                            QStringLiteral("Cookies-journal"),
                            QStringLiteral("Local Storage/leveldb/000003.log"),
                            QStringLiteral("Session Storage/CURRENT"),
                            QStringLiteral("IndexedDB/http_www.ruivin.com_0.indexeddb.leveldb/LOG"),
                            QStringLiteral("Visited Links"),
                            QStringLiteral("History"),
                            QStringLiteral("Favicons-journal"),
                            QStringLiteral("Network Persistent State")};
    for (const QString& name : files + QStringList{QStringLiteral("../outside.txt")}) {
        const QString path = QDir(storage).filePath(name);
        ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("kept secret");
    }
    ASSERT_TRUE(QFile::link(outside, QDir(storage).filePath(QStringLiteral("Service Worker"))));

    ASSERT_TRUE(KeepOnlyCookies(QFile::encodeName(storage).toStdString()));
    EXPECT_EQ(
        QDir(storage).entryList(
            QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name),
        (QStringList{QStringLiteral("Cookies"), QStringLiteral("Cookies-journal")}));
    EXPECT_TRUE(QFile::exists(outside));
    // Nothing to do in a folder that is not there.
    EXPECT_TRUE(
        KeepOnlyCookies(QFile::encodeName(dir.filePath(QStringLiteral("none"))).toStdString()));
}

TEST_F(ShellTest, ProxyCredentialsComeFromTheProxyAddress) {
    const struct {
        const char* name;
        std::vector<std::pair<const char*, const char*>> variables;
        const char* host;
        const char* user;
        const char* password;
    } cases[] = {
        {"user and password",
         {{"http_proxy", "http://member:s3cret@127.0.0.1:3128/"}},
         "127.0.0.1",
         "member",
         "s3cret"},
        {"percent-encoded",
         {{"http_proxy", "http://d%C3%A9j%C3%A0:p%40ss%3Aword@Proxy.LAN:8080"}},
         "proxy.lan",
         "déjà",
         "p@ss:word"},
        {"without scheme", {{"https_proxy", "u:p@proxy.lan:3128"}}, "proxy.lan", "u", "p"},
        {"upper-case HTTPS_PROXY", {{"HTTPS_PROXY", "http://u:p@s.lan:1"}}, "s.lan", "u", "p"},
        {"no user", {{"http_proxy", "http://127.0.0.1:3128"}}, "127.0.0.1", nullptr, nullptr},
        {"upper-case HTTP_PROXY is not read",
         {{"HTTP_PROXY", "http://u:p@h:1"}},
         "h",
         nullptr,
         nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QProcessEnvironment environment;
        for (const auto& [name, value] : c.variables) {
            environment.insert(QString::fromLatin1(name), QString::fromLatin1(value));
        }
        const QHash<QString, ProxyCredentials> known = ProxyLogin::CredentialsOf(environment);
        const QString host = QString::fromLatin1(c.host);
        ASSERT_EQ(known.contains(host), c.user != nullptr);
        if (c.user != nullptr) {
            EXPECT_EQ(known.value(host).user, QString::fromUtf8(c.user));
            EXPECT_EQ(known.value(host).password, QString::fromUtf8(c.password));
        }
    }
}

// What the browser gets each time the proxy asks: the address's credentials once per request;
// the same request asking again means the proxy refused them, and the member is asked, saying
// so; a member who declines is asked again only when a page starts loading; while the member is
// being asked, other requests get nothing.
TEST_F(ShellTest, ProxyLoginAsksTheMemberWhereTheAddressHasNoCredentials) {
    QProcessEnvironment environment;
    environment.insert(QStringLiteral("http_proxy"),
                       QStringLiteral("http://member:old@proxy.lan:3128"));
    ProxyLogin login(environment);
    struct Asked {
        QString host;
        bool refused;
    };
    std::vector<Asked> asked;
    std::optional<ProxyCredentials> typed;
    QString nestedUser = QStringLiteral("(not asked)");
    login.SetAsker([&](const QString& host, bool refused) {
        asked.push_back({host, refused});
        // Another request meets the proxy while the member is being asked.
        QAuthenticator nested;
        login.Answer(QUrl(QStringLiteral("http://www.qalmex.com/favicon.ico")), &nested, host);
        nestedUser = nested.isNull() ? QString() : nested.user();
        return typed;
    });
    const QUrl page(QStringLiteral("http://www.qalmex.com/listagentinfo.html"));
    const QUrl other(QStringLiteral("http://www.ruivin.com/daili/"));
    const auto answer = [&](const QUrl& url) {
        QAuthenticator authenticator;
        authenticator.setRealm(QStringLiteral("proxy"));
        login.Answer(url, &authenticator, QStringLiteral("Proxy.LAN"));
        return authenticator.isNull()
                   ? QStringLiteral("(none)")
                   : authenticator.user() + QLatin1Char(':') + authenticator.password();
    };
    const struct {
        const char* step;
        QUrl url;
        std::optional<ProxyCredentials> typed;  // what the member types when asked
        const char* given;
        int asked;     // questions so far
        bool refused;  // the last question said the proxy refused
    } steps[] = {
        {"the address's credentials", page, {}, "member:old", 0, false},
        {"for another request too", other, {}, "member:old", 0, false},
        {"the same request again: refused", page, ProxyCredentials{"member", "new"}, "member:new",
         1, true},
        {"refused again", page, ProxyCredentials{"member", "newer"}, "member:newer", 2, true},
        {"declined", page, std::nullopt, "(none)", 3, true},
        {"not asked again for this page", other, ProxyCredentials{"x", "y"}, "(none)", 3, true},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.step);
        typed = step.typed;
        EXPECT_EQ(answer(step.url), QString::fromUtf8(step.given));
        ASSERT_EQ(static_cast<int>(asked.size()), step.asked);
        if (!asked.empty()) {
            EXPECT_EQ(asked.back().host, QStringLiteral("Proxy.LAN"));
            EXPECT_EQ(asked.back().refused, step.refused);
        }
    }
    EXPECT_TRUE(nestedUser.isEmpty())
        << "a request met while asking got " << nestedUser.toStdString();
    // A page starts loading: asked again.
    login.OnPageLoadStarted();
    typed = ProxyCredentials{QStringLiteral("member"), QStringLiteral("right")};
    EXPECT_EQ(answer(other), QStringLiteral("member:right"));
    EXPECT_EQ(asked.size(), 4u);
    EXPECT_FALSE(asked.back().refused);
}

// A long address shows its start while the member is not editing it, as in every browser.
TEST_F(ShellTest, LongAddressesShowTheirStart) {
    const auto toolbar = MakeToolBar(800);
    AddressEdit& box = AddressBox(*toolbar);
    const QString address = PrimarySite().homePage + QStringLiteral("?region=shandong&page=12");
    // Where the text's start is drawn: left of the cursor's place by the width of the text
    // before the cursor (the cursor's rectangle reaches a little beyond the place itself, so no
    // whole character may be cut off).
    const auto startX = [&] {
        const QRect cursor = box.inputMethodQuery(Qt::ImCursorRectangle).toRect();
        return cursor.left() -
               box.fontMetrics().horizontalAdvance(box.text().left(box.cursorPosition()));
    };
    const struct {
        const char* name;
        std::function<void()> act;
    } cases[] = {
        {"reported by the browser", [&] { toolbar->ShowAddress(address); }},
        {"the box left after editing",
         [&] {
             toolbar->activateWindow();
             box.setFocus();
             ASSERT_TRUE(QTest::qWaitFor([&] { return box.hasFocus(); }));
             QTest::keyClick(&box, Qt::Key_End);
             box.clearFocus();
         }},
        {"all of it selected by Ctrl+L", [&] { toolbar->FocusAddress(); }},
        {"brought back by Escape", [&] { toolbar->RestoreAddress(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.act();
        ASSERT_EQ(box.text(), address);
        const int start = startX();
        EXPECT_GT(start, box.contentsRect().left() - box.fontMetrics().averageCharWidth())
            << "the start is out of view";
        EXPECT_GT(start + box.fontMetrics().horizontalAdvance(address), box.contentsRect().right())
            << "the address fits: the case shows nothing";
    }
    EXPECT_EQ(box.selectedText(), address) << "Ctrl+L and Escape select all of it";
}

// Asked to end, the client ends its event loop rather than the process on the spot; afterwards
// the signals do what they did before.
TEST_F(ShellTest, TerminationSignalsReachTheEventLoop) {
    for (const int number : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(number);
        struct sigaction before {};
        sigaction(number, nullptr, &before);
        int calls = 0;
        {
            const TerminationSignals handlers([&calls] { ++calls; });
            ASSERT_TRUE(handlers.Installed());
            ASSERT_EQ(raise(number), 0);
            EXPECT_TRUE(QTest::qWaitFor([&] { return calls == 1; }));
        }
        struct sigaction after {};
        sigaction(number, nullptr, &after);
        EXPECT_EQ(after.sa_handler, before.sa_handler);
    }
}

// --- The toolbar's new parts, the find bar, the resting cursor ----------------------------------

TEST_F(ShellTest, AddressBoxKeepsWhatTheUserTypesAndEscapeBringsTheAddressBack) {
    const auto toolbar = MakeToolBar();
    AddressEdit& box = AddressBox(*toolbar);
    const QString shown = SecondarySite().homePage;
    toolbar->ShowAddress(shown);
    toolbar->activateWindow();
    box.setFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return box.hasFocus(); }, qltest::BoundMs(30000)));
    box.selectAll();
    QTest::keyClicks(&box, QStringLiteral("www.qal"));
    // The browser reports an address while the user types: the text typed stays.
    toolbar->ShowAddress(PrimarySite().homePage);
    EXPECT_EQ(box.text(), QStringLiteral("www.qal"));
    QTest::keyClick(&box, Qt::Key_Escape);
    EXPECT_EQ(box.text(), PrimarySite().homePage);
    EXPECT_EQ(box.selectedText(), PrimarySite().homePage);
    EXPECT_TRUE(TakeRequests().empty());

    // Submitted: the next address reported replaces the text.
    box.selectAll();
    QTest::keyClicks(&box, QStringLiteral("www.qalmex.com/agent/1.html"));
    QTest::keyClick(&box, Qt::Key_Return);
    EXPECT_EQ(TakeRequests(), QStringList{QStringLiteral("navigate www.qalmex.com/agent/1.html")});
    toolbar->ShowAddress(shown);
    EXPECT_EQ(box.text(), shown);
}

TEST_F(ShellTest, ZoomLevelShowsForAMomentInTheAddressBox) {
    const auto toolbar = MakeToolBar();
    AddressEdit& box = AddressBox(*toolbar);
    EXPECT_TRUE(box.ZoomShown().isEmpty());
    toolbar->ShowZoom(125);
    EXPECT_EQ(box.ZoomShown(), QStringLiteral("125%"));
    EXPECT_GT(box.textMargins().right(), 0) << "typed text stays clear of it";
    toolbar->ShowZoom(100);
    EXPECT_TRUE(box.ZoomShown().isEmpty());
    EXPECT_EQ(box.textMargins().right(), 0);
    toolbar->ShowZoom(90);
    EXPECT_EQ(box.ZoomShown(), QStringLiteral("90%"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return box.ZoomShown().isEmpty(); },
                                AddressEdit::kZoomShownMs + qltest::BoundMs(30000)));
}

TEST_F(ShellTest, DownloadIndicatorAppearsWithTheFirstDownload) {
    const auto toolbar = MakeToolBar(1000);
    const DownloadIndicator& indicator = Control<DownloadIndicator>(*toolbar, "DownloadIndicator");
    EXPECT_FALSE(indicator.isVisible());
    EXPECT_EQ(AddressBox(*toolbar).width(), 490);

    DownloadSummary summary;
    summary.state = DownloadSummary::State::InProgress;
    summary.fileName = QStringLiteral("report.zip");
    summary.folder = QStringLiteral("/home/u/下载");
    const struct {
        qint64 received;
        qint64 total;
        int percent;
    } progress[] = {{0, 0, -1}, {512, 0, -1}, {0, 2048, 0}, {1024, 2048, 50}, {2048, 2048, 100}};
    for (const auto& p : progress) {
        summary.receivedBytes = p.received;
        summary.totalBytes = p.total;
        toolbar->ShowDownloads(summary);
        EXPECT_EQ(indicator.ProgressPercent(), p.percent) << p.received << "/" << p.total;
        EXPECT_TRUE(indicator.toolTip().contains(QStringLiteral("report.zip")));
    }
    EXPECT_TRUE(indicator.isVisible());
    EXPECT_EQ(AddressBox(*toolbar).width(), 449);
    EXPECT_EQ(indicator.geometry(), QRect(799, 10, 31, 31));

    summary.state = DownloadSummary::State::Failed;
    summary.failure = QStringLiteral("Network error");
    toolbar->ShowDownloads(summary);
    EXPECT_TRUE(
        indicator.toolTip().contains(QStringLiteral("下载失败：report.zip（Network error）")));

    QSignalSpy open(toolbar.get(), &CToolBarDialog::openDownloadsRequested);
    QTest::mouseClick(&Control<DownloadIndicator>(*toolbar, "DownloadIndicator"), Qt::LeftButton);
    ASSERT_EQ(open.size(), 1);
    EXPECT_EQ(open.first().at(0).toString(), QStringLiteral("/home/u/下载"));
}

TEST_F(ShellTest, FindBarAsksForMatchesAndShowsTheCount) {
    FindBar bar;
    bar.resize(800, FindBar::kHeight);
    QSignalSpy asked(&bar, &FindBar::findRequested);
    QSignalSpy closed(&bar, &FindBar::closed);
    bar.Open();
    ASSERT_TRUE(QTest::qWaitFor([&] { return Control<QLineEdit>(bar, "FindText").hasFocus(); },
                                qltest::BoundMs(30000)));
    QTest::keyClicks(&Control<QLineEdit>(bar, "FindText"), QStringLiteral("QL"));
    ASSERT_EQ(asked.size(), 2);  // as the text grows
    EXPECT_EQ(asked.first().at(0).toString(), QStringLiteral("Q"));
    EXPECT_EQ(asked.last().at(0).toString(), QStringLiteral("QL"));
    EXPECT_FALSE(asked.last().at(1).toBool());

    const struct {
        int active;
        int total;
        const char* text;
        bool buttons;
    } results[] = {{3, 12, "第 3 项，共 12 项", true},
                   {0, 0, "无匹配项", false},
                   {1, 1, "第 1 项，共 1 项", true}};
    for (const auto& r : results) {
        bar.ShowResult(r.active, r.total);
        EXPECT_EQ(bar.CountText(), QString::fromUtf8(r.text));
        EXPECT_EQ(Control<CSkinButton>(bar, "FindNext").isEnabled(), r.buttons);
        EXPECT_EQ(Control<CSkinButton>(bar, "FindPrevious").m_bDisabledLook, !r.buttons);
    }
    QTest::keyClick(&Control<QLineEdit>(bar, "FindText"), Qt::Key_Return);
    EXPECT_FALSE(asked.last().at(1).toBool());
    QTest::keyClick(&Control<QLineEdit>(bar, "FindText"), Qt::Key_Return, Qt::ShiftModifier);
    EXPECT_TRUE(asked.last().at(1).toBool());
    Control<CSkinButton>(bar, "FindPrevious").click();
    EXPECT_TRUE(asked.last().at(1).toBool());

    asked.clear();
    QTest::keyClick(&Control<QLineEdit>(bar, "FindText"), Qt::Key_Escape);
    EXPECT_FALSE(bar.isVisible());
    EXPECT_EQ(closed.size(), 1);
    ASSERT_EQ(asked.size(), 1);
    EXPECT_TRUE(asked.first().at(0).toString().isEmpty()) << "the marks are cleared";

    // Opened again, it finds the text it still holds at once, all of it selected.
    bar.Open();
    EXPECT_EQ(Control<QLineEdit>(bar, "FindText").selectedText(), QStringLiteral("QL"));
    EXPECT_EQ(asked.last().at(0).toString(), QStringLiteral("QL"));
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
