// Failures of the platform layer's disk operations on request, so that tests
// can see how callers cope with a full disk. The tests, benchmarks and
// fuzzers link the library that injects them (PlatformFailures.cpp); the
// shipped programs link the one whose check is always false
// (NoPlatformFailures.cpp), which has no way to ask for a failure.
#pragma once

namespace talvik {

enum class PlatformOp { WRITE, SYNC_FILE, RENAME, SYNC_DIRECTORY, COUNT };

// The operation succeeds `successes` more times, then fails `failures` times
// (-1: until cleared) and succeeds again. A failing write writes half its
// bytes first, as a full disk does. Test programs only.
void platform_inject_failure(PlatformOp op, int successes, int failures = -1);
void platform_clear_injected_failures();
// For the platform layers: whether the operation is to fail now (errno is
// then EIO; the layer sets the system's own error where it has another).
bool platform_injected_failure(PlatformOp op);

}  // namespace talvik
