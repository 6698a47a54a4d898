// Resampling of real cairo image surfaces, pixels read back.
#include <gtest/gtest.h>

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "picture/resample/ChannelResampler.h"
#include "picture/ResamplePicture.h"
#include "picture/resample/ResampleFilter.h"
#include "tests/support/TestSupport.h"

using namespace talvik;

namespace {

// Gives back the one cairo reference a Surface holds. unique_ptr skips the deleter for a null
// pointer, so a refused resampling needs no special care.
struct SurfaceDeleter {
    void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
using Surface = std::unique_ptr<cairo_surface_t, SurfaceDeleter>;

// words holds w * h pixels row by row without padding, as native-endian 0xAARRGGBB values. For
// ARGB32 they must already be premultiplied; nothing is converted here.
Surface make_surface(cairo_format_t format, int w, int h, const std::vector<uint32_t>& words) {
    Surface s(cairo_image_surface_create(format, w, h));
    // Cairo requires a flush before its pixel memory is touched directly, and a mark_dirty after
    // it has been changed.
    cairo_surface_flush(s.get());
    uint8_t* data = cairo_image_surface_get_data(s.get());
    int stride = cairo_image_surface_get_stride(s.get());
    // Rows are copied one at a time because cairo's stride may be longer than w * 4 bytes.
    for (int y = 0; y < h; ++y)
        std::memcpy(data + y * stride, &words[size_t(y) * w], size_t(w) * 4);
    cairo_surface_mark_dirty(s.get());
    return s;
}

// The reverse of make_surface: pixel (x, y) ends up at index y * w + x, without the stride's
// padding. It does not flush, so pending cairo drawing must be flushed by the caller first.
std::vector<uint32_t> pixels(cairo_surface_t* s) {
    int w = cairo_image_surface_get_width(s), h = cairo_image_surface_get_height(s);
    int stride = cairo_image_surface_get_stride(s);
    const uint8_t* data = cairo_image_surface_get_data(s);
    std::vector<uint32_t> out(size_t(w) * h);
    for (int y = 0; y < h; ++y)
        std::memcpy(&out[size_t(y) * w], data + y * stride, size_t(w) * 4);
    return out;
}

// Takes ownership of the new surface. A refusal comes back as an empty Surface, which the tests
// check before reading pixels. The thread count is left at its default.
Surface resample(cairo_surface_t* s, int w, int h, const char* filter = "lanczos4") {
    return Surface(resample_picture_surface(s, w, h, filter));
}

// Neither clamps nor premultiplies: each argument must be 0 to 255, and for ARGB32 no colour may
// exceed a. word(128, 128, 64, 0) gives 0x80804000.
uint32_t word(int a, int r, int g, int b) {
    return uint32_t(a) << 24 | uint32_t(r) << 16 | uint32_t(g) << 8 | uint32_t(b);
}

// Shift 24 selects alpha, 16 red, 8 green and 0 blue.
int channel(uint32_t w, int shift) { return int(w >> shift) & 0xff; }

// Yields valid premultiplied pixels, no colour above its alpha, and the same ones whenever a test
// run repeats the same count and seed.
std::vector<uint32_t> random_premultiplied(int count, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<uint32_t> out;
    for (int i = 0; i < count; ++i) {
        int a = int(rng() % 256);
        // Every fifth pixel is opaque; chance alone would give about one in 256, and opaque pixels
        // take a branch of their own in the conversion.
        if (i % 5 == 0)
            a = 255;
        // The modulus a + 1 limits each colour to 0..a; at alpha 0 it is 1, which leaves only 0.
        out.push_back(word(a, int(rng() % (a + 1)), int(rng() % (a + 1)), int(rng() % (a + 1))));
    }
    return out;
}

// The picture resampled the long way: one single-channel resampler per
// channel (channel 0 building the lists, the others borrowing them), each
// row pushed and pulled channel by channel.
std::vector<uint32_t> reference_resample(cairo_surface_t* s, int tw, int th, const char* filter) {
    int sw = cairo_image_surface_get_width(s), sh = cairo_image_surface_get_height(s);
    int stride = cairo_image_surface_get_stride(s);
    // RGB24 gets no alpha resampler, and its fourth byte is not read.
    int channels = cairo_image_surface_get_format(s) == CAIRO_FORMAT_ARGB32 ? 4 : 3;
    const uint8_t* data = cairo_image_surface_get_data(s);
    float to_linear[256];
    uint8_t to_gamma[4096];
    for (int i = 0; i < 256; ++i)
        to_linear[i] = std::pow(float(i) / 255.0f, 2.2f);
    // Entry i encodes the linear value i / 4096. The coarse steps matter in the dark: entry 0 is
    // byte 0 and entry 1 is already byte 6, so bytes 1 to 5 are never produced.
    for (int i = 0; i < 4096; ++i) {
        int v = int(std::pow(float(i) / 4096.0f, 1.0f / 2.2f) * 255.0f + 0.5f);
        to_gamma[i] = uint8_t(v < 0 ? 0 : v > 255 ? 255 : v);
    }
    std::vector<std::unique_ptr<ChannelResampler>> r;
    for (int c = 0; c < channels; ++c) {
        ResamplerSetup setup;
        setup.source_width = sw;
        setup.source_height = sh;
        setup.target_width = tw;
        setup.target_height = th;
        setup.sample_low = 0.0f;
        setup.sample_high = 1.0f;
        setup.filter_name = filter;
        // Channel 0 has to be built first, since the others point at its tap lists. Each resampler
        // sits behind its own unique_ptr, so it stays in place while the vector grows.
        if (c > 0) {
            setup.borrowed_horizontal_taps = r[0]->horizontal_taps();
            setup.borrowed_vertical_taps = r[0]->vertical_taps();
        }
        r.emplace_back(new ChannelResampler(setup));
        EXPECT_EQ(r.back()->status(), RESAMPLE_OK);
    }
    // Starting from zero matters for RGB24, whose unused byte is not written below.
    std::vector<uint32_t> out(size_t(tw) * th, 0);
    std::vector<float> row(sw);
    int y_out = 0;
    // Each source row goes to every channel before any output is pulled, which keeps the channels
    // in step.
    for (int y = 0; y < sh; ++y) {
        for (int c = 0; c < channels; ++c) {
            for (int x = 0; x < sw; ++x) {
                // c counts bytes in little-endian memory order: 0 blue, 1 green, 2 red, 3 alpha.
                uint8_t byte = data[y * stride + 4 * x + c];
                // A translucent colour is first divided by its alpha with rounding: byte 64 at
                // alpha 128 gives (64 * 255 + 64) / 128 = 128. It is then made linear and weighted
                // by alpha again, because the gamma curve applies to the straight colour.
                int a = channels == 4 ? data[y * stride + 4 * x + 3] : 255;
                float alpha = float(a) * (1.0f / 255.0f);
                if (c == 3)
                    row[x] = alpha;
                else if (a == 255)
                    row[x] = to_linear[byte];
                else if (a == 0)
                    row[x] = 0.0f;
                else  // linear light of the straight colour, weighted by alpha
                    row[x] = to_linear[std::min(255, (byte * 255 + a / 2) / a)] * alpha;
            }
            EXPECT_TRUE(r[c]->push_row(row.data()));
        }
        // One pushed row can complete no target row, or several when enlarging, so rows are pulled
        // until there are none. The channels share sizes and taps and therefore run dry together;
        // channel 0 is asked first, and the others are not asked once it has nothing.
        for (;;) {
            const float* rows[4] = {};
            bool all = true;
            for (int c = 0; c < channels && all; ++c)
                all = (rows[c] = r[c]->pull_row()) != nullptr;
            if (!all)
                break;
            for (int x = 0; x < tw; ++x) {
                uint8_t* p = reinterpret_cast<uint8_t*>(&out[size_t(y_out) * tw + x]);
                int a = 255;
                if (channels == 4) {
                    a = std::min(255, int(rows[3][x] * 255.0f + 0.5f));
                    p[3] = uint8_t(a);
                }
                for (int c = 0; c < 3; ++c) {
                    float sample = rows[c][x];
                    // This case must come before the division below: an alpha byte of 0 may stem
                    // from an alpha sample of exactly 0.
                    if (a == 0) {
                        p[c] = 0;
                    } else if (a == 255) {
                        // A full sample of 1.0 gives index 4096, one past the table, hence the
                        // limit of 4095.
                        p[c] = to_gamma[std::min(4095, int(sample * 4096.0f + 0.5f))];
                    } else {
                        // divided by alpha, encoded, premultiplied by the alpha byte
                        float straight = sample * (1.0f / rows[3][x]);
                        int s = to_gamma[std::min(4095, int(straight * 4096.0f + 0.5f))];
                        // Computes s * a / 255 rounded, without a division: 255 at alpha 128 gives
                        // 128. As s is at most 255, the result cannot exceed a.
                        p[c] = uint8_t((s * a * 257 + 32768) >> 16);
                    }
                }
            }
            ++y_out;
        }
    }
    // After the last source row every target row must have come out, neither fewer nor more.
    EXPECT_EQ(y_out, th);
    return out;
}

}  // namespace

// Same size with lanczos4 is a single tap of weight 1: only the gamma
// tables' steps change bytes.
TEST(ResamplePicture, SameSizeKeepsAlphaAndLosesOnlyGammaSteps) {
    // Row 0 holds all opaque greys, so column b carries byte b. Row 1 holds every alpha with the
    // colours a / 2, a and 0, found at index 256 + a.
    std::vector<uint32_t> in;
    for (int b = 0; b < 256; ++b)
        in.push_back(word(255, b, b, b));
    for (int a = 0; a < 256; ++a)
        in.push_back(word(a, a / 2, a, 0));
    Surface s = make_surface(CAIRO_FORMAT_ARGB32, 256, 2, in);
    Surface out = resample(s.get(), 256, 2);
    ASSERT_TRUE(out);
    std::vector<uint32_t> got = pixels(out.get());
    // The table of 4096 linear steps is too coarse for dark bytes. Byte 5 is about 0.000175 in
    // linear light, 0.72 of a step; it rounds to step 1, which encodes as 6. Byte 4 is 0.44 of a
    // step and falls to 0.
    struct Case {
        int in, out;
    } steps[] = {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}, {5, 6}, {7, 8}, {9, 10}, {128, 128}, {255, 255}};
    for (const Case& c : steps)
        for (int shift : {0, 8, 16})
            EXPECT_EQ(channel(got[c.in], shift), c.out) << "byte " << c.in;
    // From 11 upwards the steps are fine enough for an exact round trip, alpha included.
    for (int b = 11; b < 256; ++b)
        EXPECT_EQ(got[b], in[b]) << "byte " << b;
    // Only alpha is compared in this row, because it bypasses the gamma tables while the colours
    // go through them.
    for (int a = 0; a < 256; ++a)
        EXPECT_EQ(channel(got[256 + a], 24), a);
}

