#include "updater/package_install.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "common/platform/codepage.h"
#include "common/platform/folder_fd.h"
#include "common/program_folder/install_lock.h"
#include "tests/support/compressed.h"
#include "tests/support/test_files.h"
#include "tests/updater/zip_builder.h"

#include <zlib.h>

namespace {

namespace fs = std::filesystem;
using qltest::Entry;
using qltest::LocalTime;
using qltest::NoiseBytes;
using qltest::ReadFile;
using qltest::UnixEntry;
using qltest::WriteFile;
using qltest::WriteZip;
using qltest::ZipEntry;
using testing::ElementsAre;
using testing::IsEmpty;

// A scratch root holding the program folder "program" and the package file.
class InstallTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(m_temp.Path().empty());
        m_root = m_temp.Path();
        m_target = m_root / "program";
        m_package = m_root / "package.zip";
    }

    platform::Status Install(const std::vector<ZipEntry>& entries) {
        EXPECT_TRUE(WriteZip(m_package.string(), entries));
        return InstallFile(m_package);
    }
    platform::Status InstallFile(const fs::path& package) {
        return InstallPackage(package.u16string(), m_target.u16string());
    }

    static mode_t Mode(const fs::path& path) {
        struct stat info {};
        stat(path.c_str(), &info);
        return info.st_mode & 07777;
    }

    // Every path under the scratch root except the package, relative to the root.
    std::set<std::string> Tree() const {
        std::set<std::string> paths;
        for (const auto& entry : fs::recursive_directory_iterator(m_root)) {
            if (entry.path() != m_package) {
                paths.insert(fs::relative(entry.path(), m_root).string());
            }
        }
        return paths;
    }

    qltest::TempFolder m_temp{"ql_install"};
    fs::path m_root;
    fs::path m_target;
    fs::path m_package;
};

TEST_F(InstallTest, APackageIsUnpackedWithFoldersTimesAndPermissions) {
    const std::string library = NoiseBytes(300000, 1);
    WriteFile(m_target / "QLClient", "old client");
    WriteFile(m_target / "keep.txt", "not in the package");
    ZipEntry dated = Entry("sub/dir/file.dll", library);
    dated.time = {30, 45, 13, 15, 6, 2019};  // 2019-07-15 13:45:30, local time
    const platform::Status installed = Install({
        UnixEntry("QLClient", "new client", S_IFREG | 0755), dated,
        Entry("res\\skin\\button.png", "png"), Entry("empty/", ""),
        UnixEntry("tools/run.sh", "#!/bin/sh\n", S_IFREG | 04755),  // set-id bits are dropped
    });
    ASSERT_TRUE(installed);

    // The times come first: reading a file may update its access time.
    const std::time_t stamp = LocalTime(dated.time);
    struct stat info {};
    ASSERT_EQ(stat((m_target / "sub/dir/file.dll").c_str(), &info), 0);
    EXPECT_EQ(info.st_mtim.tv_sec, stamp);
    EXPECT_EQ(info.st_atim.tv_sec, stamp);
    EXPECT_EQ(ReadFile(m_target / "QLClient"), "new client");
    EXPECT_EQ(Mode(m_target / "QLClient"), 0755u);
    EXPECT_EQ(ReadFile(m_target / "sub/dir/file.dll"), library);
    EXPECT_EQ(ReadFile(m_target / "res/skin/button.png"), "png");
    EXPECT_TRUE(fs::is_directory(m_target / "empty"));
    EXPECT_EQ(Mode(m_target / "tools/run.sh"), 0755u);
    EXPECT_EQ(ReadFile(m_target / "keep.txt"), "not in the package");

    // The client it replaced is kept as the previous version, until the new one started well.
    EXPECT_THAT(
        Tree(),
        ElementsAre("program", "program/QLClient", "program/download", "program/download/previous",
                    "program/download/previous/backup", "program/download/previous/backup/QLClient",
                    "program/download/previous/journal", "program/empty", "program/keep.txt",
                    "program/res", "program/res/skin", "program/res/skin/button.png", "program/sub",
                    "program/sub/dir", "program/sub/dir/file.dll", "program/tools",
                    "program/tools/run.sh"));
    EXPECT_EQ(ReadFile(m_target / "download/previous/backup/QLClient"), "old client");
}

TEST_F(InstallTest, FilesWithoutStoredPermissionsKeepThoseOfTheFileTheyReplace) {
    WriteFile(m_target / "QLClient", "old");
    fs::permissions(m_target / "QLClient", fs::perms(0750));
    ASSERT_TRUE(Install({Entry("QLClient", "new"), Entry("readme.txt", "new file")}));
    EXPECT_EQ(Mode(m_target / "QLClient"), 0750u);
    EXPECT_EQ(Mode(m_target / "readme.txt"), 0644u);
}

