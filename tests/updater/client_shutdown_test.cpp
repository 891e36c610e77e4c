#include "client_shutdown.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "test_files.h"

extern char** environ;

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
    void TearDown() override {
        for (const pid_t pid : m_children) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }

    // Starts <folder>/<subfolder>/<name> (a copy of sleep) and waits until it runs that file.
    pid_t Start(const std::string& name, const std::string& subfolder = "a") {
        const fs::path program = m_folder / subfolder / name;
        fs::create_directories(program.parent_path());
        if (!fs::exists(program)) {
            fs::copy_file("/bin/sleep", program);
        }
        const std::string path = program.string();
        char* argv[] = {const_cast<char*>(path.c_str()), const_cast<char*>("30"), nullptr};
        pid_t pid = 0;
        if (posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv, environ) != 0) {
            return 0;
        }
        m_children.push_back(pid);
        const std::string exe = "/proc/" + std::to_string(pid) + "/exe";
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        std::error_code error;
        while (fs::read_symlink(exe, error).filename() != name &&
               std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return pid;
    }

    // True when our child `pid` has already ended by SIGKILL (reaps it without waiting).
    bool EndedByKill(pid_t pid) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) != pid) {
            return false;
        }
        m_children.erase(std::find(m_children.begin(), m_children.end(), pid));
        return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    }

    static bool Contains(const std::vector<platform::ProcessHandle>& handles, pid_t pid) {
        return std::any_of(handles.begin(), handles.end(),
                           [&](const auto& handle) { return handle.Pid() == pid; });
    }

    qltest::TempFolder m_temp{"ql_clients"};
    fs::path m_folder;
    std::vector<pid_t> m_children;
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
