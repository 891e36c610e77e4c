/*
 * Starts a copy of the program with root rights, checks what that copy is given, and drops the
 * rights again for programs started for the user. RunElevated sends variables as --env arguments;
 * in the copy, ParseElevatedArguments sorts them, MakeElevatedEnvironment builds a new environment
 * from the accepted ones and ReplaceEnvironment installs it. OpenElevatedFolder ties the copy to
 * its own program's folder and searches that for anything the asking user may change.
 * ElevatingUser still works after ReplaceEnvironment only because MakeElevatedEnvironment writes
 * PKEXEC_UID again.
 */
#include "common/platform/elevation.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <filesystem>

#include "common/platform/folder_fd.h"
#include "common/platform/process.h"

// RunElevated hands this whole environment to the elevator; the variables meant for the elevated
// copy travel as arguments instead.
extern char** environ;

namespace platform {
namespace {

constexpr char kFolderOption[] = "--folder";
constexpr char kEnvOption[] = "--env";
// For programs started as the user; a complete NAME=value entry, like kRootPath, which serves the
// elevated copy itself.
constexpr char kSafePath[] = "PATH=/usr/local/bin:/usr/bin:/bin";
constexpr char kRootPath[] = "PATH=/usr/sbin:/usr/bin:/sbin:/bin";
// What a program started for the user keeps of this process's environment.
constexpr std::array<std::string_view, 3> kKeptForUser = {"DISPLAY", "XAUTHORITY", "LANG"};

// How deep and how wide the check of an elevated copy's folder goes.
constexpr int kMaxFolderDepth = 64;
// Counted over the whole tree, not per folder: entry 200,000 still passes, the next one ends the
// search with a failure.
constexpr std::size_t kMaxFolderEntries = 200000;

// Names must match exactly, case included: HTTP_PROXY is not covered by http_proxy and needs an
// entry in `extraVariables`.
bool IsAllowed(std::string_view name, std::span<const std::string_view> extraVariables) {
    return std::find(kElevatedVariables.begin(), kElevatedVariables.end(), name) !=
               kElevatedVariables.end() ||
           std::find(extraVariables.begin(), extraVariables.end(), name) != extraVariables.end();
}

// --- The kinds of value an elevated copy takes ---------------------------------------------------

bool IsDigits(std::string_view text) {
    // Empty text needs its own test because all_of accepts it; otherwise ":" and ":0." would pass
    // as displays.
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// ":N" or ":N.S": a display of this computer, reached through its local socket.
bool IsLocalDisplay(std::string_view value) {
    if (!value.starts_with(':')) {
        return false;
    }
    value.remove_prefix(1);
    const std::size_t dot = value.find('.');
    // ":1.0" is split into "1" and "0"; without a dot, substr(0, npos) takes all that is left. A
    // host in front, as in "localhost:10.0", has already failed at the first character.
    return IsDigits(value.substr(0, dot)) &&
           (dot == std::string_view::npos || IsDigits(value.substr(dot + 1)));
}

// A locale or character set name ("zh_CN.UTF-8", "GBK"): never a path.
bool IsPlainName(std::string_view value) {
    const auto allowed = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '_' || c == '.' || c == '@' || c == '-' || c == ':';
    };
    // The slash is not among the allowed characters, which is what keeps paths out.
    return !value.empty() && value.size() <= 64 && value.front() != '.' && value.front() != '-' &&
           std::all_of(value.begin(), value.end(), allowed);
}

bool IsPrintable(std::string_view value) {
    // Empty text passes, so a proxy variable set to nothing is accepted. Line breaks and bytes
    // outside ASCII are not.
    return value.size() <= 4096 &&
           std::all_of(value.begin(), value.end(), [](char c) { return c >= ' ' && c <= '~'; });
}

bool IsAbsolutePath(std::string_view value) {
    // Where char is signed, UTF-8 bytes beyond ASCII are negative. The test c > 0 keeps them from
    // counting as control characters, so a path with non-English names is accepted.
    return value.starts_with('/') && value.size() <= PATH_MAX &&
           std::none_of(value.begin(), value.end(),
                        [](char c) { return (c > 0 && c < ' ') || c == 0x7f; });
}

// Ties a variable to the check of its value; `otherwise` is the reason recorded when `accepts`
// returns false.
struct ValueRule {
    std::string_view name;
    bool (*accepts)(std::string_view value);
    std::string_view otherwise;
};
constexpr ValueRule kValueRules[] = {
    {"DISPLAY", IsLocalDisplay, "not a local display"},
    {"XAUTHORITY", IsAbsolutePath, "not an absolute path"},
    {"LANG", IsPlainName, "not a locale name"},
    {"LC_ALL", IsPlainName, "not a locale name"},
    {"QL_CODEPAGE", IsPlainName, "not a character set name"},
};
// Any other variable (the proxies, those a test program adds) is printable text.
constexpr ValueRule kPrintable = {"", IsPrintable, "not printable text"};

// The result refers to constant tables and stays valid. Unknown names get a rule too, so a rule
// does not mean that the name is allowed: IsAllowed decides that.
const ValueRule& RuleFor(std::string_view name) {
    for (const ValueRule& rule : kValueRules) {
        if (rule.name == name) {
            return rule;
        }
    }
    return kPrintable;
}

std::string Refusal(std::string_view name, std::string_view why) {
    return std::string(name) + " (" + std::string(why) + ")";
}

// --- Users ---------------------------------------------------------------------------------------

// The user database's entry for `uid`, copied.
struct UserEntry {
    std::string name;
    gid_t gid = 0;
    std::string home;
    std::string shell;
};

std::optional<UserEntry> LookUpUser(uid_t uid) {
    // sysconf may answer -1 when it knows no limit, hence the starting size of 16384; each ERANGE
    // doubles the buffer, to 32768 and so on.
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    while (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == ERANGE) {
        buffer.resize(buffer.size() * 2);
    }
    // Null stands for an unknown uid as well as for a failed lookup; callers cannot tell the two
    // apart.
    if (found == nullptr) {
        return std::nullopt;
    }
    // The fields of `entry` point into `buffer`, so they must be copied before it goes away. An
    // empty shell field counts as a missing one.
    return UserEntry{entry.pw_name, entry.pw_gid, entry.pw_dir ? entry.pw_dir : "/",
                     entry.pw_shell && *entry.pw_shell ? entry.pw_shell : "/bin/sh"};
}

// Every group `user` is a member of, its own group first.
std::vector<gid_t> GroupsOf(const UserEntry& user) {
    int count = 32;
    std::vector<gid_t> groups(static_cast<std::size_t>(count));
    // When the groups do not fit, getgrouplist returns -1 and leaves the needed number in `count`.
    // With 40 groups the first call fails, the vector grows to 40 + 32 = 72, and the second call
    // sets `count` to 40, the final size.
    while (getgrouplist(user.name.c_str(), user.gid, groups.data(), &count) < 0) {
        groups.resize(static_cast<std::size_t>(count) + 32);
        count = static_cast<int>(groups.size());
    }
    groups.resize(static_cast<std::size_t>(count));
    return groups;
}

// --- The check of an elevated copy's folder ------------------------------------------------------

bool SameFile(const struct stat& a, const struct stat& b) {
    // Device and inode together identify a file whatever path led to it; inode numbers alone
    // repeat across file systems.
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Looks through a folder for anything that one user may change.
class WritableEntrySearch {
public:
    // Use one object for one search: m_nEntries is not set back between calls of Check.
    WritableEntrySearch(uid_t uid, std::vector<gid_t> groups)
        : m_uid(uid), m_groups(std::move(groups)) {}

    // The open folder `folderFd` itself and everything in it.
    Status Check(int folderFd, const std::string& shown) {
        struct stat info {};
        if (fstat(folderFd, &info) != 0) {
            return Failure::Disk("cannot look at the folder", shown, errno);
        }
        // The folder itself is judged first: a user who may write to it could replace its entries
        // whatever their own modes are.
        if (Status own = Judge(info, shown); !own) {
            return own;
        }
        if (Status list = CheckAccessList(fgetxattr, folderFd, shown); !list) {
            return list;
        }
        return CheckContents(folderFd, shown, 0);
    }

private:
    // The owner may change the mode; others through a write bit or an access control list.
    bool MayWrite(const struct stat& info) const {
        if (info.st_uid == m_uid) {
            return true;
        }
        // Linux reports mode 0777 for links, so without this each of them would count as writable
        // by everybody. A link owned by the user has already been caught above.
        if (S_ISLNK(info.st_mode)) {
            return false;  // a link's own mode means nothing
        }
        // With mode 0664 and one of the user's groups this is true, with 0644 it is false. The
        // kernel lets a group without the write bit overrule the bit for others; this test does
        // not, so it errs towards refusing.
        return (info.st_mode & S_IWOTH) != 0 ||
               ((info.st_mode & S_IWGRP) != 0 &&
                std::find(m_groups.begin(), m_groups.end(), info.st_gid) != m_groups.end());
    }

    Status Judge(const struct stat& info, const std::string& shown) const {
        if (MayWrite(info)) {
            return Failure::Of(FailureKind::Data,
                               "the user who asked (" + std::to_string(m_uid) +
                                   ") may change this: root rights are not used in such a folder",
                               shown);
        }
        return {};
    }

    // `get` is fgetxattr or lgetxattr on `where` (a descriptor or a path).
    template <class Getter, class Where>
    Status CheckAccessList(Getter get, Where where, const std::string& shown) const {
        // The default list of a folder is inherited by entries created there later, so it matters
        // as much as the list now in force.
        for (const char* name : {"system.posix_acl_access", "system.posix_acl_default"}) {
            // Size 0 asks only for the length of the attribute, so any result from 0 up means that
            // it exists. Its content is not read: a list that gives this user nothing is refused
            // too.
            if (get(where, name, nullptr, 0) >= 0) {
                return Failure::Of(FailureKind::Data,
                                   "carries an access control list: root rights are not used in "
                                   "such a folder",
                                   shown);
            }
            // ENODATA means that there is no such list, ENOTSUP that the file system has none. Any
            // other error leaves the question open, so the check fails.
            if (errno != ENODATA && errno != ENOTSUP) {
                return Failure::Disk("cannot read the access control list", shown, errno);
            }
        }
        return {};
    }

    Status CheckContents(int folderFd, const std::string& shown, int depth) {
        const Result<std::vector<std::string>> names = FolderNames(folderFd, shown);
        if (!names) {
            // An empty Status is a success, so the search goes on with the next entry of the
            // parent folder.
            return SkippedUnreadable(names.Error()) ? Status() : Status(names.Error());
        }
        for (const std::string& name : *names) {
            if (++m_nEntries > kMaxFolderEntries) {
                return Failure::Of(FailureKind::Data, "too many entries to check", shown);
            }
            const std::string path = shown + "/" + name;
            struct stat info {};
            if (fstatat(folderFd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
                return Failure::Disk("cannot look at", path, errno);
            }
            if (Status own = Judge(info, path); !own) {
                return own;
            }
            // The link itself has been judged; its target is not visited, which also keeps links
            // from leading the search in circles.
            if (S_ISLNK(info.st_mode)) {
                continue;
            }
            // lgetxattr takes a path, not a descriptor and a name. Descriptor 7 and the name
            // "client" give /proc/self/fd/7/client, which leads into the open folder even if that
            // was renamed meanwhile; `path` serves only for messages.
            const std::string inProc = "/proc/self/fd/" + std::to_string(folderFd) + "/" + name;
            if (Status list = CheckAccessList(lgetxattr, inProc.c_str(), path); !list) {
                return list;
            }
            if (S_ISDIR(info.st_mode)) {
                if (Status inner = CheckFolder(folderFd, name, path, depth + 1); !inner) {
                    return inner;
                }
            }
        }
        return {};
    }

    Status CheckFolder(int parentFd, const std::string& name, const std::string& shown, int depth) {
        // A folder directly in the top one has depth 1. One at depth 64 is still searched; one at
        // 65 fails the whole check instead of being skipped.
        if (depth > kMaxFolderDepth) {
            return Failure::Of(FailureKind::Data, "folders too deep to check", shown);
        }
        const Result<UniqueFd> inner = OpenFolderBelow(parentFd, name, false, shown);
        if (!inner) {
            return SkippedUnreadable(inner.Error()) ? Status() : Status(inner.Error());
        }
        // `inner` must outlive this call, since the names below are looked up relative to it; one
        // descriptor per level stays open during the recursion.
        return CheckContents(inner->Get(), shown, depth);
    }

    // Without root rights, a folder this process may not read is left to the copy that has them.
    static bool SkippedUnreadable(const Failure& failure) {
        return failure.error == EACCES && geteuid() != 0;
    }

    uid_t m_uid;
    std::vector<gid_t> m_groups;
    std::size_t m_nEntries = 0;
};

}  // namespace

// With DISPLAY=:0 and the folder /opt/app the list begins --folder /opt/app --env DISPLAY=:0, the
// layout that ParseElevatedArguments expects. A variable that is set but empty goes along as
// "NAME=", an unset one is left out.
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
            // Tested with the rights of the asking user; the elevated copy looks at the file's
            // type and owner itself in MakeElevatedEnvironment.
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
    std::vector<char*> argv;
    for (std::string& argument : arguments) {
        // These pointers lead into the strings of `arguments`, so that vector must not change
        // until the elevator has been started.
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    // Nothing of this process but standard input, output and error goes along, and signals start
    // with their default handling.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    sigset_t all;
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    // Without these flags the signal mask and the default set stored above would be ignored.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t child = 0;
    const int error =
        posix_spawnp(&child, elevator.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    // posix_spawnp returns the error number instead of reporting it through errno.
    if (error != 0) {
        return Failure::Disk("cannot start the elevation prompt", elevator, error);
    }
    int status = 0;
    // A signal handled in this process can interrupt the wait with EINTR while the child still
    // runs, so the wait is repeated.
    while (waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) {
            return Failure::Disk("cannot wait for the elevation prompt", elevator, errno);
        }
    }
    if (!WIFEXITED(status)) {
        return Failure::Of(FailureKind::Data, "the elevation prompt ended by a signal", elevator);
    }
    // 126 and 127 come back like any other exit code; comparing them with kElevationDeclined and
    // kElevationUnavailable is left to the caller.
    return WEXITSTATUS(status);
}

// A wrong layout fails the call as a whole, while a well-formed pair with an unwanted name or
// value only lands in `refused` and parsing goes on. An empty optional is a success and means a
// normal start.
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
    // Pairs start at index 2. A trailing --env without its value is caught by the size test before
    // arguments[i + 1] is read.
    for (std::size_t i = 2; i < arguments.size(); i += 2) {
        if (arguments[i] != kEnvOption || i + 1 >= arguments.size()) {
            return refuse("expected --env NAME=value, not \"" + arguments[i] + "\"");
        }
        const std::string& pair = arguments[i + 1];
        const auto equals = pair.find('=');
        if (equals == std::string::npos || equals == 0) {
            return refuse("expected NAME=value, not \"" + pair + "\"");
        }
        // Only the first equals sign separates: "A=b=c" gives the name "A" and the value "b=c".
        std::string name = pair.substr(0, equals);
        std::string value = pair.substr(equals + 1);
        const ValueRule& rule = RuleFor(name);
        if (!IsAllowed(name, extraVariables)) {
            request.refused.push_back(Refusal(name, "not on the allow-list"));
        } else if (!rule.accepts(value)) {
            request.refused.push_back(Refusal(name, rule.otherwise));
        } else {
            // A name given twice is stored twice; ReplaceEnvironment lets the later value win.
            request.variables.emplace_back(std::move(name), std::move(value));
        }
    }
    return std::optional<ElevatedRequest>(std::move(request));
}

ElevatedEnvironment MakeElevatedEnvironment(const ElevatedRequest& request, uid_t user) {
    ElevatedEnvironment made{.variables = {}, .refused = request.refused};
    // If the lookup fails, root's usual values fill in, so HOME, USER and SHELL are still set.
    const UserEntry self = LookUpUser(geteuid()).value_or(UserEntry{"root", 0, "/", "/bin/sh"});
    made.variables = {kRootPath, "HOME=" + self.home, "USER=" + self.name, "LOGNAME=" + self.name,
                      "SHELL=" + self.shell, "PKEXEC_UID=" + std::to_string(user),
                      // The windows go to the X display named by DISPLAY, through Qt's own
                      // platform: no plug-in of the user's choice.
                      "QT_QPA_PLATFORM=xcb",
                      // No session bus: without this, a bus library may start one for root.
                      "DBUS_SESSION_BUS_ADDRESS=unix:path=/dev/null"};
    // These follow the fixed entries, so for equal names ReplaceEnvironment keeps the request's
    // value. No name in kElevatedVariables equals a fixed one; only an extra variable could.
    for (const auto& [name, value] : request.variables) {
        if (name == "XAUTHORITY") {
            // The cookie file is read with root rights: it must be the user's own plain file.
            struct stat info {};
            // lstat does not follow links, so a link at this path fails the test for a regular
            // file even when its target would pass.
            if (lstat(value.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != user) {
                made.refused.push_back(Refusal(name, "not a plain file of the user who asked"));
                continue;
            }
        }
        made.variables.push_back(name + "=" + value);
    }
    return made;
}

// Entries are applied in order and overwrite earlier ones. An entry without an equals sign or
// without a name, such as "=x", is skipped.
void ReplaceEnvironment(const std::vector<std::string>& variables) {
    clearenv();
    for (const std::string& variable : variables) {
        const std::size_t equals = variable.find('=');
        if (equals != std::string::npos && equals > 0) {
            setenv(variable.substr(0, equals).c_str(), variable.c_str() + equals + 1, 1);
        }
    }
}

Result<UniqueFd> OpenElevatedFolder(const std::string& claimed, uid_t user,
                                    const std::string& program) {
    const std::filesystem::path path(program);
    // The empty path that SelfExecutable gives on failure ends here, as does a path that ends in a
    // slash.
    if (!path.is_absolute() || !path.has_filename()) {
        return Failure::Of(FailureKind::Data, "the program's own path is not known", program);
    }
    const std::string folderPath = path.parent_path().string();
    // Opened before the checks and returned at the end: the caller gets the very descriptor that
    // was checked, even if the path is renamed in between.
    Result<UniqueFd> folder = OpenFolderNoFollow(folderPath);
    if (!folder) {
        return folder.Error();
    }
    // The program itself lies there under its own name, as a plain file.
    struct stat self {};
    struct stat inFolder {};
    // stat follows links, the fstatat below does not. A link under the program's name would
    // therefore lead to the same file here but fail the test for a regular file there.
    if (stat(program.c_str(), &self) != 0) {
        return Failure::Disk("cannot look at the program", program, errno);
    }
    if (fstatat(folder->Get(), path.filename().c_str(), &inFolder, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(inFolder.st_mode) || !SameFile(self, inFolder)) {
        return Failure::Of(FailureKind::Data, "the folder does not hold this program", folderPath);
    }
    struct stat named {};
    struct stat opened {};
    if (fstat(folder->Get(), &opened) != 0) {
        return Failure::Disk("cannot look at the folder", folderPath, errno);
    }
    // Compared by device and inode, not as text, so another spelling of the path or a link to the
    // same folder is accepted. `claimed` is used for nothing but this comparison and the message.
    if (stat(claimed.c_str(), &named) != 0 || !SameFile(named, opened)) {
        return Failure::Of(FailureKind::Data,
                           "not the folder of this program, " + folderPath +
                               ": a copy with root rights works nowhere else",
                           claimed);
    }
    const std::optional<UserEntry> entry = LookUpUser(user);
    if (!entry) {
        return Failure::Of(FailureKind::Data, "no such user: " + std::to_string(user));
    }
    WritableEntrySearch search(user, GroupsOf(*entry));
    if (Status clean = search.Check(folder->Get(), folderPath); !clean) {
        return clean.Error();
    }
    return folder;
}

std::optional<uid_t> ElevatingUser() {
    const char* text = std::getenv("PKEXEC_UID");
    // Anybody can set PKEXEC_UID for an ordinary process, so the variable counts only in one with
    // root rights.
    if (geteuid() != 0 || text == nullptr) {
        return std::nullopt;
    }
    const std::string_view digits(text);
    uid_t uid = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), uid);
    // The whole text must be a number: "1000x" stops at the x and fails the test of `end`, while
    // "", "-1" and numbers too large for uid_t give an error. 0 is refused because root cannot be
    // the user to return to.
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
    DetachedProgram start{
        .program = program,
        .arguments = {},
        .environment = {"HOME=" + user->home, "USER=" + user->name, "LOGNAME=" + user->name,
                        "SHELL=" + user->shell, kSafePath},
        .folder = folder,
        .user = DetachedProgram::User{uid, user->gid, GroupsOf(*user)}};
    // Read from the environment as it is now; after ReplaceEnvironment these are the values that
    // the elevated copy accepted. Unset ones are left out.
    for (const std::string_view name : kKeptForUser) {
        if (const char* value = std::getenv(std::string(name).c_str())) {
            start.environment.push_back(std::string(name) + "=" + value);
        }
    }
    Status started = StartDetached(start);
    if (!started) {
        // Copied so that the user's name can be added to the text while the other details of the
        // failure are kept.
        Failure cause = started.Error();
        cause.text += " as user " + user->name;
        return cause;
    }
    return {};
}

std::string SelfExecutable() {
    std::string path(PATH_MAX, '\0');
    // readlink adds no closing NUL and tells the length only by its result, so the string is cut
    // to that. A failure gives an empty path.
    const ssize_t length = readlink("/proc/self/exe", path.data(), path.size());
    path.resize(length > 0 ? static_cast<std::size_t>(length) : 0);
    return path;
}

}  // namespace platform
