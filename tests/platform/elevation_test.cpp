// Running with root rights and leaving them: what the elevated copy is handed (and what it takes),
// pkexec's answers, and the programs it starts for the user who asked.
#include "common/platform/elevation.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/test_files.h"
#include "tests/support/test_processes.h"

namespace {

namespace fs = std::filesystem;
using platform::ElevatedRequest;
using qltest::ReadFile;

constexpr uid_t kNobody = 65534;

void WriteScript(const fs::path& path, const std::string& text) {
    std::ofstream(path) << "#!/bin/sh\n" << text;
    fs::permissions(path, fs::perms(0755));
}

// Sets environment variables for one test and takes them back afterwards.
class Environment {
public:
    void Set(const char* name, const char* value) {
        if (const char* previous = std::getenv(name)) {
            m_saved.emplace_back(name, previous);
        } else {
            m_unset.emplace_back(name);
        }
        if (value != nullptr) {
            setenv(name, value, 1);
        } else {
            unsetenv(name);
        }
    }
    ~Environment() {
        for (const std::string& name : m_unset) {
            unsetenv(name.c_str());
        }
        for (const auto& [name, value] : m_saved) {
            setenv(name.c_str(), value.c_str(), 1);
        }
    }

private:
    std::vector<std::pair<std::string, std::string>> m_saved;
    std::vector<std::string> m_unset;
};

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        lines.push_back(text.substr(start, end - start));
        start = end == std::string::npos ? text.size() : end + 1;
    }
    return lines;
}

class ElevationTest : public testing::Test {
protected:
    void SetUp() override { ASSERT_FALSE(m_temp.Path().empty()); }
    qltest::TempFolder m_temp{"ql_elevate"};
    Environment m_environment;
};

// pkexec is replaced by a script that records its arguments and answers with a chosen exit code.
TEST_F(ElevationTest, TheElevatedCopyGetsItsFolderAndTheAllowListedVariablesAsArguments) {
    const fs::path root = m_temp.Path();
    // A folder name that would run commands if it ever reached a shell.
    const fs::path folder = root / "Program Files 'x' \"y\" $(touch pwned) ; touch pwned2";
    fs::create_directories(folder);
    WriteScript(root / "stand-in",
                "printf '%s\\n' \"$@\" > \"$(dirname \"$0\")/args.txt\"\n"
                "exit 7\n");
    m_environment.Set("DISPLAY", ":42");
    m_environment.Set("XAUTHORITY", "/home/user/.Xauthority");
    m_environment.Set("QL_CODEPAGE", "GBK");
    m_environment.Set("http_proxy", "http://127.0.0.1:1");
    m_environment.Set("LD_PRELOAD", "/tmp/evil.so");  // never handed over
    m_environment.Set("QL_TEST_EXTRA", "extra value");
    for (const char* name : {"WAYLAND_DISPLAY", "LANG", "LC_ALL", "QT_QPA_PLATFORM", "https_proxy",
                             "no_proxy", "HTTPS_PROXY", "NO_PROXY"}) {
        m_environment.Set(name, nullptr);
    }

    const std::vector<std::string_view> extra = {"QL_TEST_EXTRA"};
    const platform::Result<int> exit = platform::RunElevated(
        (root / "stand-in").string(), "/opt/qalmex/update", folder.string(), extra);
    ASSERT_TRUE(exit) << exit.Error().Text();
    EXPECT_EQ(*exit, 7) << "the elevator's exit code";
    EXPECT_EQ(Lines(ReadFile(root / "args.txt")),
              (std::vector<std::string>{
                  "/opt/qalmex/update", "--folder", folder.string(), "--env", "DISPLAY=:42",
                  "--env", "XAUTHORITY=/home/user/.Xauthority", "--env", "QL_CODEPAGE=GBK", "--env",
                  "http_proxy=http://127.0.0.1:1", "--env", "QL_TEST_EXTRA=extra value"}));
    EXPECT_FALSE(fs::exists(root / "pwned"));
    EXPECT_FALSE(fs::exists(root / "pwned2"));
    EXPECT_FALSE(fs::exists(folder / "pwned"));
}

TEST_F(ElevationTest, AnElevatorThatCannotBeStartedIsAFailureWithItsCause) {
    const platform::Result<int> exit =
        platform::RunElevated((m_temp.Path() / "no-such-pkexec").string(), "/bin/true", "/");
    ASSERT_FALSE(exit);
    EXPECT_NE(exit.Error().Text().find("no-such-pkexec"), std::string::npos);
}

