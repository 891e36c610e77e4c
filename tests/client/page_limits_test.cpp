// What a web page may do in the client, tried with the stand-in portal's hostile pages
// (tools/portal/hostile.py) in the real browser under an X server: no file whose name a shell
// reads, nothing in the home folder; downloads nobody clicked for are asked about, and one that
// cannot fit is refused; no windows without a click; a frame that fails shows an error; a long
// address shows its start; and only the cookies stay on disk after a run of the real program.
//
// One program, one application object and one runtime start for every case (the real program's
// runs aside); the program folder and the user's folders are temporary.
#include "client/browser/browser_view.h"
#include "client/browser/download_manager.h"
#include "client/browser/download_target.h"
#include "client/browser/simple_handler.h"
#include "client/services/site_profile.h"
#include "client/ui/browser_actions.h"
#include "client/ui/download_indicator.h"
#include "client/ui/notice_bar.h"
#include "client/ui/ql_client_dlg.h"
#include "client/ui/toolbar_dialog.h"
#include "tests/client/browser_fixture.h"
#include "tests/client/client_test_support.h"
#include "tests/support/portal_process.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonObject>
#include <QMenu>
#include <QSet>
#include <QSignalSpy>
#include <QStorageInfo>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

#include <memory>

namespace {

using namespace qlclient;
using qltest::Control;
using qltest::PortalProcess;
using qltest::PortalRequest;
using qltest::RecordedClient;
using qltest::RunEventsUntil;

qltest::BrowserRun g_shared;

// Sets an environment variable for the life of the object.
class ScopedVariable {
public:
    ScopedVariable(const char* name, const QByteArray& value)
        : m_name(name), m_had(qEnvironmentVariableIsSet(name)), m_old(qgetenv(name)) {
        qputenv(name, value);
    }
    ~ScopedVariable() {
        if (m_had) {
            qputenv(m_name, m_old);
        } else {
            qunsetenv(m_name);
        }
    }
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

private:
    const char* m_name;
    bool m_had;
    QByteArray m_old;
};

// Every name in `folder` and below it, hidden ones included, relative to it.
QStringList EverythingIn(const QString& folder) {
    QStringList names;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        names << QDir(folder).relativeFilePath(it.next());
    }
    names.sort();
    return names;
}

class PageLimitsTest : public qltest::BrowserFixture {
protected:
    void TearDown() override { Shared().portal->setOptions(QStringLiteral("home"), {}); }

    static QString HostileUrl(const QString& pathAndQuery) {
        return qltest::HttpUrl(PortalProcess::secondaryWwwHost(), "/hostile/") + pathAndQuery;
    }
    static QString FileUrl(const QString& name) {
        return HostileUrl(QStringLiteral("file?name=") +
                          QString::fromLatin1(QUrl::toPercentEncoding(name)));
    }

    // Loads `url` as the page itself would (a script, a link it follows by itself): without the
    // member's gesture.
    static bool LoadUnasked(RecordedClient& client, const QString& url) {
        return LoadAndWait(client, url, [&] { client.window.Browser()->Page()->load(QUrl(url)); });
    }

    // Requests the portal logged for the path (without query) since the log was cleared.
    static int RequestsFor(const QString& path) {
        int count = 0;
        for (const PortalRequest& r : Shared().portal->requests()) {
            count += r.pathOnly() == path ? 1 : 0;
        }
        return count;
    }

    // A fresh download folder for the case (the user's, as XDG_DOWNLOAD_DIR names it); empty when
    // it cannot be made.
    QString UseDownloadFolder() {
        const QString folder = m_user.filePath(QStringLiteral("Downloads"));
        return m_user.isValid() && qltest::SetDownloadFolder(folder) ? folder : QString();
    }

    static NoticeBar& Notice(RecordedClient& client) { return *client.window.NoticeBar(); }
    static DownloadIndicator& Indicator(RecordedClient& client) {
        return Control<DownloadIndicator>(*client.window.ToolBar(), "DownloadIndicator");
    }

private:
    QTemporaryDir m_user;
};

// --- Files whose names a shell reads ------------------------------------------------------------

