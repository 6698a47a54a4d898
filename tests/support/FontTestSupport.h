// Registered fonts in the tests: bytes registered as an archive's font
// file, and what a face draws.
#pragma once

#include <cairo.h>

#include <functional>
#include <string>

// Registers the bytes as the archive file stored_name under the name.
bool register_font_bytes(const char* name, const char* stored_name, const std::string& bytes);

// The face at 20 px on an A8 surface 40 pixels high: the extents of the
// text, the advances of "iiii" and "WWWW", and the ink (the sum of the alpha
// of every pixel) of the text drawn at (2, 30).
struct FontSample {
    double width = 0;
    double narrow = 0;
    double wide = 0;
    long ink = 0;
};

// inspect, when given, sees the context before it goes.
FontSample draw_font_sample(cairo_font_face_t* face, const char* text, int surface_width,
                            const std::function<void(cairo_t*)>& inspect = nullptr);
