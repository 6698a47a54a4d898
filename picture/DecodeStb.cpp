// Debian's stb_image, compiled here with only its BMP and GIF loaders. Its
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

#include "picture/DecodePicture.h"

#include <stb/stb_image.h>

#include <climits>

#include "base/ByteBuffer.h"
#include "base/Log.h"

namespace talvik {

// The size from the header, checked before anything is allocated.
static bool read_allowed_size(const char* format, const uint8_t* data, size_t size) {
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

static bool load(const char* format, const uint8_t* data, size_t size, DecodedPicture* picture) {
    int width = 0, height = 0, channels = 0;
    uint8_t* pixels = stbi_load_from_memory(data, int(size), &width, &height, &channels, 4);
    if (!pixels) {
        log_message(LOG_ERROR, "%s: %s", format, stbi_failure_reason());
        return false;
    }
    picture->width = width;
    picture->height = height;
    picture->pixels = pixels;
    return true;
}

// stb reads zeros past the end of a short BMP; a file must hold its
// headers and every row (only the last row's padding may be missing).
static bool bmp_holds_its_rows(const uint8_t* data, size_t size) {
    if (size < 30)
        return false;
    uint32_t header = read_u32_le(data + 14);
    int64_t width, height;
    uint32_t bits;
    if (header == 12) {  // the old OS/2 header: 16-bit sizes
        width = data[18] | data[19] << 8;
        height = data[20] | data[21] << 8;
        bits = data[24] | data[25] << 8;
    } else {
        width = int32_t(read_u32_le(data + 18));
        height = int32_t(read_u32_le(data + 22));
        bits = data[28] | data[29] << 8;
    }
    height = height < 0 ? -height : height;
    uint64_t row = (uint64_t(width) * bits + 31) / 32 * 4;
    uint64_t last_row = (uint64_t(width) * bits + 7) / 8;
    return size >= 14 + uint64_t(header) + row * uint64_t(height - 1) + last_row;
}

bool decode_bmp(const uint8_t* data, size_t size, DecodedPicture* picture) {
    if (!read_allowed_size("BMP", data, size))
        return false;
    if (!bmp_holds_its_rows(data, size)) {
        log_message(LOG_ERROR, "BMP file ends before its pixels");
        return false;
    }
    return load("BMP", data, size, picture);
}

// A code of w bits stands for at most 2^w pixels and codes have at most 12
// bits, so n bytes of LZW data carry at most n * 8 * 4096 / 12 pixels.
static bool lzw_can_carry(uint64_t data_bytes, uint64_t pixels) { return pixels * 3 <= data_bytes * 8192; }

// Walks the blocks up to the first frame and its LZW data without decoding.
// The decoder allocates its canvas (nine bytes per pixel of the logical
// screen) before it looks for a frame; a file with no first frame, or with
// too little data to fill its screen, is refused before that.
static bool gif_first_frame_fills(const uint8_t* data, size_t size) {
    if (size < 13) {
        log_message(LOG_ERROR, "GIF has no frame");
        return false;
    }
    uint64_t screen = uint64_t(data[6] | data[7] << 8) * uint64_t(data[8] | data[9] << 8);
    size_t at = 13;
    if (data[10] & 0x80)
        at += 3u << ((data[10] & 7) + 1);
    // Extensions before the frame: a label, then sub-blocks up to an empty one.
    while (at + 1 < size && data[at] == 0x21) {
        at += 2;
        while (at < size && data[at] != 0)
            at += size_t(data[at]) + 1;
        ++at;
    }
    if (at + 10 > size || data[at] != 0x2C) {
        log_message(LOG_ERROR, "GIF has no frame");
        return false;
    }
    uint64_t frame = uint64_t(data[at + 5] | data[at + 6] << 8) * uint64_t(data[at + 7] | data[at + 8] << 8);
    uint8_t flags = data[at + 9];
    at += 10;
    if (flags & 0x80)
        at += 3u << ((flags & 7) + 1);
    ++at;  // the LZW minimum code size
    uint64_t lzw_bytes = 0;
    while (at < size && data[at] != 0) {
        size_t block = data[at];
        lzw_bytes += block < size - at - 1 ? block : size - at - 1;
        at += block + 1;
    }
    if (!lzw_can_carry(lzw_bytes, frame) || !lzw_can_carry(lzw_bytes, screen)) {
        log_message(LOG_ERROR, "GIF frame data of %llu bytes cannot fill its picture", (unsigned long long)lzw_bytes);
        return false;
    }
    return true;
}

// The first frame only, on the logical screen.
bool decode_gif(const uint8_t* data, size_t size, DecodedPicture* picture) {
    return read_allowed_size("GIF", data, size) && gif_first_frame_fills(data, size) &&
           load("GIF", data, size, picture);
}

}  // namespace talvik
