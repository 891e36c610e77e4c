// The starter: the program file QLClient of the program folder. It runs the client, QLClient.bin
// beside it, and while an update's new version is on trial (kept_version.h) it watches that start:
// when the new client ends abnormally before its window showed its first page (a signal, a
// non-zero exit status, a dynamic loader that could not load it), or when it was started
// kStartsOnTrial times without getting that far, the starter puts the previous version back,
// marks the bad version and starts the restored client, which tells the member.
//
// It links nothing but the C and C++ run-times, statically, so that no missing library can keep
// it from running; it stays small so that it can be read whole. Without a version on trial it
// replaces itself with the client (exec): nothing of it stays between the member and the client.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "common/platform/folder_fd.h"
#include "common/platform/unique_fd.h"
#include "common/program_folder/install_lock.h"
#include "common/program_folder/kept_version.h"
#include "common/program_folder/program_folder.h"

namespace {

using namespace program_folder;
using platform::UniqueFd;

const std::string kClient = std::string("./") + kClientBinary;
const std::string kProgram = std::string("./") + kClientProgram;

volatile sig_atomic_t g_child = 0;  // the client being watched, for the signal handler
volatile sig_atomic_t g_asked = 0;  // the client was asked to end (the updater, a logout)

// One line to standard error and to the client's log file, in the log's own form.
void Log(const std::string& text) {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    tm local{};
    localtime_r(&now.tv_sec, &local);
    char stamp[40];
    const std::size_t length = strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
    std::snprintf(stamp + length, sizeof stamp - length, ".%03ld ",
                  static_cast<long>(now.tv_nsec / 1000000));
    const std::string line = std::string(stamp) + "warning ql.starter: " + text + "\n";
    (void)!write(STDERR_FILENO, line.data(), line.size());
    mkdir(kLogFolder, 0755);
    const UniqueFd log(open((std::string(kLogFolder) + "/" + kClientProgram + ".log").c_str(),
                            O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (log.Valid()) {
        (void)!write(log.Get(), line.data(), line.size());
    }
}

[[noreturn]] void Exec(const std::string& program, char** argv) {
    argv[0] = const_cast<char*>(kProgram.c_str());  // the name the client's window class follows
    execv(program.c_str(), argv);
    Log("cannot run " + program + ": " + std::strerror(errno));
    _exit(127);
}

void Forward(int signal) {
    g_asked = 1;
    if (g_child > 0) {
        kill(g_child, signal);
    }
}

// Waits for the download folder's lock (an updater that still finishes its work holds it).
std::optional<InstallLock> TakeLock(int folderFd) {
    for (int attempt = 0; attempt < 300; ++attempt) {
        platform::Result<UniqueFd> download =
            platform::OpenFolderBelow(folderFd, kDownloadFolder, false, kDownloadFolder);
        if (!download) {
            Log("cannot open the download folder: " + download.Error().Text());
            return std::nullopt;
        }
        platform::Result<InstallLock> lock = InstallLock::Take(download->Get(), kDownloadFolder);
        if (lock) {
            return std::move(*lock);
        }
        if (lock.Error().error != EWOULDBLOCK) {
            Log("cannot lock the download folder: " + lock.Error().Text());
            return std::nullopt;
        }
        usleep(100 * 1000);
    }
    Log("another program works in the download folder: the previous version stays kept");
    return std::nullopt;
}

// Puts the previous version back when `version` is still the one on trial (an update may have
// replaced it meanwhile, or its client proved healthy). True when the old version is back.
bool RollBack(int folderFd, const std::string& version, const std::string& cause) {
    std::optional<InstallLock> lock = TakeLock(folderFd);
    if (!lock) {
        return false;
    }
    const platform::Result<std::optional<KeptVersion>> kept = ReadKeptVersion(folderFd);
    if (!kept || !*kept || (*kept)->journal.version != version ||
        ((*kept)->healthy && !(*kept)->rollBack)) {
        Log("version " + version + " is no longer on trial: nothing is rolled back");
        return false;
    }
    Log("version " + version + " cannot start: " + cause + "; the previous version is restored");
    if (platform::Status done = RollBackToKept(folderFd, cause); !done) {
        Log("the roll-back is not complete: " + done.Error().Text());
        return false;
    }
    Log("version " + version + " was rolled back and is marked as bad");
    lock->ReleaseAndRemove();
    return true;
}

// Rolls back and starts the restored ./QLClient (the restored starter, or the client of a folder
// laid out before the starter); when nothing was rolled back, the client as it is (never the
// starter again, which would try the same).
[[noreturn]] void RollBackAndStart(int folderFd, const std::string& version,
                                   const std::string& cause, char** argv) {
    Exec(RollBack(folderFd, version, cause) ? kProgram : kClient, argv);
}

std::string ExitCause(int status) {
    if (WIFSIGNALED(status)) {
        const int signal = WTERMSIG(status);
        const char* name = sigabbrev_np(signal);
        return "the client was killed by signal " + std::to_string(signal) + " (SIG" +
               (name != nullptr ? name : "?") + ")";
    }
    const int code = WEXITSTATUS(status);
    std::string cause = "the client ended with exit status " + std::to_string(code);
    if (code == 127) {
        cause +=
            " (the dynamic loader or the system could not run it: a shared library or the "
            "program file is missing)";
    }
    return cause;
}

// Whether the client recorded its first page (or already deleted the kept version).
bool ProvedHealthy(int folderFd) {
    const std::string kept = std::string(kDownloadFolder) + "/" + kPreviousName;
    return !platform::ExistsBelow(folderFd, kept) ||
           platform::ExistsBelow(folderFd, kept + "/healthy");
}

// Runs the version on trial and watches it until it proves healthy or ends.
[[noreturn]] void RunOnTrial(int folderFd, const KeptVersion& kept, int start, char** argv) {
    const pid_t child = fork();
    if (child < 0) {
        Log(std::string("cannot start the client: ") + std::strerror(errno));
        Exec(kClient, argv);
    }
    if (child == 0) {
        Exec(kClient, argv);
    }
    g_child = child;
    for (const int signal : {SIGTERM, SIGINT, SIGHUP, SIGQUIT}) {
        struct sigaction action {};
        action.sa_handler = Forward;
        sigaction(signal, &action, nullptr);
    }
    int status = 0;
    bool healthy = false;
    for (;;) {
        const pid_t ended = waitpid(child, &status, healthy ? 0 : WNOHANG);
        if (ended == child) {
            break;
        }
        if (ended < 0 && errno != EINTR) {
            Log(std::string("cannot wait for the client: ") + std::strerror(errno));
            _exit(1);
        }
        if (!healthy && ProvedHealthy(folderFd)) {
            healthy = true;
            Log("version " + kept.journal.version + " started well; the previous version goes");
            if (std::optional<InstallLock> lock = TakeLock(folderFd)) {
                if (platform::Status dropped = DropKeptVersion(folderFd); !dropped) {
                    Log("cannot delete the previous version: " + dropped.Error().Text());
                }
            }
            continue;
        }
        if (!healthy) {
            usleep(50 * 1000);
        }
    }
    g_child = 0;
    const bool abnormal = WIFSIGNALED(status) || WEXITSTATUS(status) != 0;
    // A client that was asked to end (by the updater, a logout) did not fail.
    if (!healthy && abnormal && g_asked == 0 &&
        RollBack(folderFd, kept.journal.version,
                 ExitCause(status) + " at start " + std::to_string(start) + " of at most " +
                     std::to_string(kStartsOnTrial))) {
        Exec(kProgram, argv);
    }
    _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
}

}  // namespace

int main(int argc, char** argv) {
    // Exec gives the client argv[0]; a start without any argument gets one.
    std::string name = kProgram;
    char* none[] = {name.data(), nullptr};
    if (argc < 1) {
        argv = none;
    }
    platform::Result<UniqueFd> folder = platform::OpenFolderNoFollow(".");
    if (!folder) {
        Exec(kClient, argv);
    }
    const int folderFd = folder->Get();
    // An update that was cut off: the client's repair finishes or undoes it first.
    if (platform::ExistsBelow(folderFd, std::string(kDownloadFolder) + "/" + kJournalName)) {
        Exec(kClient, argv);
    }
    const platform::Result<std::optional<KeptVersion>> kept = ReadKeptVersion(folderFd);
    if (!kept) {
        Log("cannot read the kept previous version: " + kept.Error().Text());
        Exec(kClient, argv);
    }
    if (!*kept) {
        Exec(kClient, argv);
    }
    const KeptVersion& trial = **kept;
    if (trial.rollBack) {
        RollBackAndStart(folderFd, trial.journal.version, *trial.rollBack, argv);
    }
    if (trial.healthy) {
        if (std::optional<InstallLock> lock = TakeLock(folderFd)) {
            DropKeptVersion(folderFd);
        }
        Exec(kClient, argv);
    }
    if (trial.starts >= kStartsOnTrial) {
        RollBackAndStart(
            folderFd, trial.journal.version,
            "started " + std::to_string(trial.starts) + " times without showing its first page",
            argv);
    }
    const platform::Result<int> start = CountStart(folderFd);
    if (!start) {
        Log("cannot count the start of the new version: " + start.Error().Text());
        Exec(kClient, argv);
    }
    RunOnTrial(folderFd, trial, *start, argv);
}
