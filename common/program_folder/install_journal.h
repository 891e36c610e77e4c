// The journal of a swap: what an installation moves where in the program folder
// ("download/install.journal").
//
// The swap (install_swap.h) writes it, completely and flushed to disk, before it moves the first
// file, and deletes it once every file is in place; the repair at the next start
// (folder_recovery.h) reads it to finish or undo a swap that was cut off. It lists the version
// being installed, every file the swap puts into place (and whether an old file stood there, which
// the swap keeps at its backup path first), the folders the swap creates, and the package files to
// delete afterwards.
//
// One record per line; paths relative to the program folder, with bytes below "!", "%" and DEL
// written as %XX:
//   qalmex install journal 1
//   version 1.4
//   package download/QLClient-1.4.zip.part
//   folder plugins
//   file 1 QLClient download/backup/QLClient
//   file 0 plugins/new.so -
//   end 2 1 1
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/platform/result.h"

namespace program_folder {

struct JournalFile {
    std::string path;      // the file's place in the program folder
    bool existed = false;  // an old file stood there; it is kept at `backup` first
    std::string backup;    // "download/backup/<path>" when it existed, else empty
};

struct InstallJournal {
    std::string version;                // the version being installed (may be empty)
    std::vector<std::string> packages;  // package files to delete once the swap is complete
    std::vector<std::string> folders;   // folders the swap creates, each after its parent
    std::vector<JournalFile> files;     // in the order in which they are put into place
};

// Whether `path` may stand in a journal: relative, no empty, "." or ".." element, no NUL.
bool IsPlainRelativePath(std::string_view path);
// Whether `path` lies in the download folder (the updater's own, which no package may write).
bool IsInDownloadFolder(std::string_view path);
// The backup path of a file of the program folder: "download/backup/<path>".
std::string BackupPathOf(std::string_view path);

std::string EncodeJournal(const InstallJournal& journal);
// Reads a journal's text. Fails (kind Data) for anything that is not a whole journal: a missing
// end line or counts that do not match it, an unknown record, or a path that is not plain and
// relative, lies in the download folder (except package files), or a backup path that is not
// the file's.
platform::Result<InstallJournal> DecodeJournal(std::string_view text);

}  // namespace program_folder