TEST(ResamplePicture, EdgeCases) {
    // Halving with box averages 2x2 blocks in linear light.
    Surface checker = make_surface(CAIRO_FORMAT_ARGB32, 2, 2, {0xff000000, 0xffffffff, 0xffffffff, 0xff000000});
    Surface half = resample(checker.get(), 1, 1, "box");
    ASSERT_TRUE(half);
    // The average 0.5 reaches table entry 2048, which encodes as 186; averaging the bytes
    // themselves would give 128.
    EXPECT_EQ(pixels(half.get())[0], word(255, 186, 186, 186));

    // One pixel enlarged repeats itself: clamped edges, weights summing to 1.
    for (uint32_t colour : {word(255, 200, 100, 50), word(128, 128, 64, 0), word(0, 0, 0, 0)}) {
        Surface one = make_surface(CAIRO_FORMAT_ARGB32, 1, 1, {colour});
        Surface nine = resample(one.get(), 3, 3);
        ASSERT_TRUE(nine);
        // The yardstick is a same-size resampling, not the input colour, so both sides have gone
        // through the same gamma steps.
        Surface same = resample(one.get(), 1, 1);
        for (uint32_t p : pixels(nine.get()))
            EXPECT_EQ(p, pixels(same.get())[0]);
    }

    // A sharp edge enlarged with lanczos4 rings; the ringing is cut at 0 and 1,
    // so no byte wraps around: the dark side stays dark, the bright side
    // bright, alpha stays 255.
    std::vector<uint32_t> edge;
    // Each source column spreads over 8 of the 64 target columns, which puts the edge between
    // black and white at x = 32.
    for (int x = 0; x < 8; ++x)
        edge.push_back(x < 4 ? 0xff000000 : 0xffffffff);
    Surface sharp = make_surface(CAIRO_FORMAT_ARGB32, 8, 1, edge);
    Surface wide = resample(sharp.get(), 64, 3);
    ASSERT_TRUE(wide);
    std::vector<uint32_t> got = pixels(wide.get());
    int at_zero = 0, at_full = 0;
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 64; ++x) {
            uint32_t p = got[y * 64 + x];
            EXPECT_EQ(p >> 24, 255u) << x;
            for (int shift : {0, 8, 16}) {
                // Columns 24 to 39, one source pixel on either side of the edge, are the
                // transition and may have any brightness.
                if (x < 24) {
                    EXPECT_LT(channel(p, shift), 128) << x;
                } else if (x >= 40) {
                    EXPECT_GE(channel(p, shift), 128) << x;
                }
            }
            at_zero += (p & 0xffffff) == 0;
            at_full += (p & 0xffffff) == 0xffffff;
        }
    // Both extremes must really occur, so a result that merely stays on the correct side of 128 is
    // not enough.
    EXPECT_GT(at_zero, 3);
    EXPECT_GT(at_full, 3);
}

