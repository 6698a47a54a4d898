// Bytes with one picture format's signature through that format's decoder
// and through the whole loader in both surface modes. (The loader picks the
// decoder by the signature; the BMP decoder, built on a library that
// recognises GIF too, would otherwise decode GIF bytes without the GIF
// checks.)
#pragma once

#include <cairo.h>
#include <cstdlib>
#include <initializer_list>

#include "picture/DecodePicture.h"
#include "picture/LoadPicture.h"

using namespace talvik;

inline void fuzz_picture_format(const uint8_t* data, size_t size, PictureFormat format,
                                bool (*decode)(const uint8_t*, size_t, DecodedPicture*)) {
    if (size == 0 || size > (1u << 20) || picture_format(data, size) != format)
        return;
    DecodedPicture picture;
    if (decode(data, size, &picture)) {
        if (!picture.pixels || !picture_size_allowed(picture.width, picture.height))
            abort();
        // The pixel block must hold every row.
        volatile uint8_t sink = picture.pixels[size_t(picture.width) * picture.height * 4 - 1];
        (void)sink;
    }
    for (PictureMode mode : {PICTURE_MODE_RGB24, PICTURE_MODE_ARGB32}) {
        cairo_surface_t* surface = load_picture_surface("fuzz", data, size, mode);
        if (surface)
            cairo_surface_destroy(surface);
    }
}
