// The updater's dialogs, painted offscreen: the dialog base's frame, caption and close button,
// dragging, the failure dialog's texts and site link, and the update dialog's whole workflow
// against the stand-in portal, with real packages, files and client processes.
#include <gtest/gtest.h>

#include <QClipboard>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QJsonObject>
#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QUrl>

#include <unistd.h>

#include <algorithm>
#include <memory>
#include <set>
#include <vector>

#include "common/json/data_file.h"
#include "common/platform/dialog_units.h"
#include "common/portal/portal.h"
#include "common/program_folder/part_file.h"
#include "common/skin/skin_button.h"
#include "common/skin/skin_progress.h"
#include "tests/support/widget_probes.h"
#include "tests/updater/updater_ui_support.h"
#include "updater/fault_point.h"
#include "updater/nx_update_failed.h"
#include "updater/resource.h"
#include "updater/update_dlg.h"

namespace {

using namespace qltest;
using qltest::PortalProcess;
using qltest::Px;
using qltest::Render;
using qltest::RunEventsUntil;
using qltest::SendMouse;
using updater::UpdateState;

const QColor kAccent(19, 140, 221);
const QColor kWhite(255, 255, 255);
const QString kTitle = QStringLiteral("中国Qalmex自动升级");
// The status line shows this text until the version answer has been dealt with. WaitForAnswer()
// waits for it to change, so it must match the dialog's text exactly, or the wait would end at
// once.
const QString kChecking = QStringLiteral("正在联网检查更新，请稍后...");
const QString kNetworkError = QStringLiteral("网络出错，检测更新失败！");
// A bound of the normal build for one step of the flow (RunEventsUntil stretches it).
constexpr int kWaitMs = 60000;

// Finds a control at any depth by its object name, which is the identifier of the control in the
// dialog template. Gives null when there is no such child or when it is not a T, so the callers
// either check it or rely on an earlier check.
template <class T = QWidget>
T* Child(const QWidget& parent, const char* name) {
    return parent.findChild<T*>(QString::fromLatin1(name));
}

// A label that is not there yields a text that no test expects, so the comparison fails with a
// readable message and the test does not crash on a null pointer.
QString LabelText(const QWidget& parent, const char* name) {
    const QLabel* label = Child<QLabel>(parent, name);
    return label != nullptr ? label->text() : QStringLiteral("<missing>");
}

// The release notes as the dialog shows them.
QString NotesText(const QWidget& parent) {
    const auto* notes = Child<QPlainTextEdit>(parent, "IDC_NOTES");
    return notes != nullptr ? notes->toPlainText() : QStringLiteral("<missing>");
}

// The primary site's root address, as the failure dialog shows and opens it.
QString SiteRoot() {
    return QString::fromStdString(portal::PrimarySiteRoot());
}

// Delivers the key press directly and synchronously: the widget needs no keyboard focus, and what
// the key causes has happened when this returns.
void SendKey(QWidget& widget, int key) {
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QCoreApplication::sendEvent(&widget, &press);
}

// Receives the addresses that would go to the default browser.
class UrlCatcher : public QObject {
    Q_OBJECT
public:
    // Qt finds the handler slot by its name, which is why this class needs Q_OBJECT and why the
    // moc output is included at the end of the file. Only http addresses are caught, which covers
    // the site's address.
    UrlCatcher() { QDesktopServices::setUrlHandler(QStringLiteral("http"), this, "open"); }
    // Qt keeps a pointer to the handler object, so it must be taken out before the object is gone;
    // otherwise the next opened address would go to a dead receiver.
    ~UrlCatcher() override { QDesktopServices::unsetUrlHandler(QStringLiteral("http")); }
    QList<QUrl> m_urls;
public slots:
    void open(const QUrl& url) { m_urls.append(url); }
};

// --- The dialog base and the failure dialog -----------------------------------------------------

TEST(FailureDialogTest, HasTheAccentFrameTheCaptionTextAndTheCloseButton) {
    CNXUpdateFailed dialog;
    dialog.show();
    // Both dialogs' sizes fit a scale of 7/4 pixels across and 15/8 down with the fraction
    // dropped: 214 * 7 / 4 = 374 and 91 * 15 / 8 = 170 here, 286 * 7 / 4 = 500 and 246 * 15 / 8 =
    // 461 for the update dialog.
    ASSERT_EQ(dialog.size(), QSize(374, 170));  // 214 x 91 dialog units
    const QImage picture = Render(dialog);

    // The points come in pairs on both sides of an edge, so a bar or frame that is one pixel too
    // thick or too thin fails: row 29 is still bar and row 30 is white, column 371 is white and
    // column 372 is frame.
    struct Point {
        int x, y;
        QColor colour;
    };
    // The 30-pixel caption bar and the 2-pixel frame at the left, right and bottom.
    for (const Point& p : {Point{0, 0, kAccent}, Point{5, 29, kAccent}, Point{5, 30, kWhite},
                           Point{5, 167, kWhite}, Point{5, 168, kAccent}, Point{5, 169, kAccent},
                           Point{1, 60, kAccent}, Point{2, 60, kWhite}, Point{371, 60, kWhite},
                           Point{372, 60, kAccent}, Point{373, 60, kAccent}}) {
        EXPECT_EQ(Px(picture, p.x, p.y), p.colour.rgb()) << p.x << "," << p.y;
    }

    // The caption text: white on the bar, starting 8 pixels from the left, left of the button.
    EXPECT_EQ(dialog.GetCaptionText(), kTitle);
    // Counts near-white pixels left of the close button, which starts at 374 - 30 = 344. The bar's
    // own colour has red 19 and green 140, so a pixel with both above 200 can only come from the
    // text.
    int textPixels = 0;
    for (int y = 0; y < 30; ++y) {
        for (int x = 0; x < 344; ++x) {
            if (qRed(Px(picture, x, y)) > 200 && qGreen(Px(picture, x, y)) > 200) {
                EXPECT_GE(x, 8) << "text at " << x << "," << y;
                ++textPixels;
            }
        }
    }
    // Without a minimum, a caption that was not painted at all would pass the position check
    // above.
    EXPECT_GT(textPixels, 50);

    // The close button covers the caption bar's last 30 x 30 pixels.
    CSkinButton* close = dialog.GetCloseButton();
    ASSERT_NE(close, nullptr);
    EXPECT_EQ(close->geometry(), QRect(344, 0, 30, 30));
    EXPECT_TRUE(close->isVisible());
    // This point is near the middle of the button, where a bar painted without the button's image
    // would show the plain accent colour.
    EXPECT_NE(Px(picture, 358, 15), kAccent.rgb());  // the cross of the close image
}

TEST(FailureDialogTest, ShowsItsTextsAndTheSiteLinkInTheirFonts) {
    CNXUpdateFailed dialog;
    dialog.show();

    const QLabel* title = Child<QLabel>(dialog, "IDC_FAILED_TITLE");
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->text(), QStringLiteral("更新失败"));
    EXPECT_EQ(title->geometry(), platform::DialogRectToPixels(74, 21, 66, 16));
    EXPECT_EQ(title->font().pixelSize(), 18);
    EXPECT_TRUE(title->font().bold());

    // The label is searched by its text, so the flag is needed: if no label carried the text, the
    // loop would check nothing and still pass.
    bool hintFound = false;
    for (const QLabel* label : dialog.findChildren<QLabel*>()) {
        if (label->text() == QStringLiteral("请到中国Qalmex下载安装最新版本")) {
            hintFound = true;
            EXPECT_EQ(label->geometry(), platform::DialogRectToPixels(22, 46, 171, 12));
        }
    }
    EXPECT_TRUE(hintFound);

    CSkinButton* link = dialog.GetSiteLink();
    EXPECT_EQ(link->text(), SiteRoot());
    EXPECT_EQ(link->geometry(), platform::DialogRectToPixels(49, 66, 117, 14));
    const SkinButtonLook& look = link->Look();
    EXPECT_FALSE(look.m_bUseImages);
    EXPECT_TRUE(look.m_bTransparent);
    EXPECT_EQ(look.m_hParentDC, dialog.GetMemDC());
    EXPECT_EQ(look.m_hFont.pixelSize(), 12);
    EXPECT_TRUE(look.m_hFont.underline());
    EXPECT_EQ(look.m_crText, QColor(0, 0, 255));
    EXPECT_EQ(look.m_crHover, QColor(229, 243, 255));
    EXPECT_EQ(look.m_crBack, kWhite);
    EXPECT_EQ(look.m_crPressed, kWhite);
    EXPECT_EQ(look.m_crFocus, kWhite);
    // A dialog made without a cause must not show an empty "原因：" line.
    EXPECT_EQ(dialog.GetCauseText(), QString()) << "no cause given, none shown";

