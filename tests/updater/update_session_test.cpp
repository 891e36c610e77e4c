// The update session without any window or display (a QCoreApplication, no platform plug-in):
// the version check, a whole update against the stand-in portal with a running client, a refused
// signature, a cancelled download and a session destroyed while its worker runs. The program
// folder is not the current folder: the session works on the folder it is given.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/json/data_file.h"
#include "common/platform/folder_fd.h"
#include "common/program_folder/install_lock.h"
#include "common/program_folder/part_file.h"
#include "tests/support/core_test_environment.h"
#include "tests/updater/updater_test_support.h"
#include "updater/update_session.h"

namespace {

using namespace qltest;
using qltest::PortalProcess;
using qltest::RunEventsUntil;
using updater::UpdateProgress;
using updater::UpdateSession;
using updater::UpdateState;

constexpr int kWaitMs = 60000;

[[maybe_unused]] testing::Environment* const g_app =
    qltest::AddCoreEnvironment("update_session_test");

// Everything under `folder` with its kind, mode and bytes: the folder's whole state.
std::map<std::string, std::string> Snapshot(const fs::path& folder) {
    std::map<std::string, std::string> state;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        struct stat info {};
        lstat(entry.path().c_str(), &info);
        std::string description = std::to_string(info.st_mode) + ":";
        if (S_ISREG(info.st_mode)) {
            description += ReadFile(entry.path());
        }
        state[fs::relative(entry.path(), folder).string()] = description;
    }
    return state;
}

// What a session told its listeners, in order.
struct Recorder : QObject {
    explicit Recorder(UpdateSession& session) {
        connect(&session, &UpdateSession::stateChanged, this,
                [this](UpdateState state) { states.push_back(state); });
        connect(&session, &UpdateSession::progress, this,
                [this](const UpdateProgress& moved) { progress.push_back(moved); });
        connect(&session, &UpdateSession::failed, this,
                [this](const platform::Failure& cause) { failures.push_back(cause); });
    }
    std::vector<UpdateState> states;
    std::vector<UpdateProgress> progress;
    std::vector<platform::Failure> failures;
};

class UpdateSessionTest : public ProgramFolderTest {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(ProgramFolderTest::SetUp());
        unsetenv("no_proxy");
        setenv("http_proxy", m_portal.proxyUrl().toUtf8().constData(), 1);
    }

    // A new session for the program folder, its reports recorded.
    UpdateSession& Open() {
        m_recorder.reset();
        updater::SessionSettings settings;
        settings.folder = m_folder;
        settings.dataFile = &m_dataFile;
        m_session = std::make_unique<UpdateSession>(settings);
        m_recorder = std::make_unique<Recorder>(*m_session);
        return *m_session;
    }

    bool WaitFor(UpdateState state, int timeoutMs = kWaitMs) {
        return RunEventsUntil([&] { return m_session->State() == state; }, timeoutMs);
    }

    // Starts a session and waits for the offer of version 1.4.
    UpdateSession& OpenOffered() {
        UpdateSession& session = Open();
        session.Start();
        EXPECT_TRUE(WaitFor(UpdateState::Available));
        return session;
    }

    void Publish(const std::vector<ZipEntry>& entries) {
        PublishRelease(m_portal, m_root.Path(), entries, QStringLiteral("QLClient-1.4.zip"));
    }

    // Leaves a part file of the offered 1.4 package holding its first `bytes` bytes, with its
    // record (`validator` as the server named it), as an earlier run that was cut off does.
    void LeavePart(std::size_t bytes, const std::string& validator = {}) {
        const std::string package =
            ReadFile(m_portal.packagePath("QLClient-1.4.zip").toStdString());
        fs::create_directory(m_folder / "download");
        WriteFile(m_folder / "download/QLClient-1.4.zip.part", package.substr(0, bytes));
        WriteFile(m_folder / "download/QLClient-1.4.zip.part.info",
                  program_folder::EncodePartInfo(
                      {.url = PortalProcess::packageUrl("QLClient-1.4.zip").toStdString(),
                       .version = "1.4",
                       .size = package.size(),
                       .validator = validator}));
    }

    CDataFile m_dataFile{m_root.Path() / "program" / "config.nxdata"};
    std::unique_ptr<UpdateSession> m_session;
    std::unique_ptr<Recorder> m_recorder;
};

