/*
 * Holds one process-wide handler in an atomic; FaultPoint loads it once, so the null test and the
 * call see the same pointer.
 */
#include "updater/fault_point.h"

#include <atomic>

namespace updater {
namespace {

std::atomic<FaultPointHandler> g_handler{nullptr};

}  // namespace

void SetFaultPointHandler(FaultPointHandler handler) {
    g_handler.store(handler);
}

void FaultPoint(std::string_view point) {
    if (const FaultPointHandler handler = g_handler.load()) {
        handler(point);
    }
}

}  // namespace updater
