// Helpers for the tests of the updater's update session, dialogs and program (no widget here):
// program folders, the release package the tests publish and a stand-in client process.
#pragma once

#include <gtest/gtest.h>

#include <QProcess>
#include <QString>

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "tests/support/portal_process.h"
#include "tests/support/slowdown.h"
#include "tests/support/test_files.h"
#include "tests/support/test_processes.h"
#include "tests/updater/zip_builder.h"

namespace qltest {

namespace fs = std::filesystem;
using qltest::CurrentFolder;
using qltest::Entry;
using qltest::NoiseBytes;
using qltest::ReadFile;
using qltest::TempFolder;
using qltest::UnixEntry;
using qltest::WriteFile;
using qltest::ZipEntry;

// The time every entry of the test packages carries: 2021-03-04 05:06:08, local time.
inline std::time_t PackageEntryTime() {
    return qltest::LocalTime(ZipEntry{}.time);
}

// The new client program of the release: a script that leaves a marker file in the folder it was
// started from.
inline constexpr char kRestartMarker[] = "restarted.txt";
inline const std::string kNewClientScript =
    std::string("#!/bin/sh\necho restarted > ") + kRestartMarker + "\n";

// The release 1.4 package: a folder entry, a file in a sub-folder spanning several chunks, an
// entry named with backslashes, and the client program (executable, made on Unix).
inline std::vector<ZipEntry> ReleaseEntries() {
    return {Entry("res/", ""), Entry("res/skin/bg.bin", NoiseBytes(300000, 7)),
            Entry("lang\\zh-CN.txt", "中文"), UnixEntry("QLClient", kNewClientScript, 0100755)};
}

// Checks that the release package lies unpacked in `folder`.
inline void ExpectReleaseInstalled(const fs::path& folder) {
    EXPECT_TRUE(fs::is_directory(folder / "res"));
    EXPECT_TRUE(ReadFile(folder / "res/skin/bg.bin") == NoiseBytes(300000, 7));
    EXPECT_EQ(ReadFile(folder / "lang/zh-CN.txt"), "中文");
    EXPECT_EQ(ReadFile(folder / "QLClient"), kNewClientScript);
    struct stat info {};
    ASSERT_EQ(stat((folder / "QLClient").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0755u);
    EXPECT_EQ(info.st_mtime, PackageEntryTime());
}

// After an update: the download folder holds nothing but the previous version, kept until the new
// one has started well (common/program_folder/kept_version.h).
inline bool OnlyThePreviousVersionIsKept(const fs::path& folder) {
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder / "download", error)) {
        names.push_back(entry.path().filename().string());
    }
    return names == std::vector<std::string>{"previous"};
}

// The package's own record of its version, as every release package carries it.
inline ZipEntry VersionEntry(const QString& num) {
    return Entry("config.nxdata", R"({"updata":")" + num.toStdString() + R"("})");
}

// Builds a zip archive from `entries` (with the version's config.nxdata added when they have
// none) and offers it on the portal as release `num` (the version answer names the package and
// its size).
inline void PublishRelease(const qltest::PortalProcess& portal, const fs::path& scratch,
                           std::vector<ZipEntry> entries, const QString& packageName,
                           const QString& num = QStringLiteral("1.4"),
                           const QString& explain = QStringLiteral("1. 新增功能\n2. 修复问题")) {
    if (std::none_of(entries.begin(), entries.end(),
                     [](const ZipEntry& entry) { return entry.name == "config.nxdata"; })) {
        entries.push_back(VersionEntry(num));
    }
    const fs::path zip = scratch / "built.zip";
    ASSERT_TRUE(qltest::WriteZip(zip.string(), entries));
    ASSERT_TRUE(portal.putPackageFile(packageName, QString::fromStdString(zip.string())));
    portal.writeVersion(qltest::PortalProcess::versionAnswer(
        num, qltest::PortalProcess::packageUrl(packageName), static_cast<int>(fs::file_size(zip)),
        QStringLiteral("0"), explain));
}

// The program files of 1.3 and 1.4 for delta updates (path -> bytes): a large file changed in a
// few bytes, the client program rewritten, a file added and one dropped. 1.4's files are those of
// the release package.
inline std::map<std::string, std::string> DeltaOldTree() {
    std::string skin = NoiseBytes(300000, 7);
    skin.replace(150000, 12, "changed text");
    return {{"QLClient", "#!/bin/sh\nexit 0\n"},
            {"res/skin/bg.bin", skin},
            {"dropped.txt", "only in 1.3"}};
}
inline std::map<std::string, std::string> DeltaNewTree() {
    return {{"QLClient", kNewClientScript},
            {"res/skin/bg.bin", NoiseBytes(300000, 7)},
            {"lang/zh-CN.txt", "中文"}};
}
// Writes the files of `tree` into `folder`: QLClient with mode 0755, the others 0644.
inline void WriteProgramTree(const fs::path& folder,
                             const std::map<std::string, std::string>& tree) {
    for (const auto& [path, bytes] : tree) {
        WriteFile(folder / path, bytes);
        fs::permissions(folder / path, fs::perms(path == "QLClient" ? 0755 : 0644));
    }
}

