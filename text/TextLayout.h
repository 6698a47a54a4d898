// Paragraphs laid out in lines: where lines break and how they align. The
// glyphs come from a shaper (TextShaper.h); this part sees only their
// advances and the bytes of the text each of them stands for.
#pragma once

#include <cairo.h>

#include <cstddef>
#include <vector>

namespace talvik {

enum class TextAlign { LEFT, CENTER, RIGHT, JUSTIFY };

struct TextLayoutOptions {
    double width = 0;  // lines wrap to it when it is above 0
    TextAlign align = TextAlign::LEFT;
    double line_spacing = 1;  // the distance of baselines, in font heights
};

// One glyph of a shaped run, in user space: the byte where the characters
// it stands for start (counted from the start of the whole text), how far
// it moves the pen, and where it sits from the pen (y downwards).
struct ShapedGlyph {
    unsigned long index;
    size_t cluster;
    double advance;
    double x_offset, y_offset;
};

struct FontMetrics {
    double ascent = 0;
    double height = 0;
};

class TextShaper {
public:
    virtual ~TextShaper() = default;
    virtual FontMetrics metrics() = 0;
    // The glyphs of text[begin, end), which holds no newline, in the order
    // of the characters, appended to glyphs. False when memory runs out.
    virtual bool shape(const char* text, size_t length, size_t begin, size_t end, std::vector<ShapedGlyph>& glyphs) = 0;
};

struct TextLine {
    // The line's bytes [first, end): spaces where it wraps and the newline
    // are left out.
    size_t first, end;
    double x, y;  // the start and the baseline, from the layout's top left
    double width;
    size_t glyph_begin, glyph_end;  // its glyphs in TextLayout::glyphs
};

struct TextLayout {
    double width = 0;   // of the widest line
    double height = 0;  // the number of lines times the baseline distance
    std::vector<TextLine> lines;
    std::vector<cairo_glyph_t> glyphs;  // placed from the layout's top left
};

// Lines break at spaces, after hyphens inside words, and always at "\n"; a
// word wider than the width breaks between characters (never inside one:
// a glyph cluster is never split). Spaces at the end of a line do not
// count. False (logged) when memory runs out.
bool lay_out_text(TextShaper& shaper, const char* text, size_t length, const TextLayoutOptions& options,
                  TextLayout& layout);

}  // namespace talvik
