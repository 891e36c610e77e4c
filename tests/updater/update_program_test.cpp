// The updater program itself, started as a process in a program folder on an X display: a whole
// update with a running client and a restart, packages that must be refused, a dead portal, a
// second copy, a folder it may not write (pkexec's answers, and the whole elevated update with a
// stand-in for pkexec that really gives root rights). The tests run update-autotest, the updater's
// library with the end-to-end hook (QL_UPDATER_AUTOTEST), which answers its message boxes and
// reports what it showed on standard error; the shipped program is shown to have no such hook. The
// test also writes pictures of the dialogs in their states into <build>/updater-screens/.
#include <gtest/gtest.h>

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTcpServer>

#include <grp.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <memory>

#include "common/json/data_file.h"
#include "common/skin/skin_button.h"
#include "common/skin/skin_progress.h"
#include "tests/updater/updater_ui_support.h"
#include "updater/update_app.h"
#include "updater/update_dlg.h"

namespace {

using namespace qltest;
using qltest::PortalProcess;
using qltest::RunEventsUntil;

// A bound of the normal build for a step of a run (RunEventsUntil and BoundMs stretch it).
constexpr int kRunMs = 60000;
// A bound for a process to start, or to end after it was killed.
constexpr int kProcessMs = 30000;
constexpr uid_t kNobody = 65534;
const QString kTitle = QStringLiteral("中国Qalmex自动升级");
const QString kSignatureRefused = QStringLiteral("更新包签名无效，已停止安装。");
const QString kNoRootRights = QStringLiteral("未获得管理员权限，无法更新。");

// Every entry under `folder` except the program's log folder, with its kind, mode and bytes: the
// folder's whole state, to compare byte for byte.
std::map<std::string, std::string> Snapshot(const fs::path& folder) {
    std::map<std::string, std::string> state;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        const std::string relative = fs::relative(entry.path(), folder).string();
        if (relative == "logs" || relative.starts_with("logs/")) {
            continue;
        }
        struct stat info {};
        lstat(entry.path().c_str(), &info);
        std::string description = std::to_string(info.st_mode) + ":";
        if (S_ISREG(info.st_mode)) {
            description += ReadFile(entry.path());
        }
        state[relative] = description;
    }
    return state;
}

// The folder's state as Snapshot has it, without the download folder itself and the part of the
// package that a later run may continue (what a failed update may leave).
std::map<std::string, std::string> SnapshotBesidesThePart(const fs::path& folder) {
    auto state = Snapshot(folder);
    std::erase_if(state, [](const auto& entry) {
        return entry.first == "download" ||
               entry.first.starts_with("download/QLClient-1.4.zip.part");
    });
    return state;
}

// One run of the updater program in a folder, its standard error kept in a file.
class UpdaterRun {
public:
    UpdaterRun(const fs::path& folder, const fs::path& log, const QProcessEnvironment& environment)
        : m_log(log) {
        m_process.setWorkingDirectory(QString::fromStdString(folder.string()));
        m_process.setProcessEnvironment(environment);
        m_process.setStandardOutputFile(QProcess::nullDevice());
        m_process.setStandardErrorFile(QString::fromStdString(log.string()));
    }
    ~UpdaterRun() {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(BoundMs(kProcessMs));
        }
    }

    QProcess& Process() { return m_process; }

    // Starts the program, the built one unless another copy is named.
    bool Start(const fs::path& program = QL_UPDATE_PROGRAM, const QStringList& arguments = {}) {
        m_process.start(QString::fromStdString(program.string()), arguments);
        return m_process.waitForStarted(BoundMs(kProcessMs));
    }
    // Waits for the end; true when the program ended by itself with exit code 0.
    bool Finish(int timeoutMs = kRunMs) {
        return m_process.waitForFinished(BoundMs(timeoutMs)) &&
               m_process.exitStatus() == QProcess::NormalExit && m_process.exitCode() == 0;
    }

    // The hook's lines so far, without their "autotest: " prefix.
    QStringList Notes() const {
        QStringList notes;
        const QString text = QString::fromStdString(ReadFile(m_log));
        for (const QString& line : text.split(u'\n')) {
            if (line.startsWith(QStringLiteral("autotest: "))) {
                notes << line.mid(10);
            }
        }
        return notes;
    }
    bool WaitForNote(const QString& note, int timeoutMs = kRunMs) const {
        return RunEventsUntil([&] { return Notes().contains(note); }, timeoutMs);
    }
    // The first note that starts with `prefix` (waiting for it, bounded); empty when none came.
    QString WaitForNoteStarting(const QString& prefix, int timeoutMs = kRunMs) const {
        QString found;
        RunEventsUntil(
            [&] {
                for (const QString& note : Notes()) {
                    if (note.startsWith(prefix)) {
                        found = note;
                        return true;
                    }
                }
                return false;
            },
            timeoutMs);
        return found;
    }
    bool WaitForLog(const QString& text, int timeoutMs = kRunMs) const {
        return RunEventsUntil([&] { return Log().contains(text); }, timeoutMs);
    }
    QString Log() const { return QString::fromStdString(ReadFile(m_log)); }

private:
    QProcess m_process;
    fs::path m_log;
};

// Runs the updater until its failure dialog has shown a cause with every part of `cause` and its
// step line says so, then ends it.
void ExpectFailure(UpdaterRun& updater, const QStringList& cause) {
    ASSERT_TRUE(updater.Start());
    const QString failed = updater.WaitForNoteStarting(QStringLiteral("failed "));
    ASSERT_FALSE(failed.isEmpty()) << updater.Log().toStdString();
    for (const QString& part : cause) {
        EXPECT_TRUE(failed.contains(part)) << part.toStdString() << " in " << failed.toStdString();
    }
    // (noted when the line is painted, which may follow the failure dialog's appearance)
    EXPECT_TRUE(updater.WaitForNote(QStringLiteral("step 更新失败")));
    updater.Process().kill();
    updater.Process().waitForFinished(BoundMs(kProcessMs));
}

class UpdateProgramTest : public ProgramProcessTest {
protected:
    // Runs the updater, which installs what it is offered, and kills it at the fault point `point`.
    void KillUpdaterAt(const char* point) {
        QProcessEnvironment killed = Environment(QStringLiteral("install,ok"));
        killed.insert(QStringLiteral("QL_UPDATER_FAULT"), QString::fromLatin1(point));
        UpdaterRun run(m_folder, Log("killed.log"), killed);
        ASSERT_TRUE(run.Start());
        ASSERT_TRUE(run.Process().waitForFinished(BoundMs(kRunMs)));
        ASSERT_EQ(run.Process().exitStatus(), QProcess::CrashExit) << run.Log().toStdString();
        ASSERT_TRUE(run.Notes().contains(QStringLiteral("killed at ") + point))
            << run.Log().toStdString();
    }
};