TEST_F(InstallTest, ASymbolicLinkEntryBecomesAPlainFile) {
    ASSERT_TRUE(Install({UnixEntry("libfoo.so", "/etc/passwd", S_IFLNK | 0777)}));
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(m_target / "libfoo.so")));
    EXPECT_EQ(ReadFile(m_target / "libfoo.so"), "/etc/passwd");
    EXPECT_EQ(Mode(m_target / "libfoo.so"), 0644u);
}

TEST_F(InstallTest, AnEmptyPackageSucceedsWithoutWritingAnything) {
    ASSERT_TRUE(Install({}));
    EXPECT_THAT(Tree(), ElementsAre("program"));
}

// minizip's writer leaves the count 0xFFFF ("see the ZIP64 record") in an archive of more
// entries without writing that record: the whole directory still gets installed, not only its
// first 65,535 entries.
TEST_F(InstallTest, AnArchiveOfMoreEntriesThanItsDirectoryRecordCountsIsInstalledWhole) {
    constexpr int kCount = 65537;
    std::vector<ZipEntry> entries;
    for (int i = 0; i < kCount; ++i) {
        entries.push_back(Entry("d" + std::to_string(i % 50) + "/" + std::to_string(i), ""));
    }
    ASSERT_TRUE(WriteZip(m_package.string(), entries));
    fs::create_directories(m_target);
    std::uint64_t total = 0;
    StageOptions options;
    options.progress = [&](std::uint64_t, std::uint64_t all) { total = all; };
    const platform::Status staged = StagePackage(m_package.u16string(), m_target, options);
    ASSERT_TRUE(staged) << staged.Error().Text();
    EXPECT_EQ(total, static_cast<std::uint64_t>(kCount));
    EXPECT_TRUE(fs::exists(m_target / "download/staging/d36/65536"));
    ASSERT_TRUE(InstallFile(m_package));
    EXPECT_TRUE(fs::exists(m_target / "d36/65536"));
}

TEST_F(InstallTest, WhatIsNoZipArchiveFailsAndWritesNothing) {
    WriteFile(m_package, "<html>404 Not Found</html>");
    EXPECT_FALSE(InstallFile(m_package));
    EXPECT_FALSE(InstallFile(m_root / "missing.zip"));

    // A package cut short by a broken download.
    ASSERT_TRUE(WriteZip(m_package.string(), {Entry("a.txt", NoiseBytes(100000, 2))}));
    const std::string whole = ReadFile(m_package);
    WriteFile(m_package, whole.substr(0, whole.size() / 2));
    EXPECT_FALSE(InstallFile(m_package));
    EXPECT_THAT(Tree(), IsEmpty());
}

// Nothing of a package that fails while it is unpacked reaches the folder: not the entry that
// failed, nor those before it, nor a temporary file.
TEST_F(InstallTest, AnEntryWithBadDataInstallsNothingOfThePackage) {
    WriteFile(m_target / "first.txt", "old first");
    WriteFile(m_target / "data.bin", "old data");
    ZipEntry damaged = Entry("data.bin", "new data that does not match");
    damaged.wrongCrc = 0x12345678;
    EXPECT_FALSE(Install({Entry("first.txt", "new first"), damaged, Entry("last.txt", "x")}));

    EXPECT_EQ(ReadFile(m_target / "first.txt"), "old first");
    EXPECT_EQ(ReadFile(m_target / "data.bin"), "old data");
    EXPECT_THAT(Tree(), ElementsAre("program", "program/data.bin", "program/first.txt"));
}

TEST_F(InstallTest, CorruptCompressedDataFailsTheEntry) {
    WriteFile(m_target / "big.bin", "old");
    ASSERT_TRUE(WriteZip(m_package.string(), {Entry("big.bin", NoiseBytes(200000, 3))}));
    std::string bytes = ReadFile(m_package);
    for (size_t i = 1000; i < 1100; ++i) {
        bytes[i] = static_cast<char>(~bytes[i]);
    }
    WriteFile(m_package, bytes);
    EXPECT_FALSE(InstallFile(m_package));
    EXPECT_EQ(ReadFile(m_target / "big.bin"), "old");
    EXPECT_THAT(Tree(), ElementsAre("program", "program/big.bin"));
}

