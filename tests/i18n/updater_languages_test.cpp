// The updater's dialogs in every state, in Chinese and in English (the program's language set as
// at start for a Chinese and an English locale), against the stand-in portal: every text comes
// from the translation file in that language, none is clipped. The same program runs again at
// twice the scale (i18n_updater_languages_test_2x).
#include <gtest/gtest.h>

#include <QJsonObject>
#include <QLocale>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QTextEdit>

#include <cerrno>
#include <functional>

#include "common/platform/failure_sentence.h"
#include "common/skin/program_look.h"
#include "tests/i18n/language_checks.h"
#include "tests/updater/updater_ui_support.h"
#include "updater/nx_update_failed.h"
#include "updater/update_dlg.h"

namespace {

using namespace qltest;
using updater::UpdateState;

// Upper limit in milliseconds for each wait on the event loop. It has to cover the slowed answers
// the tests ask of the portal, such as the version answer held back for 1500 ms.
constexpr int kWaitMs = 60000;

// One file serves both parameters: TranslationTexts takes its source elements for Chinese and its
// translation elements for English.
const QString kTranslations = QStringLiteral(QL_SOURCE_DIR "/translations/qalmex_en.ts");

// Widgets whose text is not the program's: the portal's release notes, the technical details.
const QStringList kNotOurs = {QStringLiteral("IDC_NOTES"), QStringLiteral("FailedDetails"),
                              QStringLiteral("qt_msgbox_detailedtext")};

// Runs each test once per language. The language is switched in SetUp, before a test body opens a
// dialog, and Check then compares what the window shows with the texts of that same parameter.
class UpdaterLanguagesTest : public ProgramFolderTest,
                             public testing::WithParamInterface<ProgramLanguage> {
protected:
    // A fatal failure in the base's SetUp returns only from the base, so ASSERT_NO_FATAL_FAILURE
    // is needed to stop here as well.
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(ProgramFolderTest::SetUp());
        EnterProgramFolder();
        ASSERT_TRUE(UseProgramLanguage(GetParam()));
    }
    void TearDown() override {
        // The dialog goes first, while the language and the program folder it was opened with are
        // still in place.
        m_dialog.reset();
        // The language belongs to the process, not to the fixture, so it is set back to the
        // system's for tests that run later.
        UseProgramLanguage(ProgramLanguageFor(QLocale::system()));
        ProgramFolderTest::TearDown();
    }

    // Replaces the dialog of an earlier call. The new one is built before the old one is
    // destroyed, and a reference from the earlier call dangles afterwards.
    CupdateDlg& Open() {
        m_dialog = std::make_unique<CupdateDlg>(nullptr, updater::SessionSettings{});
        m_dialog->show();
        return *m_dialog;
    }

    // Checks one window as it is shown now.
    void Check(QWidget& window, const char* state) {
        // The checks in language_checks.h report only the widget and its text; the trace adds the
        // state in which it was shown.
        SCOPED_TRACE(state);
        m_checked.push_back(state);
        ExpectTextsIn(GetParam(), ShownTexts(window, kNotOurs), m_translations);
        // Takes no skip list: a label or button named in kNotOurs is left out of the language
        // check but is still measured.
        ExpectNothingClipped(window);
    }

    void Save(QWidget& window, const QString& name) const { SaveScreen(window, name, GetParam()); }

    // Looks at the dialog of the latest Open. It tests for exactly this state, so one that came
    // and went between two looks is not found; the tests use it for Available and UpToDate and
    // catch Downloading with a condition of their own.
    bool WaitForState(UpdateState state) {
        return RunEventsUntil([&] { return m_dialog->Session().State() == state; }, kWaitMs);
    }

    // The package keeps its file name whatever `num` says, so a test can put other content under
    // that name afterwards.
    void Publish(const QString& num = QStringLiteral("1.4")) {
        PublishRelease(m_portal, m_root.Path(), ReleaseEntries(),
                       QStringLiteral("QLClient-1.4.zip"), num);
    }

