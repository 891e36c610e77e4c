// Replacing a file as a whole: the new content, mode and owner arrive together, links are handled
// as the caller chose, and every failure leaves the old file and no temporary file behind.
#include "common/platform/atomic_file.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <set>
#include <string>

#include "tests/support/test_files.h"
#include "tests/support/test_processes.h"

namespace {

namespace fs = std::filesystem;
using platform::AtomicFile;
using platform::AtomicFileOptions;
using platform::LinkHandling;
using platform::ReplaceFileContents;
using platform::Status;
using qltest::ReadFile;
using qltest::WriteFile;

constexpr uid_t kNobody = 65534;

// Uses lstat, so a link reports its own mode and not that of its target. The mask keeps the
// permission, set-id and sticky bits; a path that cannot be read gives 0.
mode_t ModeOf(const fs::path& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

class AtomicFileTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(m_temp.Path().empty());
        m_folder = m_temp.Path();
        m_file = m_folder / "settings.ini";
    }

    // Names of everything in the folder.
    std::set<std::string> Entries() const {
        std::set<std::string> names;
        // Listing the whole folder catches a leftover temporary file whatever its name, and the
        // set makes the comparison independent of directory order.
        for (const auto& entry : fs::directory_iterator(m_folder)) {
            names.insert(entry.path().filename().string());
        }
        return names;
    }

    // Runs `replace` in a child process as "nobody" (when the test runs as root) with the file
    // size limit `limit`. Returns the errno of the failure (0 on success, 254 for a failure
    // without one, 255 when the child could not be prepared).
    static int InChild(const std::function<Status()>& replace, rlim_t limit = RLIM_INFINITY) {
        // Giving up root and lowering the size limit would stay in force for the remaining tests,
        // so both happen in a child.
        return qltest::RunInChildAsNobody(
            [&] {
                const Status status = replace();
                // An exit status carries only 8 bits, hence the mask; EACCES, 13 on Linux, arrives
                // as 13. A failure without an errno must not come out as 0, which means success.
                return status ? 0 : (status.Error().error != 0 ? status.Error().error & 0xFF : 254);
            },
            limit);
    }

    qltest::TempFolder m_temp{"ql_atomic"};
    fs::path m_folder;
    fs::path m_file;
};

TEST_F(AtomicFileTest, ANewFileArrivesWholeWithTheDefaultMode) {
    ASSERT_TRUE(ReplaceFileContents(m_file, "[Setting]\nurlType=1\n"));
    EXPECT_EQ(ReadFile(m_file), "[Setting]\nurlType=1\n");
    EXPECT_EQ(ModeOf(m_file), 0644u);
    EXPECT_EQ(Entries(), std::set<std::string>{"settings.ini"});
}

TEST_F(AtomicFileTest, AReplacedFileKeepsItsModeUnlessAModeIsGiven) {
    WriteFile(m_file, "old");
    // 0751 differs from the 0644 a new file gets, so the check below can only pass if the mode was
    // taken from the old file.
    fs::permissions(m_file, fs::perms(0751));
    ASSERT_TRUE(ReplaceFileContents(m_file, "new"));
    EXPECT_EQ(ReadFile(m_file), "new");
    EXPECT_EQ(ModeOf(m_file), 0751u);

    AtomicFileOptions given;
    // An explicit mode wins over the mode of the file being replaced, here 0600 over 0751.
    given.mode = 0600;
    ASSERT_TRUE(ReplaceFileContents(m_file, "newer", given));
    EXPECT_EQ(ModeOf(m_file), 0600u);
    EXPECT_EQ(Entries(), std::set<std::string>{"settings.ini"});
}

TEST_F(AtomicFileTest, AReplacedFileKeepsItsOwnerWhereThatIsPermitted) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "only root may give a file away";
    }
    WriteFile(m_file, "old");
    ASSERT_EQ(::chown(m_file.c_str(), kNobody, kNobody), 0);
    ASSERT_TRUE(ReplaceFileContents(m_file, "new"));
    struct stat info {};
    ASSERT_EQ(::stat(m_file.c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, kNobody);
    EXPECT_EQ(info.st_gid, kNobody);
}

TEST_F(AtomicFileTest, LinksAreFollowedOrReplacedAsTheCallerChose) {
    const fs::path real = m_folder / "real.ini";
    WriteFile(real, "old");
    // The link's target is relative, so it is resolved against the folder of the link and not
    // against the working directory of the process.
    fs::create_symlink("real.ini", m_file);

    AtomicFileOptions follow;
    follow.links = LinkHandling::FollowLink;
    ASSERT_TRUE(ReplaceFileContents(m_file, "through the link", follow));
    EXPECT_TRUE(fs::is_symlink(m_file));
    EXPECT_EQ(ReadFile(real), "through the link");

    // Default options replace the link itself, so `real.ini` must keep the text written through
    // the link a moment ago.
    ASSERT_TRUE(ReplaceFileContents(m_file, "instead of the link"));  // ReplaceLink
    EXPECT_FALSE(fs::is_symlink(m_file));
    EXPECT_EQ(ReadFile(m_file), "instead of the link");
    EXPECT_EQ(ReadFile(real), "through the link");
    EXPECT_EQ(ModeOf(m_file), 0644u) << "a link passes on no mode";
    EXPECT_EQ(Entries(), (std::set<std::string>{"real.ini", "settings.ini"}));
}

