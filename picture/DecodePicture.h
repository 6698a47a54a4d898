// Decoding of PNG, JPEG, BMP and GIF bytes into straight RGBA. Each format
// is recognised by its magic bytes and goes to one decoder; the size is read
// from the header and checked before any pixel memory is allocated.
#pragma once

#include <cstddef>
#include <cstdint>

namespace talvik {

enum PictureFormat {
    PICTURE_FORMAT_UNKNOWN,
    PICTURE_FORMAT_PNG,
    PICTURE_FORMAT_JPEG,
    PICTURE_FORMAT_BMP,
    PICTURE_FORMAT_GIF,
};

constexpr int MAX_PICTURE_SIDE = 16384;
constexpr uint64_t MAX_PICTURE_PIXELS = uint64_t(1) << 28;

// Decoded pixels: red, green, blue, alpha per pixel, rows top to bottom,
// each width * 4 bytes; alpha 255 where the picture has none.
struct DecodedPicture {
    int width = 0;
    int height = 0;
    uint8_t* pixels = nullptr;  // malloc'ed
};

PictureFormat picture_format(const uint8_t* data, size_t size);
bool picture_size_allowed(int64_t width, int64_t height);
// Fills picture (pixels owned by the caller, release with free) or logs why not.
bool decode_picture(const uint8_t* data, size_t size, DecodedPicture* picture);

// One decoder per format; each refuses sizes that picture_size_allowed refuses.
bool decode_png(const uint8_t* data, size_t size, DecodedPicture* picture);
bool decode_jpeg(const uint8_t* data, size_t size, DecodedPicture* picture);
bool decode_bmp(const uint8_t* data, size_t size, DecodedPicture* picture);
bool decode_gif(const uint8_t* data, size_t size, DecodedPicture* picture);

}  // namespace talvik
