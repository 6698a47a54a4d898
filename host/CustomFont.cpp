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
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/Log.h"
#include "base/NoThrow.h"
#include "host/SystemFont.h"

namespace talvik {

namespace {

// Faces are named in at most 31 UTF-16 units and a terminator, on every
// platform the contest runs on.
constexpr size_t MAX_FAMILY_UNITS = 31;
constexpr int MEDIUM_WEIGHT = 500;
constexpr int REGULAR_WEIGHT = 400;
constexpr int BOLD_WEIGHT = 700;

struct FaceCloser {
    void operator()(FT_Face face) const { FT_Done_Face(face); }
};
using FacePtr = std::unique_ptr<FT_FaceRec_, FaceCloser>;

// One face of a registered file. families and full_names hold the names
// the face declares, in UTF-8, each ended by a zero byte, the list by an
// empty name.
struct RegisteredFace {
    FacePtr face;
    std::string families;
    std::string full_names;       // the family with the style: "DejaVu Sans Bold"
    int weight = REGULAR_WEIGHT;  // 1 to 1000, as in CSS
    bool italic = false;
};

// One file handed to registration, kept so that the same bytes again are
// answered without registering them twice. The bytes are the registry's
// own copy, which FreeType reads the faces from: they stay where they are
// for as long as the faces (the bytes are declared first, so that they go
// last).
struct RegisteredFile {
    std::unique_ptr<uint8_t[]> bytes;
    uint32_t size = 0;
    std::vector<RegisteredFace> faces;
};

struct FontRegistry {
    bool m_ready = false;
    FT_Library m_library = nullptr;
    std::vector<RegisteredFile> m_files;  // in the order of registration
};

// Never destroyed: cairo may draw from the faces until the process ends.
FontRegistry& g_fonts = *new FontRegistry;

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

// Adds a name, ended by a zero byte, unless it is empty or listed already.
void add_name(std::string& list, const char* name, size_t size) {
    if (size == 0)
        return;
    for (size_t at = 0; at < list.size(); at += strlen(list.data() + at) + 1)
        if (strlen(list.data() + at) == size && memcmp(list.data() + at, name, size) == 0)
            return;
    list.append(name, size);
    list.push_back('\0');
}

// Big-endian UTF-16 as UTF-8 into out; false on a lone surrogate or a zero
// unit.
bool utf16be_to_utf8(const FT_Byte* text, FT_UInt size, std::string& out) {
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
            out.push_back(char(c));
        } else if (c < 0x800) {
            out.push_back(char(0xC0 | c >> 6));
            out.push_back(char(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            out.push_back(char(0xE0 | c >> 12));
            out.push_back(char(0x80 | (c >> 6 & 0x3F)));
            out.push_back(char(0x80 | (c & 0x3F)));
        } else {
            out.push_back(char(0xF0 | c >> 18));
            out.push_back(char(0x80 | (c >> 12 & 0x3F)));
            out.push_back(char(0x80 | (c >> 6 & 0x3F)));
            out.push_back(char(0x80 | (c & 0x3F)));
        }
    }
    return true;
}

bool is_family_name(FT_UShort id) {
    return id == TT_NAME_ID_FONT_FAMILY || id == TT_NAME_ID_TYPOGRAPHIC_FAMILY || id == TT_NAME_ID_WWS_FAMILY;
}

bool is_full_name(FT_UShort id) { return id == TT_NAME_ID_FULL_NAME; }

// The names of the face's name table that pass the test (in every
// language), in the encodings that can be read without tables: UTF-16 and
// ASCII; then extra, when given. An empty list when there is none.
std::string collect_names(FT_Face face, bool (*wanted)(FT_UShort), const char* extra) {
    std::string list;
    std::string text;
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
            text.clear();
            if (utf16be_to_utf8(name.string, name.string_len, text))
                add_name(list, text.data(), text.size());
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
    list.push_back('\0');
    return list;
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

// Opens every face of the file's bytes into its faces; false when one of
// them cannot be opened or names no family. Throws when memory runs out.
bool open_faces(RegisteredFile& file) {
    FT_Face first = nullptr;
    if (FT_New_Memory_Face(g_fonts.m_library, file.bytes.get(), FT_Long(file.size), 0, &first) != 0)
        return false;
    long total = first->num_faces;
    FT_Done_Face(first);
    if (total < 1)
        return false;
    for (long i = 0; i < total; ++i) {
        FT_Face opened = nullptr;
        if (FT_New_Memory_Face(g_fonts.m_library, file.bytes.get(), FT_Long(file.size), i, &opened) != 0)
            return false;
        RegisteredFace added;
        added.face.reset(opened);
        if (!opened->family_name || !opened->family_name[0])
            return false;
        // The family FreeType gives is all that fonts without a name table
        // have; a face may have no full name.
        added.families = collect_names(opened, is_family_name, opened->family_name);
        added.full_names = collect_names(opened, is_full_name, nullptr);
        added.weight = weight_of(opened);
        added.italic = (opened->style_flags & FT_STYLE_FLAG_ITALIC) != 0;
        file.faces.push_back(std::move(added));
    }
    return true;
}

// Adds a copy of the file's bytes, with its faces, to the registry, where
// they live as long as the process, since cairo draws from them. False
// (logged) when the bytes hold no font; throws when memory runs out, and
// then the registry is as it was.
bool add_file(const char* name, const ArchiveFile& file) {
    RegisteredFile added;
    added.bytes.reset(new uint8_t[file.size ? file.size : 1]);
    added.size = file.size;
    memcpy(added.bytes.get(), file.data, file.size);
    if (!font_file_whole(added.bytes.get(), file.size) || !open_faces(added)) {
        log_message(LOG_ERROR, "Could not load font %s", file.name);
        log_message(LOG_ERROR, "No fonts registered: '%s' -> '%s'", name, file.name);
        return false;
    }
    g_fonts.m_files.push_back(std::move(added));
    return true;
}

const RegisteredFile* find_file(const ArchiveFile& file) {
    for (const RegisteredFile& known : g_fonts.m_files)
        if (known.size == file.size && (file.size == 0 || memcmp(known.bytes.get(), file.data, file.size) == 0))
            return &known;
    return nullptr;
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
    for (const RegisteredFile& file : g_fonts.m_files)
        for (const RegisteredFace& face : file.faces)
            if ((!family || listed(face.families.c_str(), family)) && (!best || better_match(face, *best)))
                best = &face;
    if (best || !family)
        return best ? best->face.get() : nullptr;
    for (const RegisteredFile& file : g_fonts.m_files)
        for (const RegisteredFace& face : file.faces)
            if (listed(face.full_names.c_str(), family))
                return face.face.get();
    return nullptr;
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
    bool added = false;
    if (!run_nothrow("Font registration", [&] { added = add_file(name, file); }))
        log_message(LOG_ERROR, "Font registration failed: '%s' -> '%s'", name, file.name);
    if (!added)
        return false;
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