TEST_F(UpdateProgramTest, UpdatesARunningClientAndStartsTheNewOne) {
    PublishRelease(m_portal, m_root.Path(), ReleaseEntries(), QStringLiteral("QLClient-1.4.zip"));
    StandInClient client(m_folder);
    ASSERT_TRUE(client.Started());
    // A client of the same name in another folder is none of this folder's business.
    const fs::path otherFolder = m_root.Path() / "other";
    fs::create_directory(otherFolder);
    StandInClient otherClient(otherFolder);
    ASSERT_TRUE(otherClient.Started());

    UpdaterRun updater(m_folder, Log("update.log"), Environment(QStringLiteral("install,ok")));
    ASSERT_TRUE(updater.Start());
    ASSERT_TRUE(updater.Finish()) << updater.Log().toStdString();

    EXPECT_TRUE(client.WaitKilled());
    EXPECT_TRUE(otherClient.Running());
    const QStringList notes = updater.Notes();
    for (const QString& expected :
         {QStringLiteral("shown CupdateDlg ") + kTitle, QStringLiteral("status 发现新版本【1.4】"),
          QStringLiteral("step 正在下载，请稍候..."),
          QStringLiteral("message ") + kTitle + QStringLiteral("|更新成功,是否需要重启软件？"),
          QStringLiteral("status 更新成功！"), QStringLiteral("step 成功")}) {
        EXPECT_TRUE(notes.contains(expected)) << expected.toStdString() << "\n"
                                              << updater.Log().toStdString();
    }
    ExpectReleaseInstalled(m_folder);
    EXPECT_TRUE(OnlyThePreviousVersionIsKept(m_folder));
    EXPECT_EQ(ReadFile(m_folder / "config.nxdata"), R"({"updata":"1.4"})");
    EXPECT_TRUE(fs::exists(m_folder / "check2.txt"));
    EXPECT_TRUE(RunEventsUntil([&] { return fs::exists(m_folder / kRestartMarker); }, kRunMs))
        << "the new client was started";
    const std::string logged = ReadFile(m_folder / "logs" / "update.log");
    EXPECT_NE(logged.find("info ql.updater.install: recorded version \"1.4\""), std::string::npos)
        << logged;

    const auto version = m_portal.waitForRequest(
        [](const qltest::PortalRequest& r) { return r.pathOnly() == "/ashx/GetVersion.ashx"; });
    ASSERT_TRUE(version.has_value());
    EXPECT_EQ(version->host, PortalProcess::primaryWwwHost());
    EXPECT_EQ(version->header(QStringLiteral("User-Agent")), QStringLiteral("update"));
    EXPECT_TRUE(m_portal.waitForRequest([](const qltest::PortalRequest& r) {
        return r.pathOnly() == QStringLiteral("/download/QLClient-1.4.zip");
    }));
}

// A FIFO at the log's path (which nobody reads) neither holds the updater nor gets written: the
// update goes through without the log file, and the updater says so on standard error.
TEST_F(UpdateProgramTest, AFifoAtTheLogsPathNeitherHoldsTheUpdaterNorIsWritten) {
    PublishRelease(m_portal, m_root.Path(), ReleaseEntries(), QStringLiteral("QLClient-1.4.zip"));
    const fs::path fifo = m_folder / "logs" / "update.log";
    fs::create_directories(fifo.parent_path());
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);

    UpdaterRun updater(m_folder, Log("update.log"), Environment(QStringLiteral("install,ok")));
    ASSERT_TRUE(updater.Start());
    ASSERT_TRUE(updater.Finish()) << updater.Log().toStdString();
    EXPECT_TRUE(updater.Notes().contains(QStringLiteral("status 更新成功！")))
        << updater.Log().toStdString();
    EXPECT_TRUE(updater.Log().contains(
        QStringLiteral("log: cannot write ./logs/update.log: not a regular file (a FIFO)")))
        << updater.Log().toStdString();
    EXPECT_TRUE(fs::is_fifo(fs::symlink_status(fifo)));
    ExpectReleaseInstalled(m_folder);
}