    // GetParam() can be used here because googletest sets the parameter before it constructs the
    // fixture. Each test has its own fixture and so reads the file anew.
    TranslationTexts m_translations{kTranslations, GetParam()};
    std::unique_ptr<CupdateDlg> m_dialog;
    std::vector<std::string> m_checked;
};

TEST_P(UpdaterLanguagesTest, EveryStateOfTheUpdateSpeaksTheLanguage) {
    // Checking, then the offer; the download, the restart question.
    Publish();
    // Set before Open so that the answer is still outstanding when the "checking" texts are read;
    // without the delay the offer could already be there.
    m_portal.setOptions(QStringLiteral("version"), QJsonObject{{"delay_ms", 1500}});
    CupdateDlg& dialog = Open();
    Check(dialog, "checking");
    ASSERT_TRUE(WaitForState(UpdateState::Available));
    Check(dialog, "offer");

    {
        // The watcher goes before the dialog does.
        m_portal.setOptions(QStringLiteral("download"),
                            QJsonObject{{"chunk", 4096}, {"pause_ms", 100}});
        ModalWatcher watcher(&dialog);
        // Turns the restart down. The dialog is expected to close all the same, which is what ends
        // the wait below.
        watcher.m_answer = QMessageBox::Cancel;
        // The pauses in the download keep the Downloading state up long enough for the wait below
        // to catch it; this flag makes the check run once and proves that it ran.
        bool downloadSeen = false;
        // The question has to be checked from this callback, since the box is gone by the time the
        // wait below returns.
        watcher.m_onShown = [&](QWidget* shown) { Check(*shown, "restart question"); };
        dialog.findChild<CSkinButton*>(QStringLiteral("IDC_INSTALL"))->click();
        ASSERT_TRUE(RunEventsUntil(
            [&] {
                const auto* step = dialog.findChild<QLabel*>(QStringLiteral("IDC_STEP"));
                // The state alone is not enough: the label must already show an amount in MB, so
                // that the progress text is checked and not whatever stood there before.
                if (!downloadSeen && dialog.Session().State() == UpdateState::Downloading &&
                    step->text().contains(QStringLiteral("MB"))) {
                    downloadSeen = true;
                    Check(dialog, "downloading");
                }
                return !dialog.isVisible();
            },
            kWaitMs));
        // Without this, a download that finished between two looks would leave its texts unchecked
        // and the test would still pass.
        EXPECT_TRUE(downloadSeen);
        // Exactly one modal window, the restart question; a further box would fail here.
        ASSERT_EQ(watcher.m_seen.size(), 1u);
    }

    // Up to date.
    m_portal.setOptions(QStringLiteral("version"), QJsonObject{});
    m_portal.setOptions(QStringLiteral("download"), QJsonObject{});
    // The same number as before: 1.4 was an offer in the first half and is installed by now, so
    // this time it has to count as up to date.
    Publish(QStringLiteral("1.4"));
    // Destroys the first dialog, so `dialog` must not be used from here on; the check goes through
    // m_dialog.
    Open();
    ASSERT_TRUE(WaitForState(UpdateState::UpToDate));
    Check(*m_dialog, "up to date");
}

