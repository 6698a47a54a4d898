// Arbitrary bytes as a picture file in every mode. Seed with small PNG,
// JPEG, BMP and GIF files; the log stays closed so that nothing is printed.
#include <cstddef>
#include <cstdint>

#include "picture/LoadPicture.h"

using namespace talvik;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0 || size > UINT32_MAX)
        return 0;
    // The last byte picks the mode, so that both surface formats are built.
    PictureMode mode = data[size - 1] & 1 ? PICTURE_MODE_RGB24 : PICTURE_MODE_ARGB32;
    cairo_surface_t* surface = load_picture_surface("fuzz", data, size, mode);
    if (surface)
        cairo_surface_destroy(surface);
    return 0;
}
