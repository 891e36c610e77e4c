// The check that the updater makes before it writes into the program folder.
//
// The updater may run as root. A symbolic link in the folder at a name the updater writes would
// let whoever made it redirect those writes anywhere, so such a folder is refused as a whole.
#pragma once

#include <filesystem>

#include "common/platform/result.h"

namespace program_folder {

// Fails with the cause ("... is a symbolic link", the path) when the data file, the download
// folder or the write probe in `folder` is a symbolic link, or cannot be looked at. Missing
// entries are fine.
platform::Status RefuseLinkedEntries(const std::filesystem::path& folder = ".");

}  // namespace program_folder
