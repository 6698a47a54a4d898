// What every reader or writer of a cairo surface's pixel memory checks first.
#pragma once

#include <cairo.h>

namespace talvik {

// Whether the surface has been finished. cairo keeps handing out the pointer
// to the pixels a finished surface no longer has (they are freed, or belong
// to a buffer that may be gone, like a window's back buffer after its
// paint), so every reader or writer of pixel memory asks this first.
bool surface_is_finished(cairo_surface_t* surface);

}  // namespace talvik
