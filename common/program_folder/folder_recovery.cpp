/*
 * Repairs the program folder in a fixed order while holding the download folder's lock: first the
 * journalled swap, then the kept version, then the leftovers in the download folder, then
 * temporary files beside it. Each step relies on the one before, because cleaning deletes backups
 * that undoing a swap needs, and part files are judged against the version that is in place after
 * the repair. A RecoveryReport is passed along and filled in on the way. A failing swap, kept
 * version or removal ends the run early, with the steps already done left in force.
 */
#include "common/program_folder/folder_recovery.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <set>

#include <QLoggingCategory>
#include <QString>

#include "common/json/data_file.h"
#include "common/platform/folder_fd.h"
#include "common/program_folder/install_journal.h"
#include "common/program_folder/install_lock.h"
#include "common/program_folder/install_swap.h"
#include "common/program_folder/kept_version.h"
#include "common/program_folder/part_file.h"
#include "common/program_folder/program_folder.h"

namespace program_folder {
namespace {

using platform::Failure;
using platform::Result;
using platform::UniqueFd;

// Journals of even the largest packages (100,000 entries) stay far below this.
constexpr std::size_t kMaxJournalBytes = 256 * 1024 * 1024;
// Bounds how much of a part file's record is read into memory.
constexpr std::size_t kMaxRecordBytes = 64 * 1024;

// The folder's names; none when it cannot be read (there is then nothing to repair in it).
std::vector<std::string> Names(int folderFd) {
    // An unreadable folder gives an empty list, so the loops over it remove nothing.
    Result<std::vector<std::string>> names = platform::FolderNames(folderFd, std::string());
    return names ? std::move(*names) : std::vector<std::string>();
}

// The version recorded in the folder's data file; empty when it cannot be read.
std::string InstalledVersion(int folderFd) {
    // The answer depends on when this is called: a swap or roll-back replaces files of the folder,
    // so it is asked for after those are settled.
    const Result<std::string> text =
        platform::ReadFileBelow(folderFd, kDataFile, CDataFile::kMaxFileSize, kDataFile);
    CNXDataConfigArr record(DataConfigMembers::ReadOnly);
    if (!text || record.Decode(*text) != JSON_OK) {
        return {};
    }
    return QString::fromStdU16String(record.updata).toStdString();
}

// The part files of the download folder that a later run can continue, with their records.
std::set<std::string> ResumableParts(int downloadFd, const std::vector<std::string>& names,
                                     const std::string& installed) {
    // Holds names of parts and of their records alike, since the cleaning loop in
    // RecoverProgramFolder deletes whatever is missing from this set.
    std::set<std::string> kept;
    for (const std::string& name : names) {
        const std::optional<std::string> package = PackageOfPartFile(name);
        if (!package) {
            continue;
        }
        const PartFiles files = PartFilesOf(*package);
        struct stat part {};
        const Result<std::string> info =
            platform::ReadFileBelow(downloadFd, files.info, kMaxRecordBytes, files.info);
        // A link is not followed and so is no regular file: it is not kept, even if it points to a
        // good part. The size on disk goes into the decision, as a part longer than its package
        // cannot be continued.
        if (fstatat(downloadFd, name.c_str(), &part, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISREG(part.st_mode) && info &&
            IsResumablePart(*info, static_cast<std::uint64_t>(part.st_size), installed)) {
            // Part and record are kept as a pair; without its record the part could not be
            // continued at the next run.
            kept.insert(files.part);
            kept.insert(files.info);
        }
    }
    return kept;
}

// Finishes or undoes the swap of the journal in the download folder.
platform::Status RepairSwap(int folderFd, int downloadFd, RecoveryReport& report) {
    const std::string shown = std::string(kDownloadFolder) + "/" + kJournalName;
    const Result<std::string> text =
        platform::ReadFileBelow(downloadFd, kJournalName, kMaxJournalBytes, shown);
    if (!text) {
        return text.Error();
    }
    const Result<InstallJournal> journal = DecodeJournal(*text);
    if (!journal) {
        return journal.Error();
    }
    // Filled in before the direction is chosen, so the log names the version and file count in
    // both cases.
    report.version = journal->version;
    report.files = journal->files.size();
    // The state on disk decides the direction. If a swap of 12 files was cut off after 7, it is
    // not complete and is undone; if it was cut off after the 12th but before its journal was
    // deleted, only the finishing is left.
    if (SwapIsComplete(folderFd, *journal)) {
        report.action = RecoveryReport::Action::Completed;
        return FinishSwap(folderFd, *journal, true);
    }
    report.action = RecoveryReport::Action::RolledBack;
    // A failed roll-back returns before FinishSwap, so that the journal is still there for another
    // try at the next start.
    if (platform::Status undone = RollBackSwap(folderFd, *journal); !undone) {
        return undone;
    }
    return FinishSwap(folderFd, *journal, false);
}

// The write probe's temporary files, when a program was ended between making and removing one.
void RemoveTemporaries(int folderFd, RecoveryReport& report) {
    // Covers the top level of the folder only. Directories are skipped, and a file that cannot be
    // removed is passed over without failing the repair or appearing in the report.
    for (const std::string& name : Names(folderFd)) {
        struct stat entry {};
        if (name.starts_with(kTemporaryPrefix) &&
            fstatat(folderFd, name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) == 0 &&
            !S_ISDIR(entry.st_mode) && unlinkat(folderFd, name.c_str(), 0) == 0) {
            report.removed.push_back(name);
        }
    }
    // Cleaned replaces only Nothing, so a finished or undone swap remains the reported action.
    if (!report.removed.empty() && report.action == RecoveryReport::Action::Nothing) {
        report.action = RecoveryReport::Action::Cleaned;
    }
}

}  // namespace

// Nothing and Skipped return at once; the other actions get the list of removed names appended.
// Undoing 12 files of 1.4 and removing two leftovers gives: undid the cut-off installation of
// version "1.4" (12 files); removed download/a, download/b.
std::string RecoveryReport::Text() const {
    std::string text;
    const std::string swap = "version \"" + version + "\" (" + std::to_string(files) + " files)";
    switch (action) {
        case Action::Nothing:
            return "nothing to repair";
        case Action::Skipped:
            return "another program works in the program folder: not repaired now";
        case Action::Completed:
            text = "finished the cut-off installation of " + swap + ": its files were in place";
            break;
        case Action::RolledBack:
            text = "undid the cut-off installation of " + swap;
            break;
        case Action::RollBackFinished:
            text = "finished the cut-off roll-back of " + swap + " to the previous version";
            break;
        case Action::Cleaned:
            text = "removed what an earlier update left behind";
            break;
    }
    for (std::size_t i = 0; i < removed.size(); ++i) {
        text += (i == 0 ? "; removed " : ", ") + removed[i];
    }
    return text;
}

Result<RecoveryReport> RecoverProgramFolder(const std::filesystem::path& folder) {
    // An empty path means the current folder, which must be spelled "." to be opened.
    const std::string shown = folder.empty() ? "." : folder.string();
    Result<UniqueFd> folderFd = platform::OpenFolderNoFollow(shown);
    if (!folderFd) {
        return folderFd.Error();
    }
    RecoveryReport report;
    const std::string download = shown + "/" + kDownloadFolder;
    struct stat info {};
    // The journal, the kept version and the part files all lie in the download folder. When it is
    // missing, only the temporary files beside it can be left, and no lock is taken.
    if (fstatat(folderFd->Get(), kDownloadFolder, &info, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) {
            RemoveTemporaries(folderFd->Get(), report);
            return report;
        }
        return Failure::Disk("cannot look at the download folder", download, errno);
    }
    // As the link is not followed above, a link to a directory also ends here, and the removals
    // below cannot be led to another place.
    if (!S_ISDIR(info.st_mode)) {
        return Failure::Of(platform::FailureKind::Disk,
                           "the download folder is no plain folder (a link or a file): it is "
                           "left alone",
                           download);
    }
    Result<UniqueFd> downloadFd =
        platform::OpenFolderBelow(folderFd->Get(), kDownloadFolder, false, download);
    if (!downloadFd) {
        return downloadFd.Error();
    }
    Result<InstallLock> lock = InstallLock::Take(downloadFd->Get(), download);
    if (!lock) {
        // A lock held elsewhere is a normal outcome and is reported as Skipped; any other error
        // fails the repair.
        if (lock.Error().error == EWOULDBLOCK) {
            report.action = RecoveryReport::Action::Skipped;
            return report;
        }
        return lock.Error();
    }

    // This must come before the cleaning loop, which does not spare the backup folder: deleting
    // that first would take away the old files a roll-back puts back.
    if (platform::ExistsBelow(downloadFd->Get(), kJournalName)) {
        if (platform::Status repaired = RepairSwap(folderFd->Get(), downloadFd->Get(), report);
            !repaired) {
            // The journal stays for the next start; the lock file goes as always.
            lock->ReleaseAndRemove();
            return repaired.Error();
        }
    }

    // A roll-back that was cut off is finished; a kept version whose successor proved healthy goes,
    // and so does one that cannot be read (no journal says how to go back to it).
    const Result<std::optional<KeptVersion>> keptVersion = ReadKeptVersion(folderFd->Get());
    // There are three outcomes: an unreadable record, no kept version, or one to act on. If an
    // unreadable one cannot be dropped, the repair still goes on, and the cleaning loop spares it
    // by name.
    if (!keptVersion) {
        if (platform::Status dropped = DropKeptVersion(folderFd->Get()); dropped) {
            report.removed.push_back(std::string(kDownloadFolder) + "/" + kPreviousName + " (" +
                                     keptVersion.Error().Text() + ")");
        }
    } else if (*keptVersion) {
        platform::Status done = {};
        // A roll-back that has begun takes precedence over the healthy mark, and its version and
        // file count replace those of a swap repaired above. With neither set, the version is
        // still on trial and nothing is done.
        if ((*keptVersion)->rollBack) {
            report.action = RecoveryReport::Action::RollBackFinished;
            report.version = (*keptVersion)->journal.version;
            report.files = (*keptVersion)->journal.files.size();
            done = RollBackToKept(folderFd->Get(), *(*keptVersion)->rollBack);
        } else if ((*keptVersion)->healthy) {
            done = DropKeptVersion(folderFd->Get());
            if (done) {
                report.removed.push_back(std::string(kDownloadFolder) + "/" + kPreviousName);
            }
        }
        if (!done) {
            lock->ReleaseAndRemove();
            return done.Error();
        }
    }

    // What no later run needs any more (the version kept on trial stays).
    const std::vector<std::string> names = Names(downloadFd->Get());
    // The installed version is read only now, so parts are compared with what the repair left in
    // place.
    const std::set<std::string> kept =
        ResumableParts(downloadFd->Get(), names, InstalledVersion(folderFd->Get()));
    for (const std::string& name : names) {
        // The lock file must outlast this loop: once its name is gone, another program could
        // create and lock a new one while this repair is still running.
        if (name == kLockName || name == kPreviousName || kept.contains(name)) {
            continue;
        }
        const std::string path = std::string(kDownloadFolder) + "/" + name;
        if (platform::Status removed = platform::RemoveTree(downloadFd->Get(), name, path);
            !removed) {
            lock->ReleaseAndRemove();
            return removed.Error();
        }
        report.removed.push_back(path);
    }
    // Leftovers alone make the action Cleaned; RemoveTemporaries repeats this test for what it
    // adds.
    if (!report.removed.empty() && report.action == RecoveryReport::Action::Nothing) {
        report.action = RecoveryReport::Action::Cleaned;
    }
    RemoveTemporaries(folderFd->Get(), report);
    // Comes last because it gives up the lock. The folder itself goes only when empty, so a kept
    // version or a resumable part holds it in place.
    ReleaseDownloadFolder(folderFd->Get(), *lock);
    return report;
}

// Failures are logged as warnings and repairs as information, as is a skipped run; the usual case
// of nothing to repair appears only at debug level.
void RecoverAtStart(const QLoggingCategory& category) {
    const Result<RecoveryReport> report = RecoverProgramFolder();
    if (!report) {
        qCWarning(category).noquote()
            << "cannot repair the program folder:" << QString::fromStdString(report.Error().Text());
    } else if (report->action != RecoveryReport::Action::Nothing) {
        qCInfo(category).noquote() << "program folder:" << QString::fromStdString(report->Text());
    } else {
        qCDebug(category).noquote() << "program folder:" << QString::fromStdString(report->Text());
    }
}

}  // namespace program_folder
