#include "text/TextLayout.h"

#include <cstring>

#include "base/NoThrow.h"

namespace talvik {

namespace {

// The characters of one glyph cluster: a line never breaks inside one.
struct Unit {
    size_t begin;  // its first byte
    double x;      // the pen where it starts, from the paragraph's start
    bool space;
    bool hyphen;  // ends in a hyphen
};

// Where a line may end: its content ends before unit content_end, and the
// next line starts at unit next (after the spaces between them).
struct Break {
    size_t content_end;
    size_t next;
};

bool all_spaces(const char* text, size_t begin, size_t end) {
    for (size_t i = begin; i < end; i++)
        if (text[i] != ' ')
            return false;
    return end > begin;
}

// A hyphen-minus, or U+2010 HYPHEN.
bool ends_in_hyphen(const char* text, size_t begin, size_t end) {
    if (end > begin && text[end - 1] == '-')
        return true;
    return end - begin >= 3 && memcmp(text + end - 3, "\xE2\x80\x90", 3) == 0;
}

class ParagraphBreaker {
public:
    ParagraphBreaker(const char* text, const TextLayoutOptions& options, double ascent, double step, TextLayout& layout)
        : m_text(text), m_options(options), m_ascent(ascent), m_step(step), m_layout(layout) {}

    // Lays out text[begin, end), its glyphs given, into lines.
    void lay_out(size_t begin, size_t end, const std::vector<ShapedGlyph>& glyphs);

private:
    size_t byte_of(size_t unit) const { return unit < m_units.size() ? m_units[unit].begin : m_end; }
    double x_of(size_t unit) const { return unit < m_units.size() ? m_units[unit].x : m_total; }
    void make_units(size_t begin, const std::vector<ShapedGlyph>& glyphs);
    void find_breaks();
    // Where the line from unit start ends.
    Break next_line(size_t start);
    void emit_line(size_t start, size_t content_end, bool last, const std::vector<ShapedGlyph>& glyphs);

