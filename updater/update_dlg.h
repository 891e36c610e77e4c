// The update dialog: asks the version service for the current version, shows it with its release
// notes and, on the user's request, downloads the package, checks its size and signature, ends the
// folder's clients, unpacks the package over the program folder, records the new version and
// offers to start the client again.
//
// The dialog is one explicit state machine (UpdateState): SetState() alone decides which controls
// are shown, what they say and whether the dialog may be closed. Network work and the signature
// check run on worker threads that report with WM_UPDATE_EVENT; ending the clients waits on the
// event loop; unpacking runs on the dialog's thread.
#pragma once

#include "common/platform/app_message.h"
#include "common/platform/result.h"
#include "updater/nx_dialog.h"

#include <QMessageBox>

#include <filesystem>
#include <memory>
#include <string>

class CDataFile;
class CPackageData;
class CSkinButton;
class CSkinProgressCtrl;
class CUpdate;
class QFrame;
class QLabel;
class QPlainTextEdit;

// The worker threads' report to the update dialog. lParam is the kind; the message owns its
// payload.
inline constexpr int WM_UPDATE_EVENT = platform::kAppMessageBase + 100;  // 0x8064

enum UpdateEventKind : int {
    // payload: platform::Result<CUpdate>, the release the version answer offers (its notes already
    // cut for showing) or the cause of the failed request or of an unusable answer
    UPDATE_EVENT_ANSWER = 0,
    // payload: the downloaded CPackageData (without bytes: failed; its transfer failure says why)
    UPDATE_EVENT_PACKAGE = 1,
    UPDATE_EVENT_CHUNK = 2,  // no payload: another 64 KiB of the package arrived
    // payload: platform::Status, the result of the package's size and signature check
    UPDATE_EVENT_VERIFIED = 3,
};

// Where the update stands. Every state fixes the dialog's look (see SetState).
enum class UpdateState {
    Checking,       // asking the version service
    CheckFailed,    // no usable answer: the message box, then the dialog ends
    UpToDate,       // the portal offers the installed version
    Available,      // a new version is offered: the install button starts the update
    Downloading,    // the package is being fetched; the clients keep running
    Verifying,      // the package is saved and its size and signature checked
    EndingClients,  // the folder's clients are asked to end (then forced)
    Installing,     // the package is unpacked over the folder
    Done,           // installed and recorded: the restart question
    Failed,         // the update failed before or during the installation; it may be retried
};

class CupdateDlg : public CNXDialog {
    Q_OBJECT
public:
    explicit CupdateDlg(QWidget* parent = nullptr);
    ~CupdateDlg() override;

    // The local data file; by default the program's one (GetDataFile).
    CDataFile* m_pDataFile;

    // The worker that asks the version service and reads its answer; posts UPDATE_EVENT_ANSWER to
    // `target` once.
    static void CheckVersionThread(platform::MessageTarget target);

    UpdateState State() const { return m_state; }
    // True while the install button starts an update (Available, Failed).
    bool IsUpdateAvailable() const;
    // False while the package is checked, the clients ended and the package installed.
    bool IsCloseAllowed() const { return m_bMayClose; }

signals:
    // The dialog entered `state`.
    void stateChanged(UpdateState state);

protected:
    bool OnInitDialog() override;
    void OnCloseButton() override;
    void customEvent(QEvent* event) override;
    // Neither Enter nor Escape closes the update dialog.
    void accept() override {}
    void reject() override {}

    // Shows a message box owned by this dialog (ShowMessageBox); `detail` is a smaller second
    // line, the cause of a failure. Returns the button that closed it.
    virtual QMessageBox::StandardButton MessageBox(const QString& text, const QString& caption,
                                                   QMessageBox::StandardButtons buttons,
                                                   QMessageBox::Icon icon,
                                                   const QString& detail = QString());

private:
    using VersionAnswer = platform::Result<CUpdate>;

    // Enters `state`: sets every control's visibility and text and whether the dialog may close.
    void SetState(UpdateState state);

    void OnUpdateEvent(platform::AppMessage& message);
    void OnVersionAnswer(std::unique_ptr<VersionAnswer> answer);
    void OnPackage(std::unique_ptr<CPackageData> package);
    void OnChunk();
    void OnVerified(const platform::Status& verified);
    void OnClientsEnded();
    void OnNetworkError(const platform::Failure& cause);
    // Saves a downloaded package into the download folder and starts its check.
    platform::Status SaveAndVerify(const CPackageData& package);
    // Unpacks the checked package over the program folder and records the new version.
    platform::Status Install();
    void OnInstalled();
    void OnInstallFailed(const platform::Failure& cause);
    // Removes the package file, and the download folder when this run made it and it is empty.
    void RemovePackage();
    // Starts the client again: as the user who asked for root rights when the updater has them
    // through pkexec, else as this process's user.
    void RestartClient();

    void OnBnClickedInstall();
    void OnBnClickedLater();
    // Fonts and colours of the static texts and the notes.
    void OnCtlColor();

    platform::MessageTargetOwner m_target;
    UpdateState m_state = UpdateState::Checking;
    bool m_bMayClose = true;

    // What the version answer offers.
    std::u16string m_strPackageUrl;
    std::u16string m_strLocalVersion;
    std::u16string m_strNewVersion;
    std::u16string m_strNotes;  // cut to kMaxNotesBytes (see update_dlg.cpp)
    std::u16string m_strSignature;
    int m_nPackageSize = 0;
    std::u16string m_strDownloadFolder;  // "./download/"
    std::u16string m_strInstallFolder = u"./";
    std::filesystem::path m_programFolder;  // the absolute program folder (for its clients)
    int m_nProgressMax = 0;                 // package size / 65536

    // The package of the update under way: the downloaded bytes until they are saved, then its
    // file; whether this update made the download folder.
    std::unique_ptr<CPackageData> m_pPackage;
    std::u16string m_strPackagePath;
    bool m_bMadeDownloadFolder = false;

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
