#include "updater/package_install.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/json/data_file.h"
#include "common/platform/atomic_file.h"
#include "common/platform/codepage.h"
#include "common/platform/folder_fd.h"
#include "common/platform/unique_fd.h"
#include "common/program_folder/install_lock.h"
#include "common/program_folder/install_swap.h"
#include "common/program_folder/program_folder.h"
#include "updater/posix_file.h"
#include "updater/zip_extra_fields.h"

using platform::Failure;
using platform::FailureKind;
using platform::Status;
using platform::UniqueFd;
using updater_detail::PathBytes;

namespace {

constexpr std::size_t kNameBufferBytes = 260;  // names of this length or longer are refused
constexpr std::size_t kChunkBytes = 256 * 1024;
// Files of this size or more are handed to the disk as soon as they are unpacked.
constexpr std::uint64_t kWritebackBytes = 256 * 1024;
constexpr unsigned long kEncryptedFlag = 0x1;   // general-purpose flag bit 0
constexpr unsigned long kUtf8NameFlag = 0x800;  // general-purpose flag bit 11
constexpr unsigned long kStored = 0;
constexpr unsigned long kDeflated = Z_DEFLATED;
// A size or offset of a directory record that stands in the entry's zip64 field.
constexpr ZPOS64_T kZip64Marker = 0xFFFFFFFF;
constexpr mode_t kDefaultMode = 0644;
constexpr mode_t kFolderMode = 0755;
// Modes are kept without set-id bits and without write rights for group and others.
constexpr mode_t kModeMask = 0755;

// Closes the archive once, on every path.
struct ArchiveCloser {
    void operator()(void* archive) const { unzClose(archive); }
};
using Archive = std::unique_ptr<void, ArchiveCloser>;

// Closes the current entry's data on every path.
class OpenEntry {
public:
    explicit OpenEntry(unzFile archive) : m_archive(archive) {}
    ~OpenEntry() { unzCloseCurrentFile(m_archive); }
    OpenEntry(const OpenEntry&) = delete;
    OpenEntry& operator=(const OpenEntry&) = delete;

private:
    unzFile m_archive;
};

// Ends an inflate stream once.
class Inflater {
public:
    Inflater() = default;
    ~Inflater() {
        if (m_bOpen) {
            inflateEnd(&m_stream);
        }
    }
    Inflater(const Inflater&) = delete;
    Inflater& operator=(const Inflater&) = delete;

    // Raw deflate data, as zip entries hold it.
    bool Open() { return m_bOpen = inflateInit2(&m_stream, -MAX_WBITS) == Z_OK; }
    z_stream& Stream() { return m_stream; }

private:
    z_stream m_stream{};
    bool m_bOpen = false;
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

// A name's bytes as causes show them: printable ASCII as it stands, every other byte as \xNN (a
// name that does not decode is no text to show).
std::string ShownName(std::string_view raw) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string shown;
    for (const char c : raw) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte < 0x7f) {
            shown += c;
        } else {
            shown += std::string("\\x") + kHex[byte >> 4] + kHex[byte & 0xf];
        }
    }
    return shown;
}

// The entry's name as text: UTF-8 when the entry says so (flag bit 11); else the name of
// Info-ZIP's Unicode path field; else UTF-8 when the bytes are valid UTF-8 (Info-ZIP and other
// Unix tools store UTF-8 names without the flag); else the package code page (GB18030 unless
// QL_CODEPAGE names another, as Chinese Windows tools write). A name that none of these reads
// fails: the entry would otherwise be lost.
platform::Result<std::u16string> DecodeName(const std::string& raw, unsigned long flags,
                                            const std::optional<std::string>& unicodeName) {
    static const platform::CodePage utf8("UTF-8");
    std::u16string name;
    if ((flags & kUtf8NameFlag) != 0) {
        if (!utf8.ToWide(raw, name)) {
            return Failure::Of(FailureKind::Archive,
                               "the entry's name is marked as UTF-8 but is not valid UTF-8",
                               ShownName(raw));
        }
        return name;
    }
    if (unicodeName && utf8.ToWide(*unicodeName, name)) {
        return name;
    }
    if (utf8.ToWide(raw, name)) {
        return name;
    }
    const platform::CodePage& codePage = platform::PackageNameCodePage();
    if (!codePage.ToWide(raw, name)) {
        return Failure::Of(FailureKind::Archive,
                           "the entry's name is neither UTF-8 nor " + codePage.Name() +
                               " (QL_CODEPAGE names the code page of such names)",
                           ShownName(raw));
    }
    return name;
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
    return mode & kModeMask;
}

