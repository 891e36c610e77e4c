// Running with root rights and leaving them: what the elevated copy is handed (and what it takes),
// pkexec's answers, and the programs it starts for the user who asked.
#include "common/platform/elevation.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "common/platform/process.h"
#include "tests/support/test_files.h"
#include "tests/support/test_processes.h"

namespace {

namespace fs = std::filesystem;
using platform::ElevatedRequest;
using qltest::ReadFile;

constexpr uid_t kNobody = 65534;

void WriteScript(const fs::path& path, const std::string& text) {
    // The temporary stream closes at the end of this statement. The script is thus complete, and
    // no longer open for writing, before anyone runs it; Linux refuses to execute a file that is
    // open for writing.
    std::ofstream(path) << "#!/bin/sh\n" << text;
    fs::permissions(path, fs::perms(0755));
}

// Sets environment variables for one test and takes them back afterwards.
class Environment {
public:
    void Set(const char* name, const char* value) {
        // The old value is copied into a string at once, since the pointer from getenv may not
        // survive the change below. Names that had no value go on a separate list, because an
        // empty variable and an unset one are different things.
        if (const char* previous = std::getenv(name)) {
            m_saved.emplace_back(name, previous);
        } else {
            m_unset.emplace_back(name);
        }
        // A null value removes the variable for the duration of the test.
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
        // Without a final newline `end` is npos, and substr cuts the oversized count at the end of
        // the text: "a\nb" gives "a" and "b". A final newline adds no empty line, but an empty
        // line in the middle is kept.
        lines.push_back(text.substr(start, end - start));
        start = end == std::string::npos ? text.size() : end + 1;
    }
    return lines;
}

// Gives `user` read and write rights to `file` through an access control list, written as the
// kernel's extended attribute; false when the file system keeps no such lists.
bool GrantWriteByAccessList(const fs::path& file, uid_t user) {
    // Two 16-bit fields and one 32-bit field take 8 bytes without padding, so the array can be
    // copied into the attribute as it lies in memory.
    struct Entry {
        std::uint16_t tag;
        std::uint16_t permissions;
        std::uint32_t id;
    };
    constexpr std::uint32_t kNoId = 0xFFFFFFFF;
    constexpr std::uint32_t kVersion = 2;
    // The mask limits what the named user really gets: 6 and 6 leave read and write, whereas a
    // mask of 4 would take the write right away. The kernel expects the entries in this order of
    // tags.
    const Entry entries[] = {{0x01, 6, kNoId},   // the owner
                             {0x02, 6, user},    // the user
                             {0x04, 4, kNoId},   // the owning group
                             {0x10, 6, kNoId},   // the mask
                             {0x20, 4, kNoId}};  // others
    // The attribute is a 4-byte version followed by the entries, here 4 + 5 * 8 = 44 bytes.
    std::string list(reinterpret_cast<const char*>(&kVersion), sizeof kVersion);
    list.append(reinterpret_cast<const char*>(entries), sizeof entries);
    return setxattr(file.c_str(), "system.posix_acl_access", list.data(), list.size(), 0) == 0;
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
    // The script prints each argument on a line of its own into the folder it lies in, so an
    // argument that was split or joined on the way would change the lines read below.
    WriteScript(root / "stand-in",
                "printf '%s\\n' \"$@\" > \"$(dirname \"$0\")/args.txt\"\n"
                "exit 7\n");
    m_environment.Set("DISPLAY", ":42");
    m_environment.Set("XAUTHORITY", "/home/user/.Xauthority");
    m_environment.Set("QL_CODEPAGE", "GBK");
    m_environment.Set("http_proxy", "http://127.0.0.1:1");
    m_environment.Set("QL_TEST_EXTRA", "extra value");
    // Never handed over: what picks a platform, plug-ins or libraries.
    m_environment.Set("LD_PRELOAD", "/tmp/evil.so");
    m_environment.Set("QT_QPA_PLATFORM", "vnc:port=5931");
    m_environment.Set("QT_PLUGIN_PATH", "/tmp/plugins");
    m_environment.Set("WAYLAND_DISPLAY", "wayland-0");
    m_environment.Set("XDG_DATA_DIRS", "/tmp/share");
    // These are cleared so that the exact argument list expected below does not depend on the
    // environment the tests run in.
    for (const char* name :
         {"LANG", "LC_ALL", "https_proxy", "no_proxy", "HTTPS_PROXY", "NO_PROXY"}) {
        m_environment.Set(name, nullptr);
    }

    // Names given here are handed over in addition to the built-in list, and come after it.
    const std::vector<std::string_view> extra = {"QL_TEST_EXTRA"};
    // The call waits for the elevator to end. A nonzero exit code is still a successful result
    // that holds the code; only a failed start or an abnormal end is an error.
    const platform::Result<int> exit = platform::RunElevated(
        (root / "stand-in").string(), "/opt/qalmex/update", folder.string(), extra);
    ASSERT_TRUE(exit) << exit.Error().Text();
    EXPECT_EQ(*exit, 7) << "the elevator's exit code";
    // The comparison is exact, so a forbidden variable, a different order or a folder name broken
    // at its spaces would all fail it.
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
    // Unlike the exit code 7 above, a program that cannot be started gives no value, only an error
    // naming the program.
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
    // Builds a well-formed argument list around the given values: {"LANG=x"} becomes --folder
    // /opt/q --env LANG=x.
    const auto pairs = [](std::vector<std::string> values) {
        std::vector<std::string> arguments{"--folder", "/opt/q"};
        for (std::string& value : values) {
            arguments.insert(arguments.end(), {"--env", std::move(value)});
        }
        return arguments;
    };
    // There are two grades of refusal. A malformed list, such as one with a relative folder, an
    // unknown option or a missing value, is rejected as a whole. A variable that is not allowed,
    // or whose value has the wrong form, is only left out and reported, and the rest still counts.
    // Values are split at the first equals sign, so http_proxy keeps its "?a=b".
    const std::vector<Case> cases = {
        {"no arguments: a normal start", {}, true, true, {}, {}},
        {"folder and variables",
         pairs({"DISPLAY=:0", "http_proxy=http://p:1/?a=b", "XAUTHORITY=/run/user/1000/xauth",
                "LANG=zh_CN.UTF-8", "LC_ALL=en_US.utf8@euro", "QL_CODEPAGE=GBK", "DISPLAY=:10.1"}),
         true,
         false,
         {{"DISPLAY", ":0"},
          {"http_proxy", "http://p:1/?a=b"},
          {"XAUTHORITY", "/run/user/1000/xauth"},
          {"LANG", "zh_CN.UTF-8"},
          {"LC_ALL", "en_US.utf8@euro"},
          {"QL_CODEPAGE", "GBK"},
          {"DISPLAY", ":10.1"}},
         {}},
        {"variables outside the list",
         pairs({"LD_PRELOAD=/x.so", "LANG=zh_CN.UTF-8", "QT_QPA_PLATFORM=vnc:port=5931",
                "QT_PLUGIN_PATH=/tmp", "QT_QPA_PLATFORM_PLUGIN_PATH=/tmp", "WAYLAND_DISPLAY=w-0",
                "QT_STYLE_OVERRIDE=x", "GTK_MODULES=x", "XDG_DATA_DIRS=/tmp", "GCONV_PATH=/tmp",
                "DBUS_SESSION_BUS_ADDRESS=unix:path=/tmp/b", "HOME=/tmp", "PATH=/tmp"}),
         true,
         false,
         {{"LANG", "zh_CN.UTF-8"}},
         {"LD_PRELOAD (not on the allow-list)", "QT_QPA_PLATFORM (not on the allow-list)",
          "QT_PLUGIN_PATH (not on the allow-list)",
          "QT_QPA_PLATFORM_PLUGIN_PATH (not on the allow-list)",
          "WAYLAND_DISPLAY (not on the allow-list)", "QT_STYLE_OVERRIDE (not on the allow-list)",
          "GTK_MODULES (not on the allow-list)", "XDG_DATA_DIRS (not on the allow-list)",
          "GCONV_PATH (not on the allow-list)", "DBUS_SESSION_BUS_ADDRESS (not on the allow-list)",
          "HOME (not on the allow-list)", "PATH (not on the allow-list)"}},
        // Values that would lead the copy to another computer's display or to files of the
        // user's choice.
        {"values not of their kind",
         pairs({"DISPLAY=evil.example:0", "DISPLAY=:0 ", "DISPLAY=unix:0",
                "DISPLAY=:", "DISPLAY=:0.", "XAUTHORITY=.Xauthority",
                "XAUTHORITY=/tmp/x\nDISPLAY=:1", "LANG=/tmp/locale", "LANG=../../tmp/x",
                "LC_ALL=.hidden", "LANG=", "QL_CODEPAGE=GBK/x", "http_proxy=http://p:1/\r\nX: y"}),
         true,
         false,
         {},
         {"DISPLAY (not a local display)", "DISPLAY (not a local display)",
          "DISPLAY (not a local display)", "DISPLAY (not a local display)",
          "DISPLAY (not a local display)", "XAUTHORITY (not an absolute path)",
          "XAUTHORITY (not an absolute path)", "LANG (not a locale name)",
          "LANG (not a locale name)", "LC_ALL (not a locale name)", "LANG (not a locale name)",
          "QL_CODEPAGE (not a character set name)", "http_proxy (not printable text)"}},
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
        // The result has two layers: the outer one says whether the arguments were well formed,
        // the inner one is empty for a normal start without arguments.
        ASSERT_EQ(!parsed->has_value(), c.normalStart);
        if (c.normalStart) {
            continue;
        }
        const ElevatedRequest& request = **parsed;
        EXPECT_EQ(request.folder, "/opt/q");
        // Compared as lists, so order and repetition count: both DISPLAY values of the second case
        // must be kept in the order given.
        EXPECT_EQ(request.variables, c.variables);
        EXPECT_EQ(request.refused, c.refused);
    }
}

// The elevated copy's environment holds nothing of the user's but the checked variables, whatever
// this process had before; the X cookie file is taken only when it is the user's own plain file.
TEST_F(ElevationTest, TheElevatedCopysEnvironmentIsMadeFromNothing) {
    // Root can act for another user and takes nobody. Other users may not give files away, so
    // there the tester's own id plays the user who asked.
    const uid_t user = geteuid() == 0 ? kNobody : geteuid();
    const fs::path cookie = m_temp.Path() / "cookie";
    qltest::WriteFile(cookie, "cookie");
    // A group of -1 leaves the group of the file unchanged.
    ASSERT_EQ(chown(cookie.c_str(), user, static_cast<gid_t>(-1)), 0);
    fs::create_symlink(cookie, m_temp.Path() / "linked-cookie");
    m_environment.Set("LD_LIBRARY_PATH", "/tmp/lib");
    m_environment.Set("QT_QPA_PLATFORM", "vnc");

    struct Case {
        const char* what;
        std::string cookie;
        bool taken;
    };
    // Both files under /etc are plain files of root, and `user` is not root in either setup, so
    // ownership alone must get them refused. The link leads to an acceptable file and is refused
    // for being a link.
    const std::vector<Case> cases = {
        {"the user's file", cookie.string(), true},
        {"a link to it", (m_temp.Path() / "linked-cookie").string(), false},
        {"a folder of the user", m_temp.Path().string(), false},
        {"another user's file", geteuid() == 0 ? "/etc/shadow" : "/etc/passwd", false},
        {"no such file", (m_temp.Path() / "missing").string(), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The request is built by hand with one refusal already in it; that entry must be carried
        // over ahead of new ones.
        ElevatedRequest request{
            .folder = "/opt/q",
            .variables = {{"DISPLAY", ":7"}, {"XAUTHORITY", c.cookie}, {"LANG", "zh_CN.UTF-8"}},
            .refused = {"LD_PRELOAD (not on the allow-list)"}};
        const platform::ElevatedEnvironment made = platform::MakeElevatedEnvironment(request, user);

        std::map<std::string, std::string> variables;
        for (const std::string& variable : made.variables) {
            const auto equals = variable.find('=');
            ASSERT_NE(equals, std::string::npos) << variable;
            // `emplace` reports false for a name seen before. A name listed twice would leave it
            // to each reader of the environment which value counts.
            EXPECT_TRUE(
                variables.emplace(variable.substr(0, equals), variable.substr(equals + 1)).second)
                << "once: " << variable;
        }
        // The fixed entries do not come from the caller: the search path holds system folders
        // only, the Qt platform is xcb although this process has vnc set, and the session bus
        // address leads nowhere. PKEXEC_UID is written from the `user` argument.
        std::map<std::string, std::string> expected = {
            {"PATH", "/usr/sbin:/usr/bin:/sbin:/bin"},
            {"PKEXEC_UID", std::to_string(user)},
            {"QT_QPA_PLATFORM", "xcb"},
            {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/dev/null"},
            {"DISPLAY", ":7"},
            {"LANG", "zh_CN.UTF-8"}};
        // These values depend on the machine's user database, so they are taken from the result
        // itself; the map comparison judges all other entries.
        for (const char* own : {"HOME", "USER", "LOGNAME", "SHELL"}) {
            expected[own] = variables[own];  // this process's own user's, from the user database
        }
        std::vector<std::string> refused = {"LD_PRELOAD (not on the allow-list)"};
        if (c.taken) {
            expected["XAUTHORITY"] = c.cookie;
        } else {
            // A refused cookie file costs only this one variable; DISPLAY and LANG are still
            // passed on.
            refused.push_back("XAUTHORITY (not a plain file of the user who asked)");
        }
        EXPECT_EQ(variables, expected);
        EXPECT_EQ(made.refused, refused);
    }
}

// The folder of an elevated copy is the folder of its own program file, and only when the user who
// asked can change nothing there.
TEST_F(ElevationTest, TheElevatedCopyWorksOnlyInItsOwnFolderThatTheUserCannotChange) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root: the folder must belong to another user than the one who asks";
    }
    const fs::path root = m_temp.Path();
    fs::permissions(root, fs::perms(0755));
    // Builds a complete program folder owned by root from nothing, so that each case starts from a
    // folder that would be accepted.
    const auto makeFolder = [](const fs::path& folder) {
        fs::remove_all(folder);
        qltest::WriteFile(folder / "update", "the updater");
        qltest::WriteFile(folder / "QLClient", "the client");
        qltest::WriteFile(folder / "logs/update.log", "");
        qltest::WriteFile(folder / "res/skin/bg.bin", "");
        fs::create_symlink("/etc/passwd", folder / "res/link");  // root's own link: harmless
    };
    const fs::path folder = root / "program";
    // Stands for the file of the running program. A claimed folder is accepted only if it is the
    // one holding this file.
    const std::string program = (folder / "update").string();
    // Hands a path over to the user who asks. chown follows links, so the case with the user's own
    // link needs lchown instead.
    const auto own = [](const fs::path& path) { return chown(path.c_str(), kNobody, kNobody); };

    struct Case {
        const char* what;
        std::function<bool()> prepare;  // false: cannot be made on this file system
        std::string claimed;
        std::string cause;  // empty: accepted
    };
    // Each case changes one thing in the fresh folder. The claim through "x/.." is another
    // spelling of the same folder and must pass, so folders are compared by identity and not by
    // their text.
    const std::vector<Case> cases = {
        {"its own folder", [] { return true; }, folder.string(), ""},
        {"its own folder through another path", [&] { return fs::create_directory(root / "x"); },
         (root / "x" / ".." / "program").string(), ""},
        {"another folder",
         [&] {
             // This copy is complete and belongs to root, yet it is refused because the running
             // program does not lie in it.
             makeFolder(root / "other");
             return true;
         },
         (root / "other").string(), "not the folder of this program"},
        {"a folder that is no program folder",
         [&] { return fs::create_directories(root / "plain"); }, (root / "plain").string(),
         "not the folder of this program"},
        {"a folder that does not exist", [] { return true; }, (root / "missing").string(),
         "not the folder of this program"},
        {"the folder owned by the user", [&] { return own(folder) == 0; }, folder.string(),
         "may change this"},
        {"the folder writable by everybody",
         [&] {
             // Root still owns the folder, so this case shows that checking the owner alone is not
             // enough: the mode lets everybody write.
             fs::permissions(folder, fs::perms(0777));
             return true;
         },
         folder.string(), "may change this"},
        {"a file of the user inside", [&] { return own(folder / "res/skin/bg.bin") == 0; },
         folder.string(), "res/skin/bg.bin"},
        {"a folder writable by the user's group",
         [&] {
             fs::permissions(folder / "logs", fs::perms(0775));
             // The owner stays root. The write right reaches the user only through the group,
             // which 0775 allows to write.
             return chown((folder / "logs").c_str(), 0, kNobody) == 0;  // group nogroup
         },
         folder.string(), "logs"},
        {"a link of the user inside",
         [&] {
             // The link's target belongs to root, as does that of `res/link`; what differs is the
             // owner of the link itself, who could put another link in its place.
             fs::create_symlink("/etc/shadow", folder / "res/mine");
             return lchown((folder / "res/mine").c_str(), kNobody, kNobody) == 0;
         },
         folder.string(), "res/mine"},
        {"the program's name a link to its file elsewhere",
         [&] {
             // The path of the program still leads to the right file, but that file now lies
             // outside the claimed folder, where the checks of the folder do not reach it.
             fs::rename(folder / "update", root / "update");
             fs::create_symlink(root / "update", folder / "update");
             return true;
         },
         folder.string(), "does not hold this program"},
        {"a file whose access control list lets the user write",
         [&] { return GrantWriteByAccessList(folder / "QLClient", kNobody); }, folder.string(),
         "access control list"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Removes what earlier cases left beside the program folder, such as the program file
        // moved out by the link case. Otherwise a later create or rename could meet an old entry.
        for (const char* made : {"update", "x", "other", "plain"}) {
            fs::remove_all(root / made);
        }
        makeFolder(folder);
        // GTEST_SKIP would end the whole test, so a case that cannot be set up is only reported
        // and the loop goes on.
        if (!c.prepare()) {
            std::printf("[  SKIPPED ] %s: not possible on this file system\n", c.what);
            continue;
        }
        const platform::Result<platform::UniqueFd> opened =
            platform::OpenElevatedFolder(c.claimed, kNobody, program);
        if (c.cause.empty()) {
            ASSERT_TRUE(opened) << opened.Error().Text();
            struct stat info {};
            struct stat expected {};
            ASSERT_EQ(fstat(opened->Get(), &info), 0);
            ASSERT_EQ(stat(folder.c_str(), &expected), 0);
            // The same inode number shows that the descriptor refers to the program folder, also
            // when it was claimed under another spelling.
            EXPECT_EQ(info.st_ino, expected.st_ino);
        } else {
            ASSERT_FALSE(opened) << "refused";
            // The cause is a part of the message, often the path of the offending entry, so a
            // refusal for some other reason does not pass.
            EXPECT_NE(opened.Error().Text().find(c.cause), std::string::npos)
                << opened.Error().Text();
        }
    }
}

TEST_F(ElevationTest, TheUserWhoAskedIsKnownOnlyUnderRootRights) {
    struct Case {
        const char* pkexecUid;
        bool known;
    };
    // Root itself does not count as the user who asked, and trailing characters spoil the number.
    // 4000000000 still fits an unsigned 32-bit user id, so it is refused although it is a
    // well-formed number.
    for (const Case& c : {Case{"65534", true}, Case{"0", false}, Case{"65534x", false},
                          Case{"", false}, Case{nullptr, false}, Case{"4000000000", false}}) {
        SCOPED_TRACE(c.pkexecUid ? c.pkexecUid : "(unset)");
        m_environment.Set("PKEXEC_UID", c.pkexecUid);
        const std::optional<uid_t> user = platform::ElevatingUser();
        // Without root rights even a valid id must give no user, which lets the test run under
        // either kind of account.
        EXPECT_EQ(user.has_value(), c.known && geteuid() == 0);
        if (user) {
            EXPECT_EQ(*user, kNobody);
        }
    }
}

// Neither pkexec nor the program started for the user after an update holds a descriptor of the
// updater: a file, pipe or socket open without close-on-exec stays behind.
TEST_F(ElevationTest, TheElevationPromptAndTheUsersProgramInheritNoDescriptor) {
    const fs::path folder = m_temp.Path();
    fs::permissions(folder, fs::perms(0755));
    const qltest::InheritableDescriptors held(folder / "held.txt");
    // The descriptors stay open until the test ends, so both programs below are started while
    // there is something to inherit.
    ASSERT_TRUE(held.Open());
    // Both starters run a script that becomes a sleeping program of a name of our own.
    const fs::path sleeper = folder / ("ql-held-" + std::to_string(getpid()));
    // A copy of the binary is needed because the process is looked up by its program file; the
    // process id in the name keeps parallel test runs apart.
    fs::copy_file("/bin/sleep", sleeper);
    fs::permissions(sleeper, fs::perms(0755));
    // `exec` turns the shell into the sleeper, which keeps the descriptors the shell was given.
    // The 30 seconds limit how long it stays if the test never gets to end it.
    WriteScript(folder / "starter", "exec " + sleeper.string() + " 30\n");

    // The descriptors of the sleeping program, which is then ended.
    const auto descriptorsOfStarted = [&] {
        std::vector<platform::ProcessHandle> running;
        EXPECT_TRUE(qltest::WaitFor([&] {
            running = platform::FindProcessesRunning(sleeper, true, 10);
            return !running.empty();
        }));
        std::map<int, std::string> open;
        if (!running.empty()) {
            // While a program is starting, its loader opens libraries for a moment. Waiting until
            // it sleeps keeps those out of the list.
            EXPECT_TRUE(qltest::WaitUntilAsleep(running.front().Pid()));
            open = qltest::OpenDescriptors(running.front().Pid());
            // Ended and waited for here, so the lookup for the second starter cannot find the
            // first sleeper again.
            running.front().Kill();
            running.front().WaitForExit();
        }
        return open;
    };
    const auto expectStandardOnly = [](const std::map<int, std::string>& open) {
        // An empty list would let the loop below pass without having checked anything.
        EXPECT_FALSE(open.empty()) << "its descriptors could be read";
        for (const auto& [fd, target] : open) {
            EXPECT_LT(fd, 3) << "inherited: " << fd << " -> " << target;
        }
    };
    {
        SCOPED_TRACE("the elevation prompt");
        platform::Result<int> exit = 0;
        // RunElevated returns only when the elevator has ended, so it gets its own thread while
        // this one inspects the sleeper.
        std::thread waiting([&] {
            exit = platform::RunElevated((folder / "starter").string(), "/opt/qalmex/update",
                                         folder.string());
        });
        // This also kills the sleeper, which is what lets RunElevated return. Joining first would
        // wait out the sleep and leave no process to inspect.
        expectStandardOnly(descriptorsOfStarted());
        waiting.join();
        // `exit` is read only after the join, so the two threads never use it at once. Death by a
        // signal leaves no exit code and counts as a failure.
        EXPECT_FALSE(exit) << "the elevator ended by the test's signal";
    }
    if (geteuid() == 0) {
        SCOPED_TRACE("the program started for the user");
        // A detached start does not wait for the program, so no second thread is needed here.
        // Starting as another user needs root, hence the condition above.
        const platform::Status started =
            platform::StartDetachedAsUser((folder / "starter").string(), folder.string(), kNobody);
        ASSERT_TRUE(started) << started.Error().Text();
        expectStandardOnly(descriptorsOfStarted());
    }
}

TEST_F(ElevationTest, AProgramStartedForTheUserRunsAsThatUserWithAFreshEnvironment) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "only root may start a program as another user";
    }
    const fs::path folder = m_temp.Path() / "program";
    fs::create_directories(folder);
    // The program runs as nobody, who must be able to pass through the temporary folder and, by
    // the 0777 below, create the report in the program folder.
    fs::permissions(m_temp.Path(), fs::perms(0755));
    fs::permissions(folder, fs::perms(0777));
    // The report is written under another name and then renamed, so it appears complete and the
    // waiting test cannot read half of it.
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
    // The start returns before the script has finished, so the report has to be waited for.
    ASSERT_TRUE(qltest::WaitFor([&] { return fs::exists(folder / "report.txt"); }));
    // DISPLAY and LANG are passed on, while http_proxy is set in this process and still comes out
    // empty. Home, name and group are those of the account, so the test expects a system where
    // nobody has the group 65534 and the home /nonexistent.
    EXPECT_EQ(Lines(ReadFile(folder / "report.txt")),
              (std::vector<std::string>{"65534", "65534", folder.string(),
                                        "/nonexistent|nobody|nobody|/usr/local/bin:/usr/bin:/bin|"
                                        ":42|zh_CN.UTF-8||"}));
    struct stat info {};
    ASSERT_EQ(stat((folder / "report.txt").c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, kNobody);

    // Although the program is detached, a failure to start it must still reach the caller, with
    // the path in the message.
    const platform::Status missing =
        platform::StartDetachedAsUser((folder / "missing").string(), folder.string(), kNobody);
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.Error().Text().find("missing"), std::string::npos);
    // The program exists and could run, so only the user id can be the reason for this refusal.
    EXPECT_FALSE(
        platform::StartDetachedAsUser((folder / "client").string(), folder.string(), 4000000000u));
}

}  // namespace
