// Resizing of cairo image surfaces: colour channels are filtered in linear
// light (the straight colour bytes taken as gamma 2.2) weighted by alpha,
// alpha linearly; every result pixel is validly premultiplied.
#pragma once

#include <cairo.h>

namespace talvik {

constexpr int MAX_RESAMPLE_SOURCE_SIZE = 16384;

// A new image surface of the source's format (ARGB32 or RGB24) and the given
// size with one reference for the caller, or null (logged) for another
// format, a source wider or higher than MAX_RESAMPLE_SOURCE_SIZE, a size
// below 1, an unknown filter name, or a target cairo cannot create. The rows
// are shared out over up to `threads` threads (0: one per core); the result
// is the same to the bit whatever their number.
cairo_surface_t* resample_picture_surface(cairo_surface_t* source, int width, int height, const char* filter_name,
                                          int threads = 0);

}  // namespace talvik