Failure ArchiveFailure(std::string what, const std::string& entry) {
    return Failure::Of(FailureKind::Archive, std::move(what), entry);
}

}  // namespace

Status SyncFolderFileSystem(int folderFd, const std::string& folder) {
    if (syncfs(folderFd) != 0) {
        return Failure::Disk("cannot flush the installed files to disk", folder, errno);
    }
    return {};
}

namespace {

// The entry's time: the UTC time of its extra fields, else its DOS date and time read as local
// time.
timespec EntryTime(const unz_file_info64& info, const std::optional<timespec>& utc) {
    if (utc) {
        return *utc;
    }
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

// The current entry's header and decoded name.
struct EntryHeader {
    unz_file_info64 info{};  // with the sizes of the zip64 field where the record defers to it
    std::string rawName;     // the name's bytes
    std::string shownName;   // the name as causes show it (ShownName)
    std::u16string name;
    std::optional<timespec> utcTime;  // from the extra fields
};

// Reads the current entry's header, its extra fields and its name; fails for a name of 260 bytes
// or more, one that does not decode and one that would leave the folder, and for sizes that the
// record defers to a zip64 field that is not there.
Status ReadEntryHeader(unzFile archive, EntryHeader& header) {
    std::array<char, kNameBufferBytes> rawName{};
    if (unzGetCurrentFileInfo64(archive, &header.info, rawName.data(), rawName.size(), nullptr, 0,
                                nullptr, 0) != UNZ_OK) {
        return ArchiveFailure("cannot read an entry's header", {});
    }
    // Cut at the buffer's end when the name is too long.
    header.rawName.assign(rawName.data(), strnlen(rawName.data(), rawName.size()));
    header.shownName = ShownName(header.rawName);
    if (header.info.size_filename >= kNameBufferBytes) {
        return ArchiveFailure("entry name of 260 bytes or more", header.shownName);
    }
    std::string extra(header.info.size_file_extra, '\0');
    if (!extra.empty() && unzGetCurrentFileInfo64(archive, nullptr, nullptr, 0, extra.data(),
                                                  extra.size(), nullptr, 0) != UNZ_OK) {
        return ArchiveFailure("cannot read the entry's extra fields", header.shownName);
    }
    // The zip reader leaves 0xFFFFFFFF where the record defers to its zip64 field.
    unz_file_info64& info = header.info;
    const Zip64Wanted wanted{.uncompressedSize = info.uncompressed_size == kZip64Marker,
                             .compressedSize = info.compressed_size == kZip64Marker};
    const platform::Result<EntryExtras> extras =
        ReadExtraFields(extra, header.rawName, wanted, header.shownName);
    if (!extras) {
        return extras.Error();
    }
    info.uncompressed_size = extras->uncompressedSize.value_or(info.uncompressed_size);
    info.compressed_size = extras->compressedSize.value_or(info.compressed_size);
    header.utcTime = extras->modified;
    platform::Result<std::u16string> name =
        DecodeName(header.rawName, info.flag, extras->unicodeName);
    if (!name) {
        return name.Error();
    }
    header.name = std::move(*name);
    if (LeavesFolder(header.name)) {
        return ArchiveFailure("entry name leads outside the program folder", header.shownName);
    }
    return {};
}

// The bytes free for this process on the file system of `folder` (or of the nearest folder above
// it that exists).
std::optional<std::uint64_t> FreeBytes(std::filesystem::path folder) {
    for (;;) {
        struct statvfs info {};
        if (statvfs(folder.empty() ? "." : folder.c_str(), &info) == 0) {
            return static_cast<std::uint64_t>(info.f_bavail) * info.f_frsize;
        }
        if (errno != ENOENT || !folder.has_parent_path() || folder.parent_path() == folder) {
            return std::nullopt;
        }
        folder = folder.parent_path();
    }
}

// The number of entries in the archive. A count of 0xFFFF in the classic directory record means
// "see the ZIP64 record"; writers without ZIP64 support (minizip 1.1 among them) leave it there
// for larger archives without writing that record, and trusting it would install only the first
// 65,535 entries. The count is then taken by walking the directory (at most one entry past the
// limit, which the rules refuse anyway).
ZPOS64_T CountEntries(unzFile archive, ZPOS64_T declared) {
    if (declared != 0xFFFF) {
        return declared;
    }
    ZPOS64_T count = 0;
    for (int read = unzGoToFirstFile(archive); read == UNZ_OK && count <= kMaxPackageEntries;
         read = unzGoToNextFile(archive)) {
        ++count;
    }
    return count;
}

// The archive rules, checked over the whole archive before anything is written.
Status CheckArchive(unzFile archive, ZPOS64_T count, const std::string& package,
                    const std::string& target) {
    if (count > kMaxPackageEntries) {
        return ArchiveFailure("the package has more than " + std::to_string(kMaxPackageEntries) +
                                  " entries (" + std::to_string(count) + ")",
                              package);
    }
    std::uint64_t total = 0;
    std::vector<std::pair<ZPOS64_T, ZPOS64_T>> ranges;  // where each entry's data lies
    for (ZPOS64_T index = 0; index < count; ++index) {
        if ((index == 0 ? unzGoToFirstFile(archive) : unzGoToNextFile(archive)) != UNZ_OK) {
            return ArchiveFailure("cannot read the package's next entry", package);
        }
        EntryHeader header;
        if (Status read = ReadEntryHeader(archive, header); !read) {
            return read;
        }
        const unz_file_info64& info = header.info;
        if ((info.flag & kEncryptedFlag) != 0) {
            return ArchiveFailure("encrypted entry", header.shownName);
        }
        if (info.compression_method != kStored && info.compression_method != kDeflated) {
            return ArchiveFailure("entry compressed with method " +
                                      std::to_string(info.compression_method) +
                                      " (only stored and deflated entries are accepted)",
                                  header.shownName);
        }
        if (info.compression_method == kStored && info.compressed_size != info.uncompressed_size) {
            return ArchiveFailure("stored entry whose two sizes differ", header.shownName);
        }
        total += info.uncompressed_size;
        if (info.uncompressed_size >= kMaxUnpackedBytes || total >= kMaxUnpackedBytes) {
            return ArchiveFailure("the entries add up to 2 GiB or more", package);
        }
        int method = 0;
        int level = 0;
        if (unzOpenCurrentFile2(archive, &method, &level, 1) != UNZ_OK) {
            return ArchiveFailure("cannot open the entry's data", header.shownName);
        }
        const ZPOS64_T start = unzGetCurrentFileZStreamPos64(archive);
        unzCloseCurrentFile(archive);
        if (info.compressed_size > 0) {
            const ZPOS64_T end = info.compressed_size > std::numeric_limits<ZPOS64_T>::max() - start
                                     ? std::numeric_limits<ZPOS64_T>::max()
                                     : start + info.compressed_size;
            ranges.emplace_back(start, end);
        }
    }
    std::sort(ranges.begin(), ranges.end());
    for (std::size_t i = 1; i < ranges.size(); ++i) {
        if (ranges[i].first < ranges[i - 1].second) {
            return ArchiveFailure("entries overlap in the archive", package);
        }
    }
    const std::optional<std::uint64_t> free = FreeBytes(target);
    if (!free) {
        return Failure::Disk("cannot learn the free space of the folder", target, errno);
    }
    if (static_cast<double>(total) * kFreeSpaceFactor > static_cast<double>(*free)) {
        Failure full =
            Failure::Of(FailureKind::Disk,
                        "not enough free space: the package unpacks to " + std::to_string(total) +
                            " bytes, " + std::to_string(*free) + " are free",
                        target);
        const auto needed =
            static_cast<std::uint64_t>(std::ceil(static_cast<double>(total) * kFreeSpaceFactor));
        full.bytesShort = needed > *free ? needed - *free : 1;
        return full;
    }
    return {};
}

// A buffer for `entryBytes` bytes of an entry: no larger than it needs, at most kChunkBytes, so
// that a package of many small files does not clear half a MiB for each of them.
std::size_t BufferBytes(std::uint64_t entryBytes) {
    return static_cast<std::size_t>(std::clamp<std::uint64_t>(entryBytes, 1, kChunkBytes));
}

// Reads the entry's raw data (no more than its compressed size, whatever the zip reader makes of
// a size it left to the zip64 field), inflates it when needed and hands the bytes to `write`,
// holding them to the declared size and checking their CRC.
template <class Write>
Status CopyEntryData(unzFile archive, const EntryHeader& header, Write&& write) {
    const unz_file_info64& info = header.info;
    const bool deflated = info.compression_method == kDeflated;
    Inflater inflater;
    if (deflated && !inflater.Open()) {
        return ArchiveFailure("cannot start unpacking the entry", header.shownName);
    }
    std::vector<char> in(BufferBytes(info.compressed_size));
    std::vector<char> out(BufferBytes(info.uncompressed_size));
    std::uint64_t produced = 0;
    uLong crc = crc32(0, nullptr, 0);
    bool ended = false;
    const auto take = [&](const char* bytes, std::size_t length) -> Status {
        produced += length;
        if (produced > info.uncompressed_size) {
            return ArchiveFailure("the entry holds more bytes than it declares", header.shownName);
        }
        crc = crc32(crc, reinterpret_cast<const Bytef*>(bytes), static_cast<uInt>(length));
        return write(std::string_view(bytes, length));
    };
    std::uint64_t rawLeft = info.compressed_size;
    while (!ended && rawLeft > 0) {
        const auto want = static_cast<unsigned>(std::min<std::uint64_t>(in.size(), rawLeft));
        const int got = unzReadCurrentFile(archive, in.data(), want);
        if (got < 0) {
            return ArchiveFailure("the entry's data is damaged", header.shownName);
        }
        if (got == 0) {
            break;
        }
        rawLeft -= static_cast<std::uint64_t>(got);
        if (!deflated) {
            if (Status taken = take(in.data(), static_cast<std::size_t>(got)); !taken) {
                return taken;
            }
            continue;
        }
        z_stream& stream = inflater.Stream();
        stream.next_in = reinterpret_cast<Bytef*>(in.data());
        stream.avail_in = static_cast<uInt>(got);
        do {
            stream.next_out = reinterpret_cast<Bytef*>(out.data());
            stream.avail_out = static_cast<uInt>(out.size());
            const int result = inflate(&stream, Z_NO_FLUSH);
            if (result == Z_STREAM_END) {
                ended = true;
            } else if (result != Z_OK && result != Z_BUF_ERROR) {
                return ArchiveFailure("the entry's data is damaged", header.shownName);
            }
            const std::size_t length = out.size() - stream.avail_out;
            if (Status taken = take(out.data(), length); !taken) {
                return taken;
            }
            if (result == Z_BUF_ERROR && length == 0) {
                break;
            }
        } while (!ended && (stream.avail_in > 0 || stream.avail_out == 0));
    }
    if (deflated && !ended) {
        return ArchiveFailure("the entry's data is damaged (it ends early)", header.shownName);
    }
    if (produced != info.uncompressed_size) {
        return ArchiveFailure("the entry holds fewer bytes than it declares", header.shownName);
    }
    if (crc != info.crc) {
        return ArchiveFailure("the entry's data does not match its checksum", header.shownName);
    }
    return {};
}

}  // namespace

Status ExtractCurrentEntry(unzFile archive, int folderFd, std::string_view folderPath,
                           int replacedFolderFd) {
    EntryHeader header;
    if (Status read = ReadEntryHeader(archive, header); !read) {
        return read;
    }
    // The segments of the name: the folders, then the file name after the last separator. Empty
    // and "." segments name no folder.
    std::vector<std::string> folders;
    std::string fileName;
    std::string shown(folderPath);
    std::size_t segmentStart = 0;
    for (std::size_t i = 0; i <= header.name.size(); ++i) {
        if (i < header.name.size() && !IsSeparator(header.name[i])) {
            continue;
        }
        std::string segment = PathBytes(header.name.substr(segmentStart, i - segmentStart));
        segmentStart = i + 1;
        if (segment.empty() || segment == ".") {
            continue;
        }
        shown += "/" + segment;
        if (i == header.name.size()) {
            fileName = std::move(segment);
        } else {
            folders.push_back(std::move(segment));
        }
    }
    std::string relative;
    for (const std::string& name : folders) {
        relative += (relative.empty() ? "" : "/") + name;
    }
    const platform::Result<UniqueFd> folder =
        platform::OpenFolderBelow(folderFd, relative, true, shown);
    if (!folder) {
        return folder.Error();
    }
    if (fileName.empty()) {
        return {};  // a folder entry
    }

    int method = 0;
    int level = 0;
    if (unzOpenCurrentFile2(archive, &method, &level, 1) != UNZ_OK) {
        return ArchiveFailure("cannot open the entry's data", header.shownName);
    }
    const OpenEntry entry(archive);

    // When unpacking beside the folder, the file this one will replace lends its permission bits
    // (for entries that carry none) and its owner.
    std::optional<struct stat> replaced;
    if (replacedFolderFd >= 0) {
        struct stat info {};
        if (const platform::Result<UniqueFd> old =
                platform::OpenFolderBelow(replacedFolderFd, relative, false, shown);
            old && fstatat(old->Get(), fileName.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISREG(info.st_mode)) {
            replaced = info;
        }
    }

    // The file is replaced as a whole, inside the folder just opened: a link in its place is
    // replaced, not followed. The whole package is flushed to disk once at its end
    // (StagePackage), not file by file.
    platform::AtomicFileOptions options;
    options.links = platform::LinkHandling::ReplaceLink;
    options.mode = ArchiveMode(header.info);
    if (!options.mode && replaced) {
        options.mode = replaced->st_mode & kModeMask;
    }
    options.keptModeBits = kModeMask;
    options.defaultMode = kDefaultMode;
    options.syncToDisk = false;
    // A large file starts on its way to disk at once, while the next entries are unpacked.
    options.startWriteback = header.info.uncompressed_size >= kWritebackBytes;
    options.folderFd = folder->Get();
    platform::AtomicFile file(shown, options);
    if (Status opened = file.Open(); !opened) {
        return opened;
    }
    if (Status copied = CopyEntryData(archive, header,
                                      [&](std::string_view bytes) { return file.Write(bytes); });
        !copied) {
        return copied;
    }
    const timespec time = EntryTime(header.info, header.utcTime);
    const std::array<timespec, 2> times{time, time};
    if (futimens(file.Fd(), times.data()) != 0) {
        return Failure::Disk("cannot set the file's time", shown, errno);
    }
    if (replaced && geteuid() == 0 && fchown(file.Fd(), replaced->st_uid, replaced->st_gid) != 0) {
        return Failure::Disk("cannot give the file its owner", shown, errno);
    }
    return file.Commit();
}

platform::Result<UniqueFd> ClearStaging(int folderFd, const std::string& folder) {
    const std::string download = folder + "/" + program_folder::kDownloadFolder;
    platform::Result<UniqueFd> downloadFd =
        platform::OpenFolderBelow(folderFd, program_folder::kDownloadFolder, true, download);
    if (!downloadFd) {
        return downloadFd;
    }
    // A staging folder of an earlier attempt is of no use: it starts empty.
    if (Status removed = platform::RemoveTree(downloadFd->Get(), program_folder::kStagingName,
                                              download + "/" + program_folder::kStagingName);
        !removed) {
        return removed.Error();
    }
    return downloadFd;
}

Status StageDataFile(int folderFd, int stagingFd, const std::string& staging,
                     const std::string& text) {
    // The new version's record goes with the files: it is swapped in last.
    struct stat old {};
    const bool hadOld =
        fstatat(folderFd, program_folder::kDataFile, &old, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISREG(old.st_mode);
    platform::AtomicFileOptions file;
    file.folderFd = stagingFd;
    file.mode = hadOld ? (old.st_mode & 07777) : kDefaultMode;
    file.keepOwner = false;
    file.syncToDisk = false;
    const std::string shown = staging + "/" + program_folder::kDataFile;
    if (Status written = platform::ReplaceFileContents(shown, text, file); !written) {
        return written;
    }
    if (hadOld && geteuid() == 0 &&
        fchownat(stagingFd, program_folder::kDataFile, old.st_uid, old.st_gid,
                 AT_SYMLINK_NOFOLLOW) != 0) {
        return Failure::Disk("cannot give the file its owner", shown, errno);
    }
    return {};
}

namespace {

// The package's own record, unpacked into the staging folder, must name `version`.
Status CheckPackageVersion(int stagingFd, const std::string& staging,
                           const std::u16string& version) {
    const std::string shown = staging + "/" + program_folder::kDataFile;
    const platform::Result<std::string> text = platform::ReadFileBelow(
        stagingFd, program_folder::kDataFile, CDataFile::kMaxFileSize, shown);
    if (!text) {
        return Failure::Of(FailureKind::Data, "the package has no config.nxdata naming its version",
                           shown);
    }
    CNXDataConfigArr record;
    if (record.Decode(*text) != JSON_OK) {
        return Failure::Of(FailureKind::Data, "the package's config.nxdata cannot be read", shown);
    }
    if (record.updata != version) {
        return Failure::Of(FailureKind::Data,
                           "the package is version \"" + PathBytes(record.updata) +
                               "\", not the offered version \"" + PathBytes(version) + "\"",
                           shown);
    }
    return {};
}

}  // namespace

Status StagePackage(const std::filesystem::path& packagePath,
                    const std::filesystem::path& programFolder, const StageOptions& options) {
    const std::string package = packagePath.string();
    const std::string folder = programFolder.empty() ? "." : programFolder.string();
    const std::string download = folder + "/" + program_folder::kDownloadFolder;
    const std::string staging = download + "/" + program_folder::kStagingName;
    const platform::Result<UniqueFd> folderFd = platform::OpenFolderNoFollow(folder);
    if (!folderFd) {
        return folderFd.Error();
    }
    const platform::Result<UniqueFd> downloadFd = ClearStaging(folderFd->Get(), folder);
    if (!downloadFd) {
        return downloadFd.Error();
    }
    Archive archive(unzOpen64(package.c_str()));
    ZPOS64_T count = 0;
    if (archive) {
        unz_global_info64 global{};
        if (unzGetGlobalInfo64(archive.get(), &global) != UNZ_OK) {
            return ArchiveFailure("cannot read the package's directory", package);
        }
        count = CountEntries(archive.get(), global.number_entry);
        if (Status checked = CheckArchive(archive.get(), count, package, folder); !checked) {
            return checked;
        }
    } else if (!IsEmptyArchive(package)) {
        return ArchiveFailure("the package is no readable zip archive", package);
    }
    const platform::Result<UniqueFd> stagingFd =
        platform::OpenFolderBelow(downloadFd->Get(), program_folder::kStagingName, true, staging);
    if (!stagingFd) {
        return stagingFd.Error();
    }
    for (ZPOS64_T index = 0; index < count; ++index) {
        if (options.cancelled && options.cancelled()) {
            return Failure::Of(FailureKind::Data, "the installation was cancelled", staging);
        }
        if ((index == 0 ? unzGoToFirstFile(archive.get()) : unzGoToNextFile(archive.get())) !=
            UNZ_OK) {
            return ArchiveFailure("cannot read the package's next entry", package);
        }
        if (Status extracted =
                ExtractCurrentEntry(archive.get(), stagingFd->Get(), staging, folderFd->Get());
            !extracted) {
            return extracted;
        }
        if (options.progress) {
            options.progress(index + 1, count);
        }
    }
    if (options.packageVersion) {
        if (Status named = CheckPackageVersion(stagingFd->Get(), staging, *options.packageVersion);
            !named) {
            return named;
        }
    }
    if (options.dataFileText) {
        if (Status staged =
                StageDataFile(folderFd->Get(), stagingFd->Get(), staging, *options.dataFileText);
            !staged) {
            return staged;
        }
    }
    archive.reset();
    if (options.unpacked) {
        options.unpacked();
    }
    return SyncFolderFileSystem(stagingFd->Get(), staging);
}

namespace {

// Stages the package in the folder `target` and swaps it in, holding the download folder's lock.
Status StageAndCommit(const std::filesystem::path& package, const std::string& target) {
    const platform::Result<UniqueFd> folder = platform::OpenFolderNoFollow(target);
    if (!folder) {
        return folder.Error();
    }
    const std::string download = target + "/" + program_folder::kDownloadFolder;
    const platform::Result<UniqueFd> downloadFd =
        platform::OpenFolderBelow(folder->Get(), program_folder::kDownloadFolder, true, download);
    if (!downloadFd) {
        return downloadFd.Error();
    }
    platform::Result<program_folder::InstallLock> lock =
        program_folder::InstallLock::Take(downloadFd->Get(), download);
    if (!lock) {
        unlinkat(folder->Get(), program_folder::kDownloadFolder, AT_REMOVEDIR);
        return lock.Error();
    }
    Status installed = StagePackage(package, target);
    if (installed) {
        installed = program_folder::CommitStaging(target, {}, {});
    } else {
        const std::string staging = download + "/" + program_folder::kStagingName;
        platform::RemoveTree(downloadFd->Get(), program_folder::kStagingName, staging);
    }
    program_folder::ReleaseDownloadFolder(folder->Get(), *lock);
    return installed;
}

}  // namespace

Status InstallPackage(const std::filesystem::path& packagePath,
                      const std::filesystem::path& targetFolder) {
    std::string target = targetFolder.string();
    while (target.size() > 1 && target.back() == '/') {
        target.pop_back();
    }
    if (target.empty()) {
        target = ".";
    }
    // A package that is refused leaves no trace: a folder made for it goes again.
    const bool made = mkdir(target.c_str(), kFolderMode) == 0;
    const Status installed = StageAndCommit(packagePath, target);
    if (!installed && made) {
        rmdir(target.c_str());
    }
    return installed;
}
