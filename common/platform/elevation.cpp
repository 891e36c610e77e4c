#include "common/platform/elevation.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdlib>

#include "common/platform/unique_fd.h"

extern char** environ;

namespace platform {
namespace {

constexpr char kFolderOption[] = "--folder";
constexpr char kEnvOption[] = "--env";
constexpr char kSafePath[] = "PATH=/usr/local/bin:/usr/bin:/bin";
// What a program started for the user keeps of this process's environment.
constexpr std::array<std::string_view, 3> kKeptForUser = {"DISPLAY", "XAUTHORITY", "LANG"};

bool IsAllowed(std::string_view name, std::span<const std::string_view> extraVariables) {
    return std::find(kElevatedVariables.begin(), kElevatedVariables.end(), name) !=
               kElevatedVariables.end() ||
           std::find(extraVariables.begin(), extraVariables.end(), name) != extraVariables.end();
}

std::vector<char*> Pointers(std::vector<std::string>& strings) {
    std::vector<char*> pointers;
    for (std::string& text : strings) {
        pointers.push_back(text.data());
    }
    pointers.push_back(nullptr);
    return pointers;
}

// The user database's entry for `uid`, copied.
struct UserEntry {
    std::string name;
    gid_t gid = 0;
    std::string home;
    std::string shell;
};

std::optional<UserEntry> LookUpUser(uid_t uid) {
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    while (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == ERANGE) {
        buffer.resize(buffer.size() * 2);
    }
    if (found == nullptr) {
        return std::nullopt;
    }
    return UserEntry{entry.pw_name, entry.pw_gid, entry.pw_dir ? entry.pw_dir : "/",
                     entry.pw_shell && *entry.pw_shell ? entry.pw_shell : "/bin/sh"};
}

}  // namespace

std::vector<std::string> ElevatedArguments(const std::string& folder,
                                           std::span<const std::string_view> extraVariables) {
    std::vector<std::string> arguments{kFolderOption, folder};
    const auto pass = [&](std::string_view name) {
        if (const char* value = std::getenv(std::string(name).c_str())) {
            arguments.insert(arguments.end(), {kEnvOption, std::string(name) + "=" + value});
        }
    };
    std::for_each(kElevatedVariables.begin(), kElevatedVariables.end(), pass);
    std::for_each(extraVariables.begin(), extraVariables.end(), pass);
    if (std::getenv("XAUTHORITY") == nullptr) {
        if (const char* home = std::getenv("HOME")) {
            const std::string cookie = std::string(home) + "/.Xauthority";
            if (access(cookie.c_str(), R_OK) == 0) {
                arguments.insert(arguments.end(), {kEnvOption, "XAUTHORITY=" + cookie});
            }
        }
    }
    return arguments;
}

Result<int> RunElevated(const std::string& elevator, const std::string& program,
                        const std::string& folder,
                        std::span<const std::string_view> extraVariables) {
    std::vector<std::string> arguments{elevator, program};
    for (std::string& argument : ElevatedArguments(folder, extraVariables)) {
        arguments.push_back(std::move(argument));
    }
    std::vector<char*> argv = Pointers(arguments);
    pid_t child = 0;
    const int error =
        posix_spawnp(&child, elevator.c_str(), nullptr, nullptr, argv.data(), environ);
    if (error != 0) {
        return Failure::Disk("cannot start the elevation prompt", elevator, error);
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) {
            return Failure::Disk("cannot wait for the elevation prompt", elevator, errno);
        }
    }
    if (!WIFEXITED(status)) {
        return Failure::Of(FailureKind::Data, "the elevation prompt ended by a signal", elevator);
    }
    return WEXITSTATUS(status);
}

