#include "common/platform/single_instance.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "tests/support/slowdown.h"
#include "tests/support/test_files.h"

namespace {

using platform::SingleInstance;

QCoreApplication& App() {
    static int argc = 1;
    static char name[] = "single_instance_test";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    return app;
}

// Processes events until the condition holds, or a generous bound has passed.
bool ProcessEventsUntil(const std::function<bool()>& condition) {
    QElapsedTimer timer;
    timer.start();
    while (!condition() && timer.elapsed() < qltest::BoundMs(30000)) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return condition();
}

// A key of this test run only, shaped like the updater's instance name.
QString Key(const char* which) {
    return QStringLiteral("[Guid(\"%1-%2\")]").arg(which).arg(getpid());
}

// Each test has a runtime folder of its own, so that it sees exactly the files the copies make.
class SingleInstanceTest : public testing::Test {
protected:
    void SetUp() override {
        App();
        ASSERT_FALSE(m_runtime.Path().empty());
        if (const char* previous = std::getenv("XDG_RUNTIME_DIR")) {
            m_previous = previous;
        }
        setenv("XDG_RUNTIME_DIR", m_runtime.Path().c_str(), 1);
    }
    void TearDown() override {
        if (m_previous) {
            setenv("XDG_RUNTIME_DIR", m_previous->c_str(), 1);
        } else {
            unsetenv("XDG_RUNTIME_DIR");
        }
    }

    std::set<std::string> Files() const {
        std::set<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(m_runtime.Path())) {
            names.insert(entry.path().filename().string());
        }
        return names;
    }

    qltest::TempFolder m_runtime{"ql_runtime"};
    std::optional<std::string> m_previous;
};

TEST_F(SingleInstanceTest, TheSecondCopyLearnsItIsSecondAndTheFirstHearsOfIt) {
    SingleInstance first(Key("pair"));
    int heard = 0;
    QObject::connect(&first, &SingleInstance::secondInstanceStarted, [&] { ++heard; });
    ASSERT_TRUE(first.IsFirst());
    {
        const SingleInstance second(Key("pair"));
        EXPECT_FALSE(second.IsFirst());
    }
    EXPECT_TRUE(ProcessEventsUntil([&] { return heard == 1; }));

    const SingleInstance other(Key("other"));
    EXPECT_TRUE(other.IsFirst()) << "a different key is a different program";
    EXPECT_TRUE(SingleInstance::SocketPath(Key("pair"))
                    .startsWith(QString::fromStdString(m_runtime.Path().string()) +
                                QStringLiteral("/ql-")));
}

TEST_F(SingleInstanceTest, NothingIsLeftBehindOnceEveryCopyHasLetGo) {
    {
        SingleInstance first(Key("tidy"));
        ASSERT_TRUE(first.IsFirst());
        EXPECT_EQ(Files().size(), 2u) << "the lock file and the socket";
        const SingleInstance second(Key("tidy"));
        EXPECT_FALSE(second.IsFirst());
    }
    EXPECT_TRUE(Files().empty());

    // The next start after that is first again, and tidies up after itself as well.
    {
        const SingleInstance again(Key("tidy"));
        EXPECT_TRUE(again.IsFirst());
    }
    EXPECT_TRUE(Files().empty());
}

TEST_F(SingleInstanceTest, AfterReleaseTheNextCopyIsFirst) {
    auto first = std::make_unique<SingleInstance>(Key("release"));
    ASSERT_TRUE(first->IsFirst());
    first->Release();
    const SingleInstance next(Key("release"));
    EXPECT_TRUE(next.IsFirst());
    first.reset();  // the released copy's end must not disturb the new first copy
    const SingleInstance third(Key("release"));
    EXPECT_FALSE(third.IsFirst());
}

TEST_F(SingleInstanceTest, TheLockLivesOnlyInAFolderNoOtherUserCanChange) {
    // A runtime folder that others may write, or a link to one, is passed over for the user's
    // own private folder.
    const std::filesystem::path open = m_runtime.Path() / "open";
    std::filesystem::create_directory(open);
    std::filesystem::permissions(open, std::filesystem::perms(0777));
    const std::filesystem::path link = m_runtime.Path() / "link";
    std::filesystem::create_directory_symlink(m_runtime.Path(), link);
    const qltest::TempFolder temp("ql_tmp");
    setenv("TMPDIR", temp.Path().c_str(), 1);
    for (const std::filesystem::path& runtime : {open, link}) {
        SCOPED_TRACE(runtime.string());
        setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
        const QString folder = SingleInstance::PrivateRuntimeFolder();
        EXPECT_FALSE(folder.startsWith(QString::fromStdString(m_runtime.Path().string())));
        if (folder.startsWith(QString::fromStdString(temp.Path().string()))) {
            struct stat info {};
            ASSERT_EQ(lstat(folder.toLocal8Bit().constData(), &info), 0);
            EXPECT_TRUE(S_ISDIR(info.st_mode));
            EXPECT_EQ(info.st_mode & 0777, 0700u);
            EXPECT_EQ(info.st_uid, geteuid());
        }
    }

    // Without a runtime folder: in the temporary folder, a folder someone else made first (here:
    // one open to everybody) is not taken, and no lock is made there.
    unsetenv("XDG_RUNTIME_DIR");
    const std::string own = temp.Path().string() + "/ql-" + std::to_string(geteuid());
    std::filesystem::remove_all(own);
    std::filesystem::create_directory(own);
    std::filesystem::permissions(own, std::filesystem::perms(0777));
    const QString folder = SingleInstance::PrivateRuntimeFolder();
    EXPECT_NE(folder, QString::fromStdString(own));
    {
        const SingleInstance instance(Key("taken"));
        EXPECT_TRUE(instance.IsFirst()) << "better two copies than none";
        EXPECT_TRUE(std::filesystem::is_empty(own));
    }
    unsetenv("TMPDIR");
}

TEST_F(SingleInstanceTest, FilesLeftByACrashedCopyDoNotBlockTheNextStart) {
    // A crashed copy leaves its lock file and a socket file nobody listens on.
    const QByteArray socketPath = SingleInstance::SocketPath(Key("stale")).toLocal8Bit();
    QFile(QString::fromLocal8Bit(socketPath + ".lock")).open(QIODevice::WriteOnly);
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socketPath.constData(), sizeof address.sun_path - 1);
    unlink(socketPath.constData());
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    close(fd);

    SingleInstance first(Key("stale"));
    int heard = 0;
    QObject::connect(&first, &SingleInstance::secondInstanceStarted, [&] { ++heard; });
    EXPECT_TRUE(first.IsFirst());
    const SingleInstance second(Key("stale"));
    EXPECT_FALSE(second.IsFirst());
    EXPECT_TRUE(ProcessEventsUntil([&] { return heard == 1; }));
    first.Release();
    EXPECT_TRUE(Files().empty()) << "the files taken over are removed with the copy's own";
}

}  // namespace
