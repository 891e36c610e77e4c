// The repair of the program folder that both programs run first thing at every start, before
// anything else touches the folder.
//
// An installation cut off by a crash, a kill or a power cut leaves its traces in the download
// folder. The repair takes the download folder's lock (install_lock.h) and, when it gets it:
// - finishes a swap whose journal is there and whose files are all in place, or undoes it
//   (install_swap.h), so that the folder holds exactly one version;
// - removes what no run needs any more: staging and backup folders without a journal, temporary
//   files, and part files that cannot be continued (the record is missing or damaged, the part is
//   longer than the package, or it is a part of the version installed now). A part file that a
//   later run can continue stays;
// - finishes a roll-back to the kept previous version that was cut off, and deletes a kept version
//   whose successor proved healthy (kept_version.h).
// When another program holds the lock (an updater at work), nothing is touched.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "common/platform/result.h"

class QLoggingCategory;

namespace program_folder {

struct RecoveryReport {
    enum class Action {
        Nothing,           // nothing to repair
        Skipped,           // another program works in the folder
        Completed,         // a swap whose files were all in place was finished
        RolledBack,        // a swap that was cut off was undone
        Cleaned,           // only leftovers were removed
        RollBackFinished,  // a roll-back to the kept previous version was cut off and finished
    };
    Action action = Action::Nothing;
    std::string version;               // the version of the swap finished or undone
    std::size_t files = 0;             // the files of that swap
    std::vector<std::string> removed;  // leftovers removed, relative to the program folder

    // One line for the log, e.g. "undid the cut-off installation of version 1.4 (12 files)".
    std::string Text() const;
};

// Repairs the program folder `folder` (see above). Fails with the cause when the repair cannot be
// done: the download folder is a link, the journal is damaged (then nothing is changed), or a
// file cannot be moved back (the journal stays for the next start).
platform::Result<RecoveryReport> RecoverProgramFolder(const std::filesystem::path& folder = ".");

// The repair as a program runs it first thing at its start: RecoverProgramFolder on the current
// folder, what it did or why it could not be done written to the log under `category`. A repair
// that fails does not stop the program (the folder is left as it was found).
void RecoverAtStart(const QLoggingCategory& category);

}  // namespace program_folder