TEST_F(ElevationTest, TheElevatedCopyTakesOnlyWhatTheAllowListNames) {
    struct Case {
        const char* what;
        std::vector<std::string> arguments;
        bool accepted;
        bool normalStart;
        std::vector<std::pair<std::string, std::string>> variables;
        std::vector<std::string> refused;
    };
    const std::vector<Case> cases = {
        {"no arguments: a normal start", {}, true, true, {}, {}},
        {"folder and variables",
         {"--folder", "/opt/q", "--env", "DISPLAY=:0", "--env", "http_proxy=http://p:1/?a=b"},
         true,
         false,
         {{"DISPLAY", ":0"}, {"http_proxy", "http://p:1/?a=b"}},
         {}},
        {"a variable outside the list",
         {"--folder", "/opt/q", "--env", "LD_PRELOAD=/x.so", "--env", "LANG=zh_CN.UTF-8"},
         true,
         false,
         {{"LANG", "zh_CN.UTF-8"}},
         {"LD_PRELOAD"}},
        {"a relative folder", {"--folder", "opt/q"}, false, false, {}, {}},
        {"no folder", {"--env", "DISPLAY=:0"}, false, false, {}, {}},
        {"a Qt option",
         {"--folder", "/opt/q", "-platformpluginpath", "/tmp"},
         false,
         false,
         {},
         {}},
        {"a variable without value",
         {"--folder", "/opt/q", "--env", "DISPLAY"},
         false,
         false,
         {},
         {}},
        {"a missing pair", {"--folder", "/opt/q", "--env"}, false, false, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto parsed = platform::ParseElevatedArguments(c.arguments);
        ASSERT_EQ(parsed.Ok(), c.accepted);
        if (!c.accepted) {
            continue;
        }
        ASSERT_EQ(!parsed->has_value(), c.normalStart);
        if (c.normalStart) {
            continue;
        }
        const ElevatedRequest& request = **parsed;
        EXPECT_EQ(request.folder, "/opt/q");
        EXPECT_EQ(request.variables, c.variables);
        EXPECT_EQ(request.refused, c.refused);
    }
}

TEST_F(ElevationTest, TheUserWhoAskedIsKnownOnlyUnderRootRights) {
    struct Case {
        const char* pkexecUid;
        bool known;
    };
    for (const Case& c : {Case{"65534", true}, Case{"0", false}, Case{"65534x", false},
                          Case{"", false}, Case{nullptr, false}, Case{"4000000000", false}}) {
        SCOPED_TRACE(c.pkexecUid ? c.pkexecUid : "(unset)");
        m_environment.Set("PKEXEC_UID", c.pkexecUid);
        const std::optional<uid_t> user = platform::ElevatingUser();
        EXPECT_EQ(user.has_value(), c.known && geteuid() == 0);
        if (user) {
            EXPECT_EQ(*user, kNobody);
        }
    }
}

TEST_F(ElevationTest, AProgramStartedForTheUserRunsAsThatUserWithAFreshEnvironment) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "only root may start a program as another user";
    }
    const fs::path folder = m_temp.Path() / "program";
    fs::create_directories(folder);
    fs::permissions(m_temp.Path(), fs::perms(0755));
    fs::permissions(folder, fs::perms(0777));
    WriteScript(folder / "client",
                "{ id -u; id -g; pwd; echo \"$HOME|$USER|$LOGNAME|$PATH|$DISPLAY|$LANG|"
                "$http_proxy|$LD_PRELOAD\"; } > report.tmp\nmv report.tmp report.txt\n");
    m_environment.Set("DISPLAY", ":42");
    m_environment.Set("LANG", "zh_CN.UTF-8");
    m_environment.Set("http_proxy", "http://127.0.0.1:1");
    m_environment.Set("LD_PRELOAD", nullptr);

    const platform::Status started =
        platform::StartDetachedAsUser((folder / "client").string(), folder.string(), kNobody);
    ASSERT_TRUE(started) << started.Error().Text();
    ASSERT_TRUE(qltest::WaitFor([&] { return fs::exists(folder / "report.txt"); }));
    EXPECT_EQ(Lines(ReadFile(folder / "report.txt")),
              (std::vector<std::string>{"65534", "65534", folder.string(),
                                        "/nonexistent|nobody|nobody|/usr/local/bin:/usr/bin:/bin|"
                                        ":42|zh_CN.UTF-8||"}));
    struct stat info {};
    ASSERT_EQ(stat((folder / "report.txt").c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, kNobody);

    const platform::Status missing =
        platform::StartDetachedAsUser((folder / "missing").string(), folder.string(), kNobody);
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.Error().Text().find("missing"), std::string::npos);
    EXPECT_FALSE(
        platform::StartDetachedAsUser((folder / "client").string(), folder.string(), 4000000000u));
}

}  // namespace
