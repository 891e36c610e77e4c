// A stand-in for pkexec in tests: made set-user-id root by the test, it runs its arguments (an
// absolute program path and that program's arguments) as root, the way pkexec does after the user
// agreed: with PKEXEC_UID naming the user who started it and a minimal environment of root's own -
// no display, no proxy, nothing of the caller's.
#include <grp.h>
#include <unistd.h>

#include <string>

int main(int argc, char** argv) {
    constexpr int kNotRun = 127;
    if (argc < 2 || argv[1][0] != '/') {
        return kNotRun;
    }
    const uid_t caller = getuid();
    if (setgroups(0, nullptr) != 0 || setresgid(0, 0, 0) != 0 || setresuid(0, 0, 0) != 0) {
        return kNotRun;
    }
    std::string pkexecUid = "PKEXEC_UID=" + std::to_string(caller);
    char path[] = "PATH=/usr/sbin:/usr/bin:/sbin:/bin";
    char home[] = "HOME=/root";
    char user[] = "USER=root";
    char logname[] = "LOGNAME=root";
    char shell[] = "SHELL=/bin/sh";
    char* environment[] = {pkexecUid.data(), path, home, user, logname, shell, nullptr};
    execve(argv[1], argv + 1, environment);
    return kNotRun;
}
