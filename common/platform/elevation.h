// Running the updater with root rights, and leaving them again for the programs it starts.
//
// The program that lacks the rights runs its own program file through pkexec and waits:
//
//   pkexec <absolute program path> --folder <program folder> --env NAME=value ...
//
// so that the prompt names the program itself. pkexec hands the elevated copy almost no
// environment; the copy gets the few variables it needs as arguments, from a short allow-list
// (display, locale, proxy), and takes nothing else from the asking user. It reads them back with
// ParseElevatedArguments. Anybody may run pkexec with any arguments, so the elevated copy trusts
// none of them: it works in the folder of its own program file (OpenElevatedFolder; --folder must
// name that same folder), only when the asking user may write nothing there, and it makes its
// environment from nothing (MakeElevatedEnvironment). A program the elevated copy starts for the
// user (the client after an update) runs as the user who asked (PKEXEC_UID), never as root.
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
#include "common/platform/unique_fd.h"

namespace platform {

// The variables an elevated copy receives: the user's X display and its cookie file, the locale,
// the code page and the proxy settings. Nothing that picks a platform, a plug-in, a style, a
// library or a folder of code or data crosses over (QT_*, LD_*, GTK_*, XDG_*, WAYLAND_DISPLAY,
// ...): the copy shows its windows through X on the display named here.
inline constexpr std::array<std::string_view, 10> kElevatedVariables = {
    "DISPLAY",    "XAUTHORITY",  "LANG",     "LC_ALL",      "QL_CODEPAGE",
    "http_proxy", "https_proxy", "no_proxy", "HTTPS_PROXY", "NO_PROXY",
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
// it ends. The elevator inherits no descriptor but standard input, output and error. The exit
// code of the elevator (which is the program's own once it ran), or the cause when it could not
// be started or did not end normally.
Result<int> RunElevated(const std::string& elevator, const std::string& program,
                        const std::string& folder,
                        std::span<const std::string_view> extraVariables = {});

// What an elevated copy received: its folder and the variables to set.
struct ElevatedRequest {
    std::string folder;  // absolute
    std::vector<std::pair<std::string, std::string>> variables;
    // The variables that are not taken, each with why: "LD_PRELOAD (not on the allow-list)".
    std::vector<std::string> refused;
};

// Reads the arguments after the program name. No arguments at all: nothing (a normal start).
// Fails for anything but "--folder <absolute path>" followed by "--env NAME=value" pairs.
// Variables outside kElevatedVariables and `extraVariables`, and allow-listed ones whose value is
// not of their kind (DISPLAY a local display ":N" or ":N.S", XAUTHORITY an absolute path, LANG,
// LC_ALL and QL_CODEPAGE a locale or character set name, the proxies printable text), are left
// out and named in `refused`.
Result<std::optional<ElevatedRequest>> ParseElevatedArguments(
    const std::vector<std::string>& arguments,
    std::span<const std::string_view> extraVariables = {});

// The environment of an elevated copy for the user `user`, made from nothing: PATH, HOME, USER,
// LOGNAME and SHELL of this process's own user (root), PKEXEC_UID, X as the platform of its
// windows, no session bus (none is started for it either), and the request's variables. An
// XAUTHORITY that is not a plain file of `user` is left out and added to `refused`.
struct ElevatedEnvironment {
    std::vector<std::string> variables;  // "NAME=value" each
    std::vector<std::string> refused;    // as ElevatedRequest::refused
};
ElevatedEnvironment MakeElevatedEnvironment(const ElevatedRequest& request, uid_t user);

// Replaces the whole environment of this process with `variables` ("NAME=value" each). Call it
// before any thread runs.
void ReplaceEnvironment(const std::vector<std::string>& variables);

// The folder an elevated copy works in, opened: the folder of `program` (this process's program
// file), never one that the arguments choose. Fails with the cause when
// - `claimed` (what --folder said) is not that same folder;
// - `program` is not in it under its own name (the same file, not a link);
// - the folder or anything in it (links not followed, at most 64 folders deep and 200,000
//   entries) may be written by `user`: owned by that user, writable by one of that user's groups
//   or by everybody, or with an access control list - the user could then change what root
//   reads, runs or writes through. Folders that this process may not read are left out when it
//   does not run as root (a check made on the user's side, for the user's information).
Result<UniqueFd> OpenElevatedFolder(const std::string& claimed, uid_t user,
                                    const std::string& program);

// The user who asked for this process's root rights: PKEXEC_UID when this process runs as root
// and the variable names a user of the system other than root; nothing otherwise.
std::optional<uid_t> ElevatingUser();

// Starts `program` in `folder` as the user `uid` and does not wait for it (platform::StartDetached:
// nobody's child, no descriptor inherited): with that user's groups, group and user id, and a
// fresh environment: HOME, USER, LOGNAME and SHELL from the user database,
// PATH=/usr/local/bin:/usr/bin:/bin, and DISPLAY, XAUTHORITY and LANG of this process. Fails with
// the cause (an unknown user, a failed exec, ...).
Status StartDetachedAsUser(const std::string& program, const std::string& folder, uid_t uid);

// The absolute path of this process's program file.
std::string SelfExecutable();

}  // namespace platform
