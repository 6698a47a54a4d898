/*
 * Turns the text of one CSS colour into a packed 32-bit value. svg_parse_color trims the text and
 * picks a path by its form: a leading '#' goes to parse_hex, a '(' elsewhere to parse_function,
 * and the rest is looked up as a keyword. Both numeric paths bring their channels to 0..255 before
 * pack joins them, and the caller's out is written only on success. No state is kept between
 * calls; the keyword lookup depends on the constant table staying in order.
 */
#include "svg/SvgColor.h"

#include "svg/SvgNumber.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace talvik {

namespace {

struct NamedColor {
    // Lower case, since the lookup lowers the text but not the table's names.
    const char* name;
    uint32_t rgb;  // 0xRRGGBB
};

// Sorted by name for binary search.
const NamedColor NAMED_COLORS[] = {
    {"aliceblue", 0xF0F8FF},
    {"antiquewhite", 0xFAEBD7},
    {"aqua", 0x00FFFF},
    {"aquamarine", 0x7FFFD4},
    {"azure", 0xF0FFFF},
    {"beige", 0xF5F5DC},
    {"bisque", 0xFFE4C4},
    {"black", 0x000000},
    {"blanchedalmond", 0xFFEBCD},
    {"blue", 0x0000FF},
    {"blueviolet", 0x8A2BE2},
    {"brown", 0xA52A2A},
    {"burlywood", 0xDEB887},
    {"cadetblue", 0x5F9EA0},
    {"chartreuse", 0x7FFF00},
    {"chocolate", 0xD2691E},
    {"coral", 0xFF7F50},
    {"cornflowerblue", 0x6495ED},
    {"cornsilk", 0xFFF8DC},
    {"crimson", 0xDC143C},
    {"cyan", 0x00FFFF},
    {"darkblue", 0x00008B},
    {"darkcyan", 0x008B8B},
    {"darkgoldenrod", 0xB8860B},
    {"darkgray", 0xA9A9A9},
    {"darkgreen", 0x006400},
    {"darkgrey", 0xA9A9A9},
    {"darkkhaki", 0xBDB76B},
    {"darkmagenta", 0x8B008B},
    {"darkolivegreen", 0x556B2F},
    {"darkorange", 0xFF8C00},
    {"darkorchid", 0x9932CC},
    {"darkred", 0x8B0000},
    {"darksalmon", 0xE9967A},
    {"darkseagreen", 0x8FBC8F},
    {"darkslateblue", 0x483D8B},
    {"darkslategray", 0x2F4F4F},
    {"darkslategrey", 0x2F4F4F},
    {"darkturquoise", 0x00CED1},
    {"darkviolet", 0x9400D3},
    {"deeppink", 0xFF1493},
    {"deepskyblue", 0x00BFFF},
    {"dimgray", 0x696969},
    {"dimgrey", 0x696969},
    {"dodgerblue", 0x1E90FF},
    {"firebrick", 0xB22222},
    {"floralwhite", 0xFFFAF0},
    {"forestgreen", 0x228B22},
    {"fuchsia", 0xFF00FF},
    {"gainsboro", 0xDCDCDC},
    {"ghostwhite", 0xF8F8FF},
    {"gold", 0xFFD700},
    {"goldenrod", 0xDAA520},
    {"gray", 0x808080},
    {"green", 0x008000},
    {"greenyellow", 0xADFF2F},
    {"grey", 0x808080},
    {"honeydew", 0xF0FFF0},
    {"hotpink", 0xFF69B4},
    {"indianred", 0xCD5C5C},
    {"indigo", 0x4B0082},
    {"ivory", 0xFFFFF0},
    {"khaki", 0xF0E68C},
    {"lavender", 0xE6E6FA},
    {"lavenderblush", 0xFFF0F5},
    {"lawngreen", 0x7CFC00},
    {"lemonchiffon", 0xFFFACD},
    {"lightblue", 0xADD8E6},
    {"lightcoral", 0xF08080},
    {"lightcyan", 0xE0FFFF},
    {"lightgoldenrodyellow", 0xFAFAD2},
    {"lightgray", 0xD3D3D3},
    {"lightgreen", 0x90EE90},
    {"lightgrey", 0xD3D3D3},
    {"lightpink", 0xFFB6C1},
    {"lightsalmon", 0xFFA07A},
    {"lightseagreen", 0x20B2AA},
    {"lightskyblue", 0x87CEFA},
    {"lightslategray", 0x778899},
    {"lightslategrey", 0x778899},
    {"lightsteelblue", 0xB0C4DE},
    {"lightyellow", 0xFFFFE0},
    {"lime", 0x00FF00},
    {"limegreen", 0x32CD32},
    {"linen", 0xFAF0E6},
    {"magenta", 0xFF00FF},
    {"maroon", 0x800000},
    {"mediumaquamarine", 0x66CDAA},
    {"mediumblue", 0x0000CD},
    {"mediumorchid", 0xBA55D3},
    {"mediumpurple", 0x9370DB},
    {"mediumseagreen", 0x3CB371},
    {"mediumslateblue", 0x7B68EE},
    {"mediumspringgreen", 0x00FA9A},
    {"mediumturquoise", 0x48D1CC},
    {"mediumvioletred", 0xC71585},
    {"midnightblue", 0x191970},
    {"mintcream", 0xF5FFFA},
    {"mistyrose", 0xFFE4E1},
    {"moccasin", 0xFFE4B5},
    {"navajowhite", 0xFFDEAD},
    {"navy", 0x000080},
    {"oldlace", 0xFDF5E6},
    {"olive", 0x808000},
    {"olivedrab", 0x6B8E23},
    {"orange", 0xFFA500},
    {"orangered", 0xFF4500},
    {"orchid", 0xDA70D6},
    {"palegoldenrod", 0xEEE8AA},
    {"palegreen", 0x98FB98},
    {"paleturquoise", 0xAFEEEE},
    {"palevioletred", 0xDB7093},
    {"papayawhip", 0xFFEFD5},
    {"peachpuff", 0xFFDAB9},
    {"peru", 0xCD853F},
    {"pink", 0xFFC0CB},
    {"plum", 0xDDA0DD},
    {"powderblue", 0xB0E0E6},
    {"purple", 0x800080},
    {"red", 0xFF0000},
    {"rosybrown", 0xBC8F8F},
    {"royalblue", 0x4169E1},
    {"saddlebrown", 0x8B4513},
    {"salmon", 0xFA8072},
    {"sandybrown", 0xF4A460},
    {"seagreen", 0x2E8B57},
    {"seashell", 0xFFF5EE},
    {"sienna", 0xA0522D},
    {"silver", 0xC0C0C0},
    {"skyblue", 0x87CEEB},
    {"slateblue", 0x6A5ACD},
    {"slategray", 0x708090},
    {"slategrey", 0x708090},
    {"snow", 0xFFFAFA},
    {"springgreen", 0x00FF7F},
    {"steelblue", 0x4682B4},
    {"tan", 0xD2B48C},
    {"teal", 0x008080},
    {"thistle", 0xD8BFD8},
    {"tomato", 0xFF6347},
    {"turquoise", 0x40E0D0},
    {"violet", 0xEE82EE},
    {"wheat", 0xF5DEB3},
    {"white", 0xFFFFFF},
    {"whitesmoke", 0xF5F5F5},
    {"yellow", 0xFFFF00},
    {"yellowgreen", 0x9ACD32},
};

// Red goes in the lowest byte and alpha in the highest, so opaque red is 0xFF0000FF. Nothing is
// masked here: an argument outside 0..255 would spill into its neighbours.
uint32_t pack(int r, int g, int b, int a) {
    return (uint32_t)r | ((uint32_t)g << 8) | ((uint32_t)b << 16) | ((uint32_t)a << 24);
}

// The digit's value 0..15 in either case, or -1, which parse_hex tests for.
int hex_value(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Needs s to start with '#': the size is then at least 1 and the subtraction cannot wrap. A bare
// "#" gives n = 0 and is refused.
bool parse_hex(const std::string& s, uint32_t& out) {
    size_t n = s.size() - 1;
    if (n != 3 && n != 4 && n != 6 && n != 8)
        return false;
    int v[8];
    for (size_t i = 0; i < n; i++)
        if ((v[i] = hex_value(s[i + 1])) < 0)
            return false;
    // One digit stands for two equal ones, hence the factor 17: 'a' is 10 * 17 = 170 = 0xAA, and
    // 'f' gives 255. A fourth digit is the alpha; without it the colour is opaque.
    if (n <= 4) {
        int a = n == 4 ? v[3] * 17 : 255;
        out = pack(v[0] * 17, v[1] * 17, v[2] * 17, a);
    } else {
        int a = n == 8 ? v[6] * 16 + v[7] : 255;
        out = pack(v[0] * 16 + v[1], v[2] * 16 + v[3], v[4] * 16 + v[5], a);
    }
    return true;
}

// Rounds to the nearest byte, 127.5 becoming 128. Both limits are tested before the conversion, so
// a huge or infinite value never reaches lround.
int clamp_byte(double v) {
    if (!(v > 0))
        return 0;  // NaN too
    if (v >= 255)
        return 255;
    return (int)std::lround(v);
}

// Changes ASCII letters only, whatever the locale; the bytes of other UTF-8 characters pass
// through untouched.
std::string lower(const std::string& s) {
    std::string out = s;
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = (char)(c - 'A' + 'a');
    return out;
}

// Up to four components of a functional form after its '(' ; each one a
// number with an optional '%'. Separators are commas or space, and '/' before
// the alpha. Returns the count read, or -1 on a syntax error.
int parse_components(const char* p, const char* end, double value[4], bool percent[4]) {
    int count = 0;
    p = svg_skip_space(p, end);
    while (p < end && *p != ')') {
        // Checked before the scan, as a fifth number would be written past the caller's
        // four-element arrays.
        if (count == 4)
            return -1;
        if (count > 0) {
            // At most one comma or slash is stepped over, and it may be missing altogether. Which
            // of the two stands where is not checked, so "1 2 3 / 0.5" and "1,2,3,0.5" read alike.
            const char* q = svg_skip_space(p, end);
            if (q < end && (*q == ',' || *q == '/'))
                q++;
            p = svg_skip_space(q, end);
        }
        if (!svg_scan_number(p, end, value[count]))
            return -1;
        percent[count] = p < end && *p == '%';
        if (percent[count])
            p++;
        // An angle unit on a hue is accepted as degrees.
        if (p + 3 <= end && std::strncmp(p, "deg", 3) == 0)
            p += 3;
        count++;
        p = svg_skip_space(p, end);
    }
    // The closing bracket is required, and only space may follow it.
    if (p >= end || *p != ')' || svg_skip_space(p + 1, end) != end)
        return -1;
    return count;
}

// One channel of an HSL colour, with h in turns and m1 and m2 the lowest and highest channel
// values. It climbs during the first sixth of a turn, stays at m2 until one half, falls until two
// thirds and then stays at m1. With m1 = 0 and m2 = 1, h = 1/12 gives 0.5. The callers go at most
// a third of a turn outside 0..1, so a single wrap is enough.
double hue_to_rgb(double m1, double m2, double h) {
    if (h < 0)
        h += 1;
    if (h > 1)
        h -= 1;
    if (h * 6 < 1)
        return m1 + (m2 - m1) * h * 6;
    if (h * 2 < 1)
        return m2;
    if (h * 3 < 2)
        return m1 + (m2 - m1) * (2.0 / 3 - h) * 6;
    return m1;
}

// Takes 0..1 or a percentage: 0.5 and 50% both become 127.5 and round to 128.
int alpha_byte(double v, bool percent) {
    if (percent)
        v /= 100;
    return clamp_byte(v * 255);
}

// The alpha is optional under either spelling, so rgb() may have four components and rgba() three.
// Any other count is refused, which also covers the -1 of a syntax error.
bool parse_function(const std::string& s, uint32_t& out) {
    size_t open = s.find('(');
    if (open == std::string::npos)
        return false;
    // Everything before the bracket counts as the name, so a space between the two makes it
    // unknown.
    std::string name = lower(s.substr(0, open));
    double v[4];
    bool pct[4];
    int n = parse_components(s.data() + open + 1, s.data() + s.size(), v, pct);
    if (n != 3 && n != 4)
        return false;
    int a = n == 4 ? alpha_byte(v[3], pct[3]) : 255;
    if (name == "rgb" || name == "rgba") {
        int c[3];
        // Each channel is scaled by its own percent sign: 20% gives 51, a plain 20 stays 20.
        // Values out of range are clamped, not refused.
        for (int i = 0; i < 3; i++)
            c[i] = clamp_byte(pct[i] ? v[i] * 2.55 : v[i]);
        out = pack(c[0], c[1], c[2], a);
        return true;
    }
    if (name == "hsl" || name == "hsla") {
        // A hue is an angle, so a percentage has no meaning for it.
        if (pct[0])
            return false;
        // fmod keeps the sign, so a negative hue needs one more turn: -90 becomes 270 and then
        // 0.75. An infinite hue comes out as NaN and is refused.
        double h = std::fmod(v[0], 360.0);
        if (!std::isfinite(h))
            return false;
        if (h < 0)
            h += 360;
        h /= 360;
        // Saturation and lightness are read as percentages with or without the sign: 50 and 50%
        // are both 0.5.
        double sat = std::clamp(v[1] / 100, 0.0, 1.0);
        double lum = std::clamp(v[2] / 100, 0.0, 1.0);
        // NaN passes through std::clamp unchanged and is the one value that differs from itself.
        if (!(sat == sat) || !(lum == lum))
            return false;
        // For hsl(120, 100%, 50%) m2 is 1 and m1 is 0. The channels sit a third of a turn apart:
        // red at 2/3 gives 0, green at 1/3 gives 1 and blue at 0 gives 0, which is pure green.
        double m2 = lum <= 0.5 ? lum * (sat + 1) : lum + sat - lum * sat;
        double m1 = lum * 2 - m2;
        out = pack(clamp_byte(hue_to_rgb(m1, m2, h + 1.0 / 3) * 255), clamp_byte(hue_to_rgb(m1, m2, h) * 255),
                   clamp_byte(hue_to_rgb(m1, m2, h - 1.0 / 3) * 255), a);
        return true;
    }
    return false;
}

}  // namespace

// Case does not matter for keywords, function names or hex digits, and white space around the
// value is dropped. Empty text is refused first, so s[0] below exists.
bool svg_parse_color(const std::string& text, uint32_t& out) {
    std::string s = svg_trim(text.data(), text.data() + text.size());
    if (s.empty())
        return false;
    if (s[0] == '#')
        return parse_hex(s, out);
    if (s.find('(') != std::string::npos)
        return parse_function(s, out);
    std::string name = lower(s);
    // Handled apart from the table, whose colours are all made opaque below.
    if (name == "transparent") {
        out = 0;
        return true;
    }
    const NamedColor* first = NAMED_COLORS;
    const NamedColor* last = NAMED_COLORS + sizeof(NAMED_COLORS) / sizeof(NAMED_COLORS[0]);
    // lower_bound finds the first name that is not less than the wanted one, which may be a
    // different name or the end; hence the test that follows.
    const NamedColor* it = std::lower_bound(first, last, name, [](const NamedColor& c, const std::string& n) {
        return std::strcmp(c.name, n.c_str()) < 0;
    });
    if (it == last || name != it->name)
        return false;
    // The table has red in its high byte and the result has it in the low one, so the channels are
    // taken apart and packed again: "red", 0xFF0000, becomes 0xFF0000FF.
    out = pack((it->rgb >> 16) & 0xFF, (it->rgb >> 8) & 0xFF, it->rgb & 0xFF, 255);
    return true;
}

}  // namespace talvik