TEST_F(UpdateProgramTest, ARefusedPackageChangesNothingAndEndsNoClient) {
    struct Case {
        const char* what;
        QString section;  // of options.json
        QJsonObject options;
        int sizeOffset;  // added to the announced size
        QStringList cause;
    };
    const std::vector<Case> cases = {
        {"one byte changed on the way",
         "download",
         {{"flip_byte_at", 1000}},
         0,
         {kSignatureRefused, "not valid for the update key"}},
        {"no signature",
         "signature",
         {{"mode", "missing"}},
         0,
         {kSignatureRefused, "carries no signature"}},
        {"another key's signature",
         "signature",
         {{"mode", "other-key"}},
         0,
         {kSignatureRefused, "not valid for the update key"}},
        {"a damaged signature",
         "signature",
         {{"mode", "bad"}},
         0,
         {kSignatureRefused, "not valid for the update key"}},
        {"a wrong size", "download", {}, 1, {"not the announced one"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PublishRelease(m_portal, m_root.Path(), ReleaseEntries(),
                       QStringLiteral("QLClient-1.4.zip"));
        const QString url = PortalProcess::packageUrl(QStringLiteral("QLClient-1.4.zip"));
        const int size = static_cast<int>(
            fs::file_size(m_portal.packagePath(QStringLiteral("QLClient-1.4.zip")).toStdString()));
        m_portal.writeVersion(PortalProcess::versionAnswer("1.4", url, size + c.sizeOffset));
        m_portal.setOptions(QStringLiteral("download"), {});
        m_portal.setOptions(QStringLiteral("signature"), {});
        m_portal.setOptions(c.section, c.options);
        StandInClient client(m_folder);
        ASSERT_TRUE(client.Started());
        WriteFile(m_folder / "check2.txt", "");
        const auto before = Snapshot(m_folder);

        UpdaterRun updater(m_folder, Log("update.log"), Environment(QStringLiteral("install,ok")));
        ASSERT_NO_FATAL_FAILURE(ExpectFailure(updater, c.cause));

        EXPECT_TRUE(client.Running()) << "no client was ended";
        EXPECT_EQ(Snapshot(m_folder), before) << "the folder is byte for byte as it was";
        EXPECT_EQ(ReadFile(m_folder / "config.nxdata"), R"({"updata":"1.3"})");
        EXPECT_TRUE(
            updater.Log().contains(QStringLiteral("warning ql.updater.install: update "
                                                  "failed: ")))
            << updater.Log().toStdString();
    }
}

TEST_F(UpdateProgramTest, AFileSizeLimitIsAWriteFailureWithItsCauseNotTheEndOfTheProgram) {
    // The package (300 KB of noise inside) is larger than the limit, the logs stay well below it.
    PublishRelease(m_portal, m_root.Path(), ReleaseEntries(), QStringLiteral("QLClient-1.4.zip"));
    StandInClient client(m_folder);
    ASSERT_TRUE(client.Started());
    WriteFile(m_folder / "check2.txt", "");
    const auto before = Snapshot(m_folder);

    UpdaterRun updater(m_folder, Log("update.log"), Environment(QStringLiteral("install,ok")));
    updater.Process().setChildProcessModifier([] {
        rlimit size{};
        ::getrlimit(RLIMIT_FSIZE, &size);
        size.rlim_cur = 100 * 1024;
        ::setrlimit(RLIMIT_FSIZE, &size);
    });
    ASSERT_TRUE(updater.Start());
    const QString failed = updater.WaitForNoteStarting(QStringLiteral("failed "));
    ASSERT_FALSE(failed.isEmpty()) << updater.Log().toStdString();
    EXPECT_TRUE(failed.contains(QString::fromUtf8(std::strerror(EFBIG)))) << failed.toStdString();
    EXPECT_EQ(updater.Process().state(), QProcess::Running) << "the program lives on";
    updater.Process().kill();
    updater.Process().waitForFinished(BoundMs(kProcessMs));

    EXPECT_TRUE(client.Running()) << "no client was ended";
    EXPECT_EQ(Snapshot(m_folder), before) << "the folder is byte for byte as it was";
}

// Failures before the swap: the folder stays as it was (a part of the package that a later run
// can continue may stay in the download folder) and the running client is not ended.
TEST_F(UpdateProgramTest, ABrokenDownloadOrAFullDiskWhileUnpackingEndsNoClient) {
    struct Case {
        const char* what;
        std::vector<ZipEntry> entries;
        QJsonObject download;  // options.json's "download" section
        rlim_t fileSizeLimit;  // RLIM_INFINITY: none
        QStringList cause;
    };
    const std::vector<Case> cases = {
        {"the connection breaks every time, and no answer continues the last",
         ReleaseEntries(),
         {{"cut_after", 100000}, {"ignore_range", true}},
         RLIM_INFINITY,
         {"the download broke off", "QLClient-1.4.zip"}},
        // 4 MiB of zeros pack into a few KiB: the package arrives, its unpacking hits the limit.
        {"the disk is full while the package is unpacked (a file size limit)",
         {Entry("res/", ""), Entry("res/big.bin", std::string(4 << 20, '\0')),
          UnixEntry("QLClient", kNewClientScript, 0100755)},
         {},
         1 << 20,
         {QString::fromUtf8(std::strerror(EFBIG)), "download/staging/res/big.bin"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(m_folder / "download");
        PublishRelease(m_portal, m_root.Path(), c.entries, QStringLiteral("QLClient-1.4.zip"));
        m_portal.setOptions(QStringLiteral("download"), c.download);
        StandInClient client(m_folder);
        ASSERT_TRUE(client.Started());
        WriteFile(m_folder / "check2.txt", "");
        auto before = Snapshot(m_folder);

        UpdaterRun updater(m_folder, Log("update.log"), Environment(QStringLiteral("install,ok")));
        const rlim_t limit = c.fileSizeLimit;
        updater.Process().setChildProcessModifier([limit] {
            rlimit size{};
            ::getrlimit(RLIMIT_FSIZE, &size);
            size.rlim_cur = limit;
            ::setrlimit(RLIMIT_FSIZE, &size);
        });
        ASSERT_NO_FATAL_FAILURE(ExpectFailure(updater, c.cause));

        EXPECT_TRUE(client.Running()) << "no client was ended";
        EXPECT_EQ(SnapshotBesidesThePart(m_folder), before)
            << "the folder is byte for byte as it was";
        EXPECT_FALSE(fs::exists(m_folder / "download/staging"));
    }
}

// An entry whose name neither UTF-8 nor the package code page reads fails the update with that
// entry named, before any client is ended: no file is skipped under "更新成功".
TEST_F(UpdateProgramTest, AnEntryNameThatDoesNotDecodeFailsTheUpdateAndEndsNoClient) {
    std::vector<ZipEntry> entries = ReleaseEntries();
    entries.push_back(Entry("lang/\x80\xff.txt", "a name in no code page"));
    PublishRelease(m_portal, m_root.Path(), entries, QStringLiteral("QLClient-1.4.zip"));
    StandInClient client(m_folder);
    ASSERT_TRUE(client.Started());
    WriteFile(m_folder / "check2.txt", "");
    const auto before = Snapshot(m_folder);

    UpdaterRun updater(m_folder, Log("update.log"), Environment(QStringLiteral("install,ok")));
    ASSERT_NO_FATAL_FAILURE(ExpectFailure(updater, {QStringLiteral("neither UTF-8 nor GB18030"),
                                                    QStringLiteral("lang/\\x80\\xff.txt")}));
    EXPECT_FALSE(updater.Notes().contains(QStringLiteral("status 更新成功！")));
    EXPECT_TRUE(client.Running()) << "no client was ended";
    EXPECT_EQ(SnapshotBesidesThePart(m_folder), before) << "the folder is byte for byte as it was";
}

// A download cut off halfway goes on with a Range request for the rest (the portal's log shows
// it), and the update installs exactly the package.
TEST_F(UpdateProgramTest, ADownloadCutHalfwayContinuesWithARangeRequest) {
    PublishRelease(m_portal, m_root.Path(), ReleaseEntries(), QStringLiteral("QLClient-1.4.zip"));
    const auto size = static_cast<qint64>(
        fs::file_size(m_portal.packagePath(QStringLiteral("QLClient-1.4.zip")).toStdString()));
    // Each answer breaks off after half of the package (rounded up): the second one is the rest.
    const qint64 half = (size + 1) / 2;
    m_portal.setOptions(QStringLiteral("download"), QJsonObject{{"cut_after", half}});
    m_portal.clearRequests();

    UpdaterRun updater(m_folder, Log("update.log"), Environment(QStringLiteral("install,cancel")));
    ASSERT_TRUE(updater.Start());
    ASSERT_TRUE(updater.Finish()) << updater.Log().toStdString();
    ExpectReleaseInstalled(m_folder);
    EXPECT_EQ(ReadFile(m_folder / "config.nxdata"), R"({"updata":"1.4"})");
    EXPECT_TRUE(OnlyThePreviousVersionIsKept(m_folder));

    EXPECT_EQ(m_portal.rangesAsked(QStringLiteral("/download/QLClient-1.4.zip")),
              (QStringList{QString(), QStringLiteral("bytes=%1-").arg(half)}));
}

// The browser helpers of the old client (Qt WebEngine's zygotes and renderers) end with it. They
// live until the last copy of their sockets closes: neither the updater that the client starts
// nor the new client that the updater starts may hold one, or the helpers stay for as long as
// the new client runs.
TEST_F(UpdateProgramTest, NoBrowserHelperOfTheOldClientOutlivesAnUpdateWithRestart) {
    // The real client, with the test's updater in its place, hands over to it.
    fs::copy_file(QL_CLIENT_PROGRAM, m_folder / "QLClient");
    fs::copy_file(QL_UPDATE_PROGRAM, m_folder / "update");
    // The new client notes that it runs and stays, with whatever it was handed.
    const std::string newClient =
        std::string("#!/bin/sh\necho restarted > ") + kRestartMarker + "\nexec sleep 600\n";
    PublishRelease(m_portal, m_root.Path(), {UnixEntry("QLClient", newClient, 0100755)},
                   QStringLiteral("QLClient-1.4.zip"));
    // The package comes only once the old client's helpers have been seen.
    const fs::path hold = m_root.Path() / "hold";
    WriteFile(hold, "");
    m_portal.setOptions(QStringLiteral("download"),
                        QJsonObject{{"hold_while", QString::fromStdString(hold.string())}});

    // Programs started on their own stay below this process, where they can be found.
    qltest::OrphanAdopter adopter;
    QProcessEnvironment environment = Environment(QStringLiteral("install,ok"));
    environment.remove(QStringLiteral("QTWEBENGINE_CHROMIUM_FLAGS"));
    if (environment.contains(QStringLiteral("ASAN_OPTIONS"))) {
        // As in the browser tests: Chromium's own allocations and its sized deletes.
        environment.insert(QStringLiteral("ASAN_OPTIONS"),
                           environment.value(QStringLiteral("ASAN_OPTIONS")) +
                               QStringLiteral(":detect_leaks=0:new_delete_type_mismatch=0"));
    }
    QProcess client;
    client.setWorkingDirectory(QString::fromStdString(m_folder.string()));
    client.setProcessEnvironment(environment);
    client.setStandardOutputFile(QProcess::nullDevice());
    client.setStandardErrorFile(QString::fromStdString(Log("client.log").string()));
    client.start(QString::fromStdString((m_folder / "QLClient").string()), {});
    ASSERT_TRUE(client.waitForStarted(BoundMs(kProcessMs)));
    adopter.Own(static_cast<pid_t>(client.processId()));

    const auto helpersBelow = [](pid_t ancestor) {
        std::vector<pid_t> helpers;
        for (const pid_t pid : qltest::DescendantsOf(ancestor)) {
            if (qltest::ProgramOf(pid).filename() == "QtWebEngineProcess") {
                helpers.push_back(pid);
            }
        }
        return helpers;
    };
    std::vector<pid_t> helpers;
    ASSERT_TRUE(RunEventsUntil(
        [&] {
            helpers = helpersBelow(static_cast<pid_t>(client.processId()));
            return !helpers.empty();
        },
        kRunMs))
        << ReadFile(Log("client.log"));
    fs::remove(hold);

    // The updater ends the old client, installs and starts the new one.
    ASSERT_TRUE(RunEventsUntil([&] { return fs::exists(m_folder / kRestartMarker); }, 2 * kRunMs))
        << ReadFile(m_folder / "logs" / "update.log");
    EXPECT_TRUE(client.state() == QProcess::NotRunning || client.waitForFinished(BoundMs(kRunMs)));
    EXPECT_EQ(ReadFile(m_folder / "config.nxdata"), R"({"updata":"1.4"})");

    // A helper whose client has ended is this process's orphan now: none may be left.
    std::vector<pid_t> survivors;
    EXPECT_TRUE(RunEventsUntil(
        [&] {
            survivors = helpersBelow(getpid());
            return survivors.empty();
        },
        kRunMs))
        << survivors.size() << " helpers of the old client still run; the first holds: " << [&] {
               std::string held;
               for (const auto& [fd, target] : qltest::OpenDescriptors(survivors.front())) {
                   held += std::to_string(fd) + " -> " + target + "; ";
               }
               return held;
           }();
}

TEST_F(UpdateProgramTest, ADeadPortalIsANetworkErrorAndTheProgramEnds) {
    quint16 deadPort = 0;
    {
        QTcpServer probe;
        ASSERT_TRUE(probe.listen(QHostAddress::LocalHost));
        deadPort = probe.serverPort();
    }
    QProcessEnvironment environment = Environment(QStringLiteral("ok"));
    environment.insert(QStringLiteral("http_proxy"),
                       QStringLiteral("http://127.0.0.1:%1").arg(deadPort));

    UpdaterRun updater(m_folder, Log("update.log"), environment);
    ASSERT_TRUE(updater.Start());
    ASSERT_TRUE(updater.Finish()) << updater.Log().toStdString();
    EXPECT_TRUE(updater.Notes().contains(QStringLiteral("message update|网络出错，检测更新失败！")))
        << updater.Log().toStdString();
    EXPECT_EQ(ReadFile(m_folder / "config.nxdata"), R"({"updata":"1.3"})");

    // The cause is logged, on standard error and in the program folder's log file.
    const QString logged = QString::fromStdString(ReadFile(m_folder / "logs" / "update.log"));
    for (const QString& log : {updater.Log(), logged}) {
        EXPECT_TRUE(
            log.contains(QStringLiteral("warning ql.updater.version: version check failed: "
                                        "no connection to the server")))
            << log.toStdString();
        EXPECT_TRUE(log.contains(QString::number(deadPort))) << log.toStdString();
    }
}

TEST_F(UpdateProgramTest, ASecondUpdaterBringsTheFirstToTheFrontAndShowsNothing) {
    m_portal.writeVersion(PortalProcess::versionAnswer("1.3", PortalProcess::packageUrl("p.zip")));
    UpdaterRun first(m_folder, Log("first.log"), Environment(QStringLiteral("ok")));
    ASSERT_TRUE(first.Start());
    ASSERT_TRUE(first.WaitForNote(QStringLiteral("status 当前已是最新版本了【版本号 1.3】")))
        << first.Log().toStdString();

    UpdaterRun second(m_folder, Log("second.log"), Environment(QStringLiteral("ok")));
    ASSERT_TRUE(second.Start());
    ASSERT_TRUE(second.Finish()) << second.Log().toStdString();
    EXPECT_TRUE(second.Notes().isEmpty()) << second.Log().toStdString();
    EXPECT_TRUE(
        first.WaitForLog(QStringLiteral("another updater was started: this one came to "
                                        "the front")))
        << first.Log().toStdString();
    EXPECT_EQ(first.Process().state(), QProcess::Running);
}

// Where a killed update leaves the folder: the updater is killed (SIGKILL) at a named point of its
// flow, then the folder is repaired at the next start, once by the updater and, in a copy of the
// killed folder, once by the client. Each time the folder must be exactly the old version or
// exactly the new one (every file's mode and bytes), with nothing left over, and a further update
// must then go through.
TEST_F(UpdateProgramTest, AnUpdateKilledAnywhereLeavesTheOldOrTheNewVersionAfterTheNextStart) {
    PublishRelease(m_portal, m_root.Path(), ReleaseEntries(), QStringLiteral("QLClient-1.4.zip"));
    // The old version: its own client and skin file, a file the package does not name.
    const auto makeOld = [](const fs::path& folder) {
        fs::remove_all(folder);
        WriteFile(folder / "config.nxdata", R"({"updata":"1.3"})");
        WriteFile(folder / "QLClient", "#!/bin/sh\nexit 0\n");
        fs::permissions(folder / "QLClient", fs::perms(0755));
        WriteFile(folder / "res/skin/bg.bin", "old skin");
        WriteFile(folder / "old-only.txt", "kept by the update");
        WriteFile(folder / "check2.txt", "");
    };
    // The folder's state, each entry's mode and bytes as a hash, without what the programs keep
    // of their own (logs, the client's settings and cookies, the restarted client's marker) and
    // without a part of the package that a later run may continue (checked apart).
    const std::string packageBytes =
        ReadFile(m_portal.packagePath(QStringLiteral("QLClient-1.4.zip")).toStdString());
    const auto state = [&](const fs::path& folder) {
        std::map<std::string, std::size_t> hashes;
        for (const auto& [path, description] : Snapshot(folder)) {
            // The previous version kept after the update is checked by the roll-back tests.
            if (path == "download" || path == "download/QLClient-1.4.zip.part.info" ||
                path.starts_with("download/previous")) {
                continue;
            }
            if (path == "download/QLClient-1.4.zip.part") {
                const std::string part = ReadFile(folder / path);
                EXPECT_TRUE(packageBytes.starts_with(part)) << "a part of the package";
                continue;
            }
            if (path != "NXconfig.ini" && path != "Cookies" && !path.starts_with("Cookies/") &&
                path != kRestartMarker) {
                hashes[path] = std::hash<std::string>{}(description);
            }
        }
        return hashes;
    };
    // An update that goes through, up to the restarted client's marker (the restarted client
    // writes into the folder on its own time; the next case must not clear the folder under it).
    const auto update = [&](const fs::path& folder, const char* log) {
        UpdaterRun run(folder, Log(log), Environment(QStringLiteral("install,ok")));
        return run.Start() && run.Finish() &&
               ReadFile(folder / "config.nxdata") == R"({"updata":"1.4"})" &&
               RunEventsUntil([&] { return fs::exists(folder / kRestartMarker); }, kRunMs);
    };
    makeOld(m_folder);
    const auto oldState = state(m_folder);
    ASSERT_TRUE(update(m_folder, "reference.log"));
    const auto newState = state(m_folder);
    ASSERT_NE(oldState, newState);
    EXPECT_TRUE(OnlyThePreviousVersionIsKept(m_folder));

    const fs::path clientCopy = m_root.Path() / "client-copy";
    struct Case {
        const char* point;
        bool whole;  // the new version is whole once the updater passed this point
    };
    // Over the download, the check, the unpacking beside the folder and the swap (between two of
    // its renames among them).
    const std::vector<Case> cases = {
        {"downloading", false},     {"downloaded", false},     {"verified", false},
        {"staging", false},         {"staged", false},         {"clients-ended", false},
        {"journal-written", false}, {"backup-first", false},   {"backup-done", false},
        {"replaced-first", false},  {"replaced", false},       {"committed", true},
        {"previous-kept", true},    {"journal-deleted", true}, {"installed", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.point);
        makeOld(m_folder);
        ASSERT_NO_FATAL_FAILURE(KillUpdaterAt(c.point));
        // Whenever the updater dies, ./QLClient is there and whole, old or new: the launcher and
        // the repair it starts never find the folder without its program.
        const std::string client = ReadFile(m_folder / "QLClient");
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(m_folder / "QLClient")) &&
                    (client == "#!/bin/sh\nexit 0\n" || client == kNewClientScript))
            << "QLClient holds \"" << client << "\"";
        fs::remove_all(clientCopy);
        fs::copy(m_folder, clientCopy, fs::copy_options::recursive);

        // The updater's next start repairs the folder before it asks for the version.
        {
            UpdaterRun run(m_folder, Log("repair.log"), Environment(QString()));
            ASSERT_TRUE(run.Start());
            ASSERT_TRUE(
                run.WaitForNote(c.whole ? QStringLiteral("status 当前已是最新版本了【版本号 1.4】")
                                        : QStringLiteral("status 发现新版本【1.4】")))
                << run.Log().toStdString();
            EXPECT_EQ(state(m_folder), c.whole ? newState : oldState);
        }
        // The client's start repairs the folder first thing.
        {
            QProcess client;
            client.setWorkingDirectory(QString::fromStdString(clientCopy.string()));
            QProcessEnvironment environment = Environment(QString());
            environment.remove(QStringLiteral("QTWEBENGINE_CHROMIUM_FLAGS"));
            environment.insert(QStringLiteral("QL_LOG"), QStringLiteral("debug"));
            client.setProcessEnvironment(environment);
            client.setStandardOutputFile(QProcess::nullDevice());
            client.setStandardErrorFile(QString::fromStdString(Log("client.log").string()));
            client.start(QStringLiteral(QL_CLIENT_PROGRAM), {});
            ASSERT_TRUE(client.waitForStarted(BoundMs(kProcessMs)));
            EXPECT_TRUE(RunEventsUntil(
                [&] {
                    return ReadFile(Log("client.log")).find("ql.client.app: program folder:") !=
                           std::string::npos;
                },
                kRunMs))
                << ReadFile(Log("client.log"));
            client.kill();
            client.waitForFinished(BoundMs(kProcessMs));
            EXPECT_EQ(state(clientCopy), c.whole ? newState : oldState);
        }
        // And the next update goes through.
        if (!c.whole) {
            EXPECT_TRUE(update(m_folder, "again.log"));
            EXPECT_EQ(state(m_folder), newState);
        }
    }
}

// A delta update killed (SIGKILL) at a point of its flow: the next start of the updater leaves
// exactly the old or exactly the new program files (modes and bytes), and nothing of the update.
TEST_F(UpdateProgramTest, ADeltaUpdateKilledAnywhereLeavesTheOldOrTheNewTreeAfterTheNextStart) {
    const QString deltaName = QStringLiteral("QLClient-1.3-1.4.delta");
    const fs::path zip = m_root.Path() / "built.zip";
    std::vector<ZipEntry> entries = ReleaseEntries();
    entries.push_back(VersionEntry(QStringLiteral("1.4")));
    ASSERT_TRUE(qltest::WriteZip(zip.string(), entries));
    ASSERT_TRUE(m_portal.putPackageFile(QStringLiteral("QLClient-1.4.zip"),
                                        QString::fromStdString(zip.string())));
    const std::uint64_t deltaSize = PublishDeltaRelease(m_portal, m_root.Path(), deltaName);
    const QJsonObject entry{
        {"num", "1.4"},
        {"path", PortalProcess::packageUrl(QStringLiteral("QLClient-1.4.zip"))},
        {"size", static_cast<qint64>(fs::file_size(zip))},
        {"deltas", QJsonArray{QJsonObject{{"from", "1.3"},
                                          {"path", PortalProcess::packageUrl(deltaName)},
                                          {"size", static_cast<qint64>(deltaSize)}}}}};
    m_portal.writeVersion(
        QJsonDocument(QJsonObject{{"state", 1}, {"data", QJsonArray{entry}}}).toJson());

    const auto makeOld = [this] {
        fs::remove_all(m_folder);
        WriteFile(m_folder / "config.nxdata", R"({"updata":"1.3"})");
        WriteProgramTree(m_folder, DeltaOldTree());
    };
    // The program files and the data file, without what the programs keep of their own.
    const auto state = [this] {
        std::map<std::string, std::string> files;
        for (const auto& [path, description] : Snapshot(m_folder)) {
            if (path != "logs" && !path.starts_with("logs/") && path != "NXconfig.ini" &&
                path != "check2.txt" && path != kRestartMarker && path != "download" &&
                !path.starts_with("download/")) {
                files[path] = description;
            }
        }
        return files;
    };
    makeOld();
    const auto oldState = state();
    {
        m_portal.clearRequests();
        UpdaterRun run(m_folder, Log("reference.log"), Environment(QStringLiteral("install,ok")));
        ASSERT_TRUE(run.Start());
        ASSERT_TRUE(run.Finish()) << run.Log().toStdString();
        EXPECT_TRUE(run.Log().contains(QStringLiteral("fetching the delta from version")));
        EXPECT_FALSE(run.Log().contains(QStringLiteral("fetching the full package instead")))
            << run.Log().toStdString();
    }
    const auto newState = state();
    for (const auto& [path, bytes] : DeltaNewTree()) {
        EXPECT_TRUE(ReadFile(m_folder / path) == bytes) << path;
    }
    ASSERT_NE(oldState, newState);
    EXPECT_TRUE(OnlyThePreviousVersionIsKept(m_folder));

    struct Case {
        const char* point;
        bool whole;  // the new version is whole once the updater passed this point
    };
    for (const Case& c : std::vector<Case>{{"downloaded", false},
                                           {"staging", false},
                                           {"staged", false},
                                           {"journal-written", false},
                                           {"replaced-first", false},
                                           {"committed", true},
                                           {"installed", true}}) {
        SCOPED_TRACE(c.point);
        makeOld();
        ASSERT_NO_FATAL_FAILURE(KillUpdaterAt(c.point));
        {
            UpdaterRun run(m_folder, Log("repair.log"), Environment(QString()));
            ASSERT_TRUE(run.Start());
            ASSERT_TRUE(
                run.WaitForNote(c.whole ? QStringLiteral("status 当前已是最新版本了【版本号 1.4】")
                                        : QStringLiteral("status 发现新版本【1.4】")))
                << run.Log().toStdString();
            auto repaired = state();
            // A part of the delta that a later run may continue is no part of the tree.
            std::erase_if(repaired,
                          [](const auto& file) { return file.first.starts_with("download"); });
            EXPECT_EQ(repaired, c.whole ? newState : oldState);
        }
    }
}

// The program runs as a user who may not write into the folder: "nobody" when the test runs as
// root (root may write anywhere), else this user with a read-only folder. It runs a copy of the
// program from the test's own folder (the other user may not be able to reach the build tree).
class ElevationTest : public UpdateProgramTest {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(UpdateProgramTest::SetUp());
        m_record = m_root.Path() / "record";
        fs::create_directory(m_record);
        fs::permissions(m_root.Path(), fs::perms(0755));
        // The program lies in its folder: a copy with root rights works nowhere else.
        m_program = m_folder / "update";
        fs::copy_file(QL_UPDATE_PROGRAM, m_program);
        fs::permissions(m_program, fs::perms(0755));
        if (AsNobody()) {
            for (const fs::path& owned : {m_runtime, m_record}) {
                ASSERT_EQ(chown(owned.c_str(), kNobody, kNobody), 0);
            }
            // The user's own cookie for this X display, which the copy with root rights is
            // handed (it takes no cookie file of anybody else).
            if (const char* cookie = std::getenv("XAUTHORITY")) {
                m_cookie = m_root.Path() / "Xauthority";
                fs::copy_file(cookie, m_cookie);
                ASSERT_EQ(chown(m_cookie.c_str(), kNobody, kNobody), 0);
            }
        } else {
            fs::permissions(m_folder, fs::perms(0555));
            if (access(m_folder.c_str(), W_OK) == 0) {
                GTEST_SKIP() << "this user may write into read-only folders";
            }
        }
    }

    static bool AsNobody() { return geteuid() == 0; }

    // The updater's environment with `elevator` standing in for pkexec. The user who asks shows
    // its windows offscreen; the copy with root rights takes no platform from it and shows its
    // windows on this X display.
    QProcessEnvironment ElevationEnvironment(const fs::path& elevator) const {
        QProcessEnvironment environment = Environment(QStringLiteral("ok"));
        environment.insert(QStringLiteral("QL_ELEVATE_COMMAND"),
                           QString::fromStdString(elevator.string()));
        environment.insert(QStringLiteral("QL_TEST_RECORD"),
                           QString::fromStdString((m_record / "calls.txt").string()));
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        if (!m_cookie.empty()) {
            environment.insert(QStringLiteral("XAUTHORITY"),
                               QString::fromStdString(m_cookie.string()));
        }
        if (AsNobody()) {
            // A sanitizer build's suppression files lie in the build tree, which the other user
            // may not be able to enter.
            for (const QString& name :
                 {QStringLiteral("ASAN_OPTIONS"), QStringLiteral("UBSAN_OPTIONS"),
                  QStringLiteral("LSAN_OPTIONS")}) {
                if (environment.contains(name)) {
                    environment.insert(name, QString::fromStdString(OptionsReadableFrom(
                                                 environment.value(name).toStdString(),
                                                 m_root.Path() / "sanitizers")));
                }
            }
        }
        return environment;
    }

    void RunAsUser(UpdaterRun& updater) const {
        if (AsNobody()) {
            updater.Process().setChildProcessModifier([] {
                if (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0) {
                    _exit(126);
                }
            });
        }
    }

    // Starts the updater as the user who asks, with `pkexec` as the elevator and the hook clicking
    // the install button and answering OK.
    std::unique_ptr<UpdaterRun> StartElevatedInstall(const fs::path& pkexec) const {
        QProcessEnvironment environment = ElevationEnvironment(pkexec);
        environment.insert(QStringLiteral("QL_UPDATER_AUTOTEST"), QStringLiteral("install,ok"));
        auto updater = std::make_unique<UpdaterRun>(m_folder, Log("update.log"), environment);
        RunAsUser(*updater);
        EXPECT_TRUE(updater->Start(m_program));
        return updater;
    }

    // A set-user-id copy of the stand-in for pkexec that really gives root rights (as root only).
    fs::path SetUserIdStandIn() const {
        const fs::path pkexec = m_root.Path() / "bin" / "pkexec";
        fs::create_directories(pkexec.parent_path());
        fs::copy_file(QL_PKEXEC_STAND_IN, pkexec, fs::copy_options::overwrite_existing);
        EXPECT_EQ(chmod(pkexec.c_str(), 04755), 0);
        return pkexec;
    }

    // What a user who runs pkexec by hand hands the updater: this display with the user's cookie,
    // the portal and the test hook (which answers with OK), and `more`.
    QStringList ElevatedArguments(const QString& folder, const QStringList& more = {}) const {
        QStringList arguments = {QStringLiteral("--folder"),
                                 folder,
                                 QStringLiteral("--env"),
                                 QStringLiteral("DISPLAY=") + qEnvironmentVariable("DISPLAY"),
                                 QStringLiteral("--env"),
                                 QStringLiteral("http_proxy=") + m_portal.proxyUrl(),
                                 QStringLiteral("--env"),
                                 QStringLiteral("QL_UPDATER_AUTOTEST=ok")};
        if (!m_cookie.empty()) {
            arguments << QStringLiteral("--env")
                      << QStringLiteral("XAUTHORITY=") + QString::fromStdString(m_cookie.string());
        }
        for (const QString& variable : more) {
            arguments << QStringLiteral("--env") << variable;
        }
        return arguments;
    }

    fs::path m_record;
    fs::path m_program;
    fs::path m_cookie;  // as root: the X cookie file of the user who asks
};

TEST_F(ElevationTest, TheUpdaterAsksPkexecForItsOwnProgramAndSaysWhenTheRightsWereNotGiven) {
    // The stand-in records how it was called and what of the updater was still there, then
    // answers as pkexec does: 0 (the elevated copy ran), 126 (the user declined), 127 (no agent).
    const fs::path standIn = m_root.Path() / "elevate.sh";
    WriteFile(standIn,
              "#!/bin/sh\n"
              "{\n"
              "  echo \"call $*\"\n"
              "  for f in \"$XDG_RUNTIME_DIR\"/*; do\n"
              "    [ -S \"$f\" ] && echo \"socket $f\"\n"
              "    case \"$f\" in *.lock) flock -n \"$f\" true || echo \"locked $f\";; esac\n"
              "  done\n"
              "} >> \"$QL_TEST_RECORD\"\n"
              "exit \"$QL_TEST_EXIT\"\n");
    fs::permissions(standIn, fs::perms(0755));
    for (const int answer : {0, 126, 127}) {
        SCOPED_TRACE(answer);
        fs::remove(m_record / "calls.txt");
        QProcessEnvironment environment = ElevationEnvironment(standIn);
        environment.insert(QStringLiteral("QL_TEST_EXIT"), QString::number(answer));
        UpdaterRun updater(m_folder, Log("update.log"), environment);
        RunAsUser(updater);
        ASSERT_TRUE(updater.Start(m_program));
        ASSERT_TRUE(updater.Finish()) << updater.Log().toStdString();

        EXPECT_FALSE(fs::exists(m_folder / "check2.txt"));
        // The stand-in was started exactly once, for the program's own file with the program
        // folder and the allow-listed variables as arguments, when no socket and no held lock of
        // the updater were left.
        const QStringList lines = QString::fromStdString(ReadFile(m_record / "calls.txt"))
                                      .split(u'\n', Qt::SkipEmptyParts);
        ASSERT_EQ(lines.size(), 1) << lines.join(u'\n').toStdString();
        const QString call = lines.front();
        EXPECT_TRUE(call.startsWith(QStringLiteral("call %1 --folder %2 --env ")
                                        .arg(QString::fromStdString(m_program.string()),
                                             QString::fromStdString(m_folder.string()))))
            << call.toStdString();
        for (const QString& passed : {QStringLiteral(" --env http_proxy=") + m_portal.proxyUrl(),
                                      QStringLiteral(" --env QL_UPDATER_AUTOTEST=ok")}) {
            EXPECT_TRUE(call.contains(passed))
                << passed.toStdString() << " in " << call.toStdString();
        }
        EXPECT_FALSE(call.contains(QStringLiteral("QL_TEST_RECORD"))) << "not on the list";
        EXPECT_FALSE(call.contains(QStringLiteral("QT_QPA_PLATFORM"))) << "picks a plug-in";

        const QString refusal =
            QStringLiteral("message ") + kTitle + QStringLiteral("|") + kNoRootRights;
        if (answer == 0) {
            EXPECT_TRUE(updater.Notes().isEmpty()) << "no window: " << updater.Log().toStdString();
        } else {
            EXPECT_EQ(updater.Notes().count(refusal), 1) << updater.Log().toStdString();
        }
    }
}

TEST_F(ElevationTest, TheElevatedUpdateInstallsAndRestartsTheClientAsTheUserWhoAsked) {
    if (!AsNobody()) {
        GTEST_SKIP() << "needs root: the stand-in for pkexec must be set-user-id root";
    }
    // The stand-in that really gives root rights: a set-user-id copy.
    const fs::path pkexec = SetUserIdStandIn();
    // The new client reports which user it runs as, and with what home and path.
    const std::string report = (m_record / "client").string();
    const std::string clientScript = "#!/bin/sh\n{ id -u; id -G; echo \"$HOME|$PATH\"; } > " +
                                     report + ".tmp && mv " + report + ".tmp " + report + ".txt\n";
    PublishRelease(m_portal, m_root.Path(),
                   {Entry("res/ok.txt", "ok"), UnixEntry("QLClient", clientScript, 0100777)},
                   QStringLiteral("QLClient-1.4.zip"));

    const std::unique_ptr<UpdaterRun> run = StartElevatedInstall(pkexec);
    UpdaterRun& updater = *run;
    ASSERT_TRUE(updater.Finish()) << updater.Log().toStdString();

    EXPECT_TRUE(updater.Log().contains(QStringLiteral("running with root rights for the folder")))
        << updater.Log().toStdString();
    EXPECT_TRUE(updater.Notes().contains(QStringLiteral("message ") + kTitle +
                                         QStringLiteral("|更新成功,是否需要重启软件？")))
        << updater.Log().toStdString();
    EXPECT_EQ(ReadFile(m_folder / "config.nxdata"), R"({"updata":"1.4"})");
    EXPECT_EQ(ReadFile(m_folder / "res/ok.txt"), "ok");
    struct stat info {};
    ASSERT_EQ(stat((m_folder / "QLClient").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0755u)
        << "no write rights for others, whatever the archive says";

    // The restarted client runs as the user who asked, with that user's home and a sane path.
    ASSERT_TRUE(RunEventsUntil([&] { return fs::exists(m_record / "client.txt"); }, kRunMs));
    const QStringList lines =
        QString::fromStdString(ReadFile(m_record / "client.txt")).split(u'\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 3);
    EXPECT_EQ(lines[0], QString::number(kNobody));
    EXPECT_FALSE(lines[1].split(u' ').contains(QStringLiteral("0"))) << "no root group";
    EXPECT_EQ(lines[2], QStringLiteral("/nonexistent|/usr/local/bin:/usr/bin:/bin"));
}

// Anybody may run pkexec with the updater and arguments of their choice; an administrator who
// agrees gives them to a copy with root rights. That copy works only in the folder of its own
// program file, and only when the user who asked can change nothing there: any other folder is
// refused before anything in it (or in its own folder) is touched.
TEST_F(ElevationTest, TheCopyWithRootRightsRefusesEveryFolderButItsOwnThatTheUserCannotChange) {
    if (!AsNobody()) {
        GTEST_SKIP() << "needs root: the stand-in for pkexec must be set-user-id root";
    }
    const fs::path pkexec = SetUserIdStandIn();
    m_portal.writeVersion(PortalProcess::versionAnswer("1.3", PortalProcess::packageUrl("p.zip")));
    // A folder with what an updater would work on: a part of a package, leftovers of a swap.
    const auto fill = [](const fs::path& folder) {
        WriteFile(folder / "config.nxdata", R"({"updata":"1.3"})");
        WriteFile(folder / "QLClient", "#!/bin/sh\n");
        WriteFile(folder / "download/QLClient-1.4.zip.part", "part");
        WriteFile(folder / "download/staging/QLClient", "staged");
        WriteFile(folder / "logs/QLClient.log", "the client's log\n");
    };
    fill(m_folder);
    struct Case {
        const char* what;
        std::function<void()> prepare;
        fs::path folder;  // what --folder names
        QString cause;
    };
    const fs::path other = m_root.Path() / "other";
    const fs::path plain = m_root.Path() / "plain";
    const std::vector<Case> cases = {
        {"another program folder",
         [&] {
             fill(other);
             fs::copy_file(QL_UPDATE_PROGRAM, other / "update");
         },
         other, QStringLiteral("not the folder of this program")},
        {"a folder that is no program folder",
         [&] { WriteFile(plain / "download/keep.txt", "keep"); }, plain,
         QStringLiteral("not the folder of this program")},
        {"its own folder, which the user may write",
         [&] { fs::permissions(m_folder, fs::perms(0777)); }, m_folder,
         QStringLiteral("may change this")},
        {"its own folder, whose log folder the user owns",
         [&] {
             fs::permissions(m_folder, fs::perms(0755));
             ASSERT_EQ(chown((m_folder / "logs").c_str(), kNobody, kNobody), 0);
         },
         m_folder, QStringLiteral("logs")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.prepare();
        const auto before = Snapshot(c.folder);
        const auto ownBefore = Snapshot(m_folder);

        UpdaterRun updater(m_folder, Log("update.log"), ElevationEnvironment(pkexec));
        RunAsUser(updater);
        ASSERT_TRUE(updater.Start(
            pkexec, QStringList{QString::fromStdString(m_program.string())} +
                        ElevatedArguments(QString::fromStdString(c.folder.string()))));
        ASSERT_TRUE(updater.Process().waitForFinished(BoundMs(kRunMs)))
            << updater.Log().toStdString();
        EXPECT_EQ(updater.Process().exitCode(), kExitRefusedFolder) << updater.Log().toStdString();
        EXPECT_TRUE(updater.Log().contains(c.cause)) << updater.Log().toStdString();
        EXPECT_TRUE(updater.Notes().isEmpty()) << "no window";
        // Nothing in either folder was touched, no log written.
        EXPECT_EQ(Snapshot(c.folder), before);
        EXPECT_EQ(Snapshot(m_folder), ownBefore);
        for (const fs::path& folder : {c.folder, m_folder}) {
            EXPECT_FALSE(fs::exists(folder / "logs/update.log")) << folder;
            EXPECT_FALSE(fs::exists(folder / "check2.txt")) << folder;
        }
    }
}

// A link named like the client in the folder makes the copy with root rights end no process: not
// the one of another user's program that it points to.
TEST_F(ElevationTest, TheElevatedUpdateEndsNoProcessThatALinkedClientPointsTo) {
    if (!AsNobody()) {
        GTEST_SKIP() << "needs root: the stand-in for pkexec must be set-user-id root";
    }
    const fs::path pkexec = SetUserIdStandIn();
    qltest::SleepingChildren children;
    const fs::path sleeper = m_root.Path() / "elsewhere" / "sleeper";
    const pid_t pointedTo = children.Start(sleeper);  // a program of root's, running as root
    ASSERT_TRUE(pointedTo);
    fs::create_symlink(sleeper, m_folder / "QLClient");
    PublishRelease(m_portal, m_root.Path(), ReleaseEntries(), QStringLiteral("QLClient-1.4.zip"));

    const std::unique_ptr<UpdaterRun> run = StartElevatedInstall(pkexec);
    UpdaterRun& updater = *run;
    ASSERT_TRUE(updater.Finish()) << updater.Log().toStdString();

    EXPECT_EQ(ReadFile(m_folder / "config.nxdata"), R"({"updata":"1.4"})");
    EXPECT_FALSE(fs::is_symlink(m_folder / "QLClient")) << "the package's client took its place";
    EXPECT_TRUE(updater.Log().contains(QStringLiteral("the client program is a symbolic link")))
        << updater.Log().toStdString();
    EXPECT_FALSE(children.Reap(pointedTo, false).has_value()) << "the program still runs";
}

// What picks Qt's platform, its plug-ins or the libraries of the copy with root rights never
// crosses over: handed QT_QPA_PLATFORM=vnc, the copy would serve its window to anybody on the
// network. It shows it on the X display, and its environment holds nothing else of the user's.
TEST_F(ElevationTest, TheCopyWithRootRightsTakesNoPlatformPluginOrLibraryFromTheUser) {
    if (!AsNobody()) {
        GTEST_SKIP() << "needs root: the stand-in for pkexec must be set-user-id root";
    }
    const fs::path pkexec = SetUserIdStandIn();
    m_portal.writeVersion(PortalProcess::versionAnswer("1.3", PortalProcess::packageUrl("p.zip")));
    quint16 port = 0;
    {
        QTcpServer probe;
        ASSERT_TRUE(probe.listen(QHostAddress::Any));
        port = probe.serverPort();
    }
    const QString plugins = QString::fromStdString((m_root.Path() / "plugins").string());
    const QStringList hostile = {QStringLiteral("QT_QPA_PLATFORM=vnc:port=%1").arg(port),
                                 QStringLiteral("QT_PLUGIN_PATH=") + plugins,
                                 QStringLiteral("QT_QPA_PLATFORM_PLUGIN_PATH=") + plugins,
                                 QStringLiteral("QT_STYLE_OVERRIDE=fusion"),
                                 QStringLiteral("LD_LIBRARY_PATH=") + plugins,
                                 QStringLiteral("XDG_CONFIG_DIRS=") + plugins,
                                 QStringLiteral("LANG=../../") + plugins};

    UpdaterRun updater(m_folder, Log("update.log"), ElevationEnvironment(pkexec));
    RunAsUser(updater);
    ASSERT_TRUE(updater.Start(
        pkexec, QStringList{QString::fromStdString(m_program.string())} +
                    ElevatedArguments(QString::fromStdString(m_folder.string()), hostile)));
    ASSERT_TRUE(updater.WaitForNote(QStringLiteral("status 当前已是最新版本了【版本号 1.3】")))
        << updater.Log().toStdString();

    // The window is up, and no one serves it on the port.
    QTcpServer samePort;
    EXPECT_TRUE(samePort.listen(QHostAddress::Any, port)) << "the port is free";
    const QString log = updater.Log();
    for (const char* refused :
         {"QT_QPA_PLATFORM (not on the allow-list)", "QT_PLUGIN_PATH (not on the allow-list)",
          "QT_QPA_PLATFORM_PLUGIN_PATH (not on the allow-list)",
          "QT_STYLE_OVERRIDE (not on the allow-list)", "LD_LIBRARY_PATH (not on the allow-list)",
          "XDG_CONFIG_DIRS (not on the allow-list)", "LANG (not a locale name)"}) {
        EXPECT_TRUE(log.contains(QStringLiteral("not taken from the user who asked: ") +
                                 QString::fromLatin1(refused)))
            << refused << "\n"
            << log.toStdString();
    }
    QStringList taken = {QStringLiteral("PATH"),
                         QStringLiteral("HOME"),
                         QStringLiteral("USER"),
                         QStringLiteral("LOGNAME"),
                         QStringLiteral("SHELL"),
                         QStringLiteral("PKEXEC_UID"),
                         QStringLiteral("QT_QPA_PLATFORM"),
                         QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                         QStringLiteral("DISPLAY"),
                         QStringLiteral("http_proxy"),
                         QStringLiteral("QL_UPDATER_AUTOTEST")};
    if (!m_cookie.empty()) {
        taken << QStringLiteral("XAUTHORITY");
    }
    EXPECT_TRUE(log.contains(QStringLiteral("environment: ") + taken.join(QStringLiteral(", "))))
        << log.toStdString();
}

TEST_F(UpdateProgramTest, TheShippedUpdaterHasNoTestHook) {
    const std::string shipped = ReadFile(QL_SHIPPED_UPDATE_PROGRAM);
    ASSERT_FALSE(shipped.empty());
    for (const char* variable : {"QL_UPDATER_AUTOTEST", "QL_ELEVATE_COMMAND"}) {
        EXPECT_EQ(shipped.find(variable), std::string::npos) << variable;
    }
    // Started with the hook's variable, it shows its window and does nothing of the hook.
    PublishRelease(m_portal, m_root.Path(), ReleaseEntries(), QStringLiteral("QLClient-1.4.zip"));
    UpdaterRun updater(m_folder, Log("update.log"), Environment(QStringLiteral("install,ok")));
    ASSERT_TRUE(updater.Start(QL_SHIPPED_UPDATE_PROGRAM));
    ASSERT_TRUE(updater.WaitForLog(QStringLiteral("the portal offers version \"1.4\"")))
        << updater.Log().toStdString();
    EXPECT_FALSE(RunEventsUntil(
        [&] {
            return !m_portal.requests().isEmpty() &&
                   updater.Log().contains(QStringLiteral("downloading"));
        },
        1500))
        << "no click on the install button";
    EXPECT_TRUE(updater.Notes().isEmpty()) << updater.Log().toStdString();
    EXPECT_EQ(updater.Process().state(), QProcess::Running) << "waiting for the user";
}

TEST_F(UpdateProgramTest, TheShippedUpdaterOutlivesWritesPastTheFileSizeLimit) {
    // With a limit of 0 bytes every write into a file fails, the first one being the log line of
    // the installed version, which comes before the version request.
    PublishRelease(m_portal, m_root.Path(), ReleaseEntries(), QStringLiteral("QLClient-1.4.zip"));
    UpdaterRun updater(m_folder, Log("update.log"), Environment(QString()));
    updater.Process().setChildProcessModifier([] {
        rlimit size{};
        ::getrlimit(RLIMIT_FSIZE, &size);
        size.rlim_cur = 0;
        ::setrlimit(RLIMIT_FSIZE, &size);
    });
    ASSERT_TRUE(updater.Start(QL_SHIPPED_UPDATE_PROGRAM));
    EXPECT_TRUE(m_portal
                    .waitForRequest([](const qltest::PortalRequest& r) {
                        return r.pathOnly() == QStringLiteral("/ashx/GetVersion.ashx");
                    })
                    .has_value());
    EXPECT_EQ(updater.Process().state(), QProcess::Running)
        << "exit status " << updater.Process().exitStatus() << ", code "
        << updater.Process().exitCode();
}

// --- Pictures of the dialogs --------------------------------------------------------------------

class UpdaterScreensTest : public UpdateProgramTest {
protected:
    void SetUp() override {
        UpdateProgramTest::SetUp();
        EnterProgramFolder();
        m_screens = QDir(QStringLiteral(QL_BINARY_DIR "/updater-screens"));
        QDir().mkpath(m_screens.path());
    }
    std::unique_ptr<CupdateDlg> Open() {
        updater::SessionSettings settings;
        settings.dataFile = &m_dataFile;
        auto dialog = std::make_unique<CupdateDlg>(nullptr, settings);
        dialog->show();
        return dialog;
    }

    void Save(const QImage& picture, const char* name) const {
        EXPECT_FALSE(picture.isNull()) << name;
        EXPECT_TRUE(picture.save(m_screens.filePath(QStringLiteral("updater-%1.png").arg(name))));
    }

    static QString Status(const CupdateDlg& dialog) {
        return dialog.findChild<QLabel*>(QStringLiteral("IDC_STATUS"))->text();
    }

    QDir m_screens;
    CDataFile m_dataFile{"./config.nxdata"};
};

TEST_F(UpdaterScreensTest, PicturesOfTheDialogsInTheirStates) {
    PublishRelease(m_portal, m_root.Path(), ReleaseEntries(), QStringLiteral("QLClient-1.4.zip"),
                   QStringLiteral("1.4"),
                   QStringLiteral("1. 新增客户端绑定提醒\n2. 优化代理信息页面的加载速度\n"
                                  "3. 修复地址栏输入中文网址时的问题"));
    m_portal.setOptions(QStringLiteral("version"), QJsonObject{{"delay_ms", 800}});
    m_portal.setOptions(QStringLiteral("download"),
                        QJsonObject{{"chunk", 65536}, {"pause_ms", 400}});
    const QString checking = QStringLiteral("正在联网检查更新，请稍后...");

    {
        std::unique_ptr<CupdateDlg> dialog = Open();
        ModalWatcher watcher(dialog.get());
        QImage done;
        watcher.m_onShown = [&](QWidget*) { done = dialog->grab().toImage(); };
        ASSERT_EQ(Status(*dialog), checking);
        Save(dialog->grab().toImage(), "checking");

        ASSERT_TRUE(RunEventsUntil([&] { return Status(*dialog) != checking; }, kRunMs));
        Save(dialog->grab().toImage(), "available");

        dialog->findChild<CSkinButton*>(QStringLiteral("IDC_INSTALL"))->click();
        auto* progress = dialog->findChild<CSkinProgressCtrl*>(QStringLiteral("IDC_PROGRESS"));
        ASSERT_TRUE(RunEventsUntil([&] { return progress->GetPos() >= 2; }, kRunMs));
        Save(dialog->grab().toImage(), "downloading");

        ASSERT_TRUE(RunEventsUntil([&] { return !dialog->isVisible(); }, kRunMs));
        ASSERT_EQ(watcher.m_seen.size(), 1u);
        Save(done, "done");
        Save(watcher.m_seen.front().picture, "restart-question");
    }

    // The failure dialog, over a package signed with a key this build does not trust.
    m_portal.setOptions(QStringLiteral("download"), QJsonObject{});
    m_portal.setOptions(QStringLiteral("version"), QJsonObject{});
    m_portal.setOptions(QStringLiteral("signature"), QJsonObject{{"mode", "other-key"}});
    WriteFile(m_folder / "config.nxdata", R"({"updata":"1.3"})");
    std::unique_ptr<CupdateDlg> dialog = Open();
    ModalWatcher failedWatcher(dialog.get());
    ASSERT_TRUE(RunEventsUntil([&] { return Status(*dialog) != checking; }, kRunMs));
    dialog->findChild<CSkinButton*>(QStringLiteral("IDC_INSTALL"))->click();
    ASSERT_TRUE(RunEventsUntil([&] { return failedWatcher.m_seen.size() == 1; }, kRunMs));
    Save(failedWatcher.m_seen.front().picture, "failed");
}

TEST_F(UpdaterScreensTest, PictureOfLongReleaseNotes) {
    QString notes;
    for (int n = 1; notes.toUtf8().size() < 100 * 1024; ++n) {
        notes += QStringLiteral("%1. 优化代理信息页面的加载速度，修复地址栏输入中文网址时的问题\n")
                     .arg(n);
    }
    PublishRelease(m_portal, m_root.Path(), ReleaseEntries(), QStringLiteral("QLClient-1.4.zip"),
                   QStringLiteral("1.4"), notes);
    std::unique_ptr<CupdateDlg> dialog = Open();
    ASSERT_TRUE(RunEventsUntil(
        [&] { return Status(*dialog) == QStringLiteral("发现新版本【1.4】"); }, kRunMs));
    Save(dialog->grab().toImage(), "available-long-notes");
}

}  // namespace
