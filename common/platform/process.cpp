#include "common/platform/process.h"

#include <QDir>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <dirent.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <fstream>
#include <memory>
#include <utility>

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

bool StartDetached(const std::string& program, const std::vector<std::string>& arguments) {
    QStringList args;
    for (const std::string& argument : arguments) {
        args << QString::fromStdString(argument);
    }
    return QProcess::startDetached(QString::fromStdString(program), args, QDir::currentPath());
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
    struct stat target {};
    const bool exists = !error && ::stat(absolute.c_str(), &target) == 0;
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