    // Blue link text on white.
    const QImage picture = Render(dialog);
    // One clearly blue pixel is enough as proof that the link was painted; the edges of the
    // letters are blended with the white ground and may miss the thresholds. The loops include
    // bottom() and right(), because QRect counts these as the last pixel inside.
    bool blue = false;
    const QRect rect = link->geometry();
    for (int y = rect.top(); y <= rect.bottom(); ++y) {
        for (int x = rect.left(); x <= rect.right(); ++x) {
            const QRgb px = Px(picture, x, y);
            blue = blue || (qBlue(px) > 200 && qRed(px) < 100 && qGreen(px) < 100);
        }
    }
    EXPECT_TRUE(blue);
}

TEST(FailureDialogTest, TheCauseWrapsWholeUnderTheLinkAndTheDetailsShowOnRequest) {
    // A long address without spaces offers no ordinary place for a line break, so the dialog has
    // to find one inside it or let the text run out of the frame.
    const QString address = QStringLiteral("http://") + PortalProcess::primaryWwwHost() +
                            QStringLiteral("/download/QLClient-1.4-with-a-rather-long-name.zip");
    const QString details =
        QStringLiteral("the download broke off (") + address +
        QStringLiteral("): HTTP 200: transfer closed with 123456 bytes remaining");
    struct Case {
        const char* what;
        QString cause;
    };
    // The three causes go from one short line, over an address wider than the dialog, to 600
    // letters without any break, which force many lines and a much taller dialog.
    for (const Case& c : {Case{"short", QStringLiteral("更新包已损坏")},
                          Case{"long address", QStringLiteral("无法连接到服务器 ") + address},
                          Case{"far too long", QString(600, u'x')}}) {
        SCOPED_TRACE(c.what);
        CNXUpdateFailed dialog(nullptr, c.cause, details);
        dialog.show();
        const QLabel* label = Child<QLabel>(dialog, "FailedCause");
        ASSERT_NE(label, nullptr);

        // The template's controls stay where they are; the cause follows under the link, and the
        // dialog grows to hold all of it inside its frame.
        EXPECT_EQ(dialog.GetSiteLink()->geometry(), platform::DialogRectToPixels(49, 66, 117, 14));
        EXPECT_GT(label->geometry().top(), dialog.GetSiteLink()->geometry().bottom());
        EXPECT_GE(label->geometry().left(), dialog.m_nBorderWidth);
        // right() is the last column the label covers. At a width of 374 and a frame of 2 pixels
        // it may reach 374 - 1 - 2 = 371, the last white column before the frame.
        EXPECT_LE(label->geometry().right(), dialog.width() - 1 - dialog.m_nBorderWidth);
        // Only the height may grow with the cause; the template's 374 x 170 stays the width and
        // the least height.
        EXPECT_EQ(dialog.width(), 374);
        EXPECT_GE(dialog.height(), 170);

        // Every line fits the label's width and every line is shown: nothing elided or clipped.
        const QStringList lines = dialog.GetCauseText().split(u'\n');
        for (const QString& line : lines) {
            EXPECT_LE(label->fontMetrics().horizontalAdvance(line), label->width())
                << line.toStdString();
        }
        // The height that the label would need at its present width must not be more than it has,
        // or the last lines would be clipped.
        EXPECT_GE(label->height(), label->heightForWidth(label->width()));
        // With the breaks taken out again the text must equal the cause as it was given. This
        // shows that wrapping only inserts breaks and drops or shortens nothing; the accessible
        // name carries the same text unbroken.
        EXPECT_EQ(QString(dialog.GetCauseText()).remove(u'\n'), QStringLiteral("原因：") + c.cause);
        EXPECT_EQ(label->accessibleName(), QStringLiteral("原因：") + c.cause);

        // "详细信息" under the cause; a click shows the technical text (selectable, scrolling)
        // inside the frame, a second click hides it again.
        CSkinButton* more = dialog.GetDetailsButton();
        ASSERT_NE(more, nullptr);
        EXPECT_EQ(more->text(), QStringLiteral("详细信息"));
        EXPECT_GT(more->geometry().top(), label->geometry().bottom());
        EXPECT_LE(more->geometry().bottom(), dialog.height() - 1 - dialog.m_nBorderWidth);
        const auto* shown = Child<QPlainTextEdit>(dialog, "FailedDetails");
        ASSERT_NE(shown, nullptr);
        // The details exist from the start but stay hidden, so GetDetailsText() can already be
        // compared before the first click.
        EXPECT_FALSE(shown->isVisible());
        EXPECT_EQ(dialog.GetDetailsText(), details);
        // Remembered before the details open: the dialog grows to make room for them, and the
        // second click must bring it back to exactly this height.
        const int closedHeight = dialog.height();
        more->click();
        EXPECT_TRUE(shown->isVisible());
        EXPECT_TRUE(shown->isReadOnly());
        EXPECT_GT(shown->geometry().top(), more->geometry().bottom());
        EXPECT_LE(shown->geometry().bottom(), dialog.height() - 1 - dialog.m_nBorderWidth);
        more->click();
        EXPECT_FALSE(shown->isVisible());
        EXPECT_EQ(dialog.height(), closedHeight);

        // Grey text on the white inside of the dialog.
        const QImage picture = Render(dialog);
        // Equal red, green and blue below 200 means grey text: the white ground is excluded by the
        // limit, and the blue accent by its unequal parts.
        bool grey = false;
        for (int y = label->geometry().top(); y <= label->geometry().bottom(); ++y) {
            for (int x = label->geometry().left(); x <= label->geometry().right(); ++x) {
                const QColor px = QColor::fromRgb(Px(picture, x, y));
                grey =
                    grey || (px.red() < 200 && px.red() == px.green() && px.green() == px.blue());
            }
        }
        EXPECT_TRUE(grey);
    }
}

TEST(FailureDialogTest, TheSiteLinkOpensTheSiteAndTheDialogStaysOpen) {
    UrlCatcher browser;
    // The action is passed explicitly, so the test gives the same result whether it is run by root
    // or by another user.
    CNXUpdateFailed dialog(nullptr, QString(), QString(), SiteLinkAction::OpenInBrowser);
    dialog.show();
    dialog.GetSiteLink()->click();
    ASSERT_EQ(browser.m_urls.size(), 1);
    EXPECT_EQ(browser.m_urls.front(), QUrl(SiteRoot()));
    // Opening the site is no answer to the dialog: the user can still read the cause afterwards.
    EXPECT_TRUE(dialog.isVisible());
}

// With root rights the link starts nothing: no browser, no helper that would find one (a browser
// as root on the user's display). The address goes to the clipboard, and the dialog says so.
TEST(FailureDialogTest, WithRootRightsTheSiteLinkStartsNothingAndOffersTheAddressToCopy) {
    // Without root rights the other half of the decision can still be checked, so that is done
    // before the test is skipped.
    if (geteuid() != 0) {
        EXPECT_EQ(SiteLinkActionOfThisProcess(), SiteLinkAction::OpenInBrowser);
        GTEST_SKIP() << "needs root";
    }
    EXPECT_EQ(SiteLinkActionOfThisProcess(), SiteLinkAction::OfferToCopy);
    UrlCatcher browser;
    // No action is passed here: the dialog has to choose the one that fits a process with root
    // rights by itself.
    CNXUpdateFailed dialog(nullptr, QStringLiteral("the package is no readable zip archive"));
    dialog.show();
    // Emptied first, so that an address found there afterwards can only come from the click.
    QGuiApplication::clipboard()->clear();
    // A program started on its own would be this process's orphan, found below it.
    std::vector<pid_t> started;
    {
        qltest::OrphanAdopter adopter;
        // Processes that already run below the test are remembered before the click, since only
        // those that appear afterwards count as started by the link.
        const std::vector<pid_t> before = qltest::DescendantsOf(getpid());
        dialog.GetSiteLink()->click();
        for (const pid_t pid : qltest::DescendantsOf(getpid())) {
            if (std::find(before.begin(), before.end(), pid) == before.end()) {
                started.push_back(pid);
            }
        }
    }
    // The text after the macro is evaluated only when the check fails, so front() is not called on
    // an empty list.
    EXPECT_TRUE(started.empty()) << "a process was started: " << started.front();
    EXPECT_TRUE(browser.m_urls.isEmpty()) << browser.m_urls.front().toString().toStdString();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), SiteRoot());
    EXPECT_EQ(LabelText(dialog, "FailedHint"), QStringLiteral("网址已复制，请粘贴到浏览器中打开"));
    EXPECT_EQ(dialog.GetSiteLink()->text(), SiteRoot());
    EXPECT_TRUE(dialog.isVisible());
}

TEST(FailureDialogTest, EndsByItsCloseButtonEscapeOrEnter) {
    struct Case {
        const char* how;
        std::function<void(CNXUpdateFailed&)> act;
        int result;
    };
    // Each way of closing leaves its own result, by which a caller can tell them apart: 0 for the
    // close button, IDCANCEL for Escape and IDOK for both Enter keys.
    const std::vector<Case> cases = {
        {"close button", [](CNXUpdateFailed& d) { d.GetCloseButton()->click(); }, 0},
        {"Escape", [](CNXUpdateFailed& d) { SendKey(d, Qt::Key_Escape); }, IDCANCEL},
        {"Enter", [](CNXUpdateFailed& d) { SendKey(d, Qt::Key_Return); }, IDOK},
        {"keypad Enter", [](CNXUpdateFailed& d) { SendKey(d, Qt::Key_Enter); }, IDOK},
    };
    for (const Case& c : cases) {
        CNXUpdateFailed dialog;
        dialog.show();
        // A new QDialog already has the result 0, which is also what the close button must give.
        // The impossible value -1 makes sure that the result was really set by the action.
        dialog.setResult(-1);
        c.act(dialog);
        EXPECT_FALSE(dialog.isVisible()) << c.how;
        EXPECT_EQ(dialog.result(), c.result) << c.how;
    }
}

