// The update dialog: asks the version service for the current version, shows it with its release
// notes and, on the user's request, ends the running clients, downloads the package, unpacks it
// over the program folder, records the new version and offers to start the client again.
//
// Network work runs on worker threads that report with WM_UPDATE_EVENT; ending the clients,
// writing the package and unpacking it run on the dialog's thread.
#pragma once

#include "common/platform/app_message.h"
#include "common/platform/result.h"
#include "updater/nx_dialog.h"

#include <QMessageBox>

#include <functional>
#include <memory>
#include <string>

class CDataFile;
class CPackageData;
class CSkinButton;
class CSkinProgressCtrl;
class QFrame;
class QLabel;

// The worker threads' report to the update dialog. lParam is the kind; the message owns its
// payload.
inline constexpr int WM_UPDATE_EVENT = platform::kAppMessageBase + 100;  // 0x8064

enum UpdateEventKind : int {
    // payload: platform::Result<std::u16string>, the version answer as a packed text or the cause
    // of the failed request
    UPDATE_EVENT_ANSWER = 0,
    // payload: the downloaded CPackageData (without bytes: failed; its transfer failure says why)
    UPDATE_EVENT_PACKAGE = 1,
    UPDATE_EVENT_CHUNK = 2,  // no payload: another 64 KiB of the package arrived
};

class CupdateDlg : public CNXDialog {
    Q_OBJECT
public:
    explicit CupdateDlg(QWidget* parent = nullptr);
    ~CupdateDlg() override;

    // What the install button calls to end the running clients before the download; by default
    // every running client (TerminateRunningClients).
    std::function<void()> m_pfnTerminateClients;
    // The local data file; by default the program's one (GetDataFile).
    CDataFile* m_pDataFile;

    // The worker that asks the version service; posts UPDATE_EVENT_ANSWER to `target` once.
    static void CheckVersionThread(platform::MessageTarget target);

    // The state flags (see the .cpp for their meaning), for callers that watch the dialog.
    bool IsUpdateAvailable() const { return m_bUpdateAvailable != 0; }
    bool IsCloseAllowed() const { return m_bCloseAllowed != 0; }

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
    using VersionAnswer = platform::Result<std::u16string>;

    void OnUpdateEvent(platform::AppMessage& message);
    void OnVersionAnswer(std::unique_ptr<VersionAnswer> answer);
    void OnPackage(std::unique_ptr<CPackageData> package);
    void OnChunk();
    void OnNetworkError(const platform::Failure& cause);
    // Saves and unpacks a downloaded package over the program folder and records the new version;
    // the cause of the first step that failed.
    platform::Status SaveAndInstall(const CPackageData& package);
    void OnInstalled();
    void OnInstallFailed(const platform::Failure& cause);

    void OnBnClickedInstall();
    void OnBnClickedLater();
    // Fonts and colours of the static texts.
    void OnCtlColor();

    void SetStatus(const QString& text);
    void SetStep(const QString& text);

    platform::MessageTargetOwner m_target;

    // Package URL, versions and package size from the version answer.
    std::u16string m_strPackageUrl;
    std::u16string m_strLocalVersion;
    std::u16string m_strNewVersion;
    int m_bUpdateAvailable = 0;  // 1 while the install button may start a download
    int m_bCloseAllowed = 1;     // 0 while a downloaded package is written and unpacked
    int m_nPackageSize = 0;
    std::u16string m_strDownloadFolder;  // "./download/"
    std::u16string m_strInstallFolder = u"./";
    int m_nProgressMax = 0;  // package size / 65536

    CSkinButton* m_btnInstall;
    CSkinButton* m_btnLater;
    CSkinProgressCtrl* m_progress;
    QLabel* m_staticTitle;
    QLabel* m_staticStatus;
    QFrame* m_groupNotes;
    QLabel* m_staticNotesLabel;
    QLabel* m_staticNotes;
    QLabel* m_staticStep;
};