TEST_F(UpdateSessionTest, TheCheckOffersANewVersionOrFindsTheInstalledOne) {
    struct Case {
        QString num;
        UpdateState expected;
        const char* settings = "";  // NXconfig.ini
    };
    // Versions are compared number by number; only a newer one is offered, and not the version
    // that could not start here and was rolled back.
    const char* rolledBack = "[Setting]\nurlType=1\n[Update]\nBadVersion=1.4\n";
    for (const Case& c :
         {Case{"1.4", UpdateState::Available}, Case{"1.10", UpdateState::Available},
          Case{"2", UpdateState::Available}, Case{"1.3", UpdateState::UpToDate},
          Case{"1.3.0", UpdateState::UpToDate}, Case{"01.03", UpdateState::UpToDate},
          Case{"1.2", UpdateState::UpToDate}, Case{"1.2.99", UpdateState::UpToDate},
          Case{"0.9", UpdateState::UpToDate}, Case{"1.4", UpdateState::UpToDate, rolledBack},
          Case{"1.5", UpdateState::Available, rolledBack}}) {
        SCOPED_TRACE(c.num.toStdString() + " " + c.settings);
        WriteFile(m_folder / "NXconfig.ini", c.settings);
        m_portal.writeVersion(PortalProcess::versionAnswer(
            c.num, PortalProcess::packageUrl("p.zip"), 1234, "0", "说明"));
        UpdateSession& session = Open();
        session.Start();
        session.Start();  // once only
        ASSERT_TRUE(WaitFor(c.expected));
        EXPECT_EQ(m_recorder->states,
                  (std::vector<UpdateState>{UpdateState::Checking, c.expected}));
        EXPECT_EQ(session.LocalVersion(), u"1.3");
        EXPECT_EQ(session.IsUpdateAvailable(), c.expected == UpdateState::Available);
        if (c.expected == UpdateState::Available) {
            EXPECT_EQ(session.Offer().num, c.num.toStdU16String());
            EXPECT_EQ(session.Offer().explain, u"说明");
            EXPECT_EQ(session.Offer().size, 1234);
        }
        EXPECT_TRUE(m_recorder->failures.empty());
        EXPECT_FALSE(fs::exists(m_folder / "download"));
    }
}

TEST_F(UpdateSessionTest, AnUnusableAnswerOrNoPortalFailsTheCheckWithItsCause) {
    struct Case {
        const char* what;
        QByteArray body;
        int status;
        bool portal;
        platform::FailureKind kind;
        std::string cause;
    };
    const QByteArray good = PortalProcess::versionAnswer("1.4", PortalProcess::packageUrl("p.zip"));
    for (const Case& c : {
             Case{"not JSON", "<html>busy</html>", 200, true, platform::FailureKind::Data,
                  "no JSON object"},
             Case{"no release", R"({"state":1,"data":[]})", 200, true, platform::FailureKind::Data,
                  "names no release"},
             Case{"server error", good, 500, true, platform::FailureKind::Http,
                  "refused the request"},
             Case{"no portal", good, 200, false, platform::FailureKind::Network,
                  "no connection to the server"},
             Case{"no version number",
                  PortalProcess::versionAnswer("1.4-beta", PortalProcess::packageUrl("p.zip")), 200,
                  true, platform::FailureKind::Data, "is no version number"},
         }) {
        SCOPED_TRACE(c.what);
        m_portal.writeVersion(c.body);
        m_portal.setOptions(QStringLiteral("version"), QJsonObject{{"status", c.status}});
        if (!c.portal) {
            setenv("http_proxy", "http://127.0.0.1:1", 1);  // nobody listens there
        }
        const auto before = Snapshot(m_folder);
        UpdateSession& session = Open();
        session.Start();
        ASSERT_TRUE(WaitFor(UpdateState::CheckFailed));
        ASSERT_EQ(m_recorder->failures.size(), 1u);
        const platform::Failure& cause = m_recorder->failures.front();
        EXPECT_EQ(cause.kind, c.kind);
        EXPECT_NE(cause.Text().find(c.cause), std::string::npos) << cause.Text();
        EXPECT_FALSE(session.IsUpdateAvailable());
        session.Install();
        EXPECT_EQ(session.State(), UpdateState::CheckFailed) << "nothing to install";
        EXPECT_EQ(Snapshot(m_folder), before);
        setenv("http_proxy", m_portal.proxyUrl().toUtf8().constData(), 1);
    }
}

