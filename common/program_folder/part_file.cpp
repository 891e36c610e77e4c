#include "common/program_folder/part_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <memory>

#include "common/platform/folder_fd.h"

#include "common/program_folder/program_folder.h"
#include "common/program_folder/record_text.h"

namespace program_folder {

std::string EncodePartInfo(const PartInfo& info) {
    return "url " + EscapeField(info.url) + "\nversion " + EscapeField(info.version) + "\nsize " +
           std::to_string(info.size) + "\n";
}

std::optional<PartInfo> DecodePartInfo(std::string_view text) {
    PartInfo info;
    bool url = false;
    bool version = false;
    bool size = false;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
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
        } else {
            return std::nullopt;
        }
    }
    if (!url || !version || !size || info.size == 0) {
        return std::nullopt;
    }
    return info;
}

std::string PartFileName(std::string_view packageName) {
    return std::string(packageName) + kPartSuffix;
}

std::string PartInfoName(std::string_view packageName) {
    return std::string(packageName) + kPartInfoSuffix;
}

bool IsResumablePart(std::string_view infoText, std::uint64_t partBytes,
                     std::string_view installedVersion) {
    const std::optional<PartInfo> info = DecodePartInfo(infoText);
    return info && partBytes <= info->size && info->version != installedVersion;
}

std::vector<std::string> RemovePartsExcept(int downloadFd, const PartInfo& offered) {
    std::vector<std::string> parts;
    const platform::Result<std::vector<std::string>> names =
        platform::FolderNames(downloadFd, std::string(kDownloadFolder));
    if (!names) {
        return {};
    }
    for (const std::string_view name : *names) {
        if (name.ends_with(kPartSuffix) && name.size() > std::string_view(kPartSuffix).size()) {
            parts.emplace_back(name.substr(0, name.size() - std::string_view(kPartSuffix).size()));
        }
    }
    std::vector<std::string> removed;
    for (const std::string& package : parts) {
        const platform::Result<std::string> record = platform::ReadFileBelow(
            downloadFd, PartInfoName(package), 64 * 1024, PartInfoName(package));
        if (record && DecodePartInfo(*record) == std::optional(offered)) {
            continue;
        }
        unlinkat(downloadFd, PartFileName(package).c_str(), 0);
        unlinkat(downloadFd, PartInfoName(package).c_str(), 0);
        removed.push_back(PartFileName(package));
    }
    return removed;
}

}  // namespace program_folder
