// Helpers for the tests of the updater's dialogs and program: besides those of
// updater_test_support.h, a watcher that answers the message boxes and failure dialogs that the
// update dialog shows.
#pragma once

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QMessageBox>
#include <QObject>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <vector>

#include "common/skin/skin_button.h"
#include "tests/updater/updater_test_support.h"
#include "updater/nx_update_failed.h"

namespace qltest {

// What the watcher saw of one message box or failure dialog.
struct SeenWindow {
    QString kind;  // "QMessageBox" or "CNXUpdateFailed"
    QString caption;
    QString text;
    QString detail;            // a message box's second line, or the failure dialog's cause
    QString technical;         // the technical text behind the details button
    QStringList buttonTexts;   // a message box's buttons, in their order
    bool buttonIcons = false;  // whether any of those buttons shows an icon
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QMessageBox::StandardButtons buttons;
    QImage picture;
    // The owner's state while the window was shown (when the owner is given).
    QString status;
    QString step;
};

// Answers message boxes and failure dialogs as they appear (from the event loop of whoever waits),
// recording each one.
class ModalWatcher : public QObject {
public:
    explicit ModalWatcher(QWidget* owner = nullptr) : m_owner(owner) {
        m_timer.setInterval(10);
        QObject::connect(&m_timer, &QTimer::timeout, this, [this] { Poll(); });
        m_timer.start();
    }

    // The button that answers message boxes (Ok by default).
    QMessageBox::StandardButton m_answer = QMessageBox::Ok;
    // Called with each window before it is answered.
    std::function<void(QWidget*)> m_onShown;
    std::vector<SeenWindow> m_seen;

    int Count(const QString& kind) const {
        int count = 0;
        for (const SeenWindow& seen : m_seen) {
            count += seen.kind == kind ? 1 : 0;
        }
        return count;
    }

private:
    void Poll() {
        for (QWidget* window : QApplication::topLevelWidgets()) {
            if (!window->isVisible() || window->property("ql_seen").toBool()) {
                continue;
            }
            auto* box = qobject_cast<QMessageBox*>(window);
            auto* failed = qobject_cast<CNXUpdateFailed*>(window);
            if (box == nullptr && failed == nullptr) {
                continue;
            }
            window->setProperty("ql_seen", true);
            SeenWindow seen;
            seen.kind =
                box != nullptr ? QStringLiteral("QMessageBox") : QStringLiteral("CNXUpdateFailed");
            seen.picture = window->grab().toImage();
            if (box != nullptr) {
                seen.caption = box->windowTitle();
                seen.text = box->text();
                seen.icon = box->icon();
                seen.buttons = box->standardButtons();
                seen.detail = box->informativeText();
                seen.technical = box->detailedText();
                for (const QAbstractButton* button : box->buttons()) {
                    seen.buttonTexts << button->text();
                    seen.buttonIcons = seen.buttonIcons || !button->icon().isNull();
                }
            } else {
                seen.caption = failed->GetCaptionText();
                seen.detail = failed->GetCauseText();
                seen.technical = failed->GetDetailsText();
            }
            if (m_owner != nullptr) {
                if (auto* status = m_owner->findChild<QLabel*>(QStringLiteral("IDC_STATUS"))) {
                    seen.status = status->text();
                }
                if (auto* step = m_owner->findChild<QLabel*>(QStringLiteral("IDC_STEP"))) {
                    seen.step = step->text();
                }
            }
            m_seen.push_back(seen);
            if (m_onShown) {
                m_onShown(window);
            }
            if (box != nullptr) {
                if (QAbstractButton* button = box->button(m_answer)) {
                    button->click();
                }
            } else {
                failed->GetCloseButton()->click();
            }
        }
    }

    QWidget* m_owner;
    QTimer m_timer;
};

}  // namespace qltest
