// Decoded RGBA rows into cairo's native premultiplied words.
#include "picture/LoadPicture.h"

#include <cstring>

#include "picture/DecodePicture.h"
#include "base/Log.h"

namespace talvik {

// Decodes a picture's bytes and converts them row by row straight into the memory of a new image
// surface. load_picture_surface runs the steps and premultiply_row picks the cheapest conversion
// for each stretch of pixels, with premultiply_pixel as the general case. Multiplying by 257 and
// shifting by 16 stands in for a rounded division by 255: colour 200 at alpha 128 gives 6611968 >>
// 16 = 100.
static inline uint32_t premultiply_pixel(const uint8_t* p) {
    uint32_t a = p[3];
    uint32_t r = (p[0] * a * 257 + 32768) >> 16;
    uint32_t g = (p[1] * a * 257 + 32768) >> 16;
    uint32_t b = (p[2] * a * 257 + 32768) >> 16;
    return a << 24 | r << 16 | g << 8 | b;
}

// The four bytes as one value, only ever compared for equality.
static inline uint32_t pixel_bits(const uint8_t* p) {
    // memcpy because the bytes need not be aligned for a uint32_t.
    uint32_t v;
    memcpy(&v, p, 4);
    return v;
}

void premultiply_row(uint32_t* dst, const uint8_t* src, int count) {
    int i = 0;
    // Both tests look at two pixels, so a last single one is left for the end; a count of 0 writes
    // nothing.
    while (i + 1 < count) {
        const uint8_t* p = src + 4 * i;
        if (p[3] == 255 && p[7] == 255) {
            // An opaque run needs no multiplication: red and blue change places.
            do {
                // Same word as premultiply_pixel gives, since alpha 255 leaves each colour
                // unchanged.
                dst[i] = 0xFF000000u | uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
                ++i;
                p += 4;
            } while (i < count && p[3] == 255);
        } else if (pixel_bits(p) == pixel_bits(p + 4)) {
            // A run of equal pixels shares one converted word.
            uint32_t bits = pixel_bits(p);
            uint32_t word = premultiply_pixel(p);
            do {
                dst[i] = word;
                ++i;
                p += 4;
            } while (i < count && pixel_bits(p) == bits);
        } else {
            // Neither pixel starts a run together with the other, so both are converted singly.
            dst[i] = premultiply_pixel(p);
            dst[i + 1] = premultiply_pixel(p + 4);
            i += 2;
        }
    }
    if (i < count)
        dst[i] = premultiply_pixel(src + 4 * i);
}

cairo_surface_t* load_picture_surface(const char* name, const uint8_t* bytes, size_t size, PictureMode mode) {
    cairo_format_t format = CAIRO_FORMAT_ARGB32;
    switch (mode) {
    // Colours are still multiplied by alpha, so transparent parts turn out as if over black.
    case PICTURE_MODE_RGB24: format = CAIRO_FORMAT_RGB24; break;
    case PICTURE_MODE_DEFAULT:
    case PICTURE_MODE_ARGB32: break;
    default: ASSERT_MSG(false, "Unexpected mode: %d", int(mode));
    }

    DecodedPicture picture;
    if (!decode_picture(bytes, size, &picture)) {
        log_message(LOG_ERROR, "Could not decode picture '%s'", name);
        return nullptr;
    }
    cairo_surface_t* surface = cairo_image_surface_create(format, picture.width, picture.height);
    // cairo reports failure through the surface's status, not by a null pointer.
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        log_message(LOG_ERROR, "Could not create a %dx%d surface for '%s': %s", picture.width, picture.height, name,
                    cairo_status_to_string(cairo_surface_status(surface)));
        cairo_surface_destroy(surface);
        return nullptr;
    }
    cairo_surface_flush(surface);
    // The stride comes from cairo, while decoded rows are packed at width * 4 bytes.
    int stride = cairo_image_surface_get_stride(surface);
    uint8_t* data = cairo_image_surface_get_data(surface);
    size_t row_bytes = size_t(picture.width) * 4;
    for (int y = 0; y < picture.height; ++y)
        premultiply_row(reinterpret_cast<uint32_t*>(data + size_t(y) * stride),
                        picture.pixels.get() + size_t(y) * row_bytes, picture.width);
    // Tells cairo that the pixels were changed behind its back.
    cairo_surface_mark_dirty(surface);
    return surface;
}

}  // namespace talvik
