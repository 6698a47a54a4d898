// Parse and draw of a generated 2,000-path SVG with gradients, measured for
// our parser and renderer and, in the same run, for librsvg loading and
// rendering the same text onto a cairo surface of the same size. A second
// document, 20,000 elements under a 500-rule style sheet, measures the
// style cascade's load time beside librsvg's.
#include "svg/SVG.h"

#include <cairo.h>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#ifdef TALVIK_HAVE_RSVG
#include <librsvg/rsvg.h>
#endif

using namespace talvik;

namespace {

// Builds two SVG texts in memory and times loading and drawing them, with librsvg as the yardstick
// when it is compiled in. Both measure functions take the same text and the same cairo surface,
// time each run in two parts and return the medians. main prints both parts for the path document
// but only the load time for the styled one, though that is drawn as well. The texts come from
// fixed arithmetic, so a given build measures the same documents each time.
constexpr int PATHS = 2000;
constexpr int SIZE = 800;
constexpr int RUNS = 15;

std::string make_document() {
    unsigned seed = 12345;
    auto next = [&seed](int range) {
        // A linear congruential generator on wrapping unsigned arithmetic. Its lowest bits repeat
        // after short cycles, so the result is taken from bit 8 upwards.
        seed = seed * 1103515245u + 12345u;
        return (int)((seed >> 8) % (unsigned)range);
    };
    std::string s = "<svg xmlns='http://www.w3.org/2000/svg' width='800' height='800' viewBox='0 0 400 400'><defs>";
    // Must hold a whole element: snprintf cuts off what does not fit, and a cut element would
    // break the document.
    char buf[512];
    for (int i = 0; i < 20; i++) {
        std::snprintf(buf, sizeof buf,
                      "<%sGradient id='g%d'><stop offset='0' stop-color='#%06x'/><stop offset='0.6' "
                      "stop-color='#%06x' stop-opacity='0.7'/><stop offset='1' stop-color='#%06x'/></%sGradient>",
                      i % 2 ? "linear" : "radial", i, next(0xFFFFFF), next(0xFFFFFF), next(0xFFFFFF),
                      i % 2 ? "linear" : "radial");
        s += buf;
    }
    s += "</defs>";
    for (int i = 0; i < PATHS; i++) {
        int x = next(380), y = next(380);
        // Every third path takes one of the 20 gradients, g0 to g19, so next(20) must match the
        // loop above. The others get a decimal number from 100000 to 999998, which has six digits
        // and so reads as a hex colour.
        std::string fill =
            i % 3 == 0 ? "url(#g" + std::to_string(next(20)) + ")" : "#" + std::to_string(100000 + next(899999));
        std::snprintf(buf, sizeof buf,
                      "<path id='p%d' fill='%s' stroke='#%06x' stroke-width='0.%d' opacity='0.9' "
                      "d='M%d %d c5 -8 12 -3 15 4 s-2 10 -9 12 l-4 -3 q-6 -2 -2 -13 a4 4 0 0 1 3 -1 z'/>",
                      i, fill.c_str(), next(0xFFFFFF), 1 + next(9), x, y);
        s += buf;
    }
    return s + "</svg>";
}

constexpr int STYLED_ELEMENTS = 20000;
constexpr int STYLE_RULES = 500;

// Each rect carries two classes, so the cascade has to choose: the rules are equally specific and
// set the same properties, and the later one wins. Element 1 has c1 and c31 and takes c31's
// values. When i is a multiple of 50 both names are the same, as with 50 and 1550 % 500 = 50.
std::string make_styled_document() {
    std::string s = "<svg xmlns='http://www.w3.org/2000/svg' width='800' height='800'><style>";
    char buf[256];
    for (int i = 0; i < STYLE_RULES; i++) {
        std::snprintf(buf, sizeof buf, ".c%d { fill: #%06x; stroke: #%06x; stroke-width: %d }\n", i,
                      (i * 7919) & 0xFFFFFF, (i * 104729) & 0xFFFFFF, 1 + i % 3);
        s += buf;
    }
    s += "</style>";
    for (int i = 0; i < STYLED_ELEMENTS; i++) {
        std::snprintf(buf, sizeof buf, "<rect class='c%d c%d' x='%d' y='%d' width='4' height='4'/>", i % STYLE_RULES,
                      (i * 31) % STYLE_RULES, (i * 13) % 790, (i * 17) % 790);
        s += buf;
    }
    return s + "</svg>";
}

double now_ms() {
    using namespace std::chrono;
    return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

// Sorts its own copy. v must not be empty; with 15 runs the result is the eighth value, and an
// even count would give the upper of the middle two.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

struct Figures {
    double parse_ms, draw_ms;
};

Figures measure_ours(const std::string& text, cairo_surface_t* surface, int runs = RUNS) {
    std::vector<double> parse, draw;
    for (int i = 0; i < runs; i++) {
        double t0 = now_ms();
        SVGImage* image = load_svg_image(reinterpret_cast<const uint8_t*>(text.data()), (uint32_t)text.size());
        double t1 = now_ms();
        cairo_t* cr = cairo_create(surface);
        cairo_scale(cr, SIZE / image->width(), SIZE / image->height());
        image->draw(cr);
        cairo_destroy(cr);
        // Flushing before the clock is read counts any drawing cairo still has pending. The
        // surface is not cleared between runs, so each run paints over the last.
        cairo_surface_flush(surface);
        double t2 = now_ms();
        // The image belongs to the caller; it is deleted after t2, so that its release is in
        // neither figure.
        delete image;
        parse.push_back(t1 - t0);
        draw.push_back(t2 - t1);
    }
    return {median(parse), median(draw)};
}

#ifdef TALVIK_HAVE_RSVG
// Follows the steps of measure_ours so that the figures compare: the viewport does the work of
// cairo_scale, and the handle is released after t2. A document that fails to load gives zeros,
// which main prints as ratios of 0.
Figures measure_rsvg(const std::string& text, cairo_surface_t* surface, int runs = RUNS) {
    std::vector<double> parse, draw;
    for (int i = 0; i < runs; i++) {
        double t0 = now_ms();
        GError* error = nullptr;
        RsvgHandle* handle =
            rsvg_handle_new_from_data(reinterpret_cast<const guint8*>(text.data()), text.size(), &error);
        double t1 = now_ms();
        if (!handle) {
            std::printf("librsvg could not load the document: %s\n", error ? error->message : "?");
            return {0, 0};
        }
        cairo_t* cr = cairo_create(surface);
        RsvgRectangle viewport = {0, 0, (double)SIZE, (double)SIZE};
        rsvg_handle_render_document(handle, cr, &viewport, &error);
        cairo_destroy(cr);
        cairo_surface_flush(surface);
        double t2 = now_ms();
        g_object_unref(handle);
        parse.push_back(t1 - t0);
        draw.push_back(t2 - t1);
    }
    return {median(parse), median(draw)};
}
#endif

}  // namespace

int main() {
    std::string text = make_document();
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, SIZE, SIZE);
    Figures ours = measure_ours(text, surface);
    std::printf("SVG bench: %d paths, %zu bytes, %dx%d px, median of %d runs\n", PATHS, text.size(), SIZE, SIZE, RUNS);
    std::printf("  talvik   parse %8.2f ms   draw %8.2f ms\n", ours.parse_ms, ours.draw_ms);
#ifdef TALVIK_HAVE_RSVG
    Figures rsvg = measure_rsvg(text, surface);
    std::printf("  librsvg  parse %8.2f ms   draw %8.2f ms\n", rsvg.parse_ms, rsvg.draw_ms);
    // librsvg's time over ours: 30 ms against 10 ms prints as 3.0x, and above 1 ours is the
    // faster.
    std::printf("  librsvg / talvik: parse %.1fx, draw %.2fx\n", rsvg.parse_ms / ours.parse_ms,
                rsvg.draw_ms / ours.draw_ms);
#else
    std::printf("  librsvg not installed: no comparison\n");
#endif
    std::string styled = make_styled_document();
    // Five runs in place of RUNS, an odd number too, so the median is a run that was measured.
    Figures ours_styled = measure_ours(styled, surface, 5);
    std::printf("SVG bench: %d elements under %d style rules, %zu bytes, median of 5 runs\n", STYLED_ELEMENTS,
                STYLE_RULES, styled.size());
    std::printf("  talvik   load  %8.2f ms\n", ours_styled.parse_ms);
#ifdef TALVIK_HAVE_RSVG
    Figures rsvg_styled = measure_rsvg(styled, surface, 5);
    std::printf("  librsvg  load  %8.2f ms\n", rsvg_styled.parse_ms);
    std::printf("  librsvg / talvik: load %.1fx\n", rsvg_styled.parse_ms / ours_styled.parse_ms);
#endif
    cairo_surface_destroy(surface);
    return 0;
}
