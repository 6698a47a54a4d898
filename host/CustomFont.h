// Fonts carried in archive files, made findable by family name for this
// process only, and cairo font faces by family name.
#pragma once

#include <cairo.h>

#include "storage/VFS.h"

namespace talvik {

// Starts fontconfig and FreeType; called once at start-up. When it fails
// (logged), registration and faces fail too.
bool init_custom_fonts();
// Registers every face in the file's bytes; false (logged) when none was
// added or the file is damaged. The same bytes again are not registered a
// second time and give the first answer.
bool register_font_memory(const char* name, const ArchiveFile& file);
// A face for the family with medium weight and antialiasing, one reference
// owned by the caller, or null (logged). Registered faces of the family win
// over installed ones; a family nobody has gets fontconfig's best match.
cairo_font_face_t* create_font_face(const char* family);

}  // namespace talvik
