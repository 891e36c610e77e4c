// Folders as open descriptors: paths below a folder are opened one element at a time, never
// following a symbolic link, so that a folder swapped for a link meanwhile cannot lead a program
// (which may run as root) out of the folder it works in.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "common/platform/result.h"
#include "common/platform/unique_fd.h"

namespace platform {

// The elements of a relative path with "/" between them; empty elements are dropped.
std::vector<std::string> PathElements(std::string_view relative);

// Opens the folder `relative` below the open folder `folderFd`, element by element, never
// following a link. With `create`, missing folders are made (mode 0755). Fails with the cause
// (`shown` names the path in it): a link or a file where a folder must be, or errno.
Result<UniqueFd> OpenFolderBelow(int folderFd, std::string_view relative, bool create,
                                 const std::string& shown);

// Opens `path` as a folder, refusing a link in its own place.
Result<UniqueFd> OpenFolderNoFollow(const std::string& path);

// The names in the open folder `folderFd` (without "." and ".."), sorted; `folderFd` stays open
// and unmoved. Fails with the cause (`shown` names the folder in it).
Result<std::vector<std::string>> FolderNames(int folderFd, const std::string& shown);

// Removes `name` in the open folder `folderFd` with everything in it: a file or a link is
// unlinked (never followed), a folder emptied first. A missing entry is fine.
Status RemoveTree(int folderFd, const std::string& name, const std::string& shown);

// The whole file `name` in the open folder `folderFd`, never through a link; fails for anything
// but a plain file and for a file of `limit` bytes or more.
Result<std::string> ReadFileBelow(int folderFd, const std::string& name, std::size_t limit,
                                  const std::string& shown);

// Whether `relative` below `folderFd` exists (a link counts as itself; no link on the way is
// followed).
bool ExistsBelow(int folderFd, std::string_view relative);

}  // namespace platform
