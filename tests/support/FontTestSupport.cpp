/*
 * Helpers that register a font from bytes in memory and measure what a cairo face draws. A sample
 * is taken on a fresh surface: extents first, then the drawn text's ink, then the caller's
 * inspection, before everything is destroyed.
 */
#include "tests/support/FontTestSupport.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "host/CustomFont.h"
#include "storage/VFS.h"

using namespace talvik;

bool register_font_bytes(const char* name, const char* stored_name, const std::string& bytes) {
    ArchiveFile file;
    file.name = stored_name;
    // Points into the string's own buffer, so it is valid only while bytes lives unchanged.
    file.data = reinterpret_cast<const uint8_t*>(bytes.data());
    file.size = uint32_t(bytes.size());
    return register_font_memory(name, file);
}

FontSample draw_font_sample(cairo_font_face_t* face, const char* text, int surface_width,
                            const std::function<void(cairo_t*)>& inspect) {
    FontSample drawn;
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_A8, surface_width, 40);
    cairo_t* cr = cairo_create(surface);
    cairo_set_font_face(cr, face);
    cairo_set_font_size(cr, 20);
    cairo_text_extents_t extents;
    cairo_text_extents(cr, text, &extents);
    drawn.width = extents.width;
    cairo_text_extents(cr, "iiii", &extents);
    drawn.narrow = extents.x_advance;
    cairo_text_extents(cr, "WWWW", &extents);
    drawn.wide = extents.x_advance;
    cairo_move_to(cr, 2, 30);
    cairo_show_text(cr, text);
    // Pending drawing must reach the pixels before they are read directly.
    cairo_surface_flush(surface);
    const uint8_t* data = cairo_image_surface_get_data(surface);
    for (int i = 0; i < cairo_image_surface_get_stride(surface) * 40; ++i)
        drawn.ink += data[i];
    if (inspect)
        inspect(cr);
    // A cairo context keeps its first error, so one check at the end covers all the calls above,
    // inspect's included.
    EXPECT_EQ(cairo_status(cr), CAIRO_STATUS_SUCCESS);
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
    return drawn;
}
