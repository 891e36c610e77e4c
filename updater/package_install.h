// Unpacking the update package (a zip archive laid out like the program folder) over the folder.
#pragma once

#include <unzip.h>

#include <string_view>

#include "common/platform/result.h"

// Unpacks every entry of the archive at `packagePath` into `targetFolder` (created when missing),
// in archive order, and then flushes the folder's file system once, so that everything installed
// is on disk before the caller records the new version. Succeeds when every entry was written
// (an empty archive writes nothing and succeeds); fails at the first entry that fails, or when the
// file is no readable zip archive, with the cause (the entry's name and what was wrong with it,
// or the file and errno). Entries written before a failure stay written; nothing is rolled back.
platform::Status InstallPackage(std::u16string_view packagePath, std::u16string_view targetFolder);

// Writes the archive's current entry into `targetFolder`:
// - the entry name is UTF-8 when the entry's flag bit 11 is set, else the process code page; a
//   name that does not decode is skipped (true, nothing written);
// - "/" and "\" both separate folders, which are created as needed; a name ending in a separator
//   only creates folders;
// - a name of 260 bytes or more, or one that could leave the folder (leading separator, a colon,
//   a ".." segment), fails before anything of the entry is written;
// - the file is written to a temporary file beside its target (platform::AtomicFile) and renamed
//   over it only when all its bytes were read and their CRC matched; on failure the old file
//   stays as it was; a symbolic link in the file's place is replaced, never followed;
// - the file gets the entry's time (read as local time) as access and modification time, the
//   permission bits (rwx) stored for entries made on Unix, else those of the file it replaces,
//   else 0644, and the owner of the file it replaces where this process may set it; a
//   symbolic-link entry becomes a plain file holding the link text.
platform::Status ExtractCurrentEntry(unzFile archive, std::u16string_view targetFolder);