// The whole update: the package streams into its part file, is checked, unpacked beside the
// folder; only then is the folder's client ended and the new files swapped in.
TEST_F(UpdateSessionTest, AnUpdateDownloadsChecksStagesEndsTheClientAndSwapsTheNewVersionIn) {
    Publish(ReleaseEntries());
    m_portal.setOptions(QStringLiteral("download"),
                        QJsonObject{{"chunk", 65536}, {"pause_ms", 50}});
    WriteFile(m_folder / "keep.txt", "not in the package");
    StandInClient client(m_folder);
    ASSERT_TRUE(client.Started());
    UpdateSession& session = OpenOffered();
    const auto size = static_cast<std::uint64_t>(session.Offer().size);

    bool clientRanUntilStaged = false;
    bool packageGoneOnceStaged = false;
    QObject::connect(&session, &UpdateSession::stateChanged, [&](UpdateState state) {
        if (state == UpdateState::EndingClients) {
            clientRanUntilStaged =
                client.Running() && fs::exists(m_folder / "download/staging/res/skin/bg.bin");
            packageGoneOnceStaged = !fs::exists(m_folder / "download/QLClient-1.4.zip.part") &&
                                    !fs::exists(m_folder / "download/QLClient-1.4.zip.part.info");
        }
    });
    session.Install();
    EXPECT_EQ(session.State(), UpdateState::Downloading);
    EXPECT_TRUE(fs::exists(m_folder / "download/QLClient-1.4.zip.part"));
    EXPECT_TRUE(fs::exists(m_folder / "download/QLClient-1.4.zip.part.info"));
    ASSERT_TRUE(WaitFor(UpdateState::Done));

    using S = UpdateState;
    EXPECT_EQ(m_recorder->states,
              (std::vector<S>{S::Checking, S::Available, S::Downloading, S::Verifying, S::Staging,
                              S::EndingClients, S::Installing, S::Done}));
    EXPECT_TRUE(m_recorder->failures.empty());
    EXPECT_TRUE(clientRanUntilStaged);
    EXPECT_TRUE(packageGoneOnceStaged) << "unpacked, the package is of no further use";
    EXPECT_TRUE(client.WaitKilled());

    // Progress: the bytes of the download rise to the whole package, then the entries unpacked.
    std::uint64_t bytes = 0;
    std::uint64_t entries = 0;
    for (const UpdateProgress& moved : m_recorder->progress) {
        if (moved.step == S::Downloading) {
            EXPECT_EQ(moved.total, size);
            EXPECT_GT(moved.done, bytes);
            bytes = moved.done;
        } else {
            ASSERT_EQ(moved.step, S::Staging);
            EXPECT_EQ(moved.total, ReleaseEntries().size() + 1) << "with the package's record";
            EXPECT_GT(moved.done, entries);
            entries = moved.done;
        }
    }
    EXPECT_EQ(bytes, size);
    EXPECT_EQ(entries, ReleaseEntries().size() + 1);

    ExpectReleaseInstalled(m_folder);
    EXPECT_EQ(ReadFile(m_folder / "keep.txt"), "not in the package");
    EXPECT_EQ(ReadFile(m_folder / "config.nxdata"), R"({"updata":"1.4"})");
    EXPECT_EQ(m_dataFile.updata, u"1.4");
    EXPECT_TRUE(OnlyThePreviousVersionIsKept(m_folder)) << "the package is gone";
    EXPECT_FALSE(session.IsUpdateAvailable());
}

// Packages that must not be installed: the folder stays byte for byte, the client keeps running,
// and the cause names what was wrong.
TEST_F(UpdateSessionTest, ARefusedPackageLeavesTheFolderByteForByte) {
    struct Case {
        const char* what;
        const char* mode;  // of the portal's signature
        platform::FailureKind kind;
        std::string cause;
    };
    for (const Case& c : {
             Case{"another key", "other-key", platform::FailureKind::Signature,
                  "not valid for the update key"},
             Case{"one bit flipped", "bad", platform::FailureKind::Signature,
                  "not valid for the update key"},
             Case{"no signature", "missing", platform::FailureKind::Signature, "no signature"},
         }) {
        SCOPED_TRACE(c.what);
        Publish(ReleaseEntries());
        m_portal.setOptions(QStringLiteral("signature"), QJsonObject{{"mode", c.mode}});
        StandInClient client(m_folder);
        ASSERT_TRUE(client.Started());
        const auto before = Snapshot(m_folder);
        UpdateSession& session = OpenOffered();
        session.Install();
        ASSERT_TRUE(WaitFor(UpdateState::Failed));
        ASSERT_EQ(m_recorder->failures.size(), 1u);
        EXPECT_EQ(m_recorder->failures.front().kind, c.kind);
        EXPECT_NE(m_recorder->failures.front().Text().find(c.cause), std::string::npos)
            << m_recorder->failures.front().Text();
        EXPECT_EQ(m_recorder->states.back(), UpdateState::Failed);
        EXPECT_TRUE(session.IsUpdateAvailable()) << "it may be tried again";
        EXPECT_TRUE(client.Running());
        EXPECT_EQ(Snapshot(m_folder), before);
    }
}

