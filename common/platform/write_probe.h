// Finding out whether the program may write into its folder.
#pragma once

#include <string>

namespace platform {

enum class WriteProbeResult {
    Writable,        // the probe file was opened (created when it was missing)
    NeedsElevation,  // refused for lack of rights (EACCES or EPERM)
    OtherError,      // any other failure; elevation would not help
};

// Opens `path` for writing, creating it when missing and never truncating, and closes it again.
// The file is left in place.
WriteProbeResult ProbeWriteAccess(const std::string& path);

}  // namespace platform
