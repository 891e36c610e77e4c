// The client as a browser that people use every day, against the stand-in portal under a real X
// server: the address box after redirects and typed addresses, the binding query after failed
// loads, the keys, find in page, zoom per site, the window's place, downloads, and the window at
// a scaled screen (run a second and third time with QT_SCALE_FACTOR 1.5 and 2).
//
// One program, one application object and one runtime start for every case; the program folder
// and the user's folders (downloads) are temporary.
#include "client/browser/browser_view.h"
#include "client/browser/download_manager.h"
#include "client/browser/simple_app.h"
#include "client/browser/simple_handler.h"
#include "client/resource.h"
#include "client/services/cookie_file.h"
#include "client/services/cookie_mirror.h"
#include "client/services/site_profile.h"
#include "client/services/site_services.h"
#include "client/ui/find_bar.h"
#include "client/ui/ql_client_dlg.h"
#include "client/ui/toolbar_dialog.h"
#include "common/platform/ini.h"
#include "common/skin/image_ex.h"
#include "common/skin/program_look.h"
#include "tests/client/browser_fixture.h"
#include "tests/client/client_test_support.h"
#include "tests/i18n/language_checks.h"
#include "tests/support/portal_process.h"
#include "tests/support/slowdown.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QJsonObject>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QNetworkCookie>
#include <QScreen>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QWebEngineCookieStore>
#include <QWebEngineProfile>

#include <cmath>
#include <memory>
#include <optional>

namespace {

using namespace qlclient;
using qltest::Control;
using qltest::PortalProcess;
using qltest::PortalRequest;
using qltest::RecordedClient;
using qltest::RunEventsUntil;

qltest::BrowserRun g_shared;

const char kSettingsFile[] = "./NXconfig.ini";

std::u16string U16(const QString& text) {
    return text.toStdU16String();
}

QString ReadSetting(const QString& section, const QString& key) {
    return QString::fromStdU16String(
        platform::GetPrivateProfileString(U16(section), U16(key), u"", kSettingsFile));
}

class BrowsingTest : public qltest::BrowserFixture {
protected:
    static QString PrimaryUrl(const char* path) {
        return qltest::HttpUrl(PortalProcess::primaryWwwHost(), path);
    }

    // The window active, so that its keys reach it as a user's would.
    static void Activate(RecordedClient& client) {
        client.window.activateWindow();
        client.window.raise();
        EXPECT_TRUE(QTest::qWaitForWindowActive(&client.window, qltest::BoundMs(30000)));
    }

    // A key pressed while the page has the focus.
    static void PressOnPage(RecordedClient& client, int key,
                            Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        Activate(client);
        QWidget* page = client.window.Browser()->focusProxy();
        ASSERT_NE(page, nullptr);
        page->setFocus();
        ASSERT_TRUE(RunEventsUntil([&] { return page->hasFocus(); }, kLoadWaitMs));
        QTest::keyClick(page, static_cast<Qt::Key>(key), modifiers);
    }

    static CToolBarDialog& ToolBar(RecordedClient& client) { return *client.window.ToolBar(); }

    // Right-clicks the page and triggers the item `index` of the context menu ("后退", "前进",
    // -, "打印", "查看源").
    static void TriggerMenuItem(RecordedClient& client, int index) {
        QMenu* menu = RightClickMenu(client.window.Browser(), QStringLiteral("login-state"));
        ASSERT_NE(menu, nullptr);
        menu->actions().at(index)->trigger();
        menu->close();
    }

