// Custom fonts, the same on every platform. A registration keeps the file's
// bytes in memory and opens every face in them with FreeType; a face by
// family name is one of the registered faces when any of them has that
// family, drawn by cairo's FreeType backend straight from memory. The face
// carries no options of its own, so nothing of the machine's font settings
// (fontconfig's rules, the system's smoothing) enters: hinting, antialiasing,
// subpixel order and metrics are the drawing surface's and the script's, and
// the same text draws the same pixels on every system. Only families that
// nobody registered come from the system (SystemFont.h). A file is known
// again by its bytes, compared with the copy the registry keeps: no digest,
// so nothing here depends on a library that starts itself lazily and could
// be left half started by memory running out.
#include "host/CustomFont.h"

#include <cairo-ft.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_SFNT_NAMES_H
#include FT_TRUETYPE_IDS_H
#include FT_TRUETYPE_TABLES_H

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "base/Log.h"
#include "host/SystemFont.h"

namespace talvik {

namespace {

// Faces are named in at most 31 UTF-16 units and a terminator, on every
// platform the contest runs on.
constexpr size_t MAX_FAMILY_UNITS = 31;
constexpr int MEDIUM_WEIGHT = 500;
constexpr int REGULAR_WEIGHT = 400;
constexpr int BOLD_WEIGHT = 700;

// One file handed to registration, kept so that the same bytes again are
// answered without registering them twice; the bytes are the registry's
// own copy, which the faces draw from.
struct RegisteredFile {
    const uint8_t* bytes;
    uint32_t size;
};

// One face of a registered file. families and full_names hold the names
// the face declares, in UTF-8, each ended by a zero byte, the list by an
// empty name.
struct RegisteredFace {
    FT_Face face;
    char* families;
    char* full_names;  // the family with the style: "DejaVu Sans Bold"
    int weight;        // 1 to 1000, as in CSS
    bool italic;
};

struct FontRegistry {
    bool m_ready = false;
    FT_Library m_library = nullptr;
    RegisteredFace* m_faces = nullptr;
    size_t m_face_count = 0;
    RegisteredFile* m_files = nullptr;
    size_t m_file_count = 0;
};

FontRegistry g_fonts;

// A byte buffer that grows, for the list of family names; null data once
// memory ran out.
struct NameList {
    char* data = nullptr;
    size_t size = 0;
    size_t capacity = 0;
    bool failed = false;
};

bool append(NameList& list, const char* bytes, size_t size) {
    if (list.failed)
        return false;
    if (list.size + size > list.capacity) {
        size_t capacity = (list.size + size) * 2 + 16;
        char* grown = static_cast<char*>(realloc(list.data, capacity));
        if (!grown) {
            list.failed = true;
            return false;
        }
        list.data = grown;
        list.capacity = capacity;
    }
    memcpy(list.data + list.size, bytes, size);
    list.size += size;
    return true;
}

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

// Family names compare without regard to the case of ASCII letters.
bool same_family(const char* a, const char* b) {
    for (; *a && *b; ++a, ++b)
        if (ascii_lower(*a) != ascii_lower(*b))
            return false;
    return *a == *b;
}

bool listed(const char* names, const char* wanted) {
    for (const char* name = names; *name; name += strlen(name) + 1)
        if (same_family(name, wanted))
            return true;
    return false;
}

// Adds a name unless it is empty or listed already.
void add_name(NameList& list, const char* name, size_t size) {
    if (size == 0 || list.failed)
        return;
    for (size_t at = 0; at < list.size; at += strlen(list.data + at) + 1)
        if (strlen(list.data + at) == size && memcmp(list.data + at, name, size) == 0)
            return;
    const char end = 0;
    if (append(list, name, size))
        append(list, &end, 1);
}

// Big-endian UTF-16 as UTF-8 into out (4 bytes per unit at most, plus the
// terminator); false on a lone surrogate or a zero unit.
bool utf16be_to_utf8(const FT_Byte* text, FT_UInt size, char* out, size_t* out_size) {
    size_t n = 0;
    for (FT_UInt i = 0; i + 1 < size; i += 2) {
        uint32_t c = uint32_t(text[i]) << 8 | text[i + 1];
        if (c >= 0xDC00 && c < 0xE000)
            return false;
        if (c >= 0xD800 && c < 0xDC00) {
            if (i + 3 >= size)
                return false;
            uint32_t low = uint32_t(text[i + 2]) << 8 | text[i + 3];
            if (low < 0xDC00 || low >= 0xE000)
                return false;
            c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
            i += 2;
        }
        if (c == 0)
            return false;
        if (c < 0x80) {
            out[n++] = char(c);
        } else if (c < 0x800) {
            out[n++] = char(0xC0 | c >> 6);
            out[n++] = char(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out[n++] = char(0xE0 | c >> 12);
            out[n++] = char(0x80 | (c >> 6 & 0x3F));
            out[n++] = char(0x80 | (c & 0x3F));
        } else {
            out[n++] = char(0xF0 | c >> 18);
            out[n++] = char(0x80 | (c >> 12 & 0x3F));
            out[n++] = char(0x80 | (c >> 6 & 0x3F));
            out[n++] = char(0x80 | (c & 0x3F));
        }
    }
    *out_size = n;
    return true;
}

bool is_family_name(FT_UShort id) {
    return id == TT_NAME_ID_FONT_FAMILY || id == TT_NAME_ID_TYPOGRAPHIC_FAMILY || id == TT_NAME_ID_WWS_FAMILY;
}

bool is_full_name(FT_UShort id) { return id == TT_NAME_ID_FULL_NAME; }

// The names of the face's name table that pass the test (in every
// language), in the encodings that can be read without tables: UTF-16 and
// ASCII; then extra, when given. False when there is none.
bool collect_names(FT_Face face, bool (*wanted)(FT_UShort), const char* extra, char** names) {
    NameList list;
    FT_UInt count = FT_Get_Sfnt_Name_Count(face);
    for (FT_UInt i = 0; i < count; ++i) {
        FT_SfntName name;
        if (FT_Get_Sfnt_Name(face, i, &name) != 0 || !wanted(name.name_id))
            continue;
        bool utf16 = name.platform_id == TT_PLATFORM_APPLE_UNICODE ||
                     (name.platform_id == TT_PLATFORM_MICROSOFT &&
                      (name.encoding_id == TT_MS_ID_UNICODE_CS || name.encoding_id == TT_MS_ID_UCS_4 ||
                       name.encoding_id == TT_MS_ID_SYMBOL_CS));
        bool ascii = name.platform_id == TT_PLATFORM_MACINTOSH && name.encoding_id == TT_MAC_ID_ROMAN;
        if (utf16) {
            char* text = static_cast<char*>(malloc(size_t(name.string_len) * 2 + 1));
            size_t size = 0;
            if (!text) {
                list.failed = true;
            } else if (utf16be_to_utf8(name.string, name.string_len, text, &size)) {
                add_name(list, text, size);
            }
            free(text);
        } else if (ascii) {
            bool plain = true;
            for (FT_UInt k = 0; k < name.string_len; ++k)
                plain = plain && name.string[k] >= 0x20 && name.string[k] < 0x80;
            if (plain)
                add_name(list, reinterpret_cast<const char*>(name.string), name.string_len);
        }
    }
    if (extra)
        add_name(list, extra, strlen(extra));
    const char end = 0;
    if (list.size == 0 || !append(list, &end, 1)) {
        free(list.data);
        return false;
    }
    *names = list.data;
    return true;
}

// The face's family names, with the one FreeType gives, which is all that
// fonts without a name table have, and its full names (none is no fault).
bool collect_families(FT_Face face, RegisteredFace& added) {
    if (!collect_names(face, is_family_name, face->family_name, &added.families))
        return false;
    if (!collect_names(face, is_full_name, nullptr, &added.full_names)) {
        added.full_names = static_cast<char*>(calloc(1, 1));
        return added.full_names != nullptr;
    }
    return true;
}

// The weight the face declares in its OS/2 table, else regular or bold by
// its style.
int weight_of(FT_Face face) {
    const TT_OS2* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
    if (os2 && os2->version != 0xFFFF && os2->usWeightClass >= 1 && os2->usWeightClass <= 1000)
        return os2->usWeightClass;
    return face->style_flags & FT_STYLE_FLAG_BOLD ? BOLD_WEIGHT : REGULAR_WEIGHT;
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

void close_faces(RegisteredFace* faces, long count) {
    for (long i = 0; i < count; ++i) {
        FT_Done_Face(faces[i].face);
        free(faces[i].families);
        free(faces[i].full_names);
    }
    free(faces);
}

// Opens every face of the bytes into faces (owned by the caller); false
// when one of them cannot be opened or names no family.
bool open_faces(const uint8_t* bytes, size_t size, RegisteredFace** faces, long* count) {
    FT_Face first = nullptr;
    if (FT_New_Memory_Face(g_fonts.m_library, bytes, FT_Long(size), 0, &first) != 0)
        return false;
    long total = first->num_faces;
    FT_Done_Face(first);
    if (total < 1)
        return false;
    *faces = static_cast<RegisteredFace*>(calloc(size_t(total), sizeof(RegisteredFace)));
    if (!*faces)
        return false;
    for (long i = 0; i < total; ++i) {
        FT_Face face = nullptr;
        if (FT_New_Memory_Face(g_fonts.m_library, bytes, FT_Long(size), i, &face) != 0)
            return false;
        RegisteredFace& added = (*faces)[(*count)++];
        added.face = face;
        if (!face->family_name || !face->family_name[0] || !collect_families(face, added))
            return false;
        added.weight = weight_of(face);
        added.italic = (face->style_flags & FT_STYLE_FLAG_ITALIC) != 0;
    }
    return true;
}

// Adds the faces of a copy of the bytes to the registry and gives the copy;
// it and the faces then live as long as the process, since cairo draws from
// them. Null on failure.
const uint8_t* add_faces(const char* name, const ArchiveFile& file) {
    uint8_t* bytes = static_cast<uint8_t*>(malloc(file.size ? file.size : 1));
    if (!bytes) {
        log_message(LOG_ERROR, "Font registration failed: '%s' -> '%s'", name, file.name);
        return nullptr;
    }
    memcpy(bytes, file.data, file.size);
    RegisteredFace* faces = nullptr;
    long count = 0;
    if (!font_file_whole(bytes, file.size) || !open_faces(bytes, file.size, &faces, &count)) {
        close_faces(faces, count);
        free(bytes);
        log_message(LOG_ERROR, "Could not load font %s", file.name);
        log_message(LOG_ERROR, "No fonts registered: '%s' -> '%s'", name, file.name);
        return nullptr;
    }
    RegisteredFace* grown = static_cast<RegisteredFace*>(
        realloc(g_fonts.m_faces, (g_fonts.m_face_count + size_t(count)) * sizeof(RegisteredFace)));
    if (!grown) {
        close_faces(faces, count);
        free(bytes);
        log_message(LOG_ERROR, "Font registration failed: '%s' -> '%s'", name, file.name);
        return nullptr;
    }
    g_fonts.m_faces = grown;
    memcpy(grown + g_fonts.m_face_count, faces, size_t(count) * sizeof(RegisteredFace));
    g_fonts.m_face_count += size_t(count);
    free(faces);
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

// Whether a is a closer match than b for an upright face of medium weight:
// upright first, then the weight nearest to medium, the lighter of two
// equally near. Of two equal faces the one registered first stays.
bool better_match(const RegisteredFace& a, const RegisteredFace& b) {
    if (a.italic != b.italic)
        return !a.italic;
    int da = abs(a.weight - MEDIUM_WEIGHT), db = abs(b.weight - MEDIUM_WEIGHT);
    if (da != db)
        return da < db;
    return a.weight < b.weight;
}

// The best registered face of the family, or of any family when family is
// null; null when there is none. A name that no face has as its family may
// be one's full name, which picks one face of a family ("DejaVu Sans Bold").
FT_Face best_registered(const char* family) {
    const RegisteredFace* best = nullptr;
    for (size_t i = 0; i < g_fonts.m_face_count; ++i) {
        const RegisteredFace& face = g_fonts.m_faces[i];
        if ((!family || listed(face.families, family)) && (!best || better_match(face, *best)))
            best = &face;
    }
    for (size_t i = 0; family && !best && i < g_fonts.m_face_count; ++i)
        if (listed(g_fonts.m_faces[i].full_names, family))
            best = &g_fonts.m_faces[i];
    return best ? best->face : nullptr;
}

// UTF-16 units of a UTF-8 text, or SIZE_MAX when the text is not UTF-8
// (overlong forms, surrogates and code points past U+10FFFF included), as
// the system's conversion to UTF-16 would refuse it.
size_t utf16_units(const char* text) {
    static const uint32_t SMALLEST[] = {0, 0x80, 0x800, 0x10000};
    size_t units = 0;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
    while (*p) {
        int tail = *p < 0x80 ? 0 : *p < 0xC2 ? -1 : *p < 0xE0 ? 1 : *p < 0xF0 ? 2 : *p < 0xF5 ? 3 : -1;
        if (tail < 0)
            return SIZE_MAX;
        uint32_t c = tail == 0 ? *p : uint32_t(*p & (0x3F >> tail));
        for (int i = 1; i <= tail; ++i) {
            if ((p[i] & 0xC0) != 0x80)
                return SIZE_MAX;
            c = c << 6 | (p[i] & 0x3F);
        }
        if (c < SMALLEST[tail] || c > 0x10FFFF || (c >= 0xD800 && c < 0xE000))
            return SIZE_MAX;
        units += tail == 3 ? 2 : 1;  // beyond the first plane: a surrogate pair
        p += tail + 1;
    }
    return units;
}

}  // namespace

bool init_custom_fonts() {
    if (g_fonts.m_ready)
        return true;
    if (!init_system_fonts())
        return false;
    if (!g_fonts.m_library && FT_Init_FreeType(&g_fonts.m_library) != 0) {
        g_fonts.m_library = nullptr;
        log_message(LOG_ERROR, "Fonts: FreeType could not be initialised");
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

cairo_font_face_t* create_font_face(const char* family) {
    if (utf16_units(family) > MAX_FAMILY_UNITS) {
        log_message(LOG_ERROR, "Font family name too long or not UTF-8: '%s'", family);
        return nullptr;
    }
    if (!g_fonts.m_ready) {
        log_message(LOG_ERROR, "No font matches '%s': fonts are not initialised", family);
        return nullptr;
    }
    cairo_font_face_t* face = nullptr;
    FT_Face registered = best_registered(family);
    if (!registered) {
        face = create_system_font_face(family);
        // A system without fonts: a registered face stands in.
        if (!face)
            registered = best_registered(nullptr);
    }
    if (registered)
        face = cairo_ft_font_face_create_for_ft_face(registered, FT_LOAD_DEFAULT);
    if (!face) {
        log_message(LOG_ERROR, "No font matches '%s'", family);
        return nullptr;
    }
    cairo_status_t status = cairo_font_face_status(face);
    if (status != CAIRO_STATUS_SUCCESS) {
        log_message(LOG_ERROR, "create_font error: %s\n", cairo_status_to_string(status));
        cairo_font_face_destroy(face);
        return nullptr;
    }
    return face;
}

}  // namespace talvik
