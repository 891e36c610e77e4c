// Child processes for tests: copies of /bin/sleep started under chosen names, and a bounded wait.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace qltest {

// Polls `condition` every few milliseconds until it holds (true) or `limit` (a bound of the normal
// build, stretched by this build's slowdown: slowdown.h) has passed (false). Runs no event loop:
// tests with one use RunEventsUntil (portal_process.h).
bool WaitFor(const std::function<bool()>& condition,
             std::chrono::milliseconds limit = std::chrono::seconds(30));

// Waits (bounded) until the process `pid` runs the program file named `name` and has it mapped, so
// that a search by mapped file name finds it; false when the time is up first.
bool WaitUntilRunning(pid_t pid, const std::string& name);

// Runs `body` in a forked child and returns the child's exit code (`body`'s result, or 255 when
// the child could not be prepared or did not end normally). As root the child first becomes the
// user "nobody", so that file and folder modes bind; `fileSizeLimit` caps the size of the files it
// writes (a write past it fails with EFBIG).
int RunInChildAsNobody(const std::function<int()>& body, rlim_t fileSizeLimit = RLIM_INFINITY);

// Sanitizer options (ASAN_OPTIONS and the like) for a program that another user runs: every
// "suppressions=<file>" is copied into `folder` (which that user can read) and the option names
// the copy. The build tree may lie where the other user cannot enter. Other options stay as given.
std::string OptionsReadableFrom(const std::string& options, const std::filesystem::path& folder);

// A file, a pipe and a socket pair held open without close-on-exec (as a browser holds the
// sockets of its helpers), closed when the object goes: a program started meanwhile must not get
// any of them.
class InheritableDescriptors {
public:
    // `file` is made and opened.
    explicit InheritableDescriptors(const std::filesystem::path& file);
    ~InheritableDescriptors();
    InheritableDescriptors(const InheritableDescriptors&) = delete;
    InheritableDescriptors& operator=(const InheritableDescriptors&) = delete;

    // True when all of them are open.
    bool Open() const { return m_fds.size() == 5; }

private:
    std::vector<int> m_fds;
};

// Waits (bounded) until the process `pid`, a copy of sleep, sleeps: its program is loaded, and the
// descriptors the loader had open are closed. False when the time is up first.
bool WaitUntilAsleep(pid_t pid);

// The descriptors the process `pid` holds open, each with what it names ("/a/file", "pipe:[12]",
// "socket:[34]"); empty when the process cannot be looked at.
std::map<int, std::string> OpenDescriptors(pid_t pid);

// The running processes below `ancestor`: its children, their children, and so on.
std::vector<pid_t> DescendantsOf(pid_t ancestor);

// The program file a process runs (/proc/<pid>/exe); empty when it has ended or cannot be read.
std::filesystem::path ProgramOf(pid_t pid);

// For its life, this process adopts the orphans among its descendants (PR_SET_CHILD_SUBREAPER):
// a program that a child started detached stays below the test, where DescendantsOf finds it
// after its starter ended. At the end every descendant that still runs is killed, except those of
// the children named with Own (and the children the test had before), and every adopted process
// is reaped.
class OrphanAdopter {
public:
    OrphanAdopter();
    ~OrphanAdopter();
    OrphanAdopter(const OrphanAdopter&) = delete;
    OrphanAdopter& operator=(const OrphanAdopter&) = delete;

    // A child the test started and reaps itself (a QProcess, say).
    void Own(pid_t child) { m_own.push_back(child); }

private:
    std::vector<pid_t> m_own;
};

// Children of the test: copies of /bin/sleep started under chosen program files. The ones still
// running when the set goes away are killed and reaped; no other process is ever signalled.
class SleepingChildren {
public:
    SleepingChildren() = default;
    ~SleepingChildren();
    SleepingChildren(const SleepingChildren&) = delete;
    SleepingChildren& operator=(const SleepingChildren&) = delete;

    // Starts `program` - a copy of /bin/sleep, made with its folder when missing - sleeping ten
    // minutes (longer than any test waits), and waits (bounded) until the process runs that file
    // and has it mapped. Returns the process id, or 0 when it could not be started.
    pid_t Start(const std::filesystem::path& program);

    // Reaps the child `pid`, waiting for its end when `wait`, and returns its wait status; nullopt
    // when it has not ended. A reaped child is ours no longer.
    std::optional<int> Reap(pid_t pid, bool wait);

private:
    std::vector<pid_t> m_children;
};

}  // namespace qltest
