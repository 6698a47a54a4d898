// The failure injection of the platform layer, shared by every platform.
#include <cerrno>

#include "base/PlatformFailures.h"

namespace talvik {

namespace {

// Remaining successes per operation; -1 never fails.
int g_injected[int(PlatformOp::COUNT)] = {-1, -1, -1, -1};

}  // namespace

void platform_inject_failure(PlatformOp op, int successes) { g_injected[int(op)] = successes; }

void platform_clear_injected_failures() {
    for (int& remaining : g_injected)
        remaining = -1;
}

bool platform_injected_failure(PlatformOp op) {
    int& remaining = g_injected[int(op)];
    if (remaining < 0)
        return false;
    if (remaining == 0) {
        errno = EIO;
        return true;
    }
    --remaining;
    return false;
}

}  // namespace talvik
