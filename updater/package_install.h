// Unpacking the update package (a zip archive laid out like the program folder) over the folder.
#pragma once

#include <unzip.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/platform/result.h"
#include "common/platform/unique_fd.h"

// The archive rules: what a package may hold at all.
inline constexpr std::uint64_t kMaxUnpackedBytes = 2ULL * 1024 * 1024 * 1024;  // sum of entries
inline constexpr std::uint64_t kMaxPackageEntries = 100000;
// The folder's file system must have this much more room than the entries take (10 % to spare).
inline constexpr double kFreeSpaceFactor = 1.1;

// Installs the package at `packagePath` into `targetFolder` (made when missing) the one safe way:
// unpacked beside the folder first (StagePackage), then swapped in with the journal
// (program_folder::CommitStaging), the download folder's lock held throughout. The folder holds
// its old files or the whole package, never a part of it: a package that breaks an archive rule
// or fails while it is unpacked changes nothing (a folder made for it goes again), and a failure
// during the swap undoes it. Files of the folder that the package does not hold stay; an empty
// archive installs nothing and succeeds. Fails with the cause (the rule or entry, or the file and
// errno).
platform::Status InstallPackage(const std::filesystem::path& packagePath,
                                const std::filesystem::path& targetFolder);

// Writes the archive's current entry into the folder open as `folderFd` (`folderPath` names it in
// causes):
// - the entry name is UTF-8 when the entry's flag bit 11 is set; else the name of Info-ZIP's
//   Unicode path field; else UTF-8 when it is valid UTF-8; else the package code page
//   (platform::PackageNameCodePage, GB18030 unless QL_CODEPAGE names another). A name that does
//   not decode fails the entry (and CheckArchive refuses its package before anything is written);
// - sizes that the directory record leaves to its zip64 field are read from there;
// - "/" and "\" both separate folders, which are created as needed (mode 0755); every folder on
//   the way is opened without following a link: a link or a file in its place fails the entry; a
//   name ending in a separator only creates folders;
// - a name of 260 bytes or more, or one that could leave the folder (leading separator, a colon,
//   a ".." segment), fails before anything of the entry is written;
// - the data is read raw and inflated here, so that its size is held to the declared one and its
//   CRC checked; the file is written to a temporary file beside its target (platform::AtomicFile)
//   and renamed over it only then; on failure the old file stays as it was; a symbolic link in
//   the file's place is replaced, never followed;
// - the file gets the entry's time as access and modification time - the UTC time of its NTFS
//   or extended-timestamp field, else its DOS time read as local time - the
//   permission bits stored for entries made on Unix, else those of the file it replaces, else
//   0644 - always without write rights for group and others, and without set-id bits; and the
//   owner of the file it replaces where this process may set it; a symbolic-link entry becomes a
//   plain file holding the link text.
//
// `replacedFolderFd`, when not -1, is the folder the entry will later replace a file in (the
// program folder while unpacking into the staging folder): that file lends its permission bits to
// entries that carry none, and its owner when this process may give files away.
platform::Status ExtractCurrentEntry(unzFile archive, int folderFd, std::string_view folderPath,
                                     int replacedFolderFd = -1);

struct StageOptions {
    // Called on the unpacking thread after each entry: entries done, entries in all.
    std::function<void(std::uint64_t done, std::uint64_t total)> progress;
    // Asked before each entry; true stops the unpacking with a failure.
    std::function<bool()> cancelled;
    // The text of the data file of the new version; it is staged as config.nxdata with the old
    // file's permission bits and owner. Nothing: the data file is left as it is.
    std::optional<std::string> dataFileText;
    // Called once every entry is unpacked and the package file closed, before the flush: a
    // package that is of no further use can be deleted here, so that its bytes, most likely not
    // on disk yet, are never written there.
    std::function<void()> unpacked;
    // The version the package must name in its own config.nxdata ("updata"); a package without
    // that file, or naming another version, is refused before the folder is touched. Nothing: not
    // checked.
    std::optional<std::u16string> packageVersion;
};

// Unpacks every entry of the package at `packagePath`, in archive order, into the staging folder
// download/staging/ of `programFolder` (an earlier staging folder is removed first), and then
// flushes the file system (the writing of each large file to disk starts as soon as it is
// unpacked, so that the flush mostly waits for what is under way). The program folder itself is not
// changed; the swap (program_folder::CommitStaging) puts the staged files into place. On failure
// the staging folder may hold a part of the package; the caller removes it.
//
// The whole archive is checked before anything is unpacked; a package that breaks a rule unpacks
// nothing:
// - only stored (0) and deflated (8) entries, none encrypted;
// - at most kMaxPackageEntries entries, whose declared sizes add up to less than
//   kMaxUnpackedBytes and fit into the folder's free space with 10 % to spare;
// - no two entries whose data overlap in the archive;
// - every name decodes to a path inside the folder (see ExtractCurrentEntry).
// While unpacking, an entry that yields more bytes than it declared, fewer, or bytes whose CRC does
// not match fails at once. Fails with the cause (the rule or entry, or the file and errno).
platform::Status StagePackage(const std::filesystem::path& packagePath,
                              const std::filesystem::path& programFolder,
                              const StageOptions& options = {});

// Opens (and makes) the download folder of the program folder open as `folderFd` (`folder` names
// it in causes) and removes a staging folder of an earlier attempt from it.
platform::Result<platform::UniqueFd> ClearStaging(int folderFd, const std::string& folder);

// Writes `text` as the new data file config.nxdata into the staging folder open as `stagingFd`
// (`staging` names it in causes), with the permission bits and, where this process may set it,
// the owner of the program folder's (`folderFd`) current one.
platform::Status StageDataFile(int folderFd, int stagingFd, const std::string& staging,
                               const std::string& text);

// Flushes the file system that holds the folder open as `folderFd`, so that every file written
// into it is on disk.
platform::Status SyncFolderFileSystem(int folderFd, const std::string& folder);
