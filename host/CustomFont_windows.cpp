// Custom fonts on Windows: the file's bytes become a private font resource
// of this process, and faces are made by cairo's Windows font backend from a
// logical-font description naming the family.
#include "host/CustomFont.h"

#include <cairo-win32.h>
#include <windows.h>

#include <cstring>
#include <string>

#include "base/Log.h"
#include "base/Utf16_windows.h"

namespace talvik {

// lfFaceName holds 31 UTF-16 units and a terminator.
constexpr size_t MAX_FAMILY_UNITS = LF_FACESIZE - 1;
constexpr LONG MEDIUM_WEIGHT = 500;

// cairo makes its locks at the first surface or pattern; the static library
// has no DLL start to make them sooner, and a font face made before them
// waits for ever on a lock that was never made. GDI itself needs no start.
bool init_custom_fonts() {
    cairo_surface_destroy(cairo_image_surface_create(CAIRO_FORMAT_RGB24, 1, 1));
    return true;
}

// The same bytes again are handed to the system again, which keeps them
// without harm: faces are found by family name either way.
bool register_font_memory(const char* name, const ArchiveFile& file) {
    DWORD added = 0;
    // The resource stays registered until the process ends.
    HANDLE resource = AddFontMemResourceEx(const_cast<uint8_t*>(file.data), DWORD(file.size), nullptr, &added);
    if (!resource) {
        log_message(LOG_ERROR, "Font registration failed: '%s' -> '%s'", name, file.name);
        return false;
    }
    if (added == 0) {
        log_message(LOG_ERROR, "No fonts registered: '%s' -> '%s'", name, file.name);
        return false;
    }
    log_message(LOG_TRACE, "Registered custom font '%s' -> '%s'", name, file.name);
    return true;
}

cairo_font_face_t* create_font_face(const char* family) {
    static const bool cairo_ready = init_custom_fonts();
    (void)cairo_ready;
    std::wstring wide;
    if (!utf8_to_utf16(family, wide) || wide.size() > MAX_FAMILY_UNITS) {
        log_message(LOG_ERROR, "Font family name too long or not UTF-8: '%s'", family);
        return nullptr;
    }
    LOGFONTW description;
    memset(&description, 0, sizeof description);
    description.lfWeight = MEDIUM_WEIGHT;
    description.lfCharSet = DEFAULT_CHARSET;
    description.lfQuality = ANTIALIASED_QUALITY;
    memcpy(description.lfFaceName, wide.c_str(), (wide.size() + 1) * sizeof(wchar_t));
    cairo_font_face_t* face = cairo_win32_font_face_create_for_logfontw(&description);
    cairo_status_t status = cairo_font_face_status(face);
    if (status != CAIRO_STATUS_SUCCESS) {
        log_message(LOG_ERROR, "create_font error: %s\n", cairo_status_to_string(status));
        cairo_font_face_destroy(face);
        return nullptr;
    }
    return face;
}

}  // namespace talvik
