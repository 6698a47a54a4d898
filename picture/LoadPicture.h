// Raster pictures from archive files as premultiplied cairo image surfaces.
#pragma once

#include <cairo.h>
#include <cstddef>
#include <cstdint>

namespace talvik {

enum PictureMode {
    PICTURE_MODE_DEFAULT = 0,  // ARGB32
    PICTURE_MODE_RGB24 = 1,
    PICTURE_MODE_ARGB32 = 2,
};

// A new surface with one reference owned by the caller, or null (logged)
// when the bytes are not a picture we decode or the picture is too large.
// The name is the one the log shows.
cairo_surface_t* load_picture_surface(const char* name, const uint8_t* bytes, size_t size, PictureMode mode);

// Straight RGBA bytes to cairo's premultiplied native words, count pixels.
void premultiply_row(uint32_t* dst, const uint8_t* src, int count);

}  // namespace talvik
