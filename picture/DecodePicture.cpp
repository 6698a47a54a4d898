// The table of picture formats: the signature picks the row, the row's
// decoder reads the bytes.
#include "picture/DecodePicture.h"

#include <cstdio>
#include <cstring>

#include "base/Log.h"

namespace talvik {

namespace {

bool png_signature(const uint8_t* data, size_t size) {
    static const uint8_t PNG_MAGIC[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    // In this and the other signature tests the size is checked first, so short or empty data is
    // no match and is not read past its end.
    return size >= 8 && memcmp(data, PNG_MAGIC, 8) == 0;
}

bool jpeg_signature(const uint8_t* data, size_t size) {
    return size >= 3 && data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF;
}

bool bmp_signature(const uint8_t* data, size_t size) { return size >= 2 && data[0] == 'B' && data[1] == 'M'; }

bool gif_signature(const uint8_t* data, size_t size) {
    return size >= 6 && (memcmp(data, "GIF87a", 6) == 0 || memcmp(data, "GIF89a", 6) == 0);
}

// The first matching row wins; null means that no signature matched. The walk ends at the row
// without a name.
const PictureFormatRow* format_row(const uint8_t* data, size_t size) {
    for (const PictureFormatRow* row = PICTURE_FORMATS; row->name; ++row)
        if (row->has_signature(data, size))
            return row;
    return nullptr;
}

}  // namespace

// The nameless row must stay last, since the loops over the table stop there.
const PictureFormatRow PICTURE_FORMATS[] = {
    {PICTURE_FORMAT_PNG, "PNG", {".png"}, png_signature, decode_png},
    {PICTURE_FORMAT_JPEG, "JPEG", {".jpg", ".jpeg"}, jpeg_signature, decode_jpeg},
    {PICTURE_FORMAT_BMP, "BMP", {".bmp"}, bmp_signature, decode_bmp},
    {PICTURE_FORMAT_GIF, "GIF", {".gif"}, gif_signature, decode_gif},
    {PICTURE_FORMAT_UNKNOWN, nullptr, {}, nullptr, nullptr},
};

PictureFormat picture_format(const uint8_t* data, size_t size) {
    const PictureFormatRow* row = format_row(data, size);
    return row ? row->format : PICTURE_FORMAT_UNKNOWN;
}

// Both sides are checked before the product, so a negative side is refused before its cast to
// unsigned could make it huge.
bool picture_size_allowed(int64_t width, int64_t height) {
    return width >= 1 && height >= 1 && width <= MAX_PICTURE_SIDE && height <= MAX_PICTURE_SIDE &&
           uint64_t(width) * uint64_t(height) <= MAX_PICTURE_PIXELS;
}

bool decode_picture(const uint8_t* data, size_t size, DecodedPicture* picture) {
    if (const PictureFormatRow* row = format_row(data, size))
        return row->decode(data, size, picture);
    // "Not a PNG, JPEG, BMP or GIF picture", the names from the table.
    char names[128] = "";
    size_t used = 0;
    // snprintf returns the full length even when it cuts the text, so used may pass the end of
    // names; the loop test then stops before the remaining size wraps round.
    for (const PictureFormatRow* row = PICTURE_FORMATS; row->name && used < sizeof(names); ++row) {
        // A null name in the next row marks the last format, here GIF, which gets " or " instead
        // of a comma.
        const char* joint = row == PICTURE_FORMATS ? "" : row[1].name ? ", " : " or ";
        used += size_t(snprintf(names + used, sizeof(names) - used, "%s%s", joint, row->name));
    }
    log_message(LOG_ERROR, "Not a %s picture", names);
    return false;
}

}  // namespace talvik
