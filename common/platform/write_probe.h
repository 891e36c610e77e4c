// Finding out whether the program may write into its folder.
#pragma once

#include <string>

namespace platform {

enum class WriteProbeResult {
    Writable,        // a new file could be created in the folder
    NeedsElevation,  // refused for lack of rights (EACCES or EPERM)
    OtherError,      // any other failure; elevation would not help
};

// Asks exactly what an update needs: may a new file be made in `folder`? It creates a fresh
// temporary file there (".qlupd-probe-XXXXXX", O_EXCL) and removes it again, so a file that is
// already there (a read-only probe file of an earlier run, say) is no reason for elevation.
// When the folder is writable, the probe file `markerName` is then made when it is missing (O_EXCL,
// O_NOFOLLOW: an existing file or link of that name is left as it is) and kept.
WriteProbeResult ProbeWriteAccess(const std::string& folder, const std::string& markerName);

}  // namespace platform