#ifdef QL_MAKE_DELTA_PROGRAM
// Makes the delta from 1.3 to 1.4 with the maker (make-delta) in `scratch` and puts it on the
// portal as `name`; its size.
inline std::uint64_t PublishDeltaRelease(const qltest::PortalProcess& portal,
                                         const fs::path& scratch, const QString& name) {
    const fs::path oldTree = scratch / "tree-1.3";
    const fs::path newTree = scratch / "tree-1.4";
    fs::remove_all(oldTree);
    fs::remove_all(newTree);
    WriteProgramTree(oldTree, DeltaOldTree());
    WriteProgramTree(newTree, DeltaNewTree());
    const fs::path made = scratch / "made.delta";
    EXPECT_EQ(QProcess::execute(QStringLiteral(QL_MAKE_DELTA_PROGRAM),
                                {"--level", "3", "1.3", QString::fromStdString(oldTree), "1.4",
                                 QString::fromStdString(newTree), QString::fromStdString(made)}),
              0);
    EXPECT_TRUE(portal.putPackageFile(name, QString::fromStdString(made.string())));
    return fs::file_size(made);
}
#endif

// The stand-in portal and a program folder "program" in a fresh temporary root, its data file at
// version 1.3.
class ProgramFolderTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_portal.isRunning()) << m_portal.errorString().toStdString();
        ASSERT_FALSE(m_root.Path().empty());
        m_folder = m_root.Path() / "program";
        fs::create_directory(m_folder);
        WriteFile(m_folder / "config.nxdata", R"({"updata":"1.3"})");
    }
    void TearDown() override { LeaveProgramFolder(); }

    // Works in the program folder, as the updater does, with the portal as the HTTP proxy.
    void EnterProgramFolder() {
        m_inFolder.emplace(m_folder);
        unsetenv("no_proxy");
        setenv("http_proxy", m_portal.proxyUrl().toUtf8().constData(), 1);
    }
    void LeaveProgramFolder() {
        m_inFolder.reset();
        unsetenv("http_proxy");
    }

    qltest::PortalProcess m_portal;
    TempFolder m_root{"ql_updui"};
    fs::path m_folder;

private:
    std::optional<CurrentFolder> m_inFolder;
};

// The programs of the folder run as processes: a single-instance folder of the test's own and the
// environment they get.
class ProgramProcessTest : public ProgramFolderTest {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(ProgramFolderTest::SetUp());
        m_runtime = m_root.Path() / "run";
        fs::create_directory(m_runtime);
        fs::permissions(m_runtime, fs::perms::owner_all, fs::perm_options::replace);
    }

    // The programs' environment: the portal as their proxy, the single-instance folder of this
    // test and the updater's test hook with `actions`.
    QProcessEnvironment Environment(const QString& actions = {}) const {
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

// A stand-in for a running client: a copy of sleep named QLClient in the program folder.
class StandInClient {
public:
    explicit StandInClient(const fs::path& folder) {
        const fs::path program = folder / "QLClient";
        std::error_code error;
        fs::copy_file("/bin/sleep", program, fs::copy_options::overwrite_existing, error);
        m_process.setWorkingDirectory(QString::fromStdString(folder.string()));
        m_process.start(QString::fromStdString(program.string()), {QStringLiteral("600")});
        m_bStarted = m_process.waitForStarted(qltest::BoundMs(30000)) &&
                     qltest::WaitUntilRunning(static_cast<pid_t>(m_process.processId()),
                                              program.filename().string());
    }
    ~StandInClient() {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(qltest::BoundMs(30000));
        }
    }

    bool Started() const { return m_bStarted; }
    // Waits (bounded) until the process has ended; true when it was ended by a signal.
    bool WaitKilled(int timeoutMs = 30000) {
        if (m_process.state() != QProcess::NotRunning &&
            !m_process.waitForFinished(qltest::BoundMs(timeoutMs))) {
            return false;
        }
        return m_process.exitStatus() == QProcess::CrashExit;
    }
    bool Running() const { return m_process.state() == QProcess::Running; }

private:
    QProcess m_process;
    bool m_bStarted = false;
};

}  // namespace qltest
