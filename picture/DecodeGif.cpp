// GIF files through stb_image, once the first frame's data could fill its
// picture.
#include "picture/StbImage.h"

#include "base/Log.h"

namespace talvik {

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
    return stb_size_allowed("GIF", data, size) && gif_first_frame_fills(data, size) &&
           stb_load("GIF", data, size, picture);
}

}  // namespace talvik
