// Failures of the platform layer's disk operations on request, so that tests
// can see how callers cope with a full disk. Only a build with
// TALVIK_TEST_HOOKS (the default, which the tests need) has them; in any
// other the platform layer's checks are constant false.
#pragma once

namespace talvik {

enum class PlatformOp { WRITE, SYNC_FILE, RENAME, SYNC_DIRECTORY, COUNT };

#ifdef TALVIK_TEST_HOOKS
// The operation succeeds `successes` more times, then fails `failures` times
// (-1: until cleared) and succeeds again. A failing write writes half its
// bytes first, as a full disk does.
void platform_inject_failure(PlatformOp op, int successes, int failures = -1);
void platform_clear_injected_failures();
// For the platform layers: whether the operation is to fail now (errno is
// then EIO; the layer sets the system's own error where it has another).
bool platform_injected_failure(PlatformOp op);
#else
inline bool platform_injected_failure(PlatformOp) { return false; }
#endif

}  // namespace talvik
