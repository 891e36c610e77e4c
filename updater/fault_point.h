// Named points in the update's flow where a test may step in (to end the updater there, say).
//
// The shipped program never sets a handler, so FaultPoint does nothing in it. Only test programs
// built from the updater's library (tests/updater) set one.
#pragma once

#include <string_view>

namespace updater {

using FaultPointHandler = void (*)(std::string_view point);

// Sets the handler that FaultPoint calls; nullptr removes it.
void SetFaultPointHandler(FaultPointHandler handler);

// Calls the handler with `point` when one is set.
void FaultPoint(std::string_view point);

}  // namespace updater
