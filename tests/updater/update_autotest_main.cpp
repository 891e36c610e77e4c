// update-autotest: the updater program for end-to-end tests. It runs the same library and flow as
// the shipped "update" (updater/main.cpp), plus what only tests may do:
//   QL_UPDATER_AUTOTEST   the hook of update_autotest.h (clicks, answers, notes on standard error);
//                         it is handed to the copy with root rights as well
//   QL_ELEVATE_COMMAND    a program that stands in for pkexec
//   QL_UPDATER_FAULT      a named point of the flow (updater/fault_point.h) where the program
//                         kills itself with SIGKILL, as a crash or a power cut would end it
// The shipped program reads neither.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string_view>

#include "common/log/log.h"
#include "common/platform/process.h"
#include "common/program_folder/program_folder.h"
#include "tests/updater/update_autotest.h"
#include "updater/fault_point.h"
#include "updater/update_app.h"

int main(int argc, char** argv) {
    platform::IgnoreFileSizeLimitSignal();  // a file size limit fails writes, not the program
    qlog::Install(program_folder::kUpdaterProgram);
    if (const char* fault = std::getenv("QL_UPDATER_FAULT"); fault != nullptr && *fault) {
        updater::SetFaultPointHandler([](std::string_view point) {
            if (point == std::getenv("QL_UPDATER_FAULT")) {
                std::fprintf(stderr, "autotest: killed at %.*s\n", static_cast<int>(point.size()),
                             point.data());
                std::fflush(stderr);
                std::raise(SIGKILL);
            }
        });
    }
    std::unique_ptr<CUpdaterAutoTest> hook;
    UpdaterOptions options;
    if (const char* standIn = std::getenv("QL_ELEVATE_COMMAND"); standIn != nullptr && *standIn) {
        options.elevator = standIn;
    }
    options.passedVariables = {"QL_UPDATER_AUTOTEST"};
    options.onStarted = [&hook] { hook = CUpdaterAutoTest::FromEnvironment(); };
    options.onEnding = [&hook] { hook.reset(); };
    CupdateApp app(options);
    return app.Run(argc, argv);
}
