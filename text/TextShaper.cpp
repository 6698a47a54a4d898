#include "text/TextShaper.h"

#include <cairo-ft.h>
#include <hb-ft.h>
#include <hb.h>

#include <climits>

#include "base/NoThrow.h"

namespace talvik {

namespace {

const cairo_user_data_key_t HARFBUZZ_FONT_KEY = {};

void destroy_harfbuzz_font(void* font) { hb_font_destroy(static_cast<hb_font_t*>(font)); }

// The HarfBuzz font of a FreeType scaled font, made on first use and kept
// with it (the shaping plans and tables it caches make later layouts
// cheap); null when memory runs out. The face's lock is held.
hb_font_t* harfbuzz_font(cairo_scaled_font_t* font, FT_Face face) {
    if (auto* hb = static_cast<hb_font_t*>(cairo_scaled_font_get_user_data(font, &HARFBUZZ_FONT_KEY)))
        return hb;
    hb_face_t* hb_face = hb_ft_face_create_referenced(face);
    hb_font_t* hb = hb_font_create(hb_face);
    hb_face_destroy(hb_face);
    if (hb == hb_font_get_empty())
        return nullptr;
    if (cairo_scaled_font_set_user_data(font, &HARFBUZZ_FONT_KEY, hb, destroy_harfbuzz_font) != CAIRO_STATUS_SUCCESS) {
        hb_font_destroy(hb);
        return nullptr;
    }
    return hb;
}

// The shaped glyphs with cairo's advances, adjusted by what shaping
// changed (kerning, marks); positions of HarfBuzz are in font units.
void read_harfbuzz_glyphs(cairo_scaled_font_t* font, hb_font_t* hb, hb_buffer_t* buffer,
                          std::vector<ShapedGlyph>& glyphs) {
    unsigned count = 0;
    const hb_glyph_info_t* info = hb_buffer_get_glyph_infos(buffer, &count);
    const hb_glyph_position_t* position = hb_buffer_get_glyph_positions(buffer, nullptr);
    cairo_matrix_t matrix;
    cairo_scaled_font_get_font_matrix(font, &matrix);
    double upem = double(hb_face_get_upem(hb_font_get_face(hb)));
    double sx = matrix.xx / upem, sy = matrix.yy / upem;
    glyphs.reserve(glyphs.size() + count);
    for (unsigned i = 0; i < count; i++) {
        cairo_glyph_t glyph = {info[i].codepoint, 0, 0};
        cairo_text_extents_t extents;
        cairo_scaled_font_glyph_extents(font, &glyph, 1, &extents);
        double change = position[i].x_advance - hb_font_get_glyph_h_advance(hb, info[i].codepoint);
        glyphs.push_back({info[i].codepoint, info[i].cluster, extents.x_advance + change * sx,
                          position[i].x_offset * sx, -position[i].y_offset * sy});
    }
}

// Whether the UTF-8 character at text is a combining mark of the common
// blocks, which stays with the character before it.
bool combining_mark(const unsigned char* text, size_t size) {
    unsigned c;
    if (size >= 2 && (text[0] & 0xE0) == 0xC0)
        c = (text[0] & 0x1Fu) << 6 | (text[1] & 0x3Fu);
    else if (size >= 3 && (text[0] & 0xF0) == 0xE0)
        c = (text[0] & 0x0Fu) << 12 | (text[1] & 0x3Fu) << 6 | (text[2] & 0x3Fu);
    else
        return false;
    return (c >= 0x300 && c <= 0x36F) || (c >= 0x1AB0 && c <= 0x1AFF) || (c >= 0x1DC0 && c <= 0x1DFF) ||
           (c >= 0x20D0 && c <= 0x20FF) || (c >= 0xFE20 && c <= 0xFE2F);
}

}  // namespace

FontMetrics CairoTextShaper::metrics() {
    cairo_font_extents_t extents;
    cairo_scaled_font_extents(m_font, &extents);
    FontMetrics metrics;
    metrics.ascent = extents.ascent;
    metrics.height = extents.height;
    return metrics;
}

bool CairoTextShaper::shape(const char* text, size_t length, size_t begin, size_t end,
                            std::vector<ShapedGlyph>& glyphs) {
    if (end == begin)
        return true;
    if (cairo_scaled_font_get_type(m_font) == CAIRO_FONT_TYPE_FT && length <= size_t(INT_MAX)) {
        // cairo locks the face again to measure glyphs: shaping happens
        // under the lock, measuring after it.
        FT_Face face = cairo_ft_scaled_font_lock_face(m_font);
        hb_font_t* hb = face ? harfbuzz_font(m_font, face) : nullptr;
        hb_buffer_t* buffer = nullptr;
        if (hb) {
            buffer = hb_buffer_create();
            hb_buffer_add_utf8(buffer, text, int(length), unsigned(begin), int(end - begin));
            hb_buffer_set_direction(buffer, HB_DIRECTION_LTR);
            hb_buffer_guess_segment_properties(buffer);
            hb_shape(hb, buffer, nullptr, 0);
        }
        if (face)
            cairo_ft_scaled_font_unlock_face(m_font);
        if (hb) {
            bool ok = hb_buffer_allocation_successful(buffer) &&
                      run_nothrow("text shaping", [&] { read_harfbuzz_glyphs(m_font, hb, buffer, glyphs); });
            hb_buffer_destroy(buffer);
            return ok;
        }
    }
    return shape_with_cairo(text, begin, end, glyphs);
}

// The characters as show_text maps them to glyphs, one cluster each but
// for combining marks, which join the character before them.
bool CairoTextShaper::shape_with_cairo(const char* text, size_t begin, size_t end, std::vector<ShapedGlyph>& out) {
    if (end - begin > size_t(INT_MAX))
        return true;
    cairo_glyph_t* glyphs = nullptr;
    cairo_text_cluster_t* clusters = nullptr;
    int num_glyphs = 0, num_clusters = 0;
    cairo_text_cluster_flags_t flags;
    cairo_status_t status = cairo_scaled_font_text_to_glyphs(m_font, 0, 0, text + begin, int(end - begin), &glyphs,
                                                             &num_glyphs, &clusters, &num_clusters, &flags);
    // A text that is not UTF-8, or a font in error, has no glyphs.
    bool ok = status != CAIRO_STATUS_NO_MEMORY;
    if (status == CAIRO_STATUS_SUCCESS && num_glyphs > 0) {
        ok = run_nothrow("text shaping", [&] {
            cairo_text_extents_t last;
            cairo_scaled_font_glyph_extents(m_font, &glyphs[num_glyphs - 1], 1, &last);
            size_t byte = begin, cluster = begin;
            int g = 0;
            for (int c = 0; c < num_clusters; c++) {
                auto* start = reinterpret_cast<const unsigned char*>(text + byte);
                if (c == 0 || !combining_mark(start, end - byte))
                    cluster = byte;
                for (int k = 0; k < clusters[c].num_glyphs && g < num_glyphs; k++, g++) {
                    double advance = g + 1 < num_glyphs ? glyphs[g + 1].x - glyphs[g].x : last.x_advance;
                    out.push_back({glyphs[g].index, cluster, advance, 0, glyphs[g].y});
                }
                byte += size_t(clusters[c].num_bytes);
            }
        });
    }
    cairo_glyph_free(glyphs);
    cairo_text_cluster_free(clusters);
    return ok;
}

}  // namespace talvik
