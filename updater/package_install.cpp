#include "updater/package_install.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/platform/atomic_file.h"
#include "common/platform/codepage.h"
#include "common/platform/unique_fd.h"
#include "updater/posix_file.h"

using platform::Failure;
using platform::FailureKind;
using platform::Status;
using platform::UniqueFd;
using updater_detail::PathBytes;

namespace {

constexpr std::size_t kNameBufferBytes = 260;  // names of this length or longer are refused
constexpr std::size_t kChunkBytes = 64 * 1024;
constexpr unsigned long kUtf8NameFlag = 0x800;  // general-purpose flag bit 11
constexpr mode_t kDefaultMode = 0644;

// Closes the archive once, on every path.
struct ArchiveCloser {
    void operator()(void* archive) const { unzClose(archive); }
};
using Archive = std::unique_ptr<void, ArchiveCloser>;

// Closes the current entry's data on every path; Close() reports the CRC check.
class OpenEntry {
public:
    explicit OpenEntry(unzFile archive) : m_archive(archive) {}
    ~OpenEntry() { Close(); }
    OpenEntry(const OpenEntry&) = delete;
    OpenEntry& operator=(const OpenEntry&) = delete;

    // UNZ_OK, or UNZ_CRCERROR when all data was read and its checksum did not match.
    int Close() {
        if (m_archive == nullptr) {
            return UNZ_OK;
        }
        return unzCloseCurrentFile(std::exchange(m_archive, nullptr));
    }

private:
    unzFile m_archive;
};

// An archive without entries is nothing but the end record: "PK\5\6", zero counts and sizes,
// then a comment of the stated length. The zip reader cannot open such a file.
bool IsEmptyArchive(const std::string& path) {
    constexpr std::size_t kEndRecordBytes = 22;
    std::ifstream file(path, std::ios::binary);
    std::array<unsigned char, kEndRecordBytes> record{};
    if (!file.read(reinterpret_cast<char*>(record.data()), record.size())) {
        return false;
    }
    const std::array<unsigned char, 4> signature{'P', 'K', 5, 6};
    if (!std::equal(signature.begin(), signature.end(), record.begin()) ||
        std::any_of(record.begin() + 4, record.begin() + 20, [](unsigned char b) { return b; })) {
        return false;
    }
    const std::size_t commentBytes = record[20] | record[21] << 8;
    file.seekg(0, std::ios::end);
    return static_cast<std::size_t>(file.tellg()) == kEndRecordBytes + commentBytes;
}

bool IsSeparator(char16_t c) {
    return c == u'/' || c == u'\\';
}

// Names that would reach outside the target folder: absolute, with a drive or stream colon, or
// with a ".." segment.
bool LeavesFolder(std::u16string_view name) {
    if (!name.empty() && IsSeparator(name.front())) {
        return true;
    }
    if (name.find(u':') != std::u16string_view::npos) {
        return true;
    }
    std::size_t start = 0;
    while (start <= name.size()) {
        std::size_t end = start;
        while (end < name.size() && !IsSeparator(name[end])) {
            ++end;
        }
        if (name.substr(start, end - start) == u"..") {
            return true;
        }
        start = end + 1;
    }
    return false;
}

bool DecodeName(const char* raw, unsigned long flags, std::u16string& name) {
    static const platform::CodePage utf8("UTF-8");
    return (flags & kUtf8NameFlag) != 0 ? utf8.ToWide(raw, name) : platform::AnsiToWide(raw, name);
}

// The permission bits recorded for an entry made on Unix (or macOS); none for other entries and
// for symbolic links.
std::optional<mode_t> ArchiveMode(const unz_file_info64& info) {
    const unsigned long madeOn = info.version >> 8;
    constexpr unsigned long kUnix = 3;
    constexpr unsigned long kMacOs = 19;
    if (madeOn != kUnix && madeOn != kMacOs) {
        return std::nullopt;
    }
    const auto mode = static_cast<mode_t>(info.external_fa >> 16);
    if (S_ISLNK(mode) || (mode & 0777) == 0) {
        return std::nullopt;
    }
    return mode & 0777;
}

Failure ArchiveFailure(const char* what, const std::string& entry) {
    return Failure::Of(FailureKind::Archive, what, entry);
}

// Flushes the file system that holds `folder`, so that every file written into it is on disk.
Status SyncFolderFileSystem(const std::string& folder) {
    const UniqueFd dir(
        open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir.Valid() || syncfs(dir.Get()) != 0) {
        return Failure::Disk("cannot flush the installed files to disk", folder, errno);
    }
    return {};
}

// The entry's DOS date and time, read as local time.
timespec EntryTime(const unz_file_info64& info) {
    std::tm local{};
    local.tm_year = static_cast<int>(info.tmu_date.tm_year) - 1900;
    local.tm_mon = static_cast<int>(info.tmu_date.tm_mon);
    local.tm_mday = static_cast<int>(info.tmu_date.tm_mday);
    local.tm_hour = static_cast<int>(info.tmu_date.tm_hour);
    local.tm_min = static_cast<int>(info.tmu_date.tm_min);
    local.tm_sec = static_cast<int>(info.tmu_date.tm_sec);
    local.tm_isdst = -1;
    return timespec{std::mktime(&local), 0};
}

}  // namespace

