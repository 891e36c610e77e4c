#include "client/browser/ql_client_app.h"

int main(int argc, char** argv) {
    CQLClientApp app;
    return app.Run(argc, argv);
}
