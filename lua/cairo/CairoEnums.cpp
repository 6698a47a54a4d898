/*
 * Translates between the strings that scripts use and cairo's enumeration constants, in both
 * directions. Each enumeration has a list of names and a list of values that correspond by
 * position, and make_enum joins the two into the constant table that the rest of the binding
 * refers to. An argument is looked up by name to find a position and from there a value; a result
 * is searched by value to find its name. A new entry must therefore go into both lists at the same
 * position.
 */
#include "lua/cairo/CairoEnums.h"

#include <cstddef>

namespace talvik {

namespace {

// The null at the end is what luaL_checkoption and push_enum stop at, so it has to stay last. A
// format that is not listed can neither be named by a script nor be reported to one.
const char* const FORMAT_NAMES[] = {"argb32", "rgb24", "a8", "a1", nullptr};
const int FORMAT_VALUES[] = {CAIRO_FORMAT_ARGB32, CAIRO_FORMAT_RGB24, CAIRO_FORMAT_A8, CAIRO_FORMAT_A1};

// The finer settings "fast", "good" and "best" of newer cairo versions have no entry, so push_enum
// pushes nothing for them.
const char* const ANTIALIAS_NAMES[] = {"default", "none", "gray", "subpixel", nullptr};
const int ANTIALIAS_VALUES[] = {CAIRO_ANTIALIAS_DEFAULT, CAIRO_ANTIALIAS_NONE, CAIRO_ANTIALIAS_GRAY,
                                CAIRO_ANTIALIAS_SUBPIXEL};

// The two vertical orders, "vrgb" and "vbgr", come last in both lists.
const char* const SUBPIXEL_ORDER_NAMES[] = {"default", "rgb", "bgr", "vrgb", "vbgr", nullptr};
const int SUBPIXEL_ORDER_VALUES[] = {CAIRO_SUBPIXEL_ORDER_DEFAULT, CAIRO_SUBPIXEL_ORDER_RGB, CAIRO_SUBPIXEL_ORDER_BGR,
                                     CAIRO_SUBPIXEL_ORDER_VRGB, CAIRO_SUBPIXEL_ORDER_VBGR};

const char* const HINT_STYLE_NAMES[] = {"default", "none", "slight", "medium", "full", nullptr};
const int HINT_STYLE_VALUES[] = {CAIRO_HINT_STYLE_DEFAULT, CAIRO_HINT_STYLE_NONE, CAIRO_HINT_STYLE_SLIGHT,
                                 CAIRO_HINT_STYLE_MEDIUM, CAIRO_HINT_STYLE_FULL};

const char* const HINT_METRICS_NAMES[] = {"default", "off", "on", nullptr};
const int HINT_METRICS_VALUES[] = {CAIRO_HINT_METRICS_DEFAULT, CAIRO_HINT_METRICS_OFF, CAIRO_HINT_METRICS_ON};

// "butt" comes first, but that does not make it a default: a default applies only where a caller
// passes one to check_enum.
const char* const LINE_CAP_NAMES[] = {"butt", "round", "square", nullptr};
const int LINE_CAP_VALUES[] = {CAIRO_LINE_CAP_BUTT, CAIRO_LINE_CAP_ROUND, CAIRO_LINE_CAP_SQUARE};

const char* const LINE_JOIN_NAMES[] = {"miter", "round", "bevel", nullptr};
const int LINE_JOIN_VALUES[] = {CAIRO_LINE_JOIN_MITER, CAIRO_LINE_JOIN_ROUND, CAIRO_LINE_JOIN_BEVEL};

const char* const FILL_RULE_NAMES[] = {"winding", "even-odd", nullptr};
const int FILL_RULE_VALUES[] = {CAIRO_FILL_RULE_WINDING, CAIRO_FILL_RULE_EVEN_ODD};

// The Porter-Duff operators, then the blend modes of cairo 1.10.
const char* const OPERATOR_NAMES[] = {"clear",
                                      "source",
                                      "over",
                                      "in",
                                      "out",
                                      "atop",
                                      "dest",
                                      "dest-over",
                                      "dest-in",
                                      "dest-out",
                                      "dest-atop",
                                      "xor",
                                      "add",
                                      "saturate",
                                      "multiply",
                                      "screen",
                                      "overlay",
                                      "darken",
                                      "lighten",
                                      "color-dodge",
                                      "color-burn",
                                      "hard-light",
                                      "soft-light",
                                      "difference",
                                      "exclusion",
                                      "hsl-hue",
                                      "hsl-saturation",
                                      "hsl-color",
                                      "hsl-luminosity",
                                      nullptr};
// The values run across each row, not down the columns: the first row matches the names "clear",
// "source", "over" and "in".
const int OPERATOR_VALUES[] = {
    CAIRO_OPERATOR_CLEAR,         CAIRO_OPERATOR_SOURCE,     CAIRO_OPERATOR_OVER,           CAIRO_OPERATOR_IN,
    CAIRO_OPERATOR_OUT,           CAIRO_OPERATOR_ATOP,       CAIRO_OPERATOR_DEST,           CAIRO_OPERATOR_DEST_OVER,
    CAIRO_OPERATOR_DEST_IN,       CAIRO_OPERATOR_DEST_OUT,   CAIRO_OPERATOR_DEST_ATOP,      CAIRO_OPERATOR_XOR,
    CAIRO_OPERATOR_ADD,           CAIRO_OPERATOR_SATURATE,   CAIRO_OPERATOR_MULTIPLY,       CAIRO_OPERATOR_SCREEN,
    CAIRO_OPERATOR_OVERLAY,       CAIRO_OPERATOR_DARKEN,     CAIRO_OPERATOR_LIGHTEN,        CAIRO_OPERATOR_COLOR_DODGE,
    CAIRO_OPERATOR_COLOR_BURN,    CAIRO_OPERATOR_HARD_LIGHT, CAIRO_OPERATOR_SOFT_LIGHT,     CAIRO_OPERATOR_DIFFERENCE,
    CAIRO_OPERATOR_EXCLUSION,     CAIRO_OPERATOR_HSL_HUE,    CAIRO_OPERATOR_HSL_SATURATION, CAIRO_OPERATOR_HSL_COLOR,
    CAIRO_OPERATOR_HSL_LUMINOSITY};

// cairo's content constants are bit flags and not 0, 1 and 2, so a position in the name list
// cannot be cast to the type; this is why the tables carry values at all.
const char* const CONTENT_NAMES[] = {"color", "alpha", "color-alpha", nullptr};
const int CONTENT_VALUES[] = {CAIRO_CONTENT_COLOR, CAIRO_CONTENT_ALPHA, CAIRO_CONTENT_COLOR_ALPHA};

const char* const EXTEND_NAMES[] = {"none", "repeat", "reflect", "pad", nullptr};
const int EXTEND_VALUES[] = {CAIRO_EXTEND_NONE, CAIRO_EXTEND_REPEAT, CAIRO_EXTEND_REFLECT, CAIRO_EXTEND_PAD};

const char* const FILTER_NAMES[] = {"fast", "good", "best", "nearest", "bilinear", "gaussian", nullptr};
const int FILTER_VALUES[] = {CAIRO_FILTER_FAST,    CAIRO_FILTER_GOOD,     CAIRO_FILTER_BEST,
                             CAIRO_FILTER_NEAREST, CAIRO_FILTER_BILINEAR, CAIRO_FILTER_GAUSSIAN};

const char* const FONT_SLANT_NAMES[] = {"normal", "italic", "oblique", nullptr};
const int FONT_SLANT_VALUES[] = {CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_SLANT_ITALIC, CAIRO_FONT_SLANT_OBLIQUE};

const char* const FONT_WEIGHT_NAMES[] = {"normal", "bold", nullptr};
const int FONT_WEIGHT_VALUES[] = {CAIRO_FONT_WEIGHT_NORMAL, CAIRO_FONT_WEIGHT_BOLD};

const char* const FONT_TYPE_NAMES[] = {"toy", "ft", "win32", "quartz", "user", nullptr};
const int FONT_TYPE_VALUES[] = {CAIRO_FONT_TYPE_TOY, CAIRO_FONT_TYPE_FT, CAIRO_FONT_TYPE_WIN32, CAIRO_FONT_TYPE_QUARTZ,
                                CAIRO_FONT_TYPE_USER};

// The list stops at "quartz-image": later surface types have no name here.
const char* const SURFACE_TYPE_NAMES[] = {"image",          "pdf",          "ps",   "xlib",     "xcb", "glitz",
                                          "quartz",         "win32",        "beos", "directfb", "svg", "os2",
                                          "win32-printing", "quartz-image", nullptr};
// Read across the rows, three to a line here against six in the names above, so count positions
// with care when changing either list.
const int SURFACE_TYPE_VALUES[] = {
    CAIRO_SURFACE_TYPE_IMAGE,          CAIRO_SURFACE_TYPE_PDF,         CAIRO_SURFACE_TYPE_PS,
    CAIRO_SURFACE_TYPE_XLIB,           CAIRO_SURFACE_TYPE_XCB,         CAIRO_SURFACE_TYPE_GLITZ,
    CAIRO_SURFACE_TYPE_QUARTZ,         CAIRO_SURFACE_TYPE_WIN32,       CAIRO_SURFACE_TYPE_BEOS,
    CAIRO_SURFACE_TYPE_DIRECTFB,       CAIRO_SURFACE_TYPE_SVG,         CAIRO_SURFACE_TYPE_OS2,
    CAIRO_SURFACE_TYPE_WIN32_PRINTING, CAIRO_SURFACE_TYPE_QUARTZ_IMAGE};

// Each name list holds one more entry (the terminator) than its value list.
template <size_t N, size_t M>
constexpr EnumTable make_enum(const char* const (&names)[N], const int (&values)[M]) {
    // For the formats N is 5 and M is 4. Only the counts are compared: two swapped entries would
    // still compile and give scripts the wrong constant.
    static_assert(N == M + 1, "an enumeration's names and values differ in count");
    // The table keeps pointers to the arrays and copies nothing, so the arrays must live as long
    // as the program, as those above do.
    return {names, values};
}

}  // namespace

// All of these initialisers are constant expressions, so the tables are ready before any dynamic
// initialisation in the program can ask for them.
const EnumTable FORMAT_ENUM = make_enum(FORMAT_NAMES, FORMAT_VALUES);
const EnumTable ANTIALIAS_ENUM = make_enum(ANTIALIAS_NAMES, ANTIALIAS_VALUES);
const EnumTable SUBPIXEL_ORDER_ENUM = make_enum(SUBPIXEL_ORDER_NAMES, SUBPIXEL_ORDER_VALUES);
const EnumTable HINT_STYLE_ENUM = make_enum(HINT_STYLE_NAMES, HINT_STYLE_VALUES);
const EnumTable HINT_METRICS_ENUM = make_enum(HINT_METRICS_NAMES, HINT_METRICS_VALUES);
const EnumTable LINE_CAP_ENUM = make_enum(LINE_CAP_NAMES, LINE_CAP_VALUES);
const EnumTable LINE_JOIN_ENUM = make_enum(LINE_JOIN_NAMES, LINE_JOIN_VALUES);
const EnumTable FILL_RULE_ENUM = make_enum(FILL_RULE_NAMES, FILL_RULE_VALUES);
const EnumTable OPERATOR_ENUM = make_enum(OPERATOR_NAMES, OPERATOR_VALUES);
const EnumTable CONTENT_ENUM = make_enum(CONTENT_NAMES, CONTENT_VALUES);
const EnumTable EXTEND_ENUM = make_enum(EXTEND_NAMES, EXTEND_VALUES);
const EnumTable FILTER_ENUM = make_enum(FILTER_NAMES, FILTER_VALUES);
const EnumTable FONT_SLANT_ENUM = make_enum(FONT_SLANT_NAMES, FONT_SLANT_VALUES);
const EnumTable FONT_WEIGHT_ENUM = make_enum(FONT_WEIGHT_NAMES, FONT_WEIGHT_VALUES);
const EnumTable FONT_TYPE_ENUM = make_enum(FONT_TYPE_NAMES, FONT_TYPE_VALUES);
const EnumTable SURFACE_TYPE_ENUM = make_enum(SURFACE_TYPE_NAMES, SURFACE_TYPE_VALUES);

// luaL_checkoption returns the position of the matching name, which then indexes the values:
// "round" for a line cap is position 1, giving CAIRO_LINE_CAP_ROUND. The match is exact, including
// case. A def must itself be one of the names, because it goes through the same search.
int check_enum(lua_State* L, int arg, const EnumTable& table, const char* def) {
    return table.values[luaL_checkoption(L, arg, def, table.names)];
}

// The count it returns can serve directly as a Lua function's result count, so an unnamed value
// reaches the script as no result instead of an error.
int push_enum(lua_State* L, const EnumTable& table, int value) {
    // The loop is bounded by the names, since the value list has no terminator of its own.
    for (int i = 0; table.names[i]; i++) {
        if (table.values[i] == value) {
            lua_pushstring(L, table.names[i]);
            return 1;
        }
    }
    return 0;
}

cairo_antialias_t check_antialias(lua_State* L, int arg) {
    // Booleans have to be handled first, because the name lookup accepts only strings and would
    // raise on them. A missing argument or nil is not a boolean, so it goes on to the lookup,
    // which has no default here and raises.
    if (lua_isboolean(L, arg))
        return lua_toboolean(L, arg) ? CAIRO_ANTIALIAS_DEFAULT : CAIRO_ANTIALIAS_NONE;
    return check_enum<cairo_antialias_t>(L, arg);
}

}  // namespace talvik
