// The swap: puts an unpacked package (download/staging) into the program folder so that the folder
// holds exactly the old version or exactly the new one at every moment that counts, also after a
// crash or a power cut - and so that no file of the folder, above all ./QLClient and ./update,
// is ever missing: whatever kills the swap, the programs that start the repair are there, whole,
// old or new.
//
//  1. write the journal (install_journal.h), complete and flushed to disk;
//  2. keep every file the package replaces in download/backup/ (same path below it) by a hard
//     link, or a copy where the file system takes no link; the file itself stays in place;
//  3. flush; make the folders the package adds;
//  4. rename every staged file over its place (replacing the old file in one step), the data file
//     config.nxdata last, after a flush of the others (so that the recorded version never runs
//     ahead of the files);
//  5. flush, then delete the journal, the backup, the staging folder and the package, in that
//     order.
// Renames within one file system are atomic, so each path holds the old file or the new one at
// any moment; the repair at the next start (folder_recovery.h) reads the journal and the places
// and finishes a swap whose files are all in place, or undoes it (each backup renamed over the
// new file). A failure during the swap undoes it at once. Nothing is ever followed through a
// symbolic link.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/platform/result.h"
#include "common/program_folder/install_journal.h"

namespace program_folder {

// Where a swap may be watched, and stepped into by test programs.
struct SwapHooks {
    // Called at the swap's named points, in this order: "journal-written", "backup-first" (after
    // the first old file got its backup), "backup-done", "replaced-first" (after the first new
    // file was put into place, before the second), "replaced", "committed" (the data file is in
    // place), "previous-kept" (download/previous holds the replaced files, kept_version.h),
    // "journal-deleted". Points without a file to move are passed all the same.
    std::function<void(std::string_view point)> point;
    // Called after every backup made and every file moved: how many of how many steps are done.
    std::function<void(std::size_t done, std::size_t total)> progress;
};

// Swaps the staged files into the program folder `folder`: the version recorded in the journal,
// and the package files (paths in the download folder) that go with the rest once the swap is
// complete. A staged folder where the program folder has a file, a staged file where it has a
// folder, or a link on the way fails before anything moves. Any failure after the first move
// undoes the swap (the cause names what failed; when even the undo fails, its cause is added and
// the journal stays for the next start to finish the undo). On failure the staging folder is
// removed; the package files stay.
platform::Status CommitStaging(const std::filesystem::path& folder, const std::string& version,
                               const std::vector<std::string>& packages,
                               const SwapHooks& hooks = {});

// Whether every file of the journal is in its place (none left in staging, each in the folder,
// each old one's backup still there).
bool SwapIsComplete(int folderFd, const InstallJournal& journal);

// Undoes the swap of `journal` in the folder open as `folderFd`, whatever part of it was done:
// old files come back from the backup (renamed over the new ones), files the package added go
// back to staging, created folders are removed; then the file system is flushed. Repeating it
// after an interruption is safe.
platform::Status RollBackSwap(int folderFd, const InstallJournal& journal);

// Ends a swap that is complete or undone: after a complete swap (`complete`) keeps the replaced
// files as the previous version (KeepPreviousVersion); deletes the journal (flushed), then the
// backup and the staging folder; after a complete swap also the package files.
platform::Status FinishSwap(int folderFd, const InstallJournal& journal, bool complete,
                            const SwapHooks& hooks = {});

// Gives the file `fromPath` of the folder open as `folderFd` a second name `toPath` (its folders
// are made): a hard link, or a copy where the file system takes no link.
platform::Status KeepFile(int folderFd, std::string_view fromPath, std::string_view toPath);

// Renames `fromPath` of the folder open as `folderFd` to `toPath` (its folders are made).
platform::Status MoveFile(int folderFd, std::string_view fromPath, std::string_view toPath);

}  // namespace program_folder
