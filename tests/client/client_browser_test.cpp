// The client with its browser (Qt WebEngine) against the stand-in portal, under a real X server.
//
// One program, one application object and one runtime start for every case: the runtime's start
// is the slow part. The program folder is a temporary directory that is the current directory
// for the whole run; the portal is the browser's proxy.
#include "client/browser/browser_view.h"
#include "client/browser/simple_app.h"
#include "client/browser/simple_handler.h"
#include "client/client_messages.h"
#include "client/services/cookie_file.h"
#include "client/services/cookie_mirror.h"
#include "client/services/site_profile.h"
#include "client/services/site_services.h"
#include "client/ui/browser_actions.h"
#include "client/ui/ql_client_dlg.h"
#include "client/ui/toolbar_dialog.h"
#include "common/platform/ini.h"
#include "common/skin/program_look.h"
#include "tests/client/browser_fixture.h"
#include "tests/client/client_test_support.h"
#include "tests/support/portal_process.h"
#include "tests/support/slowdown.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QMenu>
#include <QNetworkCookie>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWebEngineCookieStore>
#include <QWebEngineProfile>

#include <sys/resource.h>

#include <memory>
#include <optional>
#include <vector>

namespace {

using namespace qlclient;
using qltest::PortalProcess;
using qltest::SavedUrlType;

// What the whole run shares.
qltest::BrowserRun g_shared;

// Adds nothing to the fixture; it gives the cases in this file their own suite name. Each case
// makes its own client window or client process, but the portal, the runtime and its profile in
// g_shared are common to the run. A case must therefore put back what it changes there, such as
// cookies, and measure the portal's request list against a count taken earlier when it looks for
// something new.
class BrowserTest : public qltest::BrowserFixture {};

// Opens a fresh client for each saved value. Just "1" leads to the primary site; a missing file,
// "2" and the unknown "7" lead to the secondary one.
TEST_F(BrowserTest, StartPageFollowsTheSavedSite) {
    const struct {
        const char* name;
        std::optional<const char*> saved;
        QString startPage;
    } cases[] = {
        {"no settings file", std::nullopt, SecondaryHome()},
        {"urlType 1", "1", PrimaryHome()},
        {"urlType 2", "2", SecondaryHome()},
        {"urlType 7", "7", SecondaryHome()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The previous round left its file behind, and the first row needs there to be none.
        QFile::remove(QStringLiteral("NXconfig.ini"));
        if (c.saved) {
            ASSERT_TRUE(platform::WritePrivateProfileString(
                u"Setting", u"urlType", QString::fromLatin1(*c.saved).toStdU16String(),
                "./NXconfig.ini"));
        }
        // Opened after the file is in place, because the start page is chosen while the client
        // opens. It goes out of scope at the end of the round, so the next row starts a new one.
        const auto client = OpenClient();
        EXPECT_EQ(client->window.MainFrameUrl(), c.startPage);
        EXPECT_EQ(AddressBox(*client).text(), c.startPage);
        // The window's address alone could be set without a fetch; the portal's record shows that
        // the page was really requested.
        EXPECT_TRUE(PortalReceived(c.startPage));
        // The toolbar keeps the number as it was read: 7 stays 7 although the secondary page is
        // shown, and a missing file gives 0.
        EXPECT_EQ(static_cast<int>(client->window.ToolBar()->GetUrlType()),
                  c.saved ? QString::fromLatin1(*c.saved).toInt() : 0);
        // Starting never writes the settings file.
        EXPECT_EQ(QFile::exists(QStringLiteral("NXconfig.ini")), c.saved.has_value());
    }
    EXPECT_TRUE(QDir(QStringLiteral("Cookies")).exists()) << "the cookies live in ./Cookies";
}

// The toolbar is a strip 50 high across the top and the browser takes the rest. At 1234 x 567 the
// bar is 1234 x 50 and the browser starts at y 50 with a height of 517.
TEST_F(BrowserTest, MainWindowLayoutAndMinimumSize) {
    const auto client = OpenClient();
    EXPECT_EQ(client->window.windowTitle(), QStringLiteral("Qalmex - 食品饮料招商代理平台 ") +
                                                PortalProcess::primaryHost().toUpper() +
                                                QStringLiteral(" - 版本号：1.3"));
    // 800 x 460 is the smallest size accepted, so the list includes the boundary itself.
    for (const QSize size : {QSize(800, 460), QSize(1000, 700), QSize(1234, 567)}) {
        client->window.resize(size);
        EXPECT_EQ(client->window.size(), size);
        EXPECT_EQ(client->window.ToolBar()->geometry(), QRect(0, 0, size.width(), 50));
        EXPECT_EQ(client->window.Browser()->geometry(),
                  QRect(0, 50, size.width(), size.height() - 50));
    }
    // The address box absorbs the change in width and leaves 510 for everything else: 1000 gives
    // 490, 800 gives 290.
    client->window.resize(1000, 600);
    EXPECT_EQ(AddressBox(*client).width(), 490);
    client->window.resize(800, 600);
    // The box ends at 340 + 290 = 630, so the button at 640 follows after a gap of 10. A wrong box
    // width would make them overlap or drift apart.
    EXPECT_EQ(AddressBox(*client).geometry(), QRect(340, 10, 290, 31));
    EXPECT_EQ(ToolButton(*client, "IDC_ENTER").x(), 640);
    EXPECT_EQ(ToolButton(*client, "IDC_BIND").x(), 690);

    // Smaller than 800 x 460 (outer size; there is no window frame under this X server) is
    // refused, by the window and by what it tells the window system.
    client->window.resize(500, 300);
    EXPECT_EQ(client->window.size(), QSize(800, 460));
    // Each dimension is limited separately: a width of 799 is raised to 800 while the height of
    // 1000 is kept.
    client->window.resize(799, 1000);
    EXPECT_EQ(client->window.size(), QSize(800, 1000));
    // With no frame the two sizes agree, which is what lets the size() checks above stand for the
    // outer size.
    EXPECT_EQ(client->window.frameGeometry().size(), client->window.size());
    // A widget has no window handle until its native window exists, and the next line dereferences
    // it. The handle's minimum is what the window system is told.
    ASSERT_NE(client->window.windowHandle(), nullptr);
    EXPECT_EQ(client->window.windowHandle()->minimumSize(), QSize(800, 460));
}

// Walks a history of two pages, the start page and one typed address, and checks the buttons after
// each step: typed, back, forward, refresh.
TEST_F(BrowserTest, ToolbarFollowsNavigation) {
    const auto client = OpenClient();
    // The disabled look is a flag separate from Qt's enabled state, so both are checked and must
    // be opposites. Refresh visible with Stop hidden is the state at rest, so this is to be called
    // after a load has ended.
    const auto expectLook = [&](bool back, bool forward) {
        EXPECT_EQ(ToolButton(*client, "IDC_BACK").isEnabled(), back);
        EXPECT_EQ(ToolButton(*client, "IDC_BACK").m_bDisabledLook, !back);
        EXPECT_EQ(ToolButton(*client, "IDC_FORWARD").isEnabled(), forward);
        EXPECT_EQ(ToolButton(*client, "IDC_FORWARD").m_bDisabledLook, !forward);
        EXPECT_TRUE(ToolButton(*client, "IDC_REFRESH").isVisible());
        EXPECT_FALSE(ToolButton(*client, "IDC_STOP").isVisible());
    };
    {
        SCOPED_TRACE("start page");
        expectLook(false, false);
    }
    // The typed address becomes the second history entry, so Back gets somewhere to go while
    // Forward still has nothing.
    ASSERT_TRUE(LoadAndWait(*client, PrimaryHome(), [&] { TypeAndEnter(*client, PrimaryHome()); }));
    {
        SCOPED_TRACE("second page");
        expectLook(true, false);
        EXPECT_EQ(AddressBox(*client).text(), PrimaryHome());
    }
    // This returns to the first entry, so the two buttons swap: nothing lies behind it and the
    // typed page lies ahead.
    ASSERT_TRUE(LoadAndWait(*client, SecondaryHome(), [&] {
        QTest::mouseClick(&ToolButton(*client, "IDC_BACK"), Qt::LeftButton);
    }));
    {
        SCOPED_TRACE("back");
        expectLook(false, true);
        EXPECT_EQ(AddressBox(*client).text(), SecondaryHome());
        // Back judges by the address last submitted, not by the page shown.
        EXPECT_EQ(SavedUrlType(), 1);
    }
    ASSERT_TRUE(LoadAndWait(*client, PrimaryHome(), [&] {
        QTest::mouseClick(&ToolButton(*client, "IDC_FORWARD"), Qt::LeftButton);
    }));
    {
        SCOPED_TRACE("forward");
        expectLook(true, false);
    }
    // The portal has already served this page, so finding a request for it would prove nothing. A
    // growing count shows that Refresh went to the network.
    const int requestsBefore = g_shared.portal->requests().size();
    ASSERT_TRUE(
        LoadAndWait(*client, PrimaryHome(), [&] { ToolButton(*client, "IDC_REFRESH").click(); }));
    {
        SCOPED_TRACE("refresh");
        expectLook(true, false);
        EXPECT_GT(g_shared.portal->requests().size(), requestsBefore);
    }
}

// Stopping ends a load without its page having arrived, much as a failure does. The case checks
// that the toolbar returns to rest and that this end is not presented as an unreachable address.
TEST_F(BrowserTest, StopEndsASlowLoadWithoutAnErrorPage) {
    const auto client = OpenClient();
    const QString slow =
        SecondarySite().homePage.section(QLatin1Char('/'), 0, 2) + QStringLiteral("/slow?s=120");
    // The end of this load is not awaited here: it is meant to be still running when Stop is
    // pressed.
    TypeAndEnter(*client, slow);
    ASSERT_TRUE(qltest::RunEventsUntil([&] { return ToolButton(*client, "IDC_STOP").isVisible(); },
                                       kLoadWaitMs));
    EXPECT_FALSE(ToolButton(*client, "IDC_REFRESH").isVisible());
    // Stop is pressed after the request has arrived, so it interrupts a load that is waiting for
    // the portal's answer.
    ASSERT_TRUE(PortalReceived(slow));

    // Forgets the ends recorded so far, the start page's among them, so the wait below is for the
    // end that Stop brings.
    client->loadsEnded.clear();
    QTest::mouseClick(&ToolButton(*client, "IDC_STOP"), Qt::LeftButton);
    ASSERT_TRUE(WaitLoaded(*client));
    EXPECT_TRUE(ToolButton(*client, "IDC_REFRESH").isVisible());
    EXPECT_FALSE(ToolButton(*client, "IDC_STOP").isVisible());
    // This is the heading of the client's error page in Chinese, the language the cases run in
    // unless they switch it.
    EXPECT_FALSE(PageText(client->window.Browser()).contains(QStringLiteral("无法打开网页")));
}

// The file itself lands in the download folder (client_browsing_test follows it there).
TEST_F(BrowserTest, DownloadLinkKeepsThePage) {
    const auto client = OpenClient();
    // The package has to be at the portal before its address is submitted. Its content does not
    // matter here.
    g_shared.portal->putPackage(QStringLiteral("QLClient-9.9.zip"), QByteArray(4096, 'z'));
    const QString package = qltest::PortalProcess::packageUrl(QStringLiteral("QLClient-9.9.zip"));
    client->loadsEnded.clear();
    TypeAndEnter(*client, package);
    ASSERT_TRUE(PortalReceived(package));
    // A download ends the loading without the package's address becoming the page, so the case
    // waits for an end of loading and not for that address.
    ASSERT_TRUE(WaitLoaded(*client));
    EXPECT_EQ(client->window.MainFrameUrl(), SecondaryHome());
    EXPECT_FALSE(PageText(client->window.Browser()).contains(QStringLiteral("无法打开网页")));
    // The toolbar must leave its loading state as well, or Stop would remain for a page that is no
    // longer loading.
    EXPECT_TRUE(ToolButton(*client, "IDC_REFRESH").isVisible());
}

// Enter has two results, checked separately: the page loaded is exactly the typed text, and the
// number saved is derived from the hosts named in that text.
TEST_F(BrowserTest, EnterLoadsTheTextAsTypedAndSavesItsSite) {
    const auto client = OpenClient();
    // The middle rows name both www hosts, one as the server and one in the query. Both save 2, so
    // the secondary host decides wherever it stands in the text, even when the page comes from the
    // primary site.
    const struct {
        QString typed;
        int saved;
    } cases[] = {
        {PrimaryHome(), 1},
        {SecondaryHome() + QStringLiteral("?from=") + PortalProcess::primaryWwwHost(), 2},
        {PrimaryHome() + QStringLiteral("?from=") + PortalProcess::secondaryWwwHost(), 2},
        {SecondaryHome(), 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed.toStdString());
        ASSERT_TRUE(LoadAndWait(*client, c.typed, [&] { TypeAndEnter(*client, c.typed); }));
        EXPECT_TRUE(PortalReceived(c.typed));
        EXPECT_EQ(SavedUrlType(), c.saved);
    }
    // The bare host carries no marker.
    const QString bare = qltest::HttpUrl(PortalProcess::primaryHost(), "/listagentinfo.html");
    TypeAndEnter(*client, bare);
    EXPECT_TRUE(PortalReceived(bare));
    // The last row left 2 in the file, so a text without a marker is saved as 0 and does not keep
    // the previous site.
    EXPECT_EQ(SavedUrlType(), 0);
}

// Reaches a second page through a link, so there is history to go back through but no submitted
// address for Back to judge by. It then writes 0 over the saved 1.
TEST_F(BrowserTest, BackBeforeAnySubmissionSavesNoSite) {
    // A value other than 0 is put in the file first, so the 0 read at the end must have been
    // written during the case. It also makes the primary page the start page.
    ASSERT_TRUE(
        platform::WritePrivateProfileString(u"Setting", u"urlType", u"1", "./NXconfig.ini"));
    const auto client = OpenClient();
    ASSERT_EQ(client->window.MainFrameUrl(), PrimaryHome());
    // Following a link in the page adds a history entry without passing through the address box.
    ASSERT_TRUE(LoadAndWait(*client, SecondaryHome(), [&] {
        Click(client->window.Browser(), QStringLiteral("link-other-site-home"));
    }));
    ASSERT_TRUE(
        LoadAndWait(*client, PrimaryHome(), [&] { ToolButton(*client, "IDC_BACK").click(); }));
    EXPECT_EQ(SavedUrlType(), 0);
}

// The client starts on the secondary site, so the primary button goes first: in this order each
// click changes the page as well as the saved number.
TEST_F(BrowserTest, HomeButtonsLoadTheirSiteAndSaveIt) {
    const auto client = OpenClient();
    ASSERT_EQ(client->window.MainFrameUrl(), SecondaryHome());
    ASSERT_TRUE(LoadAndWait(*client, PrimaryHome(),
                            [&] { ToolButton(*client, "IDC_HOME_PRIMARY").click(); }));
    EXPECT_EQ(SavedUrlType(), 1);
    ASSERT_TRUE(LoadAndWait(*client, SecondaryHome(),
                            [&] { ToolButton(*client, "IDC_HOME_SECONDARY").click(); }));
    EXPECT_EQ(SavedUrlType(), 2);
}

// A link that asks for a new tab is loaded in the view it was clicked in. The browser count stays
// at one and the target joins the same history.
TEST_F(BrowserTest, NewTabLinkOpensInTheSameBrowser) {
    const auto client = OpenClient();
    const QString target =
        SecondarySite().homePage.section(QLatin1Char('/'), 0, 2) + QStringLiteral("/agent/2.html");
    ASSERT_TRUE(LoadAndWait(
        *client, target, [&] { Click(client->window.Browser(), QStringLiteral("link-new-tab")); }));
    EXPECT_EQ(client->window.Handler()->Browsers().size(), 1u);
    EXPECT_EQ(AddressBox(*client).text(), target);
    EXPECT_TRUE(ToolButton(*client, "IDC_BACK").isEnabled());
    // Back can return to the start page just because the link was opened in the same view; a new
    // view would have had no history.
    ASSERT_TRUE(
        LoadAndWait(*client, SecondaryHome(), [&] { ToolButton(*client, "IDC_BACK").click(); }));
}

// Unlike a new-tab link, the script's window gets a second view in the handler's list. The main
// browser, its address and the toolbar must stay as they were.
TEST_F(BrowserTest, SizedScriptWindowOpensAsItsOwnWindow) {
    const auto client = OpenClient();
    const QString popupUrl =
        SecondarySite().homePage.section(QLatin1Char('/'), 0, 2) + QStringLiteral("/popup.html");
    // Empties the record so that it covers just the time of the popup; the loop further down looks
    // for the popup's address in it.
    client->loadsEnded.clear();
    Click(client->window.Browser(), QStringLiteral("link-popup"));
    ASSERT_TRUE(qltest::RunEventsUntil(
        [&] { return client->window.Handler()->Browsers().size() == 2; }, kLoadWaitMs));
    // The main browser stays at index 0 and the popup follows at 1. The pointer is good until the
    // popup is closed at the end of the case.
    BrowserView* popup = client->window.Handler()->Browsers()[1];
    // The view is listed before its page has loaded. Not loading is also true of a view that has
    // not started yet, so the address is checked together with it.
    ASSERT_TRUE(qltest::RunEventsUntil(
        [&] { return popup->MainFrameUrl() == popupUrl && !popup->IsLoading(); }, kLoadWaitMs));
    EXPECT_TRUE(PortalReceived(popupUrl));
    // Being a window and having no parent are both needed: a child widget can be a window too, but
    // would still belong to its parent.
    EXPECT_TRUE(popup->isWindow());
    EXPECT_EQ(popup->parentWidget(), nullptr);
    EXPECT_EQ(popup->size(), QSize(400, 300));

    // The popup's address and loading are not shown on the toolbar; the main browser stays.
    EXPECT_EQ(AddressBox(*client).text(), SecondaryHome());
    EXPECT_EQ(client->window.Browser(), client->window.Handler()->Browsers()[0]);
    EXPECT_EQ(client->window.MainFrameUrl(), SecondaryHome());
    for (const QString& loaded : client->loadsEnded) {
        EXPECT_NE(loaded, popupUrl);
    }

    // Closing does not take the view out of the list at once; its deletion is a posted event, so
    // the count is polled.
    popup->close();
    EXPECT_TRUE(qltest::RunEventsUntil(
        [&] {
            // Processing events does not by itself deliver deletions queued with deleteLater, so
            // they are sent explicitly. Without this the count could stay at 2.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            return client->window.Handler()->Browsers().size() == 1;
        },
        kLoadWaitMs));
}

// Destroys the client while a popup is open and checks that no view outlives it, although a popup
// has no parent widget to delete it.
TEST_F(BrowserTest, PopupsCloseWithTheMainWindow) {
    auto client = OpenClient();
    Click(client->window.Browser(), QStringLiteral("link-popup"));
    Click(client->window.Browser(), QStringLiteral("link-popup"));
    // The main browser and one popup are enough, so the case does not depend on whether the second
    // click has already produced another view.
    ASSERT_TRUE(qltest::RunEventsUntil(
        [&] { return client->window.Handler()->Browsers().size() >= 2; }, kLoadWaitMs));
    // A QPointer becomes null when its object is destroyed, whereas a plain pointer would dangle
    // and could not be tested. The views are copied out first because the handler cannot be asked
    // once the client is gone. The main browser is among them.
    std::vector<QPointer<BrowserView>> popups;
    for (BrowserView* browser : client->window.Handler()->Browsers()) {
        popups.emplace_back(browser);
    }
    // No events are processed between this and the checks, so the views must be gone when the
    // destructor returns; a deletion merely queued would fail.
    client.reset();
    for (const QPointer<BrowserView>& popup : popups) {
        EXPECT_TRUE(popup.isNull());
    }
}

// An address that cannot be reached shows the client's error page in the program's language: what
// went wrong as a sentence, the address and the browser's error below it as the detail.
TEST_F(BrowserTest, UnreachableAddressesShowTheErrorPageInTheLanguage) {
    // A port nothing listens on: it refuses connections (loopback never goes through the proxy).
    QTcpServer closed;
    // With no port given, the system picks a free one.
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
    // The number has to be read before close(), since a closed server reports port 0.
    const QString refused =
        QStringLiteral("http://127.0.0.1:%1/agent/1.html").arg(closed.serverPort());
    closed.close();
    // The top-level domain "invalid" is reserved and has no hosts, so the lookup fails on any
    // network.
    const QString unresolvable = QStringLiteral("http://no-such-host.invalid/");
    // The second and third rows load the same address in different languages, so the page must be
    // written in the language of the moment and not repeated from the previous load.
    const struct {
        ProgramLanguage language;
        QString url;
        QStringList lines;  // the page's text, line by line
    } cases[] = {
        {ProgramLanguage::Chinese,
         unresolvable,
         {"无法打开网页", "找不到服务器 no-such-host.invalid。", "网址：" + unresolvable,
          "错误：net::ERR_NAME_NOT_RESOLVED (-105)"}},
        {ProgramLanguage::Chinese,
         refused,
         {"无法打开网页", "服务器 127.0.0.1 拒绝了连接。", "网址：" + refused,
          "错误：net::ERR_CONNECTION_REFUSED (-102)"}},
        {ProgramLanguage::English,
         refused,
         {"The page cannot be opened", "The server 127.0.0.1 refused the connection.",
          "Address: " + refused, "Error: net::ERR_CONNECTION_REFUSED (-102)"}},
        {ProgramLanguage::English,
         unresolvable,
         {"The page cannot be opened", "The server no-such-host.invalid cannot be found.",
          "Address: " + unresolvable, "Error: net::ERR_NAME_NOT_RESOLVED (-105)"}},
    };
    // One client serves all the rows: the language changes while it is open and takes effect
    // without a restart.
    const auto client = OpenClient();
    for (const auto& c : cases) {
        const bool english = c.language == ProgramLanguage::English;
        SCOPED_TRACE((english ? "English " : "Chinese ") + c.url.toStdString());
        ASSERT_TRUE(UseProgramLanguage(c.language));
        ASSERT_TRUE(LoadAndWait(*client, c.url, [&] { TypeAndEnter(*client, c.url); }));
        // Kept outside the lambda so that the last text read is still there after a timeout, when
        // the comparison below prints it beside the expected lines.
        QStringList lines;
        EXPECT_TRUE(qltest::RunEventsUntil(
            [&] {
                lines = PageText(client->window.Browser()).split(u'\n', Qt::SkipEmptyParts);
                for (QString& line : lines) {
                    line = line.trimmed();
                }
                // Lines made of blanks pass SkipEmptyParts and become empty only by trimming, so
                // they are removed in this second step. What remains to compare is the text and
                // its order, not the page's spacing.
                lines.removeAll(QString());
                // The runtime's own error page may show first; the client's replaces it.
                return lines == c.lines;
            },
            kLoadWaitMs));
        EXPECT_EQ(lines, c.lines) << lines.join(u'|').toStdString();
        EXPECT_EQ(
            RunJavaScript(client->window.Browser(), QStringLiteral("document.title")).toString(),
            c.lines.front());
        // The failed address stays in the box and as the page's address, so the user can correct
        // it or try again; no internal address of the error page shows through.
        EXPECT_EQ(AddressBox(*client).text(), c.url);
        EXPECT_EQ(client->window.MainFrameUrl(), c.url);
    }
    // The language belongs to the whole program, and later cases compare Chinese texts such as the
    // menu labels.
    UseProgramLanguage(ProgramLanguage::Chinese);
    // Neither reached the proxy.
    for (const auto& request : g_shared.portal->requests()) {
        EXPECT_NE(request.host, QStringLiteral("no-such-host.invalid"));
        EXPECT_NE(request.host, QStringLiteral("127.0.0.1"));
    }
}

// Covers three menus, for plain page, selected text and text field, and then runs the entries of
// the first one.
TEST_F(BrowserTest, ContextMenuIsChineseAndDoesWhatItSays) {
    const auto client = OpenClient();
    BrowserView* browser = client->window.Browser();
    // "-" stands for a separator, which takes up a position too: back is 0, forward 1, print 3 and
    // source 4. The at() calls below rely on this order.
    EXPECT_EQ(ContextMenuLabels(browser, QStringLiteral("contacts")),
              (QStringList{QStringLiteral("后退"), QStringLiteral("前进"), QStringLiteral("-"),
                           QStringLiteral("打印"), QStringLiteral("查看源")}));

    // Selects the logo's text as the one selection in the page and gives the element an id, by
    // which the next call names it. With text selected, copying is the single entry.
    RunJavaScript(browser, QStringLiteral("var r=document.createRange();"
                                          "r.selectNodeContents(document.querySelector('.logo'));"
                                          "getSelection().removeAllRanges();"
                                          "getSelection().addRange(r);"
                                          "document.querySelector('.logo').id='logo';"));
    EXPECT_EQ(ContextMenuLabels(browser, QStringLiteral("logo")),
              QStringList{QStringLiteral("复制")});

    // Inside a text field the runtime's own menu stays.
    const QString login =
        SecondarySite().homePage.section(QLatin1Char('/'), 0, 2) + QStringLiteral("/login");
    // Besides showing a text field, this load adds the history entry that the menu's back command
    // needs further down.
    ASSERT_TRUE(LoadAndWait(*client, login, [&] { TypeAndEnter(*client, login); }));
    Click(browser, QStringLiteral("username"));
    const QStringList fieldMenu = ContextMenuLabels(browser, QStringLiteral("username"));
    EXPECT_FALSE(fieldMenu.isEmpty());
    // The absent back entry shows that the client's menu was not used, and the English "Paste"
    // that the runtime's was.
    EXPECT_FALSE(fieldMenu.contains(QStringLiteral("后退")));
    EXPECT_TRUE(fieldMenu.filter(QStringLiteral("Paste")).size() >= 1)
        << fieldMenu.join(',').toStdString();

    // "后退" goes back; "查看源" shows the source in a window of its own; "打印" asks for a
    // printer.
    Click(browser, QStringLiteral("contacts"), Qt::RightButton);
    // The menu opens some time after the click, once the page has reported what lies under the
    // pointer, so it is awaited before its actions are used.
    ASSERT_TRUE(
        qltest::RunEventsUntil([&] { return browser->OpenContextMenu() != nullptr; }, kLoadWaitMs));
    ASSERT_TRUE(LoadAndWait(*client, SecondaryHome(),
                            [&] { browser->OpenContextMenu()->actions().at(0)->trigger(); }));

    Click(browser, QStringLiteral("contacts"), Qt::RightButton);
    ASSERT_TRUE(
        qltest::RunEventsUntil([&] { return browser->OpenContextMenu() != nullptr; }, kLoadWaitMs));
    browser->OpenContextMenu()->actions().at(4)->trigger();
    ASSERT_TRUE(qltest::RunEventsUntil(
        [&] { return client->window.Handler()->Browsers().size() == 2; }, kLoadWaitMs));
    BrowserView* source = client->window.Handler()->Browsers()[1];
    // The new view appears before it has its address, hence a second wait. The prefix tells the
    // source view from a second copy of the page.
    EXPECT_TRUE(qltest::RunEventsUntil(
        [&] { return source->MainFrameUrl() == QStringLiteral("view-source:") + SecondaryHome(); },
        kLoadWaitMs))
        << source->MainFrameUrl().toStdString();
    EXPECT_TRUE(source->isWindow());
    EXPECT_EQ(client->window.MainFrameUrl(), SecondaryHome());
    // Deleting directly takes effect at once, unlike close() on the popup above, and leaves the
    // main browser alone for the print step.
    delete source;

    Click(browser, QStringLiteral("contacts"), Qt::RightButton);
    ASSERT_TRUE(
        qltest::RunEventsUntil([&] { return browser->OpenContextMenu() != nullptr; }, kLoadWaitMs));
    QAction* print = browser->OpenContextMenu()->actions().at(3);
    EXPECT_TRUE(ShowsThePrintDialog([&] { print->trigger(); }));
}

// Follows the session cookie from the browser's store through the mirror into two requests of the
// site services: HW_STATE after the start page has loaded, and HW_INFO after the bind button. Both
// must go to the www host of the page shown and carry the cookie.
TEST_F(BrowserTest, LoadingEndAsksForTheSessionAndBindAsksToBind) {
    // A session cookie of the secondary site in the browser's store, as a log-in leaves it (the
    // portal does not know the session: it answers "NOLOGIN").
    QWebEngineCookieStore* store = g_shared.runtime->Profile()->cookieStore();
    QNetworkCookie session("ASP.NET_SessionId", "abc123");
    // The leading dot makes it a cookie for the whole domain, so one set for the bare host is also
    // sent to the www host, where the requests are checked.
    session.setDomain(QLatin1Char('.') + SecondarySite().bareHost);
    session.setPath(QStringLiteral("/"));
    store->setCookie(session, QUrl(SecondarySite().cookieUrl));
    // The site services see the browser's cookies through the store's one mirror.
    CookieMirror* mirror =
        CookieMirror::Of(store, QDir::current().absoluteFilePath(kBrowserCookieFile));
    const auto mirrored = [&] {
        return !mirror->CookiesFor(QUrl(SecondarySite().cookieUrl), true).empty();
    };
    // Setting a cookie is asynchronous. The client is opened after the mirror has it, because the
    // end of the first load already leads to a request that must carry it.
    ASSERT_TRUE(qltest::RunEventsUntil(mirrored, kLoadWaitMs));
    // Matches the path and the operation but not the host, which the callers check themselves. A
    // timeout gives an empty optional, so has_value() comes before any use.
    const auto bindingRequest = [](const QString& operation) {
        return g_shared.portal->waitForRequest(
            [&](const qltest::PortalRequest& r) {
                return r.pathOnly() == QStringLiteral("/ashx/ClientHWHandler.ashx") &&
                       r.query(QStringLiteral("op")) == operation;
            },
            kLoadWaitMs);
    };

    // The start page's end of loading asks for the binding state on the site shown.
    const auto client = OpenClient();
    ASSERT_EQ(client->window.MainFrameUrl(), SecondaryHome());
    const auto state = bindingRequest(QStringLiteral("HW_STATE"));
    ASSERT_TRUE(state.has_value());
    EXPECT_EQ(state->host, SecondarySite().wwwHost);
    EXPECT_EQ(state->cookies(QStringLiteral("ASP.NET_SessionId")),
              QStringList{QStringLiteral("abc123")});

    // The bind button asks to bind, for the page shown.
    ASSERT_TRUE(qltest::RunEventsUntil([&] { return client->bindResults > 0; }, kLoadWaitMs));
    const int answers = client->bindResults;
    ToolButton(*client, "IDC_BIND").click();
    const auto bind = bindingRequest(QStringLiteral("HW_INFO"));
    ASSERT_TRUE(bind.has_value());
    EXPECT_EQ(bind->host, SecondarySite().wwwHost);
    EXPECT_EQ(bind->cookies(QStringLiteral("ASP.NET_SessionId")),
              QStringList{QStringLiteral("abc123")});
    // The query was over once the request had started; the portal's answer is shown.
    EXPECT_EQ(client->bindingStarted.back(), QStringLiteral("HW_INFO"));
    EXPECT_FALSE(client->window.Services().CookieQueryBusy());
    ASSERT_TRUE(qltest::RunEventsUntil([&] { return client->bindResults > answers; }, kLoadWaitMs));
    ASSERT_FALSE(client->boxes.empty());
    // The boxes of both operations are in this list, so neither may show anything but the request
    // to log in that stands for "NOLOGIN".
    for (const auto& box : client->boxes) {
        EXPECT_EQ(box.text, QStringLiteral("请登录"));
    }

    // The profile is shared by the run, so a cookie left here would go out with the requests of
    // later cases. Deleting is asynchronous too, hence the wait for the mirror to empty.
    store->deleteAllCookies();
    EXPECT_TRUE(qltest::RunEventsUntil([&] { return !mirrored(); }, kLoadWaitMs));
}

// Builds the client by hand instead of with OpenClient, to reach the moments before the window is
// created and before its browser exists.
TEST_F(BrowserTest, MessagesThatChangeNothing) {
    // Before the browser exists a toolbar command is dropped (the bind command would have asked
    // for the session cookie with the operation "HW_INFO").
    qltest::RecordedClient client(g_shared.runtime->Profile());
    client.window.Navigate(PrimaryHome());
    client.window.Bind();
    client.window.Actions().HomePrimary()->trigger();
    // HW_STATE is what stands there when no bind command has been accepted.
    EXPECT_EQ(client.window.Services().PendingOperation(), QStringLiteral("HW_STATE"));

    // An empty address leaves the address box alone; a browser text of an unknown kind is
    // ignored.
    client.Create();
    // No events are processed between here and the check, so the start page cannot write its own
    // address into the box in the meantime.
    AddressBox(client).setText(QStringLiteral("typed"));
    emit client.window.Handler()->addressChanged(QString());
    EXPECT_EQ(AddressBox(client).text(), QStringLiteral("typed"));
    // The text is handed over with the message, so the sender keeps no pointer to it. A kind that
    // was accepted could have started a request, which the next check rules out.
    platform::SendAppMessage(&client.window.Services(), WM_BROWSER_TEXT,
                             std::make_unique<QString>(QStringLiteral("x")), 7);
    EXPECT_TRUE(client.bindingStarted.empty());
    // Create() returns before there is a browser; it appears once events are processed.
    ASSERT_TRUE(
        qltest::RunEventsUntil([&] { return client.window.Browser() != nullptr; }, kLoadWaitMs));
    EXPECT_TRUE(WaitLoaded(client));
    // The start page is still the secondary one, so the two commands for the primary page were
    // dropped and not kept for later.
    EXPECT_EQ(client.window.MainFrameUrl(), SecondaryHome());
}

// DoModal() blocks until the window closes, so the steps are queued beforehand and run inside its
// event loop. The last one closes the window during a load, and that must end the loop.
TEST_F(BrowserTest, OnlyClosingEndsTheWindowEvenWhileLoading) {
    qltest::RecordedClient client(g_shared.runtime->Profile());
    bool escapeIgnored = false;
    QTimer::singleShot(0, &client.window, [&] {
        client.FollowHandler();
        ASSERT_TRUE(WaitLoaded(client));
        // Keys the page leaves alone reach the window: Escape and Enter do not close it.
        QWidget* page = client.window.Browser()->focusProxy();
        ASSERT_NE(page, nullptr);
        QTest::keyClick(page, Qt::Key_Escape);
        QTest::keyClick(page, Qt::Key_Return);
        // This one goes straight to the dialog, whose default in Qt is to close on Escape.
        QTest::keyClick(&client.window, Qt::Key_Escape);
        // Gives the keys time to be handled before the window's state is read.
        QCoreApplication::processEvents();
        // Recorded now, because after DoModal() the window is hidden in any case and its
        // visibility would say nothing about the keys.
        escapeIgnored = client.window.isVisible();

        const QString slow = SecondarySite().homePage.section(QLatin1Char('/'), 0, 2) +
                             QStringLiteral("/slow?s=120");
        TypeAndEnter(client, slow);
        ASSERT_TRUE(qltest::RunEventsUntil([&] { return client.window.Browser()->IsLoading(); },
                                           kLoadWaitMs));
        client.window.close();
    });
    EXPECT_EQ(client.window.DoModal(), QDialog::Rejected);
    EXPECT_TRUE(escapeIgnored);
    EXPECT_FALSE(client.window.isVisible());
}

// The real program: started in a program folder with the portal as proxy.
TEST_F(BrowserTest, ProgramStartsOnTheSavedSiteAndHandsItsSwitchesToTheRuntime) {
    // A folder of its own keeps the program's settings and cookies apart from those of the run's
    // current directory.
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    ASSERT_TRUE(platform::WritePrivateProfileString(
        u"Setting", u"urlType", u"1",
        (folder.path() + QStringLiteral("/NXconfig.ini")).toStdString()));
    QProcess client;
    qltest::StartClientProgram(client, folder.path(), *g_shared.portal);
    ASSERT_TRUE(client.waitForStarted(qltest::BoundMs(kLoadWaitMs)));
    EXPECT_TRUE(PortalReceived(PrimaryHome()));

    // The runtime's helper processes run with the client's switches in their environment.
    const auto helperEnvironment = [&]() -> QByteArray {
        const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs);
        for (const QString& pid : entries) {
            QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
            // Skips the directories of /proc that are not processes, and processes that ended
            // after the listing.
            if (!stat.open(QIODevice::ReadOnly)) {
                continue;
            }
            // "pid (name) state ppid ...": the name may hold blanks, so read after its ")".
            const QByteArray line = stat.readAll();
            // The last ")" is the right one because the name may contain one itself. Skipping it
            // and the blank turns "42 (a b) S 7 ..." into "S 7 ...", so field 0 is the state and
            // field 1 the parent's number.
            const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
            if (fields.size() > 1 && fields[1].toLongLong() == client.processId()) {
                QFile helperFile(QStringLiteral("/proc/%1/environ").arg(pid));
                // A child may end before its environment is read; the search then goes on with the
                // next process.
                if (helperFile.open(QIODevice::ReadOnly)) {
                    return helperFile.readAll();
                }
            }
        }
        // Empty means that there is no readable helper yet, and the wait below tries again.
        return {};
    };
    QByteArray helper;
    EXPECT_TRUE(qltest::RunEventsUntil([&] { return !(helper = helperEnvironment()).isEmpty(); },
                                       kLoadWaitMs));
    EXPECT_TRUE(helper.contains("QTWEBENGINE_DISABLE_SANDBOX=1"));
    // The two literals join into one string, so the switches must stand side by side in this
    // order, with the path still relative.
    EXPECT_TRUE(
        helper.contains("--ppapi-flash-path=./pepflashplayer32_19_0_0_226.dll "
                        "--ppapi-flash-version=19_0_0_226"));
    EXPECT_TRUE(QDir(folder.filePath(QStringLiteral("Cookies"))).exists());

    client.terminate();
    // The process has to end before its error output is read, or the last messages could be
    // missing.
    EXPECT_TRUE(client.waitForFinished(qltest::BoundMs(kLoadWaitMs)));
    const QByteArray errors = client.readAllStandardError();
    EXPECT_FALSE(errors.contains("ERROR:")) << errors.toStdString();
    EXPECT_FALSE(errors.contains("Sandboxing")) << errors.toStdString();
}

// A file size limit makes writes past it fail: here the first line of a log that is already as
// long as the limit (and not yet long enough to be rotated). The program carries on and loads its
// start page.
TEST_F(BrowserTest, ProgramOutlivesWritesPastTheFileSizeLimit) {
    // 900 * 1024 is 921600 bytes.
    constexpr rlim_t kLimit = 900 * 1024;
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    ASSERT_TRUE(platform::WritePrivateProfileString(
        u"Setting", u"urlType", u"1",
        (folder.path() + QStringLiteral("/NXconfig.ini")).toStdString()));
    ASSERT_TRUE(QDir(folder.path()).mkpath(QStringLiteral("logs")));
    QFile log(folder.filePath(QStringLiteral("logs/QLClient.log")));
    ASSERT_TRUE(log.open(QIODevice::WriteOnly));
    // Filled to exactly the limit, so that already the first byte appended goes past it.
    ASSERT_EQ(log.write(QByteArray(kLimit, 'x')), static_cast<qint64>(kLimit));
    // Closing flushes the file, so its full length is on disk before the program opens it.
    log.close();
    QProcess client;
    // Runs in the child process between fork and exec, so the limit applies to the client and not
    // to this test program or the portal.
    client.setChildProcessModifier([] {
        rlimit size{};
        ::getrlimit(RLIMIT_FSIZE, &size);
        // Lowers the soft limit alone and leaves the hard one as it was read.
        size.rlim_cur = kLimit;
        ::setrlimit(RLIMIT_FSIZE, &size);
    });
    qltest::StartClientProgram(client, folder.path(), *g_shared.portal);
    ASSERT_TRUE(client.waitForStarted(qltest::BoundMs(kLoadWaitMs)));
    EXPECT_TRUE(PortalReceived(PrimaryHome()));
    // By default the signal that comes with a write past the limit ends a process. Still running
    // after its page request means that the program withstood it.
    EXPECT_EQ(client.state(), QProcess::Running)
        << "exit status " << client.exitStatus() << ", code " << client.exitCode();
    // An unchanged length shows that nothing was appended and that the log was not rotated, so the
    // writes really were refused.
    EXPECT_EQ(QFileInfo(log).size(), static_cast<qint64>(kLimit)) << "its writes failed";
    client.terminate();
    EXPECT_TRUE(client.waitForFinished(qltest::BoundMs(kLoadWaitMs)));
}

// Session cookies are kept in ./Cookies: a member who logged in is still logged in when the
// client starts again.
TEST_F(BrowserTest, SessionCookiesSurviveARestart) {
    // Both runs use this one folder; its Cookies directory is what carries the session from the
    // first to the second.
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString login = SecondarySite().homePage.section(QLatin1Char('/'), 0, 2) +
                          QStringLiteral("/login?username=demo&password=demo123");

    // First run: log in (the portal answers with a session cookie), then close the client.
    QProcess first;
    // The restart has to be a real one, with the first process gone, so the log-in runs in a
    // process of its own and not in this one.
    qltest::StartLogInOnce(first, folder.path(), login, SecondaryHome(), *g_shared.portal);
    // Twice the usual wait, because it bounds a whole run from the start of the process to its
    // end.
    ASSERT_TRUE(first.waitForFinished(qltest::BoundMs(kLoadWaitMs * 2)))
        << "the first run did not end";
    ASSERT_EQ(first.exitCode(), 0) << first.readAllStandardError().toStdString();
    QString session;
    // The session is learned from what the browser sent back. Requests for the page without the
    // cookie, such as one before the log-in, are passed over, and the last match counts.
    for (const auto& request : g_shared.portal->requests()) {
        const QStringList cookies = request.cookies(QStringLiteral("ASP.NET_SessionId"));
        if (request.url == SecondaryHome() && !cookies.isEmpty()) {
            session = cookies.first();
        }
    }
    ASSERT_FALSE(session.isEmpty()) << "the login set no session cookie";

    // Second run, the real program in the same folder: its first request carries the session.
    g_shared.portal->clearRequests();
    QProcess second;
    qltest::StartClientProgram(second, folder.path(), *g_shared.portal);
    ASSERT_TRUE(second.waitForStarted(qltest::BoundMs(kLoadWaitMs)));
    // The list was cleared before this run, so a match cannot come from the first one, and the
    // cookie must be there already on the first request for the start page.
    const auto request = g_shared.portal->waitForRequest(
        [&](const qltest::PortalRequest& r) { return r.url == SecondaryHome(); }, kLoadWaitMs);
    ASSERT_TRUE(request.has_value());
    // Joining also catches duplicates: one cookie gives its plain value, two would give "a,a" and
    // fail the comparison.
    EXPECT_EQ(request->cookies(QStringLiteral("ASP.NET_SessionId")).join(',').toStdString(),
              session.toStdString());
    second.terminate();
    // Lets the program finish with the temporary folder before that is removed at the end of the
    // case.
    second.waitForFinished(qltest::BoundMs(kLoadWaitMs));
}

}  // namespace

int main(int argc, char** argv) {
    // "--log-in-once": the first run of SessionCookiesSurviveARestart.
    return qltest::RunBrowserTests(argc, argv, g_shared);
}
