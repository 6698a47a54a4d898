// The system's fonts on Windows: cairo's Windows font backend makes the face
// from a logical-font description naming the family, and GDI finds the
// installed font or its stand-in.
#include <cairo-win32.h>
#include <windows.h>

#include <cstring>
#include <string>

#include "base/Utf16_windows.h"
#include "host/SystemFont.h"

namespace talvik {

namespace {

constexpr LONG MEDIUM_WEIGHT = 500;

}  // namespace

// cairo makes its locks at the first surface or pattern; the static library
// has no DLL start to make them sooner, and a font face made before them
// waits for ever on a lock that was never made. GDI itself needs no start.
bool init_system_fonts() {
    cairo_surface_destroy(cairo_image_surface_create(CAIRO_FORMAT_RGB24, 1, 1));
    return true;
}

// The family fits lfFaceName: the caller checked its length.
cairo_font_face_t* create_system_font_face(const char* family) {
    std::wstring wide;
    utf8_to_utf16(family, wide);
    LOGFONTW description;
    memset(&description, 0, sizeof description);
    description.lfWeight = MEDIUM_WEIGHT;
    description.lfCharSet = DEFAULT_CHARSET;
    description.lfQuality = ANTIALIASED_QUALITY;
    memcpy(description.lfFaceName, wide.c_str(), (wide.size() + 1) * sizeof(wchar_t));
    return cairo_win32_font_face_create_for_logfontw(&description);
}

}  // namespace talvik
