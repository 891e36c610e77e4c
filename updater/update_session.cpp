#include "updater/update_session.h"

#include <fcntl.h>
#include <unistd.h>

#include <QCoreApplication>

#include <algorithm>
#include <string_view>
#include <system_error>

#include "common/platform/atomic_file.h"
#include "common/platform/elevation.h"
#include "common/platform/folder_fd.h"
#include "common/platform/process.h"
#include "common/portal/portal.h"
#include "common/program_folder/bad_version.h"
#include "common/program_folder/folder_check.h"
#include "common/program_folder/install_swap.h"
#include "common/program_folder/package_owner.h"
#include "common/program_folder/part_file.h"
#include "updater/client_shutdown.h"
#include "updater/delta_install.h"
#include "updater/fault_point.h"
#include "updater/nx_internet.h"
#include "updater/package_download.h"
#include "updater/package_install.h"
#include "updater/package_verify.h"
#include "updater/posix_file.h"
#include "updater/updater_log.h"
#include "updater/version_answer.h"

namespace updater {
namespace {

using platform::Failure;
using platform::FailureKind;
using platform::Result;
using platform::Status;
using platform::UniqueFd;
using updater_detail::PathBytes;

// The steps of an update in their order, with what a test program may step in at once a step
// went well and what the log says then.
struct Step {
    UpdateState step;
    UpdateState next;
    const char* passedPoint;  // the fault point passed after the step (nullptr: none here)
    const char* doneText;     // logged after the step (nullptr: the step logs itself)
};
constexpr Step kSteps[] = {
    {UpdateState::Downloading, UpdateState::Verifying, nullptr, nullptr},
    {UpdateState::Verifying, UpdateState::Staging, "verified",
     "the package's size and signature are good"},
    {UpdateState::Staging, UpdateState::EndingClients, "staged",
     "the package is unpacked into the staging folder"},
    {UpdateState::EndingClients, UpdateState::Installing, "clients-ended", nullptr},
    {UpdateState::Installing, UpdateState::Done, nullptr, nullptr},
};

const Step* StepOf(UpdateState state) {
    const auto* found = std::find_if(std::begin(kSteps), std::end(kSteps),
                                     [state](const Step& step) { return step.step == state; });
    return found != std::end(kSteps) ? found : nullptr;
}

QString Text(const std::u16string& text) {
    return QString::fromStdU16String(text);
}

CDataFile& ChooseDataFile(const SessionSettings& settings, std::optional<CDataFile>& own) {
    if (settings.dataFile != nullptr) {
        return *settings.dataFile;
    }
    if (settings.folder.empty()) {
        return GetDataFile();
    }
    return own.emplace(settings.folder / program_folder::kDataFile);
}

void ReportStep(const platform::MessageTarget& target, UpdateState step, Status result) {
    target.Post(WM_UPDATE_EVENT, std::make_unique<StepResult>(StepResult{step, std::move(result)}),
                UPDATE_EVENT_STEP_DONE);
}

// Opens the download folder of the program folder `folder` (`download` names it in causes), from
// a worker: neither folder through a link.
Result<UniqueFd> OpenDownloadFolder(const std::filesystem::path& folder,
                                    const std::string& download) {
    const Result<UniqueFd> top = platform::OpenFolderNoFollow(folder.string());
    if (!top) {
        return top.Error();
    }
    return platform::OpenFolderBelow(top->Get(), program_folder::kDownloadFolder, false, download);
}

// Hands the download worker's reports to the session as WM_UPDATE_EVENT.
class SessionDownloadSink : public CDownloadSink {
public:
    explicit SessionDownloadSink(platform::MessageTarget target) : m_target(std::move(target)) {}

