/*
 * Takes an flock on a file inside the download folder and later removes that file. Because the
 * file can vanish between opening and locking, a lock counts only once the name still leads to the
 * locked file.
 */
#include "common/program_folder/install_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "common/program_folder/program_folder.h"

namespace program_folder {

platform::Result<InstallLock> InstallLock::Take(int downloadFd, const std::string& shown) {
    const std::string path = shown + "/" + kLockName;
    // The lock file may have been replaced since it was opened (a program that let go of it
    // removed it): then the lock taken is on a file nobody else finds, and it is taken again.
    for (int attempt = 0; attempt < 10; ++attempt) {
        platform::UniqueFd fd(
            openat(downloadFd, kLockName, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644));
        if (!fd.Valid()) {
            return platform::Failure::Disk("cannot open the lock of the download folder", path,
                                           errno);
        }
        if (flock(fd.Get(), LOCK_EX | LOCK_NB) != 0) {
            // Saved first, since building the failure's arguments could change errno.
            const int error = errno;
            return platform::Failure::Disk(error == EWOULDBLOCK
                                               ? "another program works in the program folder"
                                               : "cannot lock the download folder",
                                           path, error);
        }
        struct stat held {};
        struct stat named {};
        // Device and inode together identify a file. If they differ, or the name is gone, fd
        // closes at the end of this round, which drops the useless lock before the next try.
        if (fstat(fd.Get(), &held) == 0 &&
            fstatat(downloadFd, kLockName, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
            held.st_dev == named.st_dev && held.st_ino == named.st_ino) {
            // Its own duplicate lets the lock remove its file later, even if the caller has closed
            // downloadFd.
            platform::UniqueFd folder(fcntl(downloadFd, F_DUPFD_CLOEXEC, 0));
            if (!folder.Valid()) {
                return platform::Failure::Disk("cannot lock the download folder", path, errno);
            }
            return InstallLock(std::move(fd), std::move(folder));
        }
    }
    return platform::Failure::Disk("cannot lock the download folder", path, EAGAIN);
}

void InstallLock::ReleaseAndRemove() {
    if (m_fd.Valid()) {
        // The name is removed while the lock is still held; after closing, another program could
        // already hold this file, and its name would be deleted.
        unlinkat(m_folder.Get(), kLockName, 0);
        m_fd.Close();
        m_folder.Close();
    }
}

void ReleaseDownloadFolder(int folderFd, InstallLock& lock) {
    lock.ReleaseAndRemove();
    // Removes only an empty folder; otherwise the call fails without effect, and what is left
    // stays.
    unlinkat(folderFd, kDownloadFolder, AT_REMOVEDIR);
}

}  // namespace program_folder
