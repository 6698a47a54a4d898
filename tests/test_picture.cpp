// Picture files of every accepted format, written here with real encoders,
// decoded into cairo surfaces whose pixel words are read back.
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>

#include <gif_lib.h>
#include <gtest/gtest.h>
#include <png.h>
#include <sys/wait.h>
#include <turbojpeg.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "picture/DecodePicture.h"
#include "picture/LoadPicture.h"
#include "tests/support/TestSupport.h"

using namespace talvik;

namespace {

using Bytes = std::string;

void append_to(void* context, void* data, int size) {
    static_cast<Bytes*>(context)->append(static_cast<const char*>(data), size_t(size));
}

Bytes stb_png(int w, int h, int channels, const std::vector<uint8_t>& pixels) {
    Bytes out;
    stbi_write_png_to_func(append_to, &out, w, h, channels, pixels.data(), w * channels);
    return out;
}

Bytes stb_bmp(int w, int h, int channels, const std::vector<uint8_t>& pixels) {
    Bytes out;
    stbi_write_bmp_to_func(append_to, &out, w, h, channels, pixels.data());
    return out;
}

// TurboJPEG writes the JPEG files (stb_image_write's JPEG writer shifts
// negative values, which the sanitizer build stops at).
Bytes tj_jpeg(int w, int h, int pixel_format, const std::vector<uint8_t>& pixels, int subsampling = TJSAMP_444) {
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

Bytes jpeg_file(int w, int h, int channels, const std::vector<uint8_t>& pixels) {
    return channels == 1 ? tj_jpeg(w, h, TJPF_GRAY, pixels, TJSAMP_GRAY) : tj_jpeg(w, h, TJPF_RGB, pixels);
}

void png_append(png_structp png, png_bytep data, png_size_t size) {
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

PngLayout png_layout(int width, int height, int color_type, int bit_depth, std::vector<uint8_t> rows,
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

Bytes libpng_file(const PngLayout& layout) {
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

int gif_append(GifFileType* gif, const GifByteType* data, int size) {
    static_cast<Bytes*>(gif->UserData)->append(reinterpret_cast<const char*>(data), size_t(size));
    return size;
}

// A 4x3 screen with one 2x2 frame at (1, 1); palette index 3 transparent.
Bytes giflib_file(bool interlaced) {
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
std::vector<uint32_t> load_words(const Bytes& bytes, PictureMode mode = PICTURE_MODE_DEFAULT, int* width = nullptr,
                                 int* height = nullptr) {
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

uint32_t plain_word(uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
    auto mul = [a](uint8_t c) { return uint32_t((c * a * 257 + 32768) >> 16); };
    return uint32_t(a) << 24 | mul(r) << 16 | mul(g) << 8 | mul(b);
}

// One opaque, one transparent, one half-transparent pixel and a pixel that
// rounds down (152 at alpha 229 gives 136).
const std::vector<uint8_t> MIXED = {255, 0, 0, 255, 12, 34, 56, 0, 255, 255, 255, 128, 152, 152, 152, 229};

TEST(PictureLoad, ModesGiveTheWordsOfEachPixel) {
    Bytes png = stb_png(2, 2, 4, MIXED);
    const std::vector<uint32_t> expected = {0xFFFF0000u, 0x00000000u, 0x80808080u, 0xE5888888u};
    for (PictureMode mode : {PICTURE_MODE_DEFAULT, PICTURE_MODE_ARGB32, PICTURE_MODE_RGB24}) {
        SCOPED_TRACE(int(mode));
        int w = 0, h = 0;
        std::vector<uint32_t> words = load_words(png, mode, &w, &h);
        EXPECT_EQ(w, 2);
        EXPECT_EQ(h, 2);
        EXPECT_EQ(words, expected);
    }
}

TEST(PictureLoad, Rgb24ShowsTransparentAreasBlack) {
    std::vector<uint8_t> pixels = {200, 100, 50, 0, 200, 100, 50, 255};
    std::vector<uint32_t> words = load_words(stb_png(2, 1, 4, pixels), PICTURE_MODE_RGB24);
    ASSERT_EQ(words.size(), 2u);
    EXPECT_EQ(words[0] & 0xFFFFFF, 0u);
    EXPECT_EQ(words[1] & 0xFFFFFF, 0xC86432u);
}

TEST(PictureLoad, PngLayouts) {
    struct Case {
        const char* what;
        PngLayout layout;
        std::vector<uint32_t> expected;
    };
    std::vector<png_color> palette = {{255, 0, 0}, {0, 0, 255}, {9, 8, 7}};
    std::vector<Case> cases = {
        {"gray", png_layout(2, 1, PNG_COLOR_TYPE_GRAY, 8, {0, 200}), {0xFF000000u, 0xFFC8C8C8u}},
        {"gray 1 bit", png_layout(3, 1, PNG_COLOR_TYPE_GRAY, 1, {0xA0}), {0xFFFFFFFFu, 0xFF000000u, 0xFFFFFFFFu}},
        {"gray with alpha", png_layout(1, 1, PNG_COLOR_TYPE_GRAY_ALPHA, 8, {255, 128}), {0x80808080u}},
        {"rgb 16 bit keeps the high bytes",
         png_layout(1, 1, PNG_COLOR_TYPE_RGB, 16, {0x12, 0xFF, 0x34, 0x00, 0x56, 0x80}),
         {0xFF123456u}},
        {"rgba 16 bit",
         png_layout(1, 1, PNG_COLOR_TYPE_RGB_ALPHA, 16, {0xFF, 0, 0xFF, 0, 0xFF, 0, 0x80, 0xFF}),
         {0x80808080u}},
        {"palette with transparency",
         png_layout(3, 1, PNG_COLOR_TYPE_PALETTE, 8, {0, 1, 2}, palette, {255, 0}),
         {0xFFFF0000u, 0x00000000u, 0xFF090807u}},
        {"palette 2 bit",
         png_layout(3, 1, PNG_COLOR_TYPE_PALETTE, 2, {0x18}, palette),
         {0xFFFF0000u, 0xFF0000FFu, 0xFF090807u}},
    };
    PngLayout keyed = png_layout(2, 1, PNG_COLOR_TYPE_RGB, 8, {1, 2, 3, 4, 5, 6});
    keyed.transparent_color.red = 1;
    keyed.transparent_color.green = 2;
    keyed.transparent_color.blue = 3;
    keyed.has_transparent_color = true;
    cases.push_back({"rgb with a transparent colour", keyed, {0x00000000u, 0xFF040506u}});
    // Seven by five through all seven passes of interlacing.
    std::vector<uint8_t> gray_ramp;
    std::vector<uint32_t> ramp;
    for (int i = 0; i < 35; ++i) {
        gray_ramp.push_back(uint8_t(i * 7));
        ramp.push_back(0xFF000000u | uint32_t(i * 7) * 0x010101u);
    }
    cases.push_back({"interlaced", png_layout(7, 5, PNG_COLOR_TYPE_GRAY, 8, gray_ramp, {}, {}, true), ramp});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(load_words(libpng_file(c.layout)), c.expected);
    }
}

TEST(PictureLoad, BmpKeepsColoursExactly) {
    std::vector<uint8_t> rgb = {255, 0, 0, 1, 2, 3, 250, 251, 252, 0, 0, 255};
    int w = 0, h = 0;
    EXPECT_EQ(load_words(stb_bmp(2, 2, 3, rgb), PICTURE_MODE_DEFAULT, &w, &h),
              (std::vector<uint32_t>{0xFFFF0000u, 0xFF010203u, 0xFFFAFBFCu, 0xFF0000FFu}));
    EXPECT_EQ(w, 2);
    EXPECT_EQ(h, 2);
    // A negative height stores the rows top-down.
    Bytes top_down = stb_bmp(1, 2, 3, {1, 2, 3, 4, 5, 6});
    int32_t stored_height = -2;
    memcpy(&top_down[22], &stored_height, 4);
    EXPECT_EQ(load_words(top_down), (std::vector<uint32_t>{0xFF040506u, 0xFF010203u}));
}

// JPEG is lossy: a flat colour comes back within a few steps.
void expect_near_colour(const std::vector<uint32_t>& words, size_t count, uint32_t rgb) {
    ASSERT_EQ(words.size(), count);
    for (uint32_t word : words) {
        EXPECT_EQ(word >> 24, 255u);
        for (int shift : {16, 8, 0})
            EXPECT_NEAR(int(word >> shift & 0xFF), int(rgb >> shift & 0xFF), 3) << std::hex << word;
    }
}

TEST(PictureLoad, JpegColourGrayAndCmyk) {
    std::vector<uint8_t> flat;
    for (int i = 0; i < 16 * 8; ++i)
        flat.insert(flat.end(), {200, 100, 50});
    expect_near_colour(load_words(jpeg_file(16, 8, 3, flat)), 128, 0xC86432);
    // Without its end marker the file still decodes.
    Bytes plain = jpeg_file(16, 8, 3, flat);
    ASSERT_EQ(plain.substr(plain.size() - 2), "\xFF\xD9");
    expect_near_colour(load_words(plain.substr(0, plain.size() - 2)), 128, 0xC86432);
    std::vector<uint8_t> gray(9 * 7, 77);
    expect_near_colour(load_words(jpeg_file(9, 7, 1, gray)), 63, 0x4D4D4D);

    // Adobe's inverted CMYK: 255 is no ink; black at 128 halves every channel.
    std::vector<uint8_t> cmyk;
    for (int i = 0; i < 8 * 8; ++i)
        cmyk.insert(cmyk.end(), {255, 128, 0, 128});
    Bytes file = tj_jpeg(8, 8, TJPF_CMYK, cmyk);
    expect_near_colour(load_words(file), 64, 0x804000);
}

TEST(PictureLoad, GifFirstFrameWithTransparency) {
    // Outside the frame and at the transparent index the screen is clear.
    const std::vector<uint32_t> expected = {0, 0, 0, 0, 0, 0xFFFF0000u, 0xFF00FF00u, 0, 0, 0, 0xFFFF0000u, 0};
    for (bool interlaced : {false, true}) {
        SCOPED_TRACE(interlaced);
        int w = 0, h = 0;
        EXPECT_EQ(load_words(giflib_file(interlaced), PICTURE_MODE_DEFAULT, &w, &h), expected);
        EXPECT_EQ(w, 4);
        EXPECT_EQ(h, 3);
    }
}

Bytes with_u32_be(Bytes bytes, size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i)
        bytes[at + size_t(i)] = char(value >> (24 - 8 * i));
    return bytes;
}

Bytes with_u16(Bytes bytes, size_t at, unsigned value, bool big_endian) {
    bytes[at + (big_endian ? 0 : 1)] = char(value >> 8);
    bytes[at + (big_endian ? 1 : 0)] = char(value);
    return bytes;
}

// A PNG claiming another size in its header, with the header's checksum mended.
Bytes png_claiming(uint32_t width, uint32_t height) {
    Bytes png = stb_png(1, 1, 4, {1, 2, 3, 4});
    png = with_u32_be(png, 16, width);
    png = with_u32_be(png, 20, height);
    uint32_t crc = uint32_t(::crc32(0, reinterpret_cast<const Bytef*>(png.data() + 12), 17));
    return with_u32_be(png, 29, crc);
}

// Where the frame header of a baseline JPEG keeps its height and width.
size_t jpeg_frame_offset(const Bytes& jpeg) {
    for (size_t i = 2; i + 9 < jpeg.size(); ++i)
        if (uint8_t(jpeg[i]) == 0xFF && uint8_t(jpeg[i + 1]) == 0xC0)
            return i + 5;
    ADD_FAILURE() << "no frame header";
    return 0;
}

TEST(PictureLoad, DamagedUnsupportedAndOversizedAreRefused) {
    Bytes png = stb_png(2, 2, 4, MIXED);
    std::vector<uint8_t> gray(4 * 4, 9);
    Bytes jpeg = jpeg_file(4, 4, 1, gray);
    size_t frame = jpeg_frame_offset(jpeg);
    Bytes bmp = stb_bmp(2, 2, 3, std::vector<uint8_t>(12, 5));
    Bytes gif = giflib_file(false);
    std::vector<uint8_t> noise;
    for (int i = 0; i < 64 * 64 * 3; ++i)
        noise.push_back(uint8_t(i * 7919 >> 3));
    Bytes big_jpeg = jpeg_file(64, 64, 3, noise);
    Bytes big_bmp = stb_bmp(64, 64, 3, noise);
    Bytes tga;
    stbi_write_tga_to_func(append_to, &tga, 2, 2, 4, MIXED.data());
    Bytes random;
    srand(7);
    for (int i = 0; i < 4096; ++i)
        random.push_back(char(rand()));

    struct Case {
        const char* what;
        Bytes bytes;
    };
    const std::vector<Case> cases = {
        {"empty", ""},
        {"random bytes", random},
        {"png magic only", png.substr(0, 8)},
        {"png cut in its data", png.substr(0, png.size() - 20)},
        {"png with a broken header checksum", with_u32_be(png, 29, 0)},
        {"jpeg magic only", jpeg.substr(0, 3)},
        {"jpeg cut in its header", jpeg.substr(0, frame)},
        {"jpeg cut in its scan", big_jpeg.substr(0, big_jpeg.size() / 2)},
        {"bmp header only", bmp.substr(0, 20)},
        {"bmp cut in its rows", big_bmp.substr(0, big_bmp.size() - 64 * 3)},
        {"gif header only", gif.substr(0, 13)},
        {"tga", tga},
        {"photoshop", "8BPS" + random},
        {"radiance", "#?RADIANCE\n" + random},
        {"png 16385 wide", png_claiming(16385, 1)},
        {"png 16385 high", png_claiming(1, 16385)},
        {"png 2^31 wide", png_claiming(0x80000000u, 1)},
        {"jpeg 16385 wide", with_u16(jpeg, frame + 2, 16385, true)},
        {"jpeg 16385 high", with_u16(jpeg, frame, 16385, true)},
        {"bmp 16385 wide", with_u16(bmp, 18, 16385, false)},
        {"bmp 16385 high top-down", with_u16(with_u16(bmp, 22, 0xBFFF, false), 24, 0xFFFF, false)},
        {"gif 16385 wide", with_u16(gif, 6, 16385, false)},
        {"gif 16385 high", with_u16(gif, 8, 16385, false)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string log = capture_log([&] { EXPECT_TRUE(load_words(c.bytes).empty()); });
        EXPECT_FALSE(lines_containing(log, "Could not decode picture 'picture'").empty()) << log;
    }
}

// A number of kB from /proc/self/status ("VmSize:", "VmPeak:").
long status_kb(const char* field) {
    FILE* f = fopen("/proc/self/status", "r");
    char line[256];
    long kb = -1;
    while (f && fgets(line, sizeof line, f))
        if (strncmp(line, field, strlen(field)) == 0)
            kb = atol(line + strlen(field));
    if (f)
        fclose(f);
    return kb;
}

// How far the address space grows (kB, reserved whether touched or not)
// while a fresh child process decodes the bytes, whether it refused them,
// and what it logged.
struct ChildDecode {
    long grown_kb = -1;
    bool refused = false;
    std::string log;
};

ChildDecode decode_in_child(const Bytes& bytes) {
    ChildDecode result;
    int fds[2];
    if (pipe(fds) != 0)
        return result;
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        long before = status_kb("VmSize:");
        bool decoded = false;
        std::string log = capture_log([&] {
            DecodedPicture picture;
            decoded = decode_picture(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), &picture);
            free(picture.pixels);
        });
        long grown = status_kb("VmPeak:") - before;
        bool sent = write(fds[1], &grown, sizeof grown) == sizeof grown &&
                    write(fds[1], log.data(), log.size()) == ssize_t(log.size());
        _exit(!sent ? 2 : decoded ? 1 : 0);
    }
    close(fds[1]);
    if (read(fds[0], &result.grown_kb, sizeof result.grown_kb) != sizeof result.grown_kb)
        result.grown_kb = -1;
    char chunk[512];
    ssize_t n;
    while ((n = read(fds[0], chunk, sizeof chunk)) > 0)
        result.log.append(chunk, size_t(n));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    result.refused = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return result;
}

// A GIF of one palette index 0 pixel (LZW: clear, 0, end) as its only
// frame, on a screen of the given size.
Bytes gif_dot(unsigned screen_w, unsigned screen_h, unsigned frame_w = 1, unsigned frame_h = 1) {
    Bytes gif = "GIF89a";
    auto u16 = [&gif](unsigned v) { gif += char(v & 0xff), gif += char(v >> 8); };
    u16(screen_w), u16(screen_h);
    gif += Bytes("\x80\0\0", 3) + Bytes("\0\0\0\xff\xff\xff", 6);  // two colours
    gif += Bytes("\x2c\0\0\0\0", 5);
    u16(frame_w), u16(frame_h);
    gif += Bytes("\0\x02\x02\x44\x01\0\x3b", 7);
    return gif;
}

// Files of a few bytes claiming huge pictures are refused before the
// decoders reserve memory for the pixels, and genuine pictures of the same
// kinds still load.
TEST(PictureLoad, TinyFilesClaimingHugeSizesReserveNothing) {
    std::vector<uint8_t> noise;
    for (int i = 0; i < 32 * 32 * 3; ++i)
        noise.push_back(uint8_t(i * 7919 >> 3));
    Bytes jpeg = jpeg_file(32, 32, 3, noise);
    size_t frame = jpeg_frame_offset(jpeg);
    Bytes progressive;
    {
        tjhandle handle = tjInitCompress();
        unsigned char* out = nullptr;
        unsigned long size = 0;
        ASSERT_EQ(
            tjCompress2(handle, noise.data(), 32, 0, 32, TJPF_RGB, &out, &size, TJSAMP_420, 90, TJFLAG_PROGRESSIVE), 0);
        progressive = Bytes(reinterpret_cast<const char*>(out), size);
        tjFree(out);
        tjDestroy(handle);
    }
    size_t progressive_frame = progressive.find("\xff\xc2") + 5;
    auto claiming = [](Bytes bytes, size_t at) {
        return with_u16(with_u16(bytes, at, 16384, true), at + 2, 16384, true);
    };
    Bytes no_frame = Bytes("GIF89a\x06\x3f\x08\x3b\0", 11);
    // An ancillary chunk is read whole into memory: its length must not be
    // believed beyond what the file can hold.
    Bytes small_png = stb_png(2, 2, 4, MIXED);
    Bytes huge_chunk_png = small_png.substr(0, 33) + Bytes("\x7a\0\0\0tEXtTitle", 13) + small_png.substr(33);
    struct Case {
        const char* what;
        Bytes bytes;
        bool refused;
        const char* log;
    };
    const std::vector<Case> cases = {
        {"11-byte gif, 16134x15112 screen, no frame", no_frame, true, "GIF has no frame"},
        {"35-byte gif, one pixel on a 16384x16384 screen", gif_dot(16384, 16384), true, "cannot fill"},
        {"gif, 16384x16384 frame of 2 bytes", gif_dot(16384, 16384, 16384, 16384), true, "cannot fill"},
        {"jpeg header claiming 16384x16384", claiming(jpeg, frame), true, "too short"},
        {"progressive jpeg claiming 16384x16384", claiming(progressive, progressive_frame), true, "too short"},
        {"png claiming 16384x16384", png_claiming(16384, 16384), true, "too short"},
        {"png with a text chunk claiming 2 GB", huge_chunk_png, true, "PNG"},
        {"gif, one pixel", gif_dot(1, 1), false, ""},
        {"gif, one pixel on a 64x64 screen", gif_dot(64, 64), false, ""},
        {"jpeg 32x32", jpeg, false, ""},
        {"progressive jpeg 32x32", progressive, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ChildDecode child = decode_in_child(c.bytes);
        EXPECT_EQ(child.refused, c.refused) << child.log;
        EXPECT_GE(child.grown_kb, 0);
        EXPECT_LT(child.grown_kb, 32 * 1024) << child.log;
        EXPECT_NE(child.log.find(c.log), std::string::npos) << child.log;
    }
}

// A mode outside the enumeration is a broken invariant, not a script error.
TEST(PictureLoadDeathTest, UnexpectedModeStopsTheProcess) {
    Bytes png = stb_png(1, 1, 4, {1, 2, 3, 4});
    EXPECT_DEATH(
        {
            ensure_test_log();
            dup2(2, 1);  // log lines go to standard output; the check reads standard error
            load_words(png, PictureMode(7));
        },
        "Unexpected mode: 7");
}

TEST(PremultiplyRow, Examples) {
    struct Case {
        uint8_t r, g, b, a;
        uint32_t word;
    };
    const std::vector<Case> cases = {
        {255, 0, 0, 255, 0xFFFF0000u},
        {1, 2, 3, 255, 0xFF010203u},
        {255, 255, 255, 0, 0},
        {17, 99, 200, 0, 0},
        {255, 255, 255, 128, 0x80808080u},
        {152, 0, 255, 229, 0xE58800E5u},
        {128, 64, 32, 128, 0x80402010u},
    };
    for (const Case& c : cases) {
        const uint8_t pixel[4] = {c.r, c.g, c.b, c.a};
        uint32_t word = 0;
        premultiply_row(&word, pixel, 1);
        EXPECT_EQ(word, c.word) << int(c.r) << "," << int(c.g) << "," << int(c.b) << "," << int(c.a);
    }
}

// Rows built so that each fast path starts and stops at even and odd places,
// and runs reach the end of the row; every word must be its own pixel's.
TEST(PremultiplyRow, FastPathsGiveThePlainWords) {
    const uint8_t O1[4] = {10, 20, 30, 255}, O2[4] = {200, 100, 0, 255}, H[4] = {200, 100, 50, 128},
                  T[4] = {9, 9, 9, 0}, Q[4] = {152, 152, 152, 229};
    struct Case {
        const char* what;
        std::vector<const uint8_t*> pixels;
    };
    const std::vector<Case> cases = {
        {"empty", {}},
        {"one", {H}},
        {"opaque run", {O1, O2, O1, O1, O2}},
        {"opaque run after an odd start", {H, O1, O2, O1, T}},
        {"opaque run ending on a pair's first pixel", {O1, O1, O2, H, H, H}},
        {"opaque pair then a lone opaque", {O1, O2, H, O1, H, O2}},
        {"equal run", {H, H, H, H, H}},
        {"equal run broken by an opaque pixel", {Q, Q, Q, O1, O2, O2}},
        {"equal transparent run", {T, T, T, H, T, T}},
        {"equal run ending the row", {O1, Q, Q, Q}},
        {"alternating", {H, T, H, T, H, T, H}},
        {"alternating with opaque", {O1, H, O2, T, O1, Q, O2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> src;
        std::vector<uint32_t> expected;
        for (const uint8_t* p : c.pixels) {
            src.insert(src.end(), p, p + 4);
            expected.push_back(plain_word(p[0], p[1], p[2], p[3]));
        }
        // One word past the row shows that nothing is written beyond it.
        std::vector<uint32_t> words(c.pixels.size() + 1, 0xDEADBEEFu);
        premultiply_row(words.data(), src.data(), int(c.pixels.size()));
        expected.push_back(0xDEADBEEFu);
        EXPECT_EQ(words, expected);
    }
}

TEST(PictureFormat, ChosenByMagicBytes) {
    struct Case {
        Bytes bytes;
        PictureFormat format;
    };
    const std::vector<Case> cases = {
        {Bytes("\x89PNG\r\n\x1a\n", 8), PICTURE_FORMAT_PNG},
        {Bytes("\x89PNG\r\n\x1a", 7), PICTURE_FORMAT_UNKNOWN},
        {"\xFF\xD8\xFF", PICTURE_FORMAT_JPEG},
        {"\xFF\xD8", PICTURE_FORMAT_UNKNOWN},
        {"BM", PICTURE_FORMAT_BMP},
        {"GIF87a", PICTURE_FORMAT_GIF},
        {"GIF89a", PICTURE_FORMAT_GIF},
        {"GIF90a", PICTURE_FORMAT_UNKNOWN},
        {"", PICTURE_FORMAT_UNKNOWN},
    };
    for (const Case& c : cases)
        EXPECT_EQ(picture_format(reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size()), c.format)
            << c.bytes;
}

TEST(PictureFormat, SizeLimits) {
    struct Case {
        int64_t width, height;
        bool allowed;
    };
    const std::vector<Case> cases = {
        {1, 1, true},  {16384, 16384, true}, {16385, 1, false}, {1, 16385, false},
        {0, 5, false}, {5, 0, false},        {-1, -1, false},   {int64_t(1) << 32, 1, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(picture_size_allowed(c.width, c.height), c.allowed) << c.width << "x" << c.height;
}

}  // namespace
