// The system's own fonts, for the families that no archive registered: the
// platform's side of CustomFont.cpp.
#pragma once

#include <cairo.h>

namespace talvik {

// Starts the system's font look-up; false (logged) when it cannot.
bool init_system_fonts();
// A face for the system's best match for the family at medium weight, one
// reference owned by the caller, or null (logged) when cairo fails. Null
// without a log when the system has no font at all.
cairo_font_face_t* create_system_font_face(const char* family);

}  // namespace talvik
