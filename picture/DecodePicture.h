// Decoding of picture bytes into straight RGBA. PICTURE_FORMATS lists the
// formats: each is recognised by its signature and goes to one decoder; the
// size is read from the header and checked before any pixel memory is
// allocated.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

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

// Releases a decoder's pixels: with delete[], or through the library that
// allocated them when release is set.
struct PixelRelease {
    void (*release)(uint8_t* pixels) = nullptr;
    void operator()(uint8_t* pixels) const {
        if (release)
            release(pixels);
        else
            delete[] pixels;
    }
};
using PicturePixels = std::unique_ptr<uint8_t[], PixelRelease>;

// Decoded pixels: red, green, blue, alpha per pixel, rows top to bottom,
// each width * 4 bytes; alpha 255 where the picture has none.
struct DecodedPicture {
    int width = 0;
    int height = 0;
    PicturePixels pixels;
};

// One format the loader decodes. The loader, the check of a contest folder
// and the refusal message all read these rows, so a format is added here.
struct PictureFormatRow {
    PictureFormat format;
    const char* name;           // as messages show it
    const char* extensions[3];  // lower case with the dot, ended by null
    bool (*has_signature)(const uint8_t* data, size_t size);
    bool (*decode)(const uint8_t* data, size_t size, DecodedPicture* picture);
};

// In the order the signatures are tried; the last row's name is null.
extern const PictureFormatRow PICTURE_FORMATS[];

PictureFormat picture_format(const uint8_t* data, size_t size);
bool picture_size_allowed(int64_t width, int64_t height);
// Fills picture or logs why not.
bool decode_picture(const uint8_t* data, size_t size, DecodedPicture* picture);

// One decoder per format; each refuses sizes that picture_size_allowed refuses.
bool decode_png(const uint8_t* data, size_t size, DecodedPicture* picture);
bool decode_jpeg(const uint8_t* data, size_t size, DecodedPicture* picture);
bool decode_bmp(const uint8_t* data, size_t size, DecodedPicture* picture);
bool decode_gif(const uint8_t* data, size_t size, DecodedPicture* picture);

}  // namespace talvik
