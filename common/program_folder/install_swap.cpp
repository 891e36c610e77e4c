#include "common/program_folder/install_swap.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <memory>
#include <optional>
#include <set>
#include <utility>

#include "common/platform/atomic_file.h"
#include "common/platform/folder_fd.h"
#include "common/platform/unique_fd.h"
#include "common/program_folder/kept_version.h"
#include "common/program_folder/program_folder.h"

namespace program_folder {
namespace {

using platform::Failure;
using platform::FailureKind;
using platform::Result;
using platform::Status;
using platform::UniqueFd;

std::string StagingPathOf(std::string_view path) {
    return std::string(kDownloadFolder) + "/" + kStagingName + "/" + std::string(path);
}

std::pair<std::string, std::string> SplitParent(std::string_view path) {
    const auto slash = path.rfind('/');
    if (slash == std::string_view::npos) {
        return {std::string(), std::string(path)};
    }
    return {std::string(path.substr(0, slash)), std::string(path.substr(slash + 1))};
}

// The open folder of the last path asked for below one root: the files of a swap come in path
// order, so most of them share the folder of the one before.
class FolderCache {
public:
    explicit FolderCache(int rootFd) : m_root(rootFd) {}

    // The folder `relative` below the root (made when `create`), or the cause.
    Result<int> Open(const std::string& relative, bool create, const std::string& shown) {
        if (m_fd.Valid() && relative == m_relative) {
            return m_fd.Get();
        }
        m_fd.Close();
        Result<UniqueFd> opened = platform::OpenFolderBelow(m_root, relative, create, shown);
        if (!opened) {
            return opened.Error();
        }
        m_fd = std::move(*opened);
        m_relative = relative;
        return m_fd.Get();
    }

private:
    int m_root;
    std::string m_relative;
    UniqueFd m_fd;
};

// What a path of the program folder holds right now, nothing followed.
enum class Kind { Missing, File, Link, Folder, Other, Unknown };

// `error` receives errno for Kind::Unknown.
Kind KindBelow(FolderCache& cache, std::string_view path, int& error) {
    const auto [parent, name] = SplitParent(path);
    const Result<int> folder = cache.Open(parent, false, {});
    if (!folder) {
        error = folder.Error().error;
        return error == ENOENT ? Kind::Missing : Kind::Unknown;
    }
    struct stat info {};
    if (fstatat(*folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
        error = errno;
        return error == ENOENT ? Kind::Missing : Kind::Unknown;
    }
    if (S_ISDIR(info.st_mode)) {
        return Kind::Folder;
    }
    if (S_ISLNK(info.st_mode)) {
        return Kind::Link;
    }
    return S_ISREG(info.st_mode) ? Kind::File : Kind::Other;
}

// The open folders of a file below one root and of a path below another (whose folders are made),
// with the names in them.
struct FilePlaces {
    int fromFolder = -1;
    std::string fromName;
    int toFolder = -1;
    std::string toName;
};

Result<FilePlaces> OpenPlaces(FolderCache& from, std::string_view fromPath, FolderCache& to,
                              std::string_view toPath, const std::string& shown) {
    const auto [fromParent, fromName] = SplitParent(fromPath);
    const auto [toParent, toName] = SplitParent(toPath);
    const Result<int> source = from.Open(fromParent, false, shown);
    if (!source) {
        return source.Error();
    }
    const Result<int> target = to.Open(toParent, true, shown);
    if (!target) {
        return target.Error();
    }
    return FilePlaces{*source, fromName, *target, toName};
}

// Renames `fromPath` below `from`'s root to `toPath` below `to`'s root (the folders of `toPath`
// are made).
Status MoveBetween(FolderCache& from, std::string_view fromPath, FolderCache& to,
                   std::string_view toPath, const std::string& shown) {
    const Result<FilePlaces> places = OpenPlaces(from, fromPath, to, toPath, shown);
    if (!places) {
        return places.Error();
    }
    if (renameat(places->fromFolder, places->fromName.c_str(), places->toFolder,
                 places->toName.c_str()) != 0) {
        return Failure::Disk("cannot move the file", shown, errno);
    }
    return {};
}

// Whether a failed link(2) means that this file system (or this file) takes no hard link, so that
// a copy must do.
bool LinkUnsupported(int error) {
    return error == EPERM || error == EMLINK || error == EXDEV || error == ENOTSUP ||
           error == EOPNOTSUPP || error == ENOSYS;
}

// Copies the file (or link) `fromName` of `fromFd` (`shown` in causes) to `toName` in `toFd`
// (`shownCopy`) with its permission bits, its times and, where this process may set it, its owner;
// the copy appears under its name only whole (written beside it, then renamed).
Status CopyFileBetween(int fromFd, const std::string& fromName, int toFd, const std::string& toName,
                       const std::string& shown, const std::string& shownCopy) {
    struct stat info {};
    if (fstatat(fromFd, fromName.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
        return Failure::Disk("cannot look at the file", shown, errno);
    }
    unlinkat(toFd, toName.c_str(), 0);
    if (S_ISLNK(info.st_mode)) {
        std::string target(static_cast<std::size_t>(info.st_size) + 1, '\0');
        const ssize_t length = readlinkat(fromFd, fromName.c_str(), target.data(), target.size());
        if (length < 0 || static_cast<std::size_t>(length) >= target.size()) {
            return Failure::Disk("cannot read the link", shown, length < 0 ? errno : EOVERFLOW);
        }
        target.resize(static_cast<std::size_t>(length));
        if (symlinkat(target.c_str(), toFd, toName.c_str()) != 0) {
            return Failure::Disk("cannot keep a copy of the link", shownCopy, errno);
        }
        return {};
    }
    const UniqueFd source(openat(fromFd, fromName.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!source.Valid()) {
        return Failure::Disk("cannot read the file", shown, errno);
    }
    platform::AtomicFileOptions options;
    options.folderFd = toFd;
    options.mode = info.st_mode & 07777;
    options.keepOwner = false;
    options.syncToDisk = false;  // the swap flushes once after all backups
    // The copy's name in `toFd` is the last element of the path it is shown as.
    platform::AtomicFile copy(std::filesystem::path(shownCopy).parent_path() / toName, options);
    if (Status opened = copy.Open(); !opened) {
        return opened;
    }
    std::string buffer(256 * 1024, '\0');
    for (;;) {
        const ssize_t got = read(source.Get(), buffer.data(), buffer.size());
        if (got < 0) {
            return Failure::Disk("cannot read the file", shown, errno);
        }
        if (got == 0) {
            break;
        }
        if (Status written =
                copy.Write(std::string_view(buffer.data(), static_cast<std::size_t>(got)));
            !written) {
            return written;
        }
    }
    const std::array<timespec, 2> times{info.st_atim, info.st_mtim};
    if (futimens(copy.Fd(), times.data()) != 0 ||
        (geteuid() == 0 && fchown(copy.Fd(), info.st_uid, info.st_gid) != 0)) {
        return Failure::Disk("cannot give the copy the file's times and owner", shownCopy, errno);
    }
    return copy.Commit();
}

// Keeps the file `fromPath` in place and gives it a second name, `toPath` (its backup, whose
// folders are made): a hard link, or a copy where the file system takes no link. `shown` and
// `shownBackup` name the two in causes.
Status KeepBetween(FolderCache& from, std::string_view fromPath, FolderCache& to,
                   std::string_view toPath, const std::string& shown,
                   const std::string& shownBackup) {
    const Result<FilePlaces> places = OpenPlaces(from, fromPath, to, toPath, shown);
    if (!places) {
        return places.Error();
    }
    const auto& [source, fromName, target, toName] = *places;
    // A backup of an attempt that was cut off before its journal was written is of no use.
    if (unlinkat(target, toName.c_str(), 0) != 0 && errno != ENOENT) {
        return Failure::Disk("cannot remove an earlier backup", shownBackup, errno);
    }
    if (linkat(source, fromName.c_str(), target, toName.c_str(), 0) == 0) {
        return {};
    }
    if (!LinkUnsupported(errno)) {
        return Failure::Disk("cannot keep the file in the backup", shown, errno);
    }
    return CopyFileBetween(source, fromName, target, toName, shown, shownBackup);
}

// The staged tree: its folders (each after its parent) and files, in path order.
struct StagedTree {
    std::vector<std::string> folders;
    std::vector<std::string> files;
};

Status ListStaged(int folderFd, const std::string& relative, const std::string& shown,
                  StagedTree& tree) {
    const Result<std::vector<std::string>> listed = platform::FolderNames(folderFd, shown);
    if (!listed) {
        return listed.Error();
    }
    const std::vector<std::string>& names = *listed;
    for (const std::string& name : names) {
        const std::string path = relative.empty() ? name : relative + "/" + name;
        struct stat info {};
        if (fstatat(folderFd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
            return Failure::Disk("cannot read the staging folder", shown + "/" + name, errno);
        }
        if (S_ISREG(info.st_mode)) {
            tree.files.push_back(path);
            continue;
        }
        if (!S_ISDIR(info.st_mode)) {
            return Failure::Of(FailureKind::Disk, "the staging folder holds no plain file",
                               shown + "/" + name);
        }
        tree.folders.push_back(path);
        Result<UniqueFd> child = platform::OpenFolderBelow(folderFd, name, false, shown);
        if (!child) {
            return child.Error();
        }
        if (Status listed = ListStaged(child->Get(), path, shown + "/" + name, tree); !listed) {
            return listed;
        }
    }
    return {};
}

// The journal of swapping `tree` into the folder: which files replace old ones, which folders
// are new. Fails when the folder has a file where the package has a folder or the other way round.
Result<InstallJournal> PlanSwap(int folderFd, const StagedTree& tree, const std::string& shown) {
    InstallJournal journal;
    FolderCache cache(folderFd);
    std::set<std::string> created;
    const auto parentIsNew = [&](std::string_view path) {
        return created.contains(SplitParent(path).first);
    };
    int error = 0;
    // The download folder is the updater's own: no package writes into it.
    for (const std::vector<std::string>* paths : {&tree.folders, &tree.files}) {
        for (const std::string& path : *paths) {
            if (IsInDownloadFolder(path)) {
                return Failure::Of(FailureKind::Data,
                                   "the package writes into the updater's download folder",
                                   shown + "/" + path);
            }
        }
    }
    for (const std::string& folder : tree.folders) {
        const Kind kind = parentIsNew(folder) ? Kind::Missing : KindBelow(cache, folder, error);
        if (kind == Kind::Unknown) {
            return Failure::Disk("cannot look at the folder", shown + "/" + folder, error);
        }
        if (kind == Kind::Missing) {
            created.insert(folder);
            journal.folders.push_back(folder);
        } else if (kind != Kind::Folder) {
            return Failure::Of(FailureKind::Disk,
                               kind == Kind::Link
                                   ? "the package has a folder where the program folder has a "
                                     "symbolic link (never followed)"
                                   : "the package has a folder where the program folder has a file",
                               shown + "/" + folder);
        }
    }
    std::vector<JournalFile> files;
    std::optional<JournalFile> dataFile;
    for (const std::string& path : tree.files) {
        JournalFile file;
        file.path = path;
        const Kind kind = parentIsNew(path) ? Kind::Missing : KindBelow(cache, path, error);
        if (kind == Kind::Folder || kind == Kind::Other) {
            return Failure::Of(FailureKind::Disk, "not a regular file", shown + "/" + path);
        }
        if (kind == Kind::Unknown) {
            return Failure::Disk("cannot look at the file", shown + "/" + path, error);
        }
        // A link in a file's place is moved aside like a file, never followed.
        file.existed = kind == Kind::File || kind == Kind::Link;
        if (file.existed) {
            file.backup = BackupPathOf(path);
        }
        if (path == kDataFile) {
            dataFile = std::move(file);
        } else {
            journal.files.push_back(std::move(file));
        }
    }
    // The recorded version follows the files.
    if (dataFile) {
        journal.files.push_back(std::move(*dataFile));
    }
    return journal;
}

Status WriteJournal(int downloadFd, const InstallJournal& journal, const std::string& shown) {
    platform::AtomicFileOptions options;
    options.folderFd = downloadFd;
    options.mode = 0644;
    options.keepOwner = false;
    options.syncToDisk = true;
    return platform::ReplaceFileContents(shown + "/" + kJournalName, EncodeJournal(journal),
                                         options);
}

Status Flush(int folderFd, const std::string& shown) {
    if (syncfs(folderFd) != 0) {
        return Failure::Disk("cannot flush the program folder to disk", shown, errno);
    }
    return {};
}

void Pass(const SwapHooks& hooks, std::string_view point) {
    if (hooks.point) {
        hooks.point(point);
    }
}

// Steps 2 to 4 of the swap. No file of the folder is ever missing meanwhile: the old files stay
// where they are while their backups are made, and each new file is renamed over the old one.
Status MoveFiles(int folderFd, const InstallJournal& journal, const std::string& shown,
                 const SwapHooks& hooks) {
    FolderCache program(folderFd);
    FolderCache aside(folderFd);
    std::size_t done = 0;
    const std::size_t total =
        journal.files.size() +
        static_cast<std::size_t>(std::count_if(journal.files.begin(), journal.files.end(),
                                               [](const JournalFile& f) { return f.existed; }));
    const auto moved = [&] {
        if (hooks.progress) {
            hooks.progress(++done, total);
        }
    };

    bool first = true;
    for (const JournalFile& file : journal.files) {
        if (!file.existed) {
            continue;
        }
        if (Status status = KeepBetween(program, file.path, aside, file.backup,
                                        shown + "/" + file.path, shown + "/" + file.backup);
            !status) {
            return status;
        }
        moved();
        if (std::exchange(first, false)) {
            Pass(hooks, "backup-first");
        }
    }
    if (first) {
        Pass(hooks, "backup-first");
    }
    Pass(hooks, "backup-done");
    if (Status flushed = Flush(folderFd, shown); !flushed) {
        return flushed;
    }
    for (const std::string& folder : journal.folders) {
        if (Result<UniqueFd> made =
                platform::OpenFolderBelow(folderFd, folder, true, shown + "/" + folder);
            !made) {
            return made.Error();
        }
    }

    FolderCache staging(folderFd);
    first = true;
    bool replaced = false;
    for (const JournalFile& file : journal.files) {
        if (file.path == kDataFile) {
            // Everything else is on disk before the new version is recorded.
            if (Status flushed = Flush(folderFd, shown); !flushed) {
                return flushed;
            }
            Pass(hooks, "replaced");
            replaced = true;
        }
        if (Status status = MoveBetween(staging, StagingPathOf(file.path), program, file.path,
                                        shown + "/" + file.path);
            !status) {
            return status;
        }
        moved();
        if (std::exchange(first, false)) {
            Pass(hooks, "replaced-first");
        }
    }
    if (first) {
        Pass(hooks, "replaced-first");
    }
    if (!replaced) {
        Pass(hooks, "replaced");
    }
    if (Status flushed = Flush(folderFd, shown); !flushed) {
        return flushed;
    }
    Pass(hooks, "committed");
    return {};
}

}  // namespace

bool SwapIsComplete(int folderFd, const InstallJournal& journal) {
    // An undo that was cut off has taken some backups back already.
    return std::all_of(journal.files.begin(), journal.files.end(), [&](const JournalFile& file) {
        return !platform::ExistsBelow(folderFd, StagingPathOf(file.path)) &&
               platform::ExistsBelow(folderFd, file.path) &&
               (!file.existed || platform::ExistsBelow(folderFd, file.backup));
    });
}

Status RollBackSwap(int folderFd, const InstallJournal& journal) {
    FolderCache program(folderFd);
    FolderCache staging(folderFd);
    FolderCache aside(folderFd);
    for (auto file = journal.files.rbegin(); file != journal.files.rend(); ++file) {
        const std::string staged = StagingPathOf(file->path);
        const bool newInPlace = !platform::ExistsBelow(folderFd, staged);
        const bool inPlace = platform::ExistsBelow(folderFd, file->path);
        if (file->existed) {
            // The old file comes back from its backup, renamed over the new one (so the path is
            // never empty), or into an empty place (a swap of an earlier version moved old files
            // aside first). Where the new file never came, the old one is still in place.
            if (platform::ExistsBelow(folderFd, file->backup) && (newInPlace || !inPlace)) {
                if (Status status =
                        MoveBetween(aside, file->backup, program, file->path, file->path);
                    !status) {
                    return status;
                }
            }
        } else if (newInPlace && inPlace) {
            // A file the package added goes back to staging.
            if (Status status = MoveBetween(program, file->path, staging, staged, file->path);
                !status) {
                return status;
            }
        }
    }
    for (auto folder = journal.folders.rbegin(); folder != journal.folders.rend(); ++folder) {
        const auto [parent, name] = SplitParent(*folder);
        if (Result<UniqueFd> above = platform::OpenFolderBelow(folderFd, parent, false, *folder)) {
            unlinkat(above->Get(), name.c_str(), AT_REMOVEDIR);
        }
    }
    return Flush(folderFd, ".");
}

Status KeepFile(int folderFd, std::string_view fromPath, std::string_view toPath) {
    FolderCache from(folderFd);
    FolderCache to(folderFd);
    return KeepBetween(from, fromPath, to, toPath, std::string(fromPath), std::string(toPath));
}

Status MoveFile(int folderFd, std::string_view fromPath, std::string_view toPath) {
    FolderCache from(folderFd);
    FolderCache to(folderFd);
    return MoveBetween(from, fromPath, to, toPath, std::string(toPath));
}

Status FinishSwap(int folderFd, const InstallJournal& journal, bool complete,
                  const SwapHooks& hooks) {
    // The backup becomes the previous version while the journal still says how to redo this.
    if (complete) {
        if (Status kept = KeepPreviousVersion(folderFd, journal); !kept) {
            return kept;
        }
    }
    Pass(hooks, "previous-kept");
    const std::string download = kDownloadFolder;
    Result<UniqueFd> downloadFd = platform::OpenFolderBelow(folderFd, download, false, download);
    if (!downloadFd) {
        return downloadFd.Error();
    }
    if (unlinkat(downloadFd->Get(), kJournalName, 0) != 0 && errno != ENOENT) {
        return Failure::Disk("cannot delete the install journal", download + "/" + kJournalName,
                             errno);
    }
    fsync(downloadFd->Get());
    Pass(hooks, "journal-deleted");
    for (const char* name : {kBackupName, kStagingName}) {
        if (Status removed = platform::RemoveTree(downloadFd->Get(), name, download + "/" + name);
            !removed) {
            return removed;
        }
    }
    if (complete) {
        for (const std::string& package : journal.packages) {
            const auto [parent, name] = SplitParent(package);
            Result<UniqueFd> above = platform::OpenFolderBelow(folderFd, parent, false, package);
            if (above && unlinkat(above->Get(), name.c_str(), 0) != 0 && errno != ENOENT) {
                return Failure::Disk("cannot delete the package file", package, errno);
            }
        }
    }
    return {};
}

Status CommitStaging(const std::filesystem::path& folder, const std::string& version,
                     const std::vector<std::string>& packages, const SwapHooks& hooks) {
    const std::string shown = folder.empty() ? "." : folder.string();
    Result<UniqueFd> folderFd = platform::OpenFolderNoFollow(shown);
    if (!folderFd) {
        return folderFd.Error();
    }
    const std::string download = shown + "/" + kDownloadFolder;
    Result<UniqueFd> downloadFd =
        platform::OpenFolderBelow(folderFd->Get(), kDownloadFolder, false, download);
    if (!downloadFd) {
        return downloadFd.Error();
    }
    const std::string stagingShown = download + "/" + kStagingName;
    const auto dropStaging = [&] {
        platform::RemoveTree(downloadFd->Get(), kStagingName, stagingShown);
    };
    Result<UniqueFd> stagingFd =
        platform::OpenFolderBelow(downloadFd->Get(), kStagingName, false, stagingShown);
    if (!stagingFd) {
        return stagingFd.Error();
    }
    StagedTree tree;
    if (Status listed = ListStaged(stagingFd->Get(), {}, stagingShown, tree); !listed) {
        dropStaging();
        return listed;
    }
    Result<InstallJournal> planned = PlanSwap(folderFd->Get(), tree, shown);
    if (!planned) {
        dropStaging();
        return planned.Error();
    }
    InstallJournal& journal = *planned;
    journal.version = version;
    journal.packages = packages;

    // Nothing has moved until the journal is on disk.
    if (Status written = WriteJournal(downloadFd->Get(), journal, download); !written) {
        dropStaging();
        return written;
    }
    Pass(hooks, "journal-written");

    if (Status moved = MoveFiles(folderFd->Get(), journal, shown, hooks); !moved) {
        Failure cause = moved.Error();
        if (Status undone = RollBackSwap(folderFd->Get(), journal); !undone) {
            cause.text += "; undoing the swap failed too: " + undone.Error().Text();
            return cause;
        }
        FinishSwap(folderFd->Get(), journal, false);
        return cause;
    }
    return FinishSwap(folderFd->Get(), journal, true, hooks);
}

}  // namespace program_folder
