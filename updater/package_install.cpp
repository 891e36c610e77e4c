#include "package_install.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <ctime>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/codepage.h"
#include "platform/unique_fd.h"
#include "posix_file.h"

using platform::UniqueFd;
using updater_detail::PathBytes;

namespace {

constexpr std::size_t kNameBufferBytes = 260;  // names of this length or longer are refused
constexpr std::size_t kChunkBytes = 64 * 1024;
constexpr unsigned long kUtf8NameFlag = 0x800;  // general-purpose flag bit 11
constexpr mode_t kDefaultMode = 0644;
constexpr char kTempPattern[] = ".qlupd-XXXXXX";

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

// A temporary file in the target's folder that is deleted unless it was renamed into place.
class TempFile {
public:
    explicit TempFile(const std::string& folder) : m_path(folder + kTempPattern) {
        m_fd = UniqueFd(mkostemp(m_path.data(), O_CLOEXEC));
        if (!m_fd.Valid()) {
            m_path.clear();
        }
    }
    ~TempFile() {
        if (!m_path.empty()) {
            m_fd.Close();
            unlink(m_path.c_str());
        }
    }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    bool Valid() const { return m_fd.Valid(); }
    int Fd() const { return m_fd.Get(); }

    // Closes the file and renames it to `target`; true when it is in place.
    bool Commit(const std::string& target) {
        if (!m_fd.Close() || rename(m_path.c_str(), target.c_str()) != 0) {
            return false;
        }
        m_path.clear();
        return true;
    }

private:
    std::string m_path;
    UniqueFd m_fd;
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

mode_t ModeFor(const unz_file_info64& info, const std::string& target) {
    if (const auto mode = ArchiveMode(info)) {
        return *mode;
    }
    struct stat existing {};
    if (stat(target.c_str(), &existing) == 0 && S_ISREG(existing.st_mode)) {
        return existing.st_mode & 0777;
    }
    return kDefaultMode;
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

bool ExtractCurrentEntry(unzFile archive, std::u16string_view targetFolder) {
    std::array<char, kNameBufferBytes> rawName{};
    unz_file_info64 info{};
    if (unzGetCurrentFileInfo64(archive, &info, rawName.data(), rawName.size(), nullptr, 0, nullptr,
                                0) != UNZ_OK ||
        info.size_filename >= kNameBufferBytes) {
        return false;
    }
    if (unzOpenCurrentFile(archive) != UNZ_OK) {
        return false;
    }
    OpenEntry entry(archive);

    std::u16string name;
    if (!DecodeName(rawName.data(), info.flag, name)) {
        name.clear();
    }
    if (LeavesFolder(name)) {
        return false;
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
        return true;  // a folder entry, or a name that did not decode
    }
    const std::string target = folder + fileName;

    TempFile temp(folder);
    if (!temp.Valid()) {
        return false;
    }
    std::vector<char> chunk(kChunkBytes);
    for (;;) {
        const int read =
            unzReadCurrentFile(archive, chunk.data(), static_cast<unsigned>(kChunkBytes));
        if (read < 0) {
            return false;
        }
        if (read == 0) {
            break;
        }
        if (!platform::WriteAll(temp.Fd(),
                                std::string_view(chunk.data(), static_cast<std::size_t>(read)))) {
            return false;
        }
    }
    if (entry.Close() != UNZ_OK) {
        return false;  // the data did not match its checksum
    }
    const timespec time = EntryTime(info);
    const std::array<timespec, 2> times{time, time};
    if (fchmod(temp.Fd(), ModeFor(info, target)) != 0 || futimens(temp.Fd(), times.data()) != 0) {
        return false;
    }
    return temp.Commit(target);
}

bool InstallPackage(std::u16string_view packagePath, std::u16string_view targetFolder) {
    const std::string package = PathBytes(packagePath);
    const Archive archive(unzOpen64(package.c_str()));
    if (!archive) {
        if (IsEmptyArchive(package)) {
            mkdir(PathBytes(targetFolder).c_str(), 0755);
            return true;
        }
        return false;
    }
    unz_global_info64 global{};
    if (unzGetGlobalInfo64(archive.get(), &global) != UNZ_OK) {
        return false;
    }
    std::u16string folder(targetFolder);
    mkdir(PathBytes(folder).c_str(), 0755);
    if (!folder.empty() && folder.back() != u'/') {
        folder += u'/';
    }
    if (global.number_entry == 0) {
        return true;
    }
    if (unzGoToFirstFile(archive.get()) != UNZ_OK) {
        return false;
    }
    for (ZPOS64_T index = 0; index < global.number_entry; ++index) {
        if (!ExtractCurrentEntry(archive.get(), folder)) {
            return false;
        }
        if (index + 1 < global.number_entry && unzGoToNextFile(archive.get()) != UNZ_OK) {
            return false;
        }
    }
    return true;
}
