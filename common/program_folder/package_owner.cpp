/*
 * Ownership takes two matches: a regular stamp file in the folder, and that file's full path as a
 * line of the package's file list.
 */
#include "common/program_folder/package_owner.h"

#include <sys/stat.h>

#include <fstream>
#include <string>
#include <system_error>

#include "common/program_folder/program_folder.h"

namespace program_folder {

bool IsOwnedByPackageManager(const std::filesystem::path& folder,
                             const std::filesystem::path& packageDatabase) {
    std::error_code error;
    // Resolving links and relative parts first gives the absolute path that the whole-line
    // comparison needs; a folder that cannot be resolved counts as not owned.
    const std::filesystem::path stamp = std::filesystem::canonical(folder, error) / kPackageStamp;
    struct stat info {};
    if (error || lstat(stamp.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return false;
    }
    std::ifstream list(packageDatabase / "info" / (std::string(kDebianPackage) + ".list"));
    for (std::string line; std::getline(list, line);) {
        if (line == stamp.string()) {
            return true;
        }
    }
    return false;
}

}  // namespace program_folder
