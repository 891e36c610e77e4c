// The updater program itself, started as a process in a program folder on an X display: a whole
// update with a running client and a restart, a dead portal, a second copy, and a folder it may
// not write. The program runs with its end-to-end test hook (QL_UPDATER_AUTOTEST), which answers
// its message boxes and reports what it showed on standard error. The test also writes pictures
// of the dialogs in their states into <build>/updater-screens/.
#include <gtest/gtest.h>

#include <QDir>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTcpServer>

#include <grp.h>
#include <unistd.h>

#include <memory>

#include "common/json/data_file.h"
#include "common/skin/skin_button.h"
#include "common/skin/skin_progress.h"
#include "tests/updater/updater_ui_support.h"
#include "updater/folder_clients.h"
#include "updater/update_dlg.h"

namespace {

using namespace qltest;
using qltest::PortalProcess;
using qltest::RunEventsUntil;

constexpr int kRunMs = 30000;
constexpr uid_t kNobody = 65534;
const QString kTitle = QStringLiteral("中国Qalmex自动升级");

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
            m_process.waitForFinished(5000);
        }
    }

    QProcess& Process() { return m_process; }

    // Starts the program, the built one unless another copy is named.
    bool Start(const fs::path& program = QL_UPDATE_PROGRAM) {
        m_process.start(QString::fromStdString(program.string()), {});
        return m_process.waitForStarted(5000);
    }
    // Waits for the end; true when the program ended by itself with exit code 0.
    bool Finish(int timeoutMs = kRunMs) {
        return m_process.waitForFinished(timeoutMs) &&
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
    QString Log() const { return QString::fromStdString(ReadFile(m_log)); }

private:
    QProcess m_process;
    fs::path m_log;
};

class UpdateProgramTest : public ProgramFolderTest {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(ProgramFolderTest::SetUp());
        m_runtime = m_root.Path() / "run";
        fs::create_directory(m_runtime);
        fs::permissions(m_runtime, fs::perms::owner_all, fs::perm_options::replace);
    }

    // The updater's environment: the portal as its proxy, a single-instance folder of this test
    // and the test hook with `actions`.
    QProcessEnvironment Environment(const QString& actions) const {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.remove(QStringLiteral("no_proxy"));
        environment.remove(QStringLiteral("QL_ELEVATE_COMMAND"));
        environment.insert(QStringLiteral("http_proxy"), m_portal.proxyUrl());
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"),
                           QString::fromStdString(m_runtime.string()));
        environment.insert(QStringLiteral("QL_UPDATER_AUTOTEST"), actions);
        return environment;
    }

    fs::path Log(const char* name) const { return m_root.Path() / name; }

    fs::path m_runtime;
};

TEST_F(UpdateProgramTest, UpdatesARunningClientAndStartsTheNewOne) {
    PublishRelease(m_portal, m_root.Path(), ReleaseEntries(), QStringLiteral("QLClient-1.4.zip"));
    StandInClient client(m_folder);
    ASSERT_TRUE(client.Started());

    UpdaterRun updater(m_folder, Log("update.log"), Environment(QStringLiteral("install,ok")));
    ASSERT_TRUE(updater.Start());
    ASSERT_TRUE(updater.Finish()) << updater.Log().toStdString();

    EXPECT_TRUE(client.WaitKilled());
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
    EXPECT_TRUE(fs::is_empty(m_folder / "download"));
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
    EXPECT_TRUE(first.WaitForNote(QStringLiteral("alerted"))) << first.Log().toStdString();
    EXPECT_EQ(first.Process().state(), QProcess::Running);
}