    const char* m_text;
    const TextLayoutOptions& m_options;
    double m_ascent, m_step;
    TextLayout& m_layout;
    size_t m_end = 0;
    double m_total = 0;
    std::vector<Unit> m_units;
    std::vector<Break> m_breaks;  // in order; the last one ends the paragraph
    size_t m_passed = 0;          // breaks before it lie behind the line being made
    size_t m_glyph_cursor = 0;    // glyphs before it are on the lines made
    std::vector<size_t> m_glyph_unit;
    std::vector<double> m_glyph_pen;
};

void ParagraphBreaker::make_units(size_t begin, const std::vector<ShapedGlyph>& glyphs) {
    m_units.clear();
    m_glyph_unit.clear();
    m_glyph_pen.clear();
    double pen = 0;
    for (const ShapedGlyph& g : glyphs) {
        // Clusters come in order; one that does not (a shaper's oddity)
        // stays with the unit before it.
        if (m_units.empty() || (g.cluster > m_units.back().begin && g.cluster < m_end))
            m_units.push_back({m_units.empty() ? begin : g.cluster, pen, false, false});
        m_glyph_unit.push_back(m_units.size() - 1);
        m_glyph_pen.push_back(pen);
        pen += g.advance;
    }
    // Text without glyphs (a font in error) is one unit of no width.
    if (m_units.empty())
        m_units.push_back({begin, 0, false, false});
    m_total = pen;
    for (size_t i = 0; i < m_units.size(); i++) {
        Unit& u = m_units[i];
        u.space = all_spaces(m_text, u.begin, byte_of(i + 1));
        u.hyphen = ends_in_hyphen(m_text, u.begin, byte_of(i + 1));
    }
}

void ParagraphBreaker::find_breaks() {
    m_breaks.clear();
    size_t n = m_units.size();
    size_t content_end = 0;  // after the last unit that is not a space
    for (size_t i = 0; i < n; i++) {
        if (!m_units[i].space) {
            content_end = i + 1;
            // After a hyphen inside a word, before more of it.
            if (m_units[i].hyphen && i > 0 && !m_units[i - 1].space && i + 1 < n && !m_units[i + 1].space)
                m_breaks.push_back({i + 1, i + 1});
            continue;
        }
        // The end of a run of spaces after a word.
        bool run_ends = i + 1 < n && !m_units[i + 1].space;
        if (run_ends && content_end > 0)
            m_breaks.push_back({content_end, i + 1});
    }
    m_breaks.push_back({content_end, n});
}

Break ParagraphBreaker::next_line(size_t start) {
    const Break& last = m_breaks.back();
    if (m_options.width <= 0)
        return last;
    // Lines start further on each time: the breaks behind are skipped once.
    while (m_breaks[m_passed].next <= start)
        m_passed++;
    const Break* fit = nullptr;
    for (size_t i = m_passed; i < m_breaks.size(); i++) {
        const Break& b = m_breaks[i];
        // A line holds something, unless nothing is left of the paragraph.
        if (b.content_end <= start && &b != &last)
            continue;
        if (x_of(b.content_end) - x_of(start) > m_options.width)
            break;
        fit = &b;
    }
    if (fit)
        return *fit;
    // The first word does not fit on a line of its own: as many of its
    // units as fit, and at least one.
    size_t end = start + 1;
    while (end < m_units.size() && x_of(end + 1) - x_of(start) <= m_options.width)
        end++;
    return {end, end};
}

void ParagraphBreaker::emit_line(size_t start, size_t content_end, bool last, const std::vector<ShapedGlyph>& glyphs) {
    TextLine line = {};
    line.first = byte_of(start);
    line.end = content_end > start ? byte_of(content_end) : line.first;
    line.y = m_ascent + m_step * double(m_layout.lines.size());
    line.width = content_end > start ? x_of(content_end) - x_of(start) : 0;
    // Justified: the room left goes into the gaps between words, evenly.
    size_t gaps = 0;
    double room = m_options.width - line.width;
    bool justify = m_options.align == TextAlign::JUSTIFY && !last && m_options.width > 0 && room > 0;
    if (justify) {
        for (size_t u = start + 1; u < content_end; u++)
            gaps += m_units[u].space && !m_units[u - 1].space;
        justify = gaps > 0;
    }
    line.glyph_begin = m_layout.glyphs.size();
    size_t gap = 0;
    size_t unit = start;
    // Glyphs come in the order of their units: each line's follow the last
    // line's, after the spaces where it wrapped.
    size_t g = m_glyph_cursor;
    for (; g < glyphs.size(); g++) {
        size_t u = m_glyph_unit[g];
        if (u < start)
            continue;
        if (u >= content_end)
            break;
        // Each word after a gap moves by one more share of the room.
        for (; unit < u; unit++)
            gap += m_units[unit + 1].space && !m_units[unit].space;
        double shift = justify ? room * double(gap) / double(gaps) : 0;
        double x = m_glyph_pen[g] - x_of(start) + shift + glyphs[g].x_offset;
        m_layout.glyphs.push_back({glyphs[g].index, x, line.y + glyphs[g].y_offset});
    }
    m_glyph_cursor = g;
    line.glyph_end = m_layout.glyphs.size();
    if (justify)
        line.width = m_options.width;
    m_layout.lines.push_back(line);
}

void ParagraphBreaker::lay_out(size_t begin, size_t end, const std::vector<ShapedGlyph>& glyphs) {
    m_end = end;
    make_units(begin, glyphs);
    find_breaks();
    m_passed = 0;
    m_glyph_cursor = 0;
    size_t start = 0;
    while (true) {
        Break b = next_line(start);
        bool last = b.next >= m_units.size();
        emit_line(start, b.content_end, last, glyphs);
        if (last)
            return;
        start = b.next;
    }
}

// Left, centred or right within the width, or within the widest line
// without one; justified lines fill it already.
void align_lines(const TextLayoutOptions& options, TextLayout& layout) {
    double box = options.width > 0 ? options.width : layout.width;
    for (TextLine& line : layout.lines) {
        double room = box - line.width;
        if (options.align == TextAlign::CENTER)
            line.x = room / 2;
        else if (options.align == TextAlign::RIGHT)
            line.x = room;
        for (size_t g = line.glyph_begin; g < line.glyph_end; g++)
            layout.glyphs[g].x += line.x;
    }
}

}  // namespace

bool lay_out_text(TextShaper& shaper, const char* text, size_t length, const TextLayoutOptions& options,
                  TextLayout& layout) {
    layout = TextLayout();
    FontMetrics metrics = shaper.metrics();
    double step = metrics.height * options.line_spacing;
    return run_nothrow("text layout", [&] {
        ParagraphBreaker breaker(text, options, metrics.ascent, step, layout);
        std::vector<ShapedGlyph> glyphs;
        size_t begin = 0;
        while (true) {
            const void* newline = memchr(text + begin, '\n', length - begin);
            size_t end = newline ? size_t(static_cast<const char*>(newline) - text) : length;
            // A line ending of "\r\n" is one newline too.
            size_t content = end > begin && newline && text[end - 1] == '\r' ? end - 1 : end;
            glyphs.clear();
            if (!shaper.shape(text, length, begin, content, glyphs))
                throw std::bad_alloc();
            breaker.lay_out(begin, content, glyphs);
            if (!newline)
                break;
            begin = end + 1;
        }
        for (const TextLine& line : layout.lines)
            if (line.width > layout.width)
                layout.width = line.width;
        layout.height = step * double(layout.lines.size());
        align_lines(options, layout);
    });
}

}  // namespace talvik
