#include "common/platform/process.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <fstream>
#include <memory>
#include <utility>

#include "common/platform/unique_fd.h"

extern char** environ;

namespace platform {
namespace {

constexpr std::string_view kDeletedSuffix = " (deleted)";

// Direct system calls: the C library's wrappers for these lack C linkage in C++ on this system.
int OpenPidfd(pid_t pid) {
    return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
}
int SendSignal(int pidfd, int signal) {
    return static_cast<int>(syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0));
}

// The path of one line of /proc/<pid>/maps: whatever follows the five fixed fields.
std::string_view MappedPath(std::string_view line) {
    size_t pos = 0;
    for (int field = 0; field < 5; ++field) {
        pos = line.find_first_not_of(' ', pos);
        pos = line.find(' ', pos);
        if (pos == std::string_view::npos) {
            return {};
        }
    }
    pos = line.find_first_not_of(' ', pos);
    return pos == std::string_view::npos ? std::string_view{} : line.substr(pos);
}

bool MapsFileNamed(pid_t pid, std::string_view fileName) {
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    std::string line;
    while (std::getline(maps, line)) {
        std::string_view path = MappedPath(line);
        if (path.empty() || path.front() != '/') {
            continue;  // anonymous memory, [heap], [stack] and the like
        }
        if (path.ends_with(kDeletedSuffix)) {
            path.remove_suffix(kDeletedSuffix.size());
        }
        if (path.substr(path.rfind('/') + 1) == fileName) {
            return true;
        }
    }
    return false;
}

std::vector<char*> Pointers(std::vector<std::string>& strings) {
    std::vector<char*> pointers;
    for (std::string& text : strings) {
        pointers.push_back(text.data());
    }
    pointers.push_back(nullptr);
    return pointers;
}

// The steps below run in a forked child of a process with threads: system calls only.

// Every descriptor from 3 up is closed when the program is run.
void CloseInheritedDescriptorsOnExec() {
    if (syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC) == 0) {
        return;
    }
    // A kernel before 5.11: one descriptor at a time, up to the limit of open descriptors.
    rlimit limit{};
    constexpr rlim_t kFallbackLimit = 1 << 16;
    const rlim_t last = getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY
                            ? std::min(limit.rlim_cur, rlim_t{1} << 20)
                            : kFallbackLimit;
    for (rlim_t fd = 3; fd < last; ++fd) {
        fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
    }
}

// Default handling for every signal, none blocked: what the caller ignored or blocked is not
// passed on.
void ResetSignals() {
    struct sigaction defaults {};
    defaults.sa_handler = SIG_DFL;
    for (int signal = 1; signal < NSIG; ++signal) {
        sigaction(signal, &defaults, nullptr);  // fails for SIGKILL, SIGSTOP: nothing to do there
    }
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
}

// Runs the program in the grandchild; returns errno only when that failed.
int RunProgram(const DetachedProgram& start, char* const* argv, char* const* envp) {
    ResetSignals();
    if (const auto& user = start.user) {
        if (setgroups(user->groups.size(), user->groups.data()) != 0 ||
            setresgid(user->gid, user->gid, user->gid) != 0 ||
            setresuid(user->uid, user->uid, user->uid) != 0) {
            return errno;
        }
        if (getuid() != user->uid || geteuid() != user->uid) {
            return EPERM;
        }
    }
    if (!start.folder.empty() && chdir(start.folder.c_str()) != 0) {
        return errno;
    }
    CloseInheritedDescriptorsOnExec();
    execve(start.program.c_str(), argv, envp);
    return errno;
}

std::vector<pid_t> RunningProcessIds() {
    std::vector<pid_t> pids;
    const std::unique_ptr<DIR, int (*)(DIR*)> proc(opendir("/proc"), &closedir);
    if (!proc) {
        return pids;
    }
    while (const dirent* entry = readdir(proc.get())) {
        const std::string_view name = entry->d_name;
        pid_t pid = 0;
        const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), pid);
        if (error == std::errc() && end == name.data() + name.size() && pid > 0) {
            pids.push_back(pid);
        }
    }
    std::sort(pids.begin(), pids.end());
    return pids;
}

}  // namespace

Status StartDetached(const DetachedProgram& start) {
    // Everything the new process needs is made before fork: the children only make system calls.
    std::vector<std::string> arguments{start.program};
    arguments.insert(arguments.end(), start.arguments.begin(), start.arguments.end());
    std::vector<std::string> environment = start.environment;
    const std::vector<char*> argv = Pointers(arguments);
    const std::vector<char*> envp = Pointers(environment);

    // The grandchild reports a failure before its program runs through this pipe; running the
    // program closes it.
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) {
        return Failure::Disk("cannot start the program", start.program, errno);
    }
    UniqueFd reading(report[0]);
    UniqueFd writing(report[1]);
    const pid_t child = fork();
    if (child < 0) {
        return Failure::Disk("cannot start the program", start.program, errno);
    }
    if (child == 0) {
        // A new session, and a grandchild that nobody waits for: the program is nobody's child.
        setsid();
        const pid_t grandchild = fork();
        int failed = grandchild < 0 ? errno : 0;
        if (grandchild == 0) {
            failed = RunProgram(start, argv.data(), envp.data());
        }
        if (failed != 0) {
            [[maybe_unused]] const ssize_t sent = write(writing.Get(), &failed, sizeof failed);
        }
        _exit(failed != 0 ? 127 : 0);
    }
    writing.Close();
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    int failed = 0;
    ssize_t got = 0;
    do {
        got = read(reading.Get(), &failed, sizeof failed);
    } while (got < 0 && errno == EINTR);
    if (got == sizeof failed) {
        return Failure::Disk("cannot start the program", start.program, failed);
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return Failure::Of(FailureKind::Data, "cannot start the program", start.program);
    }
    return {};
}

