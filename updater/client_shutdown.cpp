#include "updater/client_shutdown.h"

void TerminateRunningClients() {
    TerminateRunningProcesses(kClientProgramName);
}

void TerminateRunningProcesses(std::string_view programName) {
    EnableDebugPrivilege();
    const std::vector<platform::ProcessHandle> processes =
        platform::FindProcessesMappingFile(programName, kMaxClientProcesses);
    for (const platform::ProcessHandle& process : processes) {
        if (process.Kill()) {
            process.WaitForExit();
        }
    }
}

bool EnableDebugPrivilege() {
    return platform::CanSignalOtherProcesses();
}

bool FindRunningClients(std::vector<platform::ProcessHandle>& clients) {
    clients = platform::FindProcessesMappingFile(kClientProgramName, kMaxClientProcesses);
    return !clients.empty();
}