TEST_F(UpdateProgramTest, AFolderItMayNotWriteRestartsItElevatedOnceAfterItsSocketIsGone) {
    // The program runs as a user who may not write into the folder: "nobody" when the test runs
    // as root (root may write anywhere), else this user with a read-only folder.
    const bool asNobody = geteuid() == 0;
    const fs::path record = m_root.Path() / "record" / "calls.txt";
    fs::create_directory(record.parent_path());
    const fs::path standIn = m_root.Path() / "elevate.sh";
    WriteFile(standIn,
              "#!/bin/sh\n"
              "{\n"
              "  echo \"call $*\"\n"
              "  for f in \"$XDG_RUNTIME_DIR\"/*; do\n"
              "    [ -S \"$f\" ] && echo \"socket $f\"\n"
              "    case \"$f\" in *.lock) flock -n \"$f\" true || echo \"locked $f\";; esac\n"
              "  done\n"
              "} >> \"$QL_TEST_RECORD\"\n");
    fs::permissions(standIn, fs::perms(0755));
    fs::permissions(m_root.Path(), fs::perms(0755));
    // The other user may not be able to reach the build tree (a checkout under a folder only its
    // owner may enter): it runs a copy of the program from the test's own folder.
    const fs::path program = m_root.Path() / "bin" / "update";
    fs::create_directory(program.parent_path());
    fs::copy_file(QL_UPDATE_PROGRAM, program);
    fs::permissions(program, fs::perms(0755));
    if (asNobody) {
        for (const fs::path& owned : {m_runtime, record.parent_path()}) {
            ASSERT_EQ(chown(owned.c_str(), kNobody, kNobody), 0);
        }
    } else {
        fs::permissions(m_folder, fs::perms(0555));
        if (access(m_folder.c_str(), W_OK) == 0) {
            GTEST_SKIP() << "this user may write into read-only folders";
        }
    }

    QProcessEnvironment environment = Environment(QStringLiteral("ok"));
    environment.insert(QStringLiteral("QL_ELEVATE_COMMAND"),
                       QString::fromStdString(standIn.string()));
    environment.insert(QStringLiteral("QL_TEST_RECORD"), QString::fromStdString(record.string()));
    // The other user may not use this X display; the program shows nothing anyway.
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    if (asNobody) {
        // A sanitizer build's suppression files lie in the build tree, which the other user may
        // not be able to enter.
        for (const QString& name : {QStringLiteral("ASAN_OPTIONS"), QStringLiteral("UBSAN_OPTIONS"),
                                    QStringLiteral("LSAN_OPTIONS")}) {
            if (environment.contains(name)) {
                environment.insert(name, QString::fromStdString(OptionsReadableFrom(
                                             environment.value(name).toStdString(),
                                             m_root.Path() / "sanitizers")));
            }
        }
    }
    UpdaterRun updater(m_folder, Log("update.log"), environment);
    if (asNobody) {
        updater.Process().setChildProcessModifier([] {
            if (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0) {
                _exit(126);
            }
        });
    }
    ASSERT_TRUE(updater.Start(program));
    ASSERT_TRUE(updater.Finish()) << updater.Log().toStdString();

    EXPECT_TRUE(updater.Notes().isEmpty()) << "no window: " << updater.Log().toStdString();
    EXPECT_FALSE(fs::exists(m_folder / "check2.txt"));
    // The stand-in was started exactly once, for "./update" in the program folder, when no
    // socket and no held lock of the updater were left.
    const QStringList lines =
        QString::fromStdString(ReadFile(record)).split(u'\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 1) << lines.join(u'\n').toStdString();
    EXPECT_TRUE(lines.front().startsWith(QStringLiteral("call /usr/bin/env ")));
    EXPECT_TRUE(lines.front().endsWith(
        QStringLiteral(" sh %1 ./update").arg(QString::fromStdString(m_folder.string()))))
        << lines.front().toStdString();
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
        auto dialog = std::make_unique<CupdateDlg>();
        dialog->m_pDataFile = &m_dataFile;
        const std::string folder = m_folder.string();
        dialog->m_pfnTerminateClients = [folder] { TerminateClientsInFolder(folder); };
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

    // The failure dialog, over an update whose package is missing.
    m_portal.setOptions(QStringLiteral("download"), QJsonObject{});
    m_portal.setOptions(QStringLiteral("version"), QJsonObject{});
    WriteFile(m_folder / "config.nxdata", R"({"updata":"1.3"})");
    fs::remove(m_portal.packagePath(QStringLiteral("QLClient-1.4.zip")).toStdString());
    std::unique_ptr<CupdateDlg> dialog = Open();
    ModalWatcher failedWatcher(dialog.get());
    ASSERT_TRUE(RunEventsUntil([&] { return Status(*dialog) != checking; }, kRunMs));
    dialog->findChild<CSkinButton*>(QStringLiteral("IDC_INSTALL"))->click();
    ASSERT_TRUE(RunEventsUntil([&] { return failedWatcher.m_seen.size() == 1; }, kRunMs));
    Save(failedWatcher.m_seen.front().picture, "failed");
}

}  // namespace
