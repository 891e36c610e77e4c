#include "tests/support/test_processes.h"

#include <grp.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <thread>

extern char** environ;

namespace qltest {

namespace fs = std::filesystem;

int RunInChildAsNobody(const std::function<int()>& body, rlim_t fileSizeLimit) {
    constexpr uid_t kNobody = 65534;
    constexpr int kNotPrepared = 255;
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::geteuid() == 0 &&
            (::setgroups(0, nullptr) != 0 || ::setresgid(kNobody, kNobody, kNobody) != 0 ||
             ::setresuid(kNobody, kNobody, kNobody) != 0)) {
            ::_exit(kNotPrepared);
        }
        if (fileSizeLimit != RLIM_INFINITY) {
            ::signal(SIGXFSZ, SIG_IGN);
            rlimit size{};
            ::getrlimit(RLIMIT_FSIZE, &size);
            size.rlim_cur = fileSizeLimit;
            ::setrlimit(RLIMIT_FSIZE, &size);
        }
        ::_exit(body());
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : kNotPrepared;
}

namespace {

// Whether the process maps a file named `name` (its program, once the program is loaded).
bool MapsFileNamed(pid_t pid, const std::string& name) {
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    const std::string suffix = "/" + name;
    std::string line;
    while (std::getline(maps, line)) {
        if (line.ends_with(suffix)) {
            return true;
        }
    }
    return false;
}

}  // namespace

bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

bool WaitUntilRunning(pid_t pid, const std::string& name) {
    // The executable's link changes at the start of the exec, its mapping shows a moment later.
    const std::string exe = "/proc/" + std::to_string(pid) + "/exe";
    return WaitFor([&] {
        std::error_code error;
        return fs::read_symlink(exe, error).filename() == name && MapsFileNamed(pid, name);
    });
}

SleepingChildren::~SleepingChildren() {
    for (const pid_t pid : m_children) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
}

pid_t SleepingChildren::Start(const fs::path& program) {
    if (!fs::exists(program)) {
        fs::create_directories(program.parent_path());
        fs::copy_file("/bin/sleep", program);
        fs::permissions(program, fs::perms(0755));
    }
    const std::string path = program.string();
    char* argv[] = {const_cast<char*>(path.c_str()), const_cast<char*>("30"), nullptr};
    pid_t pid = 0;
    if (::posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv, environ) != 0) {
        return 0;
    }
    m_children.push_back(pid);
    WaitUntilRunning(pid, program.filename().string());
    return pid;
}

std::optional<int> SleepingChildren::Reap(pid_t pid, bool wait) {
    int status = 0;
    if (::waitpid(pid, &status, wait ? 0 : WNOHANG) != pid) {
        return std::nullopt;
    }
    std::erase(m_children, pid);
    return status;
}

std::string OptionsReadableFrom(const std::string& options, const std::filesystem::path& folder) {
    constexpr std::string_view kKey = "suppressions=";
    std::string result;
    std::size_t start = 0;
    while (start <= options.size()) {
        // Options are separated by ':' (a path in them may not hold one).
        const std::size_t end = std::min(options.find(':', start), options.size());
        std::string option = options.substr(start, end - start);
        if (option.starts_with(kKey)) {
            const std::filesystem::path file = option.substr(kKey.size());
            const std::filesystem::path copy = folder / file.filename();
            std::error_code error;
            std::filesystem::create_directories(folder, error);
            std::filesystem::copy_file(file, copy,
                                       std::filesystem::copy_options::overwrite_existing, error);
            std::filesystem::permissions(copy, std::filesystem::perms(0644), error);
            option = std::string(kKey) + copy.string();
        }
        result += (result.empty() ? "" : ":") + option;
        start = end + 1;
    }
    return result;
}

}  // namespace qltest
