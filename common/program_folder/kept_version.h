// The previous version, kept after an update until the new one has started well
// ("download/previous/"), and the roll-back to it.
//
// A complete swap (install_swap.h) does not throw its backup away: before its journal goes, the
// journal and a second name of every replaced file are put into "download/previous/" (made as
// "previous.new" and renamed into place, so that it is whole or absent). The new version is then
// on trial:
//   download/previous/journal          the journal of the swap that put the new version in place
//   download/previous/backup/<path>    every file that swap replaced, as it was
//   download/previous/starts           how many times the starter ran the new version
//   download/previous/healthy          written by the client once its window showed its first page
//   download/previous/rollback         written before a roll-back moves anything: its cause
// A healthy version's kept folder is deleted (renamed to "previous.gone" first, then removed).
// The roll-back undoes the swap of the kept journal: every replaced file is renamed back over the
// new one, every file the update added is removed, the folders it made go, and the bad version is
// marked in "NXconfig.ini" ([Update] BadVersion, and RollbackNotice for the client to tell the
// member). Once the "rollback" record is on disk, any start that finds it (the starter or the
// repair of either program) finishes the roll-back, so that a kill leaves the new version or, after
// the next start, the old one.
//
// Qt-free (the starter links it statically).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/platform/result.h"
#include "common/program_folder/install_journal.h"

namespace program_folder {

// A version is rolled back when it was started this many times without becoming healthy.
inline constexpr int kStartsOnTrial = 2;

// The section and keys of "NXconfig.ini" that the roll-back writes.
inline constexpr char kUpdateSection[] = "Update";
// The version that was rolled back: the version check offers it no more (a newer one as usual).
inline constexpr char kBadVersionKey[] = "BadVersion";
// Set with the roll-back, cleared by the client once it told the member.
inline constexpr char kRollbackNoticeKey[] = "RollbackNotice";

struct KeptVersion {
    InstallJournal journal;  // the swap that put the version on trial in place
    int starts = 0;
    bool healthy = false;
    std::optional<std::string> rollBack;  // the cause, once a roll-back began
};

// Named points of a roll-back, where test programs may step in: "rollback-begins",
// "rollback-marked" (its cause is on disk), "restored-file" (after each file of the journal),
// "restored" (all old files back, flushed), "marked-bad", "dropped".
using RollBackHook = std::function<void(std::string_view point)>;

// Puts the journal and the backup of a complete swap into "download/previous/" (replacing the
// version kept before). Called by FinishSwap before the journal is deleted; safe to repeat. A swap
// that replaced no file keeps nothing.
platform::Status KeepPreviousVersion(int folderFd, const InstallJournal& journal);

// The kept version of the folder open as `folderFd`; none when nothing is kept.
platform::Result<std::optional<KeptVersion>> ReadKeptVersion(int folderFd);

// Counts one more start of the version on trial; the number of starts so far, this one included.
platform::Result<int> CountStart(int folderFd);

// Records that the version on trial started well (its window showed its first page).
platform::Status RecordHealthy(int folderFd, std::string_view version);

// Deletes the kept version (after the version on trial proved healthy).
platform::Status DropKeptVersion(int folderFd);

// Rolls back to the kept version: records `cause` (unless a roll-back already began, whose cause
// stays), puts the old files back, marks the bad version in NXconfig.ini and deletes the kept
// folder. The caller holds the download folder's lock. Repeating it after an interruption is safe.
platform::Status RollBackToKept(int folderFd, const std::string& cause,
                                const RollBackHook& hook = {});

// Sets `key` in `section` of the INI text `text` (bytes of an ASCII-compatible code page) to
// `value`, keeping every other line; the first section and key of the name count, as the
// profile functions read them.
std::string SetIniValue(std::string_view text, std::string_view section, std::string_view key,
                        std::string_view value);

}  // namespace program_folder