// Leaving during the download: the transfer stops, the part file and its record go at once, and
// the offer stands again; a new install fetches the package whole and installs it, untroubled by
// the stopped worker's late reports.
TEST_F(UpdateSessionTest, ACancelledDownloadRemovesItsPartFileAndCanBeStartedAgain) {
    Publish(ReleaseEntries());
    m_portal.setOptions(QStringLiteral("download"),
                        QJsonObject{{"chunk", 65536}, {"pause_ms", 300}});
    const auto before = Snapshot(m_folder);
    UpdateSession& session = OpenOffered();
    session.Install();
    ASSERT_TRUE(RunEventsUntil([&] { return !m_recorder->progress.empty(); }, kWaitMs));

    session.Cancel();
    EXPECT_EQ(session.State(), UpdateState::Available);
    EXPECT_EQ(Snapshot(m_folder), before) << "the part file, its record and the folder went";
    EXPECT_TRUE(m_recorder->failures.empty());
    session.Cancel();  // nothing to stop any more
    EXPECT_EQ(session.State(), UpdateState::Available);

    m_portal.setOptions(QStringLiteral("download"), QJsonObject{});
    m_portal.clearRequests();
    session.Install();
    ASSERT_TRUE(WaitFor(UpdateState::Done));
    EXPECT_TRUE(m_recorder->failures.empty());
    ExpectReleaseInstalled(m_folder);
    EXPECT_EQ(ReadFile(m_folder / "config.nxdata"), R"({"updata":"1.4"})");
    EXPECT_EQ(m_portal.rangesAsked(QStringLiteral("/download/QLClient-1.4.zip")),
              QStringList{QString()})
        << "fetched whole once: nothing was left to continue";
}

// A session that goes while its worker runs stops the worker and waits for it; nothing is
// reported afterwards. A download cut off so stays as a part file with its record, which a later
// session continues with a Range request.
TEST_F(UpdateSessionTest, ASessionDestroyedWhileItsWorkerRunsJoinsItAndLeavesAResumablePart) {
    Publish(ReleaseEntries());
    const std::string package = ReadFile(m_portal.packagePath("QLClient-1.4.zip").toStdString());

    // While the version request waits for its answer.
    m_portal.setOptions(QStringLiteral("version"), QJsonObject{{"delay_ms", 60000}});
    Open().Start();
    ASSERT_TRUE(m_portal
                    .waitForRequest([](const PortalRequest& r) {
                        return r.pathOnly() == QStringLiteral("/ashx/GetVersion.ashx");
                    })
                    .has_value());
    m_session.reset();
    m_portal.setOptions(QStringLiteral("version"), QJsonObject{});

    // While the package arrives, slowly.
    m_portal.setOptions(QStringLiteral("download"),
                        QJsonObject{{"chunk", 65536}, {"pause_ms", 300}});
    OpenOffered().Install();
    ASSERT_TRUE(RunEventsUntil([&] { return !m_recorder->progress.empty(); }, kWaitMs));
    const std::size_t reported = m_recorder->progress.size();
    m_session.reset();
    RunEventsUntil([] { return false; }, 500);  // any late report would arrive now
    EXPECT_EQ(m_recorder->progress.size(), reported);
    const std::string part = ReadFile(m_folder / "download/QLClient-1.4.zip.part");
    ASSERT_GE(part.size(), 65536u);
    ASSERT_LT(part.size(), package.size());
    EXPECT_TRUE(package.starts_with(part));
    EXPECT_TRUE(fs::exists(m_folder / "download/QLClient-1.4.zip.part.info"));
    // The download folder's lock was let go.
    const auto download = platform::OpenFolderNoFollow((m_folder / "download").string());
    ASSERT_TRUE(download);
    EXPECT_TRUE(program_folder::InstallLock::Take(download->Get(), "download"));

    m_portal.setOptions(QStringLiteral("download"), QJsonObject{});
    m_portal.clearRequests();
    OpenOffered().Install();
    ASSERT_TRUE(WaitFor(UpdateState::Done));
    ExpectReleaseInstalled(m_folder);
    EXPECT_EQ(m_portal.rangesAsked(QStringLiteral("/download/QLClient-1.4.zip")),
              QStringList{QStringLiteral("bytes=%1-").arg(part.size())});
    EXPECT_TRUE(OnlyThePreviousVersionIsKept(m_folder));
}

// Delta updates: the release 1.4 is offered as the package and as a delta from 1.3, made by the
// maker from the old and the new program files. Whatever goes wrong with the delta, the package
// follows without a question, and the folder ends up holding exactly the new program files.
class DeltaUpdateTest : public UpdateSessionTest {
protected:
    // The new tree is in the folder: every file's bytes and mode.
    void ExpectDeltaNewTree() const {
        for (const auto& [path, bytes] : DeltaNewTree()) {
            SCOPED_TRACE(path);
            EXPECT_TRUE(ReadFile(m_folder / path) == bytes);
            struct stat info {};
            ASSERT_EQ(lstat((m_folder / path).c_str(), &info), 0);
            EXPECT_EQ(info.st_mode & 0777, path == "QLClient" ? 0755u : 0644u);
        }
        EXPECT_EQ(ReadFile(m_folder / "config.nxdata"), R"({"updata":"1.4"})");
        EXPECT_TRUE(OnlyThePreviousVersionIsKept(m_folder));
    }