TEST_F(InstallTest, NamesThatWouldLeaveTheFolderFailBeforeAnythingIsWritten) {
    const char* names[] = {
        "../evil.txt",  "sub/../../evil.txt", "sub\\..\\..\\evil.txt",
        "..\\evil.txt", "/tmp/evil.txt",      "\\evil.txt",
        "C:evil.txt",   "c:\\evil.txt",       "sub/C:/evil.txt",
        "sub/..",       "newdir/../evil.txt",
    };
    for (const char* name : names) {
        std::error_code error;
        fs::remove_all(m_target, error);
        EXPECT_FALSE(Install({Entry("ok.txt", "fine"), Entry(name, "evil")})) << name;
        EXPECT_THAT(Tree(), IsEmpty()) << name << ": the whole package is refused";
    }
}

TEST_F(InstallTest, NamesOf260BytesOrMoreAreRefused) {
    // Folders keep each element under the file system's limit of 255 bytes.
    const std::string folders = std::string(200, 'd') + "/" + std::string(40, 'e') + "/";
    const std::string longest = folders + std::string(259 - folders.size(), 'f');
    ASSERT_TRUE(Install({Entry(longest, "fits")}));
    EXPECT_EQ(ReadFile(m_target / longest), "fits");

    std::error_code error;
    fs::remove_all(m_target, error);
    EXPECT_FALSE(Install({Entry(longest + "g", "too long")}));
    EXPECT_THAT(Tree(), IsEmpty());
}

// Info-ZIP's Unicode path field for an entry stored as `stored`: version 1, the CRC-32 of the
// stored name (`crc` when given, as a field left stale by a renaming tool would hold), the name
// in UTF-8.
std::string UnicodePathField(const std::string& stored, const std::string& name,
                             std::optional<uint32_t> crc = std::nullopt) {
    const uint32_t sum = crc.value_or(static_cast<uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(stored.data()), static_cast<uInt>(stored.size()))));
    const std::size_t size = 5 + name.size();
    std::string field = {'\x75', '\x70', static_cast<char>(size & 0xff),
                         static_cast<char>(size >> 8), '\x01'};
    for (int shift = 0; shift < 32; shift += 8) {
        field += static_cast<char>(sum >> shift & 0xff);
    }
    return field + name;
}

// Run twice: with the default code page and with QL_CODEPAGE=GBK (a test of its own in CTest).
// Each archiver's way of storing a Chinese name installs under the same name in both.
TEST_F(InstallTest, NamesInUtf8OrGbkInstallUnderTheirNameWhateverTheCodePage) {
    struct Case {
        const char* archiver;
        ZipEntry entry;
        std::string installedAs;
    };
    std::vector<Case> cases = {
        {"flagged UTF-8 (7-Zip, bsdtar, Python)", Entry("说明/新版.txt", "flagged"),
         "说明/新版.txt"},
        {"UTF-8 without the flag (Info-ZIP on Unix)", Entry("中文/utf8.txt", "unflagged"),
         "中文/utf8.txt"},
        // "中文\说明.txt" in GBK, as a Chinese Windows tool stores it.
        {"GBK without the flag (Windows)", Entry("\xd6\xd0\xce\xc4\\\xcb\xb5\xc3\xf7.txt", "gbk"),
         "中文/说明.txt"},
        // A name no code page reads, with the name in Info-ZIP's Unicode path field.
        {"Unicode path field", Entry("\x80\xff.ico", "unicode path"), "图标.ico"},
        {"stale Unicode path field", Entry("plain.txt", "stale field"), "plain.txt"},
    };
    cases[0].entry.utf8Name = true;
    cases[3].entry.extra = UnicodePathField(cases[3].entry.name, "图标.ico");
    cases[4].entry.extra = UnicodePathField("renamed.txt", "other.txt");
    std::vector<ZipEntry> entries;
    for (const Case& c : cases) {
        entries.push_back(c.entry);
    }
    const platform::Status installed = Install(entries);
    ASSERT_TRUE(installed) << installed.Error().Text();
    std::set<std::string> expected = {"program", "program/说明", "program/中文"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.archiver);
        EXPECT_EQ(ReadFile(m_target / c.installedAs), c.entry.data);
        expected.insert("program/" + c.installedAs);
    }
    EXPECT_EQ(Tree(), expected);
}

