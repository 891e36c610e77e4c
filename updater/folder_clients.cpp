#include "updater/folder_clients.h"

#include <filesystem>
#include <fstream>
#include <vector>

namespace {

constexpr std::string_view kDeletedSuffix = " (deleted)";

// True when one of the process's mappings is the file `path`.
bool MapsPath(pid_t pid, std::string_view path) {
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    std::string line;
    while (std::getline(maps, line)) {
        // The path follows the five fixed fields of a line and starts with "/".
        const auto slash = line.find('/');
        if (slash == std::string::npos) {
            continue;
        }
        std::string_view mapped = std::string_view(line).substr(slash);
        if (mapped.ends_with(kDeletedSuffix)) {
            mapped.remove_suffix(kDeletedSuffix.size());
        }
        if (mapped == path) {
            return true;
        }
    }
    return false;
}

}  // namespace

void TerminateClientsInFolder(const std::string& folder, std::string_view programName) {
    std::error_code error;
    const std::filesystem::path absolute = std::filesystem::weakly_canonical(folder, error);
    const std::string program = (absolute / std::string(programName)).string();

    // Candidates by name, then only those whose file lies in the folder.
    std::vector<platform::ProcessHandle> candidates =
        platform::FindProcessesMappingFile(programName, kMaxClientProcesses);
    for (const platform::ProcessHandle& process : candidates) {
        if (!error && MapsPath(process.Pid(), program) && process.Kill()) {
            process.WaitForExit();
        }
    }
}
