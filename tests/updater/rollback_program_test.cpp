// A new version that cannot start is rolled back by the starter, end to end: the updater program
// installs a package from the stand-in portal into a folder with the starter and the real client,
// the starter runs the new client on an X display, and the folder, the member's message, the log
// and the version checks of the restored client and of the updater are looked at.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <QProcess>
#include <QProcessEnvironment>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/support/slowdown.h"
#include "tests/support/test_processes.h"
#include "tests/updater/updater_test_support.h"

namespace {

using namespace qltest;
using qltest::PortalProcess;
using qltest::RunEventsUntil;

constexpr int kRunMs = 60000;
constexpr int kProcessMs = 30000;

// Path -> mode and bytes of every entry of the folder, without what the programs keep of their
// own (logs, settings, cookies, the browser's data, the write probe, the download folder).
std::map<std::string, std::string> ProgramFiles(const fs::path& folder) {
    std::map<std::string, std::string> files;
    for (auto it = fs::recursive_directory_iterator(folder);
         it != fs::recursive_directory_iterator(); ++it) {
        const std::string path = fs::relative(it->path(), folder).string();
        if (path == "logs" || path == "NXconfig.ini" || path == "Cookies" || path == "download" ||
            path == "check2.txt" || path == "site-data") {
            it.disable_recursion_pending();
            continue;
        }
        struct stat info {};
        lstat(it->path().c_str(), &info);
        files[path] = std::to_string(info.st_mode) + ":" +
                      (S_ISREG(info.st_mode) ? ReadFile(it->path()) : std::string());
    }
    return files;
}

class RollbackProgramTest : public ProgramProcessTest {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(ProgramProcessTest::SetUp());
        // Version 1.3: the starter, the real client, the updater.
        fs::copy_file(QL_STARTER_PROGRAM, m_folder / "QLClient");
        fs::copy_file(QL_CLIENT_PROGRAM, m_folder / "QLClient.bin");
        fs::copy_file(QL_UPDATE_PROGRAM, m_folder / "update");
        m_old = ProgramFiles(m_folder);
    }

    // Offers version `num` whose client is `client`, and installs it with the updater program.
    void InstallVersion(const QString& num, const std::string& client) {
        PublishRelease(m_portal, m_root.Path(),
                       {UnixEntry("QLClient", ReadFile(QL_STARTER_PROGRAM), 0100755),
                        UnixEntry("QLClient.bin", client, 0100755),
                        UnixEntry("res/new.txt", "only in " + num.toStdString(), 0100644)},
                       QStringLiteral("QLClient-%1.zip").arg(num), num);
        QProcess updater;
        updater.setWorkingDirectory(QString::fromStdString(m_folder.string()));
        updater.setProcessEnvironment(Environment(QStringLiteral("install,cancel")));
        updater.setStandardOutputFile(QProcess::nullDevice());
        updater.setStandardErrorFile(
            QString::fromStdString((m_root.Path() / "update.err").string()));
        updater.start(QString::fromStdString((m_folder / "update").string()), {});
        ASSERT_TRUE(updater.waitForStarted(BoundMs(kProcessMs)));
        ASSERT_TRUE(updater.waitForFinished(BoundMs(kRunMs)) && updater.exitCode() == 0)
            << ReadFile(m_root.Path() / "update.err");
        ASSERT_EQ(ReadFile(m_folder / "config.nxdata"),
                  R"({"updata":")" + num.toStdString() + R"("})");
        ASSERT_TRUE(OnlyThePreviousVersionIsKept(m_folder)) << "the previous version is kept";
    }

    // Starts the folder's QLClient (the starter) as the member would.
    void StartClient(QProcess& client) const {
        client.setWorkingDirectory(QString::fromStdString(m_folder.string()));
        client.setProcessEnvironment(Environment());
        client.setStandardOutputFile(QProcess::nullDevice());
        client.setStandardErrorFile(QString::fromStdString((m_root.Path() / "client.err").string()),
                                    QIODevice::Append);
        client.start(QString::fromStdString((m_folder / "QLClient").string()), {});
    }