// A name that no rule reads refuses the whole package, naming the entry by its bytes: the entry is
// never skipped while the rest installs as a success.
TEST_F(InstallTest, AGbkOrUtf8NameThatDoesNotDecodeRefusesThePackage) {
    ZipEntry flagged = Entry("\xff\xfe.txt", "flagged, but not UTF-8");
    flagged.utf8Name = true;
    const struct {
        ZipEntry entry;
        std::string cause;
    } cases[] = {
        {flagged, "marked as UTF-8 but is not valid UTF-8"},
        {Entry("sub/\x80\xff.txt", "in no code page"),
         "neither UTF-8 nor " + platform::PackageNameCodePage().Name()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cause);
        std::error_code error;
        fs::remove_all(m_target, error);
        const platform::Status installed = Install({Entry("first.txt", "fine"), c.entry});
        ASSERT_FALSE(installed);
        EXPECT_EQ(installed.Error().kind, platform::FailureKind::Archive);
        EXPECT_NE(installed.Error().Text().find(c.cause), std::string::npos)
            << installed.Error().Text();
        // The bytes that are no text are shown as escapes.
        EXPECT_NE(installed.Error().path.find("\\xff"), std::string::npos)
            << installed.Error().path;
        EXPECT_THAT(Tree(), IsEmpty());
    }
}

// Little-endian bytes of `value`.
std::string LittleEndian(uint64_t value, int bytes) {
    std::string text;
    for (int i = 0; i < bytes; ++i) {
        text += static_cast<char>(value >> (8 * i) & 0xff);
    }
    return text;
}

// Info-ZIP's extended timestamp: flags (bit 0: the modification time follows), then the times.
std::string ExtendedTimestampField(uint8_t flags, uint32_t modified) {
    const std::string data = std::string(1, static_cast<char>(flags)) + LittleEndian(modified, 4);
    return LittleEndian(0x5455, 2) + LittleEndian(data.size(), 2) + data;
}

// The NTFS field: 4 reserved bytes, then attribute 1 with the modification, access and creation
// times in 100 ns steps since 1601 (7-Zip writes it).
std::string NtfsField(uint64_t modified) {
    const std::string data = std::string(4, '\0') + LittleEndian(1, 2) + LittleEndian(24, 2) +
                             LittleEndian(modified, 8) + std::string(16, '\0');
    return LittleEndian(0x000a, 2) + LittleEndian(data.size(), 2) + data;
}

