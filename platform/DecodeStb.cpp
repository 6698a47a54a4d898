// Debian's stb_image, compiled here with only the BMP loader: the other
// formats we accept go to libraries that hold up under fuzzing.
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_BMP
#define STBI_NO_STDIO
#define STBI_NO_LINEAR
#define STBI_NO_HDR
#define STBI_MAX_DIMENSIONS MAX_PICTURE_SIDE

#include "DecodePicture.h"

#include <stb/stb_image.h>

#include <climits>

#include "Log.h"

bool decode_bmp(const uint8_t* data, size_t size, DecodedPicture* picture) {
    if (size > size_t(INT_MAX)) {
        log_message(LOG_ERROR, "BMP file too large");
        return false;
    }
    int width = 0, height = 0, channels = 0;
    // The header alone first: nothing is allocated for a size we refuse.
    if (!stbi_info_from_memory(data, int(size), &width, &height, &channels)) {
        log_message(LOG_ERROR, "BMP header: %s", stbi_failure_reason());
        return false;
    }
    if (!picture_size_allowed(width, height)) {
        log_message(LOG_ERROR, "BMP of %dx%d pixels refused", width, height);
        return false;
    }
    uint8_t* pixels = stbi_load_from_memory(data, int(size), &width, &height, &channels, 4);
    if (!pixels) {
        log_message(LOG_ERROR, "BMP: %s", stbi_failure_reason());
        return false;
    }
    picture->width = width;
    picture->height = height;
    picture->pixels = pixels;
    return true;
}