    std::string ClientLog() const { return ReadFile(m_folder / "logs" / "QLClient.log"); }
    bool WaitForClientLog(const std::string& text) const {
        return RunEventsUntil([&] { return ClientLog().find(text) != std::string::npos; }, kRunMs);
    }

    // The whole X screen, into <build>/updater-screens/ (for looking at, not checked).
    static void TakePicture(const char* name) {
        const fs::path folder = fs::path(QL_BINARY_DIR) / "updater-screens";
        fs::create_directories(folder);
        QProcess::execute(QStringLiteral("import"),
                          {QStringLiteral("-window"), QStringLiteral("root"),
                           QString::fromStdString((folder / name).string())});
    }

    // What a client that does not come up is doing: the stacks of its threads (by gdb, when the
    // machine has it) and a picture of the screen, for the failure's message.
    static std::string StacksOf(const QProcess& client) {
        TakePicture("rollback-stuck.png");
        QProcess gdb;
        gdb.setProcessChannelMode(QProcess::MergedChannels);
        gdb.start(
            QStringLiteral("gdb"),
            {QStringLiteral("-batch"), QStringLiteral("-p"), QString::number(client.processId()),
             QStringLiteral("-ex"), QStringLiteral("thread apply all bt 30")});
        if (!gdb.waitForFinished(BoundMs(kRunMs))) {
            gdb.kill();
            gdb.waitForFinished();
        }
        return "\nthe client's threads:\n" + gdb.readAll().toStdString();
    }

    static void End(QProcess& client) {
        client.terminate();
        if (!client.waitForFinished(BoundMs(kProcessMs))) {
            client.kill();
            client.waitForFinished(BoundMs(kProcessMs));
        }
    }

    std::map<std::string, std::string> m_old;
};

