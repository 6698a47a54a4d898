// Running out of memory, one policy per layer:
// - Host code (base/, storage/, picture/, svg/, host/): a failure like any
//   other. The function logs "<what>: out of memory" at error level and
//   returns its documented failure (false, null, the image not drawn). No C++
//   exception leaves a function that C code calls (expat, cairo, a thread's
//   start) or that the Lua glue calls: it would unwind through C frames that
//   know nothing of it, and the process would end. Nothing aborts for want
//   of memory.
// - Lua glue (lua/): a host failure becomes the method's documented script
//   error; memory the glue itself cannot get raises "not enough memory",
//   Lua's own text for its allocation failures, so that a script sees one
//   message whichever allocator ran out.
// Owned memory, one rule per layer:
// - base/, storage/, picture/, svg/, host/ and tools/: owned strings and
//   arrays are std::string, std::vector or std::unique_ptr, since no Lua
//   error unwinds their frames; a function that the glue or C code calls
//   catches what they throw (run_nothrow) and returns its failure. Large
//   blocks that are written whole come from new (std::nothrow) T[n], not
//   zero-filled; malloc and free appear only where a C library hands over
//   or takes back its own memory.
// - lua/: where a Lua error can unwind, only trivially destructible
//   records, with their memory in a userdata (freed by its finaliser) or on
//   the Lua stack; C++ objects only in frames no Lua error crosses.
#pragma once

#include "base/Log.h"

#include <exception>
#include <new>

namespace talvik {

// Runs body, C++ code that may throw (containers, new), and reports whether
// it completed; an exception stops here, logged as "<what>: out of memory"
// or "<what>: " and its text.
template <class F>
bool run_nothrow(const char* what, F&& body) noexcept {
    try {
        body();
        return true;
    } catch (const std::bad_alloc&) {
        log_message(LOG_ERROR, "%s: out of memory", what);
    } catch (const std::exception& e) {
        log_message(LOG_ERROR, "%s: %s", what, e.what());
    }
    return false;
}

}  // namespace talvik
