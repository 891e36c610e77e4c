// The swap: puts an unpacked package (download/staging) into the program folder so that the folder
// holds exactly the old version or exactly the new one at every moment that counts, also after a
// crash or a power cut.
//
//  1. write the journal (install_journal.h), complete and flushed to disk;
//  2. move every file the package replaces into download/backup/ (same path below it);
//  3. flush; make the folders the package adds;
//  4. rename every staged file into its place, the data file config.nxdata last, after a flush of
//     the others (so that the recorded version never runs ahead of the files);
//  5. flush, then delete the journal, the backup, the staging folder and the package, in that
//     order.
// Renames within one file system are atomic, so each file is at one of its places at any moment;
// the repair at the next start (folder_recovery.h) reads the journal and the places and finishes
// a swap whose files are all in place, or undoes it. A failure during the swap undoes it at once.
// Nothing is ever followed through a symbolic link.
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
    // the first old file was moved aside), "backup-done", "replaced-first" (after the first new
    // file was put into place, before the second), "replaced", "committed" (the data file is in
    // place), "journal-deleted". Points without a file to move are passed all the same.
    std::function<void(std::string_view point)> point;
    // Called after every file moved: how many of how many moves are done.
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

// Whether every file of the journal is in its place (none left in staging, each in the folder).
bool SwapIsComplete(int folderFd, const InstallJournal& journal);

// Undoes the swap of `journal` in the folder open as `folderFd`, whatever part of it was done:
// new files go back to staging, old files back from the backup, created folders are removed;
// then the file system is flushed. Repeating it after an interruption is safe.
platform::Status RollBackSwap(int folderFd, const InstallJournal& journal);

// Ends a swap that is complete or undone: deletes the journal (flushed), then the backup and the
// staging folder; after a complete swap (`complete`) also the package files.
platform::Status FinishSwap(int folderFd, const InstallJournal& journal, bool complete,
                            const SwapHooks& hooks = {});

}  // namespace program_folder
