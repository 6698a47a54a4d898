// The system's fonts on Linux, through fontconfig. Only the file of the
// best match is taken from it: the face is made from the file and its index
// alone, so the machine's rendering rules (hinting, antialiasing, subpixel
// order) do not come along, as they do not for registered fonts.
#include <cairo-ft.h>
#include <fontconfig/fontconfig.h>

#include "base/Log.h"
#include "host/SystemFont.h"

namespace talvik {

namespace {

constexpr int MEDIUM_WEIGHT = 500;

}  // namespace

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TALVIK_ADDRESS_SANITIZER 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(TALVIK_ADDRESS_SANITIZER)
// Fontconfig, started with the program, lives as long as the process;
// fontconfig links the parts of its patterns by offsets, which the leak
// checker cannot follow. Weak, so that a program may name suppressions of
// its own.
extern "C" __attribute__((weak)) const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
// The suppression is expected: the program's output stays its own.
extern "C" __attribute__((weak)) const char* __lsan_default_options() { return "print_suppressions=0"; }
#endif

namespace {

// The request for a family: medium weight, with the configuration's
// substitutions (its aliases and default families); null when fontconfig
// fails.
FcPattern* family_request(const char* family) {
    FcPattern* pattern = FcPatternCreate();
    bool ok = pattern && FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family)) &&
              FcPatternAddInteger(pattern, FC_WEIGHT, FcWeightFromOpenType(MEDIUM_WEIGHT)) &&
              FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    if (!ok) {
        if (pattern)
            FcPatternDestroy(pattern);
        return nullptr;
    }
    FcDefaultSubstitute(pattern);
    return pattern;
}

// The file and index of the best installed match, as a pattern of its own;
// null when nothing is installed.
FcPattern* match_file(FcPattern* request, bool* failed) {
    FcFontSet* sets[2] = {nullptr, nullptr};
    int count = 0;
    if (FcFontSet* system = FcConfigGetFonts(nullptr, FcSetSystem))
        sets[count++] = system;
    if (FcFontSet* application = FcConfigGetFonts(nullptr, FcSetApplication))
        sets[count++] = application;
    FcResult result = FcResultNoMatch;
    FcPattern* match = count ? FcFontSetMatch(nullptr, sets, count, request, &result) : nullptr;
    if (!match)
        return nullptr;
    FcChar8* file = nullptr;
    int index = 0;
    FcPattern* own = nullptr;
    if (FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch &&
        FcPatternGetInteger(match, FC_INDEX, 0, &index) == FcResultMatch) {
        own = FcPatternCreate();
        if (!own || !FcPatternAddString(own, FC_FILE, file) || !FcPatternAddInteger(own, FC_INDEX, index)) {
            if (own)
                FcPatternDestroy(own);
            own = nullptr;
            *failed = true;
        }
    }
    FcPatternDestroy(match);
    return own;
}

}  // namespace

bool init_system_fonts() {
    if (!FcInit()) {
        log_message(LOG_ERROR, "Fonts: fontconfig could not be initialised");
        return false;
    }
    return true;
}

cairo_font_face_t* create_system_font_face(const char* family) {
    bool failed = false;
    FcPattern* request = family_request(family);
    FcPattern* file = request ? match_file(request, &failed) : nullptr;
    if (request)
        FcPatternDestroy(request);
    if (!request || failed) {
        log_message(LOG_ERROR, "create_font error: %s\n", cairo_status_to_string(CAIRO_STATUS_NO_MEMORY));
        return nullptr;
    }
    if (!file)
        return nullptr;
    cairo_font_face_t* face = cairo_ft_font_face_create_for_pattern(file);
    FcPatternDestroy(file);
    return face;
}

}  // namespace talvik
