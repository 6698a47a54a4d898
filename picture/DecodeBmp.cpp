// BMP files through stb_image, once the file is known to hold every row.
#include "picture/StbImage.h"

#include "base/ByteBuffer.h"
#include "base/Log.h"

namespace talvik {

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
    if (!stb_size_allowed("BMP", data, size))
        return false;
    if (!bmp_holds_its_rows(data, size)) {
        log_message(LOG_ERROR, "BMP file ends before its pixels");
        return false;
    }
    return stb_load("BMP", data, size, picture);
}

}  // namespace talvik