// With the download folder at $HOME (what xdg-user-dirs writes when Downloads was removed), a page
// once saved .bash_aliases, .profile and .xsessionrc beside .bashrc, which sources the first.
TEST_F(PageLimitsTest, PagesNeverDropDotfilesIntoTheHomeFolder) {
    QTemporaryDir user;
    ASSERT_TRUE(user.isValid());
    const QString home = user.filePath(QStringLiteral("home"));
    ASSERT_TRUE(QDir().mkpath(home));
    QFile bashrc(QDir(home).filePath(QStringLiteral(".bashrc")));
    ASSERT_TRUE(bashrc.open(QIODevice::WriteOnly));
    bashrc.write("# the member's own\n");
    bashrc.close();
    const ScopedVariable homeVariable("HOME", QFile::encodeName(home));
    ASSERT_TRUE(qltest::SetDownloadFolder(home));
    const QStringList homeBefore = EverythingIn(home);

    const auto client = OpenClient();
    QSignalSpy finished(&client->window.Downloads(), &DownloadManager::downloadFinished);
    const QString downloads = QDir(home).filePath(QStringLiteral("Downloads"));
    const struct {
        const char* how;
        QString offered;  // the name the page gives
        QString saved;
        std::function<void()> start;
    } cases[] = {
        {"typed", QStringLiteral(".bash_aliases"), QStringLiteral("bash_aliases"), {}},
        {"typed", QStringLiteral(".profile"), QStringLiteral("profile"), {}},
        {"typed", QStringLiteral("...xsessionrc"), QStringLiteral("xsessionrc"), {}},
        {"typed", QStringLiteral(" .bashrc"), QStringLiteral("bashrc"), {}},
        {"a link clicked", QStringLiteral(".bash_aliases"), QStringLiteral("bash_aliases (1)"),
         [&] {
             ASSERT_TRUE(LoadUnasked(*client, HostileUrl(QStringLiteral("downloads.html"))));
             Click(client->window.Browser(), QStringLiteral("link-dotfile"));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.how + (": " + c.offered.toStdString()));
        const int before = finished.size();
        if (c.start) {
            c.start();
        } else {
            TypeAndEnter(*client, FileUrl(c.offered));
        }
        ASSERT_TRUE(RunEventsUntil([&] { return finished.size() > before; }, kLoadWaitMs));
        EXPECT_EQ(finished.last().at(0).toString(), QDir(downloads).filePath(c.saved));
    }
    EXPECT_TRUE(client->boxes.empty()) << "clicked downloads are not asked about";
    // The home folder holds what it held, and the new Downloads folder.
    QStringList expected = homeBefore;
    expected << QStringLiteral("Downloads");
    for (const auto& c : cases) {
        expected << QStringLiteral("Downloads/") + c.saved;
    }
    expected.sort();
    EXPECT_EQ(EverythingIn(home), expected);
    ASSERT_TRUE(bashrc.open(QIODevice::ReadOnly));
    EXPECT_EQ(bashrc.readAll(), QByteArray("# the member's own\n"));
}

// --- Downloads nobody clicked for ---------------------------------------------------------------

// A page that loads itself again and again, starting a download each time, once saved 170 files
// in 25 seconds. Now the member is asked once; "no" blocks the site's downloads without a click
// for the run, and says so. A click still downloads.
TEST_F(PageLimitsTest, DownloadsNobodyClickedForAreAskedAndARefusalBlocksTheSite) {
    const QString folder = UseDownloadFolder();
    ASSERT_FALSE(folder.isEmpty());
    const auto client = OpenClient();
    client->AnswerBoxesWith(QMessageBox::Cancel);
    Shared().portal->clearRequests();

    const QString reloading = HostileUrl(QStringLiteral("autodownload.html"));
    ASSERT_TRUE(LoadUnasked(*client, reloading));
    // The page has loaded itself six times, each time starting a download.
    EXPECT_TRUE(RunEventsUntil(
        [&] { return RequestsFor(QStringLiteral("/hostile/autodownload.html")) >= 6; },
        kLoadWaitMs * 2));
    EXPECT_TRUE(RunEventsUntil([&] { return RequestsFor(QStringLiteral("/hostile/file")) >= 6; },
                               kLoadWaitMs));
    ASSERT_EQ(client->boxes.size(), 1u);
    EXPECT_TRUE(client->boxes.front().text.contains(SecondarySite().wwwHost));
    EXPECT_TRUE(client->boxes.front().text.contains(QStringLiteral("report.txt")));
    EXPECT_EQ(client->boxes.front().icon, QMessageBox::Question);
    EXPECT_TRUE(
        QDir(folder).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot))
        << EverythingIn(folder).join(u' ').toStdString();
    EXPECT_TRUE(RunEventsUntil(
        [&] {
            return Notice(*client).Text().contains(
                QStringLiteral("已阻止 %1 自动下载").arg(SecondarySite().wwwHost));
        },
        kLoadWaitMs))
        << Notice(*client).Text().toStdString();
    const QImage shot = ShotOfWindow(*client, QStringLiteral("client-blocked-downloads"));
    EXPECT_FALSE(shot.isNull());

    // The member's own click on the same site downloads without a question.
    QSignalSpy finished(&client->window.Downloads(), &DownloadManager::downloadFinished);
    ASSERT_TRUE(LoadUnasked(*client, HostileUrl(QStringLiteral("downloads.html"))));
    Click(client->window.Browser(), QStringLiteral("link-file"));
    ASSERT_TRUE(RunEventsUntil([&] { return !finished.isEmpty(); }, kLoadWaitMs));
    EXPECT_EQ(finished.first().at(0).toString(),
              QDir(folder).filePath(QStringLiteral("price-list.txt")));
    EXPECT_EQ(client->boxes.size(), 1u);
}

