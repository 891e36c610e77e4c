// The client's own dialogs, in Chinese and in English (the program's language set as at start for
// a Chinese and an English locale), offscreen and without the browser: the download question, the
// failed download, the proxy's password question, the notice bar, the identity failure, the
// roll-back notice and the boxes of the binding answers. Every text comes from the translation
// file in that language, none is clipped. The same program runs again at twice the scale
// (i18n_client_languages_test_2x).
#include <gtest/gtest.h>

#include <QApplication>
#include <QLocale>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <QWebEngineDownloadRequest>

#include <functional>
#include <memory>

#include "client/browser/download_manager.h"
#include "client/client_messages.h"
#include "client/services/client_binding.h"
#include "client/services/site_services.h"
#include "client/services/start_health.h"
#include "client/ui/browser_actions.h"
#include "client/ui/client_boxes.h"
#include "client/ui/notice_bar.h"
#include "client/ui/proxy_login_dialog.h"
#include "client/ui/toolbar_dialog.h"
#include "common/platform/ini.h"
#include "common/skin/program_look.h"
#include "common/skin/skin_button.h"
#include "common/skin/skin_manager.h"
#include "tests/i18n/language_checks.h"
#include "tests/support/portal_process.h"
#include "tests/support/qt_test_environment.h"
#include "tests/support/test_files.h"

namespace {

using namespace qltest;

// One QApplication, set up as the client sets itself up (its skin, its look).
[[maybe_unused]] ::testing::Environment* const g_qt =
    AddQtEnvironment("qltest", QtDisplay::Offscreen, [] {
        PrepareProgramLook(*qApp);
        CSkinManager::GetInstance()->SetProfile(SkinProfile::Client);
    });

constexpr int kWaitMs = 30000;

const QString kTranslations = QStringLiteral(QL_SOURCE_DIR "/translations/qalmex_en.ts");

// The message box's technical text is not the program's.
const QStringList kNotOurs = {QStringLiteral("qt_msgbox_detailedtext")};

// Answers each modal window that opens (a message box with `answer`, another dialog by closing
// it), once `look` has looked at it.
class ModalAnswerer : public QObject {
public:
    ModalAnswerer(QMessageBox::StandardButton answer, std::function<void(QWidget&)> look)
        : m_answer(answer), m_look(std::move(look)) {
        m_timer.setInterval(10);
        connect(&m_timer, &QTimer::timeout, this, &ModalAnswerer::Poll);
        m_timer.start();
    }

    int Seen() const { return m_seen; }

private:
    void Poll() {
        QWidget* modal = QApplication::activeModalWidget();
        if (modal == nullptr || !modal->isVisible() || modal->property("ql_seen").toBool()) {
            return;
        }
        modal->setProperty("ql_seen", true);
        ++m_seen;
        m_look(*modal);
        if (auto* box = qobject_cast<QMessageBox*>(modal); box && box->button(m_answer)) {
            box->button(m_answer)->click();
        } else {
            modal->close();
        }
    }

    QMessageBox::StandardButton m_answer;
    std::function<void(QWidget&)> m_look;
    QTimer m_timer;
    int m_seen = 0;
};

class ClientLanguagesTest : public testing::TestWithParam<ProgramLanguage> {
protected:
    void SetUp() override { ASSERT_TRUE(UseProgramLanguage(GetParam())); }
    void TearDown() override { UseProgramLanguage(ProgramLanguageFor(QLocale::system())); }

    bool English() const { return GetParam() == ProgramLanguage::English; }

    // Checks one window as it is shown now.
    void Check(QWidget& window, const std::string& what) {
        SCOPED_TRACE(what);
        ExpectTextsIn(GetParam(), ShownTexts(window, kNotOurs), m_translations);
        ExpectNothingClipped(window);
    }

    void Save(QWidget& window, const QString& name) const { SaveScreen(window, name, GetParam()); }

