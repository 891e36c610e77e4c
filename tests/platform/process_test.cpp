#include "common/platform/process.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/test_files.h"
#include "tests/support/test_processes.h"

namespace {

namespace fs = std::filesystem;
using qltest::ReadFile;
using qltest::WaitFor;

// A temporary folder with copies of /bin/sleep under chosen names, and the children started
// from them (killed and reaped at the end of the test).
class ProcessTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(m_temp.Path().empty());
        m_folder = m_temp.Path();
        // A name of our own, so that processes of other tests on this machine never match.
        m_name = "qlprobe-" + std::to_string(getpid());
    }

    // Starts a copy of sleep named `name`, waits until it runs that file, returns its id.
    pid_t StartSleeper(const std::string& name) { return m_children.Start(m_folder / name); }

    // Reaps a child that must have been ended by SIGKILL.
    void ExpectKilled(pid_t pid) {
        const std::optional<int> status = m_children.Reap(pid, true);
        ASSERT_TRUE(status.has_value());
        EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGKILL);
    }

    static std::vector<pid_t> Pids(const std::vector<platform::ProcessHandle>& handles) {
        std::vector<pid_t> pids;
        for (const auto& handle : handles) {
            pids.push_back(handle.Pid());
        }
        return pids;
    }

    qltest::TempFolder m_temp{"ql_process"};
    fs::path m_folder;
    std::string m_name;
    qltest::SleepingChildren m_children;
};

TEST_F(ProcessTest, ProcessesAreFoundByTheExactNameOfAFileTheyMap) {
    const pid_t match = StartSleeper(m_name);
    const pid_t otherCase = StartSleeper(m_name + "X");
    std::string upper = m_name;
    upper[0] = 'Q';
    const pid_t upperCase = StartSleeper(upper);
    ASSERT_TRUE(match && otherCase && upperCase);

    const auto found = Pids(platform::FindProcessesMappingFile(m_name, 100));
    EXPECT_EQ(found, std::vector<pid_t>{match});

    // A library is a mapped file as well.
    const auto withLibc = Pids(platform::FindProcessesMappingFile("libc.so.6", 100000));
    EXPECT_NE(std::find(withLibc.begin(), withLibc.end(), match), withLibc.end());
}

TEST_F(ProcessTest, AProgramFileReplacedWhileRunningStillCounts) {
    const pid_t pid = StartSleeper(m_name);
    ASSERT_TRUE(pid);
    // An update renames a new file over the running program.
    const fs::path fresh = m_folder / "fresh";
    fs::copy_file("/bin/sleep", fresh);
    fs::rename(fresh, m_folder / m_name);
    EXPECT_EQ(Pids(platform::FindProcessesMappingFile(m_name, 100)), std::vector<pid_t>{pid});
}

TEST_F(ProcessTest, FindingStopsAtTheLimit) {
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(StartSleeper(m_name));
    }
    EXPECT_EQ(platform::FindProcessesMappingFile(m_name, 2).size(), 2u);
    EXPECT_EQ(platform::FindProcessesMappingFile(m_name, 100).size(), 3u);
}

TEST_F(ProcessTest, KillEndsTheProcessAndWaitReturnsOnceItEnded) {
    const pid_t pid = StartSleeper(m_name);
    ASSERT_TRUE(pid);
    auto handles = platform::FindProcessesMappingFile(m_name, 100);
    ASSERT_EQ(handles.size(), 1u);
    EXPECT_TRUE(handles[0].IsRunning());
    EXPECT_TRUE(handles[0].Kill());
    handles[0].WaitForExit();
    EXPECT_FALSE(handles[0].IsRunning());
    ExpectKilled(pid);
    EXPECT_TRUE(platform::FindProcessesMappingFile(m_name, 100).empty());
}

TEST_F(ProcessTest, AHandleOfAnEndedProcessNeverReachesALaterOne) {
    const pid_t pid = StartSleeper(m_name);
    auto handle = platform::ProcessHandle::Open(pid);
    ASSERT_TRUE(handle.has_value());
    kill(pid, SIGKILL);
    ExpectKilled(pid);  // reaped: the id is free for reuse
    EXPECT_FALSE(handle->IsRunning());
    EXPECT_FALSE(handle->Kill());
    handle->WaitForExit();  // returns at once
}

TEST_F(ProcessTest, StartDetachedRunsTheProgramInTheCurrentFolderWithItsArguments) {
    const fs::path script = m_folder / "child.sh";
    std::ofstream(script) << "#!/bin/sh\npwd > out.tmp\nprintf '%s\\n' \"$@\" >> out.tmp\n"
                             "mv out.tmp out.txt\n";
    fs::permissions(script, fs::perms(0755));
    bool started = false;
    bool missing = true;
    {
        const qltest::CurrentFolder inFolder(m_folder);
        started = platform::StartDetached("./child.sh", {"a b", "$HOME;x"}).Ok();
        missing = platform::StartDetached("./no-such-program").Ok();
    }

    EXPECT_TRUE(started);
    EXPECT_FALSE(missing);
    ASSERT_TRUE(WaitFor([&] { return fs::exists(m_folder / "out.txt"); }));
    EXPECT_EQ(ReadFile(m_folder / "out.txt"),
              fs::canonical(m_folder).string() + "\na b\n$HOME;x\n");
}

// A started program holds standard input, output and error and nothing else of its starter: a
// file, a pipe or a socket this process has open without close-on-exec (as a browser's helpers
// hold theirs) does not live on in it.
TEST_F(ProcessTest, AStartedProgramInheritsNoDescriptorButTheStandardThree) {
    const fs::path program = m_folder / m_name;
    fs::copy_file("/bin/sleep", program);
    platform::Status started;
    {
        const qltest::InheritableDescriptors held(m_folder / "held.txt");
        ASSERT_TRUE(held.Open());
        const qltest::CurrentFolder inFolder(m_folder);
        started = platform::StartDetached("./" + m_name, {"30"});
    }
    ASSERT_TRUE(started) << started.Error().Text();

    std::vector<platform::ProcessHandle> running;
    ASSERT_TRUE(WaitFor([&] {
        running = platform::FindProcessesRunning(program, false, 10);
        return !running.empty();
    }));
    EXPECT_TRUE(qltest::WaitUntilAsleep(running.front().Pid()));
    const std::map<int, std::string> open = qltest::OpenDescriptors(running.front().Pid());
    EXPECT_TRUE(running.front().Kill());
    ASSERT_FALSE(open.empty()) << "its descriptors could be read";
    for (const auto& [fd, target] : open) {
        EXPECT_LT(fd, 3) << "inherited: " << fd << " -> " << target;
    }
}

TEST_F(ProcessTest, OnlyPrivilegedProcessesMaySignalOthers) {
    if (geteuid() != 0) {
        EXPECT_FALSE(platform::CanSignalOtherProcesses());
        return;
    }
    EXPECT_TRUE(platform::CanSignalOtherProcesses());
    // The same question in a child that gave up root.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0) {
            _exit(2);
        }
        _exit(platform::CanSignalOtherProcesses() ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
