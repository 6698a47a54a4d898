// Failures of the platform layer's disk operations on request, so that tests
// can see how callers cope with a full disk. The tests, benchmarks and
// fuzzers link the library that injects them (PlatformFailures.cpp); the
// shipped programs link the one whose check is always false
// (NoPlatformFailures.cpp), which has no way to ask for a failure.
#pragma once

namespace talvik {

// RENAME fails both moves, the one that replaces and the one to a free
// name. NO_REPLACE_REFUSED is a file system that refuses a move keeping
// the file of the new name, as some network ones do: Linux then moves by a
// link and an unlink (Windows has no other way and ignores it).
enum class PlatformOp { WRITE, SYNC_FILE, RENAME, NO_REPLACE_REFUSED, COUNT };

// The operation succeeds `successes` more times, then fails `failures` times
// (-1: until cleared) and succeeds again. A failing write writes half its
// bytes first, as a full disk does. Test programs only.
void platform_inject_failure(PlatformOp op, int successes, int failures = -1);
void platform_clear_injected_failures();
// For the platform layers: whether the operation is to fail now (errno is
// then EIO; the layer sets the system's own error where it has another).
bool platform_injected_failure(PlatformOp op);

}  // namespace talvik
