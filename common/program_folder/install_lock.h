// The lock of the program folder's download folder ("download/install.lock", flock).
//
// The updater holds it from the moment it starts to download until the new version is in place
// or the attempt is over; the repair at every start of either program (folder_recovery.h) takes
// it too and leaves the folder alone when it cannot. So a client started while the updater
// unpacks or swaps files never repairs a swap that is still running, and two programs never
// repair the folder at once.
#pragma once

#include <string>

#include "common/platform/result.h"
#include "common/platform/unique_fd.h"

namespace program_folder {

class InstallLock {
public:
    // An empty lock that holds nothing.
    InstallLock() = default;
    InstallLock(InstallLock&&) noexcept = default;
    InstallLock& operator=(InstallLock&&) noexcept = default;
    // Lets go of the lock (the file stays).
    ~InstallLock() = default;

    // Takes the lock of the download folder open as `downloadFd` (`shown` names that folder in
    // causes), without waiting: the lock file is made when missing, never through a link. Fails
    // with errno EWOULDBLOCK when another process holds it ("another program works in the
    // folder").
    static platform::Result<InstallLock> Take(int downloadFd, const std::string& shown);

    bool Held() const { return m_fd.Valid(); }
    // Removes the lock file and lets go of the lock (when the download folder is to go).
    void ReleaseAndRemove();

private:
    InstallLock(platform::UniqueFd fd, platform::UniqueFd folder)
        : m_fd(std::move(fd)), m_folder(std::move(folder)) {}

    platform::UniqueFd m_fd;
    platform::UniqueFd m_folder;  // the download folder
};

// The end of an update or a repair: lets go of `lock` and removes its file, then the download
// folder of the program folder open as `folderFd` when nothing else is left in it.
void ReleaseDownloadFolder(int folderFd, InstallLock& lock);

}  // namespace program_folder
