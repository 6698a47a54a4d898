// Fonts carried in archive files, made findable by family name for this
// process only, and cairo font faces by family name.
#pragma once

#include <cairo.h>

#include "VFS.h"

// Registers every face in the file's bytes; false (logged) when none was added.
bool register_font_memory(const char* name, const ArchiveFile& file);
// A face for the family with medium weight and antialiasing, one reference
// owned by the caller, or null (logged). The family need not be registered:
// fontconfig's best match stands in for it.
cairo_font_face_t* create_font_face(const char* family);
