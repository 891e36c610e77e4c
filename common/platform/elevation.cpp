#include "common/platform/elevation.h"

#include "common/platform/process.h"

#include <unistd.h>

#include <array>
#include <cstdlib>
#include <vector>

namespace platform {
namespace {

// Variables the elevated copy needs to look and behave like the program that asked.
constexpr std::array kPassedVariables = {
    "DISPLAY",    "XAUTHORITY",  "LANG",     "LC_ALL",      "QL_CODEPAGE", "QT_QPA_PLATFORM",
    "http_proxy", "https_proxy", "no_proxy", "HTTPS_PROXY", "NO_PROXY",
};

// Changes to the folder given as $1 and runs the program given as $2 in place of the shell.
constexpr char kScript[] = "cd -- \"$1\" && exec \"$2\"";

}  // namespace

bool StartElevated(const std::string& folder, const std::string& program) {
    const char* standIn = std::getenv("QL_ELEVATE_COMMAND");
    const std::string elevator = standIn != nullptr && *standIn != '\0' ? standIn : "pkexec";

    std::vector<std::string> arguments{"/usr/bin/env"};
    for (const char* name : kPassedVariables) {
        if (const char* value = std::getenv(name)) {
            arguments.push_back(std::string(name) + "=" + value);
        }
    }
    if (std::getenv("XAUTHORITY") == nullptr) {
        // pkexec drops HOME, so an X server that trusts ~/.Xauthority needs it named.
        if (const char* home = std::getenv("HOME")) {
            const std::string cookie = std::string(home) + "/.Xauthority";
            if (access(cookie.c_str(), R_OK) == 0) {
                arguments.push_back("XAUTHORITY=" + cookie);
            }
        }
    }
    arguments.insert(arguments.end(), {"/bin/sh", "-c", kScript, "sh", folder, program});
    return StartDetached(elevator, arguments);
}

}  // namespace platform
