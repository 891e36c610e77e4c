// Starting a program of the program folder again with administrator rights.
#pragma once

#include <string>

namespace platform {

// Starts `program` (for example "./update") with root rights through pkexec, in `folder`, and
// does not wait for it. The elevated copy gets the user's display (DISPLAY, XAUTHORITY), the
// language, the process code page (QL_CODEPAGE), Qt's platform choice and the proxy settings, so
// that it looks and behaves like the program that asked. The folder and the program are handed
// over as arguments of a fixed shell script, never inside its text.
//
// The command that is started:
//   pkexec /usr/bin/env NAME=value... /bin/sh -c 'cd -- "$1" && exec "$2"' sh <folder> <program>
//
// When the environment variable QL_ELEVATE_COMMAND names a program, that program is started in
// place of pkexec with the same arguments (tests use it to stand in for the elevation prompt).
//
// Returns true when the command was started; whether the user agreed is not known here.
bool StartElevated(const std::string& folder, const std::string& program);

}  // namespace platform