// An entry's UTC time (NTFS field first, then the extended timestamp) is the file's time
// wherever the package is installed; a DOS time alone stays local time.
TEST_F(InstallTest, AUtcTimeInTheExtraFieldsWinsOverTheLocalDosTime) {
    const qltest::TimeZone china("Asia/Shanghai");
    constexpr uint32_t kUnixTime = 1700000000;             // 2023-11-14 22:13:20 UTC
    constexpr uint64_t kNtfsTime = 133444736005000007ULL;  // 2023-11-14 22:13:20.5000007 UTC
    const struct {
        const char* what;
        std::string extra;
        timespec expected;  // {0, 0}: the DOS time read as local time
    } cases[] = {
        {"DOS time only", "", {0, 0}},
        {"extended timestamp", ExtendedTimestampField(0x3, kUnixTime), {kUnixTime, 0}},
        {"NTFS times", NtfsField(kNtfsTime), {kUnixTime, 500000700}},
        {"both",
         ExtendedTimestampField(0x1, kUnixTime + 60) + NtfsField(kNtfsTime),
         {kUnixTime, 500000700}},
        {"extended timestamp without its modification time",
         ExtendedTimestampField(0x2, 5),
         {0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ZipEntry entry = Entry("QLClient", "client");
        entry.extra = c.extra;
        ASSERT_TRUE(Install({entry}));
        struct stat info {};
        ASSERT_EQ(stat((m_target / "QLClient").c_str(), &info), 0);
        const timespec expected =
            c.expected.tv_sec == 0 ? timespec{LocalTime(entry.time), 0} : c.expected;
        EXPECT_EQ(info.st_mtim.tv_sec, expected.tv_sec);
        EXPECT_EQ(info.st_mtim.tv_nsec, expected.tv_nsec);
        EXPECT_EQ(info.st_atim.tv_sec, expected.tv_sec);
    }
}

// Run with QL_CODEPAGE=GBK (a test of its own in CTest).
TEST_F(InstallTest, GbkNamesWithoutTheUtf8FlagUseTheProcessCodePage) {
    if (platform::ProcessCodePage().Name() != "GBK") {
        GTEST_SKIP() << "needs QL_CODEPAGE=GBK";
    }
    // "中文\说明.txt" in GBK, and the same name in UTF-8 with the flag.
    ZipEntry gbk = Entry("\xd6\xd0\xce\xc4\\\xcb\xb5\xc3\xf7.txt", "gbk");
    ZipEntry utf8 = Entry("中文/utf8.txt", "utf8");
    utf8.utf8Name = true;
    ASSERT_TRUE(Install({gbk, utf8}));
    EXPECT_EQ(ReadFile(m_target / "中文/说明.txt"), "gbk");
    EXPECT_EQ(ReadFile(m_target / "中文/utf8.txt"), "utf8");
}

TEST_F(InstallTest, AFailureNamesTheEntryOrFileAndWhatWasWrong) {
    ZipEntry damaged = Entry("bin/data.bin", "new data that does not match");
    damaged.wrongCrc = 0x12345678;
    const std::string longName = std::string(200, 'd') + "/" + std::string(60, 'f');
    struct Case {
        const char* what;
        std::function<platform::Status()> install;
        platform::FailureKind kind;
        std::string text;  // in the cause
        std::string path;  // the cause's path ends with it
    };
    const std::vector<Case> cases = {
        {"no archive",
         [&] {
             WriteFile(m_package, "<html>404 Not Found</html>");
             return InstallFile(m_package);
         },
         platform::FailureKind::Archive, "no readable zip archive", "package.zip"},
        {"checksum", [&] { return Install({damaged}); }, platform::FailureKind::Archive,
         "does not match its checksum", "bin/data.bin"},
        {"escaping name", [&] { return Install({Entry("../evil.txt", "evil")}); },
         platform::FailureKind::Archive, "outside the program folder", "../evil.txt"},
        {"long name", [&] { return Install({Entry(longName, "x")}); },
         platform::FailureKind::Archive, "260 bytes or more", "fff"},
        {"file over a folder",
         [&] {
             fs::create_directories(m_target / "plugins");
             return Install({Entry("plugins", "a file now")});
         },
         platform::FailureKind::Disk, "not a regular file", "program/plugins"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const platform::Status status = c.install();
        ASSERT_FALSE(status);
        EXPECT_EQ(status.Error().kind, c.kind);
        EXPECT_NE(status.Error().Text().find(c.text), std::string::npos) << status.Error().Text();
        EXPECT_TRUE(status.Error().path.ends_with(c.path)) << status.Error().path;
    }
}

TEST_F(InstallTest, AFileReplacesALinkInItsPlaceWithoutWritingThroughIt) {
    WriteFile(m_root / "outside.txt", "outside");
    fs::create_directories(m_target);
    fs::create_symlink(m_root / "outside.txt", m_target / "QLClient");
    ASSERT_TRUE(Install({Entry("QLClient", "new")}));
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(m_target / "QLClient")));
    EXPECT_EQ(ReadFile(m_target / "QLClient"), "new");
    EXPECT_EQ(ReadFile(m_root / "outside.txt"), "outside");
}

TEST_F(InstallTest, AFolderOfAnEntrysPathThatIsALinkIsNeverFollowed) {
    fs::create_directories(m_root / "outside");
    fs::create_directories(m_target);
    fs::create_symlink(m_root / "outside", m_target / "res");
    const platform::Status installed = Install({Entry("res/skin/bg.png", "png")});
    ASSERT_FALSE(installed);
    EXPECT_NE(installed.Error().Text().find("symbolic link"), std::string::npos)
        << installed.Error().Text();
    EXPECT_TRUE(fs::is_symlink(m_target / "res"));
    EXPECT_TRUE(fs::is_empty(m_root / "outside"));
}

// While another program holds the download folder's lock (an updater at work, or the repair at a
// program's start), nothing is installed and the cause says why.
TEST_F(InstallTest, AFolderWhoseDownloadFolderIsLockedIsLeftAlone) {
    WriteFile(m_target / "QLClient", "old client");
    fs::create_directories(m_target / "download");
    const platform::Result<platform::UniqueFd> download =
        platform::OpenFolderNoFollow((m_target / "download").string());
    ASSERT_TRUE(download);
    const platform::Result<program_folder::InstallLock> held =
        program_folder::InstallLock::Take(download->Get(), "download");
    ASSERT_TRUE(held);

    const platform::Status installed = Install({Entry("QLClient", "new client")});
    ASSERT_FALSE(installed);
    EXPECT_NE(installed.Error().Text().find("another program works in the program folder"),
              std::string::npos)
        << installed.Error().Text();
    EXPECT_EQ(ReadFile(m_target / "QLClient"), "old client");
    EXPECT_THAT(Tree(), ElementsAre("program", "program/QLClient", "program/download",
                                    "program/download/install.lock"));
}

TEST_F(InstallTest, AFileCannotReplaceAFolder) {
    fs::create_directories(m_target / "plugins" / "inner");
    EXPECT_FALSE(Install({Entry("plugins", "a file now")}));
    EXPECT_TRUE(fs::is_directory(m_target / "plugins" / "inner"));
    EXPECT_THAT(Tree(), ElementsAre("program", "program/plugins", "program/plugins/inner"));
}

}  // namespace