// One click, one download: a second download started by the same click is asked about (and
// saved when the member agrees).
TEST_F(PageLimitsTest, OneClickStartsOneDownloadWithoutAQuestion) {
    const QString folder = UseDownloadFolder();
    ASSERT_FALSE(folder.isEmpty());
    const auto client = OpenClient();
    QSignalSpy finished(&client->window.Downloads(), &DownloadManager::downloadFinished);
    ASSERT_TRUE(LoadUnasked(*client, HostileUrl(QStringLiteral("downloads.html"))));
    Click(client->window.Browser(), QStringLiteral("two-downloads"));
    ASSERT_TRUE(RunEventsUntil([&] { return finished.size() == 2; }, kLoadWaitMs));
    ASSERT_EQ(client->boxes.size(), 1u);
    EXPECT_TRUE(client->boxes.front().text.contains(QStringLiteral("first.txt")) ||
                client->boxes.front().text.contains(QStringLiteral("second.txt")))
        << client->boxes.front().text.toStdString();
    QStringList saved{finished.at(0).at(0).toString(), finished.at(1).at(0).toString()};
    saved.sort();
    EXPECT_EQ(saved, (QStringList{QDir(folder).filePath(QStringLiteral("first.txt")),
                                  QDir(folder).filePath(QStringLiteral("second.txt"))}));
}

