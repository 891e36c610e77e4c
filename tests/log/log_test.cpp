// The programs' log (common/log): every message on standard error and in logs/<program>.log,
// rotated at 1 MiB keeping two older files, debug output of the programs' categories only with
// QL_LOG=debug (the program runs twice in CTest: with and without it), next to filter rules that
// others set, and secrets shortened.
#include "common/log/log.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QLoggingCategory>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "common/platform/unique_fd.h"
#include "tests/support/test_files.h"

namespace {

namespace fs = std::filesystem;
using qltest::ReadFile;
using qltest::WriteFile;

Q_LOGGING_CATEGORY(lcTest, "ql.test.log", QtInfoMsg)
Q_LOGGING_CATEGORY(lcSilenced, "ql.test.silenced", QtInfoMsg)
Q_LOGGING_CATEGORY(lcForeign, "other.test", QtInfoMsg)

bool DebugAsked() {
    const char* value = std::getenv("QL_LOG");
    return value != nullptr && std::string(value) == "debug";
}

// Standard error goes into a file while the object lives.
class CapturedStderr {
public:
    explicit CapturedStderr(const fs::path& file) : m_file(file) {
        m_saved = ::dup(STDERR_FILENO);
        const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        ::dup2(fd, STDERR_FILENO);
        ::close(fd);
    }
    ~CapturedStderr() {
        ::dup2(m_saved, STDERR_FILENO);
        ::close(m_saved);
    }
    std::string Text() const { return ReadFile(m_file); }

private:
    fs::path m_file;
    int m_saved = -1;
};

class LogTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(m_temp.Path().empty());
        m_folder = m_temp.Path() / "program";
        qlog::Install("update", m_folder);
    }

    fs::path Log(const char* suffix = "") const {
        return m_folder / "logs" / (std::string("update.log") + suffix);
    }

    qltest::TempFolder m_temp{"ql_log"};
    fs::path m_folder;
};

TEST_F(LogTest, MessagesGoToStandardErrorAndToTheProgramsLogFile) {
    EXPECT_FALSE(fs::exists(m_folder / "logs")) << "made when the first message arrives";
    std::string captured;
    {
        const CapturedStderr stderrFile(m_temp.Path() / "stderr.txt");
        qCWarning(lcTest).noquote() << "cannot write the package file (./download/a.zip)";
        qCInfo(lcTest) << "installed";
        qWarning("without a category");
        captured = stderrFile.Text();
    }
    const std::string logged = ReadFile(Log());
    for (const std::string& text : {captured, logged}) {
        EXPECT_NE(text.find(" warning ql.test.log: cannot write the package file "
                            "(./download/a.zip)\n"),
                  std::string::npos)
            << text;
        EXPECT_NE(text.find(" info ql.test.log: installed\n"), std::string::npos) << text;
        EXPECT_NE(text.find(" warning default: without a category\n"), std::string::npos) << text;
    }
    EXPECT_EQ(qlog::LogFile("QLClient", "/p"), fs::path("/p/logs/QLClient.log"));
}

TEST_F(LogTest, NothingIsWrittenThroughALink) {
    // A log folder or log file that is a link (the updater may run as root) is not written.
    const fs::path elsewhere = m_temp.Path() / "elsewhere";
    fs::create_directories(elsewhere);
    fs::create_directories(m_folder);
    fs::create_directory_symlink(elsewhere, m_folder / "logs");
    {
        const CapturedStderr stderrFile(m_temp.Path() / "stderr.txt");
        qCWarning(lcTest) << "through the folder link";
        EXPECT_NE(stderrFile.Text().find("log: cannot write"), std::string::npos);
    }
    EXPECT_TRUE(fs::is_empty(elsewhere));

    fs::remove(m_folder / "logs");
    fs::create_directories(m_folder / "logs");
    fs::create_symlink(elsewhere / "update.log", Log());
    qlog::Install("update", m_folder);  // opens the file anew
    qCWarning(lcTest) << "through the file link";
    EXPECT_FALSE(fs::exists(elsewhere / "update.log"));
}

