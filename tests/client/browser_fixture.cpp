/*
 * Drives one client window the way a user would and blocks until the effect shows. Waiting goes
 * through RunEventsUntil, which keeps the event loop running while a condition is polled, so a
 * step that never completes ends in a failed expectation or a false or null result. Load waits
 * read the client's loadsEnded list, which keeps earlier loads until it is cleared; clear it
 * before the action whose load is awaited. Page helpers build on each other: a script finds an
 * element's centre, a click goes there, and the context menu helpers repeat or read the result of
 * that click.
 */
#include "tests/client/browser_fixture.h"

#include "client/browser/browser_view.h"
#include "client/services/site_profile.h"
#include "client/ui/toolbar_dialog.h"
#include "tests/support/portal_process.h"
#include "tests/support/slowdown.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QMenu>
#include <QPrintDialog>
#include <QSet>
#include <QTest>
#include <QTimer>

#include <chrono>
#include <optional>

namespace qltest {

using namespace qlclient;

BrowserRun& BrowserFixture::Shared() {
    return CurrentBrowserRun();
}

void BrowserFixture::SetUp() {
    // Settings left by an earlier case, such as the window's place or the zoom, would change how
    // the next client starts.
    QFile::remove(QStringLiteral("NXconfig.ini"));
    Shared().portal->clearRequests();
}

std::unique_ptr<RecordedClient> BrowserFixture::OpenClient() {
    auto client = std::make_unique<RecordedClient>(Shared().runtime->Profile());
    client->Create();
    // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
    // returns a value; the client is returned even if a wait failed.
    EXPECT_TRUE(RunEventsUntil([&] { return client->window.Browser() != nullptr; }, kLoadWaitMs));
    EXPECT_TRUE(WaitLoaded(*client));
    return client;
}

bool BrowserFixture::WaitLoaded(RecordedClient& client, const QString& url) {
    return RunEventsUntil(
        [&] {
            for (const QString& loaded : client.loadsEnded) {
                // An empty url accepts whichever load ended. The first match decides the pass: if
                // the browser is loading again by then, the wait goes on.
                if (url.isEmpty() || loaded == url) {
                    return client.window.Browser() != nullptr &&
                           !client.window.Browser()->IsLoading();
                }
            }
            return false;
        },
        kLoadWaitMs);
}

bool BrowserFixture::LoadAndWait(RecordedClient& client, const QString& url,
                                 const std::function<void()>& action) {
    // Must come before the action: on a reload of the same URL, the old entry would match at once,
    // before the new load has begun.
    client.loadsEnded.clear();
    action();
    return WaitLoaded(client, url);
}

void BrowserFixture::TypeAndEnter(RecordedClient& client, const QString& text) {
    qlclient::AddressEdit& box = AddressBox(client);
    client.window.activateWindow();
    box.setText(text);
    box.setFocus();
    // Qt reports focus only in an active window, and activation arrives later through the event
    // loop.
    EXPECT_TRUE(RunEventsUntil([&] { return box.hasFocus(); }, kLoadWaitMs));
    QTest::keyClick(&box, Qt::Key_Return);
}

qlclient::AddressEdit& BrowserFixture::AddressBox(RecordedClient& client) {
    return Control<qlclient::AddressEdit>(*client.window.ToolBar(), "IDC_ADDRESS");
}

CSkinButton& BrowserFixture::ToolButton(RecordedClient& client, const char* name) {
    return Control<CSkinButton>(*client.window.ToolBar(), name);
}

QVariant BrowserFixture::RunJavaScript(qlclient::BrowserView* browser, const QString& script) {
    return qltest::RunJavaScript(browser, script, kLoadWaitMs);
}

QString BrowserFixture::PageText(qlclient::BrowserView* browser) {
    // The text arrives through a callback. The optional tells an empty page, which sets "", from
    // an answer still to come.
    std::optional<QString> text;
    browser->Page()->toPlainText([&](const QString& value) { text = value; });
    EXPECT_TRUE(RunEventsUntil([&] { return text.has_value(); }, kLoadWaitMs));
    return text.value_or(QString());
}

QPoint BrowserFixture::CentreOf(qlclient::BrowserView* browser, const QString& id) {
    // The element is scrolled into view before it is measured, as the rectangle is relative to the
    // viewport. A left edge of 100 and a width of 50 give x = 125. A result without exactly two
    // values becomes the point (0, 0).
    const QVariantList centre =
        RunJavaScript(browser, QStringLiteral("(function(){var e=document.getElementById('%1');"
                                              "e.scrollIntoView({block:'center'});"
                                              "var r=e.getBoundingClientRect();"
                                              "return [r.left+r.width/2,r.top+r.height/2];})()")
                                   .arg(id))
            .toList();
    return centre.size() == 2 ? QPoint(centre[0].toInt(), centre[1].toInt()) : QPoint();
}

void BrowserFixture::Click(qlclient::BrowserView* browser, const QString& id,
                           Qt::MouseButton button) {
    const QPoint point = CentreOf(browser, id);
    // The web view takes its input through its focus proxy, so events sent to the view itself
    // would not reach the page.
    QWidget* target = browser->focusProxy();
    ASSERT_NE(target, nullptr);
    QTest::mouseMove(target, point);
    QTest::mouseClick(target, button, Qt::NoModifier, point);
}

QMenu* BrowserFixture::RightClickMenu(qlclient::BrowserView* browser, const QString& id) {
    // A busy runtime may drop a click that comes while it still sets up the page's input: the
    // click is repeated until the menu shows, within the bound of a load.
    const auto end =
        std::chrono::steady_clock::now() + Bound(std::chrono::milliseconds(kLoadWaitMs));
    // Clicks at least once. The deadline is checked only between tries, so the last wait may run
    // past it.
    do {
        Click(browser, id, Qt::RightButton);
        if (RunEventsUntil([&] { return browser->OpenContextMenu() != nullptr; }, 5000)) {
            return browser->OpenContextMenu();
        }
    } while (std::chrono::steady_clock::now() < end);
    return nullptr;
}

QStringList BrowserFixture::ContextMenuLabels(qlclient::BrowserView* browser, const QString& id) {
    EXPECT_NE(RightClickMenu(browser, id), nullptr);
    QStringList labels;
    if (QMenu* menu = browser->OpenContextMenu()) {
        for (const QAction* action : menu->actions()) {
            // Separators keep their place as "-", so an index in the list is also the action's
            // index in the menu.
            labels << (action->isSeparator() ? QStringLiteral("-") : action->text());
        }
        menu->close();
    }
    return labels;
}

QImage BrowserFixture::ShotOfWindow(RecordedClient& client, const QString& name) {
    QImage shot;
    const auto pagePainted = [&] {
        // Grabbed anew on each pass, so the picture returned is the one that passed the check, or
        // the last one taken if time ran out.
        shot = client.window.grab().toImage();
        const qlclient::BrowserView* browser = client.window.Browser();
        if (browser == nullptr) {
            return false;
        }
        // The page's content, not only its background: a handful of colours in its area.
        const qreal ratio = shot.devicePixelRatio();
        // Pixels are read in device units: at a ratio of 2, a page starting at y = 40 in the
        // window starts at row 80 of the picture.
        const QRect page(browser->mapTo(&client.window, QPoint(0, 0)) * ratio,
                         browser->size() * ratio);
        QSet<QRgb> colours;
        for (int y = page.top(); y < page.bottom(); y += 5) {
            for (int x = page.left(); x < page.right(); x += 5) {
                colours.insert(shot.pixel(x, y));
            }
        }
        // Every fifth pixel in both directions is sampled; a plain background yields one colour
        // and keeps the wait going.
        return colours.size() >= 8;
    };
    EXPECT_TRUE(RunEventsUntil(pagePainted, kLoadWaitMs)) << "the page was never painted";
    if (!name.isEmpty()) {
        // Saving does not create missing folders, so the path is made first.
        QDir().mkpath(QStringLiteral(QL_BINARY_DIR "/client-screens"));
        EXPECT_TRUE(shot.save(QStringLiteral(QL_BINARY_DIR "/client-screens/") + name +
                              QStringLiteral(".png")));
    }
    return shot;
}

bool BrowserFixture::ShowsThePrintDialog(const std::function<void()>& action) {
    bool shown = false;
    QTimer closer;
    QObject::connect(&closer, &QTimer::timeout, [&] {
        if (auto* dialog = qobject_cast<QPrintDialog*>(QApplication::activeModalWidget())) {
            shown = true;
            dialog->reject();
        }
    });
    // Started before the action, which blocks in the dialog's own loop; the timer still fires
    // there and rejects the dialog. Other modal widgets fail the cast and are left open.
    closer.start(20);
    action();  // the dialog runs its own loop until it is closed
    // Also covers a dialog that opens only after the action has returned, as the timer is still
    // running here.
    return RunEventsUntil([&] { return shown; }, kLoadWaitMs);
}

bool BrowserFixture::PortalReceived(const QString& url) {
    return Shared()
        .portal->waitForRequest([&](const PortalRequest& r) { return r.url == url; })
        .has_value();
}

const QString& BrowserFixture::PrimaryHome() {
    return PrimarySite().homePage;
}

const QString& BrowserFixture::SecondaryHome() {
    return SecondarySite().homePage;
}

QString BrowserFixture::SecondaryUrl(const char* path) {
    return HttpUrl(SecondarySite().wwwHost, path);
}

}  // namespace qltest