// A 20 GiB download (a declared size, never sent) once started unasked and ran until the disk was
// full. A size that does not fit is refused before its body is written, whoever started it; a
// running download shows its size on the indicator, whose menu cancels it.
TEST_F(PageLimitsTest, ADownloadThatCannotFitIsRefusedAndARunningOneIsCancelled) {
    const QString folder = UseDownloadFolder();
    ASSERT_FALSE(folder.isEmpty());
    const qint64 free = QStorageInfo(folder).bytesAvailable();
    ASSERT_GT(free, 0);
    const qint64 huge = std::max<qint64>(qint64(20) << 30, free + (qint64(1) << 30));
    const auto client = OpenClient();

    const struct {
        const char* who;
        std::function<void()> start;
        std::size_t boxes;  // the question (answered "yes") and the refusal, or the refusal
    } cases[] = {
        {"the page, unasked",
         [&] {
             ASSERT_TRUE(
                 LoadUnasked(*client, HostileUrl(QStringLiteral("huge.html?size=%1").arg(huge))));
         },
         2},
        {"the member, typed",
         [&] { TypeAndEnter(*client, HostileUrl(QStringLiteral("huge.bin?size=%1").arg(huge))); },
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.who);
        client->boxes.clear();
        c.start();
        ASSERT_TRUE(RunEventsUntil([&] { return client->boxes.size() == c.boxes; }, kLoadWaitMs));
        EXPECT_EQ(client->boxes.back().text, QStringLiteral("文件下载失败：huge.bin"));
        const QString failure = Indicator(*client).Summary().failure;
        EXPECT_TRUE(failure.contains(QStringLiteral("磁盘空间不足")) &&
                    failure.contains(ByteSizeText(huge)))
            << failure.toStdString();
        EXPECT_TRUE(RunEventsUntil([&] { return EverythingIn(folder).isEmpty(); }, kLoadWaitMs))
            << EverythingIn(folder).join(u' ').toStdString();
    }

    // One that fits, typed by the member: it runs, shows its size, and the menu cancels it.
    client->boxes.clear();
    const qint64 fits = std::min<qint64>(qint64(1) << 30, free / 2);
    TypeAndEnter(*client, HostileUrl(QStringLiteral("huge.bin?size=%1").arg(fits)));
    ASSERT_TRUE(RunEventsUntil(
        [&] {
            const DownloadSummary& summary = Indicator(*client).Summary();
            return summary.running.size() == 1 && summary.running.front().receivedBytes > 0;
        },
        kLoadWaitMs));
    EXPECT_TRUE(Indicator(*client).toolTip().contains(ByteSizeText(fits)))
        << Indicator(*client).toolTip().toStdString();
    QTest::mouseClick(&Indicator(*client), Qt::LeftButton);
    ASSERT_TRUE(
        RunEventsUntil([&] { return Indicator(*client).OpenMenu() != nullptr; }, kLoadWaitMs));
    QMenu* menu = Indicator(*client).OpenMenu();
    QAction* cancel = menu->findChild<QAction*>(QStringLiteral("CancelDownload"));
    ASSERT_NE(cancel, nullptr);
    EXPECT_TRUE(cancel->text().contains(QStringLiteral("huge.bin")));
    EXPECT_TRUE(cancel->text().contains(ByteSizeText(fits))) << cancel->text().toStdString();
    cancel->trigger();
    menu->close();
    ASSERT_TRUE(
        RunEventsUntil([&] { return Indicator(*client).Summary().running.empty(); }, kLoadWaitMs));
    EXPECT_EQ(Indicator(*client).Summary().state, DownloadSummary::State::Failed);
    EXPECT_EQ(Indicator(*client).Summary().failure, QStringLiteral("下载已取消"));
    EXPECT_TRUE(client->boxes.empty()) << "a cancel the member asked for is no failure to report";
    // The runtime removes its partial file a moment after the cancel.
    EXPECT_TRUE(RunEventsUntil([&] { return EverythingIn(folder).isEmpty(); }, kLoadWaitMs))
        << EverythingIn(folder).join(u' ').toStdString();
}

// --- Windows ------------------------------------------------------------------------------------

// 300 window.open calls without a click once made 301 windows and took 1.28 GB. Windows need the
// member's click, one per click; the rest are blocked and the notice bar says how many.
TEST_F(PageLimitsTest, WindowsOpenOnlyFromAClickOnePerClick) {
    const auto client = OpenClient();
    SimpleHandler* handler = client->window.Handler();
    ASSERT_TRUE(LoadUnasked(*client, HostileUrl(QStringLiteral("popups.html?n=300"))));
    ASSERT_TRUE(RunEventsUntil(
        [&] { return Notice(*client).Text() == QStringLiteral("已阻止此网页打开 300 个弹出窗口"); },
        kLoadWaitMs))
        << Notice(*client).Text().toStdString();
    EXPECT_EQ(handler->Browsers().size(), 1u);
    ShotOfWindow(*client, QStringLiteral("client-blocked-popups"));

    // A click that opens three: one opens, two are blocked.
    Click(client->window.Browser(), QStringLiteral("open-three"));
    ASSERT_TRUE(RunEventsUntil(
        [&] { return Notice(*client).Text() == QStringLiteral("已阻止此网页打开 302 个弹出窗口"); },
        kLoadWaitMs))
        << Notice(*client).Text().toStdString();
    ASSERT_EQ(handler->Browsers().size(), 2u);
    BrowserView* popup = handler->Browsers()[1];
    EXPECT_TRUE(popup->isWindow());
    EXPECT_TRUE(RunEventsUntil(
        [&] { return popup->MainFrameUrl().contains(QStringLiteral("/popup.html?click")); },
        kLoadWaitMs))
        << popup->MainFrameUrl().toStdString();
    delete popup;

    // Another page: the notice goes.
    ASSERT_TRUE(LoadAndWait(*client, SecondaryHome(),
                            [&] { client->window.Actions().HomeSecondary()->trigger(); }));
    EXPECT_TRUE(Notice(*client).Text().isEmpty());
}

// --- Frames -------------------------------------------------------------------------------------

