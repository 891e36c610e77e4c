/*
 * Tests write access by creating a throwaway file, and leaves a marker behind once that has
 * worked.
 */
#include "common/platform/write_probe.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>

namespace platform {

WriteProbeResult ProbeWriteAccess(const std::string& folder, const std::string& markerName) {
    const std::string base = folder.empty() ? std::string(".") : folder;
    std::string probe = base + "/.qlupd-probe-XXXXXX";
    // Replaces the X's in place, so `probe` afterwards holds the real name that unlink() needs.
    const int fd = mkostemp(probe.data(), O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        return error == EACCES || error == EPERM ? WriteProbeResult::NeedsElevation
                                                 : WriteProbeResult::OtherError;
    }
    close(fd);
    unlink(probe.c_str());

    const std::string marker = base + "/" + markerName;
    const int markerFd =
        open(marker.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    // A failed open, such as EEXIST for an existing marker, leaves the result unchanged.
    if (markerFd >= 0) {
        close(markerFd);
    }
    return WriteProbeResult::Writable;
}

}  // namespace platform