// Each broken client is rolled back within the starts allowed: the folder holds the old version
// byte for byte, the restored client tells the member and offers the bad version no more, the
// updater neither, but it does offer a newer one.
TEST_F(RollbackProgramTest, ANewClientThatCannotStartIsRolledBack) {
    struct Case {
        const char* what;
        std::string client;  // the new version's QLClient.bin
        int quietStarts;     // the starts that end without a roll-back before the one that does
        const char* cause;   // in the log
    };
    const std::vector<Case> cases = {
        {"exit status 1 at start", "#!/bin/sh\nexit 1\n", 0, "ended with exit status 1 at start 1"},
        {"killed by SIGSEGV at start", "#!/bin/sh\nkill -SEGV $$\n", 0,
         "killed by signal 11 (SIGSEGV) at start 1"},
        {"a shared library that is not there", ReadFile(QL_MISSING_LIBRARY_CLIENT), 0,
         "exit status 127 (the dynamic loader"},
        {"ends twice without showing a page", "#!/bin/sh\nexit 0\n", 2,
         "started 2 times without showing its first page"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(m_folder / "logs");
        fs::remove(m_folder / "NXconfig.ini");
        ASSERT_NO_FATAL_FAILURE(InstallVersion(QStringLiteral("1.4"), c.client));

        OrphanAdopter adopter;
        for (int start = 0; start < c.quietStarts; ++start) {
            QProcess failing;
            StartClient(failing);
            ASSERT_TRUE(failing.waitForFinished(BoundMs(kRunMs)));
            EXPECT_EQ(ReadFile(m_folder / "config.nxdata"), R"({"updata":"1.4"})");
        }
        m_portal.clearRequests();
        QProcess client;
        StartClient(client);
        ASSERT_TRUE(client.waitForStarted(BoundMs(kProcessMs)));
        adopter.Own(static_cast<pid_t>(client.processId()));
        // The restored client (the same process, through exec) loads its first page and tells
        // the member.
        EXPECT_TRUE(m_portal.waitForRequest(
            [](const qltest::PortalRequest& request) {
                return request.path.startsWith(QStringLiteral("/listagentinfo.html")) ||
                       request.path.startsWith(QStringLiteral("/daili/"));
            },
            kRunMs))
            << ClientLog() << StacksOf(client);
        if (&c == &cases.front()) {
            TakePicture("rollback-notice.png");
        }
        EXPECT_TRUE(WaitForClientLog(
            "told the member: 新版本 1.4 无法在本机启动，已自动恢复为之前的版本。"))
            << ClientLog() << ReadFile(m_root.Path() / "client.err");
        EXPECT_NE(ClientLog().find(c.cause), std::string::npos) << ClientLog();
        EXPECT_EQ(ProgramFiles(m_folder), m_old) << "the old tree, byte for byte";
        EXPECT_NE(ReadFile(m_folder / "NXconfig.ini").find("BadVersion=1.4"), std::string::npos);
        // Its own version check finds 1.4 offered and leaves it.
        EXPECT_TRUE(WaitForClientLog("which was rolled back here: not offered again"))
            << ClientLog();
        End(client);
        EXPECT_EQ(ProgramFiles(m_folder), m_old);
    }

    // The updater offers the bad version no more, a newer one as usual.
    PublishRelease(m_portal, m_root.Path(), {Entry("res/new.txt", "1.4")},
                   QStringLiteral("QLClient-1.4.zip"), QStringLiteral("1.4"));
    for (const QString& num : {QStringLiteral("1.4"), QStringLiteral("1.5")}) {
        SCOPED_TRACE(num.toStdString());
        if (num == QStringLiteral("1.5")) {
            PublishRelease(m_portal, m_root.Path(), {Entry("res/new.txt", "1.5")},
                           QStringLiteral("QLClient-1.5.zip"), num);
        }
        QProcess updater;
        updater.setWorkingDirectory(QString::fromStdString(m_folder.string()));
        updater.setProcessEnvironment(Environment(QStringLiteral("cancel")));
        const fs::path notes = m_root.Path() / ("notes-" + num.toStdString());
        updater.setStandardErrorFile(QString::fromStdString(notes.string()));
        updater.start(QString::fromStdString((m_folder / "update").string()), {});
        ASSERT_TRUE(updater.waitForStarted(BoundMs(kProcessMs)));
        const std::string expected = num == QStringLiteral("1.4")
                                         ? "could not start here and was rolled back"
                                         : "autotest: status 发现新版本【1.5】";
        EXPECT_TRUE(RunEventsUntil(
            [&] { return ReadFile(notes).find(expected) != std::string::npos; }, kRunMs))
            << ReadFile(notes);
        updater.kill();
        updater.waitForFinished(BoundMs(kProcessMs));
    }
}

// A new client that shows its first page proves the version healthy: the previous version goes,
// the new one stays.
TEST_F(RollbackProgramTest, ANewClientThatStartsWellLetsThePreviousVersionGo) {
    ASSERT_NO_FATAL_FAILURE(InstallVersion(QStringLiteral("1.4"), ReadFile(QL_CLIENT_PROGRAM)));
    const auto updated = ProgramFiles(m_folder);
    ASSERT_NE(updated, m_old);

    OrphanAdopter adopter;
    QProcess client;
    StartClient(client);
    ASSERT_TRUE(client.waitForStarted(BoundMs(kProcessMs)));
    adopter.Own(static_cast<pid_t>(client.processId()));
    EXPECT_TRUE(RunEventsUntil([&] { return !fs::exists(m_folder / "download/previous"); }, kRunMs))
        << ClientLog();
    EXPECT_TRUE(WaitForClientLog("version 1.4 started well")) << ClientLog();
    End(client);
    EXPECT_EQ(ProgramFiles(m_folder), updated);
    EXPECT_EQ(ReadFile(m_folder / "config.nxdata"), R"({"updata":"1.4"})");
    EXPECT_EQ(ClientLog().find("told the member"), std::string::npos);
}

}  // namespace