TEST(ResamplePicture, EveryFilterKeepsFlatColourFlat) {
    for (uint32_t colour : {word(255, 10, 128, 240), word(200, 150, 100, 50)}) {
        Surface flat = make_surface(CAIRO_FORMAT_ARGB32, 9, 7, std::vector<uint32_t>(63, colour));
        // A 1x1 box result supplies the expected colour after the gamma steps, so the comparison
        // measures the filters alone.
        Surface same = resample(flat.get(), 1, 1, "box");
        uint32_t expected = pixels(same.get())[0];
        // The loop follows the filter table, so a filter added there is covered without a change
        // here.
        for (int f = 0; f < NUM_RESAMPLE_FILTERS; ++f) {
            const char* name = resample_filters()[f].name;
            // From 9x7, the first size shrinks the width and grows the height, the second does the
            // opposite; each filter thus runs in both directions on both axes.
            for (auto size : {std::pair<int, int>{4, 13}, {20, 3}}) {
                Surface out = resample(flat.get(), size.first, size.second, name);
                ASSERT_TRUE(out) << name;
                for (uint32_t p : pixels(out.get()))
                    for (int shift : {0, 8, 16, 24})
                        EXPECT_NEAR(channel(p, shift), channel(expected, shift), 1) << name;
            }
        }
    }
}

