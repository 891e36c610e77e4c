#include "updater/package_install.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <ctime>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "common/platform/codepage.h"
#include "tests/support/test_files.h"
#include "tests/updater/zip_builder.h"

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

    EXPECT_THAT(Tree(),
                ElementsAre("program", "program/QLClient", "program/empty", "program/keep.txt",
                            "program/res", "program/res/skin", "program/res/skin/button.png",
                            "program/sub", "program/sub/dir", "program/sub/dir/file.dll",
                            "program/tools", "program/tools/run.sh"));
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

TEST_F(InstallTest, AnEntryWithBadDataLeavesTheOldFileAndNoTemporaryFile) {
    WriteFile(m_target / "first.txt", "old first");
    WriteFile(m_target / "data.bin", "old data");
    ZipEntry damaged = Entry("data.bin", "new data that does not match");
    damaged.wrongCrc = 0x12345678;
    EXPECT_FALSE(Install({Entry("first.txt", "new first"), damaged, Entry("last.txt", "x")}));

    EXPECT_EQ(ReadFile(m_target / "first.txt"), "new first");  // earlier entries stay replaced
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
        EXPECT_THAT(Tree(), ElementsAre("program", "program/ok.txt")) << name;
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
    EXPECT_THAT(Tree(), ElementsAre("program"));
}

TEST_F(InstallTest, Utf8NamesAreDecodedWhenFlaggedAndUndecodableNamesSkipped) {
    ZipEntry chinese = Entry("说明/新版.txt", "notes");
    chinese.utf8Name = true;
    ZipEntry broken = Entry("\xff\xfe.txt", "skipped");
    broken.utf8Name = true;
    ASSERT_TRUE(Install({chinese, broken}));
    EXPECT_EQ(ReadFile(m_target / "说明/新版.txt"), "notes");
    EXPECT_THAT(Tree(), ElementsAre("program", "program/说明", "program/说明/新版.txt"));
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

TEST_F(InstallTest, UnflaggedNamesThatTheCodePageCannotReadAreSkipped) {
    if (platform::ProcessCodePage().Name() == "GBK") {
        GTEST_SKIP() << "the bytes below are valid GBK";
    }
    ASSERT_TRUE(Install({Entry("\xd6\xd0\xce\xc4.txt", "gbk"), Entry("plain.txt", "ascii")}));
    EXPECT_THAT(Tree(), ElementsAre("program", "program/plain.txt"));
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

TEST_F(InstallTest, AFileCannotReplaceAFolder) {
    fs::create_directories(m_target / "plugins" / "inner");
    EXPECT_FALSE(Install({Entry("plugins", "a file now")}));
    EXPECT_TRUE(fs::is_directory(m_target / "plugins" / "inner"));
    EXPECT_THAT(Tree(), ElementsAre("program", "program/plugins", "program/plugins/inner"));
}

}  // namespace
