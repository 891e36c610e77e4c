// How long tests wait, and how big their largest cases are, in this build.
//
// A test waits for an event (a request logged, a window shown, a process ended) and gives up only
// after a bound that is there to end a run that hangs. The wait ends as soon as the event comes,
// so bounds are generous and cost nothing when all is well; no verdict depends on how fast the
// machine is. A build that runs slower stretches every bound by its slowdown: the sanitizer build
// sets one (QL_TEST_SLOWDOWN in cmake/QlTesting.cmake), which also stretches ctest's time limit of
// every test.
#pragma once

#include <chrono>

namespace qltest {

// How many times longer than in the normal build anything takes in this build: 1 there.
int Slowdown();

// A bound that suits the normal build, stretched by Slowdown().
std::chrono::milliseconds Bound(std::chrono::milliseconds normal);
int BoundMs(int normalMs);

// Whether AddressSanitizer and UndefinedBehaviorSanitizer instrument this build. A case that
// exists to show behaviour at scale runs at a smaller size there that still shows the behaviour,
// and says so.
bool SanitizerBuild();

}  // namespace qltest