Result<std::optional<ElevatedRequest>> ParseElevatedArguments(
    const std::vector<std::string>& arguments, std::span<const std::string_view> extraVariables) {
    if (arguments.empty()) {
        return std::optional<ElevatedRequest>();
    }
    const auto refuse = [](std::string why) {
        return Failure::Of(FailureKind::Data, "refused arguments: " + std::move(why));
    };
    if (arguments.size() < 2 || arguments[0] != kFolderOption || arguments[1].empty() ||
        arguments[1].front() != '/') {
        return refuse("the first must be --folder and an absolute path");
    }
    ElevatedRequest request;
    request.folder = arguments[1];
    for (std::size_t i = 2; i < arguments.size(); i += 2) {
        if (arguments[i] != kEnvOption || i + 1 >= arguments.size()) {
            return refuse("expected --env NAME=value, not \"" + arguments[i] + "\"");
        }
        const std::string& pair = arguments[i + 1];
        const auto equals = pair.find('=');
        if (equals == std::string::npos || equals == 0) {
            return refuse("expected NAME=value, not \"" + pair + "\"");
        }
        std::string name = pair.substr(0, equals);
        if (IsAllowed(name, extraVariables)) {
            request.variables.emplace_back(std::move(name), pair.substr(equals + 1));
        } else {
            request.refused.push_back(std::move(name));
        }
    }
    return std::optional<ElevatedRequest>(std::move(request));
}

std::optional<uid_t> ElevatingUser() {
    const char* text = std::getenv("PKEXEC_UID");
    if (geteuid() != 0 || text == nullptr) {
        return std::nullopt;
    }
    const std::string_view digits(text);
    uid_t uid = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), uid);
    if (error != std::errc() || end != digits.data() + digits.size() || uid == 0 ||
        !LookUpUser(uid)) {
        return std::nullopt;
    }
    return uid;
}

Status StartDetachedAsUser(const std::string& program, const std::string& folder, uid_t uid) {
    const std::optional<UserEntry> user = LookUpUser(uid);
    if (!user) {
        return Failure::Of(FailureKind::Data, "no such user: " + std::to_string(uid), program);
    }
    int count = 32;
    std::vector<gid_t> groups(static_cast<std::size_t>(count));
    while (getgrouplist(user->name.c_str(), user->gid, groups.data(), &count) < 0) {
        groups.resize(static_cast<std::size_t>(count) + 32);
        count = static_cast<int>(groups.size());
    }
    groups.resize(static_cast<std::size_t>(count));

    // Everything the new process needs is made before fork: the child only makes system calls.
    std::vector<std::string> environment{"HOME=" + user->home, "USER=" + user->name,
                                         "LOGNAME=" + user->name, "SHELL=" + user->shell,
                                         kSafePath};
    for (const std::string_view name : kKeptForUser) {
        if (const char* value = std::getenv(std::string(name).c_str())) {
            environment.push_back(std::string(name) + "=" + value);
        }
    }
    std::vector<std::string> arguments{program};
    std::vector<char*> argv = Pointers(arguments);
    std::vector<char*> envp = Pointers(environment);

    // The grandchild reports a failure before its exec through this pipe (closed by the exec).
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) {
        return Failure::Disk("cannot start the program", program, errno);
    }
    UniqueFd reading(report[0]);
    UniqueFd writing(report[1]);
    const pid_t child = fork();
    if (child < 0) {
        return Failure::Disk("cannot start the program", program, errno);
    }
    if (child == 0) {
        // A new session, and a grandchild that nobody waits for: the program is nobody's child.
        setsid();
        const pid_t grandchild = fork();
        if (grandchild != 0) {
            _exit(grandchild < 0 ? 1 : 0);
        }
        int failed = 0;
        if (setgroups(groups.size(), groups.data()) != 0 ||
            setresgid(user->gid, user->gid, user->gid) != 0 || setresuid(uid, uid, uid) != 0) {
            failed = errno;
        } else if (getuid() != uid || geteuid() != uid) {
            failed = EPERM;
        } else if (chdir(folder.c_str()) != 0) {
            failed = errno;
        } else {
            execve(program.c_str(), argv.data(), envp.data());
            failed = errno;
        }
        [[maybe_unused]] const ssize_t sent = write(writing.Get(), &failed, sizeof failed);
        _exit(127);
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
        return Failure::Disk("cannot start the program as user " + user->name, program, failed);
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return Failure::Of(FailureKind::Data, "cannot start the program", program);
    }
    return {};
}

std::string SelfExecutable() {
    std::string path(PATH_MAX, '\0');
    const ssize_t length = readlink("/proc/self/exe", path.data(), path.size());
    path.resize(length > 0 ? static_cast<std::size_t>(length) : 0);
    return path;
}

}  // namespace platform