// The interleaved resampling is bit for bit the per-channel algorithm; for
// opaque pictures that is the plain linear-light filter of the colour bytes.
TEST(ResamplePicture, MatchesPerChannelResampling) {
    // The cases cover shrinking, enlarging, one axis each way, and an unchanged size, with and
    // without alpha.
    struct Case {
        cairo_format_t format;
        int sw, sh, tw, th;
        const char* filter;
        bool opaque;
    } cases[] = {
        {CAIRO_FORMAT_ARGB32, 53, 41, 17, 12, "lanczos4", false},
        {CAIRO_FORMAT_ARGB32, 17, 12, 53, 41, "lanczos4", false},
        {CAIRO_FORMAT_ARGB32, 64, 8, 20, 30, "mitchell", false},
        {CAIRO_FORMAT_ARGB32, 53, 41, 17, 12, "lanczos4", true},
        {CAIRO_FORMAT_ARGB32, 17, 12, 53, 41, "catmullrom", true},
        {CAIRO_FORMAT_RGB24, 33, 27, 50, 10, "lanczos3", false},
        {CAIRO_FORMAT_RGB24, 40, 40, 40, 40, "catmullrom", false},
    };
    for (const Case& c : cases) {
        std::vector<uint32_t> words = random_premultiplied(c.sw * c.sh, c.sw + c.th);
        // Raising alpha to 255 keeps the pixels valid, since no colour can exceed it.
        if (c.opaque)
            for (uint32_t& p : words)
                p |= 0xff000000u;
        Surface s = make_surface(c.format, c.sw, c.sh, words);
        Surface out = resample(s.get(), c.tw, c.th, c.filter);
        ASSERT_TRUE(out);
        EXPECT_EQ(cairo_image_surface_get_format(out.get()), c.format);
        // Compared without tolerance: the reference repeats the same float operations, so
        // reordering the arithmetic on one side alone can break the equality.
        std::vector<uint32_t> expected = reference_resample(s.get(), c.tw, c.th, c.filter);
        EXPECT_EQ(pixels(out.get()), expected) << c.filter << " " << c.sw << "x" << c.sh << "->" << c.tw << "x" << c.th;
    }
}