TEST_F(AtomicFileTest, RefusalsChangeNothing) {
    struct Case {
        const char* what;
        std::function<void()> prepare;
        AtomicFileOptions options;
        int error;  // the errno the failure carries (0: none)
    };
    AtomicFileOptions follow;
    follow.links = LinkHandling::FollowLink;
    AtomicFileOptions existing;
    existing.mustExist = true;
    // A rename would silently put a regular file in place of a pipe, so the kind of the target has
    // to be checked beforehand. The refusals for the folder and the pipe carry no errno, hence the
    // 0.
    const std::vector<Case> cases = {
        {"a link to nothing that is to be followed",
         [&] { fs::create_symlink(m_folder / "missing.ini", m_file); }, follow, ENOENT},
        {"no file where one must exist", [] {}, existing, ENOENT},
        {"a folder in the file's place", [&] { fs::create_directory(m_file); }, {}, 0},
        {"a pipe in the file's place",
         [&] { ASSERT_EQ(::mkfifo(m_file.c_str(), 0644), 0); },
         {},
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Clears what the previous case left; `remove_all` deletes a link itself and leaves its
        // target alone.
        fs::remove_all(m_file);
        c.prepare();
        // Taken after the preparation, so the later comparison includes the link, folder or pipe
        // just made.
        const std::set<std::string> before = Entries();
        const Status status = ReplaceFileContents(m_file, "new", c.options);
        ASSERT_FALSE(status);
        EXPECT_EQ(status.Error().error, c.error);
        EXPECT_EQ(status.Error().kind, platform::FailureKind::Disk);
        EXPECT_NE(status.Error().Text().find(m_folder.string()), std::string::npos)
            << status.Error().Text();
        EXPECT_EQ(Entries(), before);
        // Following a dangling link must not create the file it points to.
        EXPECT_FALSE(fs::exists(m_folder / "missing.ini"));
    }
}

TEST_F(AtomicFileTest, FailuresLeaveTheOldFileAndNoTemporaryFile) {
    struct Case {
        const char* what;
        fs::perms folder;
        fs::perms file;
        bool mustBeWritable;
        rlim_t limit;
        int error;
    };
    // Replacing by rename needs write rights on the folder only, so the 0444 file would be
    // replaced if `mustBeWritable` did not forbid it. In the last case the 20 bytes of new text
    // meet a limit of 4, and the write fails with EFBIG.
    const std::vector<Case> cases = {
        {"read-only folder", fs::perms(0555), fs::perms(0666), false, RLIM_INFINITY, EACCES},
        {"read-only file that must be writable", fs::perms(0777), fs::perms(0444), true,
         RLIM_INFINITY, EACCES},
        {"write cut short", fs::perms(0777), fs::perms(0666), false, 4, EFBIG},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteFile(m_file, "old");
        fs::permissions(m_file, c.file);
        fs::permissions(m_folder, c.folder);
        AtomicFileOptions options;
        options.mustBeWritable = c.mustBeWritable;
        const int error = InChild(
            [&] { return ReplaceFileContents(m_file, "the new, longer text", options); }, c.limit);
        // The rights return before the checks, because without root a folder of mode 0555 would
        // not let the file be removed at the end of the round.
        fs::permissions(m_folder, fs::perms::owner_all);
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(ReadFile(m_file), "old");
        EXPECT_EQ(fs::status(m_file).permissions(), c.file);
        EXPECT_EQ(Entries(), std::set<std::string>{"settings.ini"});
        // Each round starts with a new file; without root, the 0444 file of the second case could
        // not be opened for writing again.
        fs::remove(m_file);
    }
}

TEST_F(AtomicFileTest, AFileThatIsNeverCommittedLeavesNoTrace) {
    WriteFile(m_file, "old");
    {
        // The inner scope ends the object's life without a commit, so its destructor has to remove
        // the temporary file.
        AtomicFile file(m_file);
        ASSERT_TRUE(file.Open());
        ASSERT_TRUE(file.Write("half"));
        EXPECT_EQ(Entries().size(), 2u) << "the temporary file lies beside the target";
    }
    EXPECT_EQ(ReadFile(m_file), "old");
    EXPECT_EQ(Entries(), std::set<std::string>{"settings.ini"});
}

TEST_F(AtomicFileTest, TheTemporaryFileIsNotInheritedByChildProcesses) {
    AtomicFile file(m_file);
    ASSERT_TRUE(file.Open());
    // Without close-on-exec, a program started meanwhile would keep the unfinished file open.
    EXPECT_NE(::fcntl(file.Fd(), F_GETFD) & FD_CLOEXEC, 0);
}

}  // namespace
