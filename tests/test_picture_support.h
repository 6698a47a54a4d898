// Picture files of every accepted format, written with real encoders
// (stb_image_write, libpng, TurboJPEG, giflib), and the pixel words of a
// loaded picture: what the picture tests share. Include it in one source
// file of a test program (it holds stb_image_write's implementation).
#pragma once

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>

#include <cairo.h>
#include <gif_lib.h>
#include <gtest/gtest.h>
#include <png.h>
#include <turbojpeg.h>
#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "picture/DecodePicture.h"
#include "picture/LoadPicture.h"

namespace picture_test {

using namespace talvik;

using Bytes = std::string;

inline void append_to(void* context, void* data, int size) {
    static_cast<Bytes*>(context)->append(static_cast<const char*>(data), size_t(size));
}

inline Bytes stb_png(int w, int h, int channels, const std::vector<uint8_t>& pixels) {
    Bytes out;
    stbi_write_png_to_func(append_to, &out, w, h, channels, pixels.data(), w * channels);
    return out;
}

inline Bytes stb_bmp(int w, int h, int channels, const std::vector<uint8_t>& pixels) {
    Bytes out;
    stbi_write_bmp_to_func(append_to, &out, w, h, channels, pixels.data());
    return out;
}

// TurboJPEG writes the JPEG files (stb_image_write's JPEG writer shifts
// negative values, which the sanitizer build stops at).
inline Bytes tj_jpeg(int w, int h, int pixel_format, const std::vector<uint8_t>& pixels, int subsampling = TJSAMP_444) {
    tjhandle handle = tjInitCompress();
    unsigned char* jpeg = nullptr;
    unsigned long size = 0;
    int status = tjCompress2(handle, pixels.data(), w, 0, h, pixel_format, &jpeg, &size, subsampling, 100, 0);
    EXPECT_EQ(status, 0) << tjGetErrorStr2(handle);
    Bytes file = status == 0 ? Bytes(reinterpret_cast<const char*>(jpeg), size) : Bytes();
    tjFree(jpeg);
    tjDestroy(handle);
    return file;
}

inline Bytes jpeg_file(int w, int h, int channels, const std::vector<uint8_t>& pixels) {
    return channels == 1 ? tj_jpeg(w, h, TJPF_GRAY, pixels, TJSAMP_GRAY) : tj_jpeg(w, h, TJPF_RGB, pixels);
}

inline void png_append(png_structp png, png_bytep data, png_size_t size) {
    static_cast<Bytes*>(png_get_io_ptr(png))->append(reinterpret_cast<const char*>(data), size);
}

struct PngLayout {
    int width, height, color_type, bit_depth;
    bool interlaced;
    std::vector<uint8_t> rows;  // packed rows as libpng takes them
    std::vector<png_color> palette;
    std::vector<uint8_t> transparency;    // tRNS entries for palettes
    png_color_16 transparent_color = {};  // tRNS colour for gray and RGB
    bool has_transparent_color = false;
};

inline PngLayout png_layout(int width, int height, int color_type, int bit_depth, std::vector<uint8_t> rows,
                            std::vector<png_color> palette = {}, std::vector<uint8_t> transparency = {},
                            bool interlaced = false) {
    PngLayout layout;
    layout.width = width;
    layout.height = height;
    layout.color_type = color_type;
    layout.bit_depth = bit_depth;
    layout.interlaced = interlaced;
    layout.rows = std::move(rows);
    layout.palette = std::move(palette);
    layout.transparency = std::move(transparency);
    return layout;
}

inline Bytes libpng_file(const PngLayout& layout) {
    Bytes out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        ADD_FAILURE() << "libpng could not write the test file";
        png_destroy_write_struct(&png, &info);
        return Bytes();
    }
    png_set_write_fn(png, &out, png_append, nullptr);
    png_set_IHDR(png, info, layout.width, layout.height, layout.bit_depth, layout.color_type,
                 layout.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    if (!layout.palette.empty())
        png_set_PLTE(png, info, layout.palette.data(), int(layout.palette.size()));
    if (!layout.transparency.empty())
        png_set_tRNS(png, info, layout.transparency.data(), int(layout.transparency.size()), nullptr);
    if (layout.has_transparent_color)
        png_set_tRNS(png, info, nullptr, 0, &layout.transparent_color);
    png_write_info(png, info);
    size_t row_bytes = layout.rows.size() / size_t(layout.height);
    std::vector<png_bytep> rows(size_t(layout.height));
    for (int y = 0; y < layout.height; ++y)
        rows[size_t(y)] = const_cast<png_bytep>(layout.rows.data() + size_t(y) * row_bytes);
    png_write_image(png, rows.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

inline int gif_append(GifFileType* gif, const GifByteType* data, int size) {
    static_cast<Bytes*>(gif->UserData)->append(reinterpret_cast<const char*>(data), size_t(size));
    return size;
}

// A 4x3 screen with one 2x2 frame at (1, 1); palette index 3 transparent.
inline Bytes giflib_file(bool interlaced) {
    Bytes out;
    int error = 0;
    GifFileType* gif = EGifOpen(&out, gif_append, &error);
    EGifSetGifVersion(gif, true);
    GifColorType colors[4] = {{0, 0, 0}, {255, 0, 0}, {0, 255, 0}, {10, 20, 30}};
    ColorMapObject* map = GifMakeMapObject(4, colors);
    EGifPutScreenDesc(gif, 4, 3, 2, 0, map);
    GifByteType control[4] = {1, 0, 0, 3};  // transparent flag, delay 0, index 3
    EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, control);
    EGifPutImageDesc(gif, 1, 1, 2, 2, interlaced, nullptr);
    GifPixelType row0[2] = {1, 2}, row1[2] = {3, 1};
    EGifPutLine(gif, row0, 2);
    EGifPutLine(gif, row1, 2);
    EGifCloseFile(gif, &error);
    GifFreeMapObject(map);
    return out;
}

// The surface's words, row by row, or empty when nothing was loaded.
inline std::vector<uint32_t> load_words(const Bytes& bytes, PictureMode mode = PICTURE_MODE_DEFAULT,
                                        int* width = nullptr, int* height = nullptr) {
    // A view of nothing still needs a valid pointer.
    static const uint8_t none = 0;
    const uint8_t* input = bytes.empty() ? &none : reinterpret_cast<const uint8_t*>(bytes.data());
    cairo_surface_t* surface = load_picture_surface("picture", input, bytes.size(), mode);
    std::vector<uint32_t> words;
    if (!surface)
        return words;
    EXPECT_EQ(cairo_image_surface_get_format(surface),
              mode == PICTURE_MODE_RGB24 ? CAIRO_FORMAT_RGB24 : CAIRO_FORMAT_ARGB32);
    int w = cairo_image_surface_get_width(surface), h = cairo_image_surface_get_height(surface);
    int stride = cairo_image_surface_get_stride(surface);
    const uint8_t* data = cairo_image_surface_get_data(surface);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint32_t word;
            memcpy(&word, data + size_t(y) * stride + size_t(x) * 4, 4);
            words.push_back(word);
        }
    if (width)
        *width = w;
    if (height)
        *height = h;
    cairo_surface_destroy(surface);
    return words;
}

inline uint32_t plain_word(uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
    auto mul = [a](uint8_t c) { return uint32_t((c * a * 257 + 32768) >> 16); };
    return uint32_t(a) << 24 | mul(r) << 16 | mul(g) << 8 | mul(b);
}

// One opaque, one transparent, one half-transparent pixel and a pixel that
// rounds down (152 at alpha 229 gives 136).
inline const std::vector<uint8_t> MIXED = {255, 0, 0, 255, 12, 34, 56, 0, 255, 255, 255, 128, 152, 152, 152, 229};

// A small file of each format in PICTURE_FORMATS, written by its encoder;
// empty for a format without one, which the table's test reports.
inline Bytes format_sample(PictureFormat format) {
    switch (format) {
    case PICTURE_FORMAT_PNG: return stb_png(2, 2, 4, MIXED);
    case PICTURE_FORMAT_JPEG: return jpeg_file(2, 2, 3, std::vector<uint8_t>(12, 90));
    case PICTURE_FORMAT_BMP: return stb_bmp(2, 2, 3, std::vector<uint8_t>(12, 5));
    case PICTURE_FORMAT_GIF: return giflib_file(false);
    case PICTURE_FORMAT_UNKNOWN: break;
    }
    return Bytes();
}

inline Bytes with_u32_be(Bytes bytes, size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i)
        bytes[at + size_t(i)] = char(value >> (24 - 8 * i));
    return bytes;
}

inline Bytes with_u16(Bytes bytes, size_t at, unsigned value, bool big_endian) {
    bytes[at + (big_endian ? 0 : 1)] = char(value >> 8);
    bytes[at + (big_endian ? 1 : 0)] = char(value);
    return bytes;
}

// A PNG claiming another size in its header, with the header's checksum mended.
inline Bytes png_claiming(uint32_t width, uint32_t height) {
    Bytes png = stb_png(1, 1, 4, {1, 2, 3, 4});
    png = with_u32_be(png, 16, width);
    png = with_u32_be(png, 20, height);
    uint32_t crc = uint32_t(::crc32(0, reinterpret_cast<const Bytef*>(png.data() + 12), 17));
    return with_u32_be(png, 29, crc);
}

// Where the frame header of a baseline JPEG keeps its height and width.
inline size_t jpeg_frame_offset(const Bytes& jpeg) {
    for (size_t i = 2; i + 9 < jpeg.size(); ++i)
        if (uint8_t(jpeg[i]) == 0xFF && uint8_t(jpeg[i + 1]) == 0xC0)
            return i + 5;
    ADD_FAILURE() << "no frame header";
    return 0;
}

}  // namespace picture_test
