// Replacing a file as a whole.
//
// The new content goes into a temporary file beside the target (same folder, so the rename stays
// on one file system), which is flushed to disk and renamed over the target only when it is
// complete. Readers see the old file or the new one, never a mix, and a failure at any step leaves
// the old file as it was: the temporary file is removed on every path that does not end in the
// rename. The new file keeps the replaced file's permission bits and, where this process may set
// them, its owner and group.
//
// What happens to a symbolic link at the target path is the caller's choice (LinkHandling): the
// settings file and the data file replace the file the link points to, the package installer
// replaces the link itself.
#pragma once

#include <fcntl.h>
#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/platform/result.h"
#include "common/platform/unique_fd.h"

namespace platform {

enum class LinkHandling {
    ReplaceLink,  // a symbolic link at the target path is replaced by the new file
    FollowLink,   // the file the link points to is replaced and the link stays; a link to nothing
                  // is a failure
};

struct AtomicFileOptions {
    LinkHandling links = LinkHandling::ReplaceLink;
    // Refuse when there is no file to replace.
    bool mustExist = false;
    // Refuse an existing file that this process could not open for writing, as if it were to be
    // written in place (renaming needs only the folder's write right).
    bool mustBeWritable = false;
    // The new file's permission bits. By default those of the replaced file (the bits in
    // `keptModeBits`), or `defaultMode` for a new file.
    std::optional<mode_t> mode;
    mode_t keptModeBits = 07777;
    mode_t defaultMode = 0644;
    // Give the new file the replaced file's owner and group (only a privileged process may give a
    // file away; otherwise the file stays this process's).
    bool keepOwner = true;
    // fsync the file before the rename and its folder after it. A caller that replaces many files
    // in one go may turn this off and flush the whole file system once at its end instead.
    bool syncToDisk = true;
    // Without syncToDisk: have the system start writing the file to disk at Commit, without
    // waiting for it, so that the caller's later flush finds it (mostly) written.
    bool startWriteback = false;
    // An open folder that holds the target: the file is then made, checked and renamed relative to
    // this descriptor (the target path's last element is its name there; the path itself only
    // names the file in causes), so a folder on the way that is swapped for a link meanwhile is
    // never followed. Only with LinkHandling::ReplaceLink. -1: the target path is used as it is.
    int folderFd = -1;
};

class AtomicFile {
public:
    explicit AtomicFile(std::filesystem::path target, AtomicFileOptions options = {});
    ~AtomicFile();
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    // Checks the target as the options ask and creates the temporary file beside it
    // (O_CLOEXEC, O_EXCL, mode 0600 until Commit).
    Status Open();
    // Appends `bytes` to the temporary file.
    Status Write(std::string_view bytes);
    // The temporary file's descriptor between Open and Commit (for setting its times).
    int Fd() const { return m_fd.Get(); }
    // The file that Commit replaces: the target path, or with LinkHandling::FollowLink the file
    // its link points to. Known after Open.
    const std::filesystem::path& Target() const { return m_target; }

    // Sets the permission bits and owner, flushes, renames the temporary file over the target and
    // flushes the folder. A failed folder flush is not reported: the file is in place by then.
    Status Commit();

private:
    void Discard();
    Failure DiskFailure(const char* what, int error) const;

    std::filesystem::path m_requested;
    std::filesystem::path m_target;
    AtomicFileOptions m_options;
    // The folder the names below are relative to: folderFd, or AT_FDCWD with whole paths.
    int Folder() const { return m_options.folderFd >= 0 ? m_options.folderFd : AT_FDCWD; }
    std::string TargetName() const;

    std::string m_tempPath;  // empty once renamed or removed
    UniqueFd m_fd;
    mode_t m_mode = 0644;
    std::optional<std::pair<uid_t, gid_t>> m_owner;
};

// Replaces `target` with `bytes` in one go (Open, Write, Commit).
Status ReplaceFileContents(const std::filesystem::path& target, std::string_view bytes,
                           const AtomicFileOptions& options = {});

}  // namespace platform