// A frame whose address cannot be reached showed an empty box: nobody could tell it failed.
TEST_F(PageLimitsTest, AFrameThatCannotLoadShowsAnErrorInItsBox) {
    const auto client = OpenClient();
    BrowserView* browser = client->window.Browser();
    ASSERT_TRUE(LoadUnasked(*client, HostileUrl(QStringLiteral("frame.html"))));
    const QVariantList box =
        RunJavaScript(browser, QStringLiteral("(function(){var r=document.getElementById("
                                              "'broken-frame').getBoundingClientRect();"
                                              "return [r.left, r.top, r.width, r.height];})()"))
            .toList();
    ASSERT_EQ(box.size(), 4);
    // The inside of the frame's box, clear of its border, in the window's pixels.
    const QRect inside = QRect(box[0].toInt(), box[1].toInt(), box[2].toInt(), box[3].toInt())
                             .adjusted(6, 6, -6, -6)
                             .translated(browser->mapTo(&client->window, QPoint(0, 0)));
    QImage shot;
    const auto coloursInside = [&] {
        shot = client->window.grab().toImage();
        const qreal ratio = shot.devicePixelRatio();
        QSet<QRgb> colours;
        for (int y = inside.top(); y < inside.bottom(); ++y) {
            for (int x = inside.left(); x < inside.right(); ++x) {
                colours.insert(shot.pixel(QPoint(x, y) * ratio));
            }
        }
        return colours.size();
    };
    // The error's picture on its background; an empty box is one colour.
    EXPECT_TRUE(RunEventsUntil([&] { return coloursInside() >= 2; }, kLoadWaitMs))
        << "the frame's box is blank";
    ShotOfWindow(*client, QStringLiteral("client-frame-error"));
    // The page itself stays, with its address.
    EXPECT_EQ(client->window.MainFrameUrl(), HostileUrl(QStringLiteral("frame.html")));
    EXPECT_TRUE(PageText(browser).contains(QStringLiteral("合作伙伴")));
}

// --- The address box ----------------------------------------------------------------------------

// At 800 pixels the primary home read "v.qalmex.com/listagentinfo.html": it must read from its
// start.
TEST_F(PageLimitsTest, LongAddressesShowTheirStartAtTheNarrowestWindow) {
    const auto client = OpenClient();
    client->window.resize(CQLClientDlg::kMinOuterWidth, 600);
    ASSERT_TRUE(LoadAndWait(*client, PrimaryHome(),
                            [&] { client->window.Actions().HomePrimary()->trigger(); }));
    ASSERT_TRUE(RunEventsUntil(
        [&] { return client->window.width() <= CQLClientDlg::kMinOuterWidth; }, kLoadWaitMs));
    AddressEdit& box = AddressBox(*client);
    ASSERT_EQ(box.text(), PrimaryHome());
    const auto startX = [&] {
        const QRect cursor = box.inputMethodQuery(Qt::ImCursorRectangle).toRect();
        return cursor.left() -
               box.fontMetrics().horizontalAdvance(box.text().left(box.cursorPosition()));
    };
    for (const char* when : {"after the load", "after a visit in the box"}) {
        SCOPED_TRACE(when);
        const int start = startX();
        EXPECT_GT(start, box.contentsRect().left() - box.fontMetrics().averageCharWidth())
            << "the start is out of view";
        EXPECT_GT(start + box.fontMetrics().horizontalAdvance(box.text()),
                  box.contentsRect().right())
            << "the address fits the box: nothing is shown by this case";
        // The member clicks into the box, then back into the page.
        client->window.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&client->window));
        QTest::mouseClick(&box, Qt::LeftButton, Qt::NoModifier, box.rect().center());
        ASSERT_TRUE(RunEventsUntil([&] { return box.hasFocus(); }, kLoadWaitMs));
        EXPECT_EQ(box.selectedText(), PrimaryHome());
        client->window.Browser()->setFocus(Qt::MouseFocusReason);
        ASSERT_TRUE(RunEventsUntil([&] { return !box.hasFocus(); }, kLoadWaitMs));
    }
    ShotOfWindow(*client, QStringLiteral("client-long-address"));
}

// --- What stays on disk -------------------------------------------------------------------------

