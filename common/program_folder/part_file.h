// The package while it is downloaded: "download/<name>.part", and beside it the record
// "download/<name>.part.info" of what it is a part of (the package's address, version and
// announced size, and the server's validator of the file the bytes came from). A run of the updater
// for the same address, version and size continues the part file where it ended; any other part
// file is of no use and is removed.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/platform/result.h"

namespace program_folder {

struct PartInfo {
    std::string url;
    std::string version;
    std::uint64_t size = 0;  // the announced size; only a part of a package of known size is kept
    // The server's strong ETag, else its Last-Modified date, of the file the part's bytes came
    // from (empty: none known). A continuation sends it as If-Range, so that the server sends the
    // whole file again instead of splicing a replaced file onto the old bytes.
    std::string validator{};

    // Whether both records stand for the same package (address, version, size); the validator is
    // what the server said about it, not part of what was offered.
    bool SamePackage(const PartInfo& other) const {
        return url == other.url && version == other.version && size == other.size;
    }
    bool operator==(const PartInfo&) const = default;
};

std::string EncodePartInfo(const PartInfo& info);
// Nothing for text that is not a whole record with a size above 0.
std::optional<PartInfo> DecodePartInfo(std::string_view text);

// The names, inside the download folder, of the part file of the package file `packageName` and
// of its record: "<name>.part" and "<name>.part.info". The one place that forms them.
struct PartFiles {
    std::string part;
    std::string info;
};
PartFiles PartFilesOf(std::string_view packageName);

// The package file name of a part file's name ("<name>.part" gives "<name>"); nothing for any
// other name.
std::optional<std::string> PackageOfPartFile(std::string_view fileName);

// Writes the record of the part file of `packageName` into the download folder open as
// `downloadFd` (replacing it whole; `shown` names that folder in causes).
platform::Status WritePartInfo(int downloadFd, std::string_view packageName, const PartInfo& info,
                               const std::string& shown);

// Removes the part file of `packageName` and its record from the download folder open as
// `downloadFd` (`shown` names that folder in causes); a file that is not there is no failure.
platform::Status RemovePart(int downloadFd, std::string_view packageName, const std::string& shown);

// Whether the part file of `packageName`, `partBytes` long, with the record text `infoText`, can
// be continued (or is complete): a readable record with a size above 0 that the part does not
// exceed, of another version than `installedVersion`.
bool IsResumablePart(std::string_view infoText, std::uint64_t partBytes,
                     std::string_view installedVersion);

// Removes from the download folder open as `downloadFd` every part file (and its record) that is
// not the part of one of the files `offered` (the package, and the delta the installed version
// would fetch); returns the names removed. The lock of the download folder must be free or held by
// the caller (see install_lock.h).
std::vector<std::string> RemovePartsExcept(int downloadFd, std::span<const PartInfo> offered);

}  // namespace program_folder
