#include "client/client_log.h"
#include "client/ql_client_app.h"
#include "common/log/log.h"
#include "common/platform/process.h"
#include "common/program_folder/folder_recovery.h"
#include "common/program_folder/program_folder.h"

#include <unistd.h>

int main(int argc, char** argv) {
    platform::IgnoreFileSizeLimitSignal();  // a file size limit fails writes, not the program
    qlog::Install(program_folder::kClientProgram);  // standard error and logs/QLClient.log
    // An update cut off by a crash or a power cut is finished or undone before anything reads
    // the folder.
    program_folder::RecoverAtStart(lcClientApp());
    if (geteuid() == 0) {
        // The updater never starts the client as root; someone did, and the browser's pages now
        // run with root rights.
        qCWarning(lcClientApp) << "running as root: the browser runs without Chromium's sandbox";
    }
    CQLClientApp app;
    return app.Run(argc, argv);
}