// --- The archive rules ---------------------------------------------------------------------------

namespace {

// Raw deflate data of `bytes`.
std::string Deflate(const std::string& bytes) {
    return qltest::Compressed(bytes, -MAX_WBITS);
}

uint32_t Crc(const std::string& bytes) {
    return static_cast<uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
}

ZipEntry RawEntry(std::string name, std::string data, int method, uint32_t crc, uint64_t size,
                  unsigned long flags = 0) {
    ZipEntry entry = Entry(std::move(name), std::move(data));
    entry.raw = ZipEntry::Raw{method, crc, size, flags};
    return entry;
}

// `total` zero bytes as one deflated entry, made without compressing them all: after a full
// flush the compressor starts afresh, so every further block of zeros compresses to the same
// bytes, which are repeated.
ZipEntry ZerosEntry(std::string name, uint64_t total) {
    constexpr std::size_t kBlock = 16 * 1024 * 1024;
    const std::string zeros(kBlock, '\0');
    z_stream stream{};
    deflateInit2(&stream, 9, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    const auto compress = [&](int flush) {
        std::string out(deflateBound(&stream, kBlock) + 64, '\0');
        stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.data()));
        stream.avail_in = flush == Z_FINISH ? 0 : static_cast<uInt>(kBlock);
        stream.next_out = reinterpret_cast<Bytef*>(out.data());
        stream.avail_out = static_cast<uInt>(out.size());
        deflate(&stream, flush);
        out.resize(out.size() - stream.avail_out);
        return out;
    };
    const uint64_t blocks = total / kBlock;
    std::string data = compress(Z_FULL_FLUSH);
    const std::string repeated = compress(Z_FULL_FLUSH);
    for (uint64_t i = 2; i < blocks; ++i) {
        data += repeated;
    }
    data += repeated + compress(Z_FINISH);
    deflateEnd(&stream);
    const uLong blockCrc = crc32(0, reinterpret_cast<const Bytef*>(zeros.data()), kBlock);
    uLong crc = blockCrc;
    for (uint64_t i = 1; i < blocks; ++i) {
        crc = crc32_combine64(crc, blockCrc, kBlock);
    }
    return RawEntry(std::move(name), std::move(data), Z_DEFLATED, static_cast<uint32_t>(crc),
                    blocks * kBlock);
}

// Makes the central directory's second entry point at the first entry's local header, so that
// both entries share their data (the two names must be of the same length).
std::string WithSecondEntryOverFirst(std::string zip) {
    const auto read32 = [&](std::size_t at) {
        return static_cast<uint32_t>(static_cast<unsigned char>(zip[at])) |
               static_cast<uint32_t>(static_cast<unsigned char>(zip[at + 1])) << 8 |
               static_cast<uint32_t>(static_cast<unsigned char>(zip[at + 2])) << 16 |
               static_cast<uint32_t>(static_cast<unsigned char>(zip[at + 3])) << 24;
    };
    const auto read16 = [&](std::size_t at) {
        return static_cast<uint32_t>(static_cast<unsigned char>(zip[at])) |
               static_cast<uint32_t>(static_cast<unsigned char>(zip[at + 1])) << 8;
    };
    const std::size_t end = zip.rfind(std::string("PK\5\6", 4));
    const std::size_t first = read32(end + 16);  // the central directory's offset
    const std::size_t second =
        first + 46 + read16(first + 28) + read16(first + 30) + read16(first + 32);
    for (int i = 0; i < 4; ++i) {
        zip[second + 42 + static_cast<std::size_t>(i)] =
            zip[first + 42 + static_cast<std::size_t>(i)];
    }
    return zip;
}

}  // namespace