TEST(ResamplePicture, Rgb24IsThreeChannels) {
    // The unused byte is ignored on the way in and left zero on the way out.
    std::vector<uint32_t> opaque = random_premultiplied(30 * 20, 7);
    std::vector<uint32_t> junk = opaque;
    for (uint32_t& p : opaque)
        p |= 0xff000000;
    // The top byte varies from pixel to pixel; if it leaked into the result as alpha, the colours
    // of the two outputs would differ.
    for (size_t i = 0; i < junk.size(); ++i)
        junk[i] = (junk[i] & 0xffffff) | uint32_t(i * 37 % 256) << 24;
    Surface argb = make_surface(CAIRO_FORMAT_ARGB32, 30, 20, opaque);
    Surface rgb = make_surface(CAIRO_FORMAT_RGB24, 30, 20, junk);
    Surface a = resample(argb.get(), 12, 45), b = resample(rgb.get(), 12, 45);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(cairo_image_surface_get_format(b.get()), CAIRO_FORMAT_RGB24);
    std::vector<uint32_t> pa = pixels(a.get()), pb = pixels(b.get());
    // The opaque ARGB32 result must have alpha 255 throughout, so setting the top byte of the
    // RGB24 pixel has to make the two words equal.
    for (size_t i = 0; i < pa.size(); ++i)
        ASSERT_EQ(pa[i], pb[i] | 0xff000000u) << i;
    for (uint32_t p : pb)
        ASSERT_EQ(p >> 24, 0u);
}