TEST_P(UpdaterLanguagesTest, TheFailureDialogAndTheNetworkErrorBoxSpeakTheLanguage) {
    // A package that is no archive: the failure dialog, with its details shown too.
    Publish();
    // Must follow Publish, which puts up a proper release; the page of text and the version answer
    // below take its place under the same package name.
    m_portal.putPackage(QStringLiteral("QLClient-1.4.zip"), "<html>maintenance</html>");
    m_portal.writeVersion(PortalProcess::versionAnswer(
        "1.4", PortalProcess::packageUrl(QStringLiteral("QLClient-1.4.zip"))));
    {
        // The watcher goes before the dialog does.
        CupdateDlg& dialog = Open();
        ASSERT_TRUE(WaitForState(UpdateState::Available));
        ModalWatcher watcher(&dialog);
        watcher.m_onShown = [&](QWidget* shown) {
            Check(*shown, "failure dialog");
            Save(*shown, QStringLiteral("updater-failed"));
            if (auto* failed = qobject_cast<CNXUpdateFailed*>(shown)) {
                // A fatal assertion in a lambda leaves only the lambda; the test itself goes on
                // with the waits below.
                ASSERT_NE(failed->GetDetailsButton(), nullptr);
                failed->GetDetailsButton()->click();
                Check(*shown, "failure dialog with its details");
                Save(*shown, QStringLiteral("updater-failed-details"));
            }
        };
        dialog.findChild<CSkinButton*>(QStringLiteral("IDC_INSTALL"))->click();
        ASSERT_TRUE(RunEventsUntil([&] { return watcher.m_seen.size() == 1; }, kWaitMs));
        // Waits for both: the state can read Failed while the session is still busy, and the
        // dialog is checked only once it has settled.
        ASSERT_TRUE(RunEventsUntil(
            [&] {
                return dialog.Session().State() == UpdateState::Failed &&
                       !dialog.Session().IsBusy();
            },
            kWaitMs));
        Check(dialog, "failed");
    }

    // The version service fails: the network-error box.
    m_portal.setOptions(QStringLiteral("version"), QJsonObject{{"status", 500}});
    // The previous dialog is destroyed here, and the new one meets the version service with status
    // 500 already set.
    CupdateDlg& again = Open();
    // Made after Open but before events run again in the wait below, so the box cannot appear
    // without its callback.
    ModalWatcher boxes(&again);
    // Spelled out because TranslationTexts only tells that a text is in the file, not that it is
    // the right one for this button.
    const QString details = GetParam() == ProgramLanguage::Chinese ? QStringLiteral("详细信息")
                                                                   : QStringLiteral("Details");
    boxes.m_onShown = [&](QWidget* shown) {
        Check(*shown, "network-error box");
        Save(*shown, QStringLiteral("updater-network-error"));
        // The details button is the programs' own "详细信息", before and after each click; a click
        // shows the technical text and another hides it.
        auto* button =
            shown->findChild<QAbstractButton*>(QStringLiteral("MessageBoxDetailsButton"));
        ASSERT_NE(button, nullptr);
        auto* technical = shown->findChild<QTextEdit*>();
        ASSERT_NE(technical, nullptr);
        // Each round checks and then clicks: hidden, click, shown, click, hidden, click. The last
        // click leaves the details shown when the callback ends.
        for (const bool open : {false, true, false}) {
            SCOPED_TRACE(open ? "details shown" : "details hidden");
            EXPECT_EQ(button->text(), details);
            EXPECT_EQ(technical->isVisible(), open);
            if (open) {
                EXPECT_FALSE(technical->toPlainText().isEmpty());
                Check(*shown, "network-error box with its details");
            }
            button->click();
        }
        EXPECT_TRUE(shown->isVisible()) << "the details button does not close the box";
    };
    ASSERT_TRUE(RunEventsUntil([&] { return !again.isVisible(); }, kWaitMs));
    ASSERT_EQ(boxes.m_seen.size(), 1u);
    EXPECT_FALSE(boxes.m_seen.front().technical.isEmpty()) << "the details hold the technical text";
}

