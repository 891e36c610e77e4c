// Ending only the clients that were started from one folder.
#pragma once

#include <string>
#include <string_view>

#include "updater/client_shutdown.h"

// Ends (SIGKILL) every running process that maps the file `folder`/`programName` itself - not a
// file of that name elsewhere - and returns once each of them has ended. Processes that run a
// program of the same name from another folder are left alone.
void TerminateClientsInFolder(const std::string& folder,
                              std::string_view programName = kClientProgramName);
