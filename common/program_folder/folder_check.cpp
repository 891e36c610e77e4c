/*
 * Looks at each name the updater writes and stops at the first link or failed look-up, so a
 * success means that all three were checked. The names are joined to the folder's path; the folder
 * itself is not examined.
 */
#include "common/program_folder/folder_check.h"

#include <sys/stat.h>

#include <cerrno>

#include "common/program_folder/program_folder.h"

namespace program_folder {

platform::Status RefuseLinkedEntries(const std::filesystem::path& folder) {
    for (const char* name : {kDataFile, kDownloadFolder, kWriteProbe}) {
        const std::filesystem::path path = folder / name;
        struct stat info {};
        // lstat describes the link itself; stat would follow it and report its target, and the
        // test below could not match.
        if (lstat(path.c_str(), &info) != 0) {
            if (errno == ENOENT) {
                continue;
            }
            return platform::Failure::Disk("cannot look at the program folder", path.string(),
                                           errno);
        }
        if (S_ISLNK(info.st_mode)) {
            platform::Failure linked =
                platform::Failure::Of(platform::FailureKind::Disk,
                                      "the program folder is refused: a symbolic link stands "
                                      "where the updater writes",
                                      path.string());
            // The reason lets a caller tell this refusal from other failures of kind Disk.
            linked.reason = platform::FailureReason::LinkInFolder;
            return linked;
        }
    }
    return {};
}

}  // namespace program_folder
