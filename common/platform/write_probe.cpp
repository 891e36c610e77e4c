#include "common/platform/write_probe.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace platform {

WriteProbeResult ProbeWriteAccess(const std::string& path) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    const int error = errno;
    if (fd >= 0) {
        close(fd);
        return WriteProbeResult::Writable;
    }
    return error == EACCES || error == EPERM ? WriteProbeResult::NeedsElevation
                                             : WriteProbeResult::OtherError;
}

}  // namespace platform
