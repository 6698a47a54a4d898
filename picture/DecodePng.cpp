// PNG through libpng, with the transforms that give 8-bit RGBA in every case.
// libpng reports errors by longjmp: nothing in read_png, where it lands, has
// a destructor, and what it allocates is held by its caller's PngBuffers.
#include <png.h>

#include <cstring>
#include <memory>
#include <new>

#include "picture/DecodePicture.h"
#include "base/Log.h"

namespace talvik {

namespace {

// The ancillary chunks libpng knows; the decoder keeps only IHDR, PLTE, tRNS,
// IDAT and IEND.
const png_byte UNNEEDED_CHUNKS[] =
    "bKGD\0cHRM\0eXIf\0gAMA\0hIST\0iCCP\0iTXt\0oFFs\0pCAL\0pHYs\0sBIT\0sCAL\0sPLT\0sRGB\0tEXt\0tIME\0zTXt";
constexpr int UNNEEDED_CHUNK_COUNT = 17;

struct PngSource {
    const uint8_t* data;
    size_t size;
    size_t offset;
};

struct PngBuffers {
    PicturePixels pixels;
    std::unique_ptr<png_bytep[]> rows;
};

void read_source(png_structp png, png_bytep out, png_size_t count) {
    PngSource* source = static_cast<PngSource*>(png_get_io_ptr(png));
    if (count > source->size - source->offset)
        png_error(png, "file ends too early");
    memcpy(out, source->data + source->offset, count);
    source->offset += count;
}

void on_error(png_structp png, png_const_charp message) {
    log_message(LOG_ERROR, "PNG: %s", message);
    png_longjmp(png, 1);
}

void on_warning(png_structp, png_const_charp message) { log_message(LOG_TRACE, "PNG: %s", message); }

bool read_png(png_structp png, png_infop info, PngBuffers* buffers, DecodedPicture* picture) {
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_read_info(png, info);
    png_uint_32 width = png_get_image_width(png, info);
    png_uint_32 height = png_get_image_height(png, info);
    if (!picture_size_allowed(width, height)) {
        log_message(LOG_ERROR, "PNG of %ux%u pixels refused", unsigned(width), unsigned(height));
        return false;
    }
    // Deflate gives at most 1032 bytes for each byte it reads, so a file too
    // short for its rows is refused before their memory is allocated.
    uint64_t stored_bytes = uint64_t(png_get_rowbytes(png, info)) * height;
    if (stored_bytes > uint64_t(1032) * static_cast<PngSource*>(png_get_io_ptr(png))->size) {
        log_message(LOG_ERROR, "PNG of %ux%u pixels is too short for its rows", unsigned(width), unsigned(height));
        return false;
    }
    int color_type = png_get_color_type(png, info);
    bool has_alpha = (color_type & PNG_COLOR_MASK_ALPHA) || png_get_valid(png, info, PNG_INFO_tRNS);
    png_set_expand(png);
    png_set_strip_16(png);
    png_set_gray_to_rgb(png);
    if (!has_alpha)
        png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    size_t row_bytes = size_t(width) * 4;
    if (png_get_rowbytes(png, info) != row_bytes) {
        log_message(LOG_ERROR, "PNG: unexpected row layout");
        return false;
    }
    // Left unset: libpng writes every row.
    buffers->pixels.reset(new (std::nothrow) uint8_t[row_bytes * height]);
    buffers->rows.reset(new (std::nothrow) png_bytep[height]);
    if (!buffers->pixels || !buffers->rows) {
        log_message(LOG_ERROR, "No memory for a %ux%u PNG", unsigned(width), unsigned(height));
        return false;
    }
    for (png_uint_32 y = 0; y < height; ++y)
        buffers->rows[y] = buffers->pixels.get() + y * row_bytes;
    png_read_image(png, buffers->rows.get());
    picture->width = int(width);
    picture->height = int(height);
    return true;
}

}  // namespace

bool decode_png(const uint8_t* data, size_t size, DecodedPicture* picture) {
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, on_error, on_warning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info) {
        log_message(LOG_ERROR, "PNG: no memory for the decoder");
        png_destroy_read_struct(&png, nullptr, nullptr);
        return false;
    }
    // The limit is checked again before allocation; libpng's own stops the
    // header early.
    png_set_user_limits(png, MAX_PICTURE_SIDE, MAX_PICTURE_SIDE);
    // libpng reads an ancillary chunk it handles whole, into a buffer of the
    // length the chunk claims (it only warns when that is beyond its limit).
    // The pixels need none of them, so all are skipped unread.
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, nullptr, 0);
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, UNNEEDED_CHUNKS, UNNEEDED_CHUNK_COUNT);
    PngSource source = {data, size, 0};
    png_set_read_fn(png, &source, read_source);
    PngBuffers buffers;
    bool ok = read_png(png, info, &buffers, picture);
    png_destroy_read_struct(&png, &info, nullptr);
    if (!ok)
        return false;
    picture->pixels = std::move(buffers.pixels);
    return true;
}

}  // namespace talvik
