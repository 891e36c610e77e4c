#include "common/platform/write_probe.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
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

    // The probe as an ordinary user would run it: in a child without root rights when we are
    // root (root may write anywhere).
    static WriteProbeResult ProbeAsUser(const fs::path& path) {
        if (geteuid() != 0) {
            return ProbeWriteAccess(path.string());
        }
        const pid_t child = fork();
        if (child == 0) {
            if (setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0) {
                _exit(9);
            }
            _exit(static_cast<int>(ProbeWriteAccess(path.string())));
        }
        int status = 0;
        waitpid(child, &status, 0);
        return static_cast<WriteProbeResult>(WEXITSTATUS(status));
    }

    qltest::TempFolder m_temp{"ql_probe"};
    fs::path m_folder;
};

TEST_F(WriteProbeTest, AMissingProbeFileIsCreatedAndKept) {
    const fs::path probe = m_folder / "check2.txt";
    EXPECT_EQ(ProbeWriteAccess(probe.string()), WriteProbeResult::Writable);
    EXPECT_TRUE(fs::is_regular_file(probe));
    EXPECT_EQ(ProbeWriteAccess(probe.string()), WriteProbeResult::Writable);
}

TEST_F(WriteProbeTest, AnExistingProbeFileIsOpenedNotEmptied) {
    const fs::path probe = m_folder / "check2.txt";
    std::ofstream(probe) << "left by an earlier run";
    EXPECT_EQ(ProbeWriteAccess(probe.string()), WriteProbeResult::Writable);
    EXPECT_EQ(qltest::ReadFile(probe), "left by an earlier run");
}

TEST_F(WriteProbeTest, AFolderWithoutWriteRightsNeedsElevation) {
    fs::permissions(m_folder, fs::perms(0755));  // others may enter but not write
    EXPECT_EQ(ProbeAsUser(m_folder / "check2.txt"), WriteProbeResult::NeedsElevation);
    EXPECT_FALSE(fs::exists(m_folder / "check2.txt"));
}

TEST_F(WriteProbeTest, OtherFailuresDoNotAskForElevation) {
    fs::create_directory(m_folder / "check2.txt");
    EXPECT_EQ(ProbeWriteAccess((m_folder / "check2.txt").string()), WriteProbeResult::OtherError);
    EXPECT_EQ(ProbeWriteAccess((m_folder / "missing" / "check2.txt").string()),
              WriteProbeResult::OtherError);
}

}  // namespace
