// Whether the package manager owns a program folder.
//
// The Debian package installs a pristine program folder (with the stamp file "package-version")
// that nothing may change afterwards: dpkg owns its files, and each user runs an own copy of it
// that the launcher makes (packaging/README.md). The copies hold the stamp file too, so the stamp
// alone does not tell them apart; dpkg's list of the package's files does.
#pragma once

#include <filesystem>

namespace program_folder {

// True when `folder` holds the stamp file and the file list of the Debian package in the package
// manager's database `packageDatabase` (its info/<package>.list) names that stamp file.
bool IsOwnedByPackageManager(const std::filesystem::path& folder,
                             const std::filesystem::path& packageDatabase);

}  // namespace program_folder