TEST_F(InstallTest, EveryArchiveRuleRefusesItsPackageAndLeavesTheFolderAsItWas) {
    const std::string client = "new client";
    const std::string big = NoiseBytes(100000, 9);
    struct Case {
        const char* what;
        std::function<bool()> write;  // writes the package file
        std::string cause;
    };
    const std::vector<Case> cases = {
        {"bzip2",
         [&] {
             return WriteZip(
                 m_package.string(),
                 {Entry("readme.txt", "x"), RawEntry("QLClient", "BZh91AY&SY compressed bytes", 12,
                                                     Crc(client), client.size())});
         },
         "compressed with method 12"},
        {"LZMA",
         [&] {
             return WriteZip(m_package.string(), {RawEntry("QLClient", "\x09\x14\x05\x00lzma bytes",
                                                           14, Crc(client), client.size())});
         },
         "compressed with method 14"},
        {"encrypted",
         [&] {
             return WriteZip(m_package.string(), {Entry("readme.txt", "x"),
                                                  RawEntry("QLClient", Deflate(client), Z_DEFLATED,
                                                           Crc(client), client.size(), 0x1)});
         },
         "encrypted entry"},
        {"overlapping entries",
         [&] {
             const bool ok =
                 WriteZip(m_package.string(), {Entry("QLClien1", big), Entry("QLClien2", big)});
             qltest::WriteFile(m_package, WithSecondEntryOverFirst(qltest::ReadFile(m_package)));
             return ok;
         },
         "entries overlap"},
        {"3 GiB of zeros in a few MiB",
         [&] {
             return WriteZip(m_package.string(), {ZerosEntry("QLClient", 3ULL << 30)}) &&
                    fs::file_size(m_package) < (8u << 20);
         },
         "2 GiB or more"},
        {"more than 100,000 entries",
         [&] {
             // Python's writer (minizip's cannot count past 65,535 entries).
             const std::string command =
                 "python3 -c 'import sys, zipfile\n"
                 "with zipfile.ZipFile(sys.argv[1], \"w\") as z:\n"
                 "    [z.writestr(\"f/%d\" % i, \"\") for i in range(" +
                 std::to_string(kMaxPackageEntries + 1) + ")]' " + m_package.string();
             return std::system(command.c_str()) == 0;
         },
         "more than 100000 entries"},
        {"an entry larger than it declares",
         [&] {
             return WriteZip(m_package.string(), {RawEntry("QLClient", Deflate(big), Z_DEFLATED,
                                                           Crc(big.substr(0, 1000)), 1000)});
         },
         "more bytes than it declares"},
        {"an entry smaller than it declares",
         [&] {
             return WriteZip(m_package.string(), {RawEntry("QLClient", Deflate(client), Z_DEFLATED,
                                                           Crc(client), client.size() + 1)});
         },
         "fewer bytes than it declares"},
        {"a stored entry whose sizes differ",
         [&] {
             return WriteZip(m_package.string(),
                             {RawEntry("QLClient", client, 0, Crc(client), client.size() + 5)});
         },
         "two sizes differ"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::error_code error;
        fs::remove_all(m_target, error);
        WriteFile(m_target / "QLClient", "old client");
        ASSERT_TRUE(c.write());
        const platform::Status installed = InstallFile(m_package);
        ASSERT_FALSE(installed);
        EXPECT_NE(installed.Error().Text().find(c.cause), std::string::npos)
            << installed.Error().Text();
        EXPECT_THAT(Tree(), ElementsAre("program", "program/QLClient"));
        EXPECT_EQ(ReadFile(m_target / "QLClient"), "old client");
    }
}

// The unpacked size must fit in the folder's file system with a tenth to spare: a package that
// does not is refused before a byte is written, so a full disk never ends the unpacking halfway.
TEST_F(InstallTest, APackageThatDoesNotFitTheFreeSpaceIsRefusedBeforeAnythingIsWritten) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "a small file system of its own needs root (mount)";
    }
    const fs::path mountPoint = m_root / "small";
    fs::create_directory(mountPoint);
    ASSERT_EQ(mount("tmpfs", mountPoint.c_str(), "tmpfs", 0, "size=1m"), 0) << strerror(errno);
    const fs::path folder = mountPoint / "program";
    WriteFile(folder / "QLClient", "old client");
    struct Case {
        const char* what;
        std::uint64_t size;
        bool fits;
    };
    // 1 MiB in all, a few KiB of it taken.
    const std::vector<Case> cases = {
        {"well inside", 256 * 1024, true},
        {"more than there is", 2 * 1024 * 1024, false},
        {"fits, but not with a tenth to spare", 960 * 1024, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(
            WriteZip(m_package.string(), {Entry("lib/data.bin", std::string(c.size, 'z'))}));
        const platform::Status staged = StagePackage(m_package.u16string(), folder);
        EXPECT_EQ(static_cast<bool>(staged), c.fits) << (staged ? "" : staged.Error().Text());
        if (!c.fits) {
            EXPECT_NE(staged.Error().Text().find("not enough free space"), std::string::npos)
                << staged.Error().Text();
            EXPECT_FALSE(fs::exists(folder / "download/staging/lib"));
        }
        EXPECT_EQ(ReadFile(folder / "QLClient"), "old client");
        fs::remove_all(folder / "download");
    }
    umount2(mountPoint.c_str(), MNT_DETACH);
}