    // Requests for the binding state that the portal received since the log was cleared, waiting
    // `waitMs` for one more than `atLeast`.
    static int StateRequests(int atLeast = 0, int waitMs = 3000) {
        int count = 0;
        RunEventsUntil(
            [&] {
                count = 0;
                for (const PortalRequest& r : Shared().portal->requests()) {
                    if (r.pathOnly() == QStringLiteral("/ashx/ClientHWHandler.ashx") &&
                        r.query(QStringLiteral("op")) == QStringLiteral("HW_STATE")) {
                        ++count;
                    }
                }
                return count > atLeast;
            },
            waitMs);
        return count;
    }
};

// --- The address box ----------------------------------------------------------------------------

// The portal answers a log-in or log-out on the agent list page with a redirect back to the page
// shown: the committed address does not change, and the box must still leave the text typed.
TEST_F(BrowsingTest, AddressBoxShowsTheCommittedAddressAfterEveryLoad) {
    ASSERT_TRUE(platform::WritePrivateProfileString(u"Setting", u"urlType", u"1", kSettingsFile));
    const auto client = OpenClient();
    ASSERT_EQ(client->window.MainFrameUrl(), PrimaryHome());
    const struct {
        const char* name;
        QString typed;
    } cases[] = {
        {"log-in redirect", PrimaryUrl("/login?username=demo&password=demo123")},
        {"log-out redirect", PrimaryUrl("/logout")},
        {"root redirect", PrimaryUrl("/")},
        {"the page itself", PrimaryHome()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(LoadAndWait(*client, PrimaryHome(), [&] { TypeAndEnter(*client, c.typed); }));
        EXPECT_TRUE(PortalReceived(c.typed));
        EXPECT_EQ(AddressBox(*client).text(), PrimaryHome());
        EXPECT_EQ(client->window.MainFrameUrl(), PrimaryHome());
    }
}

TEST_F(BrowsingTest, TypedTextStaysInTheBoxWhileItsLoadIsPending) {
    const auto client = OpenClient();
    // Pending for long enough to be seen pending, even on a busy machine.
    const QString typed =
        QStringLiteral("  ") + SecondarySite().wwwHost + QStringLiteral("/slow?s=10");
    const QString loaded = SecondaryUrl("/slow?s=10");
    client->loadsEnded.clear();
    TypeAndEnter(*client, typed);
    ASSERT_TRUE(PortalReceived(loaded));
    ASSERT_TRUE(client->window.Browser()->IsLoading());
    EXPECT_EQ(AddressBox(*client).text(), typed);
    ASSERT_TRUE(WaitLoaded(*client, loaded));
    EXPECT_EQ(AddressBox(*client).text(), loaded);
}

// What a typed address loads: blanks dropped, http:// added, host:port taken as a host; what
// cannot be loaded shows the error page with the text typed, never a blank page.
TEST_F(BrowsingTest, TypedAddressesReachThePortalOrShowTheErrorPage) {
    const auto client = OpenClient();
    const QString www = PortalProcess::primaryWwwHost();
    const struct {
        QString typed;
        QString received;  // what the portal must receive; empty: the error page
        QString sentence;  // the error page's sentence for the text typed
        QString error;     // and the browser's error under it
    } cases[] = {
        {QStringLiteral(" ") + www + QStringLiteral("/agent/4.html"),
         PrimaryUrl("/agent/4.html"),
         {},
         {}},
        {PrimaryUrl("/agent/6.html") + QStringLiteral(" "), PrimaryUrl("/agent/6.html"), {}, {}},
        {www + QStringLiteral(":80/agent/5.html"), PrimaryUrl("/agent/5.html"), {}, {}},
        {QStringLiteral("\t") + www + QStringLiteral("/agent/3.html\n"),
         PrimaryUrl("/agent/3.html"),
         {},
         {}},
        {QStringLiteral("http://"),
         {},
         QStringLiteral("网址无效。"),
         QStringLiteral("net::ERR_INVALID_URL (-300)")},
        {QStringLiteral("foo:bar"),
         {},
         QStringLiteral("不支持此类网址。"),
         QStringLiteral("net::ERR_UNKNOWN_URL_SCHEME (-302)")},
        {QStringLiteral("http://exa mple/"),
         {},
         QStringLiteral("网址无效。"),
         QStringLiteral("net::ERR_INVALID_URL (-300)")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed.toStdString());
        if (!c.received.isEmpty()) {
            ASSERT_TRUE(LoadAndWait(*client, c.received, [&] { TypeAndEnter(*client, c.typed); }));
            EXPECT_TRUE(PortalReceived(c.received));
            EXPECT_EQ(AddressBox(*client).text(), c.received);
            EXPECT_FALSE(
                PageText(client->window.Browser()).contains(QStringLiteral("无法打开网页")));
            continue;
        }
        client->loadsEnded.clear();
        Shared().portal->clearRequests();
        TypeAndEnter(*client, c.typed);
        ASSERT_TRUE(WaitLoaded(*client));
        const QString text = PageText(client->window.Browser());
        EXPECT_TRUE(text.contains(QStringLiteral("无法打开网页"))) << text.toStdString();
        EXPECT_TRUE(text.contains(c.sentence)) << text.toStdString();
        EXPECT_TRUE(text.contains(QStringLiteral("错误：") + c.error)) << text.toStdString();
        EXPECT_TRUE(text.contains(QStringLiteral("网址：") + c.typed.trimmed()))
            << text.toStdString();
        EXPECT_EQ(AddressBox(*client).text(), c.typed);
        EXPECT_TRUE(Shared().portal->requests().isEmpty());
    }
    // The error pages are entries of the history; going back and forward the box shows each
    // one's text typed again.
    for (const QString& shown :
         {QStringLiteral("foo:bar"), QStringLiteral("http://"), PrimaryUrl("/agent/3.html")}) {
        SCOPED_TRACE(shown.toStdString());
        client->loadsEnded.clear();
        ToolButton(*client, "IDC_BACK").click();
        ASSERT_TRUE(WaitLoaded(*client));
        EXPECT_EQ(AddressBox(*client).text(), shown);
    }
    client->loadsEnded.clear();
    ToolButton(*client, "IDC_FORWARD").click();
    ASSERT_TRUE(WaitLoaded(*client));
    EXPECT_EQ(AddressBox(*client).text(), QStringLiteral("http://"));
}

// The binding state is asked once per page that loaded: a link that fails reports the failure
// while the page being left is still the main frame's, and that must not ask again for it.
TEST_F(BrowsingTest, OnlyPagesThatLoadedAskForTheBindingState) {
    QWebEngineCookieStore* store = Shared().runtime->Profile()->cookieStore();
    QNetworkCookie session("ASP.NET_SessionId", "failedlink1");
    session.setDomain(QLatin1Char('.') + SecondarySite().bareHost);
    session.setPath(QStringLiteral("/"));
    store->setCookie(session, QUrl(SecondarySite().cookieUrl));
    CookieMirror* mirror =
        CookieMirror::Of(store, QDir::current().absoluteFilePath(kBrowserCookieFile));
    ASSERT_TRUE(RunEventsUntil(
        [&] { return !mirror->CookiesFor(QUrl(SecondarySite().cookieUrl), true).empty(); },
        kLoadWaitMs));

    const auto client = OpenClient();
    ASSERT_EQ(StateRequests(), 1) << "the start page";
    const struct {
        const char* link;
        QString landing;
        int requests;  // binding-state requests after the click
    } cases[] = {
        {"link-invalid", QStringLiteral("http://no-such-host.invalid/"), 0},
        {"link-new-tab", SecondaryUrl("/agent/2.html"), 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.link);
        // The home page's own request is awaited and then forgotten, so that it cannot be taken
        // for one of the link's (the log still holds earlier pages' requests until cleared).
        Shared().portal->clearRequests();
        ASSERT_TRUE(LoadAndWait(*client, SecondaryHome(),
                                [&] { ToolButton(*client, "IDC_HOME_SECONDARY").click(); }));
        ASSERT_EQ(StateRequests(0, kLoadWaitMs), 1) << "the home page's own request";
        ASSERT_TRUE(RunEventsUntil([&] { return !client->window.Services().CookieQueryBusy(); },
                                   kLoadWaitMs));
        Shared().portal->clearRequests();
        ASSERT_TRUE(LoadAndWait(*client, c.landing, [&] {
            Click(client->window.Browser(), QString::fromLatin1(c.link));
        }));
        EXPECT_EQ(StateRequests(c.requests), c.requests);
    }
    store->deleteAllCookies();
    EXPECT_TRUE(RunEventsUntil(
        [&] { return mirror->CookiesFor(QUrl(SecondarySite().cookieUrl), true).empty(); },
        kLoadWaitMs));
}

// --- Keys ---------------------------------------------------------------------------------------

TEST_F(BrowsingTest, ReloadKeysReloadAndBypassTheCacheWhereAsked) {
    const auto client = OpenClient();
    const struct {
        const char* name;
        int key;
        Qt::KeyboardModifiers modifiers;
        const char* cacheControl;  // what the reload asks of caches on the way
    } cases[] = {
        {"F5", Qt::Key_F5, Qt::NoModifier, "max-age=0"},
        {"Ctrl+R", Qt::Key_R, Qt::ControlModifier, "max-age=0"},
        {"Ctrl+F5", Qt::Key_F5, Qt::ControlModifier, "no-cache"},
        {"Shift+F5", Qt::Key_F5, Qt::ShiftModifier, "no-cache"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Shared().portal->clearRequests();
        ASSERT_TRUE(LoadAndWait(*client, SecondaryHome(),
                                [&] { PressOnPage(*client, c.key, c.modifiers); }));
        const auto request = Shared().portal->waitForRequest(
            [&](const PortalRequest& r) { return r.url == SecondaryHome(); });
        ASSERT_TRUE(request.has_value());
        EXPECT_EQ(request->header(QStringLiteral("Cache-Control")),
                  QString::fromLatin1(c.cacheControl));
    }
}

TEST_F(BrowsingTest, EscapeStopsALoadAndRestoresTheAddressBox) {
    const auto client = OpenClient();
    const QString slow = SecondaryUrl("/slow?s=120");
    for (const bool inAddressBox : {false, true}) {
        SCOPED_TRACE(inAddressBox ? "in the address box" : "on the page");
        client->loadsEnded.clear();
        TypeAndEnter(*client, slow);
        ASSERT_TRUE(PortalReceived(slow));
        ASSERT_TRUE(RunEventsUntil([&] { return ToolButton(*client, "IDC_STOP").isVisible(); },
                                   kLoadWaitMs));
        if (inAddressBox) {
            Activate(*client);
            AddressBox(*client).setFocus();
            QTest::keyClicks(&AddressBox(*client), QStringLiteral("xyz"));
            QTest::keyClick(&AddressBox(*client), Qt::Key_Escape);
        } else {
            PressOnPage(*client, Qt::Key_Escape);
        }
        ASSERT_TRUE(WaitLoaded(*client));
        EXPECT_TRUE(ToolButton(*client, "IDC_REFRESH").isVisible());
        EXPECT_EQ(client->window.MainFrameUrl(), SecondaryHome());
        EXPECT_EQ(AddressBox(*client).text(), SecondaryHome());
        EXPECT_TRUE(client->window.isVisible());
    }
    // Not loading: Escape in the box only brings back the address, all of it selected.
    Activate(*client);
    AddressBox(*client).setFocus();
    AddressBox(*client).selectAll();
    QTest::keyClicks(&AddressBox(*client), QStringLiteral("half typed"));
    QTest::keyClick(&AddressBox(*client), Qt::Key_Escape);
    EXPECT_EQ(AddressBox(*client).text(), SecondaryHome());
    EXPECT_EQ(AddressBox(*client).selectedText(), SecondaryHome());
    EXPECT_TRUE(client->window.isVisible());
}

// Escape in the find bar is the bar's, also while a page loads: the bar closes, the load goes on
// (and the page's Escape still stops it).
TEST_F(BrowsingTest, EscapeInTheFindBarClosesItAndLeavesTheLoad) {
    const auto client = OpenClient();
    const QString slow = SecondaryUrl("/slow?s=120");
    client->loadsEnded.clear();
    TypeAndEnter(*client, slow);
    ASSERT_TRUE(PortalReceived(slow));
    ASSERT_TRUE(
        RunEventsUntil([&] { return ToolButton(*client, "IDC_STOP").isVisible(); }, kLoadWaitMs));
    PressOnPage(*client, Qt::Key_F, Qt::ControlModifier);
    FindBar* bar = client->window.FindBar();
    QLineEdit& text = Control<QLineEdit>(*bar, "FindText");
    ASSERT_TRUE(RunEventsUntil([&] { return text.hasFocus(); }, kLoadWaitMs));
    QTest::keyClick(&text, Qt::Key_Escape);
    EXPECT_FALSE(bar->isVisible());
    EXPECT_TRUE(client->window.Browser()->IsLoading());
    EXPECT_TRUE(ToolButton(*client, "IDC_STOP").isVisible());
    PressOnPage(*client, Qt::Key_Escape);
    ASSERT_TRUE(WaitLoaded(*client));
    EXPECT_EQ(client->window.MainFrameUrl(), SecondaryHome());
}

TEST_F(BrowsingTest, HistoryKeysMouseButtonsAndContextMenuGoBackAndForward) {
    const auto client = OpenClient();
    const QString agent = SecondaryUrl("/agent/1.html");
    ASSERT_TRUE(LoadAndWait(*client, agent, [&] { TypeAndEnter(*client, agent); }));
    const struct {
        const char* name;
        std::function<void()> back;
        std::function<void()> forward;
    } cases[] = {
        {"Alt+Left, Alt+Right", [&] { PressOnPage(*client, Qt::Key_Left, Qt::AltModifier); },
         [&] { PressOnPage(*client, Qt::Key_Right, Qt::AltModifier); }},
        {"mouse buttons",
         [&] { QTest::mouseClick(client->window.Browser()->focusProxy(), Qt::BackButton); },
         [&] { QTest::mouseClick(client->window.Browser()->focusProxy(), Qt::ForwardButton); }},
        {"context menu", [&] { TriggerMenuItem(*client, 0); },
         [&] { TriggerMenuItem(*client, 1); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(QStringLiteral("NXconfig.ini"));
        ASSERT_TRUE(LoadAndWait(*client, SecondaryHome(), c.back));
        EXPECT_EQ(AddressBox(*client).text(), SecondaryHome());
        // As the back button: the site of the address submitted last is saved.
        EXPECT_EQ(qltest::SavedUrlType(), 2);
        ASSERT_TRUE(LoadAndWait(*client, agent, c.forward));
        EXPECT_EQ(AddressBox(*client).text(), agent);
    }
    // With nothing to go forward to, the key does what the disabled button does: nothing.
    QFile::remove(QStringLiteral("NXconfig.ini"));
    const int requests = Shared().portal->requests().size();
    PressOnPage(*client, Qt::Key_Right, Qt::AltModifier);
    QTest::qWait(300);
    EXPECT_EQ(client->window.MainFrameUrl(), agent);
    EXPECT_EQ(Shared().portal->requests().size(), requests);
    EXPECT_FALSE(qltest::SavedUrlType().has_value());
}

TEST_F(BrowsingTest, AddressKeysAndAClickSelectTheWholeAddress) {
    const auto client = OpenClient();
    AddressEdit& box = AddressBox(*client);
    const struct {
        const char* name;
        std::function<void()> act;
    } cases[] = {
        {"Ctrl+L", [&] { PressOnPage(*client, Qt::Key_L, Qt::ControlModifier); }},
        {"F6", [&] { PressOnPage(*client, Qt::Key_F6); }},
        {"click",
         [&] {
             Activate(*client);
             client->window.Browser()->focusProxy()->setFocus();
             QTest::mouseClick(&box, Qt::LeftButton, Qt::NoModifier, QPoint(20, 15));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.act();
        ASSERT_TRUE(RunEventsUntil([&] { return box.hasFocus(); }, kLoadWaitMs));
        EXPECT_EQ(box.selectedText(), SecondaryHome());
    }
    // A second click (not a double click) places the cursor.
    QTest::mouseClick(&box, Qt::LeftButton, Qt::NoModifier, QPoint(20, 15),
                      QApplication::doubleClickInterval() + 100);
    EXPECT_TRUE(box.selectedText().isEmpty());
}

TEST_F(BrowsingTest, PrintFullScreenAndFindKeys) {
    const auto client = OpenClient();
    {
        SCOPED_TRACE("Ctrl+P");
        EXPECT_TRUE(
            ShowsThePrintDialog([&] { PressOnPage(*client, Qt::Key_P, Qt::ControlModifier); }));
    }
    {
        SCOPED_TRACE("F11");
        const QRect before = client->window.geometry();
        PressOnPage(*client, Qt::Key_F11);
        EXPECT_TRUE(RunEventsUntil([&] { return client->window.isFullScreen(); }, kLoadWaitMs));
        PressOnPage(*client, Qt::Key_F11);
        EXPECT_TRUE(RunEventsUntil(
            [&] { return !client->window.isFullScreen() && client->window.geometry() == before; },
            kLoadWaitMs));
    }
    {
        SCOPED_TRACE("Ctrl+F");
        PressOnPage(*client, Qt::Key_F, Qt::ControlModifier);
        FindBar* bar = client->window.FindBar();
        ASSERT_TRUE(RunEventsUntil([&] { return bar->isVisible(); }, kLoadWaitMs));
        EXPECT_TRUE(Control<QLineEdit>(*bar, "FindText").hasFocus());
        EXPECT_EQ(bar->geometry().top(), CQLClientDlg::kToolBarHeight);
        EXPECT_TRUE(RunEventsUntil(
            [&] {
                return client->window.Browser()->geometry().top() ==
                       CQLClientDlg::kToolBarHeight + FindBar::kHeight;
            },
            kLoadWaitMs));
        QTest::keyClick(&Control<QLineEdit>(*bar, "FindText"), Qt::Key_Escape);
        EXPECT_FALSE(bar->isVisible());
        EXPECT_TRUE(RunEventsUntil(
            [&] {
                return client->window.Browser()->geometry().top() == CQLClientDlg::kToolBarHeight;
            },
            kLoadWaitMs));
    }
}

// --- Find, zoom
// -----------------------------------------------------------------------------------

TEST_F(BrowsingTest, FindCountsMatchesWithoutRegardToCase) {
    const auto client = OpenClient();
    BrowserView* browser = client->window.Browser();
    // The site's name, written in capitals on the page ("RUIVIN.COM"), searched in small letters.
    const QString term = SecondarySite().bareHost.section(QLatin1Char('.'), 0, 0).toLower();
    const int onPage =
        RunJavaScript(browser, QStringLiteral("document.body.innerText.toLowerCase().split('%1')"
                                              ".length - 1")
                                   .arg(term))
            .toInt();
    ASSERT_GE(onPage, 2);

    PressOnPage(*client, Qt::Key_F, Qt::ControlModifier);
    FindBar* bar = client->window.FindBar();
    ASSERT_TRUE(RunEventsUntil([&] { return Control<QLineEdit>(*bar, "FindText").hasFocus(); },
                               kLoadWaitMs));
    const auto countIs = [&](int active) {
        const QString expected = QStringLiteral("第 %1 项，共 %2 项").arg(active).arg(onPage);
        EXPECT_TRUE(RunEventsUntil([&] { return bar->CountText() == expected; }, kLoadWaitMs))
            << bar->CountText().toStdString() << " instead of " << expected.toStdString();
    };
    QTest::keyClicks(&Control<QLineEdit>(*bar, "FindText"), term);
    countIs(1);
    QTest::keyClick(&Control<QLineEdit>(*bar, "FindText"), Qt::Key_Return);
    countIs(2);
    QTest::keyClick(&Control<QLineEdit>(*bar, "FindText"), Qt::Key_Return, Qt::ShiftModifier);
    countIs(1);
    Control<CSkinButton>(*bar, "FindNext").click();
    countIs(2);
    Control<CSkinButton>(*bar, "FindPrevious").click();
    countIs(1);

    ShotOfWindow(*client, QStringLiteral("client-find-bar"));

    QTest::keyClicks(&Control<QLineEdit>(*bar, "FindText"), QStringLiteral("zzq"));
    EXPECT_TRUE(RunEventsUntil([&] { return bar->CountText() == QStringLiteral("无匹配项"); },
                               kLoadWaitMs));
    EXPECT_FALSE(Control<CSkinButton>(*bar, "FindNext").isEnabled());
    Control<CSkinButton>(*bar, "FindClose").click();
    EXPECT_FALSE(bar->isVisible());
    // The page has the keys again.
    EXPECT_TRUE(RunEventsUntil([&] { return browser->focusProxy()->hasFocus(); }, kLoadWaitMs));
}

TEST_F(BrowsingTest, ZoomIsKeptPerSiteAcrossARestart) {
    ASSERT_TRUE(platform::WritePrivateProfileString(u"Setting", u"urlType", u"2", kSettingsFile));
    QByteArray settingBefore;
    // The page's own view of the zoom: its device pixel ratio.
    const auto pageZoomIs = [](RecordedClient& client, int percent) {
        return RunEventsUntil(
            [&] {
                const double ratio = RunJavaScript(client.window.Browser(),
                                                   QStringLiteral("window.devicePixelRatio"))
                                         .toDouble();
                return std::abs(ratio - percent / 100.0) < 0.001;
            },
            kLoadWaitMs);
    };
    {
        const auto client = OpenClient();
        BrowserView* browser = client->window.Browser();
        const struct {
            const char* name;
            std::function<void()> act;
            int percent;
        } steps[] = {
            {"Ctrl+plus", [&] { PressOnPage(*client, Qt::Key_Plus, Qt::ControlModifier); }, 110},
            {"Ctrl+=", [&] { PressOnPage(*client, Qt::Key_Equal, Qt::ControlModifier); }, 125},
            {"Ctrl+minus", [&] { PressOnPage(*client, Qt::Key_Minus, Qt::ControlModifier); }, 110},
            {"Ctrl+0", [&] { PressOnPage(*client, Qt::Key_0, Qt::ControlModifier); }, 100},
            {"Ctrl+wheel up",
             [&] {
                 QWidget* page = browser->focusProxy();
                 const QPoint at(100, 100);
                 QWheelEvent wheel(at, page->mapToGlobal(at), QPoint(), QPoint(0, 120),
                                   Qt::NoButton, Qt::ControlModifier, Qt::NoScrollPhase, false);
                 QApplication::sendEvent(page, &wheel);
             },
             110},
            {"Ctrl+plus", [&] { PressOnPage(*client, Qt::Key_Plus, Qt::ControlModifier); }, 125},
        };
        for (const auto& step : steps) {
            SCOPED_TRACE(step.name);
            step.act();
            EXPECT_EQ(browser->ZoomPercent(), step.percent);
            // (before the page is asked below, which may take longer than the level shows)
            EXPECT_EQ(AddressBox(*client).ZoomShown(),
                      step.percent == 100 ? QString() : QStringLiteral("%1%").arg(step.percent));
            EXPECT_TRUE(pageZoomIs(*client, step.percent));
            EXPECT_EQ(ReadSetting(QStringLiteral("Zoom"), SecondarySite().wwwHost),
                      QString::number(step.percent));
        }
        // The level shows for a moment only.
        EXPECT_TRUE(RunEventsUntil([&] { return AddressBox(*client).ZoomShown().isEmpty(); },
                                   AddressEdit::kZoomShownMs + kLoadWaitMs));
        // The other site keeps its own level; coming back brings this one back.
        ASSERT_TRUE(LoadAndWait(*client, PrimaryHome(),
                                [&] { ToolButton(*client, "IDC_HOME_PRIMARY").click(); }));
        EXPECT_EQ(browser->ZoomPercent(), 100);
        EXPECT_TRUE(pageZoomIs(*client, 100));
        ASSERT_TRUE(LoadAndWait(*client, SecondaryHome(),
                                [&] { ToolButton(*client, "IDC_HOME_SECONDARY").click(); }));
        EXPECT_EQ(browser->ZoomPercent(), 125);
        EXPECT_EQ(AddressBox(*client).ZoomShown(), QStringLiteral("125%"));
    }
    // The section of the site chosen last is as it was.
    EXPECT_EQ(qltest::SavedUrlType(), 2);

    // The next start shows the site at its level.
    const auto again = OpenClient();
    EXPECT_EQ(again->window.Browser()->ZoomPercent(), 125);
    EXPECT_TRUE(pageZoomIs(*again, 125));
}

// --- The window's place -------------------------------------------------------------------------

TEST_F(BrowsingTest, WindowPlaceIsKeptAcrossARestart) {
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    {
        SCOPED_TRACE("first start");
        const auto client = OpenClient();
        QRect expected(0, 0, 1100, 760);
        expected.moveCenter(screen.center());
        EXPECT_EQ(client->window.geometry(), expected);
        QTest::qWait(1500);
        EXPECT_FALSE(QFile::exists(QStringLiteral("NXconfig.ini")))
            << "an unmoved window saves nothing";
        client->window.setGeometry(120, 90, 1000, 700);
        client->window.close();
        EXPECT_EQ(ReadSetting(QStringLiteral("Window"), QStringLiteral("Width")),
                  QStringLiteral("1000"));
    }
    {
        SCOPED_TRACE("second start");
        const auto client = OpenClient();
        EXPECT_EQ(client->window.geometry(), QRect(120, 90, 1000, 700));
        // Saved a while after the last move, without closing.
        client->window.setGeometry(60, 40, 900, 600);
        EXPECT_TRUE(RunEventsUntil(
            [&] {
                return ReadSetting(QStringLiteral("Window"), QStringLiteral("Left")) ==
                       QStringLiteral("60");
            },
            kLoadWaitMs));
        client->window.showMaximized();
        client->window.close();
    }
    {
        SCOPED_TRACE("maximised");
        const auto client = OpenClient();
        EXPECT_TRUE(client->window.windowState() & Qt::WindowMaximized);
        EXPECT_EQ(client->window.normalGeometry(), QRect(60, 40, 900, 600));
    }
    {
        SCOPED_TRACE("saved on a larger screen");
        for (const auto& [key, value] :
             {std::pair{u"Left", QString::number(screen.right() + 500)},
              std::pair{u"Top", QString::number(screen.bottom() - 100)},
              std::pair{u"Width", QString::number(screen.width() + 900)},
              std::pair{u"Height", QStringLiteral("700")}, std::pair{u"Maximized", QString("0")}}) {
            ASSERT_TRUE(
                platform::WritePrivateProfileString(u"Window", key, U16(value), kSettingsFile));
        }
        const auto client = OpenClient();
        EXPECT_TRUE(screen.contains(client->window.geometry()))
            << client->window.geometry().x() << "," << client->window.geometry().y();
        EXPECT_EQ(client->window.width(), screen.width());
        EXPECT_EQ(client->window.height(), 700);
    }
}

// --- Downloads ----------------------------------------------------------------------------------

TEST_F(BrowsingTest, DownloadsLandInTheDownloadFolder) {
    QTemporaryDir user;
    ASSERT_TRUE(user.isValid());
    const QString folder = user.filePath(QStringLiteral("下载"));
    ASSERT_TRUE(qltest::SetDownloadFolder(folder));
    QByteArray bytes(300 * 1024, '\0');
    for (int i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<char>((i * 7 + i / 251) & 0xff);
    }
    Shared().portal->putPackage(QStringLiteral("report.zip"), bytes);

    const auto client = OpenClient();
    DownloadIndicator& indicator =
        Control<DownloadIndicator>(ToolBar(*client), "DownloadIndicator");
    EXPECT_FALSE(indicator.isVisible());
    EXPECT_EQ(AddressBox(*client).width(), client->window.width() - 510);
    QSignalSpy finished(&client->window.Downloads(), &DownloadManager::downloadFinished);
    const struct {
        const char* site;
        QString url;
        QString file;
    } cases[] = {
        {"primary site", PortalProcess::packageUrl(QStringLiteral("report.zip")),
         QStringLiteral("report.zip")},
        {"secondary site", SecondaryUrl("/download/report.zip"), QStringLiteral("report (1).zip")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.site);
        const int before = finished.size();
        TypeAndEnter(*client, c.url);
        ASSERT_TRUE(RunEventsUntil([&] { return finished.size() > before; }, kLoadWaitMs));
        const QString path = QDir(folder).filePath(c.file);
        EXPECT_EQ(finished.last().at(0).toString(), path);
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_TRUE(file.readAll() == bytes) << "the file holds the exact bytes";
        // The page stays; the indicator shows the finished download.
        EXPECT_EQ(client->window.MainFrameUrl(), SecondaryHome());
        EXPECT_EQ(indicator.Summary().state, DownloadSummary::State::Done);
        EXPECT_EQ(indicator.Summary().fileName, c.file);
    }
    EXPECT_TRUE(indicator.isVisible());
    EXPECT_EQ(indicator.ProgressPercent(), 100);
    // The address box gives the indicator room left of the enter button.
    EXPECT_EQ(AddressBox(*client).width(), client->window.width() - 551);
    EXPECT_EQ(indicator.geometry().right() + 1, ToolButton(*client, "IDC_ENTER").x() - 10);

    ShotOfWindow(*client, QStringLiteral("client-download-indicator"));

    // A click asks for the folder to be opened.
    QSignalSpy open(&ToolBar(*client), &CToolBarDialog::openDownloadsRequested);
    ToolBar(*client).disconnect(&client->window);  // no file manager in the test
    QTest::mouseClick(&indicator, Qt::LeftButton);
    ASSERT_EQ(open.size(), 1);
    EXPECT_EQ(open.first().at(0).toString(), folder);
}

// Portal options for a download whose connection breaks off: each answer sends 4 KiB, waits,
// sends 4 KiB more and drops the connection. The wait lets the runtime make the answer a download
// first: a body cut at once may still belong to the address's load, which then fails as a page
// (net::ERR_FAILED) and no download starts.
QJsonObject BreakingDownload() {
    return QJsonObject{{"chunk", 4096}, {"pause_ms", 300}, {"cut_after", 8192}};
}

TEST_F(BrowsingTest, AFailedDownloadSaysSoAndLeavesNoFile) {
    QTemporaryDir user;
    ASSERT_TRUE(user.isValid());
    ASSERT_TRUE(qltest::SetDownloadFolder(user.path()));
    Shared().portal->putPackage(QStringLiteral("broken.zip"), QByteArray(256 * 1024, 'b'));
    Shared().portal->setOptions(QStringLiteral("download"), BreakingDownload());

    const auto client = OpenClient();
    TypeAndEnter(*client, PortalProcess::packageUrl(QStringLiteral("broken.zip")));
    ASSERT_TRUE(RunEventsUntil([&] { return !client->boxes.empty(); }, kLoadWaitMs));
    Shared().portal->setOptions(QStringLiteral("download"), {});
    EXPECT_EQ(client->boxes.front().text, QStringLiteral("文件下载失败：broken.zip"));
    EXPECT_EQ(client->boxes.front().icon, QMessageBox::Warning);
    const DownloadIndicator& indicator =
        Control<DownloadIndicator>(ToolBar(*client), "DownloadIndicator");
    EXPECT_EQ(indicator.Summary().state, DownloadSummary::State::Failed);
    // The reason says what happened: the connection broke off, not a cancellation.
    EXPECT_TRUE(indicator.Summary().failure.contains(QStringLiteral("网络连接中断")))
        << indicator.Summary().failure.toStdString();
    EXPECT_TRUE(indicator.toolTip().contains(indicator.Summary().failure));
    EXPECT_FALSE(QFile::exists(QDir(user.path()).filePath(QStringLiteral("broken.zip"))));
    EXPECT_EQ(client->window.MainFrameUrl(), SecondaryHome());
}

// Under an English locale the running client is English: the caption, the toolbar's names, the
// boxes it shows over the portal's pages (the portal's own pages stay as the portal wrote them).
TEST_F(BrowsingTest, UnderAnEnglishLocaleTheClientSpeaksEnglish) {
    QTemporaryDir user;
    ASSERT_TRUE(user.isValid());
    ASSERT_TRUE(qltest::SetDownloadFolder(user.path()));
    // The language and the look of the client's message boxes, for this case only.
    ASSERT_TRUE(UseProgramLanguage(ProgramLanguage::English));
    const struct Restore {
        QString style = QApplication::style()->name();
        ~Restore() {
            UseProgramLanguage(ProgramLanguage::Chinese);
            QApplication::setStyle(style);
        }
    } restore;
    UseProgramStyle();
    // The boxes are pictured as they show, before they are answered.
    struct BoxPictures : QObject {
        std::vector<QImage> pictures;
        bool eventFilter(QObject* watched, QEvent* event) override {
            if (auto* box = qobject_cast<QMessageBox*>(watched);
                box != nullptr && event->type() == QEvent::Show) {
                pictures.push_back(box->grab().toImage());
            }
            return false;
        }
    } boxPictures;
    qApp->installEventFilter(&boxPictures);

    const auto client = OpenClient();
    EXPECT_TRUE(client->window.windowTitle().startsWith(
        QStringLiteral("Qalmex - the food and drink agency platform ")))
        << client->window.windowTitle().toStdString();
    const qltest::TranslationTexts translations(
        QStringLiteral(QL_SOURCE_DIR "/translations/qalmex_en.ts"), ProgramLanguage::English);
    qltest::ExpectTextsIn(ProgramLanguage::English,
                          qltest::ShownTexts(ToolBar(*client), {QStringLiteral("IDC_ADDRESS")}),
                          translations);
    ShotOfWindow(*client, QStringLiteral("client-main-window-en"));

    // An address nothing answers at: the error page in English.
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
    const QString refused = QStringLiteral("http://127.0.0.1:%1/").arg(closed.serverPort());
    closed.close();
    ASSERT_TRUE(LoadAndWait(*client, refused, [&] { TypeAndEnter(*client, refused); }));
    EXPECT_TRUE(RunEventsUntil(
        [&] {
            return PageText(client->window.Browser())
                .contains(QStringLiteral("The server 127.0.0.1 refused the connection."));
        },
        kLoadWaitMs));
    // The runtime's own error page (with its blue button and links) is painted over by the
    // client's, which has no blue.
    const auto runtimePageShown = [&] {
        const QImage shot = client->window.Browser()->grab().toImage();
        for (int y = 0; y < shot.height(); y += 2) {
            for (int x = 0; x < shot.width(); x += 2) {
                const QColor colour = shot.pixelColor(x, y);
                if (colour.blue() > 200 && colour.red() < 80) {
                    return true;
                }
            }
        }
        return false;
    };
    EXPECT_TRUE(RunEventsUntil([&] { return !runtimePageShown(); }, kLoadWaitMs));
    ShotOfWindow(*client, QStringLiteral("client-error-page-en"));

    // A download that breaks off: the box says so in English, with the reason under it.
    Shared().portal->putPackage(QStringLiteral("broken.zip"), QByteArray(256 * 1024, 'b'));
    Shared().portal->setOptions(QStringLiteral("download"), BreakingDownload());
    TypeAndEnter(*client, PortalProcess::packageUrl(QStringLiteral("broken.zip")));
    ASSERT_TRUE(RunEventsUntil([&] { return !client->boxes.empty(); }, kLoadWaitMs));
    Shared().portal->setOptions(QStringLiteral("download"), {});
    qApp->removeEventFilter(&boxPictures);
    EXPECT_EQ(client->boxes.front().text,
              QStringLiteral("The file could not be downloaded: broken.zip"));
    EXPECT_FALSE(qltest::Cjk().match(client->boxes.front().caption).hasMatch());
    ASSERT_EQ(boxPictures.pictures.size(), 1u);
    QDir().mkpath(QStringLiteral(QL_BINARY_DIR "/client-screens"));
    EXPECT_TRUE(boxPictures.pictures.front().save(
        QStringLiteral(QL_BINARY_DIR "/client-screens/client-download-failed-en.png")));
}

// Chromium's own words (a form's message, its error pages) and the language pages are told follow
// the program's language, set once at start from the system's locale: Chinese under "C" too, where
// Chromium on its own speaks English.
TEST_F(BrowsingTest, TheRuntimeSpeaksTheProgramsLanguage) {
    const bool english = ProgramLanguageFor(QLocale::system()) == ProgramLanguage::English;
    const auto client = OpenClient();
    BrowserView* browser = client->window.Browser();
    browser->Page()->setHtml(QStringLiteral("<form><input id='name' required></form>"),
                             QUrl(PrimaryHome()));
    ASSERT_TRUE(RunEventsUntil(
        [&] {
            return RunJavaScript(browser, QStringLiteral("!!document.getElementById('name')")) ==
                   true;
        },
        kLoadWaitMs));
    const QString message =
        RunJavaScript(browser, QStringLiteral("document.getElementById('name').validationMessage"))
            .toString();
    const QString language =
        RunJavaScript(browser, QStringLiteral("navigator.language")).toString();
    if (english) {
        EXPECT_EQ(message, QStringLiteral("Please fill out this field."));
        EXPECT_EQ(language, QStringLiteral("en-US"));
    } else {
        EXPECT_EQ(message, QStringLiteral("请填写此字段。"));
        EXPECT_EQ(language, QStringLiteral("zh-CN"));
    }
}

// --- Titles, scaled screens ---------------------------------------------------------------------

TEST_F(BrowsingTest, PopupsShowTheirPageTitleTheWindowItsCaption) {
    const auto client = OpenClient();
    const QString caption = client->window.windowTitle();
    Click(client->window.Browser(), QStringLiteral("link-popup"));
    ASSERT_TRUE(RunEventsUntil([&] { return client->window.Handler()->Browsers().size() == 2; },
                               kLoadWaitMs));
    BrowserView* popup = client->window.Handler()->Browsers()[1];
    ASSERT_TRUE(RunEventsUntil(
        [&] { return popup->windowTitle().startsWith(QStringLiteral("在线客服")); }, kLoadWaitMs))
        << popup->windowTitle().toStdString();
    EXPECT_EQ(popup->windowTitle(), popup->Page()->title());
    EXPECT_EQ(client->window.windowTitle(), caption);
    EXPECT_EQ(caption, LoadStringResource(IDS_CAPTION));
    delete popup;
}

// Without a graphics card (Xvfb) the window is composed in software, and what reaches the screen
// is the toolbar over the page.
TEST_F(BrowsingTest, WindowReachesTheScreenComposedInSoftwareWithoutAGraphicsCard) {
    const QString renderer = SimpleApp::OpenGlRenderer();
    EXPECT_EQ(SimpleApp::ComposesInSoftware(),
              renderer.isEmpty() || SimpleApp::IsSoftwareRenderer(renderer))
        << renderer.toStdString();
    const auto client = OpenClient();
    ShotOfWindow(*client);  // painted
    QScreen* screen = client->window.screen();
    const QImage shown = screen->grabWindow(client->window.winId()).toImage();
    ASSERT_FALSE(shown.isNull());
    const qreal ratio = shown.devicePixelRatio();
    const auto at = [&](QPoint point) { return QColor(shown.pixel(point * ratio)); };
    // The toolbar's grey left of the back button, the page's grey below the toolbar.
    EXPECT_EQ(at(QPoint(4, 4)), QColor(239, 239, 239));
    EXPECT_EQ(at(QPoint(4, CQLClientDlg::kToolBarHeight + 200)), QColor(0xf3, 0xf4, 0xf6));
}

// Run with QT_SCALE_FACTOR 1.5 and 2 (CTest client_browsing_test_150, _200): the toolbar keeps
// its layout in units and draws the pictures made for twice the size; at 200 % the window is
// photographed for docs/.
TEST_F(BrowsingTest, ScaledScreenDrawsTheToolbarFromItsDoubleSizePictures) {
    const qreal ratio = qApp->devicePixelRatio();
    if (ratio <= 1.0) {
        GTEST_SKIP() << "the screen is not scaled";
    }
    const auto client = OpenClient();
    // The layout in units is the one of an unscaled screen.
    EXPECT_EQ(AddressBox(*client).geometry(), QRect(340, 10, client->window.width() - 510, 31));
    for (const CSkinButton* button :
         {&ToolButton(*client, "IDC_BACK"), &ToolButton(*client, "IDC_HOME_PRIMARY"),
          &ToolButton(*client, "IDC_ENTER"), &ToolButton(*client, "IDC_BIND")}) {
        SCOPED_TRACE(button->objectName().toStdString());
        ASSERT_NE(button->m_pImgNormal, nullptr);
        EXPECT_EQ(button->m_pImgNormal->GetBitmap()->devicePixelRatio(), 2.0);
        EXPECT_EQ(button->m_pImgNormal->GetWidth(), button->width());
    }
    const QImage shot =
        ShotOfWindow(*client, qFuzzyCompare(ratio, 2.0) ? QStringLiteral("client-200") : QString());
    EXPECT_EQ(shot.width(), qRound(client->window.width() * ratio));
}

}  // namespace

int main(int argc, char** argv) {
    return qltest::RunBrowserTests(argc, argv, g_shared);
}
