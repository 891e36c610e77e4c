// The update dialog: asks the version service for the current version, shows it with its release
// notes and, on the user's request, downloads the package, checks its size and signature, ends the
// folder's clients, unpacks the package over the program folder, records the new version and
// offers to start the client again.
//
// The dialog is one explicit state machine (UpdateState): SetState() alone decides which controls
// are shown, what they say and whether the dialog may be closed. Network work and the signature
// check run on worker threads that report with WM_UPDATE_EVENT; ending the clients waits on the
// event loop; unpacking into the staging folder and the swap into the folder run on workers.
#pragma once

#include "common/platform/app_message.h"
#include "common/platform/result.h"
#include "common/program_folder/install_lock.h"
#include "common/program_folder/program_folder.h"
#include "updater/nx_dialog.h"

#include <QMessageBox>

#include <atomic>
#include <cstdint>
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
    // payload: std::uint64_t, the bytes of the package on disk after another 64 KiB arrived
    UPDATE_EVENT_CHUNK = 2,
    // payload: platform::Status, the result of the package's size and signature check
    UPDATE_EVENT_VERIFIED = 3,
    // payload: StageProgress, how far the unpacking into the staging folder has come
    UPDATE_EVENT_STAGING = 4,
    // payload: platform::Status, the result of the unpacking into the staging folder
    UPDATE_EVENT_STAGED = 5,
    // payload: platform::Status, the result of the swap of the staged files into the folder
    UPDATE_EVENT_SWAPPED = 6,
};

// Entries unpacked into the staging folder, of how many.
struct StageProgress {
    std::uint64_t done = 0;
    std::uint64_t total = 0;
};

// Where the update stands. Every state fixes the dialog's look (see SetState).
enum class UpdateState {
    Checking,       // asking the version service
    CheckFailed,    // no usable answer: the message box, then the dialog ends
    UpToDate,       // the portal offers the installed version
    Available,      // a new version is offered: the install button starts the update
    Downloading,    // the package is being fetched; the clients keep running
    Verifying,      // the package is saved and its size and signature checked
    Staging,        // the package is unpacked beside the folder (download/staging) on a worker
    EndingClients,  // the folder's clients are asked to end (then forced)
    Installing,     // the staged files are swapped into the folder (with a journal)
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
    // The package manager's database, asked whether it owns the program folder.
    std::filesystem::path m_packageDatabase = program_folder::kPackageDatabase;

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
    void OnChunk(std::uint64_t bytes);
    void OnVerified(const platform::Status& verified);
    void OnStagingProgress(const StageProgress& progress);
    void OnStaged(const platform::Status& staged);
    void OnClientsEnded();
    void OnNetworkError(const platform::Failure& cause);
    // Takes the download folder's lock and opens the package's part file: continued when its
    // record names this package (address, version, size), else emptied and the record written.
    platform::Status OpenPackage(std::unique_ptr<CPackageData>& package);
    // After the swap: the new version is in place (or the swap was undone and failed).
    void OnSwapped(const platform::Status& swapped);
    void OnInstalled();
    void OnInstallFailed(const platform::Failure& cause);
    // Removes the package file (unless it is a part to continue) and the staging folder, lets go of
    // the download folder's lock and removes the download folder when it is empty.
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
    bool m_bDownloadFaultPassed = false;    // the first chunk of this download was reported

    // The package of the update under way (its part file) once it has arrived, and the part
    // file's path.
    std::unique_ptr<CPackageData> m_pPackage;
    std::u16string m_strPackagePath;  // "./download/<name>.part"
    // The part file of a download that broke off stays for a later run to continue.
    bool m_bKeepPart = false;
    // Set to stop the download worker.
    std::shared_ptr<std::atomic<bool>> m_pCancel;
    // Held from the package's save until the update is over, so that the repair at another
    // program's start leaves the package, the staging folder and a running swap alone.
    program_folder::InstallLock m_installLock;
    bool m_bStagingProgressShown = false;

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
