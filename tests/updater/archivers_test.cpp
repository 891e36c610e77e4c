// Packages made by the archivers that release managers and members really use, unpacked by the
// updater (StagePackage): Info-ZIP zip (as the release script calls it, without extra fields,
// zip64, reading from a pipe, writing to a pipe), 7-Zip, libarchive's bsdtar, Python's zipfile,
// and a Chinese Windows tool's GBK names (a fixture, tests/updater/data/). Each package must
// unpack to exactly the files it was made from: names, bytes, permission bits and times - the
// times while the updater runs in China (Asia/Shanghai), whatever time zone the archiver ran in.
// The program runs twice in CTest: with the default code page and with QL_CODEPAGE=GBK.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/support/test_files.h"
#include "tests/updater/zip_builder.h"
#include "updater/package_install.h"

namespace {

namespace fs = std::filesystem;
using qltest::NoiseBytes;
using qltest::ReadFile;
using qltest::WriteFile;

// A regular file as the test compares it.
struct FileState {
    std::string data;
    mode_t mode = 0;
    std::time_t modified = 0;

    bool operator==(const FileState&) const = default;
};
using Files = std::map<std::string, FileState>;

std::ostream& operator<<(std::ostream& out, const FileState& file) {
    return out << file.data.size() << " bytes, mode " << std::oct << file.mode << std::dec
               << ", modified " << file.modified;
}

// Every regular file below `root`, by its path relative to it.
Files ReadFiles(const fs::path& root) {
    Files files;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        struct stat info {};
        if (lstat(entry.path().c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
            files[fs::relative(entry.path(), root).string()] = {
                ReadFile(entry.path()), info.st_mode & 07777, info.st_mtim.tv_sec};
        }
    }
    return files;
}

// Runs `command` with sh in `folder`; its exit code.
int RunIn(const fs::path& folder, const std::string& command) {
    const std::string line = "cd '" + folder.string() + "' && " + command;
    const int status = std::system(line.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The files a package is made of: the two programs (the client big enough for zip64 when asked),
// a Chinese name at the top and one in folders. Times lie on even seconds (DOS times have
// 2-second steps), each a little apart.
Files SourceFiles(std::size_t clientBytes) {
    constexpr std::time_t kMadeAt = 1700000000;  // 2023-11-14 22:13:20 UTC
    return {
        {"QLClient", {NoiseBytes(clientBytes, 1), 0755, kMadeAt}},
        {"update", {"#!/bin/sh\n# the updater\n", 0755, kMadeAt + 2}},
        {"说明.txt", {std::string(3000, 'n'), 0644, kMadeAt + 4}},
        {"res/skin/按钮.png", {NoiseBytes(5000, 2), 0644, kMadeAt + 6}},
    };
}

void WriteFiles(const fs::path& root, const Files& files) {
    for (const auto& [path, file] : files) {
        WriteFile(root / path, file.data);
        fs::permissions(root / path, static_cast<fs::perms>(file.mode));
        const timespec times[2] = {{file.modified, 0}, {file.modified, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, (root / path).c_str(), times, 0), 0) << path;
    }
}

class ArchiversTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(m_temp.Path().empty());
        m_source = m_temp.Path() / "source";
        m_program = m_temp.Path() / "program";
        m_package = m_temp.Path() / "package.zip";
    }

    // Unpacks the package beside an empty program folder; the files staged, or the failure.
    platform::Status Stage() {
        fs::remove_all(m_program);
        fs::create_directories(m_program);
        return StagePackage(m_package.u16string(), m_program);
    }
    Files Staged() const { return ReadFiles(m_program / "download/staging"); }

    // The updater runs in China; archivers run in the zone their command line says.
    const qltest::TimeZone m_china{"Asia/Shanghai"};
    qltest::TempFolder m_temp{"ql_archivers"};
    fs::path m_source;
    fs::path m_program;
    fs::path m_package;
};

// Each archiver's package of the same files unpacks to exactly those files. "$PKG" is the
// package's path; the commands run in the folder of the files.
TEST_F(ArchiversTest, EveryArchiversPackageUnpacksToTheFilesItWasMadeOf) {
    constexpr std::size_t kSmall = 300 * 1000;
    constexpr std::size_t kZip64 = 31 * 1000 * 1000;  // the size of a real release's package
    const std::string python = QL_PYTHON;
    const struct {
        const char* archiver;
        std::string command;
        std::size_t clientBytes = kSmall;
    } cases[] = {
        // As release managers call it: DOS times in UTC, the true time in the extended timestamp.
        {"Info-ZIP zip, times in UTC", "TZ=UTC zip -q -r -D \"$PKG\" ."},
        // No extra fields at all: the DOS time is local time, made here in China too.
        {"Info-ZIP zip -X", "TZ=Asia/Shanghai zip -q -r -X \"$PKG\" ."},
        {"Info-ZIP zip -fz (zip64)", "TZ=UTC zip -q -r -fz \"$PKG\" .", kZip64},
        {"Info-ZIP zip writing to a pipe", "TZ=UTC zip -q -r - . | cat > \"$PKG\"", kZip64},
        {"7-Zip", "7z a -tzip -bd \"$PKG\" . > /dev/null"},
        {"bsdtar (libarchive)", "bsdtar --format zip -cf \"$PKG\" ."},
        {"Python zipfile",
         "TZ=Asia/Shanghai '" + python +
             "' -c 'import os, sys, zipfile\n"
             "with zipfile.ZipFile(sys.argv[1], \"w\", zipfile.ZIP_DEFLATED) as z:\n"
             "    for root, folders, files in os.walk(\".\"):\n"
             "        [z.write(os.path.join(root, f)) for f in files]' \"$PKG\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.archiver);
        fs::remove_all(m_source);
        fs::remove(m_package);
        const Files source = SourceFiles(c.clientBytes);
        WriteFiles(m_source, source);
        ASSERT_EQ(RunIn(m_source, "PKG='" + m_package.string() + "' && " + c.command), 0);
        const platform::Status staged = Stage();
        ASSERT_TRUE(staged) << staged.Error().Text();
        EXPECT_EQ(Staged(), source);
    }
}

// The release's packages (scripts/update-package.sh) keep every file's exact time for updaters in
// any time zone (and its DOS time in UTC for the updaters of 1.3 and before).
TEST_F(ArchiversTest, TheReleasesPackageKeepsTheExactTimesOfItsPrograms) {
    Files programs = SourceFiles(1000);
    std::erase_if(programs, [](const auto& file) {
        return file.first != "QLClient" && file.first != "update";
    });
    programs["update"].modified += 1;  // an odd second, which a DOS time cannot hold
    WriteFiles(m_source, programs);
    const fs::path out = m_temp.Path() / "out";
    const std::string root = QL_SOURCE_DIR;
    ASSERT_EQ(RunIn(m_temp.Path(),
                    "env -u SOURCE_DATE_EPOCH bash '" + root +
                        "/scripts/update-package.sh' --build '" QL_BINARY_DIR "' --folder '" +
                        m_source.string() + "' --version 9.9 --out '" + out.string() + "' --key '" +
                        root + "/tools/portal/demo-signing-key' > /dev/null"),
              0);
    fs::copy_file(out / "QLClient-9.9.zip", m_package);
    const platform::Status staged = Stage();
    ASSERT_TRUE(staged) << staged.Error().Text();
    Files files = Staged();
    // The package names its own version beside the programs.
    ASSERT_TRUE(files.contains("config.nxdata"));
    EXPECT_EQ(files["config.nxdata"].data, R"({"updata":"9.9"})");
    EXPECT_EQ(files["config.nxdata"].mode & 0777, 0644u);
    files.erase("config.nxdata");
    EXPECT_EQ(files, programs);
}

// zip reading its data from a pipe stores it as the entry "-" with zip64 sizes in its local
// header.
TEST_F(ArchiversTest, AZip64EntryThatZipReadFromAPipeUnpacks) {
    const std::string client = NoiseBytes(31 * 1000 * 1000, 3);
    WriteFile(m_source / "QLClient", client);
    ASSERT_EQ(RunIn(m_source, "cat QLClient | zip -q '" + m_package.string() + "' -"), 0);
    const platform::Status staged = Stage();
    ASSERT_TRUE(staged) << staged.Error().Text();
    const Files files = Staged();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_TRUE(files.begin()->first == "-" && files.begin()->second.data == client);
}

// A Chinese Windows tool's package: GBK names without the UTF-8 flag (one with a backslash between
// folders), made on MS-DOS (no Unix modes), a DOS time in local time.
TEST_F(ArchiversTest, AWindowsToolsGbkNamesUnpackUnderTheirChineseNames) {
    fs::copy_file(fs::path(QL_SOURCE_DIR) / "tests/updater/data/windows-gbk.zip", m_package);
    const platform::Status staged = Stage();
    ASSERT_TRUE(staged) << staged.Error().Text();
    const std::time_t made = qltest::LocalTime({10, 8, 7, 6, 4, 2024});  // 2024-05-06 07:08:10
    std::string notes;
    for (int i = 0; i < 4; ++i) {
        notes +=
            "\xd0\xc2\xb0\xe6\xcc\xd8\xd0\xd4\xa3\xba\xb8\xfc\xbf\xec\xb5\xc4\xcf\xc2\xd4\xd8"
            "\xa1\xa3\r\n";  // "新版特性：更快的下载。" in GBK
    }
    const Files expected = {
        {"皮肤/按钮.png", {"\x89PNG button", 0644, made}},
        {"说明.txt", {notes, 0644, made}},
        {"资源/图标.ico", {std::string("\x00\x00\x01\x00 icon", 9), 0644, made}},
    };
    EXPECT_EQ(Staged(), expected);
}

// A directory record that leaves its sizes to a zip64 field it does not carry: the sizes are
// unknown, and the package is refused before anything is unpacked.
TEST_F(ArchiversTest, AZip64SizeWithoutItsZip64FieldRefusesThePackage) {
    WriteFiles(m_source, SourceFiles(1000));
    ASSERT_EQ(RunIn(m_source, "zip -q -r -fz '" + m_package.string() + "' ."), 0);
    // The zip64 fields of the directory records (after the first "PK\1\2") get another id.
    std::string zip = ReadFile(m_package);
    const std::size_t directory = zip.find("PK\1\2");
    ASSERT_NE(directory, std::string::npos);
    std::size_t renamed = 0;
    for (std::size_t at = zip.find(std::string("\1\0\x08\0", 4), directory);
         at != std::string::npos; at = zip.find(std::string("\1\0\x08\0", 4), at + 4)) {
        zip[at] = '\x66';
        ++renamed;
    }
    ASSERT_GT(renamed, 0u);
    WriteFile(m_package, zip);
    const platform::Status staged = Stage();
    ASSERT_FALSE(staged);
    EXPECT_NE(staged.Error().Text().find("zip64 field"), std::string::npos)
        << staged.Error().Text();
    EXPECT_FALSE(fs::exists(m_program / "download/staging/QLClient"));
}

}  // namespace
