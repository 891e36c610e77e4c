// The update itself, without a window: asks the version service for the current version and, on
// request, downloads the package, checks its size and signature, unpacks it beside the program
// folder, ends the folder's clients, swaps the new files in with the journal and records the new
// version. The update dialog shows the session's state and forwards the user's clicks; tests drive
// a session without any display.
//
// An update is a sequence of steps (UpdateState, Downloading to Installing). Each step runs on the
// session's one worker thread (ending the clients waits on the event loop instead) and reports
// back with WM_UPDATE_EVENT; OnStepDone() alone decides what follows a step: the next one
// (NextStep), or the failure with its cause. The session owns everything an update puts on disk
// while it runs (the download folder's lock, the part file and its record, the staging folder)
// and removes it again.
#pragma once

#include <QObject>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <utility>

#include "common/json/data_file.h"
#include "common/json/update.h"
#include "common/platform/app_message.h"
#include "common/platform/result.h"
#include "common/program_folder/install_lock.h"
#include "common/program_folder/program_folder.h"
#include "updater/package_verify.h"

class CPackageData;

// The workers' reports to their session. lParam is the kind; the message owns its payload.
inline constexpr int WM_UPDATE_EVENT = platform::kAppMessageBase + 100;  // 0x8064

enum UpdateEventKind : int {
    // payload: platform::Result<CUpdate>, the release the version answer offers (its notes already
    // cut for showing) or the cause of the failed request or of an unusable answer
    UPDATE_EVENT_ANSWER = 0,
    // payload: the downloaded CPackageData (without bytes: failed; its transfer failure says why)
    UPDATE_EVENT_PACKAGE = 1,
    // payload: std::uint64_t, the bytes of the package on disk after another 64 KiB arrived
    UPDATE_EVENT_CHUNK = 2,
    // payload: updater::UpdateProgress, how far a later step has come
    UPDATE_EVENT_PROGRESS = 3,
    // payload: updater::StepResult, how a step ended
    UPDATE_EVENT_STEP_DONE = 4,
};

namespace updater {

// Where the update stands.
enum class UpdateState {
    Checking,       // asking the version service
    CheckFailed,    // no usable answer (failed() carries the cause)
    UpToDate,       // the portal offers the installed version (or an older one, never installed)
    Available,      // a new version is offered: Install() starts the update
    Downloading,    // the package is being fetched; the clients keep running
    Verifying,      // the package's size and signature are checked
    Staging,        // the package is unpacked beside the folder (download/staging)
    EndingClients,  // the folder's clients are asked to end (then forced)
    Installing,     // the staged files are swapped into the folder (with a journal)
    Done,           // installed and recorded
    Failed,         // the update failed (failed() carries the cause); Install() tries again
};

// How far a step has come: Downloading counts the bytes in the part file of the announced size
// (`total` 0: not announced), Staging the entries unpacked of all entries.
struct UpdateProgress {
    UpdateState step = UpdateState::Downloading;
    std::uint64_t done = 0;
    std::uint64_t total = 0;
};

// How a step that ran on the worker ended.
struct StepResult {
    UpdateState step = UpdateState::Verifying;
    platform::Status result;
};

struct SessionSettings {
    // The program folder; empty: the current folder.
    std::filesystem::path folder;
    // The installed version's record; null: the folder's config.nxdata (for the current folder the
    // program's one, GetDataFile()).
    CDataFile* dataFile = nullptr;
    // The package manager's database, asked whether it owns the program folder.
    std::filesystem::path packageDatabase = program_folder::kPackageDatabase;
};

class UpdateSession : public QObject {
    Q_OBJECT
public:
    explicit UpdateSession(SessionSettings settings = {}, QObject* parent = nullptr);
    // Stops the running step and waits for its worker: a download or a check ends soon, a swap
    // first finishes or undoes itself. Nothing is reported from then on. A part file that a later
    // run can continue stays; everything else of the update goes.
    ~UpdateSession() override;
    UpdateSession(const UpdateSession&) = delete;
    UpdateSession& operator=(const UpdateSession&) = delete;

    // Reads the installed version and asks the version service (Checking). Once; later calls do
    // nothing.
    void Start();
    // Starts the update of the offered version (Available or Failed; otherwise nothing happens):
    // a folder the updater may not write fails at once, before anything is fetched. After a
    // failure the version service is asked again first (Checking), and the update goes on with
    // the release it offers then.
    void Install();
    // Stops a running download; its part file goes, and the version is offered again (Available).
    // Nothing happens in any other state.
    void Cancel();
    // Starts the folder's client again (after Done): as the user who asked for root rights when
    // the updater has them through pkexec, else as this process's user.
    void RestartClient() const;

    // The worker's body that asks the version service and reads its answer: posts
    // UPDATE_EVENT_ANSWER to `target` once. A stop requested on `stop` ends the request soon.
    static void CheckVersionThread(platform::MessageTarget target, std::stop_token stop);