TEST(ResamplePicture, Refusals) {
    Surface fine = make_surface(CAIRO_FORMAT_ARGB32, 4, 4, std::vector<uint32_t>(16, 0xff808080));
    Surface a8(cairo_image_surface_create(CAIRO_FORMAT_A8, 4, 4));
    Surface wide(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 16385, 1));
    Surface high(cairo_image_surface_create(CAIRO_FORMAT_RGB24, 1, 16385));
    Surface empty(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 0, 0));
    // For a negative width cairo returns a surface in an error state, not a null pointer, so the
    // resampler has to look at the status.
    Surface broken(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, -1, 4));
    Surface recording(cairo_recording_surface_create(CAIRO_CONTENT_COLOR_ALPHA, nullptr));
    Surface finished(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 4, 4));
    cairo_surface_finish(finished.get());  // its pixels are freed
    struct Case {
        const char* what;
        cairo_surface_t* source;
        int w, h;
        const char* filter;
        const char* log;
    } cases[] = {
        {"A8 source", a8.get(), 2, 2, "lanczos4", "resample_picture: Unexpected surface format"},
        {"non-image source", recording.get(), 2, 2, "lanczos4", "resample_picture: Unexpected surface format"},
        {"16385 wide", wide.get(), 2, 2, "lanczos4", "resample_picture: 16385x1 is too large"},
        {"16385 high", high.get(), 2, 2, "lanczos4", "resample_picture: 1x16385 is too large"},
        {"empty source", empty.get(), 2, 2, "lanczos4", "resample_picture"},
        {"error source", broken.get(), 2, 2, "lanczos4", "resample_picture"},
        {"finished source", finished.get(), 2, 2, "lanczos4", "resample_picture: source surface has been finished"},
        {"zero width", fine.get(), 0, 2, "lanczos4", "resample_picture"},
        {"negative height", fine.get(), 2, -5, "lanczos4", "resample_picture"},
        {"capital L", fine.get(), 2, 2, "Lanczos4", "Lanczos4"},
        {"target cairo cannot make", fine.get(), 40000, 2, "lanczos4", "resample_picture"},
    };
    // A refusal must return null and also log its reason; the log is searched for a substring, as
    // it may hold more than the message.
    for (const Case& c : cases) {
        cairo_surface_t* result = nullptr;
        std::string log = capture_log([&] { result = resample_picture_surface(c.source, c.w, c.h, c.filter); });
        EXPECT_EQ(result, nullptr) << c.what;
        EXPECT_NE(log.find(c.log), std::string::npos) << c.what << ": " << log;
        // Destroying null does nothing in cairo; if a case unexpectedly succeeds, this keeps the
        // surface from leaking.
        cairo_surface_destroy(result);
    }
    // The limit itself is allowed.
    Surface edge(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 16384, 1));
    EXPECT_TRUE(resample(edge.get(), 3, 1));
}

TEST(ResamplePicture, StrongShrinkToOnePixel) {
    // 16384 columns into one needs a tap list longer than 65535.
    Surface wide = make_surface(CAIRO_FORMAT_ARGB32, 16384, 1, std::vector<uint32_t>(16384, 0xff404040));
    // Lanczos4 reaches 4 target pixels to each side, and one target pixel spans 16384 source
    // columns here: 2 * 4 * 16384 = 131072 taps, more than a 16-bit count can hold.
    Surface one = resample(wide.get(), 1, 1);
    ASSERT_TRUE(one);
    uint32_t p = pixels(one.get())[0];
    EXPECT_EQ(p >> 24, 255u);
    EXPECT_NEAR(channel(p, 8), 0x40, 1);
}

// Colour is filtered weighted by alpha: half-transparent white beside
// transparent stays white at a quarter of the alpha, not a brighter grey.
TEST(ResamplePicture, TransparentNeighboursDoNotBrightenColour) {
    Surface pair = make_surface(CAIRO_FORMAT_ARGB32, 2, 1, {word(128, 128, 128, 128), 0});
    Surface one = resample(pair.get(), 1, 1, "box");
    ASSERT_TRUE(one);
    // Alpha averages to 64. The straight colour, weighted by alpha and divided by it again, is
    // still full white, so each colour byte equals the alpha.
    EXPECT_EQ(pixels(one.get())[0], word(64, 64, 64, 64));

    // Fully transparent results carry no colour.
    Surface clear = make_surface(CAIRO_FORMAT_ARGB32, 4, 1, {0, 0, 0, word(1, 1, 1, 1)});
    Surface two = resample(clear.get(), 2, 1, "box");
    ASSERT_TRUE(two);
    // The left pixel covers only the first two source pixels, both zero. The right one, which
    // receives the faint pixel, is not checked.
    EXPECT_EQ(pixels(two.get())[0], 0u);
}

