// The swap of a staged package into the program folder, the repair at start after the swap was cut
// off at any point, the repair's cleaning of leftovers, and whether the package manager owns a
// folder. The folder must always end as exactly the old tree or exactly the new one.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "common/platform/unique_fd.h"
#include "common/program_folder/folder_recovery.h"
#include "common/program_folder/install_journal.h"
#include "common/program_folder/install_lock.h"
#include "common/program_folder/install_swap.h"
#include "common/program_folder/kept_version.h"
#include "common/program_folder/package_owner.h"
#include "common/program_folder/part_file.h"
#include "tests/support/test_files.h"
#include "tests/support/test_processes.h"

namespace fs = std::filesystem;
using program_folder::RecoveryReport;
using qltest::ReadFile;
using qltest::WriteFile;

namespace {

// Path -> contents; folders end in "/" and hold nothing.
using Tree = std::map<std::string, std::string>;

constexpr char kPackage[] = "download/QLClient-1.4.zip";

const Tree kOld = {
    {"QLClient", "old client"},
    {"update", "old updater"},
    {"lib/", ""},
    {"lib/libcore.so", "old core"},
    {"res/", ""},
    {"res/old-only.txt", "kept: the package does not name it"},
    {"config.nxdata", R"({"updata":"1.3"})"},
};

// What the package brings (its config.nxdata is the staged record of the new version).
const Tree kStaged = {
    {"QLClient", "new client"},
    {"update", "new updater"},
    {"lib/", ""},
    {"lib/libcore.so", "new core"},
    {"plugins/", ""},
    {"plugins/web/", ""},
    {"plugins/web/new.so", "a new plugin"},
    {"config.nxdata", R"({"updata":"1.4"})"},
};

Tree Overlay(Tree base, const Tree& top) {
    for (const auto& [path, contents] : top) {
        base[path] = contents;
    }
    return base;
}

const Tree kNew = Overlay(kOld, kStaged);

constexpr char kKept[] = "download/previous";

// Everything below `root` (links are listed, never followed), without the previous version that a
// complete swap keeps (KeptFiles shows that).
Tree ReadTree(const fs::path& root) {
    Tree tree;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
         ++it) {
        const std::string path = fs::relative(it->path(), root).string();
        if (path == kKept) {
            it.disable_recursion_pending();
            continue;
        }
        if (it->is_symlink()) {
            tree[path] = "-> " + fs::read_symlink(it->path()).string();
        } else if (it->is_directory()) {
            tree[path + "/"] = "";
        } else {
            tree[path] = ReadFile(it->path());
        }
    }
    return tree;
}

void WriteTree(const fs::path& root, const Tree& tree) {
    for (const auto& [path, contents] : tree) {
        if (path.ends_with('/')) {
            fs::create_directories(root / path);
        } else {
            WriteFile(root / path, contents);
        }
    }
}

// What is wrong with the two programs in `folder` right now: each must be there, a regular file,
// and whole - exactly its old or its new bytes (the programs that start the repair must always be
// able to start). Empty when nothing is.
std::string ProgramsProblem(const fs::path& folder) {
    std::string problem;
    for (const char* program : {"QLClient", "update"}) {
        const fs::path path = folder / program;
        const std::string bytes = ReadFile(path);
        if (!fs::is_regular_file(fs::symlink_status(path))) {
            problem += std::string(program) + " is missing; ";
        } else if (bytes != kOld.at(program) && bytes != kStaged.at(program)) {
            problem += std::string(program) + " holds \"" + bytes + "\"; ";
        }
    }
    return problem;
}

// The files of the previous version kept in `folder`, as ReadTree lists them.
Tree KeptFiles(const fs::path& folder) {
    const fs::path kept = folder / kKept / "backup";
    return fs::exists(kept) ? ReadTree(kept) : Tree{};
}

// What the swap of kStaged over kOld keeps: every file it replaced.
const Tree kKeptOld = {
    {"QLClient", "old client"},
    {"update", "old updater"},
    {"lib/", ""},
    {"lib/libcore.so", "old core"},
    {"config.nxdata", R"({"updata":"1.3"})"},
};

std::string Describe(const Tree& tree) {
    std::string text;
    for (const auto& [path, contents] : tree) {
        text += path + (path.ends_with('/') ? "" : " = " + contents) + "\n";
    }
    return text;
}

class SwapTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(m_temp.Path().empty());
        m_folder = m_temp.Path();
        Prepare();
    }

    // The old version installed, the new one staged, its package downloaded.
    void Prepare() {
        for (const auto& entry : fs::directory_iterator(m_folder)) {
            fs::remove_all(entry.path());
        }
        WriteTree(m_folder, kOld);
        WriteTree(m_folder / "download/staging", kStaged);
        WriteFile(m_folder / kPackage, "the package");
    }

    platform::Status Commit(const program_folder::SwapHooks& hooks = {}) {
        return program_folder::CommitStaging(m_folder, "1.4", {kPackage}, hooks);
    }

    RecoveryReport Recover() {
        const platform::Result<RecoveryReport> report =
            program_folder::RecoverProgramFolder(m_folder);
        EXPECT_TRUE(report) << (report ? "" : report.Error().Text());
        return report ? *report : RecoveryReport{};
    }

    fs::path m_folder;

private:
    qltest::TempFolder m_temp{"ql_swap"};
};

TEST_F(SwapTest, ACommitPutsTheNewVersionInPlaceAndLeavesNothingBehind) {
    std::vector<std::string> points;
    std::string problems;  // of the programs, at each point and after each step
    program_folder::SwapHooks hooks;
    hooks.point = [&](std::string_view point) {
        points.emplace_back(point);
        problems += ProgramsProblem(m_folder);
    };
    hooks.progress = [&](std::size_t, std::size_t) { problems += ProgramsProblem(m_folder); };
    const platform::Status committed = Commit(hooks);
    ASSERT_TRUE(committed) << committed.Error().Text();
    EXPECT_EQ(problems, "");
    EXPECT_EQ(ReadTree(m_folder), Overlay(kNew, {{"download/", ""}}))
        << Describe(ReadTree(m_folder));
    EXPECT_EQ(points, (std::vector<std::string>{"journal-written", "backup-first", "backup-done",
                                                "replaced-first", "replaced", "committed",
                                                "previous-kept", "journal-deleted"}));
    EXPECT_EQ(KeptFiles(m_folder), kKeptOld) << "the previous version is kept";
    EXPECT_EQ(Recover().action, RecoveryReport::Action::Nothing);
    EXPECT_EQ(ReadTree(m_folder), Overlay(kNew, {{"download/", ""}}))
        << "the download folder stays with the kept version";
    EXPECT_EQ(KeptFiles(m_folder), kKeptOld) << "until the new version started well";
}

// Where the swap is cut off: at a named point, or after the n-th file moved (0: none).
struct Cut {
    std::string point;
    std::size_t afterMoves = 0;
};

// At every step of the swap up to the kill, and after it, both programs are there and whole; the
// next start leaves exactly the old or the new tree.
TEST_F(SwapTest, AKilledSwapIsUndoneOrFinishedAtTheNextStart) {
    // 4 old files get their backups, then 5 staged files move in, the data file last: 9 steps.
    constexpr std::size_t kMoves = 9;
    // The child notes what it found wrong with the programs here.
    const qltest::TempFolder notes("ql_swap_notes");
    const fs::path problems = notes.Path() / "problems.txt";
    std::vector<Cut> cuts;
    for (const char* point : {"journal-written", "backup-first", "backup-done", "replaced-first",
                              "replaced", "committed", "previous-kept", "journal-deleted"}) {
        cuts.push_back({point});
    }
    for (std::size_t moves = 1; moves <= kMoves; ++moves) {
        cuts.push_back({{}, moves});
    }
    for (const Cut& cut : cuts) {
        SCOPED_TRACE(cut.point.empty() ? "after move " + std::to_string(cut.afterMoves)
                                       : "at " + cut.point);
        Prepare();
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            const auto watch = [&](const std::string& where) {
                if (const std::string problem = ProgramsProblem(m_folder); !problem.empty()) {
                    WriteFile(problems, where + ": " + problem);
                    _exit(4);
                }
            };
            program_folder::SwapHooks hooks;
            hooks.point = [&](std::string_view point) {
                watch(std::string(point));
                if (point == cut.point) {
                    raise(SIGKILL);
                }
            };
            hooks.progress = [&](std::size_t done, std::size_t total) {
                if (total != kMoves) {
                    _exit(3);
                }
                watch("step " + std::to_string(done));
                if (done == cut.afterMoves) {
                    raise(SIGKILL);
                }
            };
            Commit(hooks);
            _exit(2);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
            << status << " " << ReadFile(problems);
        EXPECT_EQ(ProgramsProblem(m_folder), "") << "after the kill";

        const RecoveryReport report = Recover();
        const Tree after = ReadTree(m_folder);
        // The data file is the last move: once it is in place, the new version is whole.
        const bool dataFileInPlace = cut.point == "committed" || cut.point == "previous-kept" ||
                                     cut.point == "journal-deleted" || cut.afterMoves == kMoves;
        // A new version comes with the previous one kept beside it; an undone swap keeps nothing.
        EXPECT_EQ(after, dataFileInPlace ? Overlay(kNew, {{"download/", ""}}) : kOld)
            << Describe(after);
        EXPECT_EQ(KeptFiles(m_folder), dataFileInPlace ? kKeptOld : Tree{});
        if (cut.point != "journal-deleted") {
            EXPECT_EQ(report.action, dataFileInPlace ? RecoveryReport::Action::Completed
                                                     : RecoveryReport::Action::RolledBack)
                << report.Text();
            EXPECT_EQ(report.version, "1.4");
        }
        // Once whole again, the next update goes through.
        if (!dataFileInPlace) {
            WriteTree(m_folder / "download/staging", kStaged);
            const platform::Status again = Commit();
            ASSERT_TRUE(again) << again.Error().Text();
            EXPECT_EQ(ReadTree(m_folder), Overlay(kNew, {{"download/", ""}}));
        }
    }
}