    // Runs `show` (which shows a modal message box and returns when it is answered), checks the
    // box and answers it with `answer`.
    void CheckModal(const std::string& what, QMessageBox::StandardButton answer,
                    const std::function<void()>& show, const QString& picture = QString()) {
        ModalAnswerer answerer(answer, [&](QWidget& box) {
            Check(box, what);
            if (!picture.isEmpty()) {
                Save(box, picture);
            }
        });
        show();
        EXPECT_EQ(answerer.Seen(), 1) << what;
    }

    TranslationTexts m_translations{kTranslations, GetParam()};
};

TEST_P(ClientLanguagesTest, DownloadBoxesSpeakTheLanguage) {
    const struct {
        const char* what;
        qlclient::DownloadQuestion question;
        QMessageBox::StandardButton answer;
    } questions[] = {
        {"download question",
         {"price-list-2026.xlsx", "www.qalmex.com", 12 * 1024 * 1024},
         QMessageBox::Ok},
        {"download question, size unknown",
         {"catalogue.pdf", "www.qalmex.com", 0},
         QMessageBox::Cancel},
    };
    for (const auto& q : questions) {
        bool allowed = !(q.answer == QMessageBox::Ok);
        CheckModal(q.what, q.answer,
                   [&] { allowed = qlclient::AskAboutDownload(nullptr, q.question); });
        EXPECT_EQ(allowed, q.answer == QMessageBox::Ok) << q.what;
    }

    for (const auto reason :
         {QWebEngineDownloadRequest::NetworkFailed, QWebEngineDownloadRequest::FileNoSpace,
          QWebEngineDownloadRequest::ServerForbidden, QWebEngineDownloadRequest::NoReason}) {
        const QString why = qlclient::DownloadFailureReason(reason);
        CheckModal("download failed: " + why.toStdString(), QMessageBox::Ok, [&] {
            qlclient::ShowDownloadFailed(nullptr, QStringLiteral("broken.zip"), why);
        });
    }
}

TEST_P(ClientLanguagesTest, TheProxyLoginAndTheNoticeBarSpeakTheLanguage) {
    // Shown as the window shows it: modal, at the size it takes.
    for (const bool refused : {false, true}) {
        qlclient::ProxyLoginDialog dialog(QStringLiteral("proxy.example.com:3128"), refused);
        ModalAnswerer answerer(QMessageBox::Cancel, [&](QWidget& shown) {
            Check(shown, refused ? "proxy login, refused before" : "proxy login");
            if (refused) {
                Save(shown, QStringLiteral("client-proxy-login"));
            }
        });
        EXPECT_EQ(dialog.exec(), QDialog::Rejected);
        EXPECT_EQ(answerer.Seen(), 1);
    }

    // The bar in a window of the smallest width the client's window takes.
    const struct {
        const char* what;
        int popups;
        int downloads;
    } notices[] = {
        {"popups blocked", 3, 0},
        {"downloads blocked", 0, 2},
        {"both blocked", 12, 2},
    };
    for (const auto& n : notices) {
        QWidget window;
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        qlclient::NoticeBar bar;
        layout->addWidget(&bar);
        layout->addStretch();
        window.resize(800, 200);
        window.show();
        bar.ShowNotice(qlclient::BlockedNoticeText(
            n.popups, QStringLiteral("www.qalmex-partner.com"), n.downloads));
        ASSERT_TRUE(RunEventsUntil([&] { return bar.isVisible(); }, kWaitMs));
        ASSERT_FALSE(bar.Text().isEmpty()) << n.what;
        Check(window, n.what);
        if (n.popups > 0 && n.downloads > 0) {
            Save(window, QStringLiteral("client-notice-bar"));
        }
        layout->removeWidget(&bar);
        bar.setParent(nullptr);
    }
    EXPECT_TRUE(qlclient::BlockedNoticeText(0, QStringLiteral("www.x.com"), 0).isEmpty());
}

TEST_P(ClientLanguagesTest, TheIdentityFailureAndTheBindingAnswersSpeakTheLanguage) {
    CheckModal("identity failure", QMessageBox::Ok, [] { qlclient::ShowIdentityFailed(nullptr); });

    // Each answer of the binding service that the member is told of, posted to the services as
    // the worker posts it; the box as the window shows it.
    qlclient::SiteServices services(nullptr);
    QObject::connect(&services, &qlclient::SiteServices::messageBoxRequested,
                     [](const QString& text, const QString& caption) {
                         ShowMessageBox(nullptr, text, caption, QMessageBox::Ok,
                                        QMessageBox::NoIcon);
                     });
    for (const char* answer :
         {"SUCCESS", "BIND", "NOLOGIN", "NOVIP", "DBERROR", "NOCLIENT", "ERROR"}) {
        ASSERT_NE(qlclient::FindBindingAnswer(QString::fromLatin1(answer).toStdU16String()),
                  nullptr);
        CheckModal(std::string("binding answer ") + answer, QMessageBox::Ok, [&] {
            ASSERT_TRUE(
                services.Target().Post(WM_BIND_RESULT, std::make_unique<std::string>(answer)));
            QCoreApplication::sendPostedEvents(&services);
        });
    }
}

TEST_P(ClientLanguagesTest, TheRollbackNoticeSpeaksTheLanguage) {
    const TempFolder folder("ql_client_languages");
    const CurrentFolder inFolder(folder.Path());
    ASSERT_TRUE(platform::WritePrivateProfileString(u"Update", u"RollbackNotice", u"1.4",
                                                    "./NXconfig.ini"));
    QWidget window;
    window.setWindowTitle(QStringLiteral("Qalmex"));
    window.resize(800, 460);
    window.show();
    qlclient::ShowRollbackNotice(&window);
    QMessageBox* notice = nullptr;
    ASSERT_TRUE(RunEventsUntil(
        [&] {
            notice = window.findChild<QMessageBox*>(QStringLiteral("RollbackNotice"));
            return notice != nullptr && notice->isVisible();
        },
        kWaitMs));
    EXPECT_TRUE(notice->text().contains(QStringLiteral("1.4")));
    Check(*notice, "roll-back notice");
    notice->close();
}

// The bind button's label is part of its picture: under English the picture is the English one,
// bound or not.
TEST(ClientBindButtonTest, ItsPictureSpeaksTheLanguage) {
    const auto pictures = [](ProgramLanguage language) {
        EXPECT_TRUE(UseProgramLanguage(language));
        QWidget window;
        qlclient::BrowserActions actions(&window, {});
        CToolBarDialog toolbar(actions);
        toolbar.resize(800, 50);
        toolbar.InitDialog();
        toolbar.show();
        auto* bind = toolbar.findChild<CSkinButton*>(QStringLiteral("IDC_BIND"));
        EXPECT_NE(bind, nullptr);
        if (bind == nullptr) {
            return std::pair<QImage, QImage>();
        }
        const QImage unbound = bind->grab().toImage();
        toolbar.ShowBound(true);
        return std::pair(unbound, bind->grab().toImage());
    };
    const auto [chinese, chineseBound] = pictures(ProgramLanguage::Chinese);
    const auto [english, englishBound] = pictures(ProgramLanguage::English);
    UseProgramLanguage(ProgramLanguageFor(QLocale::system()));
    ASSERT_FALSE(chinese.isNull());
    EXPECT_EQ(chinese.size(), english.size());
    EXPECT_NE(chinese, english);
    EXPECT_NE(chineseBound, englishBound);
    EXPECT_NE(english, englishBound);
}

INSTANTIATE_TEST_SUITE_P(Languages, ClientLanguagesTest,
                         testing::Values(ProgramLanguage::Chinese, ProgramLanguage::English),
                         [](const testing::TestParamInfo<ProgramLanguage>& info) {
                             return info.param == ProgramLanguage::Chinese ? "Chinese" : "English";
                         });

}  // namespace
