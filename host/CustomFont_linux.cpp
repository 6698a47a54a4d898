// Custom fonts on Linux. A registration keeps the file's bytes in memory and
// opens every face in them with FreeType; fontconfig describes each face
// (family names, weight, style) in a font set of our own, and the pattern
// carries the FreeType face, so cairo draws from memory: no file and no
// descriptor stays behind. Faces by family name look in that set first, so
// a registered family wins over an installed font of the same name. A file
// is known again by its bytes, compared with the copy the registry keeps:
// no digest, so nothing here depends on a library that starts itself lazily
// and could be left half started by memory running out.
#include "host/CustomFont.h"

#include <cairo-ft.h>
#include <fontconfig/fcfreetype.h>
#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "base/ByteBuffer.h"
#include "base/Log.h"

namespace talvik {

namespace {

// Faces are named in at most 31 UTF-16 units and a terminator, on every
// platform the contest runs on.
constexpr size_t MAX_FAMILY_UNITS = 31;
constexpr int MEDIUM_WEIGHT = 500;

// One file handed to registration, kept so that the same bytes again are
// answered without registering them twice; the bytes are the registry's
// own copy, which the faces draw from.
struct RegisteredFile {
    const uint8_t* bytes;
    uint32_t size;
};

struct FontRegistry {
    bool m_ready = false;
    FT_Library m_library = nullptr;
    FcFontSet* m_faces = nullptr;  // patterns carrying FC_FT_FACE
    RegisteredFile* m_files = nullptr;
    size_t m_file_count = 0;
};

FontRegistry g_fonts;

}  // namespace

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TALVIK_ADDRESS_SANITIZER 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(TALVIK_ADDRESS_SANITIZER)
// Fontconfig, started with the program, and the registered faces live as
// long as the process; fontconfig links the parts of its patterns by
// offsets, which the leak checker cannot follow. Weak, so that a program
// may name suppressions of its own.
extern "C" __attribute__((weak)) const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
// The suppression is expected: the program's output stays its own.
extern "C" __attribute__((weak)) const char* __lsan_default_options() { return "print_suppressions=0"; }
#endif

namespace {

bool same_family(const FcChar8* a, const char* b) {
    return FcStrCmpIgnoreCase(a, reinterpret_cast<const FcChar8*>(b)) == 0;
}

bool has_family(FcPattern* pattern, const char* family) {
    FcChar8* name = nullptr;
    for (int i = 0; FcPatternGetString(pattern, FC_FAMILY, i, &name) == FcResultMatch; ++i)
        if (same_family(name, family))
            return true;
    return false;
}

// An sfnt file (TrueType, OpenType, or a collection of them) whose table
// directory points past its end has lost tables; FreeType opens such a file
// and fails only later, glyph by glyph. Other formats are left to FreeType.
bool sfnt_tables_present(const uint8_t* data, size_t size, size_t directory) {
    if (directory + 12 > size)
        return false;
    size_t tables = size_t(data[directory + 4]) << 8 | data[directory + 5];
    if (directory + 12 + 16 * tables > size)
        return false;
    for (size_t i = 0; i < tables; ++i) {
        const uint8_t* entry = data + directory + 12 + 16 * i;
        uint64_t offset = uint64_t(entry[8]) << 24 | uint64_t(entry[9]) << 16 | uint64_t(entry[10]) << 8 | entry[11];
        uint64_t length = uint64_t(entry[12]) << 24 | uint64_t(entry[13]) << 16 | uint64_t(entry[14]) << 8 | entry[15];
        if (offset + length > size)
            return false;
    }
    return true;
}

bool font_file_whole(const uint8_t* data, size_t size) {
    if (size < 12)
        return true;
    if (memcmp(data, "ttcf", 4) != 0) {
        bool sfnt = memcmp(data, "\0\1\0\0", 4) == 0 || memcmp(data, "OTTO", 4) == 0 || memcmp(data, "true", 4) == 0;
        return !sfnt || sfnt_tables_present(data, size, 0);
    }
    uint64_t fonts = uint64_t(data[8]) << 24 | uint64_t(data[9]) << 16 | uint64_t(data[10]) << 8 | data[11];
    if (12 + 4 * fonts > size)
        return false;
    for (uint64_t i = 0; i < fonts; ++i) {
        const uint8_t* p = data + 12 + 4 * i;
        size_t directory = size_t(p[0]) << 24 | size_t(p[1]) << 16 | size_t(p[2]) << 8 | p[3];
        if (!sfnt_tables_present(data, size, directory))
            return false;
    }
    return true;
}

// Opens every face of the bytes into faces (owned by the caller, the
// patterns referring to the FreeType faces); false when one of them cannot
// be opened or names no family of its own.
bool open_faces(const uint8_t* bytes, size_t size, const char* stored_name, FcFontSet* faces, FT_Face** ft_faces,
                long* ft_count) {
    FT_Face first = nullptr;
    if (FT_New_Memory_Face(g_fonts.m_library, bytes, FT_Long(size), 0, &first) != 0)
        return false;
    long count = first->num_faces;
    FT_Done_Face(first);
    if (count < 1)
        return false;
    *ft_faces = static_cast<FT_Face*>(calloc(size_t(count), sizeof(FT_Face)));
    if (!*ft_faces)
        return false;
    for (long i = 0; i < count; ++i) {
        FT_Face face = nullptr;
        if (FT_New_Memory_Face(g_fonts.m_library, bytes, FT_Long(size), i, &face) != 0)
            return false;
        (*ft_faces)[(*ft_count)++] = face;
        if (!face->family_name || !face->family_name[0])
            return false;
        FcPattern* pattern = FcFreeTypeQueryFace(face, reinterpret_cast<const FcChar8*>(stored_name), int(i), nullptr);
        if (!pattern)
            return false;
        FcChar8* family = nullptr;
        if (FcPatternGetString(pattern, FC_FAMILY, 0, &family) != FcResultMatch ||
            !FcPatternAddFTFace(pattern, FC_FT_FACE, face) || !FcFontSetAdd(faces, pattern)) {
            FcPatternDestroy(pattern);
            return false;
        }
    }
    return true;
}

void close_faces(FT_Face* faces, long count) {
    for (long i = 0; i < count; ++i)
        FT_Done_Face(faces[i]);
    free(faces);
}

// Adds the faces of a copy of the bytes to the registry and gives the copy;
// it and the faces then live as long as the process, since cairo draws from
// them. Null on failure.
const uint8_t* add_faces(const char* name, const ArchiveFile& file) {
    uint8_t* bytes = static_cast<uint8_t*>(malloc(file.size ? file.size : 1));
    FcFontSet* faces = FcFontSetCreate();
    if (!bytes || !faces) {
        free(bytes);
        if (faces)
            FcFontSetDestroy(faces);
        log_message(LOG_ERROR, "Font registration failed: '%s' -> '%s'", name, file.name);
        return nullptr;
    }
    memcpy(bytes, file.data, file.size);
    FT_Face* ft_faces = nullptr;
    long ft_count = 0;
    if (!font_file_whole(bytes, file.size) || !open_faces(bytes, file.size, file.name, faces, &ft_faces, &ft_count)) {
        FcFontSetDestroy(faces);
        close_faces(ft_faces, ft_count);
        free(bytes);
        log_message(LOG_ERROR, "Could not load font %s", file.name);
        log_message(LOG_ERROR, "No fonts registered: '%s' -> '%s'", name, file.name);
        return nullptr;
    }
    // The set only holds pointers: on failure the registry drops what it
    // took, and the patterns stay with faces.
    int base = g_fonts.m_faces->nfont;
    bool added = true;
    for (int i = 0; added && i < faces->nfont; ++i)
        added = FcFontSetAdd(g_fonts.m_faces, faces->fonts[i]);
    if (!added) {
        g_fonts.m_faces->nfont = base;
        FcFontSetDestroy(faces);
        close_faces(ft_faces, ft_count);
        free(bytes);
        log_message(LOG_ERROR, "Font registration failed: '%s' -> '%s'", name, file.name);
        return nullptr;
    }
    faces->nfont = 0;
    FcFontSetDestroy(faces);
    free(ft_faces);
    return bytes;
}

const RegisteredFile* find_file(const ArchiveFile& file) {
    for (size_t i = 0; i < g_fonts.m_file_count; ++i) {
        const RegisteredFile& known = g_fonts.m_files[i];
        if (known.size == file.size && (file.size == 0 || memcmp(known.bytes, file.data, file.size) == 0))
            return &known;
    }
    return nullptr;
}

bool remember_file(const uint8_t* bytes, uint32_t size) {
    RegisteredFile* grown =
        static_cast<RegisteredFile*>(realloc(g_fonts.m_files, (g_fonts.m_file_count + 1) * sizeof(RegisteredFile)));
    if (!grown)
        return false;
    g_fonts.m_files = grown;
    grown[g_fonts.m_file_count] = RegisteredFile{bytes, size};
    ++g_fonts.m_file_count;
    return true;
}

// The request for a family: medium weight, antialiased, with the
// configuration's substitutions; null (logged) when fontconfig fails.
FcPattern* family_request(const char* family) {
    FcPattern* pattern = FcPatternCreate();
    bool ok = pattern && FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family)) &&
              FcPatternAddInteger(pattern, FC_WEIGHT, FcWeightFromOpenType(MEDIUM_WEIGHT)) &&
              FcPatternAddBool(pattern, FC_ANTIALIAS, FcTrue) && FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    if (!ok) {
        if (pattern)
            FcPatternDestroy(pattern);
        log_message(LOG_ERROR, "create_font error: %s\n", cairo_status_to_string(CAIRO_STATUS_NO_MEMORY));
        return nullptr;
    }
    FcDefaultSubstitute(pattern);
    return pattern;
}