// Runs `body` in a forked child, which ends with its result, and waits (bounded, generously) for
// the end; -1 when the child had not ended by then (it is killed) or did not end normally.
int RunInChild(const std::function<int()>& body) {
    const pid_t child = ::fork();
    if (child == 0) {
        ::_exit(body());
    }
    int status = 0;
    for (int waited = 0; waited < 60000; waited += 10) {
        if (::waitpid(child, &status, WNOHANG) == child) {
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        ::usleep(10000);
    }
    ::kill(child, SIGKILL);
    ::waitpid(child, &status, 0);
    return -1;
}

// What someone who may write the logs folder puts at the log's path is neither written nor even
// opened when it is no regular file: above all, a FIFO without a reader never holds the program.
// The program goes on without its log file and says so on standard error.
TEST_F(LogTest, SomethingOtherThanARegularFileAtTheLogsPathIsLeftAloneAndNeverWaitedFor) {
    const fs::path outside = m_temp.Path() / "outside.txt";
    struct Case {
        const char* what;
        std::function<void()> make;
        std::string said;  // in the notice on standard error
    };
    platform::UniqueFd reader;
    const std::vector<Case> cases = {
        {"a FIFO without a reader", [&] { ASSERT_EQ(::mkfifo(Log().c_str(), 0644), 0); }, "a FIFO"},
        {"a FIFO with a reader",
         [&] {
             ASSERT_EQ(::mkfifo(Log().c_str(), 0644), 0);
             reader = platform::UniqueFd(::open(Log().c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
             ASSERT_TRUE(reader.Valid());
         },
         "a FIFO"},
        {"a folder", [&] { fs::create_directory(Log()); }, "a folder"},
        {"a link to a file elsewhere", [&] { fs::create_symlink(outside, Log()); },
         "a symbolic link"},
        {"a link to nothing", [&] { fs::create_symlink(m_temp.Path() / "nothing.txt", Log()); },
         "a symbolic link"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(m_folder);
        fs::create_directories(m_folder / "logs");
        WriteFile(outside, "not the log");
        ASSERT_NO_FATAL_FAILURE(c.make());
        const fs::path captured = m_temp.Path() / "stderr.txt";
        EXPECT_EQ(RunInChild([&] {
                      const CapturedStderr stderrFile(captured);
                      qlog::Install("update", m_folder);
                      qCWarning(lcTest) << "still logged on standard error";
                      qCWarning(lcTest) << "said once";
                      return 0;
                  }),
                  0)
            << "the program went on";
        const std::string said = ReadFile(captured);
        EXPECT_NE(
            said.find("log: cannot write " + Log().string() + ": not a regular file (" + c.said),
            std::string::npos)
            << said;
        EXPECT_NE(said.find("still logged on standard error"), std::string::npos) << said;
        EXPECT_EQ(said.find("log: cannot"), said.rfind("log: cannot")) << "said once";
        EXPECT_EQ(ReadFile(outside), "not the log");
        EXPECT_FALSE(fs::exists(m_temp.Path() / "nothing.txt"));
        if (reader.Valid()) {
            char byte = 0;
            EXPECT_LE(::read(reader.Get(), &byte, 1), 0) << "nothing went into the FIFO";
            reader.Close();
        }
    }
}

TEST_F(LogTest, TheFileIsRotatedAtOneMebibyteKeepingTwoOlderFiles) {
    const std::string line(1000, 'x');
    {
        const CapturedStderr quiet(m_temp.Path() / "stderr.txt");
        for (int i = 0; i < 3500; ++i) {
            qCInfo(lcTest).noquote() << QString::fromStdString(line) << i;
        }
        qCInfo(lcTest) << "last";
    }
    for (const char* suffix : {"", ".1", ".2"}) {
        ASSERT_TRUE(fs::exists(Log(suffix))) << suffix;
        EXPECT_LE(fs::file_size(Log(suffix)), qlog::kMaxLogBytes) << suffix;
    }
    EXPECT_GT(fs::file_size(Log(".1")), qlog::kMaxLogBytes - 2000);
    EXPECT_FALSE(fs::exists(Log(".3")));
    const std::string newest = ReadFile(Log());
    EXPECT_NE(newest.find(": last\n"), std::string::npos);
    EXPECT_EQ(newest.find(" 2000\n"), std::string::npos) << "older messages moved on";
    EXPECT_NE(ReadFile(Log(".2")).find(" 1500\n"), std::string::npos);
}

TEST_F(LogTest, DebugOutputOfTheProgramsCategoriesFollowsQlLog) {
    EXPECT_EQ(lcTest().isDebugEnabled(), DebugAsked());
    EXPECT_TRUE(lcTest().isInfoEnabled());
    EXPECT_FALSE(lcForeign().isDebugEnabled()) << "only the programs' own categories";
}

TEST_F(LogTest, FilterRulesSetByOthersStillApply) {
    // As the client silences the browser runtime's categories, after or before the log.
    QLoggingCategory::setFilterRules(QStringLiteral("ql.test.silenced.warning=false"));
    EXPECT_FALSE(lcSilenced().isWarningEnabled());
    EXPECT_TRUE(lcTest().isWarningEnabled());
    EXPECT_EQ(lcTest().isDebugEnabled(), DebugAsked());
    QLoggingCategory::setFilterRules(QString());
    EXPECT_TRUE(lcSilenced().isWarningEnabled());
}

TEST(ShortSecretTest, ShowsAtMostTheFirstFourCharactersAndTheLength) {
    EXPECT_EQ(qlog::ShortSecret(u"a1b2c3d4e5f6g7h8i9j0k1l2"),
              QStringLiteral("a1b2…(24 characters)"));
    EXPECT_EQ(qlog::ShortSecret(u"short"), QStringLiteral("…(5 characters)"));
    EXPECT_EQ(qlog::ShortSecret(u""), QStringLiteral("…(0 characters)"));
}

}  // namespace