TEST_F(SwapTest, AFileThatCannotBeReplacedUndoesTheSwapAtOnce) {
    // The second old file cannot be replaced: the first has already been replaced and comes back.
    const fs::path stuck = m_folder / "lib/libcore.so";
    const bool immutable = qltest::SetImmutable(stuck, true);
    if (!immutable) {
        ASSERT_NE(geteuid(), 0u) << "root without the immutable flag: nothing blocks a rename";
        fs::permissions(m_folder / "lib", fs::perms::owner_read | fs::perms::owner_exec);
    }
    const platform::Status committed = Commit();
    if (immutable) {
        qltest::SetImmutable(stuck, false);
    } else {
        fs::permissions(m_folder / "lib", fs::perms::owner_all);
    }
    ASSERT_FALSE(committed);
    EXPECT_NE(committed.Error().Text().find("lib/libcore.so"), std::string::npos)
        << committed.Error().Text();
    // The folder is the old one; the package stays for another attempt, nothing else.
    EXPECT_EQ(ReadTree(m_folder), Overlay(kOld, {{"download/", ""}, {kPackage, "the package"}}))
        << Describe(ReadTree(m_folder));
}

// Where a file takes no hard link (here: a file of root's that the swapping user may not write,
// which the kernel's protected_hardlinks keeps from being linked), its backup is a whole copy with
// the file's mode and time; a swap cut off after its files moved in is undone from it.
TEST_F(SwapTest, AFileThatTakesNoHardLinkIsKeptByACopy) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "a file of another user needs root";
    }
    if (ReadFile("/proc/sys/fs/protected_hardlinks").substr(0, 1) != "1") {
        GTEST_SKIP() << "hard links to other users' files are not refused here";
    }
    constexpr uid_t kNobody = 65534;
    fs::permissions(m_folder, fs::perms(0755));
    for (const auto& entry : fs::recursive_directory_iterator(m_folder)) {
        ASSERT_EQ(lchown(entry.path().c_str(), kNobody, kNobody), 0) << entry.path();
    }
    ASSERT_EQ(chown(m_folder.c_str(), kNobody, kNobody), 0);
    ASSERT_EQ(chown((m_folder / "QLClient").c_str(), 0, 0), 0);
    fs::permissions(m_folder / "QLClient", fs::perms(0644));
    const timespec old[2] = {{1600000000, 0}, {1600000000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, (m_folder / "QLClient").c_str(), old, 0), 0);

    // Cut off once every file is in place but the data file: the undo takes the copy back.
    const int cut = qltest::RunInChildAsNobody([&] {
        program_folder::SwapHooks hooks;
        hooks.point = [&](std::string_view point) {
            if (point == "backup-done") {
                struct stat original {};
                struct stat backup {};
                if (lstat((m_folder / "QLClient").c_str(), &original) != 0 ||
                    lstat((m_folder / "download/backup/QLClient").c_str(), &backup) != 0 ||
                    original.st_ino == backup.st_ino || (backup.st_mode & 07777) != 0644 ||
                    backup.st_mtim.tv_sec != 1600000000 ||
                    ReadFile(m_folder / "download/backup/QLClient") != "old client") {
                    _exit(5);
                }
            }
            if (point == "replaced") {
                raise(SIGKILL);
            }
        };
        Commit(hooks);
        return 2;
    });
    ASSERT_EQ(cut, 255) << "killed at \"replaced\" (5: the backup is no whole copy)";
    EXPECT_EQ(ProgramsProblem(m_folder), "");
    EXPECT_EQ(Recover().action, RecoveryReport::Action::RolledBack);
    EXPECT_EQ(ReadTree(m_folder), kOld) << Describe(ReadTree(m_folder));
    struct stat info {};
    ASSERT_EQ(stat((m_folder / "QLClient").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0644u);
    EXPECT_EQ(info.st_mtim.tv_sec, 1600000000);

    // And a whole swap goes through.
    WriteTree(m_folder / "download/staging", kStaged);
    for (const auto& entry : fs::recursive_directory_iterator(m_folder / "download")) {
        ASSERT_EQ(lchown(entry.path().c_str(), kNobody, kNobody), 0) << entry.path();
    }
    ASSERT_EQ(lchown((m_folder / "download").c_str(), kNobody, kNobody), 0);
    EXPECT_EQ(qltest::RunInChildAsNobody([&] { return Commit().Ok() ? 0 : 1; }), 0);
    EXPECT_EQ(ReadTree(m_folder), Overlay(kNew, {{"download/", ""}}))
        << Describe(ReadTree(m_folder));
}