// The press goes to the widget under the pointer, while the move and the release go to the dialog,
// as they would once it has taken over the drag. A press on the link belongs to the button, so the
// same movement must leave the dialog where it is.
TEST(FailureDialogTest, DragsFromEmptyPointsButNotFromControls) {
    struct Case {
        const char* where;
        std::function<QWidget*(CNXUpdateFailed&)> target;  // the widget under the press
        QPoint local;                                      // press point in that widget
        bool moves;
    };
    const std::vector<Case> cases = {
        {"caption bar", [](CNXUpdateFailed& d) -> QWidget* { return &d; }, QPoint(150, 15), true},
        {"empty client area", [](CNXUpdateFailed& d) -> QWidget* { return &d; }, QPoint(6, 60),
         true},
        {"heading text",
         [](CNXUpdateFailed& d) -> QWidget* { return Child<QLabel>(d, "IDC_FAILED_TITLE"); },
         QPoint(5, 5), true},
        {"site link", [](CNXUpdateFailed& d) -> QWidget* { return d.GetSiteLink(); }, QPoint(5, 5),
         false},
    };
    for (const Case& c : cases) {
        // Keeps a press on the site link from reaching a real browser, should it count as a click.
        UrlCatcher browser;
        CNXUpdateFailed dialog;
        dialog.move(100, 100);
        dialog.show();
        const QPoint start = dialog.pos();
        QWidget* target = c.target(dialog);
        ASSERT_NE(target, nullptr) << c.where;
        // All three events carry global positions taken from this one point, so the dialog must
        // move by exactly the 30 and 20 pixels between press and release, whichever widget was
        // pressed.
        const QPoint grip = target->mapToGlobal(c.local);
        SendMouse(target, QEvent::MouseButtonPress, grip, Qt::LeftButton);
        SendMouse(&dialog, QEvent::MouseMove, grip + QPoint(30, 20), Qt::LeftButton);
        SendMouse(&dialog, QEvent::MouseButtonRelease, grip + QPoint(30, 20), Qt::NoButton);
        EXPECT_EQ(dialog.pos(), c.moves ? start + QPoint(30, 20) : start) << c.where;
    }
}

// --- The update dialog against the stand-in portal ----------------------------------------------

class UpdateDialogTest : public ProgramFolderTest {
protected:
    // An ASSERT that fails in the base class only leaves the base class's SetUp(), so the macro is
    // needed to stop here too. The program folder is entered afterwards, because the data file is
    // addressed relative to it.
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(ProgramFolderTest::SetUp());
        EnterProgramFolder();
    }
    void TearDown() override {
        // A dialog that is gone drops the reports of workers that still run.
        m_dialog.reset();
        ProgramFolderTest::TearDown();
    }

    // Opens the update dialog in the program folder (it ends only that folder's clients) and
    // records the states its update goes through.
    CupdateDlg& Open(updater::SessionSettings settings = {}) {
        settings.dataFile = &m_dataFile;
        m_dialog = std::make_unique<CupdateDlg>(nullptr, settings);
        m_states.clear();
        // Connected before the dialog is shown, because the recorded sequence is expected to begin
        // with Checking. The lambda writes into the fixture, which is safe to do as TearDown()
        // destroys the dialog first.
        QObject::connect(&m_dialog->Session(), &updater::UpdateSession::stateChanged,
                         [this](UpdateState state) { m_states.push_back(state); });
        m_dialog->show();
        return *m_dialog;
    }

    // Returns as soon as the status line shows anything else than the checking text. That may be
    // an offer, the latest-version text or an error, so the tests look at the dialog's state
    // afterwards.
    bool WaitForAnswer() {
        return RunEventsUntil([this] { return LabelText(*m_dialog, "IDC_STATUS") != kChecking; },
                              kWaitMs);
    }

    // The package keeps the file name QLClient-1.4.zip whatever version is announced; only the
    // number in the answer follows `num`.
    void Publish(const std::vector<ZipEntry>& entries, const QString& num = "1.4") {
        PublishRelease(m_portal, m_root.Path(), entries, QStringLiteral("QLClient-1.4.zip"), num);
    }

    CSkinButton* Button(const char* name) const { return Child<CSkinButton>(*m_dialog, name); }
    CSkinProgressCtrl* Progress() const {
        return Child<CSkinProgressCtrl>(*m_dialog, "IDC_PROGRESS");
    }
    bool Closed() const { return !m_dialog->isVisible(); }

    // Counts each request below /download/, so a retry or a request for a range counts as well.
    // Zero therefore means that the updater did not even begin to fetch the package.
    int PackageRequests() const {
        int count = 0;
        for (const qltest::PortalRequest& request : m_portal.requests()) {
            count += request.pathOnly().startsWith(QStringLiteral("/download/")) ? 1 : 0;
        }
        return count;
    }

    // Members are destroyed in reverse order, so the dialog declared below goes before the data
    // file that its session points to.
    CDataFile m_dataFile{"./config.nxdata"};
    std::unique_ptr<CupdateDlg> m_dialog;
    std::vector<UpdateState> m_states;
};

