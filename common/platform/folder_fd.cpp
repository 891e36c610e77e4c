/*
 * Opens, lists, reads and removes entries relative to a folder descriptor the caller already
 * holds, naming one element per system call so that the kernel can refuse a link at each step.
 * OpenFolderBelow splits a path and steps from one descriptor to the next. ExistsBelow uses it to
 * reach a parent folder, and RemoveTree lists a folder with FolderNames and calls itself for the
 * children. The caller's descriptor is only borrowed, and the `shown` text goes into failures and
 * never decides what is opened.
 */
#include "common/platform/folder_fd.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>

namespace platform {
namespace {

constexpr mode_t kFolderMode = 0755;
// O_NOFOLLOW guards only the last element of a path, which is why a longer path has to be opened
// one element at a time.
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

struct DirCloser {
    void operator()(DIR* dir) const { closedir(dir); }
};

}  // namespace

std::vector<std::string> PathElements(std::string_view relative) {
    std::vector<std::string> elements;
    std::size_t start = 0;
    // The bound includes the end, where find gives npos and min turns it into the size. "a//b"
    // yields "a" at 0, nothing at 2 and "b" at 3, then start becomes 5 and the loop ends.
    while (start <= relative.size()) {
        const std::size_t end = std::min(relative.find('/', start), relative.size());
        if (end > start) {
            elements.emplace_back(relative.substr(start, end - start));
        }
        start = end + 1;
    }
    return elements;
}

Result<UniqueFd> OpenFolderBelow(int folderFd, std::string_view relative, bool create,
                                 const std::string& shown) {
    // The copy lets the walk replace `current` while the caller keeps its own descriptor. For an
    // empty path the copy itself is the result.
    UniqueFd current(fcntl(folderFd, F_DUPFD_CLOEXEC, 0));
    if (!current.Valid()) {
        return Failure::Disk("cannot open the folder", shown, errno);
    }
    for (const std::string& element : PathElements(relative)) {
        // EEXIST is no failure here, since the openat below decides whether what exists is a
        // folder. Folders made before a later failure stay.
        if (create && mkdirat(current.Get(), element.c_str(), kFolderMode) != 0 &&
            errno != EEXIST) {
            return Failure::Disk("cannot make the folder", shown, errno);
        }
        UniqueFd next(openat(current.Get(), element.c_str(), kFolderFlags));
        if (!next.Valid()) {
            // With O_DIRECTORY and O_NOFOLLOW together, a link may be reported as either of these
            // codes, so both get the same message.
            return Failure::Disk(errno == ELOOP || errno == ENOTDIR
                                     ? "a folder of the path is a symbolic link or a file"
                                     : "cannot open the folder",
                                 shown, errno);
        }
        current = std::move(next);
    }
    return current;
}

Result<UniqueFd> OpenFolderNoFollow(const std::string& path) {
    // An empty path means the current folder. Links in earlier elements of `path` are followed;
    // only the last one is refused.
    UniqueFd folder(open(path.empty() ? "." : path.c_str(), kFolderFlags));
    if (!folder.Valid()) {
        return Failure::Disk(
            errno == ELOOP || errno == ENOTDIR ? "no plain folder" : "cannot open the folder", path,
            errno);
    }
    return folder;
}

Result<std::vector<std::string>> FolderNames(int folderFd, const std::string& shown) {
    // The stream reads through a copy of the descriptor, which it owns and closes.
    const int inner = fcntl(folderFd, F_DUPFD_CLOEXEC, 0);
    if (inner < 0) {
        return Failure::Disk("cannot read the folder", shown, errno);
    }
    const std::unique_ptr<DIR, DirCloser> dir(fdopendir(inner));
    if (!dir) {
        // fdopendir takes over the descriptor only when it succeeds, so it is closed by hand here,
        // with errno saved before close can change it.
        const int error = errno;
        close(inner);
        return Failure::Disk("cannot read the folder", shown, error);
    }
    rewinddir(dir.get());  // the copy shares the original's position
    std::vector<std::string> names;
    while (const dirent* entry = readdir(dir.get())) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") {
            names.push_back(name);
        }
    }
    std::sort(names.begin(), names.end());
    return names;
}

Status RemoveTree(int folderFd, const std::string& name, const std::string& shown) {
    // Unlinking comes first, so a link is removed as an entry and its target is never opened.
    if (unlinkat(folderFd, name.c_str(), 0) == 0 || errno == ENOENT) {
        return {};
    }
    // Linux answers EISDIR for a folder and POSIX names EPERM; only these two lead on to the
    // folder branch.
    if (errno != EISDIR && errno != EPERM) {
        return Failure::Disk("cannot remove", shown, errno);
    }
    // An entry that became a link since the unlink attempt fails here instead of having its target
    // emptied.
    const UniqueFd inner(openat(folderFd, name.c_str(), kFolderFlags));
    if (!inner.Valid()) {
        return Failure::Disk("cannot remove", shown, errno);
    }
    const Result<std::vector<std::string>> children = FolderNames(inner.Get(), shown);
    if (!children) {
        return children.Error();
    }
    for (const std::string& child : *children) {
        // The first failure ends the removal, and what was removed before it stays removed.
        if (Status removed = RemoveTree(inner.Get(), child, shown + "/" + child); !removed) {
            return removed;
        }
    }
    if (unlinkat(folderFd, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) {
        return Failure::Disk("cannot remove the folder", shown, errno);
    }
    return {};
}

Result<std::string> ReadFileBelow(int folderFd, const std::string& name, std::size_t limit,
                                  const std::string& shown) {
    // Without O_NONBLOCK, opening a FIFO that has no writer would hang; this way it opens and the
    // type check below turns it down.
    const UniqueFd fd(
        openat(folderFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat info {};
    if (!fd.Valid() || fstat(fd.Get(), &info) != 0) {
        return Failure::Disk("cannot read the file", shown, errno);
    }
    // The check looks at the opened file, not at the name again. The limit is exclusive: with
    // 1024, a file of 1023 bytes is the largest accepted.
    if (!S_ISREG(info.st_mode) || static_cast<std::size_t>(info.st_size) >= limit) {
        return Failure::Of(FailureKind::Data, "not a plain file of a readable size", shown);
    }
    std::string text;
    char chunk[64 * 1024];
    for (;;) {
        const ssize_t got = read(fd.Get(), chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            return Failure::Disk("cannot read the file", shown, errno);
        }
        if (got == 0) {
            return text;
        }
        text.append(chunk, static_cast<std::size_t>(got));
        // The file may grow after fstat, so the bytes really read are counted too.
        if (text.size() >= limit) {
            return Failure::Of(FailureKind::Data, "not a plain file of a readable size", shown);
        }
    }
}

// Splits off the last element and opens its parent: "a/b/c" looks for "c" in "a/b", and "c" alone
// in the folder itself. Any failure on the way gives false.
bool ExistsBelow(int folderFd, std::string_view relative) {
    const auto slash = relative.rfind('/');
    const std::string name(slash == std::string_view::npos ? relative : relative.substr(slash + 1));
    const std::string_view parent =
        slash == std::string_view::npos ? std::string_view() : relative.substr(0, slash);
    const Result<UniqueFd> folder = OpenFolderBelow(folderFd, parent, false, {});
    struct stat info {};
    return folder && fstatat(folder->Get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0;
}

}  // namespace platform
