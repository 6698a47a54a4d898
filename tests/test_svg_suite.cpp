// Renders every test of the SVG suite in tests/data/svg-suite with our parser
// and renderer at the reference PNG's size and compares the pixels.
//
// Tolerance: both images are composited over white and averaged in 4x4-pixel
// blocks; a test passes when no block differs from the reference by more than
// 64/255 in any channel. This absorbs anti-aliasing differences along edges
// (the references come from other renderers) but not a wrong colour, a
// missing shape or a shape moved by more than about a pixel.
#include "svg/SVG.h"

#include <cairo.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

using namespace talvik;

namespace {

const std::string SUITE = std::string(TALVIK_SOURCE_DIR) + "/tests/data/svg-suite/";
constexpr int BLOCK = 4;
constexpr double MAX_BLOCK_DIFF = 64.0;
constexpr int REQUIRED_PASSES = 300;

std::vector<std::string> suite_tests() {
    std::ifstream csv(SUITE + "tests.csv");
    std::vector<std::string> names;
    std::string line;
    std::getline(csv, line);  // header
    while (std::getline(csv, line))
        if (!line.empty())
            names.push_back(line.substr(0, line.find(',')));
    return names;
}

std::string read_all(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Channel c (0 red, 1 green, 2 blue) of pixel (x, y) over white, 0..255.
double over_white(cairo_surface_t* s, int x, int y, int c) {
    const unsigned char* row = cairo_image_surface_get_data(s) + y * cairo_image_surface_get_stride(s);
    uint32_t px = reinterpret_cast<const uint32_t*>(row)[x];
    double alpha = (px >> 24) & 0xFF;
    double premultiplied = (px >> (16 - 8 * c)) & 0xFF;  // ARGB32 is premultiplied
    return premultiplied + (255 - alpha);
}

struct Comparison {
    double max_diff = 0;
    double bad_fraction = 0;
};

Comparison compare(cairo_surface_t* a, cairo_surface_t* b) {
    int w = cairo_image_surface_get_width(a), h = cairo_image_surface_get_height(a);
    int bad = 0, blocks = 0;
    Comparison result;
    for (int by = 0; by < h; by += BLOCK)
        for (int bx = 0; bx < w; bx += BLOCK) {
            double worst = 0;
            for (int c = 0; c < 3; c++) {
                double sa = 0, sb = 0;
                int n = 0;
                for (int y = by; y < std::min(h, by + BLOCK); y++)
                    for (int x = bx; x < std::min(w, bx + BLOCK); x++, n++) {
                        sa += over_white(a, x, y, c);
                        sb += over_white(b, x, y, c);
                    }
                worst = std::max(worst, std::abs(sa - sb) / n);
            }
            blocks++;
            if (worst > MAX_BLOCK_DIFF)
                bad++;
            result.max_diff = std::max(result.max_diff, worst);
        }
    result.bad_fraction = blocks ? (double)bad / blocks : 0;
    return result;
}

cairo_surface_t* render(const std::string& svg, int width, int height) {
    SVGImage* image = load_svg_image(reinterpret_cast<const uint8_t*>(svg.data()), (uint32_t)svg.size());
    if (!image)
        return nullptr;
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    cairo_t* cr = cairo_create(surface);
    if (image->width() > 0 && image->height() > 0)
        cairo_scale(cr, width / image->width(), height / image->height());
    // What a script sets for SVG artwork: SVG's default miter limit.
    cairo_set_miter_limit(cr, 4);
    image->draw(cr);
    cairo_destroy(cr);
    delete image;
    cairo_surface_flush(surface);
    return surface;
}

TEST(SvgSuite, RendersLikeTheReferences) {
    std::vector<std::string> tests = suite_tests();
    ASSERT_EQ(tests.size(), 303u);
    int passed = 0;
    std::string failures;
    for (const std::string& name : tests) {
        cairo_surface_t* reference = cairo_image_surface_create_from_png((SUITE + name + ".png").c_str());
        ASSERT_EQ(cairo_surface_status(reference), CAIRO_STATUS_SUCCESS) << name;
        // Bring every PNG flavour (palette, grey) to ARGB32.
        int w = cairo_image_surface_get_width(reference), h = cairo_image_surface_get_height(reference);
        cairo_surface_t* ref = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
        cairo_t* cr = cairo_create(ref);
        cairo_set_source_surface(cr, reference, 0, 0);
        cairo_paint(cr);
        cairo_destroy(cr);
        cairo_surface_destroy(reference);
        cairo_surface_flush(ref);

        cairo_surface_t* ours = render(read_all(SUITE + name + ".svg"), w, h);
        char line[512];
        if (!ours) {
            std::snprintf(line, sizeof line, "%s: not loaded\n", name.c_str());
            failures += line;
        } else {
            Comparison c = compare(ours, ref);
            if (c.max_diff <= MAX_BLOCK_DIFF) {
                passed++;
            } else {
                std::snprintf(line, sizeof line, "%s: max block difference %.0f/255, %.2f%% of blocks\n", name.c_str(),
                              c.max_diff, 100 * c.bad_fraction);
                failures += line;
            }
            if (const char* dir = std::getenv("SVG_SUITE_OUT")) {
                std::string out = std::string(dir) + "/" + name;
                std::replace(out.begin() + std::string(dir).size() + 1, out.end(), '/', '_');
                cairo_surface_write_to_png(ours, (out + ".png").c_str());
            }
            cairo_surface_destroy(ours);
        }
        cairo_surface_destroy(ref);
    }
    std::printf("SVG suite: %d of %zu pass\n", passed, tests.size());
    std::printf("%s", failures.c_str());
    std::ofstream("svg-suite-failures.txt") << failures;
    RecordProperty("passed", passed);
    EXPECT_GE(passed, REQUIRED_PASSES);
}

}  // namespace