TEST_F(UpdateDialogTest, ChecksThenOffersTheNewVersionWithItsNotes) {
    Publish(ReleaseEntries());
    // The answer is held back for 300 ms, so that the dialog can be examined in its checking state
    // before the offer changes its controls.
    m_portal.setOptions(QStringLiteral("version"), QJsonObject{{"delay_ms", 300}});
    CupdateDlg& dialog = Open();

    // Checking: the template's controls and texts, the updater's caption.
    EXPECT_EQ(dialog.size(), QSize(500, 461));  // 286 x 246 dialog units
    EXPECT_EQ(dialog.windowTitle(), kTitle);
    EXPECT_EQ(dialog.GetCaptionText(), kTitle);
    // Positions and sizes are given in dialog units, as a dialog template has them, and are
    // converted to pixels for the comparison.
    struct Control {
        const char* name;
        int x, y, w, h;
    };
    for (const Control& c :
         {Control{"IDC_INSTALL", 111, 216, 64, 23}, Control{"IDC_PROGRESS", 18, 199, 249, 10},
          Control{"IDC_TITLE", 119, 25, 48, 15}, Control{"IDC_STATUS", 21, 51, 236, 12},
          Control{"IDC_NOTES_LABEL", 33, 75, 58, 12}, Control{"IDC_NOTES", 33, 88, 220, 80},
          Control{"IDC_STEP", 20, 184, 207, 11}, Control{"IDC_LATER", 7, 225, 36, 14}}) {
        const QWidget* control = Child(dialog, c.name);
        ASSERT_NE(control, nullptr) << c.name;
        EXPECT_EQ(control->geometry(), platform::DialogRectToPixels(c.x, c.y, c.w, c.h)) << c.name;
    }
    EXPECT_EQ(Button("IDC_INSTALL")->text(), QStringLiteral("下载并安装"));
    EXPECT_EQ(Button("IDC_LATER")->text(), QStringLiteral("下次更新"));
    EXPECT_EQ(LabelText(dialog, "IDC_TITLE"), QStringLiteral("版本更新"));
    EXPECT_EQ(LabelText(dialog, "IDC_NOTES_LABEL"), QStringLiteral("新版特性"));
    EXPECT_EQ(LabelText(dialog, "IDC_STATUS"), kChecking);
    EXPECT_FALSE(Button("IDC_INSTALL")->isVisible());
    EXPECT_FALSE(Child(dialog, "IDC_NOTES_LABEL")->isVisible());
    // While the check runs, the later button is the only visible way out of the dialog.
    EXPECT_FALSE(dialog.GetCloseButton()->isVisible());
    EXPECT_TRUE(Button("IDC_LATER")->isVisible());
    EXPECT_EQ(Progress()->GetUpper(), 100);
    EXPECT_EQ(Progress()->m_crBack, QColor(189, 223, 248));

    // Fonts and colours of the texts and buttons.
    struct Look {
        const char* name;
        int pixelSize;
        bool bold;
        QColor colour;
    };
    for (const Look& l : {Look{"IDC_TITLE", 18, true, QColor(55, 55, 55)},
                          Look{"IDC_STATUS", 15, true, QColor(55, 55, 55)},
                          Look{"IDC_NOTES_LABEL", 15, false, QColor(58, 58, 58)},
                          Look{"IDC_STEP", 12, false, QColor(55, 55, 55)}}) {
        const QLabel* label = Child<QLabel>(dialog, l.name);
        EXPECT_EQ(label->font().pixelSize(), l.pixelSize) << l.name;
        EXPECT_EQ(label->font().bold(), l.bold) << l.name;
        EXPECT_EQ(label->palette().color(QPalette::WindowText), l.colour) << l.name;
    }
    const auto* notes = Child<QPlainTextEdit>(dialog, "IDC_NOTES");
    EXPECT_EQ(notes->font().pixelSize(), 14);
    EXPECT_FALSE(notes->font().bold());
    EXPECT_EQ(notes->palette().color(QPalette::Text), QColor(128, 128, 128));
    EXPECT_TRUE(notes->isReadOnly());
    const CSkinButton* install = Button("IDC_INSTALL");
    const SkinButtonLook& installLook = install->Look();
    EXPECT_FALSE(installLook.m_bUseImages);
    EXPECT_EQ(installLook.m_hFont.pixelSize(), 16);
    EXPECT_TRUE(installLook.m_hFont.bold());
    EXPECT_EQ(installLook.m_crText, kWhite);
    // Resting, hovered, pressed and focused all use the same blue, so the install button does not
    // change its colour under the pointer.
    for (const QColor& c : {installLook.m_crBack, installLook.m_crHover, installLook.m_crPressed,
                            installLook.m_crFocus}) {
        EXPECT_EQ(c, QColor(0, 128, 255));
    }
    const SkinButtonLook& laterLook = Button("IDC_LATER")->Look();
    EXPECT_EQ(laterLook.m_crText, QColor(166, 166, 166));
    EXPECT_EQ(laterLook.m_crHover, QColor(228, 228, 228));
    EXPECT_EQ(laterLook.m_crBack, kWhite);

    // The answer: the new version, its notes and the install button.
    ASSERT_TRUE(WaitForAnswer());
    EXPECT_EQ(LabelText(dialog, "IDC_STATUS"), QStringLiteral("发现新版本【1.4】"));
    EXPECT_EQ(NotesText(dialog), QStringLiteral("1. 新增功能\n2. 修复问题"));
    EXPECT_TRUE(notes->isVisible());
    EXPECT_TRUE(Child(dialog, "IDC_NOTES_LABEL")->isVisible());
    EXPECT_TRUE(Button("IDC_INSTALL")->isVisible());
    // An offer leaves the close button hidden, so the later button remains the way to decline; the
    // close button appears when there is nothing to install.
    EXPECT_FALSE(dialog.GetCloseButton()->isVisible());
    EXPECT_TRUE(dialog.Session().IsUpdateAvailable());
    EXPECT_EQ(Progress()->GetUpper(), 100) << "the bar shows percent";

    // Painted: the blue install button on the white dialog.
    const QImage picture = Render(dialog);
    const QRect button = install->geometry();
    // Two pixels inside the button's corner must be blue and two pixels left of its edge white,
    // which checks both its colour and its place.
    EXPECT_EQ(Px(picture, button.left() + 2, button.top() + 2), QColor(0, 128, 255).rgb());
    EXPECT_EQ(Px(picture, button.left() - 2, button.top() + 2), kWhite.rgb());

    const auto request = m_portal.waitForRequest(
        [](const qltest::PortalRequest& r) { return r.pathOnly() == "/ashx/GetVersion.ashx"; });
    ASSERT_TRUE(request.has_value());
    EXPECT_EQ(
        request->url,
        QStringLiteral("http://%1/ashx/GetVersion.ashx").arg(PortalProcess::primaryWwwHost()));
    EXPECT_EQ(request->header(QStringLiteral("User-Agent")), QStringLiteral("update"));
}

