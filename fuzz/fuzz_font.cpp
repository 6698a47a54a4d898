// Arbitrary bytes as a font file: registered, then every family the file
// names is made into a face and text is measured, drawn, turned into paths
// and laid out in lines with it, so that FreeType loads and renders the
// glyphs and HarfBuzz shapes with the file's tables. Seeded with
// small subsets of DejaVu fonts renamed to families no installed font has.
//
// Registered fonts stay for the process's life (the same bytes again are
// not registered twice), so a long run grows by the distinct fonts it
// accepted.
#include <cairo.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "host/CustomFont.h"
#include "text/TextShaper.h"

using namespace talvik;

namespace {

FT_Library g_freetype = nullptr;

// Latin, digits, punctuation, a combining mark, CJK, an emoji and a
// private-use point: glyphs that are there and glyphs that are not.
const char SAMPLE_TEXT[] = "Aa1 ?g\xC3\xA9\xCC\x81\xE4\xB8\xAD\xF0\x9F\x98\x80\xEE\x80\x80";

// The family names of the faces in the bytes, as FreeType reads them.
std::vector<std::string> families_in(const uint8_t* data, size_t size) {
    std::vector<std::string> families;
    for (FT_Long index = 0, count = 1; index < count && index < 8; ++index) {
        FT_Face face;
        if (FT_New_Memory_Face(g_freetype, data, FT_Long(size), index, &face) != 0)
            break;
        count = face->num_faces;
        if (face->family_name)
            families.push_back(face->family_name);
        FT_Done_Face(face);
    }
    return families;
}

__attribute__((noinline)) void draw_with(cairo_font_face_t* face) {
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 64, 32);
    cairo_t* cr = cairo_create(surface);
    cairo_set_font_face(cr, face);
    for (double size : {11.0, 37.5}) {
        cairo_set_font_size(cr, size);
        cairo_text_extents_t extents;
        cairo_text_extents(cr, SAMPLE_TEXT, &extents);
        cairo_move_to(cr, 1, 24);
        cairo_show_text(cr, SAMPLE_TEXT);
        cairo_move_to(cr, 1, 8);
        cairo_text_path(cr, SAMPLE_TEXT);
        cairo_fill(cr);
        CairoTextShaper shaper(cairo_get_scaled_font(cr));
        TextLayoutOptions options;
        options.width = 30;
        options.align = TextAlign::JUSTIFY;
        TextLayout layout;
        if (lay_out_text(shaper, SAMPLE_TEXT, sizeof SAMPLE_TEXT - 1, options, layout))
            cairo_show_glyphs(cr, layout.glyphs.data(), int(layout.glyphs.size()));
    }
    // Rotated and sheared glyphs take FreeType's transformed path.
    cairo_rotate(cr, 0.3);
    cairo_matrix_t shear;
    cairo_matrix_init(&shear, 20, 0, 8, 20, 0, 0);
    cairo_set_font_matrix(cr, &shear);
    cairo_move_to(cr, 4, 20);
    cairo_show_text(cr, SAMPLE_TEXT);
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    if (!init_custom_fonts() || FT_Init_FreeType(&g_freetype) != 0)
        abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0 || size > (1u << 20))
        return 0;
    ArchiveFile file;
    file.name = "fuzz.ttf";
    file.data = data;
    file.size = uint32_t(size);
    if (!register_font_memory("fuzz", file))
        return 0;
    for (const std::string& family : families_in(data, size)) {
        cairo_font_face_t* face = create_font_face(family.c_str());
        if (!face)
            continue;
        draw_with(face);
        cairo_font_face_destroy(face);
    }
    return 0;
}
