// Custom fonts on Linux. Registration copies the file's bytes into an
// anonymous memory file of this process (gone when the process ends) and
// adds it to fontconfig's application font set under its /proc path, which
// only this process can open; the descriptor stays open for as long as the
// process runs, since cairo reads the faces through that path when drawing.
#include "CustomFont.h"

#include <cairo-ft.h>
#include <fontconfig/fontconfig.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "Log.h"
#include "Platform.h"

// Faces are named in at most 31 UTF-16 units and a terminator, on every
// platform the contest runs on.
constexpr size_t MAX_FAMILY_UNITS = 31;
constexpr int MEDIUM_WEIGHT = 500;

static int application_font_count() {
    FcFontSet* set = FcConfigGetFonts(nullptr, FcSetApplication);
    return set ? set->nfont : 0;
}

bool register_font_memory(const char* name, const ArchiveFile& file) {
    int fd = memfd_create("talvik-font", MFD_CLOEXEC);
    if (fd < 0 || !platform_write_all(fd, file.data, file.size)) {
        if (fd >= 0)
            close(fd);
        log_message(LOG_ERROR, "Font registration failed: '%s' -> '%s'", name, file.name);
        return false;
    }
    char path[32];
    snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
    int before = application_font_count();
    if (!FcConfigAppFontAddFile(nullptr, reinterpret_cast<const FcChar8*>(path))) {
        close(fd);
        log_message(LOG_ERROR, "Font registration failed: '%s' -> '%s'", name, file.name);
        return false;
    }
    if (application_font_count() == before) {
        close(fd);
        log_message(LOG_ERROR, "No fonts registered: '%s' -> '%s'", name, file.name);
        return false;
    }
    log_message(LOG_TRACE, "Registered custom font '%s' -> '%s'", name, file.name);
    return true;
}

// UTF-16 units of a UTF-8 text, or SIZE_MAX when the text is not UTF-8.
static size_t utf16_units(const char* text) {
    size_t units = 0;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
    while (*p) {
        int tail = *p < 0x80 ? 0 : *p < 0xC2 ? -1 : *p < 0xE0 ? 1 : *p < 0xF0 ? 2 : *p < 0xF5 ? 3 : -1;
        if (tail < 0)
            return SIZE_MAX;
        for (int i = 1; i <= tail; ++i)
            if ((p[i] & 0xC0) != 0x80)
                return SIZE_MAX;
        units += tail == 3 ? 2 : 1;  // beyond the first plane: a surrogate pair
        p += tail + 1;
    }
    return units;
}

cairo_font_face_t* create_font_face(const char* family) {
    if (utf16_units(family) > MAX_FAMILY_UNITS) {
        log_message(LOG_ERROR, "Font family name too long or not UTF-8: '%s'", family);
        return nullptr;
    }
    FcPattern* pattern = FcPatternCreate();
    if (!pattern) {
        log_message(LOG_ERROR, "create_font error: %s\n", cairo_status_to_string(CAIRO_STATUS_NO_MEMORY));
        return nullptr;
    }
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family));
    FcPatternAddInteger(pattern, FC_WEIGHT, FcWeightFromOpenType(MEDIUM_WEIGHT));
    FcPatternAddBool(pattern, FC_ANTIALIAS, FcTrue);
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    FcPattern* match = FcFontMatch(nullptr, pattern, &result);
    FcPatternDestroy(pattern);
    if (!match) {
        log_message(LOG_ERROR, "No font matches '%s'", family);
        return nullptr;
    }
    cairo_font_face_t* face = cairo_ft_font_face_create_for_pattern(match);
    FcPatternDestroy(match);
    cairo_status_t status = cairo_font_face_status(face);
    if (status != CAIRO_STATUS_SUCCESS) {
        log_message(LOG_ERROR, "create_font error: %s\n", cairo_status_to_string(status));
        cairo_font_face_destroy(face);
        return nullptr;
    }
    return face;
}