Status ExtractCurrentEntry(unzFile archive, std::u16string_view targetFolder) {
    std::array<char, kNameBufferBytes> rawName{};
    unz_file_info64 info{};
    if (unzGetCurrentFileInfo64(archive, &info, rawName.data(), rawName.size(), nullptr, 0, nullptr,
                                0) != UNZ_OK) {
        return ArchiveFailure("cannot read an entry's header", {});
    }
    // The entry as the causes name it: the raw name's bytes, cut at the buffer's end.
    const std::string entryName(rawName.data(), strnlen(rawName.data(), rawName.size()));
    if (info.size_filename >= kNameBufferBytes) {
        return ArchiveFailure("entry name of 260 bytes or more", entryName);
    }
    if (unzOpenCurrentFile(archive) != UNZ_OK) {
        return ArchiveFailure("cannot open the entry's data", entryName);
    }
    OpenEntry entry(archive);

    std::u16string name;
    if (!DecodeName(rawName.data(), info.flag, name)) {
        name.clear();
    }
    if (LeavesFolder(name)) {
        return ArchiveFailure("entry name leads outside the program folder", entryName);
    }

    // Create the folders of the name; what follows the last separator is the file name.
    std::string folder = PathBytes(targetFolder);
    if (!folder.empty() && folder.back() != '/') {
        folder += '/';
    }
    std::size_t segmentStart = 0;
    for (std::size_t i = 0; i < name.size(); ++i) {
        if (IsSeparator(name[i])) {
            folder += PathBytes(name.substr(segmentStart, i - segmentStart)) + "/";
            mkdir(folder.c_str(), 0755);
            segmentStart = i + 1;
        }
    }
    const std::string fileName = PathBytes(name.substr(segmentStart));
    if (fileName.empty()) {
        return {};  // a folder entry, or a name that did not decode
    }

    // The file is replaced as a whole: a link in its place is replaced, not followed. The whole
    // package is flushed to disk once at its end (InstallPackage), not file by file.
    platform::AtomicFileOptions options;
    options.links = platform::LinkHandling::ReplaceLink;
    options.mode = ArchiveMode(info);
    options.keptModeBits = 0777;
    options.defaultMode = kDefaultMode;
    options.syncToDisk = false;
    platform::AtomicFile file(folder + fileName, options);
    if (Status opened = file.Open(); !opened) {
        return opened;
    }
    std::vector<char> chunk(kChunkBytes);
    for (;;) {
        const int read =
            unzReadCurrentFile(archive, chunk.data(), static_cast<unsigned>(kChunkBytes));
        if (read < 0) {
            return ArchiveFailure("the entry's data is damaged", entryName);
        }
        if (read == 0) {
            break;
        }
        if (Status written =
                file.Write(std::string_view(chunk.data(), static_cast<std::size_t>(read)));
            !written) {
            return written;
        }
    }
    if (entry.Close() != UNZ_OK) {
        return ArchiveFailure("the entry's data does not match its checksum", entryName);
    }
    const timespec time = EntryTime(info);
    const std::array<timespec, 2> times{time, time};
    if (futimens(file.Fd(), times.data()) != 0) {
        return Failure::Disk("cannot set the file's time", file.Target().string(), errno);
    }
    return file.Commit();
}

Status InstallPackage(std::u16string_view packagePath, std::u16string_view targetFolder) {
    const std::string package = PathBytes(packagePath);
    const Archive archive(unzOpen64(package.c_str()));
    if (!archive) {
        if (IsEmptyArchive(package)) {
            mkdir(PathBytes(targetFolder).c_str(), 0755);
            return {};
        }
        return Failure::Of(FailureKind::Archive, "the package is no readable zip archive", package);
    }
    unz_global_info64 global{};
    if (unzGetGlobalInfo64(archive.get(), &global) != UNZ_OK) {
        return Failure::Of(FailureKind::Archive, "cannot read the package's directory", package);
    }
    std::u16string folder(targetFolder);
    mkdir(PathBytes(folder).c_str(), 0755);
    if (!folder.empty() && folder.back() != u'/') {
        folder += u'/';
    }
    if (global.number_entry == 0) {
        return {};
    }
    if (unzGoToFirstFile(archive.get()) != UNZ_OK) {
        return Failure::Of(FailureKind::Archive, "cannot read the package's first entry", package);
    }
    for (ZPOS64_T index = 0; index < global.number_entry; ++index) {
        if (Status extracted = ExtractCurrentEntry(archive.get(), folder); !extracted) {
            return extracted;
        }
        if (index + 1 < global.number_entry && unzGoToNextFile(archive.get()) != UNZ_OK) {
            return Failure::Of(FailureKind::Archive, "cannot read the package's next entry",
                               package);
        }
    }
    return SyncFolderFileSystem(PathBytes(targetFolder));
}
