/*
 * Drives the updater's windows from outside, so that a test can run the whole program without a
 * user. FromEnvironment() installs the hook as an event filter on the application, which sees the
 * events of the program's widgets before they do. Show events lead to delayed clicks and answers,
 * paint events of labels to notes about their texts. The filter itself changes no event; actions
 * run later from timers and check again that their window still exists.
 */
#include "tests/updater/update_autotest.h"

#include "common/skin/skin_button.h"
#include "updater/nx_update_failed.h"
#include "updater/update_dlg.h"

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>

#include <cstdio>

namespace {

constexpr char kVariable[] = "QL_UPDATER_AUTOTEST";
// A shown window is answered after this pause, so that it is painted at least once.
constexpr int kAnswerDelayMs = 100;

}  // namespace

// Needs an existing QApplication, because the filter is installed on qApp. A variable that is set
// but empty still switches the hook on, with no install click and OK as the answer.
std::unique_ptr<CUpdaterAutoTest> CUpdaterAutoTest::FromEnvironment() {
    if (!qEnvironmentVariableIsSet(kVariable)) {
        return nullptr;
    }
    std::unique_ptr<CUpdaterAutoTest> hook(new CUpdaterAutoTest(qEnvironmentVariable(kVariable)));
    qApp->installEventFilter(hook.get());
    return hook;
}

// Actions apply from left to right, so of "ok,cancel" the last one wins; unknown words are
// ignored.
CUpdaterAutoTest::CUpdaterAutoTest(const QString& actions) {
    for (const QString& action : actions.split(u',', Qt::SkipEmptyParts)) {
        const QString name = action.trimmed();
        if (name == QLatin1String("install")) {
            m_bInstall = true;
        } else if (name == QLatin1String("cancel")) {
            m_bAnswerOk = false;
        } else if (name == QLatin1String("ok")) {
            m_bAnswerOk = true;
        }
    }
}

void CUpdaterAutoTest::Note(const QString& line) {
    if (!qEnvironmentVariableIsSet(kVariable)) {
        return;
    }
    std::fprintf(stderr, "autotest: %s\n", line.toUtf8().constData());
    std::fflush(stderr);
}

bool CUpdaterAutoTest::eventFilter(QObject* watched, QEvent* event) {
    if (!watched->isWidgetType()) {
        return false;
    }
    auto* widget = static_cast<QWidget*>(watched);
    if (event->type() == QEvent::Show && widget->isWindow()) {
        OnWindowShown(widget);
    } else if (event->type() == QEvent::Show && m_bInstall && !m_bInstallClicked &&
               widget->objectName() == QLatin1String("IDC_INSTALL")) {
        // The button also sees a show event when its dialog first appears, before the dialog
        // hides it again: it is clicked only while it is shown for an offered version.
        QPointer<QWidget> button = widget;
        // The timer belongs to the hook and dies with it. Several show events may each start one,
        // so the flag is tested again when it fires.
        QTimer::singleShot(kAnswerDelayMs, this, [this, button] {
            auto* skinButton = qobject_cast<CSkinButton*>(button.data());
            auto* dialog =
                skinButton != nullptr ? qobject_cast<CupdateDlg*>(skinButton->window()) : nullptr;
            if (!m_bInstallClicked && dialog != nullptr && skinButton->isVisible() &&
                dialog->Session().IsUpdateAvailable()) {
                // Set before the click, because the click may show further windows while it is
                // still running.
                m_bInstallClicked = true;
                skinButton->click();
            }
        });
    } else if (event->type() == QEvent::Paint) {
        OnLabelPainted(widget);
    }
    return false;
}

void CUpdaterAutoTest::OnWindowShown(QWidget* window) {
    QPointer<QWidget> target = window;
    // Noted once the window has finished its own preparations (its title among them).
    QTimer::singleShot(0, [target] {
        if (target != nullptr) {
            Note(QStringLiteral("shown %1 %2")
                     .arg(QString::fromLatin1(target->metaObject()->className()),
                          target->windowTitle()));
        }
    });
    if (auto* box = qobject_cast<QMessageBox*>(window)) {
        Note(QStringLiteral("message %1|%2").arg(box->windowTitle(), box->text()));
        const QMessageBox::StandardButton answer =
            m_bAnswerOk ? QMessageBox::Ok : QMessageBox::Cancel;
        QTimer::singleShot(kAnswerDelayMs, [target, answer] {
            if (auto* shown = qobject_cast<QMessageBox*>(target.data())) {
                // A box without the wanted button, such as one with only OK when Cancel is asked
                // for, is ended with that answer as its result.
                if (QAbstractButton* button = shown->button(answer)) {
                    button->click();
                } else {
                    shown->done(answer);
                }
            }
        });
    } else if (auto* failed = qobject_cast<CNXUpdateFailed*>(window)) {
        // The sentence shown, then the technical text behind "详细信息".
        Note(QStringLiteral("failed ") + QString(failed->GetCauseText()).remove(u'\n') +
             QStringLiteral(" | ") + failed->GetDetailsText());
        QTimer::singleShot(kAnswerDelayMs, [target] {
            if (auto* failed = qobject_cast<CNXUpdateFailed*>(target.data())) {
                failed->GetCloseButton()->click();
            }
        });
    }
}

// Labels repaint often, so a text is noted only when it differs from the last one noted. A hidden
// label is not painted and gives no line.
void CUpdaterAutoTest::OnLabelPainted(QWidget* widget) {
    auto* label = qobject_cast<QLabel*>(widget);
    if (label == nullptr) {
        return;
    }
    const QString name = label->objectName();
    if (name == QLatin1String("IDC_STATUS") && label->text() != m_strLastStatus) {
        m_strLastStatus = label->text();
        Note(QStringLiteral("status ") + m_strLastStatus);
    } else if (name == QLatin1String("IDC_STEP") && label->text() != m_strLastStep) {
        m_strLastStep = label->text();
        Note(QStringLiteral("step ") + m_strLastStep);
    }
}
