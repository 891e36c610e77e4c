#include "common/platform/elevation.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/test_files.h"
#include "tests/support/test_processes.h"

namespace {

namespace fs = std::filesystem;
using qltest::ReadFile;

void WriteScript(const fs::path& path, const std::string& text) {
    std::ofstream(path) << "#!/bin/sh\n" << text;
    fs::permissions(path, fs::perms(0755));
}

// The elevation prompt is replaced by a stand-in that records its arguments and runs them.
TEST(ElevationTest, TheElevatedCopyRunsInItsFolderWithTheUsersDisplay) {
    const qltest::TempFolder temp("ql_elevate");
    ASSERT_FALSE(temp.Path().empty());
    const fs::path root = temp.Path();
    // A folder name that would run commands if it ever reached the script's text.
    const fs::path folder = root / "Program Files 'x' \"y\" $(touch pwned) ; touch pwned2";
    fs::create_directories(folder);
    WriteScript(folder / "update",
                "{ pwd; echo \"$DISPLAY|$XAUTHORITY|$QL_CODEPAGE|$http_proxy\"; } > report.tmp\n"
                "mv report.tmp report.txt\n");
    WriteScript(root / "stand-in",
                "printf '%s\\n' \"$@\" > \"$(dirname \"$0\")/args.txt\"\nexec \"$@\"\n");

    setenv("QL_ELEVATE_COMMAND", (root / "stand-in").c_str(), 1);
    setenv("DISPLAY", ":42", 1);
    setenv("XAUTHORITY", "/home/user/.Xauthority", 1);
    setenv("QL_CODEPAGE", "GBK", 1);
    setenv("http_proxy", "http://127.0.0.1:1", 1);
    bool started = false;
    {
        const qltest::CurrentFolder inRoot(root);
        started = platform::StartElevated(folder.string(), "./update");
    }

    EXPECT_TRUE(started);
    ASSERT_TRUE(qltest::WaitFor([&] { return fs::exists(folder / "report.txt"); }));
    EXPECT_EQ(ReadFile(folder / "report.txt"),
              folder.string() + "\n:42|/home/user/.Xauthority|GBK|http://127.0.0.1:1\n");
    const std::string args = ReadFile(root / "args.txt");
    EXPECT_EQ(args.substr(0, args.find('\n')), "/usr/bin/env");
    EXPECT_NE(args.find("\n" + folder.string() + "\n./update\n"), std::string::npos) << args;
    EXPECT_FALSE(fs::exists(root / "pwned"));
    EXPECT_FALSE(fs::exists(root / "pwned2"));
    EXPECT_FALSE(fs::exists(folder / "pwned"));

    for (const char* name :
         {"QL_ELEVATE_COMMAND", "DISPLAY", "XAUTHORITY", "QL_CODEPAGE", "http_proxy"}) {
        unsetenv(name);
    }
}

}  // namespace