// The registered faces of the family, or, when none is registered, the best
// of every font fontconfig and the registry know.
FcPattern* match_family(FcPattern* request, const char* family) {
    FcFontSet* own = FcFontSetCreate();
    if (!own)
        return nullptr;
    bool ok = true;
    for (int i = 0; ok && i < g_fonts.m_faces->nfont; ++i) {
        FcPattern* face = g_fonts.m_faces->fonts[i];
        if (!has_family(face, family))
            continue;
        FcPatternReference(face);
        ok = FcFontSetAdd(own, face);
        if (!ok)
            FcPatternDestroy(face);
    }
    FcFontSet* sets[3] = {own, nullptr, nullptr};
    int count = 1;
    if (own->nfont == 0) {
        sets[0] = g_fonts.m_faces;
        if (FcFontSet* system = FcConfigGetFonts(nullptr, FcSetSystem))
            sets[count++] = system;
        if (FcFontSet* application = FcConfigGetFonts(nullptr, FcSetApplication))
            sets[count++] = application;
    }
    FcResult result = FcResultNoMatch;
    FcPattern* match = ok ? FcFontSetMatch(nullptr, sets, count, request, &result) : nullptr;
    FcFontSetDestroy(own);
    return match;
}

}  // namespace

bool init_custom_fonts() {
    if (g_fonts.m_ready)
        return true;
    if (!FcInit()) {
        log_message(LOG_ERROR, "Fonts: fontconfig could not be initialised");
        return false;
    }
    if (!g_fonts.m_library && FT_Init_FreeType(&g_fonts.m_library) != 0) {
        g_fonts.m_library = nullptr;
        log_message(LOG_ERROR, "Fonts: FreeType could not be initialised");
        return false;
    }
    if (!g_fonts.m_faces && !(g_fonts.m_faces = FcFontSetCreate())) {
        log_message(LOG_ERROR, "Fonts: no memory for the font set");
        return false;
    }
    g_fonts.m_ready = true;
    return true;
}

bool register_font_memory(const char* name, const ArchiveFile& file) {
    if (!g_fonts.m_ready) {
        log_message(LOG_ERROR, "Font registration failed: '%s' -> '%s'", name, file.name);
        return false;
    }
    if (find_file(file)) {
        log_message(LOG_TRACE, "Custom font '%s' -> '%s' is registered already", name, file.name);
        return true;
    }
    const uint8_t* bytes = add_faces(name, file);
    if (!bytes)
        return false;
    // Forgetting the file only costs a second copy should it come again.
    if (!remember_file(bytes, file.size))
        log_message(LOG_WARNING, "Custom font '%s' -> '%s' not remembered: no memory", name, file.name);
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
    if (!g_fonts.m_ready) {
        log_message(LOG_ERROR, "No font matches '%s': fonts are not initialised", family);
        return nullptr;
    }
    FcPattern* request = family_request(family);
    if (!request)
        return nullptr;
    FcPattern* match = match_family(request, family);
    FcPatternDestroy(request);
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

}  // namespace talvik
