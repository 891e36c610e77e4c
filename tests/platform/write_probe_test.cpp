/*
 * Runs ProbeWriteAccess on real temporary folders and checks both its answer and what it leaves on
 * disk. gtest builds a new fixture for each test, so each starts with its own folder. Tests whose
 * result depends on permission bits go through ProbeAsUser, since root passes those checks
 * whatever the bits say; the others call Probe directly.
 */
#include "common/platform/write_probe.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "tests/support/test_files.h"

namespace {

namespace fs = std::filesystem;
using platform::ProbeWriteAccess;
using platform::WriteProbeResult;

class WriteProbeTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(m_temp.Path().empty());
        m_folder = m_temp.Path();
    }

    // The probe of `folder` with the probe file "check2.txt".
    static WriteProbeResult Probe(const fs::path& folder) {
        return ProbeWriteAccess(folder.string(), "check2.txt");
    }

    // The probe as an ordinary user would run it: in a child without root rights when we are
    // root (root may write anywhere).
    static WriteProbeResult ProbeAsUser(const fs::path& folder) {
        if (geteuid() != 0) {
            return Probe(folder);
        }
        const pid_t child = fork();
        if (child == 0) {
            // The group goes first: once setresuid has given up root, the process may no longer
            // change its group ids.
            if (setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0) {
                _exit(9);
            }
            // _exit keeps the child from returning into the test and from running the parent's
            // cleanup a second time. The result travels as the exit status, which holds 0 to 255.
            _exit(static_cast<int>(Probe(folder)));
        }
        int status = 0;
        waitpid(child, &status, 0);
        return static_cast<WriteProbeResult>(WEXITSTATUS(status));
    }

    // The names in the folder.
    std::set<std::string> Names() const {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(m_folder)) {
            names.insert(entry.path().filename().string());
        }
        return names;
    }

    qltest::TempFolder m_temp{"ql_probe"};
    fs::path m_folder;
};

TEST_F(WriteProbeTest, AMissingProbeFileIsCreatedAndKeptAndNothingElseIsLeft) {
    EXPECT_EQ(Probe(m_folder), WriteProbeResult::Writable);
    EXPECT_TRUE(fs::is_regular_file(m_folder / "check2.txt"));
    // The second probe meets the file made by the first, so both the creating and the
    // existing-file case run.
    EXPECT_EQ(Probe(m_folder), WriteProbeResult::Writable);
    EXPECT_EQ(Names(), std::set<std::string>{"check2.txt"}) << "the temporary probe is removed";
}

TEST_F(WriteProbeTest, AnExistingProbeFileIsLeftAsItIs) {
    const fs::path probe = m_folder / "check2.txt";
    std::ofstream(probe) << "left by an earlier run";
    EXPECT_EQ(Probe(m_folder), WriteProbeResult::Writable);
    EXPECT_EQ(qltest::ReadFile(probe), "left by an earlier run");
}

TEST_F(WriteProbeTest, AReadOnlyProbeFileInAWritableFolderIsNoReasonForElevation) {
    // The folder belongs to the user; the probe file was left read-only by someone else.
    std::ofstream(m_folder / "check2.txt") << "";
    fs::permissions(m_folder / "check2.txt", fs::perms(0444));
    if (geteuid() == 0) {
        // The folder goes to the id that ProbeAsUser changes to, while the file stays root's: that
        // user may add and remove names here but not write the file.
        ASSERT_EQ(chown(m_folder.c_str(), 65534, 65534), 0);
    }
    EXPECT_EQ(ProbeAsUser(m_folder), WriteProbeResult::Writable);
    EXPECT_EQ(Names(), std::set<std::string>{"check2.txt"});
}

TEST_F(WriteProbeTest, AFolderWithoutWriteRightsNeedsElevation) {
    fs::permissions(m_folder, fs::perms(0755));  // others may enter but not write
    EXPECT_EQ(ProbeAsUser(m_folder), WriteProbeResult::NeedsElevation);
    EXPECT_FALSE(fs::exists(m_folder / "check2.txt"));
}

TEST_F(WriteProbeTest, AProbeFileThatIsALinkIsNeitherFollowedNorReplaced) {
    const fs::path outside = m_folder / "outside";
    fs::create_directory(outside);
    // The link dangles on purpose: an open that followed it and created its target would make
    // made.txt in `outside`.
    fs::create_symlink(outside / "made.txt", m_folder / "check2.txt");
    EXPECT_EQ(Probe(m_folder), WriteProbeResult::Writable);
    EXPECT_FALSE(fs::exists(outside / "made.txt"));
    EXPECT_TRUE(fs::is_symlink(m_folder / "check2.txt"));
}

TEST_F(WriteProbeTest, AMissingFolderIsNoReasonForElevation) {
    EXPECT_EQ(Probe(m_folder / "missing"), WriteProbeResult::OtherError);
}

}  // namespace
