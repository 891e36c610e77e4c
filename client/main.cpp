#include "client/browser/ql_client_app.h"
#include "common/log/log.h"
#include "common/program_folder/program_folder.h"

int main(int argc, char** argv) {
    qlog::Install(program_folder::kClientProgram);  // standard error and logs/QLClient.log
    CQLClientApp app;
    return app.Run(argc, argv);
}