TEST_F(SwapTest, AFullDiskDuringTheSwapLeavesTheOldVersion) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "a small file system of its own needs root (mount)";
    }
    // A file system of 1 MiB that holds the folder, filled up once the staged files are there.
    const fs::path mountPoint = m_folder / "small";
    fs::create_directory(mountPoint);
    ASSERT_EQ(mount("tmpfs", mountPoint.c_str(), "tmpfs", 0, "size=1m,nr_inodes=64"), 0)
        << strerror(errno);
    const fs::path folder = mountPoint / "program";
    WriteTree(folder, kOld);
    WriteTree(folder / "download/staging", kStaged);
    WriteFile(folder / kPackage, "the package");
    // Filled up to the last inode and byte.
    int filler = 0;
    for (; filler < 64; ++filler) {
        const platform::UniqueFd fd(open((mountPoint / ("fill" + std::to_string(filler))).c_str(),
                                         O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
        if (!fd.Valid()) {
            break;
        }
        const std::string block(64 * 1024, 'x');
        while (write(fd.Get(), block.data(), block.size()) > 0) {
        }
    }
    const platform::Status committed = program_folder::CommitStaging(folder, "1.4", {kPackage});
    ASSERT_FALSE(committed);
    EXPECT_NE(committed.Error().Text().find("No space left on device"), std::string::npos)
        << committed.Error().Text();
    EXPECT_EQ(ReadTree(folder), Overlay(kOld, {{"download/", ""}, {kPackage, "the package"}}))
        << Describe(ReadTree(folder));
    umount2(mountPoint.c_str(), MNT_DETACH);
}

TEST_F(SwapTest, TheRepairRemovesLeftoversAndKeepsOnlyAPartFileThatCanBeContinued) {
    const std::string resumable = program_folder::EncodePartInfo(
        {.url = "http://www.qalmex.com/download/QLClient-1.5.zip", .version = "1.5", .size = 100});
    struct Case {
        const char* what;
        Tree leftovers;  // below the program folder, before the repair
        Tree kept;       // of them, what is still there after it
    };
    const std::vector<Case> cases = {
        {"staging without a journal", {{"download/staging/QLClient", "new"}}, {}},
        {"backup without a journal", {{"download/backup/lib/libcore.so", "old"}}, {}},
        {"a killed write probe", {{".qlupd-probe-Ab12Cd", ""}}, {}},
        {"a kept version cut off while it was made", {{"download/previous.new/journal", "x"}}, {}},
        {"a kept version without its journal", {{"download/previous/backup/QLClient", "old"}}, {}},
        {"a kept version cut off while it was deleted",
         {{"download/previous.gone/backup/QLClient", "old"}},
         {}},
        {"a package of an earlier run", {{kPackage, "zip"}}, {}},
        {"a part file that can be continued",
         {{"download/QLClient-1.5.zip.part", "0123456789"},
          {"download/QLClient-1.5.zip.part.info", resumable}},
         {{"download/", ""},
          {"download/QLClient-1.5.zip.part", "0123456789"},
          {"download/QLClient-1.5.zip.part.info", resumable}}},
        {"a part file without its record", {{"download/QLClient-1.5.zip.part", "0123"}}, {}},
        {"a part file longer than its package",
         {{"download/QLClient-1.5.zip.part", std::string(101, 'x')},
          {"download/QLClient-1.5.zip.part.info", resumable}},
         {}},
        {"a part file of the version installed now",
         {{"download/QLClient-1.3.zip.part", "0123"},
          {"download/QLClient-1.3.zip.part.info",
           program_folder::EncodePartInfo({.url = "u", .version = "1.3", .size = 10})}},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const auto& entry : fs::directory_iterator(m_folder)) {
            fs::remove_all(entry.path());
        }
        WriteTree(m_folder, kOld);
        WriteTree(m_folder, c.leftovers);
        const RecoveryReport report = Recover();
        EXPECT_EQ(ReadTree(m_folder), Overlay(kOld, c.kept)) << Describe(ReadTree(m_folder));
        EXPECT_EQ(report.action, c.kept.empty() ? RecoveryReport::Action::Cleaned
                                                : RecoveryReport::Action::Nothing)
            << report.Text();
    }
}

TEST_F(SwapTest, TheRepairLeavesAFolderAloneWhileAnotherProgramHoldsItsLock) {
    const platform::UniqueFd download(
        open((m_folder / "download").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(download.Valid());
    platform::Result<program_folder::InstallLock> lock =
        program_folder::InstallLock::Take(download.Get(), "download");
    ASSERT_TRUE(lock);
    const Tree before = ReadTree(m_folder);
    EXPECT_EQ(Recover().action, RecoveryReport::Action::Skipped);
    EXPECT_EQ(ReadTree(m_folder), before);
}

TEST_F(SwapTest, ADamagedJournalChangesNothing) {
    const std::vector<std::string> journals = {
        "",
        "qalmex install journal 1\nversion 1.4\nfile 1 QLClient download/backup/QLClient\n",
        "qalmex install journal 1\nversion 1.4\nfile 1 ../etc/passwd download/backup/x\nend 1 0 "
        "0\n",
        "qalmex install journal 1\nversion 1.4\nfile 1 QLClient download/backup/other\nend 1 0 0\n",
        "something else entirely\n",
    };
    for (const std::string& journal : journals) {
        SCOPED_TRACE(journal);
        Prepare();
        WriteFile(m_folder / "download/install.journal", journal);
        const Tree before = ReadTree(m_folder);
        const platform::Result<RecoveryReport> report =
            program_folder::RecoverProgramFolder(m_folder);
        EXPECT_FALSE(report);
        EXPECT_EQ(ReadTree(m_folder), before);
    }
}

TEST_F(SwapTest, APackageThatWritesIntoTheDownloadFolderIsRefusedBeforeAnythingMoves) {
    WriteTree(m_folder / "download/staging", {{"download/install.journal", "planted"}});
    const Tree before = ReadTree(m_folder);
    const platform::Status committed = Commit();
    ASSERT_FALSE(committed);
    EXPECT_NE(committed.Error().Text().find("download folder"), std::string::npos);
    Tree expected = before;
    std::erase_if(expected,
                  [](const auto& entry) { return entry.first.starts_with("download/staging"); });
    EXPECT_EQ(ReadTree(m_folder), expected);
}

TEST(PackageOwnerTest, OnlyAFolderThatThePackageManagerListsIsOwnedByIt) {
    qltest::TempFolder temp("ql_owner");
    const fs::path installed = temp.Path() / "opt/qalmex";
    const fs::path copy = temp.Path() / "home/user/.local/share/qalmex";
    const fs::path database = temp.Path() / "dpkg";
    for (const fs::path& folder : {installed, copy}) {
        WriteFile(folder / "QLClient", "client");
        WriteFile(folder / "package-version", "1.3-1");
    }
    const std::string list = "/.\n" + fs::canonical(installed).parent_path().string() + "\n" +
                             (fs::canonical(installed) / "package-version").string() + "\n" +
                             (fs::canonical(installed) / "QLClient").string() + "\n";
    struct Case {
        const char* what;
        fs::path folder;
        bool listed;
        bool owned;
    };
    const std::vector<Case> cases = {
        {"the installed folder", installed, true, true},
        {"the launcher's per-user copy (stamp and all)", copy, true, false},
        {"the installed folder, package not installed", installed, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(database);
        if (c.listed) {
            WriteFile(database / "info/qalmex.list", list);
        }
        EXPECT_EQ(program_folder::IsOwnedByPackageManager(c.folder, database), c.owned);
    }
}

// --- The previous version kept after an update, and the roll-back to it ----------------------

const std::string kSettings = "[Setting]\nurlType=1\n[Zoom]\nwww.qalmex.com=125\n";
const std::string kMarkedSettings = kSettings + "[Update]\nBadVersion=1.4\nRollbackNotice=1.4\n";

class KeptVersionTest : public SwapTest {
protected:
    // The new version swapped in over the old one, on trial, with the member's settings.
    void CommitOnTrial() {
        Prepare();
        WriteFile(m_folder / "NXconfig.ini", kSettings);
        const platform::Status committed = Commit();
        ASSERT_TRUE(committed) << committed.Error().Text();
    }

    platform::UniqueFd OpenFolder() const {
        return platform::UniqueFd(open(m_folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    }

    // The program files (ReadTree without the settings file, which Settings() shows).
    Tree Programs() const {
        Tree tree = ReadTree(m_folder);
        tree.erase("NXconfig.ini");
        return tree;
    }
    std::string Settings() const { return ReadFile(m_folder / "NXconfig.ini"); }
};

TEST_F(KeptVersionTest, ARollBackBringsBackTheOldTreeAndMarksTheBadVersion) {
    ASSERT_NO_FATAL_FAILURE(CommitOnTrial());
    const platform::Result<std::optional<program_folder::KeptVersion>> kept =
        program_folder::ReadKeptVersion(OpenFolder().Get());
    ASSERT_TRUE(kept && *kept);
    EXPECT_EQ((*kept)->journal.version, "1.4");
    EXPECT_EQ((*kept)->starts, 0);

    const platform::Status rolledBack =
        program_folder::RollBackToKept(OpenFolder().Get(), "the client ended with exit status 1");
    ASSERT_TRUE(rolledBack) << rolledBack.Error().Text();
    EXPECT_EQ(Programs(), Overlay(kOld, {{"download/", ""}})) << Describe(Programs());
    EXPECT_EQ(Settings(), kMarkedSettings);
    EXPECT_EQ(Recover().action, RecoveryReport::Action::Nothing);
    EXPECT_EQ(Programs(), kOld) << "the empty download folder goes at the next start";
}

// Killed at any step of the roll-back, the folder holds the new version on trial (before its cause
// is on disk) or, after the next start's repair, exactly the old one; the programs that start the
// repair are there and whole at every step.
TEST_F(KeptVersionTest, AKilledRollBackLeavesTheNewOrAfterTheNextStartTheOldTree) {
    constexpr int kFiles = 5;  // the journal's files: 4 replaced, 1 added
    struct Cut {
        std::string point;
        int nth = 1;  // for "restored-file": after which file
    };
    std::vector<Cut> cuts = {{"rollback-begins"}, {"rollback-marked"}};
    for (int file = 1; file <= kFiles; ++file) {
        cuts.push_back({"restored-file", file});
    }
    for (const char* point : {"restored", "marked-bad", "dropped"}) {
        cuts.push_back({point});
    }
    for (const Cut& cut : cuts) {
        SCOPED_TRACE(cut.point + " " + std::to_string(cut.nth));
        ASSERT_NO_FATAL_FAILURE(CommitOnTrial());
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            int seen = 0;
            program_folder::RollBackToKept(OpenFolder().Get(), "killed by signal 11",
                                           [&](std::string_view point) {
                                               if (!ProgramsProblem(m_folder).empty()) {
                                                   _exit(4);
                                               }
                                               if (point == cut.point && ++seen == cut.nth) {
                                                   raise(SIGKILL);
                                               }
                                           });
            _exit(2);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
        EXPECT_EQ(ProgramsProblem(m_folder), "") << "after the kill";

        const RecoveryReport report = Recover();
        if (cut.point == "rollback-begins") {
            EXPECT_EQ(Programs(), Overlay(kNew, {{"download/", ""}})) << Describe(Programs());
            EXPECT_EQ(KeptFiles(m_folder), kKeptOld) << "the version stays on trial";
            EXPECT_EQ(Settings(), kSettings);
            continue;
        }
        EXPECT_EQ(Programs(), kOld) << Describe(Programs()) << report.Text();
        EXPECT_EQ(Settings(), kMarkedSettings);
        if (cut.point != "dropped") {
            EXPECT_EQ(report.action, RecoveryReport::Action::RollBackFinished) << report.Text();
            EXPECT_EQ(report.version, "1.4");
        }
    }
}

TEST_F(KeptVersionTest, AVersionThatStartedWellLetsThePreviousOneGo) {
    ASSERT_NO_FATAL_FAILURE(CommitOnTrial());
    const platform::UniqueFd folder = OpenFolder();
    EXPECT_EQ(program_folder::CountStart(folder.Get()).Value(), 1);
    EXPECT_EQ(program_folder::CountStart(folder.Get()).Value(), 2);
    ASSERT_TRUE(program_folder::RecordHealthy(folder.Get(), "1.4"));
    const platform::Result<std::optional<program_folder::KeptVersion>> kept =
        program_folder::ReadKeptVersion(folder.Get());
    ASSERT_TRUE(kept && *kept);
    EXPECT_EQ((*kept)->starts, 2);
    EXPECT_TRUE((*kept)->healthy);

    const RecoveryReport report = Recover();
    EXPECT_EQ(report.action, RecoveryReport::Action::Cleaned) << report.Text();
    EXPECT_EQ(Programs(), kNew) << Describe(Programs());
    EXPECT_FALSE(fs::exists(m_folder / kKept));
    EXPECT_EQ(Settings(), kSettings);
}

TEST_F(KeptVersionTest, AnUpdateOfAVersionOnTrialKeepsTheVersionItReplaces) {
    ASSERT_NO_FATAL_FAILURE(CommitOnTrial());
    WriteTree(m_folder / "download/staging",
              {{"QLClient", "newer client"}, {"config.nxdata", R"({"updata":"1.5"})"}});
    ASSERT_TRUE(program_folder::CommitStaging(m_folder, "1.5", {}));
    EXPECT_EQ(KeptFiles(m_folder),
              (Tree{{"QLClient", "new client"}, {"config.nxdata", R"({"updata":"1.4"})"}}));
    ASSERT_TRUE(program_folder::RollBackToKept(OpenFolder().Get(), "exit status 1"));
    EXPECT_EQ(Programs(), Overlay(kNew, {{"download/", ""}})) << "1.4 is back, not 1.3";
}

TEST(SettingsMarkTest, SetsOneKeyAndKeepsEveryOtherLine) {
    struct Case {
        const char* before;
        const char* after;
    };
    const std::vector<Case> cases = {
        {"", "[Update]\nBadVersion=1.4\n"},
        {"[Setting]\nurlType=1", "[Setting]\nurlType=1\n[Update]\nBadVersion=1.4\n"},
        {"[update]\r\n badversion = 1.2 \r\nx=1\r\n", "[update]\r\nBadVersion=1.4\r\nx=1\r\n"},
        {"[Update]\nx=1\n[Zoom]\na=2\n", "[Update]\nx=1\nBadVersion=1.4\n[Zoom]\na=2\n"},
        {"[Zoom]\nBadVersion=9\n", "[Zoom]\nBadVersion=9\n[Update]\nBadVersion=1.4\n"},
        {"[Update]\nBadVersion=1\n[Update]\nBadVersion=2\n",
         "[Update]\nBadVersion=1.4\n[Update]\nBadVersion=2\n"},
        {"[Setting]\nname=\xC3\xA4[x]\n",
         "[Setting]\nname=\xC3\xA4[x]\n[Update]\nBadVersion=1.4\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.before);
        EXPECT_EQ(program_folder::SetIniValue(c.before, "Update", "BadVersion", "1.4"), c.after);
    }
}

}  // namespace