TEST_F(InstallTest, ModesFromTheArchiveNeverLetOthersWrite) {
    WriteFile(m_target / "kept.sh", "old");
    fs::permissions(m_target / "kept.sh", fs::perms(0777));
    ASSERT_TRUE(Install({UnixEntry("QLClient", "client", S_IFREG | 0777),
                         UnixEntry("shared.txt", "text", S_IFREG | 0666),
                         UnixEntry("tools/setid", "x", S_IFREG | 06777), Entry("kept.sh", "new")}));
    EXPECT_EQ(Mode(m_target / "QLClient"), 0755u);
    EXPECT_EQ(Mode(m_target / "shared.txt"), 0644u);
    EXPECT_EQ(Mode(m_target / "tools/setid"), 0755u);
    EXPECT_EQ(Mode(m_target / "kept.sh"), 0755u) << "nor a mode kept from the file replaced";
}

// Unpacking beside the folder: the folder itself is not touched; the staging folder holds the
// package and the new data file; a file the package will replace lends its mode to an entry that
// carries none; a damaged entry fails with the folder as it was.
TEST_F(InstallTest, StagingUnpacksBesideTheFolderAndLeavesTheFolderAlone) {
    WriteFile(m_target / "QLClient", "old client");
    fs::permissions(m_target / "QLClient", fs::perms(0755));
    WriteFile(m_target / "config.nxdata", R"({"updata":"1.3"})");
    fs::permissions(m_target / "config.nxdata", fs::perms(0640));
    const fs::path staging = m_target / "download/staging";
    WriteFile(staging / "left-over.txt", "an earlier attempt's");
    // (the large file is handed to the disk as soon as it is unpacked)
    const std::string large = NoiseBytes(600000, 31);
    ASSERT_TRUE(WriteZip(m_package.string(), {Entry("QLClient", "new client"),
                                              Entry("res/a.txt", "a"), Entry("res/large", large)}));
    std::vector<std::uint64_t> progress;
    StageOptions options;
    options.progress = [&](std::uint64_t done, std::uint64_t total) {
        EXPECT_EQ(total, 3u);
        progress.push_back(done);
    };
    options.dataFileText = R"({"updata":"1.4"})";
    // The package may go once everything is unpacked, before the flush.
    int unpackedCalls = 0;
    options.unpacked = [&] {
        ++unpackedCalls;
        EXPECT_EQ(progress.size(), 3u);
        EXPECT_TRUE(fs::exists(staging / "config.nxdata"));
        EXPECT_TRUE(fs::remove(m_package));
    };
    const platform::Status staged = StagePackage(m_package.u16string(), m_target, options);
    ASSERT_TRUE(staged) << staged.Error().Text();
    EXPECT_EQ(unpackedCalls, 1);
    EXPECT_EQ(progress, (std::vector<std::uint64_t>{1, 2, 3}));
    EXPECT_EQ(ReadFile(staging / "res/large"), large);
    EXPECT_EQ(ReadFile(m_target / "QLClient"), "old client");
    EXPECT_EQ(ReadFile(m_target / "config.nxdata"), R"({"updata":"1.3"})");
    EXPECT_FALSE(fs::exists(m_target / "res"));
    EXPECT_EQ(ReadFile(staging / "QLClient"), "new client");
    EXPECT_EQ(Mode(staging / "QLClient"), 0755u) << "the mode of the file it replaces";
    EXPECT_EQ(ReadFile(staging / "res/a.txt"), "a");
    EXPECT_EQ(ReadFile(staging / "config.nxdata"), R"({"updata":"1.4"})");
    EXPECT_EQ(Mode(staging / "config.nxdata"), 0640u);
    EXPECT_FALSE(fs::exists(staging / "left-over.txt"));

    const std::string data = "payload";
    ASSERT_TRUE(
        WriteZip(m_package.string(), {RawEntry("bad.bin", data, 0, Crc(data) ^ 1, data.size())}));
    unpackedCalls = 0;
    options.progress = nullptr;
    const platform::Status damaged = StagePackage(m_package.u16string(), m_target, options);
    ASSERT_FALSE(damaged);
    EXPECT_EQ(damaged.Error().kind, platform::FailureKind::Archive);
    EXPECT_EQ(unpackedCalls, 0) << "a package that failed to unpack is not done with";
    EXPECT_EQ(ReadFile(m_target / "QLClient"), "old client");
    EXPECT_FALSE(fs::exists(m_target / "bad.bin"));
}
