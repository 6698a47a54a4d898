// Debian's stb_image with only its BMP and GIF loaders, as the BMP and GIF
// decoders use it: the header's size checked before anything is allocated,
// then the pixels.
#pragma once

#include <cstddef>
#include <cstdint>

#include "picture/DecodePicture.h"

namespace talvik {

// The size from the header, allowed by picture_size_allowed, or logged why not.
bool stb_size_allowed(const char* format, const uint8_t* data, size_t size);
// The pixels as straight RGBA, or logged why not.
bool stb_load(const char* format, const uint8_t* data, size_t size, DecodedPicture* picture);

}  // namespace talvik
