// Ending the program folder's clients: which processes count as its clients, and how they are
// ended (asked first, forced after the grace period, without blocking the event loop).
#include "updater/client_shutdown.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTest>
#include <QTimer>

#include <grp.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/slowdown.h"
#include "tests/support/test_files.h"
#include "tests/support/test_processes.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

QCoreApplication& App() {
    static int argc = 1;
    static char name[] = "updater_client_shutdown_test";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    return app;
}

// Copies of /bin/sleep under the client's and other names, started as our children. Only our own
// children are ever signalled: other programs on this machine may be running a QLClient too.
class ClientShutdownTest : public testing::Test {
protected:
    void SetUp() override {
        App();
        ASSERT_FALSE(m_temp.Path().empty());
        m_folder = m_temp.Path() / "here";
    }
    void TearDown() override {
        for (const pid_t pid : m_stubborn) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }

    // Starts <root>/<subfolder>/<name> (a copy of sleep) and waits until it runs that file.
    pid_t Start(const std::string& name, const std::string& subfolder = "here") {
        return m_children.Start(m_temp.Path() / subfolder / name);
    }

    // Starts the folder's QLClient with SIGTERM ignored: it has to be killed.
    pid_t StartStubborn() {
        const fs::path program = m_folder / "QLClient";
        if (!fs::exists(program)) {
            fs::create_directories(m_folder);
            fs::copy_file("/bin/sleep", program);
        }
        const pid_t pid = fork();
        if (pid == 0) {
            signal(SIGTERM, SIG_IGN);
            execl(program.c_str(), program.c_str(), "600", nullptr);
            _exit(127);
        }
        m_stubborn.push_back(pid);
        return qltest::WaitUntilRunning(pid, "QLClient") ? pid : 0;
    }

    // How our child `pid` ended: the signal, or nothing while it runs.
    std::optional<int> EndSignal(pid_t pid) {
        int status = 0;
        std::optional<int> reaped;
        if (std::find(m_stubborn.begin(), m_stubborn.end(), pid) != m_stubborn.end()) {
            if (waitpid(pid, &status, WNOHANG) == pid) {
                std::erase(m_stubborn, pid);
                reaped = status;
            }
        } else {
            reaped = m_children.Reap(pid, false);
        }
        if (!reaped || !WIFSIGNALED(*reaped)) {
            return std::nullopt;
        }
        return WTERMSIG(*reaped);
    }

    static std::vector<pid_t> Pids(const std::vector<platform::ProcessHandle>& handles) {
        std::vector<pid_t> pids;
        for (const auto& handle : handles) {
            pids.push_back(handle.Pid());
        }
        return pids;
    }

    qltest::TempFolder m_temp{"ql_clients"};
    fs::path m_folder;
    qltest::SleepingChildren m_children;
    std::vector<pid_t> m_stubborn;
};

TEST_F(ClientShutdownTest, OnlyProcessesRunningThisFoldersClientAreItsClients) {
    const pid_t client = Start("QLClient");
    const pid_t elsewhere = Start("QLClient", "elsewhere");
    const pid_t lowerCase = Start("qlclient");
    const pid_t updater = Start("update");
    // The starter's client: the program beside the starter.
    const pid_t binary = Start("QLClient.bin");
    const pid_t binaryElsewhere = Start("QLClient.bin", "elsewhere");
    ASSERT_TRUE(client && elsewhere && lowerCase && updater && binary && binaryElsewhere);

    EXPECT_EQ(Pids(FindRunningClients(m_folder)), (std::vector<pid_t>{client, binary}));
    EXPECT_EQ(Pids(FindRunningClients(m_temp.Path() / "elsewhere")),
              (std::vector<pid_t>{elsewhere, binaryElsewhere}));
    // The folder named through another path is the same folder.
    EXPECT_EQ(Pids(FindRunningClients(m_temp.Path() / "elsewhere" / ".." / "here")),
              (std::vector<pid_t>{client, binary}));
}

// A link named like the client leads nowhere: neither the program it points to nor a client of
// the folder the link lies in is ended through it (a user could otherwise point it at any
// program whose processes an updater with root rights would end).
TEST_F(ClientShutdownTest, ALinkNamedLikeTheClientMakesNoProcessAClient) {
    const pid_t pointedAt = Start("sleeper", "elsewhere");
    const pid_t clientThere = Start("QLClient", "there");
    ASSERT_TRUE(pointedAt && clientThere);
    struct Case {
        const char* what;
        fs::path target;
    };
    for (const Case& c : {Case{"another program", m_temp.Path() / "elsewhere" / "sleeper"},
                          Case{"another folder's client", m_temp.Path() / "there" / "QLClient"}}) {
        SCOPED_TRACE(c.what);
        fs::create_directories(m_folder);
        fs::remove(m_folder / "QLClient");
        fs::create_symlink(c.target, m_folder / "QLClient");
        EXPECT_TRUE(FindRunningClients(m_folder).empty());
        EXPECT_TRUE(platform::FindProcessesRunning(m_folder / "QLClient", true, kMaxClientProcesses)
                        .empty());

        bool finished = false;
        CClientShutdown shutdown(m_folder);
        QObject::connect(&shutdown, &CClientShutdown::finished, [&](int asked, int forced) {
            EXPECT_EQ(asked, 0);
            EXPECT_EQ(forced, 0);
            finished = true;
        });
        shutdown.Start(100ms);
        EXPECT_TRUE(QTest::qWaitFor([&] { return finished; }, qltest::BoundMs(30000)));
    }
    EXPECT_FALSE(EndSignal(pointedAt).has_value()) << "still running";
    EXPECT_FALSE(EndSignal(clientThere).has_value()) << "still running";
}

