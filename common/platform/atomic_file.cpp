/*
 * Replaces a file by writing a hidden temporary beside it and renaming that over the target. Open
 * examines the target, settles the new file's mode and owner and creates the temporary; Write
 * appends to it; Commit finishes and renames it, in that order. The descriptor and the temporary's
 * path form the shared state: while the path is set there is a file to remove, and Discard does so
 * after a failure, on reopening and on destruction. Names are resolved through Folder and
 * TargetName, so the same calls work with whole paths or relative to an open folder.
 */
#include "common/platform/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <random>
#include <system_error>
#include <utility>

namespace platform {
namespace fs = std::filesystem;

AtomicFile::AtomicFile(fs::path target, AtomicFileOptions options)
    : m_requested(std::move(target)), m_target(m_requested), m_options(options) {}

AtomicFile::~AtomicFile() {
    Discard();
}

Failure AtomicFile::DiskFailure(const char* what, int error) const {
    return Failure::Disk(what, m_target.string(), error);
}

void AtomicFile::Discard() {
    m_fd.Close();
    if (!m_tempPath.empty()) {
        ::unlinkat(Folder(), m_tempPath.c_str(), 0);
        m_tempPath.clear();
    }
}

std::string AtomicFile::TargetName() const {
    return m_options.folderFd >= 0 ? m_target.filename().string() : m_target.string();
}

namespace {

// Creates a new file "<stem>XXXXXX" (random letters) relative to `folder`, exclusively and
// without following a link; the name made is written back into `pattern`.
int CreateTemporary(int folder, std::string& pattern) {
    if (folder == AT_FDCWD) {
        // mkostemp fills in the six X's in place, so the pattern must be writable and must end in
        // them.
        return ::mkostemp(pattern.data(), O_CLOEXEC);
    }
    static constexpr char kLetters[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    constexpr int kAttempts = 100;
    std::random_device random;
    // The pattern must hold at least six characters, or this subtraction wraps around.
    const std::size_t stem = pattern.size() - 6;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        for (std::size_t i = stem; i < pattern.size(); ++i) {
            // The size counts the terminating zero, so 63 - 1 leaves 62 usable characters.
            pattern[i] = kLetters[random() % (sizeof kLetters - 1)];
        }
        const int fd = ::openat(folder, pattern.c_str(),
                                O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        // Only a name that is already taken is worth another try; any other error goes to the
        // caller through errno.
        if (fd >= 0 || errno != EEXIST) {
            return fd;
        }
    }
    errno = EEXIST;
    return -1;
}

}  // namespace

Status AtomicFile::Open() {
    // Open may be called again: the earlier temporary is removed, and the target goes back to the
    // requested path because a previous call may have resolved a link.
    Discard();
    m_target = m_requested;
    if (m_options.folderFd >= 0 && m_options.links != LinkHandling::ReplaceLink) {
        return Failure::Of(FailureKind::Disk, "links are only replaced inside an open folder",
                           m_target.string());
    }
    struct stat info {};
    // The link itself is examined, not what it points to, so a dangling link counts as existing.
    bool exists = ::fstatat(Folder(), TargetName().c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0;
    if (!exists && errno != ENOENT) {
        return DiskFailure("cannot look at the file", errno);
    }
    if (exists && S_ISLNK(info.st_mode) && m_options.links == LinkHandling::FollowLink) {
        std::error_code error;
        m_target = fs::canonical(m_requested, error);
        if (error) {
            m_target = m_requested;
            return DiskFailure("cannot follow the link", error.value());
        }
        // Mode and owner must come from the file behind the link, so the information read from the
        // link is overwritten here.
        exists = ::stat(m_target.c_str(), &info) == 0;
        if (!exists) {
            return DiskFailure("cannot look at the file", errno);
        }
    }

    // A link that is itself replaced passes on neither its mode nor its owner.
    const bool replacesFile = exists && !S_ISLNK(info.st_mode);
    if (replacesFile && !S_ISREG(info.st_mode)) {
        return Failure::Of(FailureKind::Disk, "not a regular file", m_target.string());
    }
    if (!exists && m_options.mustExist) {
        return DiskFailure("no file to replace", ENOENT);
    }
    if (replacesFile && m_options.mustBeWritable &&
        ::faccessat(Folder(), TargetName().c_str(), W_OK, AT_EACCESS) != 0) {
        return DiskFailure("may not write the file", errno);
    }
    // The mask drops the file type bits: 0100755 & 07777 gives 0755. An explicit mode below
    // overrides either choice.
    m_mode = replacesFile ? (info.st_mode & m_options.keptModeBits) : m_options.defaultMode;
    if (m_options.mode) {
        m_mode = *m_options.mode;
    }
    m_owner.reset();
    if (replacesFile && m_options.keepOwner) {
        m_owner = std::make_pair(info.st_uid, info.st_gid);
    }

    const fs::path folder = m_target.has_parent_path() ? m_target.parent_path() : fs::path(".");
    // For /etc/app.conf the pattern is /etc/.app.conf.XXXXXX, or .app.conf.XXXXXX relative to an
    // open folder.
    const std::string tempName = "." + m_target.filename().string() + ".XXXXXX";
    std::string pattern = m_options.folderFd >= 0 ? tempName : (folder / tempName).string();
    UniqueFd fd(CreateTemporary(Folder(), pattern));
    if (!fd.Valid()) {
        return Failure::Disk("cannot create a temporary file in the folder", folder.string(),
                             errno);
    }
    // Both members are set only after creation succeeded, so Discard never removes a file that
    // this object did not make.
    m_fd = std::move(fd);
    m_tempPath = std::move(pattern);
    return {};
}

Status AtomicFile::Write(std::string_view bytes) {
    if (!m_fd.Valid()) {
        return DiskFailure("cannot write the file", EBADF);
    }
    if (!WriteAll(m_fd.Get(), bytes)) {
        // Saved first, because closing and unlinking in Discard can overwrite errno.
        const int error = errno;
        Discard();
        return DiskFailure("cannot write the file", error);
    }
    return {};
}

Status AtomicFile::Commit() {
    if (!m_fd.Valid()) {
        return DiskFailure("cannot write the file", EBADF);
    }
    // The owner first: a change of owner clears set-id bits, which the mode then restores.
    if (m_owner && ::fchown(m_fd.Get(), m_owner->first, m_owner->second) != 0) {
        // Only a privileged process may give a file away; the file then stays ours.
    }
    const auto fail = [this](const char* what) {
        const int error = errno;
        Discard();
        return DiskFailure(what, error);
    };
    // Until here the temporary has mode 0600, so other users cannot open unfinished content.
    // fchmod ignores the umask.
    if (::fchmod(m_fd.Get(), m_mode) != 0) {
        return fail("cannot set the permissions of the file");
    }
    // The data must reach the disk before the rename; otherwise a crash could leave the target's
    // name on an incomplete file.
    if (m_options.syncToDisk && ::fsync(m_fd.Get()) != 0) {
        return fail("cannot write the file");
    }
    if (!m_options.syncToDisk && m_options.startWriteback) {
        // Only a hint: a failure shows in the caller's flush.
        ::sync_file_range(m_fd.Get(), 0, 0, SYNC_FILE_RANGE_WRITE);
    }
    // Some file systems report a write error only on close, so this result is checked while the
    // old file is still in place.
    if (!m_fd.Close()) {
        return fail("cannot write the file");
    }
    if (::renameat(Folder(), m_tempPath.c_str(), Folder(), TargetName().c_str()) != 0) {
        return fail("cannot replace the file");
    }
    // The temporary name no longer exists; clearing it keeps the destructor from unlinking
    // whatever might take that name later.
    m_tempPath.clear();
    if (m_options.syncToDisk && m_options.folderFd >= 0) {
        ::fsync(m_options.folderFd);
    } else if (m_options.syncToDisk) {
        // The rename is a change to the folder, so the folder needs its own flush to make it last
        // through a crash.
        const fs::path folder = m_target.has_parent_path() ? m_target.parent_path() : ".";
        const UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (dir.Valid()) {
            ::fsync(dir.Get());
        }
    }
    return {};
}

Status ReplaceFileContents(const fs::path& target, std::string_view bytes,
                           const AtomicFileOptions& options) {
    // A failed step skips the rest, and the destructor removes any temporary still left.
    AtomicFile file(target, options);
    Status status = file.Open();
    if (status) {
        status = file.Write(bytes);
    }
    if (status) {
        status = file.Commit();
    }
    return status;
}

}  // namespace platform
