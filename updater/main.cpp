#include "common/log/log.h"
#include "common/platform/process.h"
#include "common/program_folder/program_folder.h"
#include "updater/update_app.h"

int main(int argc, char** argv) {
    platform::IgnoreFileSizeLimitSignal();  // a file size limit fails writes, not the program
    // Messages go to standard error and to logs/update.log in the program folder.
    qlog::Install(program_folder::kUpdaterProgram);
    // The dialog's update session has stopped and joined its workers by the time Run returns.
    CupdateApp app;
    return app.Run(argc, argv);
}