TEST_F(UpdateDialogTest, LongReleaseNotesAreCutAndScroll) {
    // The limit counts bytes of UTF-8, not characters, and includes the mark. That mark takes 1 +
    // 3 + 3 = 7 bytes, so at most 65,536 - 7 = 65,529 bytes of the notes themselves remain.
    constexpr qsizetype kLimit = 64 * 1024;
    const QString mark = QStringLiteral("\n……");
    // Lines of `line` repeated until the notes take `bytes` bytes as UTF-8.
    const auto lines = [](const QString& line, qsizetype bytes) {
        QString notes;
        const qsizetype lineBytes = (line + u'\n').toUtf8().size();
        notes.reserve(bytes);
        for (qsizetype n = 0; n + lineBytes <= bytes; n += lineBytes) {
            notes += line + u'\n';
        }
        return notes;
    };
    struct Case {
        const char* what;
        QString notes;
        bool cut;
    };
    // A line of 79 letters and its break take 80 bytes; 819 of them make 65,520, and the 16
    // letters added next fill the text to exactly 65,536. One more byte is then the smallest text
    // that has to be cut.
    QString exact = lines(QString(79, u'a'), kLimit);
    exact += QString(kLimit - exact.toUtf8().size(), u'b');
    const std::vector<Case> cases = {
        {"short Chinese notes", QStringLiteral("1. 新增功能\n2. 修复问题"), false},
        {"exactly the limit", exact, false},
        {"one byte over", exact + u'x', true},
        {"Chinese, three bytes a character", lines(QString(40, QChar(0x65B0)), 200 * 1024), true},
        {"four-byte characters (UTF-16 pairs)", lines(QString::fromUtf8("版本😀更新🚀"), 100 * 1024),
         true},
        {"one long line without breaks", QString(100 * 1024, QChar(0x4FEE)), true},
        {"16 MB", lines(QStringLiteral("7. 修复代理信息页面的加载问题，优化地址栏"), 16'000'000),
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Nothing is downloaded in this test, so the answer may name a package that the portal
        // does not have.
        m_portal.writeVersion(PortalProcess::versionAnswer(
            "1.4", PortalProcess::packageUrl("p.zip"), 0, "0", c.notes));
        CupdateDlg& dialog = Open();
        ASSERT_TRUE(WaitForAnswer());
        ASSERT_EQ(LabelText(dialog, "IDC_STATUS"), QStringLiteral("发现新版本【1.4】"));
        const QString shown = NotesText(dialog);
        EXPECT_LE(shown.toUtf8().size(), kLimit);
        // A cut between the two halves of a UTF-16 pair would leave a lone surrogate, which makes
        // the string invalid; the case with the four-byte characters aims at this.
        EXPECT_TRUE(shown.isValidUtf16()) << "no character is split";
        if (!c.cut) {
            EXPECT_EQ(shown, c.notes);
            continue;
        }
        // An ASSERT, because the lines below take the mark off the end and would otherwise compare
        // the wrong part of the text.
        ASSERT_TRUE(shown.endsWith(mark));
        const QString kept = shown.chopped(mark.size());
        EXPECT_TRUE(c.notes.startsWith(kept)) << "the notes' beginning, unchanged";
        // A cut that respects whole characters may leave up to three bytes unused, when a
        // four-byte character no longer fits. Kept text and mark together must therefore take at
        // least 65,533 of the 65,536 bytes; a larger gap would mean that more was cut than needed.
        EXPECT_GT(kept.toUtf8().size() + mark.toUtf8().size(), kLimit - 4) << "cut at the limit";

        // The notes area scrolls (vertically only) and cannot be edited.
        auto* notes = Child<QPlainTextEdit>(dialog, "IDC_NOTES");
        ASSERT_TRUE(notes->isVisible());
        EXPECT_TRUE(notes->isReadOnly());
        // A long text is laid out in steps from the event loop; the bar shows once it is.
        EXPECT_TRUE(
            RunEventsUntil([&] { return notes->verticalScrollBar()->isVisible(); }, kWaitMs));
        // A maximum above zero means that part of the text lies outside the visible area and can
        // be scrolled to.
        EXPECT_GT(notes->verticalScrollBar()->maximum(), 0);
        EXPECT_FALSE(notes->horizontalScrollBar()->isVisible()) << "long lines wrap";
        notes->verticalScrollBar()->setValue(notes->verticalScrollBar()->maximum());
        EXPECT_EQ(notes->verticalScrollBar()->value(), notes->verticalScrollBar()->maximum());
        notes->setFocus();
        SendKey(*notes, Qt::Key_A);
        EXPECT_EQ(NotesText(dialog), shown);
    }
}

// Only a newer version is offered, versions compared number by number; an installed version that
// cannot be read is older than any.
TEST_F(UpdateDialogTest, ComparesTheVersionsNumberByNumber) {
    // The installed version comes from the data file and the offered one from the server. 1.10 is
    // newer than 1.3 because 10 is more than 3, although it sorts before it as text; 1.3.0 equals
    // 1.3, since a missing number counts as zero.
    struct Case {
        const char* dataFile;  // nullptr: no data file
        QString serverNum;
        bool offered;
    };
    for (const Case& c :
         {Case{R"({"updata":"1.3"})", "1.3", false}, Case{R"({"updata":"1.3"})", "1.2", false},
          Case{R"({"updata":"1.3"})", "1.3.0", false}, Case{R"({"updata":"1.3"})", "1.10", true},
          Case{"not json", "1.3", true}, Case{nullptr, "1.3", true}}) {
        SCOPED_TRACE(std::string(c.dataFile ? c.dataFile : "(none)") + " vs " +
                     c.serverNum.toStdString());
        // Removed before each case, so that the case without a data file does not find the one
        // that the previous case wrote.
        fs::remove(m_folder / "config.nxdata");
        if (c.dataFile != nullptr) {
            WriteFile(m_folder / "config.nxdata", c.dataFile);
        }
        // A new object for each case, so that nothing read from the previous case's file can be
        // carried over into this one.
        m_dataFile = CDataFile("./config.nxdata");
        m_portal.writeVersion(PortalProcess::versionAnswer(
            c.serverNum, PortalProcess::packageUrl("p.zip"), 0, "0", "notes"));
        CupdateDlg& dialog = Open();
        ASSERT_TRUE(WaitForAnswer());

        EXPECT_EQ(Button("IDC_INSTALL")->isVisible(), c.offered);
        EXPECT_EQ(Child(dialog, "IDC_NOTES_LABEL")->isVisible(), c.offered);
        // The close button is the counterpart of the install button: it is shown exactly when
        // there is nothing to install.
        EXPECT_EQ(dialog.GetCloseButton()->isVisible(), !c.offered);
        EXPECT_EQ(dialog.Session().IsUpdateAvailable(), c.offered);
        if (c.offered) {
            EXPECT_EQ(LabelText(dialog, "IDC_STATUS"),
                      QStringLiteral("发现新版本【%1】").arg(c.serverNum));
            EXPECT_EQ(NotesText(dialog), QStringLiteral("notes"));
        } else {
            // The text names the installed version, not the server's: it says 1.3 even where the
            // server answered 1.2 or 1.3.0.
            EXPECT_EQ(LabelText(dialog, "IDC_STATUS"),
                      QStringLiteral("当前已是最新版本了【版本号 1.3】"));
            EXPECT_FALSE(Child(dialog, "IDC_NOTES")->isVisible());
            EXPECT_EQ(NotesText(dialog), QString());
        }

        // Neither Enter nor Escape closes the dialog; the later button (IDCANCEL) and, when shown,
        // the close button (0) do.
        SendKey(dialog, Qt::Key_Escape);
        // Both keys are sent before the check, so either of them closing the dialog would be
        // noticed. This differs from the failure dialog, which ends by Escape and Enter.
        SendKey(dialog, Qt::Key_Return);
        EXPECT_FALSE(Closed());
        if (c.offered) {
            // The result tells the two ways out apart: IDCANCEL for putting the update off and 0
            // for closing when there was none.
            Button("IDC_LATER")->click();
            EXPECT_EQ(dialog.result(), IDCANCEL);
        } else {
            dialog.GetCloseButton()->click();
            EXPECT_EQ(dialog.result(), 0);
        }
        EXPECT_TRUE(Closed());
    }
}

TEST_F(UpdateDialogTest, AnUnusableAnswerIsANetworkErrorThatEndsTheDialog) {
    // Each failure has two texts: a sentence that the user sees at once and a technical one behind
    // the details button. The first four cases share the sentence and differ only in the technical
    // text.
    struct Case {
        const char* what;
        QByteArray body;
        int status;
        QString cause;     // the technical text behind the details button, and logged
        QString sentence;  // what the box says under the message
    };
    // A body that would be usable by itself. Sent with status 500 it must still be refused, which
    // shows that the HTTP status is looked at and not only the content.
    const QByteArray good =
        PortalProcess::versionAnswer("1.4", PortalProcess::packageUrl("p.zip"), 0);
    for (const Case& c :
         {Case{"not JSON", "<html>busy</html>", 200, "no JSON object", "收到的数据无法使用"},
          Case{"state 0", R"({"state":0,"data":[{"num":"1.4"}]})", 200, "\"state\" is not 1",
               "收到的数据无法使用"},
          Case{"no release", R"({"state":1,"data":[]})", 200, "names no release",
               "收到的数据无法使用"},
          Case{"empty body", "", 200, "is empty", "收到的数据无法使用"},
          Case{"server error", good, 500, "refused the request",
               QStringLiteral("服务器 %1 拒绝了请求").arg(PortalProcess::primaryWwwHost())}}) {
        SCOPED_TRACE(c.what);
        m_portal.writeVersion(c.body);
        // Set anew for every case, including the 200 ones, so that a status does not depend on the
        // case before.
        m_portal.setOptions(QStringLiteral("version"), QJsonObject{{"status", c.status}});
        CupdateDlg& dialog = Open();
        // The error box is modal and would wait for a user. The watcher records and answers it
        // while the wait below runs the event loop, after which the dialog closes by itself.
        ModalWatcher watcher(&dialog);
        ASSERT_TRUE(RunEventsUntil([&] { return Closed(); }, kWaitMs));

        // Exactly one box: the error must not be reported twice, and front() needs at least one
        // entry.
        ASSERT_EQ(watcher.m_seen.size(), 1u);
        const SeenWindow& box = watcher.m_seen.front();
        EXPECT_EQ(box.kind, QStringLiteral("QMessageBox"));
        EXPECT_EQ(box.caption, QStringLiteral("update"));
        EXPECT_EQ(box.text, kNetworkError);
        EXPECT_EQ(box.icon, QMessageBox::Warning);
        EXPECT_EQ(box.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
        // A sentence for the user; the technical text behind the details button.
        EXPECT_EQ(box.detail, QStringLiteral("原因：") + c.sentence);
        EXPECT_TRUE(box.technical.contains(c.cause)) << box.technical.toStdString();
        // Qt's own OK in Chinese and the programs' own "详细信息" for the details, without the
        // style's tick icon.
        EXPECT_EQ(box.buttonTexts,
                  (QStringList{QStringLiteral("确定"), QStringLiteral("详细信息")}));
        EXPECT_FALSE(box.buttonIcons);
        EXPECT_EQ(box.status, kNetworkError);
        EXPECT_EQ(dialog.result(), IDOK);
        // A failed check must leave the recorded version alone, or a later check would compare
        // with a wrong one.
        EXPECT_EQ(ReadFile(m_folder / "config.nxdata"), R"({"updata":"1.3"})");
    }
}

// The named points of the flow that a test program may step in at, in the order passed.
std::vector<std::string>& PassedFaultPoints() {
    static std::vector<std::string> points;
    return points;
}

TEST_F(UpdateDialogTest, InstallDownloadsChecksEndsTheClientUnpacksAndOffersARestart) {
    using S = UpdateState;
    updater::SetFaultPointHandler(
        [](std::string_view point) { PassedFaultPoints().emplace_back(point); });
    // Both answers run through the whole update. As the first pass leaves version 1.4 installed,
    // the data file, the download folder and the restart marker are put back at the start of each
    // pass.
    for (const QMessageBox::StandardButton answer : {QMessageBox::Ok, QMessageBox::Cancel}) {
        SCOPED_TRACE(answer == QMessageBox::Ok ? "restart" : "no restart");
        m_portal.clearRequests();
        WriteFile(m_folder / "config.nxdata", R"({"updata":"1.3"})");
        fs::remove_all(m_folder / "download");
        fs::remove(m_folder / kRestartMarker);
        Publish(ReleaseEntries());
        // 64 KiB at a time with pauses, so that the download can be watched.
        m_portal.setOptions(QStringLiteral("download"),
                            QJsonObject{{"chunk", 65536}, {"pause_ms", 150}});
        // A real process started from the program folder, so that ending the running client is
        // tested on something that can actually be killed.
        StandInClient client(m_folder);
        ASSERT_TRUE(client.Started());

        CupdateDlg& dialog = Open();
        ModalWatcher watcher(&dialog);
        watcher.m_answer = answer;
        // The three flags start with the opposite of what is expected later, so the checks fail if
        // the restart question is never shown and the callback does not run.
        bool closeAllowedAtQuestion = true;
        bool laterVisibleAtQuestion = true;
        bool openAfterCloseClick = false;
        watcher.m_onShown = [&](QWidget*) {
            closeAllowedAtQuestion = dialog.IsCloseAllowed();
            laterVisibleAtQuestion = Button("IDC_LATER")->isVisible();
            // The click comes while the question is open, the moment at which the installation is
            // not yet finished for the dialog; closing now would take the question's parent away.
            dialog.GetCloseButton()->click();  // refused while the package is being installed
            openAfterCloseClick = dialog.isVisible();
        };
        // The client runs until the package has been downloaded and checked.
        bool clientRanUntilChecked = false;
        QObject::connect(&dialog.Session(), &updater::UpdateSession::stateChanged,
                         [&](UpdateState state) {
                             // The state is announced before the clients are ended, so the client
                             // must still be running at this moment. Were it gone already, it
                             // would have been ended before the package was known to be good.
                             if (state == S::EndingClients) {
                                 clientRanUntilChecked = client.Running();
                             }
                         });
        ASSERT_TRUE(WaitForAnswer());
        ASSERT_TRUE(client.Running());

        Button("IDC_INSTALL")->click();
        EXPECT_EQ(LabelText(dialog, "IDC_STEP"), QStringLiteral("正在下载，请稍候..."));
        // The offer counts as taken as soon as the button is clicked, which is what makes the
        // second click below harmless; a single package request at the end confirms it.
        EXPECT_FALSE(dialog.Session().IsUpdateAvailable());
        Button("IDC_INSTALL")->click();  // ignored while the download runs

        // The bar advances while the dialog keeps running its event loop; the client keeps running.
        std::set<int> positions;
        bool clientRanDuringDownload = true;
        ASSERT_TRUE(RunEventsUntil(
            [&] {
                // This condition is evaluated again and again while the event loop runs, so it
                // also serves to take samples. Only those of the Downloading state count, because
                // the bar moves during the unpacking as well.
                if (dialog.Session().State() == S::Downloading) {
                    positions.insert(Progress()->GetPos());
                    clientRanDuringDownload = clientRanDuringDownload && client.Running();
                }
                return Closed();
            },
            kWaitMs));
        // Zero is where the bar starts and proves no progress. Two other positions are needed to
        // show that it moved while the download was running.
        positions.erase(0);
        EXPECT_GE(positions.size(), 2u) << "progress seen during the download";
        EXPECT_TRUE(clientRanDuringDownload);
        EXPECT_TRUE(clientRanUntilChecked);
        EXPECT_TRUE(client.WaitKilled()) << "the client was ended before the installation";
        // The comparison is exact, so a state that is missing, repeated or out of order fails. The
        // package is verified and unpacked before the clients are ended, which keeps the time
        // without a running client down to the installation itself.
        EXPECT_EQ(m_states,
                  (std::vector<UpdateState>{S::Checking, S::Available, S::Downloading, S::Verifying,
                                            S::Staging, S::EndingClients, S::Installing, S::Done}));

        // Installed: the restart question with the success texts.
        ASSERT_EQ(watcher.m_seen.size(), 1u);
        const SeenWindow& question = watcher.m_seen.front();
        EXPECT_EQ(question.kind, QStringLiteral("QMessageBox"));
        EXPECT_EQ(question.caption, kTitle);
        EXPECT_EQ(question.text, QStringLiteral("更新成功,是否需要重启软件？"));
        EXPECT_EQ(question.buttons, QMessageBox::Ok | QMessageBox::Cancel);
        EXPECT_EQ(question.status, QStringLiteral("更新成功！"));
        EXPECT_EQ(question.step, QStringLiteral("成功"));
        EXPECT_FALSE(closeAllowedAtQuestion);
        EXPECT_FALSE(laterVisibleAtQuestion);
        EXPECT_TRUE(openAfterCloseClick);
        // The dialog ends with 0 after either answer; the choice to restart shows only in whether
        // the new client is started.
        EXPECT_EQ(dialog.result(), 0);

        ExpectReleaseInstalled(m_folder);
        EXPECT_TRUE(OnlyThePreviousVersionIsKept(m_folder)) << "the package is gone";
        EXPECT_EQ(ReadFile(m_folder / "config.nxdata"), R"({"updata":"1.4"})");
        EXPECT_EQ(PackageRequests(), 1);

        if (answer == QMessageBox::Ok) {
            // The marker is left by the new client, a separate process that the updater does not
            // wait for, so it may appear some time after the dialog has closed.
            EXPECT_TRUE(
                RunEventsUntil([&] { return fs::exists(m_folder / kRestartMarker); }, kWaitMs))
                << "the new client was started from the program folder";
        } else {
            EXPECT_FALSE(fs::exists(m_folder / kRestartMarker));
        }
    }
    // The handler is set for the whole process, so it is taken off again for the tests that
    // follow.
    updater::SetFaultPointHandler(nullptr);
}

TEST_F(UpdateDialogTest, AFailedUpdateShowsTheFailureDialogAndCanBeRetried) {
    const ZipEntry good = Entry("res/ok.txt", "ok");
    // Unpacked without a check, this entry would land beside the program folder, in the test's
    // root folder; the second one goes into res, up to the program folder and up once more to the
    // same place. Both spots are looked at after the failure.
    const ZipEntry escaping = Entry("../escaped.txt", "outside");
    const ZipEntry nestedEscaping = Entry("res\\..\\..\\escaped2.txt", "outside");

    // `prepare` runs before the dialog opens and decides what it is offered; `afterAnswer` runs
    // between the offer and the click, for faults that must appear only once the answer is known.
    struct Case {
        const char* what;
        std::function<void()> prepare;
        QStringList cause;  // parts of the cause the failure dialog shows
        std::function<void()> afterAnswer = [] {};
        // A fault on the way (not in the signed package itself): the retry, once the package is
        // served again, installs it.
        bool transient = true;
    };
    const std::vector<Case> cases = {
        // The package goes after the answer named (and signed) it.
        {"package missing (404 page)",
         [&] { Publish(ReleaseEntries()); },
         {"not the announced one", "HTTP 404"},
         [&] { fs::remove(m_portal.packagePath("QLClient-1.4.zip").toStdString()); }},
        {"package missing, no size announced (404 page)",
         [&] {
             Publish(ReleaseEntries());
             // The answer is written again without a size. With a size announced, the 404 page is
             // refused for not being the announced package; without one, it gets as far as the
             // signature check and is stopped there.
             m_portal.writeVersion(PortalProcess::versionAnswer(
                 "1.4", PortalProcess::packageUrl("QLClient-1.4.zip")));
         },
         {QStringLiteral("更新包签名无效，已停止安装。"), "not valid for the update key",
          "HTTP 404"},
         [&] { fs::remove(m_portal.packagePath("QLClient-1.4.zip").toStdString()); }},
        {"escaping entry",
         [&] {
             // The refusal names the entry, so the package got past the signature check: a good
             // signature does not excuse an entry from the check of its path.
             Publish({good, escaping});
         },
         {"outside the program folder", "../escaped.txt"},
         [] {},
         false},
        {"escaping entry with backslashes",
         [&] {
             Publish({good, nestedEscaping});
         },
         {"outside the program folder", "res\\..\\..\\escaped2.txt"},
         [] {},
         false},
        {"transfer cut off",
         [&] {
             Publish(ReleaseEntries());
             // Every answer breaks off, and none continues where the last one ended.
             m_portal.setOptions(QStringLiteral("download"),
                                 QJsonObject{{"cut_after", 100000}, {"ignore_range", true}});
         },
         {"the download broke off", "QLClient-1.4.zip"}},
        {"not an archive",
         [&] {
             Publish(ReleaseEntries());
             // The page replaces the package before the answer is written, so the two fit each
             // other and the fault is found only when the file is opened as a zip.
             m_portal.putPackage("QLClient-1.4.zip", "<html>maintenance</html>");
             m_portal.writeVersion(PortalProcess::versionAnswer(
                 "1.4", PortalProcess::packageUrl("QLClient-1.4.zip")));
         },
         {"no readable zip archive", "QLClient-1.4.zip"},
         [] {},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Takes back the cut-off of an earlier case before the next one prepares its own fault.
        m_portal.setOptions(QStringLiteral("download"), QJsonObject{});
        c.prepare();
        CupdateDlg& dialog = Open();
        ModalWatcher watcher(&dialog);
        watcher.m_answer = QMessageBox::Cancel;
        ASSERT_TRUE(WaitForAnswer());
        c.afterAnswer();

        Button("IDC_INSTALL")->click();
        // Waits for the window and not for the end of the dialog, since a failed update leaves the
        // update dialog open.
        ASSERT_TRUE(RunEventsUntil([&] { return watcher.m_seen.size() == 1; }, kWaitMs));
        const SeenWindow& failed = watcher.m_seen.front();
        EXPECT_EQ(failed.kind, QStringLiteral("CNXUpdateFailed"));
        EXPECT_EQ(failed.caption, kTitle);
        EXPECT_EQ(failed.step, QStringLiteral("更新失败"));
        // The cause, joined again from the lines it was broken into: a sentence in Chinese; the
        // technical parts behind "详细信息".
        const QString cause = QString(failed.detail).remove(u'\n');
        EXPECT_TRUE(cause.startsWith(QStringLiteral("原因："))) << cause.toStdString();
        for (const QString& part : c.cause) {
            // 0x4E00 is where the common Chinese characters begin in Unicode. A part that starts
            // there, like the sentence about the signature, is looked for in the visible cause; a
            // part that starts with a letter, like "HTTP 404", in the technical text.
            const bool chinese = part.front().unicode() >= 0x4e00;
            const QString& where = chinese ? cause : failed.technical;
            EXPECT_TRUE(where.contains(part))
                << part.toStdString() << " in " << where.toStdString();
        }

        // Ready for another try; nothing outside the folder, the data file as it was.
        ASSERT_TRUE(RunEventsUntil([&] { return Button("IDC_LATER")->isVisible(); }, kWaitMs));
        EXPECT_FALSE(Closed());
        // After a failure the offer holds again, so the install button works a second time without
        // another version check.
        EXPECT_TRUE(dialog.Session().IsUpdateAvailable());
        EXPECT_TRUE(dialog.IsCloseAllowed());
        EXPECT_TRUE(Button("IDC_INSTALL")->isVisible());
        EXPECT_FALSE(dialog.GetCloseButton()->isVisible());
        EXPECT_EQ(LabelText(dialog, "IDC_STEP"), QStringLiteral("更新失败"));
        EXPECT_EQ(ReadFile(m_folder / "config.nxdata"), R"({"updata":"1.3"})");
        EXPECT_FALSE(fs::exists(m_root.Path() / "escaped.txt"));
        EXPECT_FALSE(fs::exists(m_root.Path() / "escaped2.txt"));
        EXPECT_FALSE(fs::exists(m_folder / "escaped2.txt"));

        if (!c.transient) {
            // The package the answer named and signed is refused again: the same cause.
            Button("IDC_INSTALL")->click();
            ASSERT_TRUE(RunEventsUntil([&] { return watcher.m_seen.size() == 2; }, kWaitMs));
            // The same package must be refused for the same reason, which also shows that the
            // first failure left nothing behind that changes the second try.
            EXPECT_EQ(watcher.m_seen[1].detail, watcher.m_seen[0].detail);
            m_dialog.reset();
            continue;
        }
        // The retry downloads again and installs the package, served whole again (the same
        // bytes, so the signature of the answer fits).
        Publish(ReleaseEntries());
        m_portal.setOptions(QStringLiteral("download"), QJsonObject{});
        Button("IDC_INSTALL")->click();
        ASSERT_TRUE(RunEventsUntil([&] { return Closed(); }, kWaitMs));
        // The first window is the failure, the second the restart question: the retry succeeded
        // without another error.
        ASSERT_EQ(watcher.m_seen.size(), 2u);
        EXPECT_EQ(watcher.m_seen.back().text, QStringLiteral("更新成功,是否需要重启软件？"));
        ExpectReleaseInstalled(m_folder);
        EXPECT_EQ(ReadFile(m_folder / "config.nxdata"), R"({"updata":"1.4"})");

        m_dialog.reset();
        // Puts the recorded version back and removes the unpacked res folder, so that the next
        // case is offered 1.4 again and cannot pass on files left by this one.
        WriteFile(m_folder / "config.nxdata", R"({"updata":"1.3"})");
        fs::remove_all(m_folder / "res");
    }
}

TEST_F(UpdateDialogTest, ALinkWhereTheUpdaterWritesRefusesTheFolderBeforeAnythingIsFetched) {
    const fs::path outside = m_root.Path() / "outside";
    fs::create_directories(outside);
    for (const char* name : {"download", "check2.txt", "config.nxdata"}) {
        SCOPED_TRACE(name);
        fs::remove_all(m_folder / name);
        // The link's target does not exist. Writing through the link would create it, so a folder
        // that is still empty at the end proves that nothing was written there.
        fs::create_symlink(outside / name, m_folder / name);
        m_portal.clearRequests();
        Publish(ReleaseEntries());
        CupdateDlg& dialog = Open();
        ModalWatcher watcher(&dialog);
        // The version check itself still works with such a link; the folder is refused only when
        // the installation is asked for.
        ASSERT_TRUE(WaitForAnswer());
        Button("IDC_INSTALL")->click();
        ASSERT_TRUE(RunEventsUntil([&] { return watcher.m_seen.size() == 1; }, kWaitMs));
        const QString cause = QString(watcher.m_seen.front().detail).remove(u'\n');
        EXPECT_TRUE(cause.contains(QStringLiteral("符号链接"))) << cause.toStdString();
        const QString technical = watcher.m_seen.front().technical;
        EXPECT_TRUE(technical.contains(QStringLiteral("symbolic link"))) << technical.toStdString();
        EXPECT_TRUE(technical.contains(QString::fromLatin1(name))) << technical.toStdString();
        EXPECT_EQ(PackageRequests(), 0);
        EXPECT_TRUE(fs::is_empty(outside)) << "nothing was written through the link";
        m_dialog.reset();
        // Removes the link itself and not what it points to, so the next pass starts with only its
        // own link.
        fs::remove(m_folder / name);
    }
    // The last pass replaced the data file by a link and removed that, so the file is put back.
    WriteFile(m_folder / "config.nxdata", R"({"updata":"1.3"})");
}

// A folder that the Debian package installed belongs to the package manager: the updater refuses
// it before fetching anything and sends the user to the menu's per-user copy. The per-user copy
// (which carries the package's stamp file too) updates as any folder.
TEST_F(UpdateDialogTest, AFolderOfTheDebianPackageIsRefusedAndAPerUserCopyIsUpdated) {
    // The stamp file is there in both passes, so it cannot be what decides; the package database
    // has to be asked which folder belongs to the package.
    WriteFile(m_folder / "package-version", "1.3-1");
    const fs::path database = m_root.Path() / "dpkg";
    const fs::path elsewhere = m_root.Path() / "opt/qalmex";
    // The owned pass comes first because it must leave the folder unchanged; the pass after it
    // installs a release there.
    for (const bool owned : {true, false}) {
        SCOPED_TRACE(owned ? "installed by the package" : "a per-user copy");
        // The database lists the folder under its real path without links, as a package manager
        // would know it. For the copy, it lists another folder while the program stays where it
        // is.
        const fs::path listed = owned ? fs::canonical(m_folder) : elsewhere;
        WriteFile(database / "info/qalmex.list",
                  "/.\n" + listed.string() + "\n" + (listed / "package-version").string() + "\n");
        m_portal.clearRequests();
        Publish(ReleaseEntries());
        updater::SessionSettings settings;
        // Points the session at the test's own database, so the result does not depend on the
        // packages of the machine that runs the test.
        settings.packageDatabase = database;
        CupdateDlg& dialog = Open(settings);
        ModalWatcher watcher(&dialog);
        watcher.m_answer = QMessageBox::Cancel;
        ASSERT_TRUE(WaitForAnswer());
        Button("IDC_INSTALL")->click();
        if (owned) {
            ASSERT_TRUE(RunEventsUntil([&] { return watcher.m_seen.size() == 1; }, kWaitMs));
            const SeenWindow& failed = watcher.m_seen.front();
            EXPECT_EQ(failed.kind, QStringLiteral("CNXUpdateFailed"));
            const QString cause = QString(failed.detail).remove(u'\n');
            EXPECT_TRUE(cause.contains(QStringLiteral("软件包管理器"))) << cause.toStdString();
            EXPECT_TRUE(cause.contains(QStringLiteral("应用程序菜单"))) << cause.toStdString();
            EXPECT_TRUE(failed.technical.contains(QStringLiteral("package manager")))
                << failed.technical.toStdString();
            EXPECT_EQ(PackageRequests(), 0);
            // Even the empty download folder must not appear: the refusal comes before the updater
            // writes anything.
            EXPECT_FALSE(fs::exists(m_folder / "download"));
            EXPECT_EQ(ReadFile(m_folder / "config.nxdata"), R"({"updata":"1.3"})");
            m_dialog.reset();
        } else {
            ASSERT_TRUE(RunEventsUntil([&] { return Closed(); }, kWaitMs));
            ExpectReleaseInstalled(m_folder);
            EXPECT_EQ(ReadFile(m_folder / "config.nxdata"), R"({"updata":"1.4"})");
        }
    }
}

// The package is unpacked on a worker: while tens of thousands of entries are written, the
// dialog's own timers keep firing and its bar shows how far the unpacking has come. The sanitizer
// build writes a tenth of the entries: 7,000 still take it seconds to unpack, long enough to
// show both.
TEST_F(UpdateDialogTest, TheWindowKeepsRunningWhileALargePackageIsUnpacked) {
    const int count = SanitizerBuild() ? 7000 : 70000;
    std::vector<ZipEntry> entries;
    for (int i = 0; i < count; ++i) {
        // The remainder by 100 spreads the files over 100 folders, 700 in each for the full count
        // and 70 for the smaller one. Each file holds its own number, so the content can be
        // checked.
        entries.push_back(
            Entry("data/" + std::to_string(i % 100) + "/" + std::to_string(i) + ".txt",
                  std::to_string(i)));
    }
    Publish(entries);
    CupdateDlg& dialog = Open();
    ModalWatcher watcher(&dialog);
    watcher.m_answer = QMessageBox::Cancel;
    ASSERT_TRUE(WaitForAnswer());

    int ticksWhileStaging = 0;
    std::set<int> stagingPositions;
    // This timer lives in the same thread as the dialog and fires only while that thread's event
    // loop runs, so unpacking on that thread would keep it silent.
    QTimer ticker;
    ticker.setInterval(5);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        if (dialog.Session().State() == UpdateState::Staging) {
            ++ticksWhileStaging;
            stagingPositions.insert(Progress()->GetPos());
        }
    });
    ticker.start();
    Button("IDC_INSTALL")->click();
    ASSERT_TRUE(RunEventsUntil([&] { return Closed(); }, 4 * kWaitMs));
    EXPECT_GE(ticksWhileStaging, 3) << "the event loop ran while the package was unpacked";
    // The ends of the bar could be shown without any movement. What is left are the values from 1
    // to 99, and at least one of them must have been seen during the unpacking.
    stagingPositions.erase(0);
    stagingPositions.erase(100);
    EXPECT_FALSE(stagingPositions.empty()) << "the bar moved during the unpacking";
    // The last entry, 69,999 or 6,999 by build, lies in folder 99 either way, as both leave 99
    // when divided by 100. Its presence shows that the unpacking reached the end of the package.
    const std::string last = std::to_string(count - 1);
    EXPECT_EQ(ReadFile(m_folder / "data/99" / (last + ".txt")), last);
    EXPECT_EQ(ReadFile(m_folder / "config.nxdata"), R"({"updata":"1.4"})");
}

// A part file that an earlier run left for the package offered now is continued with a Range
// request; a part file of another package goes as soon as the offer is known.
TEST_F(UpdateDialogTest, APartFileOfAnEarlierRunIsContinuedAndOneOfAnotherPackageRemoved) {
    Publish(ReleaseEntries());
    const std::string package = ReadFile(m_portal.packagePath("QLClient-1.4.zip").toStdString());
    const std::string url = PortalProcess::packageUrl("QLClient-1.4.zip").toStdString();
    const std::size_t half = package.size() / 2;
    // The real first half of the package, so that the rest appended to it gives the whole file
    // again; wrong bytes here would fail the later checks.
    WriteFile(m_folder / "download/QLClient-1.4.zip.part", package.substr(0, half));
    WriteFile(
        m_folder / "download/QLClient-1.4.zip.part.info",
        program_folder::EncodePartInfo({.url = url, .version = "1.4", .size = package.size()}));
    WriteFile(m_folder / "download/QLClient-1.2.zip.part", "an older package's part");
    WriteFile(m_folder / "download/QLClient-1.2.zip.part.info",
              program_folder::EncodePartInfo({.url = "u", .version = "1.2", .size = 100}));
    m_portal.clearRequests();

    CupdateDlg& dialog = Open();
    ModalWatcher watcher(&dialog);
    watcher.m_answer = QMessageBox::Cancel;
    ASSERT_TRUE(WaitForAnswer());
    // Looked at before the install button is clicked: the old part goes on the offer alone, while
    // the one that fits the offer stays.
    EXPECT_FALSE(fs::exists(m_folder / "download/QLClient-1.2.zip.part"));
    EXPECT_FALSE(fs::exists(m_folder / "download/QLClient-1.2.zip.part.info"));
    EXPECT_TRUE(fs::exists(m_folder / "download/QLClient-1.4.zip.part"));

    Button("IDC_INSTALL")->click();
    ASSERT_TRUE(RunEventsUntil([&] { return Closed(); }, kWaitMs));
    ExpectReleaseInstalled(m_folder);
    EXPECT_EQ(ReadFile(m_folder / "config.nxdata"), R"({"updata":"1.4"})");
    EXPECT_TRUE(OnlyThePreviousVersionIsKept(m_folder));
    // A single request, starting at the byte after the part: the first half was not fetched again.
    EXPECT_EQ(m_portal.rangesAsked(QStringLiteral("/download/QLClient-1.4.zip")),
              QStringList{QStringLiteral("bytes=%1-").arg(half)});
}

// A file that cannot be replaced during the swap (immutable, which stops even root; a read-only
// folder for other users): the swap is undone, the failure dialog names the file, and once the
// file can be replaced the retry installs the package.
TEST_F(UpdateDialogTest, AFileThatCannotBeReplacedUndoesTheSwapAndTheRetryInstalls) {
    const fs::path stuck = m_folder / "res/skin/bg.bin";
    WriteFile(stuck, "old skin");
    WriteFile(m_folder / "lang/zh-CN.txt", "old text");
    // Makes the file impossible to replace, or undoes that. Where the immutable flag cannot be
    // set, a read-only parent folder serves instead, since a rename needs write permission there.
    // Permissions do not stop root, so for root the result is false and the test is skipped.
    const auto setStuck = [&](bool on) {
        if (qltest::SetImmutable(stuck, on)) {
            return true;
        }
        if (geteuid() == 0) {
            return false;
        }
        fs::permissions(stuck.parent_path(), on ? fs::perms(0555) : fs::perms(0755));
        return true;
    };
    if (!setStuck(true)) {
        GTEST_SKIP() << "root without the immutable flag: nothing stops a rename";
    }
    Publish(ReleaseEntries());
    CupdateDlg& dialog = Open();
    ModalWatcher watcher(&dialog);
    watcher.m_answer = QMessageBox::Cancel;
    ASSERT_TRUE(WaitForAnswer());
    Button("IDC_INSTALL")->click();
    const bool failed = RunEventsUntil([&] { return watcher.m_seen.size() == 1; }, kWaitMs);
    // Released before the result is checked: a failing ASSERT leaves the test at once, and a file
    // that is still locked would get in the way of cleaning up the folder.
    setStuck(false);
    ASSERT_TRUE(failed);
    EXPECT_EQ(watcher.m_seen.front().kind, QStringLiteral("CNXUpdateFailed"));
    const QString technical = watcher.m_seen.front().technical;
    EXPECT_TRUE(technical.contains(QStringLiteral("res/skin/bg.bin"))) << technical.toStdString();
    EXPECT_EQ(ReadFile(stuck), "old skin");
    // This file could be replaced, so finding its old text again shows that the files already
    // swapped are put back too.
    EXPECT_EQ(ReadFile(m_folder / "lang/zh-CN.txt"), "old text") << "undone";
    // The folder had no QLClient before the update, so undoing the swap also means removing files
    // that the package added.
    EXPECT_FALSE(fs::exists(m_folder / "QLClient"));
    EXPECT_EQ(ReadFile(m_folder / "config.nxdata"), R"({"updata":"1.3"})");
    EXPECT_FALSE(fs::exists(m_folder / "download"));
    // Failed is a state from which a new try is possible; the next click starts from it in the
    // same dialog.
    EXPECT_EQ(dialog.Session().State(), UpdateState::Failed);

    Button("IDC_INSTALL")->click();
    ASSERT_TRUE(RunEventsUntil([&] { return Closed(); }, kWaitMs));
    ExpectReleaseInstalled(m_folder);
    EXPECT_EQ(ReadFile(m_folder / "config.nxdata"), R"({"updata":"1.4"})");
}

// A damaged record of the installed version is written anew by the install: the client checks for
// updates again from then on.
TEST_F(UpdateDialogTest, AnUnreadableDataFileIsRepairedByAnInstall) {
    WriteFile(m_folder / "config.nxdata", "garbage");
    Publish(ReleaseEntries());
    CupdateDlg& dialog = Open();
    ModalWatcher watcher(&dialog);
    watcher.m_answer = QMessageBox::Cancel;
    ASSERT_TRUE(WaitForAnswer());
    // An unreadable record counts as older than any version, so the damaged file does not keep the
    // user from being offered the update that repairs it.
    EXPECT_EQ(LabelText(dialog, "IDC_STATUS"), QStringLiteral("发现新版本【1.4】"));
    Button("IDC_INSTALL")->click();
    ASSERT_TRUE(RunEventsUntil([&] { return Closed(); }, kWaitMs));
    ExpectReleaseInstalled(m_folder);
    EXPECT_EQ(ReadFile(m_folder / "config.nxdata"), R"({"updata":"1.4"})");
}

TEST_F(UpdateDialogTest, LeavingDuringTheDownloadEndsAtOnceAndWritesNothing) {
    Publish(ReleaseEntries());
    m_portal.setOptions(QStringLiteral("download"),
                        QJsonObject{{"chunk", 65536}, {"pause_ms", 1000}});
    CupdateDlg& dialog = Open();
    ASSERT_TRUE(WaitForAnswer());
    Button("IDC_INSTALL")->click();
    // A bar above zero shows that package bytes have arrived, so the dialog is left during the
    // transfer and not before it.
    ASSERT_TRUE(RunEventsUntil([&] { return Progress()->GetPos() >= 1; }, kWaitMs));

    Button("IDC_LATER")->click();
    // Checked without running the event loop first: leaving must not wait for the worker, which
    // may be sitting in one of the pauses.
    EXPECT_TRUE(Closed());
    EXPECT_EQ(dialog.result(), IDCANCEL);
    m_dialog.reset();  // as the program ends with its dialog, the worker's report is dropped
    // Gives a report that was already queued for the dialog the chance to be delivered, so that
    // one reaching the destroyed dialog would show here.
    QCoreApplication::processEvents();
    // The part file goes with its folder when the user leaves, so nothing of the broken-off
    // download remains.
    EXPECT_FALSE(fs::exists(m_folder / "download"));
    EXPECT_FALSE(fs::exists(m_folder / "QLClient"));
    EXPECT_EQ(ReadFile(m_folder / "config.nxdata"), R"({"updata":"1.3"})");
}

}  // namespace

#include "update_dialog_test.moc"
