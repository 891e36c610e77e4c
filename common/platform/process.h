// Starting other programs and ending running processes.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/platform/result.h"

namespace platform {

// A program to start on its own: what it runs, where, as whom and with what environment.
struct DetachedProgram {
    // The user a program runs as, with the groups it is a member of.
    struct User {
        uid_t uid = 0;
        gid_t gid = 0;
        std::vector<gid_t> groups;
    };

    std::string program;                   // a path: absolute, or relative to `folder`
    std::vector<std::string> arguments;    // after the program's own name
    std::vector<std::string> environment;  // the whole environment, "NAME=value" each
    std::string folder;                    // where it runs; empty: the current folder
    std::optional<User> user;              // nothing: this process's user
};

// Starts `start.program` and does not wait for it. The new process is nobody's child (it is never
// left as a zombie) and leads a session of its own. It inherits standard input, output and error,
// and nothing else: every other descriptor of this process is closed before the program runs, so
// that no pipe, socket or file of the caller outlives it there (a browser's helpers wait for
// their sockets to close). Signals start with their default handling, none blocked. Fails with the
// cause: the program could not be run (errno), the user could not be taken on, ...
Status StartDetached(const DetachedProgram& start);

// Starts `program` with `arguments` in the current folder with this process's environment and
// does not wait for it (as above). A program given as "./name" is the file of that name in the
// current folder.
Status StartDetached(const std::string& program, const std::vector<std::string>& arguments = {});

// A running process held by a pidfd, so that signalling and waiting never reach a later process
// that happens to reuse the same process id.
class ProcessHandle {
public:
    // Opens the process `pid`; nothing when it does not exist or cannot be opened.
    static std::optional<ProcessHandle> Open(pid_t pid);

    ProcessHandle(ProcessHandle&& other) noexcept;
    ProcessHandle& operator=(ProcessHandle&& other) noexcept;
    ProcessHandle(const ProcessHandle&) = delete;
    ProcessHandle& operator=(const ProcessHandle&) = delete;
    ~ProcessHandle();

    pid_t Pid() const { return m_pid; }

    // True while the process has not ended.
    bool IsRunning() const;

    // Sends SIGKILL; false when the signal could not be sent (no right to, or already ended).
    bool Kill() const;
    // Sends SIGTERM (asks the process to end); false when the signal could not be sent.
    bool Terminate() const;

    // Waits, without a time limit, until the process has ended.
    void WaitForExit() const;

private:
    ProcessHandle(int fd, pid_t pid) : m_fd(fd), m_pid(pid) {}

    int m_fd = -1;
    pid_t m_pid = 0;
};

// Every running process that maps a file whose name (the last path element) is exactly
// `fileName` - its executable or any other mapped file - in process id order, at most
// `maxCount` of them. A file that was replaced or deleted while mapped still counts. Processes
// whose memory map cannot be read (those of other users, without the rights) are left out.
std::vector<ProcessHandle> FindProcessesMappingFile(std::string_view fileName,
                                                    std::size_t maxCount);

// Every running process whose program file (/proc/<pid>/exe) is `program`: the same file (device
// and inode), or the absolute path of `program` marked as deleted (a process that still runs a
// file that was replaced or removed since). A `program` that is a symbolic link is not followed:
// no process runs a link, whatever it points to. Only processes of this user, unless
// `otherUsers`. In process id order, at most `maxCount` of them.
std::vector<ProcessHandle> FindProcessesRunning(const std::filesystem::path& program,
                                                bool otherUsers, std::size_t maxCount);

// True when this process may send signals to processes of other users (root or CAP_KILL).
bool CanSignalOtherProcesses();

// Makes a write past the file size limit (RLIMIT_FSIZE) an ordinary failure with EFBIG instead of
// the SIGXFSZ that would end this process on the spot, leaving a half-written file and no cause.
// The programs call it first thing in main().
void IgnoreFileSizeLimitSignal();

}  // namespace platform