    void OnChunk(std::uint64_t bytes) override {
        m_target.Post(WM_UPDATE_EVENT, std::make_unique<std::uint64_t>(bytes), UPDATE_EVENT_CHUNK);
    }
    void OnPackage(std::unique_ptr<CPackageData> package) override {
        m_target.Post(WM_UPDATE_EVENT, std::move(package), UPDATE_EVENT_PACKAGE);
    }

private:
    platform::MessageTarget m_target;
};

}  // namespace

UpdateSession::UpdateSession(SessionSettings settings, QObject* parent)
    : QObject(parent),
      m_settings(std::move(settings)),
      m_dataFile(ChooseDataFile(m_settings, m_ownDataFile)),
      m_target(this) {
    // The program's own folder is the current one: the files of its download folder are named
    // as the user knows them ("./download/..."), while the folder's clients are found by the
    // absolute path of its client program.
    if (m_settings.folder.empty()) {
        m_downloadFolder = std::filesystem::path(".") / program_folder::kDownloadFolder;
        std::error_code error;
        m_settings.folder = std::filesystem::current_path(error);
    } else {
        m_downloadFolder = m_settings.folder / program_folder::kDownloadFolder;
    }
}

UpdateSession::~UpdateSession() {
    m_target.Invalidate();
    StopWorker();
    // A download that is cut off here can be continued by a later run when its size is known.
    if (m_state == UpdateState::Downloading || m_state == UpdateState::Verifying ||
        m_state == UpdateState::Staging) {
        m_keepPart = DownloadSize() > 0;
    }
    RemovePackage();
}

bool UpdateSession::IsUpdateAvailable() const {
    return m_state == UpdateState::Available || m_state == UpdateState::Failed;
}

bool UpdateSession::IsBusy() const {
    return m_state == UpdateState::Verifying || m_state == UpdateState::Staging ||
           m_state == UpdateState::EndingClients || m_state == UpdateState::Installing;
}

void UpdateSession::Enter(UpdateState state) {
    m_state = state;
    qCDebug(lcUpdaterApp) << "state" << static_cast<int>(state);
    emit stateChanged(state);
}

void UpdateSession::StopWorker() {
    if (m_worker.joinable()) {
        m_worker.request_stop();
        m_worker.join();
    }
    QCoreApplication::removePostedEvents(this, WM_UPDATE_EVENT);
}

// --- The version check ----------------------------------------------------------------------

void UpdateSession::Start() {
    if (std::exchange(m_started, true)) {
        return;
    }
    // The installed version; empty when the data file could not be read.
    m_dataFile.Load();
    if (m_dataFile.IsLoaded()) {
        m_localVersion = m_dataFile.updata;
        qCInfo(lcUpdaterVersion) << "installed version" << Text(m_localVersion);
    } else {
        qCWarning(lcUpdaterVersion).noquote() << "no installed version: cannot read"
                                              << QString::fromStdString(m_dataFile.Path().string());
    }
    Enter(UpdateState::Checking);
    StartWorker([target = m_target.Target()](std::stop_token stop) {
        CheckVersionThread(target, std::move(stop));
    });
}

void UpdateSession::CheckVersionThread(platform::MessageTarget target, std::stop_token stop) {
    std::u16string page;
    Status status = CNXInternet::GetInstance().GetPage(
        std::string_view(portal::kVersionServicePath).substr(1), page, std::move(stop));
    // Read here, not on the session's thread: an answer of many megabytes takes a while to decode.
    CUpdate release(ForceField::Ignore, SignatureField::Read);
    if (status) {
        status = ReadVersionAnswer(page, release);
        release.explain = CutReleaseNotes(release.explain);
    }
    auto answer = std::make_unique<VersionAnswer>(status ? VersionAnswer(std::move(release))
                                                         : VersionAnswer(status.Error()));
    target.Post(WM_UPDATE_EVENT, std::move(answer), UPDATE_EVENT_ANSWER);
}

void UpdateSession::OnVersionAnswer(std::unique_ptr<VersionAnswer> answer) {
    if (m_state != UpdateState::Checking) {
        return;
    }
    if (!answer || !*answer) {
        FailCheck(answer ? answer->Error()
                         : Failure::Of(FailureKind::Network, "the version request gave no answer"));
        return;
    }
    const CUpdate& release = answer->Value();
    qCInfo(lcUpdaterVersion) << "the portal offers version" << Text(release.num);
    switch (CompareVersions(release.num, m_localVersion)) {
        case VersionOrder::Newer:
            break;
        case VersionOrder::Same:
            m_installAfterCheck = false;
            Enter(UpdateState::UpToDate);
            return;
        case VersionOrder::Older:
            // Only a newer version is installed: an older package is signed as well, and the
            // answer that offers it may come from anybody on the way.
            qCWarning(lcUpdaterVersion).noquote()
                << "the offered version" << Text(release.num) << "is older than the installed"
                << Text(m_localVersion) << "and is not installed";
            m_installAfterCheck = false;
            Enter(UpdateState::UpToDate);
            return;
        case VersionOrder::NotNumeric:
            FailCheck(Failure::Of(FailureKind::Data, "the offered version \"" +
                                                         PathBytes(release.num) +
                                                         "\" is no version number (such as 1.4)"));
            return;
    }
    if (program_folder::IsBadVersion(release.num, m_settings.folder)) {
        qCInfo(lcUpdaterVersion) << "version" << Text(release.num)
                                 << "could not start here and was rolled back: not offered again";
        Enter(UpdateState::UpToDate);
        return;
    }
    m_offer = release;
    // A part file of another package (or delta) than the ones offered now is of no use any more.
    if (const Result<UniqueFd> download = platform::OpenFolderNoFollow(DownloadFolder().string())) {
        std::vector<program_folder::PartInfo> offered{
            {.url = PathBytes(m_offer.path),
             .version = PathBytes(m_offer.num),
             .size = static_cast<std::uint64_t>(std::max(m_offer.size, 0)),
             .validator = {}}};
        if (const CDeltaOffer* delta = DeltaFromInstalled()) {
            offered.push_back({.url = PathBytes(delta->path),
                               .version = PathBytes(m_offer.num),
                               .size = static_cast<std::uint64_t>(std::max(delta->size, 0)),
                               .validator = {}});
        }
        for (const std::string& removed :
             program_folder::RemovePartsExcept(download->Get(), offered)) {
            qCInfo(lcUpdaterDownload).noquote()
                << "removed the part file of another package:" << QString::fromStdString(removed);
        }
    }
    Enter(UpdateState::Available);
    // A retry asked again: the update goes on with what the portal offers now.
    if (std::exchange(m_installAfterCheck, false)) {
        Install();
    }
}

void UpdateSession::FailCheck(const platform::Failure& cause) {
    qCWarning(lcUpdaterVersion).noquote() << "version check failed:" << CauseText(cause);
    // A retry after a failed update stays a failed update that may be tried again.
    if (std::exchange(m_installAfterCheck, false)) {
        Fail(cause);
        return;
    }
    Enter(UpdateState::CheckFailed);
    emit failed(cause);
}

void UpdateSession::CheckAgainAndInstall() {
    // The package may have been replaced since (a new signature, size or address): the version
    // service is asked again before the retry fetches anything.
    m_installAfterCheck = true;
    Enter(UpdateState::Checking);
    StartWorker([target = m_target.Target()](std::stop_token stop) {
        CheckVersionThread(target, std::move(stop));
    });
}

// --- The update's steps ---------------------------------------------------------------------

void UpdateSession::Install() {
    if (!IsUpdateAvailable()) {
        return;  // also while an update runs
    }
    if (m_state == UpdateState::Failed) {
        CheckAgainAndInstall();
        return;
    }
    const std::filesystem::path& folder = m_settings.folder;
    // Nothing is fetched for a folder that the updater could be led out of by a link, nor for one
    // that the package manager owns.
    if (const Status checked = program_folder::RefuseLinkedEntries(folder); !checked) {
        Fail(checked.Error());
        return;
    }
    if (program_folder::IsOwnedByPackageManager(folder, m_settings.packageDatabase)) {
        Failure managed = Failure::Of(
            FailureKind::Disk,
            "the package manager installed this folder: it is never changed by the updater. "
            "Start Qalmex from the applications menu, whose copy for each user updates itself",
            folder.string());
        managed.reason = platform::FailureReason::PackageManagedFolder;
        Fail(managed);
        return;
    }
    ChooseDelta();
    BeginDownload();
}

void UpdateSession::BeginDownload() {
    std::unique_ptr<CPackageData> package;
    if (const Status opened = OpenPackage(package); !opened) {
        Fail(opened.Error());
        return;
    }
    // The signature's hash is fed as the bytes arrive: after the last one only the equation is
    // left to check.
    m_arrivedCheck.reset();
    if (std::optional<signing::SignatureCheck> check = ArrivingCheck(DownloadSignature())) {
        package->CheckSignatureWith(std::move(*check));
    }
    m_downloadReported = false;
    Enter(UpdateState::Downloading);
    StartDownload(std::move(package));
}

const CDeltaOffer* UpdateSession::DeltaFromInstalled() const {
    if (m_localVersion.empty()) {
        return nullptr;
    }
    const auto found = std::find_if(m_offer.deltas.begin(), m_offer.deltas.end(),
                                    [this](const CDeltaOffer& offer) {
                                        return offer.from == m_localVersion && !offer.path.empty();
                                    });
    return found != m_offer.deltas.end() ? &*found : nullptr;
}

void UpdateSession::ChooseDelta() {
    m_delta.reset();
    if (m_deltaFailed) {
        return;
    }
    if (const CDeltaOffer* offer = DeltaFromInstalled()) {
        m_delta = *offer;
        qCInfo(lcUpdaterDownload) << "fetching the delta from version" << Text(offer->from) << "("
                                  << offer->size << "bytes) instead of the package ("
                                  << m_offer.size << "bytes)";
        return;
    }
    if (!m_offer.deltas.empty()) {
        qCInfo(lcUpdaterDownload) << "no delta from version" << Text(m_localVersion)
                                  << "is offered: fetching the package";
    }
}

std::uint64_t UpdateSession::DownloadSize() const {
    return static_cast<std::uint64_t>(std::max(m_delta ? m_delta->size : m_offer.size, 0));
}

platform::Status UpdateSession::OpenPackage(std::unique_ptr<CPackageData>& package) {
    const Result<UniqueFd> folder = platform::OpenFolderNoFollow(m_settings.folder.string());
    if (!folder) {
        return folder.Error();
    }
    const std::string download = DownloadFolder().string();
    const Result<UniqueFd> downloadFd =
        platform::OpenFolderBelow(folder->Get(), program_folder::kDownloadFolder, true, download);
    if (!downloadFd) {
        return downloadFd.Error();
    }
    // From now on the download folder is this run's: the repair at a client's start leaves it
    // alone until the update is over.
    if (!m_installLock.Held()) {
        Result<program_folder::InstallLock> lock =
            program_folder::InstallLock::Take(downloadFd->Get(), download);
        if (!lock) {
            return lock.Error();
        }
        m_installLock = std::move(*lock);
    }
    m_packageName = PathBytes(PackageFileName(DownloadPath()));
    m_keepPart = false;
    const program_folder::PartFiles files = program_folder::PartFilesOf(m_packageName);
    // A part file left by an earlier run for this very package is continued.
    const program_folder::PartInfo wanted{.url = PathBytes(DownloadPath()),
                                          .version = PathBytes(m_offer.num),
                                          .size = DownloadSize()};
    const Result<std::string> record =
        platform::ReadFileBelow(downloadFd->Get(), files.info, 4096, download + "/" + files.info);
    const std::optional<program_folder::PartInfo> kept =
        record ? program_folder::DecodePartInfo(*record) : std::nullopt;
    const bool resume = wanted.size > 0 && kept && kept->SamePackage(wanted);
    Result<std::unique_ptr<CPackageData>> opened =
        CPackageData::OpenPart(download + "/" + files.part, resume);
    if (!opened) {
        return opened.Error();
    }
    package = std::move(*opened);
    if (resume) {
        package->SetValidator(kept->validator);
        if (package->Count() > wanted.size) {
            package->Restart();
        }
    }
    // Only a package of known size can be continued later: its record goes beside it, and is
    // written again whenever the server names the file the bytes come from.
    if (wanted.size == 0) {
        unlinkat(downloadFd->Get(), files.info.c_str(), 0);
    } else {
        program_folder::PartInfo info = wanted;
        info.validator = package->Validator();
        if (const Status written =
                program_folder::WritePartInfo(downloadFd->Get(), m_packageName, info, download);
            !written) {
            return written;
        }
        package->OnValidatorChange([folder = m_settings.folder, name = m_packageName, download,
                                    info](const std::string& validator) mutable {
            info.validator = validator;
            const Result<UniqueFd> below = OpenDownloadFolder(folder, download);
            const Status written =
                below ? program_folder::WritePartInfo(below->Get(), name, info, download)
                      : Status(below.Error());
            if (!written) {
                qCWarning(lcUpdaterDownload).noquote() << CauseText(written.Error());
            }
        });
    }
    // Nothing is fetched that cannot fit.
    return package->CheckRoomFor(wanted.size);
}

void UpdateSession::StartDownload(std::unique_ptr<CPackageData> package) {
    const std::uint64_t size = DownloadSize();
    // A part file that already holds the whole package is only checked.
    if (size > 0 && package->Count() == size) {
        qCInfo(lcUpdaterDownload) << "the package was downloaded before:"
                                  << QString::fromStdString(package->Path());
        OnPackage(std::move(package));
        return;
    }
    if (package->HasBytes()) {
        qCInfo(lcUpdaterDownload) << "continuing the download of" << Text(DownloadPath()) << "after"
                                  << package->Count() << "bytes";
    } else {
        qCInfo(lcUpdaterDownload) << "downloading" << Text(DownloadPath());
    }
    // The clients keep running while the package is fetched, checked and unpacked.
    // The package never grows past its declared size (or, without one, the archive limit).
    platform::HttpRequestOptions options = portal::UpdaterDownloadOptions();
    options.maxFileSize = size;
    StartWorker([sink = std::make_shared<SessionDownloadSink>(m_target.Target()),
                 url = DownloadPath(), package = std::move(package),
                 options = std::move(options)](std::stop_token stop) mutable {
        DownloadThread(sink, url, std::move(package), options, std::move(stop));
    });
}

void UpdateSession::OnChunk(std::uint64_t bytes) {
    if (m_state != UpdateState::Downloading) {
        return;
    }
    if (!std::exchange(m_downloadReported, true)) {
        FaultPoint("downloading");
    }
    emit progress({UpdateState::Downloading, bytes, DownloadSize()});
}

void UpdateSession::OnPackage(std::unique_ptr<CPackageData> package) {
    if (m_state != UpdateState::Downloading) {
        return;
    }
    FaultPoint("downloaded");
    if (!package || !package->HasBytes()) {
        OnStepDone(UpdateState::Downloading,
                   package ? package->MissingBytesCause() : CPackageData().MissingBytesCause());
        return;
    }
    // A transfer that broke off for good never holds the whole package: it is not even checked.
    // What arrived stays for a later run to continue (when the package's size is known).
    if (const auto& broke = package->TransferFailure()) {
        m_keepPart = broke->kind == FailureKind::Network && DownloadSize() > 0 &&
                     package->Count() < DownloadSize();
        OnStepDone(UpdateState::Downloading, *broke);
        return;
    }
    qCInfo(lcUpdaterDownload) << "package downloaded:" << package->Count() << "bytes in"
                              << QString::fromStdString(package->Path());
    m_packageStatus = package->HttpStatus();
    m_arrivedCheck = package->TakeSignatureCheck();
    OnStepDone(UpdateState::Downloading, {});
}

void UpdateSession::StartVerifying() {
    // The check reads the whole file unless the download fed the hash: on the worker.
    const std::filesystem::path file =
        DownloadFolder() / program_folder::PartFilesOf(m_packageName).part;
    StartWorker(
        [target = m_target.Target(), file, size = static_cast<std::int64_t>(DownloadSize()),
         signature = DownloadSignature(), status = m_packageStatus,
         arrived = std::exchange(m_arrivedCheck, std::nullopt)](std::stop_token stop) mutable {
            Status verified =
                VerifyPackage(file, size, signature, UpdateTrust(), stop, std::move(arrived));
            // A package that does not pass is often an error page: name the status it came with.
            if (!verified && verified.Error().httpStatus == 0 && (status < 200 || status > 299)) {
                Failure cause = verified.Error();
                cause.httpStatus = status;
                verified = cause;
            }
            ReportStep(target, UpdateState::Verifying, std::move(verified));
        });
}

void UpdateSession::StartStaging() {
    // The package is unpacked beside the folder; the folder and its clients are not touched yet.
    m_stagingReported = false;
    StageOptions options;
    options.progress = [target = m_target.Target(), last = std::uint64_t{0}](
                           std::uint64_t done, std::uint64_t total) mutable {
        // About a hundred reports over the whole package, so that the session is not flooded.
        if (done == total || done - last >= std::max<std::uint64_t>(1, total / 100)) {
            last = done;
            target.Post(
                WM_UPDATE_EVENT,
                std::make_unique<UpdateProgress>(UpdateProgress{UpdateState::Staging, done, total}),
                UPDATE_EVENT_PROGRESS);
        }
    };
    // The package names its own version in its config.nxdata, which the signature covers: it
    // must be the version offered, so that no older package passes for a newer one.
    options.packageVersion = m_offer.num;
    // The new version's record is staged with the files and swapped in last: the installed
    // record with the new version, or a new record when the installed one could not be read.
    CNXDataConfigArr record;
    if (m_dataFile.IsLoaded()) {
        record = m_dataFile;
    }
    record.updata = m_offer.num;
    std::string text;
    if (record.Encode(text)) {
        options.dataFileText = std::move(text);
    } else {
        qCWarning(lcUpdaterInstall) << "the new version cannot be written as JSON";
    }
    const std::filesystem::path package =
        DownloadFolder() / program_folder::PartFilesOf(m_packageName).part;
    // A delta builds the new tree from the folder's files and its patches instead.
    std::optional<std::pair<std::string, std::string>> versions;
    if (m_delta) {
        versions.emplace(PathBytes(m_localVersion), PathBytes(m_offer.num));
    } else {
        // Once unpacked the package is of no further use (a failed update deletes it as well):
        // deleted before the staged files are flushed, its bytes need never reach the disk.
        options.unpacked = [folder = m_settings.folder, name = m_packageName] {
            const std::string download = (folder / program_folder::kDownloadFolder).string();
            const Result<UniqueFd> below = OpenDownloadFolder(folder, download);
            const Status removed = below ? program_folder::RemovePart(below->Get(), name, download)
                                         : Status(below.Error());
            if (!removed) {
                qCWarning(lcUpdaterInstall).noquote() << CauseText(removed.Error());
            }
        };
    }
    StartWorker([target = m_target.Target(), package, folder = m_settings.folder, versions,
                 options = std::move(options)](std::stop_token stop) mutable {
        options.cancelled = [stop] { return stop.stop_requested(); };
        ReportStep(target, UpdateState::Staging,
                   versions
                       ? StageDelta(package, folder, versions->first, versions->second, options)
                       : StagePackage(package, folder, options));
    });
}

void UpdateSession::OnProgress(const UpdateProgress& moved) {
    if (moved.step != m_state) {
        return;
    }
    if (moved.step == UpdateState::Staging && !std::exchange(m_stagingReported, true)) {
        FaultPoint("staging");
    }
    emit progress(moved);
}

void UpdateSession::StartEndingClients() {
    // Only now, with everything the swap needs on disk, are the folder's clients ended. The wait
    // runs on the event loop.
    auto* shutdown = new CClientShutdown(m_settings.folder, this);
    connect(shutdown, &CClientShutdown::finished, this, [this, shutdown](int asked, int forced) {
        qCInfo(lcUpdaterApp) << asked << "clients ended," << forced << "of them killed";
        shutdown->deleteLater();
        OnStepDone(UpdateState::EndingClients, {});
    });
    shutdown->Start();
}

void UpdateSession::StartSwap() {
    // The part file and its record go once the new version is in place.
    const program_folder::PartFiles files = program_folder::PartFilesOf(m_packageName);
    const std::string download = program_folder::kDownloadFolder;
    std::vector<std::string> packages = {download + "/" + files.part, download + "/" + files.info};
    // The swap moves every file of the package twice at most: on the worker. It is never stopped
    // halfway; it finishes or undoes itself.
    StartWorker([target = m_target.Target(), folder = m_settings.folder,
                 version = PathBytes(m_offer.num),
                 packages = std::move(packages)](std::stop_token) {
        program_folder::SwapHooks hooks;
        hooks.point = [](std::string_view point) { FaultPoint(point); };
        ReportStep(target, UpdateState::Installing,
                   program_folder::CommitStaging(folder, version, packages, hooks));
    });
}

void UpdateSession::BeginStep(UpdateState step) {
    switch (step) {
        case UpdateState::Verifying:
            StartVerifying();
            break;
        case UpdateState::Staging:
            StartStaging();
            break;
        case UpdateState::EndingClients:
            StartEndingClients();
            break;
        case UpdateState::Installing:
            StartSwap();
            break;
        default:
            break;  // the download starts with Install(); the other states run no step
    }
}

void UpdateSession::OnStepDone(UpdateState step, const platform::Status& result) {
    if (step != m_state) {
        return;  // a report of a step that is over
    }
    if (!result) {
        Fail(result.Error());
        return;
    }
    const Step* done = StepOf(step);
    if (done == nullptr) {
        return;
    }
    if (done->doneText != nullptr) {
        qCInfo(lcUpdaterInstall) << done->doneText;
    }
    if (done->passedPoint != nullptr) {
        FaultPoint(done->passedPoint);
    }
    if (done->next == UpdateState::Done) {
        Finish();
        return;
    }
    Enter(done->next);
    BeginStep(done->next);
}

void UpdateSession::Finish() {
    qCInfo(lcUpdaterInstall) << "installed version" << Text(m_offer.num) << "into"
                             << QString::fromStdString(m_settings.folder.string());
    // The swap put the new record in place, also where the old one was missing or damaged.
    m_dataFile.updata = m_offer.num;
    qCInfo(lcUpdaterInstall) << "recorded version" << Text(m_offer.num);
    m_keepPart = false;
    RemovePackage();
    FaultPoint("installed");
    Enter(UpdateState::Done);
}

void UpdateSession::Fail(const platform::Failure& cause) {
    // A delta that cannot be used is no reason to ask the user: the full package follows at once.
    // Until the clients are ended nothing of the folder was touched.
    if (m_delta && (m_state == UpdateState::Downloading || m_state == UpdateState::Verifying ||
                    m_state == UpdateState::Staging)) {
        qCWarning(lcUpdaterInstall).noquote()
            << "the delta update failed, fetching the full package instead:" << CauseText(cause);
        StopWorker();
        m_keepPart = false;
        RemovePackage();
        m_delta.reset();
        m_deltaFailed = true;
        BeginDownload();
        return;
    }
    qCWarning(lcUpdaterInstall).noquote() << "update failed:" << CauseText(cause);
    // Nothing of a failed update stays: the package goes (Install() fetches it again), unless a
    // later run can continue it.
    RemovePackage();
    Enter(UpdateState::Failed);
    emit failed(cause);
}

void UpdateSession::Cancel() {
    if (m_state != UpdateState::Downloading) {
        return;
    }
    qCInfo(lcUpdaterDownload) << "download cancelled";
    // The worker ends soon; it writes only into the part file it holds open, which goes now.
    m_worker.request_stop();
    m_keepPart = false;
    RemovePackage();
    Enter(UpdateState::Available);
}

void UpdateSession::RemovePackage() {
    if (!m_installLock.Held()) {
        m_packageName.clear();
        return;  // nothing of this update is on disk
    }
    const std::string download = DownloadFolder().string();
    const Result<UniqueFd> folder = platform::OpenFolderNoFollow(m_settings.folder.string());
    const Result<UniqueFd> downloadFd =
        folder ? platform::OpenFolderBelow(folder->Get(), program_folder::kDownloadFolder, false,
                                           download)
               : Result<UniqueFd>(folder.Error());
    if (downloadFd) {
        // A swap whose undo failed left its journal: its staging and backup folders are the
        // repair's at the next start.
        if (!platform::ExistsBelow(downloadFd->Get(), program_folder::kJournalName)) {
            const std::string staging = download + "/" + program_folder::kStagingName;
            if (const Status removed =
                    platform::RemoveTree(downloadFd->Get(), program_folder::kStagingName, staging);
                !removed) {
                qCWarning(lcUpdaterInstall).noquote() << CauseText(removed.Error());
            }
        }
        // Only a part file that a later run can continue stays, with its record.
        if (!m_keepPart && !m_packageName.empty()) {
            if (const Status removed =
                    program_folder::RemovePart(downloadFd->Get(), m_packageName, download);
                !removed) {
                qCWarning(lcUpdaterInstall).noquote() << CauseText(removed.Error());
            }
        }
    } else {
        qCWarning(lcUpdaterInstall).noquote() << CauseText(downloadFd.Error());
    }
    // The download folder is the updater's own: it goes once it is empty.
    if (folder) {
        program_folder::ReleaseDownloadFolder(folder->Get(), m_installLock);
    } else {
        m_installLock.ReleaseAndRemove();
    }
    m_packageName.clear();
    m_keepPart = false;
}

void UpdateSession::RestartClient() const {
    const std::filesystem::path client = m_settings.folder / program_folder::kClientProgram;
    if (const std::optional<uid_t> user = platform::ElevatingUser()) {
        // The browser never runs as root: the client goes back to the user who asked.
        const Status started =
            platform::StartDetachedAsUser(client.string(), m_settings.folder.string(), *user);
        if (!started) {
            qCWarning(lcUpdaterApp).noquote() << CauseText(started.Error());
        } else {
            qCInfo(lcUpdaterApp) << "started the client as user" << *user;
        }
        return;
    }
    if (const Status started = platform::StartDetached(client.string()); !started) {
        qCWarning(lcUpdaterApp).noquote()
            << "cannot start the client:" << CauseText(started.Error());
    }
}

void UpdateSession::customEvent(QEvent* event) {
    if (event->type() != static_cast<QEvent::Type>(WM_UPDATE_EVENT)) {
        QObject::customEvent(event);
        return;
    }
    auto& message = *static_cast<platform::AppMessage*>(event);
    switch (message.LParam()) {
        case UPDATE_EVENT_ANSWER:
            OnVersionAnswer(message.TakePayload<VersionAnswer>());
            break;
        case UPDATE_EVENT_PACKAGE:
            OnPackage(message.TakePayload<CPackageData>());
            break;
        case UPDATE_EVENT_CHUNK:
            if (const auto bytes = message.TakePayload<std::uint64_t>()) {
                OnChunk(*bytes);
            }
            break;
        case UPDATE_EVENT_PROGRESS:
            if (const auto moved = message.TakePayload<UpdateProgress>()) {
                OnProgress(*moved);
            }
            break;
        case UPDATE_EVENT_STEP_DONE:
            if (const auto done = message.TakePayload<StepResult>()) {
                OnStepDone(done->step, done->result);
            }
            break;
        default:
            break;
    }
}

}  // namespace updater