    std::uint64_t PublishDelta(const QString& name) {
        return PublishDeltaRelease(m_portal, m_root.Path(), name);
    }

    // Offers the package and the deltas (from, file name, size).
    void Offer(const QJsonArray& deltas) {
        const QString package = QStringLiteral("QLClient-1.4.zip");
        const fs::path zip = m_root.Path() / "built.zip";
        std::vector<ZipEntry> entries = ReleaseEntries();
        entries.push_back(VersionEntry(QStringLiteral("1.4")));
        ASSERT_TRUE(qltest::WriteZip(zip.string(), entries));
        ASSERT_TRUE(m_portal.putPackageFile(package, QString::fromStdString(zip.string())));
        QJsonObject entry{{"num", "1.4"},
                          {"explain", "说明"},
                          {"path", PortalProcess::packageUrl(package)},
                          {"size", static_cast<qint64>(fs::file_size(zip))},
                          {"force", "0"},
                          {"deltas", deltas}};
        m_portal.writeVersion(
            QJsonDocument(QJsonObject{{"state", 1}, {"data", QJsonArray{entry}}}).toJson());
    }

    bool Requested(const QString& name) const {
        const QList<PortalRequest> requests = m_portal.requests();
        return std::any_of(requests.begin(), requests.end(), [&](const PortalRequest& request) {
            return request.method == "GET" && request.path.startsWith("/download/" + name);
        });
    }
};

