/*
 * Keeps a text record beside each partly fetched package and decides from it whether the bytes on
 * disk are still of use. The encoder writes one "key value" line per field, and the decoder turns
 * down whatever is not complete, so a damaged record counts the same as none. The resume check and
 * the clean-up both rest on that decoder. File names come from one helper, which keeps a part and
 * its record paired.
 */
#include "common/program_folder/part_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "common/platform/atomic_file.h"
#include "common/platform/folder_fd.h"

#include "common/program_folder/program_folder.h"
#include "common/program_folder/record_text.h"

namespace program_folder {

std::string EncodePartInfo(const PartInfo& info) {
    std::string text = "url " + EscapeField(info.url) + "\nversion " + EscapeField(info.version) +
                       "\nsize " + std::to_string(info.size) + "\n";
    // Records of earlier updaters have no validator line; they are read all the same.
    if (!info.validator.empty()) {
        text += "validator " + EscapeField(info.validator) + "\n";
    }
    return text;
}

// Lines may come in any order, but an unknown key or a second line for a key already read rejects
// the whole record.
std::optional<PartInfo> DecodePartInfo(std::string_view text) {
    PartInfo info;
    bool url = false;
    bool version = false;
    bool size = false;
    bool validator = false;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        // Each line must end in a newline, so a record cut off inside its last line, such as "size
        // 12" left from "size 1200", is refused instead of read as a smaller size.
        if (end == std::string_view::npos) {
            return std::nullopt;
        }
        const std::vector<std::string_view> fields = SplitFields(text.substr(start, end - start));
        start = end + 1;
        if (fields.size() != 2) {
            return std::nullopt;
        }
        if (fields[0] == "url" && !url) {
            url = UnescapeField(fields[1], info.url);
        } else if (fields[0] == "version" && !version) {
            version = UnescapeField(fields[1], info.version);
        } else if (fields[0] == "size" && !size) {
            size = ParseNumber(fields[1], info.size);
        } else if (fields[0] == "validator" && !validator) {
            validator = UnescapeField(fields[1], info.validator);
            // The validator is optional, so the final check does not look at it; a bad one has to
            // be refused here.
            if (!validator) {
                return std::nullopt;
            }
        } else {
            return std::nullopt;
        }
    }
    if (!url || !version || !size || info.size == 0) {
        return std::nullopt;
    }
    return info;
}

PartFiles PartFilesOf(std::string_view packageName) {
    return {std::string(packageName) + kPartSuffix, std::string(packageName) + kPartInfoSuffix};
}

// For "a.zip.part" this gives "a.zip". The record "a.zip.part.info" does not end in the suffix,
// and a bare ".part" has no package name, so both give nothing.
std::optional<std::string> PackageOfPartFile(std::string_view fileName) {
    const std::string_view suffix = kPartSuffix;
    if (!fileName.ends_with(suffix) || fileName.size() == suffix.size()) {
        return std::nullopt;
    }
    return std::string(fileName.substr(0, fileName.size() - suffix.size()));
}

platform::Status WritePartInfo(int downloadFd, std::string_view packageName, const PartInfo& info,
                               const std::string& shown) {
    platform::AtomicFileOptions options;
    options.folderFd = downloadFd;
    options.keepOwner = false;
    return platform::ReplaceFileContents(shown + "/" + PartFilesOf(packageName).info,
                                         EncodePartInfo(info), options);
}

platform::Status RemovePart(int downloadFd, std::string_view packageName,
                            const std::string& shown) {
    const PartFiles files = PartFilesOf(packageName);
    // The part goes before its record; if deleting it fails, the record stays and still describes
    // it.
    for (const std::string& name : {files.part, files.info}) {
        if (unlinkat(downloadFd, name.c_str(), 0) != 0 && errno != ENOENT) {
            return platform::Failure::Disk("cannot delete the package file", shown + "/" + name,
                                           errno);
        }
    }
    return {};
}

bool IsResumablePart(std::string_view infoText, std::uint64_t partBytes,
                     std::string_view installedVersion) {
    const std::optional<PartInfo> info = DecodePartInfo(infoText);
    // Equality is allowed because a complete part has exactly the announced size: with size 1000,
    // 1000 bytes pass and 1001 do not.
    return info && partBytes <= info->size && info->version != installedVersion;
}

std::vector<std::string> RemovePartsExcept(int downloadFd, std::span<const PartInfo> offered) {
    std::vector<std::string> parts;
    const platform::Result<std::vector<std::string>> names =
        platform::FolderNames(downloadFd, std::string(kDownloadFolder));
    if (!names) {
        return {};
    }
    for (const std::string& name : *names) {
        if (std::optional<std::string> package = PackageOfPartFile(name)) {
            parts.push_back(std::move(*package));
        }
    }
    std::vector<std::string> removed;
    for (const std::string& package : parts) {
        const PartFiles files = PartFilesOf(package);
        const platform::Result<std::string> record =
            platform::ReadFileBelow(downloadFd, files.info, 64 * 1024, files.info);
        const std::optional<PartInfo> info = record ? DecodePartInfo(*record) : std::nullopt;
        // A missing, unreadable or malformed record leaves `info` empty, so its part is removed
        // even if its package is on offer.
        if (info && std::any_of(offered.begin(), offered.end(), [&](const PartInfo& wanted) {
                return info->SamePackage(wanted);
            })) {
            continue;
        }
        // A part that could not be removed is left out of the result, and the loop goes on with
        // the others.
        if (RemovePart(downloadFd, package, kDownloadFolder)) {
            removed.push_back(files.part);
        }
    }
    return removed;
}

}  // namespace program_folder