Status StartDetached(const std::string& program, const std::vector<std::string>& arguments) {
    DetachedProgram start;
    start.program = program;
    start.arguments = arguments;
    for (char** variable = environ; variable != nullptr && *variable != nullptr; ++variable) {
        start.environment.emplace_back(*variable);
    }
    return StartDetached(start);
}

std::optional<ProcessHandle> ProcessHandle::Open(pid_t pid) {
    const int fd = OpenPidfd(pid);
    if (fd < 0) {
        return std::nullopt;
    }
    return ProcessHandle(fd, pid);
}

ProcessHandle::ProcessHandle(ProcessHandle&& other) noexcept
    : m_fd(std::exchange(other.m_fd, -1)), m_pid(std::exchange(other.m_pid, 0)) {}

ProcessHandle& ProcessHandle::operator=(ProcessHandle&& other) noexcept {
    if (this != &other) {
        if (m_fd >= 0) {
            close(m_fd);
        }
        m_fd = std::exchange(other.m_fd, -1);
        m_pid = std::exchange(other.m_pid, 0);
    }
    return *this;
}

ProcessHandle::~ProcessHandle() {
    if (m_fd >= 0) {
        close(m_fd);
    }
}

bool ProcessHandle::IsRunning() const {
    pollfd item{m_fd, POLLIN, 0};
    int ready = 0;
    do {
        ready = poll(&item, 1, 0);
    } while (ready < 0 && errno == EINTR);
    return ready == 0;
}

bool ProcessHandle::Kill() const {
    return SendSignal(m_fd, SIGKILL) == 0;
}

bool ProcessHandle::Terminate() const {
    return SendSignal(m_fd, SIGTERM) == 0;
}

void ProcessHandle::WaitForExit() const {
    pollfd item{m_fd, POLLIN, 0};
    while (poll(&item, 1, -1) < 0 && errno == EINTR) {
    }
}

std::vector<ProcessHandle> FindProcessesMappingFile(std::string_view fileName,
                                                    std::size_t maxCount) {
    std::vector<ProcessHandle> found;
    for (const pid_t pid : RunningProcessIds()) {
        if (found.size() >= maxCount) {
            break;
        }
        // The handle is taken before the map is read; if the process is still running after the
        // read, the map belonged to it and not to a later process with a reused id.
        std::optional<ProcessHandle> process = ProcessHandle::Open(pid);
        if (process && MapsFileNamed(pid, fileName) && process->IsRunning()) {
            found.push_back(std::move(*process));
        }
    }
    return found;
}

std::vector<ProcessHandle> FindProcessesRunning(const std::filesystem::path& program,
                                                bool otherUsers, std::size_t maxCount) {
    std::vector<ProcessHandle> found;
    std::error_code error;
    const std::filesystem::path absolute = std::filesystem::absolute(program, error);
    // lstat: a link named like the program is no reason to end the process it points to.
    struct stat target {};
    const bool exists =
        !error && ::lstat(absolute.c_str(), &target) == 0 && S_ISREG(target.st_mode);
    const std::string deletedPath =
        absolute.lexically_normal().string() + std::string(kDeletedSuffix);
    for (const pid_t pid : RunningProcessIds()) {
        if (found.size() >= maxCount) {
            break;
        }
        const std::string proc = "/proc/" + std::to_string(pid);
        struct stat owner {};
        if (::stat(proc.c_str(), &owner) != 0 || (!otherUsers && owner.st_uid != geteuid())) {
            continue;
        }
        // The handle is taken before the program file is looked at (see FindProcessesMappingFile).
        std::optional<ProcessHandle> process = ProcessHandle::Open(pid);
        if (!process) {
            continue;
        }
        const std::string exe = proc + "/exe";
        struct stat running {};
        bool same = exists && ::stat(exe.c_str(), &running) == 0 &&
                    running.st_dev == target.st_dev && running.st_ino == target.st_ino;
        if (!same) {
            std::array<char, 4096> link{};
            const ssize_t length = ::readlink(exe.c_str(), link.data(), link.size());
            same = length > 0 &&
                   std::string_view(link.data(), static_cast<std::size_t>(length)) == deletedPath;
        }
        if (same && process->IsRunning()) {
            found.push_back(std::move(*process));
        }
    }
    return found;
}

bool CanSignalOtherProcesses() {
    if (geteuid() == 0) {
        return true;
    }
    std::ifstream status("/proc/self/status");
    std::string line;
    constexpr std::string_view kEffective = "CapEff:";
    constexpr unsigned long long kCapKill = 1ULL << 5;
    while (std::getline(status, line)) {
        if (line.starts_with(kEffective)) {
            const std::string_view hex = std::string_view(line).substr(kEffective.size());
            const auto digits = hex.find_first_not_of(" \t");
            unsigned long long mask = 0;
            if (digits != std::string_view::npos) {
                std::from_chars(hex.data() + digits, hex.data() + hex.size(), mask, 16);
            }
            return (mask & kCapKill) != 0;
        }
    }
    return false;
}

void IgnoreFileSizeLimitSignal() {
    ::signal(SIGXFSZ, SIG_IGN);
}

}  // namespace platform
