/*
 * Starts, watches and ends processes for tests, mostly by reading what the kernel shows under
 * /proc. AllProcesses and ParentOf supply the pairs from which DescendantsOf builds the process
 * tree; OrphanAdopter takes that tree once at its start, to know what to spare, and again at its
 * end, to find what to kill. The waits poll through WaitFor, so they share its stretched time
 * limit. A process may end between two looks, so the helpers here turn an unreadable entry into an
 * empty, zero or false result. SleepingChildren signals an id only while it is in its list, and
 * Reap takes it out.
 */
#include "tests/support/test_processes.h"

#include "common/platform/unique_fd.h"
#include "tests/support/slowdown.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>

extern char** environ;

namespace qltest {

namespace fs = std::filesystem;

// The child leaves through _exit, so the exit handlers and buffered output it inherited from the
// test do not run or appear twice. An exit code has eight bits: a `body` result of 256 arrives as
// 0.
int RunInChildAsNobody(const std::function<int()>& body, rlim_t fileSizeLimit) {
    constexpr uid_t kNobody = 65534;
    constexpr int kNotPrepared = 255;
    const pid_t pid = ::fork();
    if (pid == 0) {
        // Groups go first and the user last, because giving up root also gives up the right to
        // change groups. Real, effective and saved ids are all set, so the child cannot return to
        // root. When not root, `body` runs as the current user.
        if (::geteuid() == 0 &&
            (::setgroups(0, nullptr) != 0 || ::setresgid(kNobody, kNobody, kNobody) != 0 ||
             ::setresuid(kNobody, kNobody, kNobody) != 0)) {
            ::_exit(kNotPrepared);
        }
        // By default SIGXFSZ ends the process at the first write past the limit; ignored, it lets
        // that write fail with an error `body` can see.
        if (fileSizeLimit != RLIM_INFINITY) {
            ::signal(SIGXFSZ, SIG_IGN);
            // The current limits are read first so that the hard limit stays as it was and just
            // the soft one changes.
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
    // The slash makes the whole file name count: "sleep" matches "/tmp/sleep" but not
    // "/tmp/mysleep".
    const std::string suffix = "/" + name;
    std::string line;
    while (std::getline(maps, line)) {
        if (line.ends_with(suffix)) {
            return true;
        }
    }
    return false;
}

// Every process id in /proc.
std::vector<pid_t> AllProcesses() {
    std::vector<pid_t> pids;
    const std::unique_ptr<DIR, int (*)(DIR*)> proc(::opendir("/proc"), &::closedir);
    while (proc) {
        const dirent* entry = ::readdir(proc.get());
        if (entry == nullptr) {
            break;
        }
        const std::string_view name = entry->d_name;
        pid_t pid = 0;
        const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), pid);
        // The number must use up the whole name: "123" is a process, while "self" does not parse
        // at all.
        if (error == std::errc() && end == name.data() + name.size()) {
            pids.push_back(pid);
        }
    }
    return pids;
}

// The parent of `pid` (the fourth field of /proc/<pid>/stat, after the name in parentheses).
pid_t ParentOf(pid_t pid) {
    // Read with one system call: the process may end meanwhile, and a stream's buffer then throws
    // from the middle of an iterator.
    std::string line(1024, '\0');
    const platform::UniqueFd file(
        ::open(("/proc/" + std::to_string(pid) + "/stat").c_str(), O_RDONLY | O_CLOEXEC));
    const ssize_t got = file.Get() >= 0 ? ::read(file.Get(), line.data(), line.size()) : -1;
    line.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    // The name may itself hold parentheses, so the last one ends it: from "12 (a) b) S 7" the rest
    // is " S 7", giving state S and parent 7. A failed read leaves an empty line and returns 0.
    const std::size_t close = line.rfind(')');
    if (close == std::string::npos) {
        return 0;
    }
    std::istringstream fields(line.substr(close + 1));
    char state = 0;
    pid_t parent = 0;
    fields >> state >> parent;
    return parent;
}

}  // namespace

InheritableDescriptors::InheritableDescriptors(const fs::path& file) {
    // The temporary stream closes at the end of this statement, so the text is in the file before
    // it is opened again. Each step below adds descriptors just when it worked: 1 + 2 + 2 makes
    // the five that Open() expects.
    std::ofstream(file) << "held";
    if (const int fd = ::open(file.c_str(), O_RDONLY); fd >= 0) {
        m_fds.push_back(fd);
    }
    int pipeEnds[2];
    if (::pipe(pipeEnds) == 0) {
        m_fds.insert(m_fds.end(), {pipeEnds[0], pipeEnds[1]});
    }
    int socketEnds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, socketEnds) == 0) {
        m_fds.insert(m_fds.end(), {socketEnds[0], socketEnds[1]});
    }
}

