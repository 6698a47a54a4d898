// Editor-style files in tests/data/svg-editors drawn by our renderer and by
// librsvg's rsvg-convert (run now, at each zoom), at zoom 1 and on a
// context scaled by 2. Both are composited over white; a pixel differs when
// a channel is off by more than 48/255, and at most 1% may differ per file.
// Linux only: compared with rsvg-convert, a Linux program.
#include "svg/SVG.h"

#include <cairo.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

using namespace talvik;

namespace {

// Ends in a slash, so a name from FILES plus ".svg" can be appended directly. The result is also
// put between single quotes in a shell command, so the path must not hold a single quote itself.
const std::string DATA = std::string(TALVIK_SOURCE_DIR) + "/tests/data/svg-editors/";
// The comparison is strict: a channel that is off by 48 still passes, one that is off by 49 makes
// the pixel differ.
constexpr int MAX_CHANNEL_DIFF = 48;
// A fraction, not a percentage: in a 100 x 100 picture 100 pixels may differ, and 101 fail the
// test.
constexpr double MAX_DIFFERING = 0.01;

// Names without the extension, because each one also begins the names of the PNG files written for
// it.
const char* const FILES[] = {
    "symbol-sprite",
    "board",
    "prefixed",
    "fill-rule",
    "strokes",
    "clip",
    "opacity-gradient",
    "transformed-stroke",
    "icon",
    "inkscape-export",
    "dots-crisp",
    "chart-css",
    "diagram-markers",
};

// A file that cannot be opened gives an empty string, not an error; the test checks for that
// before parsing.
std::string read_all(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The shell returns a nonzero status when it cannot find the program, so absent and broken
// installations both count as not having it.
bool have_rsvg_convert() { return std::system("rsvg-convert --version >/dev/null 2>&1") == 0; }

// Channel c (0 blue, 1 green, 2 red) of pixel (x, y) over white.
int over_white(cairo_surface_t* s, int x, int y, int c) {
    // The stride is in bytes and can be larger than 4 * width, so the row is found on the byte
    // pointer before the cast to pixels.
    const unsigned char* row = cairo_image_surface_get_data(s) + y * cairo_image_surface_get_stride(s);
    uint32_t px = reinterpret_cast<const uint32_t*>(row)[x];
    // ARGB32 colours are already multiplied by alpha, so white only adds 255 - alpha.
    // Half-transparent red, 0x80800000, gives red 128 + 255 - 128 = 255 and blue 0 + 127 = 127.
    return (int)((px >> (8 * c)) & 0xFF) + 255 - (int)(px >> 24);
}

// A PNG without alpha loads in a format whose top byte has no meaning, yet over_white reads that
// byte as alpha. Painting onto an ARGB32 surface gives every pixel a real alpha. The caller
// destroys the returned surface and still owns the one passed in.
cairo_surface_t* as_argb32(cairo_surface_t* png) {
    int w = cairo_image_surface_get_width(png), h = cairo_image_surface_get_height(png);
    cairo_surface_t* out = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
    cairo_t* cr = cairo_create(out);
    cairo_set_source_surface(cr, png, 0, 0);
    cairo_paint(cr);
    cairo_destroy(cr);
    // Pending drawing must reach memory before over_white reads the pixels directly.
    cairo_surface_flush(out);
    return out;
}

class SvgEditorFiles : public testing::Test {
protected:
    void SetUp() override {
        // Skipping leaves SetUp here with m_dir still empty. TearDown runs all the same, which is
        // why it tests m_dir before removing anything.
        if (!have_rsvg_convert())
            GTEST_SKIP() << "rsvg-convert is not installed (librsvg2-bin): no comparison";
        // A writable array, not a pointer to a literal: mkdtemp replaces the six X characters in
        // place.
        char dir[] = "/tmp/talvik-svg-editors-XXXXXX";
        ASSERT_TRUE(mkdtemp(dir));
        m_dir = dir;
    }
    void TearDown() override {
        if (!m_dir.empty())
            std::system(("rm -rf '" + m_dir + "'").c_str());
    }
    std::string m_dir;
};

TEST_F(SvgEditorFiles, DrawLikeLibrsvg) {
    for (const char* name : FILES) {
        std::string text = read_all(DATA + name + ".svg");
        ASSERT_FALSE(text.empty()) << name;
        SVGImage* image = load_svg_image(reinterpret_cast<const uint8_t*>(text.data()), (uint32_t)text.size());
        ASSERT_TRUE(image) << name;
        for (int zoom : {1, 2}) {
            std::string png = m_dir + "/" + name + "-" + std::to_string(zoom) + ".png";
            std::string command =
                "rsvg-convert -z " + std::to_string(zoom) + " -o '" + png + "' '" + DATA + name + ".svg'";
            ASSERT_EQ(std::system(command.c_str()), 0) << command;
            cairo_surface_t* loaded = cairo_image_surface_create_from_png(png.c_str());
            ASSERT_EQ(cairo_surface_status(loaded), CAIRO_STATUS_SUCCESS) << png;
            cairo_surface_t* reference = as_argb32(loaded);
            cairo_surface_destroy(loaded);
            int w = cairo_image_surface_get_width(reference), h = cairo_image_surface_get_height(reference);
            // The two sides may round a fractional size differently, so one pixel either way is
            // accepted.
            EXPECT_NEAR(w, std::ceil(image->width() * zoom), 1) << name;
            EXPECT_NEAR(h, std::ceil(image->height() * zoom), 1) << name;

            // Takes the size of the reference, not of our image, so the loops below stay inside
            // both surfaces.
            cairo_surface_t* ours = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
            cairo_t* cr = cairo_create(ours);
            // Scaling the context makes the shapes themselves be drawn larger, as -z does for
            // rsvg-convert, instead of enlarging finished pixels.
            cairo_scale(cr, zoom, zoom);
            image->draw(cr);
            cairo_destroy(cr);
            cairo_surface_flush(ours);

            int differing = 0;
            for (int y = 0; y < h; y++)
                for (int x = 0; x < w; x++)
                    for (int c = 0; c < 3; c++)
                        if (std::abs(over_white(ours, x, y, c) - over_white(reference, x, y, c)) > MAX_CHANNEL_DIFF) {
                            // The break leaves only the channel loop, so a pixel with two or three
                            // bad channels counts once.
                            differing++;
                            break;
                        }
            double fraction = (double)differing / (w * h);
            std::printf("%-20s zoom %d: %.2f%% of pixels differ\n", name, zoom, 100 * fraction);
            EXPECT_LE(fraction, MAX_DIFFERING) << name << " at zoom " << zoom;
            // Set SVG_EDITORS_OUT to an existing folder to keep both pictures of each file and
            // zoom for comparing by eye.
            if (const char* out = std::getenv("SVG_EDITORS_OUT")) {
                std::string base = std::string(out) + "/" + name + "-" + std::to_string(zoom);
                cairo_surface_write_to_png(ours, (base + "-ours.png").c_str());
                cairo_surface_write_to_png(reference, (base + "-rsvg.png").c_str());
            }
            cairo_surface_destroy(ours);
            cairo_surface_destroy(reference);
        }
        delete image;
    }
}

}  // namespace
