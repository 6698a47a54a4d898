// The shipped programs' platform layer: no failure is ever injected.
#include "base/PlatformFailures.h"

namespace talvik {

bool platform_injected_failure(PlatformOp) { return false; }

}  // namespace talvik