InheritableDescriptors::~InheritableDescriptors() {
    for (const int fd : m_fds) {
        ::close(fd);
    }
}

bool WaitUntilAsleep(pid_t pid) {
    // /proc/<pid>/syscall starts with the number of the call the process waits in.
    const std::string path = "/proc/" + std::to_string(pid) + "/syscall";
    return WaitFor([&] {
        std::ifstream call(path);
        long number = -1;
        // A process that is not waiting shows the word "running" here, which does not parse as a
        // number, so polling goes on.
        return static_cast<bool>(call >> number) &&
               (number == SYS_nanosleep || number == SYS_clock_nanosleep);
    });
}

std::map<int, std::string> OpenDescriptors(pid_t pid) {
    std::map<int, std::string> open;
    std::error_code error;
    const fs::path folder = "/proc/" + std::to_string(pid) + "/fd";
    for (const auto& entry : fs::directory_iterator(folder, error)) {
        const std::string name = entry.path().filename().string();
        int fd = 0;
        std::from_chars(name.data(), name.data() + name.size(), fd);
        // A descriptor closed since the folder was listed keeps its entry, with an empty name.
        open[fd] = fs::read_symlink(entry.path(), error).string();
    }
    return open;
}

std::vector<pid_t> DescendantsOf(pid_t ancestor) {
    // One pass over /proc files each process under its parent, then the walk goes down from
    // `ancestor`, which is not in the result itself. With 10 the parent of 11 and 12, and 12 of
    // 13, the result holds 11, 12 and 13.
    std::multimap<pid_t, pid_t> children;
    for (const pid_t pid : AllProcesses()) {
        children.emplace(ParentOf(pid), pid);
    }
    std::vector<pid_t> found;
    std::vector<pid_t> next{ancestor};
    while (!next.empty()) {
        const pid_t parent = next.back();
        next.pop_back();
        const auto [first, last] = children.equal_range(parent);
        for (auto it = first; it != last; ++it) {
            found.push_back(it->second);
            next.push_back(it->second);
        }
    }
    return found;
}

fs::path ProgramOf(pid_t pid) {
    std::error_code error;
    return fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", error);
}

// The list is taken before adoption begins and holds deeper descendants too, so one of them that
// is handed to this process later is still spared.
OrphanAdopter::OrphanAdopter() : m_own(DescendantsOf(::getpid())) {
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
}

OrphanAdopter::~OrphanAdopter() {
    const pid_t self = ::getpid();
    const auto owned = [&](pid_t pid) {
        // Climbs from `pid` towards this process and stops at the first spared one: with 60
        // spared, its child 61 is spared as well. An ended process has parent 0, which ends the
        // climb.
        for (pid_t up = pid; up > 1 && up != self; up = ParentOf(up)) {
            if (std::find(m_own.begin(), m_own.end(), up) != m_own.end()) {
                return true;
            }
        }
        return false;
    };
    // Killed processes may hand their own orphans to this process: until none of ours is left.
    for (int round = 0; round < 100; ++round) {
        std::vector<pid_t> adopted;
        for (const pid_t pid : DescendantsOf(self)) {
            if (!owned(pid)) {
                ::kill(pid, SIGKILL);
                // Just direct children can be reaped. A deeper process is handed to this one once
                // its killed parent is gone, and a later round reaps it.
                if (ParentOf(pid) == self) {
                    adopted.push_back(pid);
                }
            }
        }
        if (adopted.empty()) {
            break;
        }
        for (const pid_t pid : adopted) {
            ::waitpid(pid, nullptr, 0);
        }
    }
    ::prctl(PR_SET_CHILD_SUBREAPER, 0);
}

bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + Bound(limit);
    // The condition is tested before the clock, so one that already holds succeeds even with a
    // limit of zero. The steady clock keeps changes of the system time out of the bound.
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
    char* argv[] = {const_cast<char*>(path.c_str()), const_cast<char*>("600"), nullptr};
    pid_t pid = 0;
    if (::posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv, environ) != 0) {
        return 0;
    }
    // Recorded before the wait, whose result is not used: a child that is slow to load is still
    // returned, and still killed at the end.
    m_children.push_back(pid);
    WaitUntilRunning(pid, program.filename().string());
    return pid;
}

std::optional<int> SleepingChildren::Reap(pid_t pid, bool wait) {
    int status = 0;
    // With WNOHANG a running child gives 0, and an id that is not a child gives -1; both become
    // nullopt.
    if (::waitpid(pid, &status, wait ? 0 : WNOHANG) != pid) {
        return std::nullopt;
    }
    // Once reaped, the id may go to another process, so the destructor must not find it here.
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