// Local storage, session storage, IndexedDB, visited links, history and favicons stayed in
// ./Cookies, for the next member of a shared computer. After a run of the real program (ended as
// a logout ends it, with SIGTERM) only the cookie files are there, and the next run's page finds
// its cookie and nothing else, also when it was asked to end again and again while it ended.
TEST_F(PageLimitsTest, OnlyCookiesStayOnDiskAfterARun) {
    QTemporaryDir folder;
    QTemporaryDir userData;
    ASSERT_TRUE(folder.isValid() && userData.isValid());
    const QString key = QStringLiteral("kept-%1").arg(QUuid::createUuid().toString(QUuid::Id128));
    QProcessEnvironment environment = qltest::ChildEnvironment(*Shared().portal);
    environment.insert(QStringLiteral("XDG_DATA_HOME"), userData.filePath(QStringLiteral("data")));
    environment.insert(QStringLiteral("XDG_CACHE_HOME"),
                       userData.filePath(QStringLiteral("cache")));
    const auto run = [&](const char* mode) -> std::optional<PortalRequest> {
        Shared().portal->clearRequests();
        Shared().portal->setOptions(
            QStringLiteral("home"),
            {{"redirect", HostileUrl(QStringLiteral("storage.html?mode=%1&key=%2")
                                         .arg(QString::fromLatin1(mode), key))}});
        QProcess client;
        client.setWorkingDirectory(folder.path());
        client.setProcessEnvironment(environment);
        client.start(QStringLiteral(QL_BINARY_DIR "/client/QLClient"), {});
        EXPECT_TRUE(client.waitForStarted());
        const auto report = Shared().portal->waitForRequest(
            [&](const PortalRequest& r) {
                return r.pathOnly() == QStringLiteral("/hostile/report") &&
                       r.query(QStringLiteral("mode")) == QString::fromLatin1(mode);
            },
            kLoadWaitMs * 2);
        // A logout may ask again while the client ends, and so does the updater when it ends the
        // clients of its folder: every request after the first lets it finish.
        client.terminate();
        EXPECT_TRUE(RunEventsUntil(
            [&] {
                client.terminate();
                return client.state() == QProcess::NotRunning || client.waitForFinished(10);
            },
            kLoadWaitMs * 2));
        EXPECT_EQ(client.exitStatus(), QProcess::NormalExit) << "SIGTERM ends it cleanly";
        EXPECT_EQ(client.exitCode(), 0);
        return report;
    };
    const auto onlyCookiesStay = [&] {
        const QStringList stored = EverythingIn(folder.filePath(QStringLiteral("Cookies")));
        EXPECT_TRUE(stored.contains(QStringLiteral("Cookies"))) << stored.join(u',').toStdString();
        for (const QString& name : stored) {
            EXPECT_TRUE(name == QStringLiteral("Cookies") ||
                        name == QStringLiteral("Cookies-journal"))
                << name.toStdString();
        }
        // The key is nowhere: not in the program folder, not in the user's data or cache.
        for (const QString& root : {folder.path(), userData.path()}) {
            QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System,
                            QDirIterator::Subdirectories);
            while (it.hasNext()) {
                QFile file(it.next());
                EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << file.fileName().toStdString();
                EXPECT_FALSE(file.readAll().contains(key.toUtf8()))
                    << file.fileName().toStdString();
            }
        }
    };

    const std::optional<PortalRequest> written = run("write");
    ASSERT_TRUE(written.has_value()) << "the page did not report";
    EXPECT_EQ(written->query(QStringLiteral("idb")), QStringLiteral("ok"));
    onlyCookiesStay();

    const std::optional<PortalRequest> read = run("read");
    ASSERT_TRUE(read.has_value()) << "the page did not report";
    EXPECT_EQ(read->query(QStringLiteral("local")), QString());
    EXPECT_EQ(read->query(QStringLiteral("session")), QString());
    EXPECT_EQ(read->query(QStringLiteral("idb")), QString());
    EXPECT_TRUE(read->query(QStringLiteral("cookie"))
                    .value_or(QString())
                    .contains(QStringLiteral("kept=yes")))
        << read->query(QStringLiteral("cookie")).value_or(QString()).toStdString();
    EXPECT_TRUE(read->cookies(QStringLiteral("kept")).contains(QStringLiteral("yes")));
    onlyCookiesStay();
}

}  // namespace

int main(int argc, char** argv) {
    return qltest::RunBrowserTests(argc, argv, g_shared);
}