TEST_F(ClientShutdownTest, AClientWhoseFileWasReplacedWhileItRunsIsStillAClientOfTheFolder) {
    const pid_t client = Start("QLClient");
    ASSERT_TRUE(client);
    // A new program file takes the old one's place (as an update does): the running client keeps
    // the old, now deleted file.
    qltest::WriteFile(m_folder / "QLClient.new", "#!/bin/sh\n");
    fs::rename(m_folder / "QLClient.new", m_folder / "QLClient");
    EXPECT_EQ(Pids(FindRunningClients(m_folder)), std::vector<pid_t>{client});
}

TEST_F(ClientShutdownTest, ClientsOfOtherUsersCountOnlyForRoot) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to start a client as another user";
    }
    fs::create_directories(m_folder);
    fs::copy_file("/bin/sleep", m_folder / "QLClient");
    fs::permissions(m_temp.Path(), fs::perms(0755));
    fs::permissions(m_folder, fs::perms(0755));
    const pid_t other = fork();
    if (other == 0) {
        if (setgroups(0, nullptr) != 0 || setresgid(65534, 65534, 65534) != 0 ||
            setresuid(65534, 65534, 65534) != 0) {
            _exit(126);
        }
        execl((m_folder / "QLClient").c_str(), "QLClient", "600", nullptr);
        _exit(127);
    }
    m_stubborn.push_back(other);
    ASSERT_TRUE(qltest::WaitUntilRunning(other, "QLClient"));

    EXPECT_EQ(Pids(FindRunningClients(m_folder)), std::vector<pid_t>{other}) << "root: shared";
    EXPECT_TRUE(
        platform::FindProcessesRunning(m_folder / "QLClient", false, kMaxClientProcesses).empty())
        << "this user's only";
}

TEST_F(ClientShutdownTest, ClientsAreAskedFirstAndKilledOnlyAfterTheGracePeriod) {
    const pid_t polite = Start("QLClient");
    const pid_t stubborn = StartStubborn();
    const pid_t elsewhere = Start("QLClient", "elsewhere");
    ASSERT_TRUE(polite && stubborn && elsewhere);

    CClientShutdown shutdown(m_folder);
    std::optional<std::pair<int, int>> result;
    QObject::connect(&shutdown, &CClientShutdown::finished,
                     [&](int asked, int forced) { result = std::make_pair(asked, forced); });
    // The event loop keeps running while the clients close.
    int ticksWhileClosing = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] { ticksWhileClosing += result ? 0 : 1; });
    ticker.start(20);

    QElapsedTimer clock;
    clock.start();
    shutdown.Start(600ms);
    // Start does not wait: the grace period runs in the event loop, so nothing has finished yet
    // and the stubborn client still runs, however long Start took.
    EXPECT_FALSE(result.has_value()) << "Start does not wait";
    EXPECT_EQ(EndSignal(stubborn), std::nullopt) << "Start does not wait";
    ASSERT_TRUE(QTest::qWaitFor([&] { return result.has_value(); }, qltest::BoundMs(30000)));
    EXPECT_GE(clock.elapsed(), 550) << "the stubborn client had its grace period";
    EXPECT_EQ(*result, std::make_pair(2, 1));
    EXPECT_GE(ticksWhileClosing, 1) << "the event loop ran during the grace period";

    EXPECT_EQ(EndSignal(polite), SIGTERM);
    EXPECT_EQ(EndSignal(stubborn), SIGKILL);
    EXPECT_EQ(EndSignal(elsewhere), std::nullopt) << "another folder's client keeps running";
}

// Without a client to end there is no grace period: with one of an hour, the shutdown still
// finishes within the wait.
TEST_F(ClientShutdownTest, WithoutClientsTheShutdownFinishesAtOnce) {
    Start("QLClient", "elsewhere");
    CClientShutdown shutdown(m_folder);
    std::optional<std::pair<int, int>> result;
    QObject::connect(&shutdown, &CClientShutdown::finished,
                     [&](int asked, int forced) { result = std::make_pair(asked, forced); });
    shutdown.Start(1h);
    ASSERT_TRUE(QTest::qWaitFor([&] { return result.has_value(); }, qltest::BoundMs(30000)));
    EXPECT_EQ(*result, std::make_pair(0, 0));
}

}  // namespace