    UpdateState State() const { return m_state; }
    // True while Install() starts an update (Available, Failed).
    bool IsUpdateAvailable() const;
    // True while the update cannot be stopped any more: from the package's check until the new
    // version is in place (Verifying to Installing).
    bool IsBusy() const;
    const std::filesystem::path& Folder() const { return m_settings.folder; }
    // The installed version; empty when the data file could not be read.
    const std::u16string& LocalVersion() const { return m_localVersion; }
    // The release the portal offers (from Available on).
    const CUpdate& Offer() const { return m_offer; }

signals:
    // The session entered `state`.
    void stateChanged(updater::UpdateState state);
    // A step moved on.
    void progress(const updater::UpdateProgress& progress);
    // Why the check (CheckFailed) or the update (Failed) failed; right after stateChanged.
    void failed(const platform::Failure& cause);

protected:
    void customEvent(QEvent* event) override;

private:
    using VersionAnswer = platform::Result<CUpdate>;

    // Enters `state` and tells the listeners.
    void Enter(UpdateState state);
    // Starts the work of `step`; its end comes to OnStepDone.
    void BeginStep(UpdateState step);
    // The one place that decides what follows a step: the failure, or the next step.
    void OnStepDone(UpdateState step, const platform::Status& result);
    // The new version is in place: it is recorded and the package goes (Done).
    void Finish();
    // The update failed with `cause` (Failed).
    void Fail(const platform::Failure& cause);
    // The version check failed with `cause`: CheckFailed, or Failed for a retry's check.
    void FailCheck(const platform::Failure& cause);
    // The retry after a failure: asks the version service again, then installs what it offers.
    void CheckAgainAndInstall();

    void OnVersionAnswer(std::unique_ptr<VersionAnswer> answer);
    void OnPackage(std::unique_ptr<CPackageData> package);
    void OnChunk(std::uint64_t bytes);
    void OnProgress(const UpdateProgress& moved);

    // The offer's delta from the installed version, if it has one.
    const CDeltaOffer* DeltaFromInstalled() const;
    // The delta the next download fetches instead of the package: the offer's delta from the
    // installed version, unless a delta failed in this session already. Logs the choice.
    void ChooseDelta();
    // What the download fetches: the delta when one was chosen, else the package.
    const std::u16string& DownloadPath() const { return m_delta ? m_delta->path : m_offer.path; }
    std::uint64_t DownloadSize() const;
    const std::u16string& DownloadSignature() const {
        return m_delta ? m_delta->signature : m_offer.signature;
    }
    // Opens the part file and starts its download (Downloading).
    void BeginDownload();

    // The steps' work.
    void StartDownload(std::unique_ptr<CPackageData> package);
    void StartVerifying();
    void StartStaging();
    void StartEndingClients();
    void StartSwap();

    // Takes the download folder's lock and opens the package's part file: continued when its
    // record names this package (address, version, size), else emptied and the record written.
    platform::Status OpenPackage(std::unique_ptr<CPackageData>& package);
    // Removes the part file (unless it is a part to continue, m_keepPart) and its record, the
    // staging folder (unless a swap's journal needs it), lets go of the download folder's lock and
    // removes the download folder when it is empty.
    void RemovePackage();
    const std::filesystem::path& DownloadFolder() const { return m_downloadFolder; }

    // Runs `work(stop_token)` on the worker thread, after the previous worker has ended.
    template <class Work>
    void StartWorker(Work&& work) {
        StopWorker();
        m_worker = std::jthread(std::forward<Work>(work));
    }
    // Stops the worker and waits for it; what it reported and nobody handled yet is dropped.
    void StopWorker();

    SessionSettings m_settings;              // its folder absolute when none was given
    std::filesystem::path m_downloadFolder;  // "./download" in the program's own folder
    std::optional<CDataFile> m_ownDataFile;  // the folder's data file when none was given
    CDataFile& m_dataFile;
    platform::MessageTargetOwner m_target;
    UpdateState m_state = UpdateState::Checking;
    bool m_started = false;
    bool m_installAfterCheck = false;  // the running check is a retry's: the update follows

    std::u16string m_localVersion;
    CUpdate m_offer{ForceField::Ignore, SignatureField::Read};

    // The package of the update under way: its file name in the download folder (the part file
    // and its record are named after it), whether its part file stays for a later run, and the
    // HTTP status it came with.
    std::string m_packageName;
    bool m_keepPart = false;
    long m_packageStatus = 0;
    // The delta this update fetches instead of the package; once a delta failed, none is chosen
    // again in this session (the full package is fetched at once).
    std::optional<CDeltaOffer> m_delta;
    bool m_deltaFailed = false;
    // The signature check the download fed with the package's bytes (nothing: the check reads
    // the file).
    std::optional<FedSignatureCheck> m_arrivedCheck;
    bool m_downloadReported = false;  // the first chunk of this download was reported
    bool m_stagingReported = false;   // the first progress of the unpacking was reported
    // Held from the package's download until the update is over, so that the repair at another
    // program's start leaves the package, the staging folder and a running swap alone.
    program_folder::InstallLock m_installLock;

    // The worker of the running step (the last member: it ends before the rest goes).
    std::jthread m_worker;
};

}  // namespace updater