// An antialiased white disc on transparent, shrunk 4 times with each filter:
// every pixel stays validly premultiplied (no colour above its alpha).
TEST(ResamplePicture, ShrunkDiscHasNoInvalidPixel) {
    Surface disc(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 256, 256));
    cairo_t* cr = cairo_create(disc.get());
    cairo_arc(cr, 128.3, 127.6, 90.5, 0, 2 * M_PI);
    cairo_set_source_rgba(cr, 1, 1, 1, 1);
    cairo_fill(cr);
    // The smaller, half-transparent coloured disc lies wholly on the white one, so the inside
    // stays opaque and translucent pixels appear only along the outer rim.
    cairo_arc(cr, 128, 128, 40.25, 0, 2 * M_PI);
    cairo_set_source_rgba(cr, 1, 0.8, 0.2, 0.5);
    cairo_fill(cr);
    cairo_destroy(cr);
    // The drawing went through cairo, so it must be flushed before the pixel memory is read.
    cairo_surface_flush(disc.get());
    for (int f = 0; f < NUM_RESAMPLE_FILTERS; ++f) {
        const char* name = resample_filters()[f].name;
        Surface small = resample(disc.get(), 64, 64, name);
        ASSERT_TRUE(small) << name;
        int invalid = 0, translucent = 0;
        for (uint32_t p : pixels(small.get())) {
            int a = channel(p, 24);
            translucent += a > 0 && a < 255;
            for (int shift : {0, 8, 16})
                invalid += channel(p, shift) > a;
        }
        EXPECT_EQ(invalid, 0) << name;
        // Guards against an empty success: the shrunk rim has a radius of about 22.6 and so a
        // length of about 142 pixels, which must leave plenty of translucent ones to test.
        EXPECT_GT(translucent, 100) << name;
    }
}

// The rows shared out over threads give the one-thread result to the bit,
// growing and shrinking, with and without alpha, bands of uneven height.
TEST(ResamplePicture, ThreadsGiveTheOneThreadBytes) {
    struct Case {
        cairo_format_t format;
        int sw, sh, tw, th;
        const char* filter;
    };
    // Heights such as 255 and 389 do not divide evenly among 8 threads, and the last source has
    // only 3 rows, fewer than the threads that share the work.
    const Case cases[] = {
        {CAIRO_FORMAT_ARGB32, 480, 270, 960, 540, "lanczos3"},
        {CAIRO_FORMAT_ARGB32, 1024, 1024, 256, 255, "lanczos4"},
        {CAIRO_FORMAT_RGB24, 301, 777, 1203, 389, "mitchell"},
        {CAIRO_FORMAT_ARGB32, 2000, 3, 500, 700, "lanczos4"},
    };
    for (const Case& c : cases) {
        Surface source = make_surface(c.format, c.sw, c.sh, random_premultiplied(c.sw * c.sh, unsigned(c.sw)));
        // The last argument is the thread count; the result with 1 is the yardstick for the
        // others.
        Surface one(resample_picture_surface(source.get(), c.tw, c.th, c.filter, 1));
        ASSERT_TRUE(one);
        std::vector<uint32_t> expected = pixels(one.get());
        for (int threads : {3, 8}) {
            Surface many(resample_picture_surface(source.get(), c.tw, c.th, c.filter, threads));
            ASSERT_TRUE(many);
            // The vectors are compared inside EXPECT_TRUE, so a failure prints the sizes and
            // thread count, not the pixels.
            EXPECT_TRUE(pixels(many.get()) == expected)
                << c.sw << "x" << c.sh << " -> " << c.tw << "x" << c.th << " with " << threads << " threads";
        }
    }
}
