#include "common/log/log.h"
#include "common/platform/process.h"
#include "common/program_folder/program_folder.h"
#include "updater/update_app.h"

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    platform::IgnoreFileSizeLimitSignal();  // a file size limit fails writes, not the program
    // Messages go to standard error and to logs/update.log in the program folder.
    qlog::Install(program_folder::kUpdaterProgram);
    int exitCode = 0;
    {
        CupdateApp app;
        exitCode = app.Run(argc, argv);
    }
    // A worker thread may still be in a transfer (the user left during a download). The process
    // ends here without running static destructors under it; everything that had to be written
    // has been written.
    std::fflush(nullptr);
    std::_Exit(exitCode);
}
