// Picture files of every accepted format, written here with real encoders,
// decoded into cairo surfaces whose pixel words are read back.
#include "tests/test_picture_support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "picture/DecodePicture.h"
#include "picture/LoadPicture.h"
#include "tests/support/TestSupport.h"

using namespace talvik;
using namespace picture_test;

namespace {

TEST(PictureLoad, ModesGiveTheWordsOfEachPixel) {
    Bytes png = stb_png(2, 2, 4, MIXED);
    // Each word holds alpha in its top byte, then red, green and blue, already multiplied by
    // alpha. White at alpha 128 is thus 0x80808080. The mode makes no difference to the words, so
    // even RGB24 keeps the alpha byte.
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
    // Cairo ignores the top byte of an RGB24 pixel, so only the low 24 bits are compared.
    // Multiplying by alpha 0 is what turns 200, 100, 50 into black; at alpha 255 the same colour
    // stays 0xC86432.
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
    // Samples smaller than a byte are packed from the high bit down: 0xA0 is 1, 0, 1 and then
    // padding, so white, black, white; 0x18 in pairs of bits is palette entries 0, 1, 2. For
    // 16-bit samples the low byte is dropped, not rounded: 0x12FF gives 0x12. The transparency
    // list may be shorter than the palette, and the third entry, which it doesn't reach, is
    // opaque.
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
    // Only a pixel equal to the transparent colour in all three channels becomes clear, and its
    // word is then zero throughout. The neighbour 4, 5, 6 stays opaque.
    PngLayout keyed = png_layout(2, 1, PNG_COLOR_TYPE_RGB, 8, {1, 2, 3, 4, 5, 6});
    keyed.transparent_color.red = 1;
    keyed.transparent_color.green = 2;
    keyed.transparent_color.blue = 3;
    keyed.has_transparent_color = true;
    cases.push_back({"rgb with a transparent colour", keyed, {0x00000000u, 0xFF040506u}});
    // Seven by five through all seven passes of interlacing.
    std::vector<uint8_t> gray_ramp;
    std::vector<uint32_t> ramp;
    // The last value is 34 * 7 = 238, so no byte wraps and all 35 pixels differ; one put in the
    // wrong place by the interlacing would show. Multiplying by 0x010101 repeats the gray in three
    // channels: 238 becomes 0xFFEEEEEE.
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
    // A row of two pixels takes 6 bytes and is padded to 8 in the file, so the second row comes
    // out right only if the padding is skipped.
    std::vector<uint8_t> rgb = {255, 0, 0, 1, 2, 3, 250, 251, 252, 0, 0, 255};
    int w = 0, h = 0;
    EXPECT_EQ(load_words(stb_bmp(2, 2, 3, rgb), PICTURE_MODE_DEFAULT, &w, &h),
              (std::vector<uint32_t>{0xFFFF0000u, 0xFF010203u, 0xFFFAFBFCu, 0xFF0000FFu}));
    EXPECT_EQ(w, 2);
    EXPECT_EQ(h, 2);
    // A negative height stores the rows top-down.
    Bytes top_down = stb_bmp(1, 2, 3, {1, 2, 3, 4, 5, 6});
    int32_t stored_height = -2;
    // Offset 22 is the height field of the BMP header. The encoder stored the bottom row first, so
    // with the sign turned, 4, 5, 6 becomes the top row. The copy uses the host's byte order,
    // which has to be little-endian as in the file.
    memcpy(&top_down[22], &stored_height, 4);
    EXPECT_EQ(load_words(top_down), (std::vector<uint32_t>{0xFF040506u, 0xFF010203u}));
}

// JPEG is lossy: a flat colour comes back within a few steps.
void expect_near_colour(const std::vector<uint32_t>& words, size_t count, uint32_t rgb) {
    // A refused picture gives no words and fails here, before the loop could pass without checking
    // a pixel.
    ASSERT_EQ(words.size(), count);
    for (uint32_t word : words) {
        // Alpha must be exact, as JPEG stores none; only the colour channels get the tolerance of
        // 3.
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
    // Makes sure that the two bytes cut off below are the end marker and not part of the scan.
    ASSERT_EQ(plain.substr(plain.size() - 2), "\xFF\xD9");
    expect_near_colour(load_words(plain.substr(0, plain.size() - 2)), 128, 0xC86432);
    // Neither 9 nor 7 is a multiple of the 8-pixel JPEG block, so the decoder must crop the blocks
    // at the edges. 77 is 0x4D.
    std::vector<uint8_t> gray(9 * 7, 77);
    expect_near_colour(load_words(jpeg_file(9, 7, 1, gray)), 63, 0x4D4D4D);

    // Adobe's inverted CMYK: 255 is no ink; black at 128 halves every channel.
    std::vector<uint8_t> cmyk;
    for (int i = 0; i < 8 * 8; ++i)
        cmyk.insert(cmyk.end(), {255, 128, 0, 128});
    // Each channel is its ink value times black over 255: red 255 * 128 / 255 = 128 (0x80), green
    // 128 * 128 / 255 = 64 (0x40), and blue 0.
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

TEST(PictureLoad, DamagedUnsupportedAndOversizedAreRefused) {
    Bytes png = stb_png(2, 2, 4, MIXED);
    std::vector<uint8_t> gray(4 * 4, 9);
    Bytes jpeg = jpeg_file(4, 4, 1, gray);
    size_t frame = jpeg_frame_offset(jpeg);
    Bytes bmp = stb_bmp(2, 2, 3, std::vector<uint8_t>(12, 5));
    Bytes gif = giflib_file(false);
    // Noise compresses poorly, so the JPEG is mostly scan data and cutting it in half lands inside
    // the scan.
    std::vector<uint8_t> noise;
    for (int i = 0; i < 64 * 64 * 3; ++i)
        noise.push_back(uint8_t(i * 7919 >> 3));
    Bytes big_jpeg = jpeg_file(64, 64, 3, noise);
    Bytes big_bmp = stb_bmp(64, 64, 3, noise);
    Bytes tga;
    stbi_write_tga_to_func(append_to, &tga, 2, 2, 4, MIXED.data());
    Bytes random;
    // A fixed seed repeats the same bytes on every run with the same C library, so a failure can
    // be reproduced.
    srand(7);
    for (int i = 0; i < 4096; ++i)
        random.push_back(char(rand()));

    struct Case {
        const char* what;
        Bytes bytes;
    };
    // The cuts and offsets follow the file layouts. The PNG header checksum is at 8 + 4 + 4 + 13 =
    // 29. Cutting 20 bytes from a PNG removes the 12-byte end chunk, the data checksum and 4 data
    // bytes. A 64-pixel BMP row is 192 bytes without padding, so exactly one row is lost. The
    // sizes are one past the limit of 16384; for the top-down BMP the halves 0xBFFF and 0xFFFF
    // form 0xFFFFBFFF, which is -16385.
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
        // A refusal has two sides: no words come back, and the log names the picture that could
        // not be decoded.
        std::string log = capture_log([&] { EXPECT_TRUE(load_words(c.bytes).empty()); });
        EXPECT_FALSE(lines_containing(log, "Could not decode picture 'picture'").empty()) << log;
    }
}

TEST(PremultiplyRow, Examples) {
    struct Case {
        uint8_t r, g, b, a;
        uint32_t word;
    };
    // A channel is multiplied by alpha, divided by 255 and cut, not rounded: 152 * 229 / 255 is
    // 136.5 and gives 136, or 0x88. Alpha 255 leaves the colour as it is, and alpha 0 clears the
    // whole word whatever the colour was.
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
    // O1 and O2 differ, so a fast path that repeats one opaque pixel for its neighbour is caught.
    // T has colour bytes other than zero, which must not reach the output.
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
            // The expected word is worked out from this pixel alone, so its neighbours can't
            // influence it as they might in the row function.
            expected.push_back(plain_word(p[0], p[1], p[2], p[3]));
        }
        // One word past the row shows that nothing is written beyond it.
        std::vector<uint32_t> words(c.pixels.size() + 1, 0xDEADBEEFu);
        // In the empty case the count is 0 and the guard word is the only one in the buffer; it
        // must survive there too.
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
    // The length counts as well as the bytes: a PNG signature one byte short, or a JPEG one
    // without its third byte, is unknown. The signature is also enough by itself, as "BM" is taken
    // for BMP with no header behind it.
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

// Each row of the table: its sample has its signature and no other row's,
// and decodes through the row's decoder and through the loader.
TEST(PictureFormat, EachRowDecodesItsSample) {
    std::string names;
    // The table ends at a row whose name is null.
    for (const PictureFormatRow* row = PICTURE_FORMATS; row->name; ++row) {
        names += std::string(names.empty() ? "" : " ") + row->name;
        SCOPED_TRACE(row->name);
        Bytes sample = format_sample(row->format);
        ASSERT_FALSE(sample.empty()) << "format_sample has no file of this format";
        const uint8_t* data = reinterpret_cast<const uint8_t*>(sample.data());
        // Exactly one row may claim the sample, which keeps the choice of format independent of
        // the order of the rows.
        for (const PictureFormatRow* other = PICTURE_FORMATS; other->name; ++other)
            EXPECT_EQ(other->has_signature(data, sample.size()), other == row) << other->name;
        EXPECT_EQ(picture_format(data, sample.size()), row->format);
        // The list of extensions must hold at least one entry before its end.
        EXPECT_NE(row->extensions[0], nullptr);
        DecodedPicture picture;
        ASSERT_TRUE(row->decode(data, sample.size(), &picture));
        EXPECT_GT(picture.width, 0);
        EXPECT_FALSE(load_words(sample).empty());
    }
    // Pins both the set and the order of the rows; a new format has to be added here, in
    // format_sample and in the message below.
    EXPECT_EQ(names, "PNG JPEG BMP GIF");
    // The refusal names the rows.
    std::string log = capture_log([] { EXPECT_TRUE(load_words("not a picture").empty()); });
    EXPECT_NE(log.find("Not a PNG, JPEG, BMP or GIF picture"), std::string::npos) << log;
}

TEST(PictureFormat, SizeLimits) {
    struct Case {
        int64_t width, height;
        bool allowed;
    };
    // Both sides must lie between 1 and 16384, the limit included. The sides are judged
    // separately: 16384 by 16384 is allowed, though at 4 bytes a pixel that is 1 GiB.
    const std::vector<Case> cases = {
        {1, 1, true},  {16384, 16384, true}, {16385, 1, false}, {1, 16385, false},
        {0, 5, false}, {5, 0, false},        {-1, -1, false},   {int64_t(1) << 32, 1, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(picture_size_allowed(c.width, c.height), c.allowed) << c.width << "x" << c.height;
}

}  // namespace