// The sentence of each kind of failure, from its facts only: the host of the address, the space
// still missing; never the technical text (curl's text, errno's, the path, the HTTP status).
TEST(FailureSentenceTest, SaysWhatWentWrongFromTheKindAndItsFacts) {
    using platform::Failure;
    using platform::FailureKind;
    // Takes the failure by value and returns the changed copy, so that a case with extra facts can
    // be written as one expression in the table.
    const auto with = [](Failure failure, const std::function<void(Failure&)>& set) {
        set(failure);
        return failure;
    };
    const std::string address = "http://www.qalmex.com/ashx/GetVersion.ashx";
    struct Case {
        const char* what;
        Failure failure;
        QString chinese;
        QString english;
    };
    // The size case is 5 bytes short of 120 MB, 125829115 bytes; rounding down would say 119, and
    // the sentence must not promise too little. The two Network cases differ in their facts: with
    // httpStatus 200 an answer had begun, so the connection "broke off". The Disk cases are told
    // apart by errno, with EIO standing for those that have no sentence of their own.
    const Case cases[] = {
        {"no connection",
         with(Failure::Of(FailureKind::Network, "no connection to the server", address),
              [](Failure& f) { f.curlText = "Failed to connect to 127.0.0.1 port 1"; }),
         "无法连接到服务器 www.qalmex.com", "Cannot connect to the server www.qalmex.com"},
        {"broke off",
         with(Failure::Of(FailureKind::Network, "the download broke off", address),
              [](Failure& f) { f.httpStatus = 200; }),
         "与服务器 www.qalmex.com 的连接中断了",
         "The connection to the server www.qalmex.com broke off"},
        {"refused",
         with(Failure::Of(FailureKind::Http, "the server refused the request", address),
              [](Failure& f) { f.httpStatus = 500; }),
         "服务器 www.qalmex.com 拒绝了请求", "The server www.qalmex.com refused the request"},
        {"disk full, size known",
         with(Failure::Of(FailureKind::Disk, "not enough free space", "./download"),
              [](Failure& f) { f.bytesShort = 120 * 1024 * 1024 - 5; }),
         "磁盘空间不足，还需要 120 MB", "Not enough disk space; 120 MB more are needed"},
        {"disk full", Failure::Disk("cannot write the package file", "./download/a.zip", ENOSPC),
         "磁盘空间不足", "Not enough disk space"},
        {"no rights", Failure::Disk("cannot replace", "./QLClient", EACCES),
         "没有修改程序文件的权限", "No permission to change the program's files"},
        {"other disk error", Failure::Disk("cannot read", "./x", EIO), "读写文件时出错",
         "A file could not be read or written"},
        {"archive", Failure::Of(FailureKind::Archive, "no readable zip archive", "a.zip"),
         "更新包已损坏", "The update package is damaged"},
        {"data", Failure::Of(FailureKind::Data, "no JSON object"), "收到的数据无法使用",
         "The data received cannot be used"},
        {"signature", Failure::Of(FailureKind::Signature, "not valid for the update key"),
         "更新包签名无效", "The update package's signature is not valid"},
        {"link in the folder",
         with(Failure::Of(FailureKind::Disk, "a symbolic link stands where the updater writes",
                          "./download"),
              [](Failure& f) { f.reason = platform::FailureReason::LinkInFolder; }),
         "程序文件夹中有符号链接，为安全起见不在这里更新",
         "The program folder holds a symbolic link; for safety it is not updated here"},
    };
    // The same Failure objects are put into words in both languages, so a failure carries facts
    // and no finished sentence.
    for (const ProgramLanguage language : {ProgramLanguage::Chinese, ProgramLanguage::English}) {
        ASSERT_TRUE(UseProgramLanguage(language));
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            const QString sentence = platform::FailureSentence(c.failure);
            EXPECT_EQ(sentence, language == ProgramLanguage::Chinese ? c.chinese : c.english);
            // The first case has this address in its curl text, and the Disk cases have "./" in
            // their paths; neither may reach the user.
            EXPECT_FALSE(sentence.contains(QStringLiteral("127.0.0.1")));
            EXPECT_FALSE(sentence.contains(QStringLiteral("./")));
        }
    }
    UseProgramLanguage(ProgramLanguageFor(QLocale::system()));
}

INSTANTIATE_TEST_SUITE_P(Languages, UpdaterLanguagesTest,
                         testing::Values(ProgramLanguage::Chinese, ProgramLanguage::English),
                         [](const testing::TestParamInfo<ProgramLanguage>& info) {
                             // Becomes the end of the test's name, as in
                             // EveryStateOfTheUpdateSpeaksTheLanguage/English; googletest allows
                             // only letters, digits and underscores here.
                             return info.param == ProgramLanguage::Chinese ? "Chinese" : "English";
                         });

}  // namespace
