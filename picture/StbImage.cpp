// Debian's stb_image, compiled once with only its BMP and GIF loaders. Its
// PNG and JPEG loaders fail under fuzzing (a use after free and writes past
// the Huffman tables in JPEG, allocations of gigabytes from a few bytes of
// PNG), so those formats go to libpng and TurboJPEG instead.
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_BMP
#define STBI_ONLY_GIF
#define STBI_NO_STDIO
#define STBI_NO_LINEAR
#define STBI_NO_HDR
#define STBI_MAX_DIMENSIONS talvik::MAX_PICTURE_SIDE

#include "picture/StbImage.h"

#include <stb/stb_image.h>

#include <climits>

#include "base/Log.h"

namespace talvik {

namespace {

// stb_image's pixels go back to it.
void release_stb_pixels(uint8_t* pixels) { stbi_image_free(pixels); }

}  // namespace

// The size from the header, checked before anything is allocated.
bool stb_size_allowed(const char* format, const uint8_t* data, size_t size) {
    if (size > size_t(INT_MAX)) {
        log_message(LOG_ERROR, "%s file too large", format);
        return false;
    }
    int width = 0, height = 0, channels = 0;
    if (!stbi_info_from_memory(data, int(size), &width, &height, &channels)) {
        log_message(LOG_ERROR, "%s header: %s", format, stbi_failure_reason());
        return false;
    }
    // A BMP stored top-down gives its height negative.
    if (!picture_size_allowed(width, height < 0 ? -int64_t(height) : height)) {
        log_message(LOG_ERROR, "%s of %dx%d pixels refused", format, width, height);
        return false;
    }
    return true;
}

bool stb_load(const char* format, const uint8_t* data, size_t size, DecodedPicture* picture) {
    int width = 0, height = 0, channels = 0;
    uint8_t* pixels = stbi_load_from_memory(data, int(size), &width, &height, &channels, 4);
    if (!pixels) {
        log_message(LOG_ERROR, "%s: %s", format, stbi_failure_reason());
        return false;
    }
    picture->width = width;
    picture->height = height;
    picture->pixels = PicturePixels(pixels, PixelRelease{release_stb_pixels});
    return true;
}

}  // namespace talvik
