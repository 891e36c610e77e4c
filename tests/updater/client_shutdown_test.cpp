#include "updater/client_shutdown.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/test_files.h"
#include "tests/support/test_processes.h"

namespace {

namespace fs = std::filesystem;

// Copies of /bin/sleep under the client's and other names, started as our children. Only our own
// children are ever signalled: other programs on this machine may be running a QLClient too.
class ClientShutdownTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(m_temp.Path().empty());
        m_folder = m_temp.Path();
    }
    // Starts <folder>/<subfolder>/<name> (a copy of sleep) and waits until it runs that file.
    pid_t Start(const std::string& name, const std::string& subfolder = "a") {
        return m_children.Start(m_folder / subfolder / name);
    }

    // True when our child `pid` has already ended by SIGKILL (reaps it without waiting).
    bool EndedByKill(pid_t pid) {
        const std::optional<int> status = m_children.Reap(pid, false);
        return status && WIFSIGNALED(*status) && WTERMSIG(*status) == SIGKILL;
    }

    static bool Contains(const std::vector<platform::ProcessHandle>& handles, pid_t pid) {
        return std::any_of(handles.begin(), handles.end(),
                           [&](const auto& handle) { return handle.Pid() == pid; });
    }

    qltest::TempFolder m_temp{"ql_clients"};
    fs::path m_folder;
    qltest::SleepingChildren m_children;
};

TEST_F(ClientShutdownTest, ClientsAreFoundByTheExactProgramNameFromAnyFolder) {
    const pid_t client = Start("QLClient", "here");
    const pid_t elsewhere = Start("QLClient", "elsewhere");
    const pid_t lowerCase = Start("qlclient");
    const pid_t updater = Start("update");
    ASSERT_TRUE(client && elsewhere && lowerCase && updater);

    std::vector<platform::ProcessHandle> clients;
    ASSERT_TRUE(FindRunningClients(clients));
    EXPECT_TRUE(Contains(clients, client));
    EXPECT_TRUE(Contains(clients, elsewhere));
    EXPECT_FALSE(Contains(clients, lowerCase));
    EXPECT_FALSE(Contains(clients, updater));
    EXPECT_LE(clients.size(), kMaxClientProcesses);

    // End our two clients the way the updater does, and nothing else.
    for (const auto& handle : clients) {
        if (handle.Pid() == client || handle.Pid() == elsewhere) {
            ASSERT_TRUE(handle.Kill());
            handle.WaitForExit();
        }
    }
    EXPECT_TRUE(EndedByKill(client));
    EXPECT_TRUE(EndedByKill(elsewhere));
    EXPECT_FALSE(EndedByKill(lowerCase));
}

TEST_F(ClientShutdownTest, TerminatingReturnsOnlyWhenEveryMatchingProcessHasEnded) {
    // A program name of this test only stands in for the client's.
    const std::string name = "QLClient-test-" + std::to_string(getpid());
    std::vector<pid_t> clients;
    for (const char* folder : {"one", "two", "three"}) {
        clients.push_back(Start(name, folder));
        ASSERT_TRUE(clients.back());
    }
    const pid_t bystander = Start("QLClient-other");

    TerminateRunningProcesses(name);

    for (const pid_t pid : clients) {
        EXPECT_TRUE(EndedByKill(pid)) << pid;
    }
    EXPECT_FALSE(EndedByKill(bystander));
    TerminateRunningProcesses(name);  // nothing left to end: returns at once
}

TEST_F(ClientShutdownTest, ThePrivilegeCheckReportsTheRightToSignalOthers) {
    EXPECT_EQ(EnableDebugPrivilege(), geteuid() == 0 || platform::CanSignalOtherProcesses());
}

}  // namespace
