#include "tests/support/slowdown.h"

#ifndef QL_TEST_SLOWDOWN
#error "QL_TEST_SLOWDOWN is set by tests/support/CMakeLists.txt"
#endif

namespace qltest {

int Slowdown() {
    return QL_TEST_SLOWDOWN;
}

std::chrono::milliseconds Bound(std::chrono::milliseconds normal) {
    return normal * Slowdown();
}

int BoundMs(int normalMs) {
    return normalMs * Slowdown();
}

bool SanitizerBuild() {
#ifdef QL_TEST_SANITIZED
    return true;
#else
    return false;
#endif
}

}  // namespace qltest