TEST_F(DeltaUpdateTest, ADeltaInstallsTheNewTreeAndAnyFailureFallsBackToThePackage) {
    const QString deltaName = QStringLiteral("QLClient-1.3-1.4.delta");
    struct Case {
        const char* what;
        const char* from;       // the version the offered delta applies to
        const char* deltaMode;  // the delta's signature (portal option)
        bool breakPatch;        // a byte of the (then signed) patch data is changed
        bool changeByHand;      // a file of the folder differs from 1.3's
        bool deltaUsed;         // the delta was fetched
        bool packageUsed;       // the full package was fetched
    };
    const Case cases[] = {
        {"the delta from the installed version", "1.3", "good", false, false, true, false},
        {"a file changed by hand", "1.3", "good", false, true, true, true},
        {"a tampered delta (bad signature)", "1.3", "bad", false, false, true, true},
        {"a broken patch under a good signature", "1.3", "good", true, false, true, true},
        {"a delta for another version", "1.2", "good", false, false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(m_folder);
        WriteFile(m_folder / "config.nxdata", R"({"updata":"1.3"})");
        WriteProgramTree(m_folder, DeltaOldTree());
        if (c.changeByHand) {
            WriteFile(m_folder / "res/skin/bg.bin", NoiseBytes(300000, 8));
        }
        const std::uint64_t deltaSize = PublishDelta(deltaName);
        if (c.breakPatch) {
            // The data's last bytes belong to the last frame: a changed byte there is a broken
            // patch that the portal still signs.
            const std::string path = m_portal.packagePath(deltaName).toStdString();
            std::string bytes = ReadFile(path);
            bytes[bytes.size() - 3] ^= 0x55;
            WriteFile(path, bytes);
        }
        m_portal.setOptions(QStringLiteral("signature"), QJsonObject{{"delta_mode", c.deltaMode}});
        Offer(QJsonArray{QJsonObject{{"from", c.from},
                                     {"path", PortalProcess::packageUrl(deltaName)},
                                     {"size", static_cast<qint64>(deltaSize)}}});
        m_portal.clearRequests();
        m_dataFile.Load();

        UpdateSession& session = OpenOffered();
        ASSERT_EQ(session.Offer().deltas.size(), 1u);
        session.Install();
        ASSERT_TRUE(WaitFor(UpdateState::Done));
        EXPECT_TRUE(m_recorder->failures.empty()) << "a fallback asks nothing";
        ExpectDeltaNewTree();
        EXPECT_EQ(ReadFile(m_folder / "dropped.txt"), "only in 1.3")
            << "a file the new version drops stays, as with the package";
        EXPECT_EQ(Requested(deltaName), c.deltaUsed);
        EXPECT_EQ(Requested(QStringLiteral("QLClient-1.4.zip")), c.packageUsed);
        // The progress of the delta's download counts the delta's bytes.
        if (c.deltaUsed && !c.packageUsed) {
            ASSERT_FALSE(m_recorder->progress.empty());
            const UpdateProgress& first = m_recorder->progress.front();
            EXPECT_EQ(first.step, UpdateState::Downloading);
            EXPECT_EQ(first.total, deltaSize);
            EXPECT_LT(deltaSize, 300000u / 20) << "a few bytes changed: a small delta";
        }
        m_session.reset();
    }
}

// A delta download cut off with its run stays as a part file with its record, which a later run
// continues with a Range request naming the file it came from (If-Range). A delta replaced on the
// server since is sent whole and used from its first byte: never the old part's bytes spliced onto
// the new delta's rest (a spliced delta would fail its signature and bring the package).
TEST_F(DeltaUpdateTest, ADeltaCutOffWithItsRunIsContinuedByTheNextRun) {
    const QString deltaName = QStringLiteral("QLClient-1.3-1.4.delta");
    const QString deltaPath = QStringLiteral("/download/") + deltaName;
    const fs::path part = m_folder / "download" / (deltaName.toStdString() + ".part");
    const fs::path record = part.string() + ".info";
    for (const bool replaced : {false, true}) {
        SCOPED_TRACE(replaced ? "the delta was replaced on the server" : "the same delta");
        fs::remove_all(m_folder);
        WriteFile(m_folder / "config.nxdata", R"({"updata":"1.3"})");
        WriteProgramTree(m_folder, DeltaOldTree());
        const std::uint64_t deltaSize = PublishDelta(deltaName);
        const std::string delta = ReadFile(m_portal.packagePath(deltaName).toStdString());
        Offer(QJsonArray{QJsonObject{{"from", "1.3"},
                                     {"path", PortalProcess::packageUrl(deltaName)},
                                     {"size", static_cast<qint64>(deltaSize)}}});
        m_dataFile.Load();

        // The first run ends while the delta arrives, slowly (a few chunks in).
        m_portal.setOptions(QStringLiteral("download"),
                            QJsonObject{{"chunk", 128}, {"pause_ms", 800}});
        OpenOffered().Install();
        ASSERT_TRUE(RunEventsUntil(
            [&] {
                std::error_code error;
                return fs::file_size(part, error) >= 256 && !error;
            },
            kWaitMs));
        m_session.reset();
        const std::string kept = ReadFile(part);
        ASSERT_GE(kept.size(), 256u);
        ASSERT_LT(kept.size(), delta.size());
        ASSERT_TRUE(delta.starts_with(kept));
        const auto info = program_folder::DecodePartInfo(ReadFile(record));
        ASSERT_TRUE(info);
        EXPECT_EQ(info->size, deltaSize);
        EXPECT_FALSE(info->validator.empty()) << "the server's ETag is kept with the part";
        if (replaced) {
            // The part came from a delta of other bytes, which the server no longer has.
            std::string other = kept;
            std::reverse(other.begin(), other.end());
            WriteFile(part, other);
            sleep(1);  // another modification second: another ETag, as on a real server
            ASSERT_TRUE(m_portal.putPackageFile(
                deltaName, QString::fromStdString((m_root.Path() / "made.delta").string())));
        }

        // The next run continues it.
        m_portal.setOptions(QStringLiteral("download"), QJsonObject{});
        m_portal.clearRequests();
        OpenOffered().Install();
        ASSERT_TRUE(WaitFor(UpdateState::Done));
        EXPECT_TRUE(m_recorder->failures.empty());
        ExpectDeltaNewTree();
        EXPECT_FALSE(Requested(QStringLiteral("QLClient-1.4.zip"))) << "the delta was used";
        // A replaced delta: the continuation got the new file whole, which was then asked for
        // from its start.
        const QString continued = QStringLiteral("bytes=%1-").arg(kept.size());
        const QStringList expected =
            replaced ? QStringList{continued, QString()} : QStringList{continued};
        EXPECT_EQ(m_portal.rangesAsked(deltaPath), expected);
        QString ifRange;
        for (const PortalRequest& request : m_portal.requests()) {
            if (request.pathOnly() == deltaPath && request.hasHeader(QStringLiteral("If-Range"))) {
                ifRange = request.header(QStringLiteral("If-Range"));
            }
        }
        EXPECT_EQ(ifRange.toStdString(), info->validator);
        EXPECT_FALSE(fs::exists(part)) << "the part goes once the new version is in place";
        EXPECT_FALSE(fs::exists(record));
        m_session.reset();
    }
}

// A server that sends more than the version answer declared never gets more onto the disk: the
// transfer ends at the declared size, the cause says so, and nothing of it stays.
TEST_F(UpdateSessionTest, TheDownloadNeverGrowsPastTheDeclaredSize) {
    struct Case {
        const char* what;
        QJsonObject download;  // the portal's shaping of the package's answers
        bool continued;        // an earlier run left half the package: the answer is a 206
    };
    for (const Case& c : {
             Case{"an endless body", QJsonObject{{"endless", true}}, false},
             Case{"50 times the package, announced", QJsonObject{{"oversend", 50}}, false},
             Case{"50 times the package, no length",
                  QJsonObject{{"oversend", 50}, {"length", false}}, false},
             Case{"a 206 claiming 50 times the rest", QJsonObject{{"oversend", 50}}, true},
             Case{"a 206 of 50 times the rest, no length",
                  QJsonObject{{"oversend", 50}, {"length", false}}, true},
         }) {
        SCOPED_TRACE(c.what);
        Publish(ReleaseEntries());
        const auto size = fs::file_size(m_portal.packagePath("QLClient-1.4.zip").toStdString());
        const auto before = Snapshot(m_folder);
        if (c.continued) {
            LeavePart(size / 2);
        }
        m_portal.setOptions(QStringLiteral("download"), c.download);
        UpdateSession& session = OpenOffered();
        session.Install();
        ASSERT_TRUE(WaitFor(UpdateState::Failed));
        ASSERT_EQ(m_recorder->failures.size(), 1u);
        const platform::Failure& cause = m_recorder->failures.front();
        EXPECT_EQ(cause.kind, platform::FailureKind::Data);
        EXPECT_NE(cause.Text().find("more than the package's declared size of " +
                                    std::to_string(size) + " bytes"),
                  std::string::npos)
            << cause.Text();
        for (const UpdateProgress& moved : m_recorder->progress) {
            EXPECT_LE(moved.done, size);
        }
        EXPECT_EQ(Snapshot(m_folder), before) << "nothing of it stays";
        m_portal.setOptions(QStringLiteral("download"), QJsonObject{});
    }
}

// A continuation that the server answers with 416 (the range lies past the end of its file) starts
// the download over from the first byte, once.
TEST_F(UpdateSessionTest, ARangeTheServerCannotSatisfyStartsTheDownloadOver) {
    Publish(ReleaseEntries());
    LeavePart(100000);
    m_portal.setOptions(QStringLiteral("download"), QJsonObject{{"range_416", true}});
    UpdateSession& session = OpenOffered();
    session.Install();
    ASSERT_TRUE(WaitFor(UpdateState::Done))
        << (m_recorder->failures.empty() ? std::string() : m_recorder->failures.front().Text());
    ExpectReleaseInstalled(m_folder);
    EXPECT_EQ(m_portal.rangesAsked(QStringLiteral("/download/QLClient-1.4.zip")),
              (QStringList{QStringLiteral("bytes=100000-"), QString()}));
}

// A package replaced on the server under the same address, version and size is never spliced onto
// the bytes of the old one: the continuation names the old file (If-Range), the server sends the
// new one whole. The retry after the failed first attempt asks the version service again and so
// checks the new package against its own signature.
TEST_F(UpdateSessionTest, APackageReplacedOnTheServerIsFetchedWholeByTheRetry) {
    // Two packages of the same size: the large file stored, its bytes differing.
    const auto entries = [](int seed) {
        std::vector<ZipEntry> list = ReleaseEntries();
        for (ZipEntry& entry : list) {
            if (entry.name == "res/skin/bg.bin") {
                entry.data = NoiseBytes(300000, seed);
                entry.wrongCrc = static_cast<std::uint32_t>(
                    crc32(0, reinterpret_cast<const Bytef*>(entry.data.data()),
                          static_cast<uInt>(entry.data.size())));
            }
        }
        return list;
    };
    Publish(entries(1));
    const std::string oldPackage = ReadFile(m_portal.packagePath("QLClient-1.4.zip").toStdString());
    // Every answer breaks off after 50,000 bytes: the first attempt fails and keeps its part.
    m_portal.setOptions(QStringLiteral("download"), QJsonObject{{"cut_after", 50000}});
    UpdateSession& session = OpenOffered();
    session.Install();
    ASSERT_TRUE(WaitFor(UpdateState::Failed));
    const std::string part = ReadFile(m_folder / "download/QLClient-1.4.zip.part");
    ASSERT_GT(part.size(), 0u);
    ASSERT_LT(part.size(), oldPackage.size());
    const auto record =
        program_folder::DecodePartInfo(ReadFile(m_folder / "download/QLClient-1.4.zip.part.info"));
    ASSERT_TRUE(record);
    EXPECT_FALSE(record->validator.empty()) << "the server's ETag is kept with the part";

    // The release is replaced: same address, version and size, other bytes, another signature.
    ASSERT_TRUE(fs::remove(m_portal.packagePath("QLClient-1.4.zip").toStdString()));
    sleep(1);  // another modification second: another ETag, as on a real server
    Publish(entries(2));
    const std::string newPackage = ReadFile(m_portal.packagePath("QLClient-1.4.zip").toStdString());
    ASSERT_EQ(newPackage.size(), oldPackage.size());
    ASSERT_NE(newPackage, oldPackage);
    m_portal.setOptions(QStringLiteral("download"), QJsonObject{});
    m_portal.clearRequests();

    session.Install();  // the retry
    ASSERT_TRUE(WaitFor(UpdateState::Done))
        << (m_recorder->failures.size() < 2 ? std::string() : m_recorder->failures.back().Text());
    EXPECT_EQ(ReadFile(m_folder / "res/skin/bg.bin"), NoiseBytes(300000, 2));
    std::vector<QString> asked;
    QString ifRange;
    for (const PortalRequest& request : m_portal.requests()) {
        asked.push_back(request.pathOnly());
        if (request.hasHeader(QStringLiteral("If-Range"))) {
            ifRange = request.header(QStringLiteral("If-Range"));
        }
    }
    ASSERT_FALSE(asked.empty());
    EXPECT_EQ(asked.front(), QStringLiteral("/ashx/GetVersion.ashx")) << "the retry asks again";
    EXPECT_EQ(ifRange.toStdString(), record->validator);
    EXPECT_EQ(m_portal.rangesAsked(QStringLiteral("/download/QLClient-1.4.zip")),
              (QStringList{QStringLiteral("bytes=%1-").arg(part.size()), QString()}))
        << "the continuation got the new file whole, which was then asked for from its start";
}

// The package names its own version in its config.nxdata, which its signature covers: a package
// of another version than the one offered, or one that does not name its version, is refused
// before the folder changes.
TEST_F(UpdateSessionTest, APackageOfAnotherVersionThanOfferedIsRefused) {
    struct Case {
        const char* what;
        std::vector<ZipEntry> extra;
        std::string cause;
    };
    for (const Case& c : {
             Case{"an older package offered as 1.4",
                  {VersionEntry("1.2")},
                  R"(the package is version "1.2", not the offered version "1.4")"},
             Case{"a newer package offered as 1.4",
                  {VersionEntry("1.5")},
                  R"(the package is version "1.5", not the offered version "1.4")"},
             Case{"no record", {}, "has no config.nxdata"},
             Case{"a broken record",
                  {Entry("config.nxdata", "{\"updata\":")},
                  "config.nxdata cannot be read"},
         }) {
        SCOPED_TRACE(c.what);
        std::vector<ZipEntry> entries = ReleaseEntries();
        entries.insert(entries.end(), c.extra.begin(), c.extra.end());
        if (c.extra.empty()) {
            // PublishRelease adds the record to entries without one: build the package here.
            const fs::path zip = m_root.Path() / "built.zip";
            ASSERT_TRUE(WriteZip(zip.string(), entries));
            ASSERT_TRUE(m_portal.putPackageFile(QStringLiteral("QLClient-1.4.zip"),
                                                QString::fromStdString(zip.string())));
            m_portal.writeVersion(
                PortalProcess::versionAnswer("1.4", PortalProcess::packageUrl("QLClient-1.4.zip"),
                                             static_cast<int>(fs::file_size(zip))));
        } else {
            Publish(entries);
        }
        const auto before = Snapshot(m_folder);
        UpdateSession& session = OpenOffered();
        session.Install();
        ASSERT_TRUE(WaitFor(UpdateState::Failed));
        ASSERT_EQ(m_recorder->failures.size(), 1u);
        EXPECT_EQ(m_recorder->failures.front().kind, platform::FailureKind::Data);
        EXPECT_NE(m_recorder->failures.front().Text().find(c.cause), std::string::npos)
            << m_recorder->failures.front().Text();
        EXPECT_EQ(Snapshot(m_folder), before);
    }
}

// A missing or damaged record of the installed version does not keep the update away, and the
// update writes the record anew.
TEST_F(UpdateSessionTest, AnUpdateRepairsAMissingOrDamagedVersionRecord) {
    struct Case {
        const char* what;
        std::optional<std::string> record;  // nothing: no file
    };
    for (const Case& c : {Case{"missing", std::nullopt}, Case{"empty", ""},
                          Case{"not JSON", "\x01\x02garbage"}, Case{"no version", "{}"}}) {
        SCOPED_TRACE(c.what);
        fs::remove_all(m_folder);
        fs::create_directory(m_folder);
        if (c.record) {
            WriteFile(m_folder / "config.nxdata", *c.record);
        }
        Publish(ReleaseEntries());
        m_dataFile = CDataFile(m_folder / "config.nxdata");
        UpdateSession& session = OpenOffered();
        session.Install();
        ASSERT_TRUE(WaitFor(UpdateState::Done));
        ExpectReleaseInstalled(m_folder);
        EXPECT_EQ(ReadFile(m_folder / "config.nxdata"), R"({"updata":"1.4"})");
        m_session.reset();
        // The next check finds the version it installed.
        m_dataFile = CDataFile(m_folder / "config.nxdata");
        UpdateSession& next = Open();
        next.Start();
        EXPECT_TRUE(WaitFor(UpdateState::UpToDate));
    }
}

}  // namespace
