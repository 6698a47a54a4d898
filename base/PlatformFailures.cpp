// The failure injection of the platform layer, shared by every platform.
#include <cerrno>

#include "base/PlatformFailures.h"

namespace talvik {

namespace {

// Remaining successes per operation (-1 never fails), then remaining
// failures (-1 without end).
int g_injected[int(PlatformOp::COUNT)] = {-1, -1, -1, -1};
int g_failures[int(PlatformOp::COUNT)] = {-1, -1, -1, -1};

}  // namespace

void platform_inject_failure(PlatformOp op, int successes, int failures) {
    g_injected[int(op)] = successes;
    g_failures[int(op)] = failures;
}

void platform_clear_injected_failures() {
    for (int& remaining : g_injected)
        remaining = -1;
    for (int& failures : g_failures)
        failures = -1;
}

bool platform_injected_failure(PlatformOp op) {
    int& remaining = g_injected[int(op)];
    if (remaining < 0)
        return false;
    if (remaining == 0) {
        int& failures = g_failures[int(op)];
        if (failures > 0 && --failures == 0)
            remaining = -1;
        errno = EIO;
        return true;
    }
    --remaining;
    return false;
}

}  // namespace talvik
