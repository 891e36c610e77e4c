// The update dialog: shows what its update session (update_session.h) does - the version check,
// the offered version with its release notes, the download's progress, the installation, the
// result - and forwards the user's clicks to it. It asks the user what the session cannot decide:
// the restart question, and it shows the network-error box and the failure dialog with their cause.
//
// OnStateChanged() alone decides which controls are shown, what they say and whether the dialog
// may be closed.
#pragma once

#include "common/platform/result.h"
#include "updater/nx_dialog.h"
#include "updater/update_session.h"

#include <QMessageBox>

class CSkinButton;
class CSkinProgressCtrl;
class QFrame;
class QLabel;
class QPlainTextEdit;

class CupdateDlg : public CNXDialog {
    Q_OBJECT
public:
    explicit CupdateDlg(QWidget* parent = nullptr, updater::SessionSettings settings = {});
    ~CupdateDlg() override;

    // The update this dialog shows.
    updater::UpdateSession& Session() { return m_session; }
    const updater::UpdateSession& Session() const { return m_session; }
    // False while the package is checked, the clients ended, the package installed and the restart
    // question asked.
    bool IsCloseAllowed() const;

protected:
    bool OnInitDialog() override;
    void OnCloseButton() override;
    // Neither Enter nor Escape closes the update dialog.
    void accept() override {}
    void reject() override {}

    // Shows a message box owned by this dialog (ShowMessageBox); `detail` is a smaller second
    // line, the cause of a failure, `technical` its technical text behind the box's details
    // button. Returns the button that closed it.
    virtual QMessageBox::StandardButton MessageBox(const QString& text, const QString& caption,
                                                   QMessageBox::StandardButtons buttons,
                                                   QMessageBox::Icon icon,
                                                   const QString& detail = QString(),
                                                   const QString& technical = QString());

private:
    // Shows `state`: every control's visibility and text; at Done the restart question.
    void OnStateChanged(updater::UpdateState state);
    void OnProgress(const updater::UpdateProgress& progress);
    // The network-error box (the dialog then ends) or the failure dialog, with the cause.
    void OnFailed(const platform::Failure& cause);

    void OnBnClickedInstall();
    void OnBnClickedLater();
    // Fonts and colours of the static texts and the notes.
    void OnCtlColor();

    updater::UpdateSession m_session;

    CSkinButton* m_btnInstall;
    CSkinButton* m_btnLater;
    CSkinProgressCtrl* m_progress;
    QLabel* m_staticTitle;
    QLabel* m_staticStatus;
    QFrame* m_groupNotes;
    QLabel* m_staticNotesLabel;
    QPlainTextEdit* m_editNotes;  // read-only, scrolls; shown while a version is offered
    QLabel* m_staticStep;
};
