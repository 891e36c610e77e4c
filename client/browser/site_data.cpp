/*
 * Empties a folder down to a fixed list of names: the folder is opened once, and both the listing
 * and the removals go through that one descriptor.
 */
#include "client/browser/site_data.h"

#include "common/platform/folder_fd.h"

#include <algorithm>
#include <cerrno>

namespace qlclient {

platform::Status KeepOnlyCookies(const std::filesystem::path& folder) {
    const std::string shown = folder.string();
    platform::Result<platform::UniqueFd> folderFd = platform::OpenFolderNoFollow(shown);
    if (!folderFd) {
        // ENOENT means there is nothing to remove, so it counts as success.
        return folderFd.Error().error == ENOENT ? platform::Status() : folderFd.Error();
    }
    const platform::Result<std::vector<std::string>> names =
        platform::FolderNames(folderFd->Get(), shown);
    if (!names) {
        return names.Error();
    }
    for (const std::string& name : *names) {
        // The whole name must match, case included: "Cookies-journal" stays, "cookies" goes.
        if (std::find(kCookieFiles.begin(), kCookieFiles.end(), name) != kCookieFiles.end()) {
            continue;
        }
        if (platform::Status removed = platform::RemoveTree(folderFd->Get(), name, shown);
            !removed) {
            return removed;
        }
    }
    return {};
}

}  // namespace qlclient
