// Ending every running copy of the client before its files are replaced.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "common/platform/process.h"
#include "common/program_folder/program_folder.h"

// The client's program file name; a process runs the client when it maps a file of this exact
// name (letter case counts), wherever the file lies. The browser's helper processes that run from
// the client's program file count as well.
inline constexpr std::string_view kClientProgramName = program_folder::kClientProgram;

// At most this many clients are ended in one go.
inline constexpr std::size_t kMaxClientProcesses = 10240;

// Ends every running client (SIGKILL) and returns once each of them has ended; waits without a
// time limit. Clients that may not be signalled are left running.
void TerminateRunningClients();

// The same for processes that map a file named `programName` (TerminateRunningClients uses the
// client's name).
void TerminateRunningProcesses(std::string_view programName);

// Nothing needs to be switched on for signalling other processes on this system; reports whether
// this process may signal processes of other users (root or CAP_KILL).
bool EnableDebugPrivilege();

// Fills `clients` with handles of the running clients (at most kMaxClientProcesses); true when at
// least one was found.
bool FindRunningClients(std::vector<platform::ProcessHandle>& clients);
