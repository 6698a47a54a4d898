// Recognises the format by its magic bytes and hands the bytes to its decoder.
#include "picture/DecodePicture.h"

#include <cstring>

#include "base/Log.h"

namespace talvik {

PictureFormat picture_format(const uint8_t* data, size_t size) {
    static const uint8_t PNG_MAGIC[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (size >= 8 && memcmp(data, PNG_MAGIC, 8) == 0)
        return PICTURE_FORMAT_PNG;
    if (size >= 3 && data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF)
        return PICTURE_FORMAT_JPEG;
    if (size >= 2 && data[0] == 'B' && data[1] == 'M')
        return PICTURE_FORMAT_BMP;
    if (size >= 6 && (memcmp(data, "GIF87a", 6) == 0 || memcmp(data, "GIF89a", 6) == 0))
        return PICTURE_FORMAT_GIF;
    return PICTURE_FORMAT_UNKNOWN;
}

bool picture_size_allowed(int64_t width, int64_t height) {
    return width >= 1 && height >= 1 && width <= MAX_PICTURE_SIDE && height <= MAX_PICTURE_SIDE &&
           uint64_t(width) * uint64_t(height) <= MAX_PICTURE_PIXELS;
}

bool decode_picture(const uint8_t* data, size_t size, DecodedPicture* picture) {
    switch (picture_format(data, size)) {
    case PICTURE_FORMAT_PNG: return decode_png(data, size, picture);
    case PICTURE_FORMAT_JPEG: return decode_jpeg(data, size, picture);
    case PICTURE_FORMAT_BMP: return decode_bmp(data, size, picture);
    case PICTURE_FORMAT_GIF: return decode_gif(data, size, picture);
    case PICTURE_FORMAT_UNKNOWN: break;
    }
    log_message(LOG_ERROR, "Not a PNG, JPEG, BMP or GIF picture");
    return false;
}

}  // namespace talvik
