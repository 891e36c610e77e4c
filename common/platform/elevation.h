// Running the updater with root rights, and leaving them again for the programs it starts.
//
// The program that lacks the rights runs its own program file through pkexec and waits:
//
//   pkexec <absolute program path> --folder <program folder> --env NAME=value ...
//
// so that the prompt names the program itself. pkexec hands the elevated copy almost no
// environment; the copy gets the few variables it needs as arguments, from a short allow-list
// (display, locale, proxy), and takes nothing else from the asking user. It reads them back with
// ParseElevatedArguments. A program the elevated copy starts for the user (the client after an
// update) runs as the user who asked (PKEXEC_UID), never as root.
#pragma once

#include <sys/types.h>

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/platform/result.h"

namespace platform {

// The variables an elevated copy receives: the user's display, locale and proxy settings.
inline constexpr std::array<std::string_view, 12> kElevatedVariables = {
    "DISPLAY",         "XAUTHORITY", "WAYLAND_DISPLAY", "LANG",     "LC_ALL",      "QL_CODEPAGE",
    "QT_QPA_PLATFORM", "http_proxy", "https_proxy",     "no_proxy", "HTTPS_PROXY", "NO_PROXY",
};

// pkexec's exit codes when the program did not run: the user declined (or the dialog was
// dismissed), and no authentication agent / not authorised.
inline constexpr int kElevationDeclined = 126;
inline constexpr int kElevationUnavailable = 127;

// The arguments that hand `folder` and the allow-listed variables that are set (plus those named in
// `extraVariables`) to an elevated copy. XAUTHORITY is named after HOME/.Xauthority when it is
// not set (pkexec drops HOME, so an X server that trusts that file would refuse the copy).
std::vector<std::string> ElevatedArguments(const std::string& folder,
                                           std::span<const std::string_view> extraVariables = {});

// Runs `elevator` (pkexec) with `program` (an absolute path) and ElevatedArguments, and waits until
// it ends. The exit code of the elevator (which is the program's own once it ran), or the cause
// when it could not be started or did not end normally.
Result<int> RunElevated(const std::string& elevator, const std::string& program,
                        const std::string& folder,
                        std::span<const std::string_view> extraVariables = {});

// What an elevated copy received: its folder and the variables to set.
struct ElevatedRequest {
    std::string folder;  // absolute
    std::vector<std::pair<std::string, std::string>> variables;
    std::vector<std::string> refused;  // names of variables that are not on the allow-list
};

// Reads the arguments after the program name. No arguments at all: nothing (a normal start).
// Fails for anything but "--folder <absolute path>" followed by "--env NAME=value" pairs.
// Variables outside kElevatedVariables and `extraVariables` are left out and named in `refused`.
Result<std::optional<ElevatedRequest>> ParseElevatedArguments(
    const std::vector<std::string>& arguments,
    std::span<const std::string_view> extraVariables = {});

// The user who asked for this process's root rights: PKEXEC_UID when this process runs as root
// and the variable names a user of the system other than root; nothing otherwise.
std::optional<uid_t> ElevatingUser();

// Starts `program` in `folder` as the user `uid` and does not wait for it (the process is not left
// as a child): with that user's groups, group and user id, and a fresh environment: HOME, USER,
// LOGNAME and SHELL from the user database, PATH=/usr/local/bin:/usr/bin:/bin, and DISPLAY,
// XAUTHORITY and LANG of this process. Fails with the cause (an unknown user, a failed exec, ...).
Status StartDetachedAsUser(const std::string& program, const std::string& folder, uid_t uid);

// The absolute path of this process's program file.
std::string SelfExecutable();

}  // namespace platform
