/*
 * Parses the text of style properties into the fields of a Style. property_id maps a name to a
 * Property, and apply_property takes that with the raw text, trims it, and either copies the
 * parent's field for "inherit", where the property supports it, or hands the text to the parser
 * for that kind of value. Lengths become pixels at that moment, using the viewport and the style's
 * current font size, so font-size has to be applied before stroke widths, dashes and dash offsets
 * given in em or ex. A false result means an unknown property or a refused value.
 */
#include "svg/SvgStyle.h"

#include <algorithm>
#include <cstring>

#include "svg/SvgColor.h"
#include "svg/SvgCss.h"
#include "svg/SvgNumber.h"

namespace talvik::svg_build {

namespace {

// ASCII case-insensitive comparison with a lower-case keyword.
bool equals_keyword(const std::string& s, const char* keyword) {
    size_t n = std::strlen(keyword);
    if (s.size() != n)
        return false;
    for (size_t i = 0; i < n; i++) {
        // Folded by hand rather than with tolower, which depends on the locale.
        char c = s[i];
        if (c >= 'A' && c <= 'Z')
            c = (char)(c - 'A' + 'a');
        if (c != keyword[i])
            return false;
    }
    return true;
}

// url(#id), with or without quotes.
bool parse_url(const std::string& v, std::string& id) {
    if (v.compare(0, 4, "url(") != 0)
        return false;
    // The first bracket ends the reference, even inside quotes. What follows it is not examined
    // here; parse_paint reads it as the fallback.
    size_t close = v.find(')');
    if (close == std::string::npos)
        return false;
    std::string ref = svg_trim(v.data() + 4, v.data() + close);
    if (ref.size() >= 2 && (ref[0] == '"' || ref[0] == '\'') && ref.back() == ref[0])
        ref = ref.substr(1, ref.size() - 2);
    if (ref.empty() || ref[0] != '#')
        return false;
    id = ref.substr(1);
    return true;
}

// Fills a local PaintSpec and moves it out at the end, so a refused value leaves out as it was,
// even if parse_url has already stored an id.
bool parse_paint(const std::string& raw, PaintSpec& out) {
    const std::string& v = raw;  // trimmed by the caller
    PaintSpec p;
    if (v == "none") {
        p.kind = SPEC_NONE;
    } else if (equals_keyword(v, "currentcolor")) {
        p.kind = SPEC_CURRENT_COLOR;
    } else if (v.compare(0, 4, "url(") == 0) {
        if (!parse_url(v, p.url))
            return false;
        p.kind = SPEC_URL;
        size_t close = v.find(')');
        // "url(#g) currentColor" gives SPEC_URL with the fallback SPEC_CURRENT_COLOR; with nothing
        // behind the bracket the fallback is SPEC_NONE. An unreadable fallback refuses the whole
        // value.
        std::string rest = svg_trim(v.data() + close + 1, v.data() + v.size());
        if (rest.empty() || rest == "none")
            p.fallback = SPEC_NONE;
        else if (equals_keyword(rest, "currentcolor"))
            p.fallback = SPEC_CURRENT_COLOR;
        else if (svg_parse_color(rest, p.fallback_color))
            p.fallback = SPEC_COLOR;
        else
            return false;
    } else if (svg_parse_color(v, p.color)) {
        p.kind = SPEC_COLOR;
    } else {
        return false;
    }
    out = std::move(p);
    return true;
}

}  // namespace

// Takes a plain number or a percentage: "150%" becomes 1.5 and then 1, "-0.2" becomes 0, and a
// length such as "1px" is refused.
bool parse_unit_interval(const std::string& v, double& out) {
    SvgLength l;
    if (!svg_parse_length(v, l))
        return false;
    double x;
    if (l.unit == SVG_UNIT_PERCENT)
        x = l.value / 100;
    else if (l.unit == SVG_UNIT_NONE)
        x = l.value;
    else
        return false;
    // clamp would pass a NaN through, since both of its comparisons are false.
    if (std::isnan(x))
        return false;
    out = std::clamp(x, 0.0, 1.0);
    return true;
}

std::string trimmed(const std::string& v) { return svg_trim(v.data(), v.data() + v.size()); }

// The index found is cast straight to Property, so the names must stand in the order of the
// enumerators, and a new property needs its entry at the matching place. Matching is
// case-sensitive.
Property property_id(const std::string& name) {
    struct Name {
        const char* text;
        size_t length;
    };
// sizeof counts the closing null, hence the minus one; this works for string literals, not for
// pointers.
#define NAME(s) \
    { s, sizeof(s) - 1 }
    static const Name names[PROP_UNKNOWN] = {
        NAME("fill"),
        NAME("stroke"),
        NAME("fill-opacity"),
        NAME("stroke-opacity"),
        NAME("opacity"),
        NAME("stop-opacity"),
        NAME("stroke-width"),
        NAME("display"),
        NAME("visibility"),
        NAME("color"),
        NAME("stop-color"),
        NAME("font-size"),
        NAME("transform"),
        NAME("fill-rule"),
        NAME("clip-rule"),
        NAME("stroke-linecap"),
        NAME("stroke-linejoin"),
        NAME("stroke-miterlimit"),
        NAME("stroke-dasharray"),
        NAME("stroke-dashoffset"),
        NAME("clip-path"),
        NAME("overflow"),
        NAME("shape-rendering"),
        NAME("marker-start"),
        NAME("marker-mid"),
        NAME("marker-end"),
        NAME("marker"),
    };
#undef NAME
    for (int i = 0; i < PROP_UNKNOWN; i++)
        if (name.size() == names[i].length && std::memcmp(name.data(), names[i].text, names[i].length) == 0)
            return (Property)i;
    return PROP_UNKNOWN;
}

namespace {

// The keywords of a property and the values they set.
template <class T>
struct Keyword {
    const char* name;
    T value;
};

const Keyword<uint8_t> FILL_RULES[] = {{"nonzero", SVG_FILL_NONZERO}, {"evenodd", SVG_FILL_EVENODD}};
const Keyword<uint8_t> LINE_CAPS[] = {{"butt", SVG_CAP_BUTT}, {"round", SVG_CAP_ROUND}, {"square", SVG_CAP_SQUARE}};
const Keyword<uint8_t> LINE_JOINS[] = {{"miter", SVG_JOIN_MITER}, {"round", SVG_JOIN_ROUND}, {"bevel", SVG_JOIN_BEVEL}};
const Keyword<bool> VISIBILITIES[] = {{"visible", true}, {"hidden", false}, {"collapse", false}};
// The value goes to overflow_visible: auto counts as visible, scroll as hidden.
const Keyword<bool> OVERFLOWS[] = {{"visible", true}, {"auto", true}, {"hidden", false}, {"scroll", false}};
// The value goes to crisp_edges, so optimizeSpeed asks for crisp edges as well.
const Keyword<bool> SHAPE_RENDERINGS[] = {
    {"crispEdges", true}, {"optimizeSpeed", true}, {"auto", false}, {"geometricPrecision", false}};

// Sets out to the value of the keyword v; false (out kept) for a word not in the table.
template <class T, size_t N>
bool parse_keyword(const std::string& v, const Keyword<T> (&table)[N], T& out) {
    // T is deduced from the table and from out alike, so the field must have exactly the table's
    // value type. Case matters here, unlike in equals_keyword.
    for (const Keyword<T>& keyword : table)
        if (v == keyword.name) {
            out = keyword.value;
            return true;
        }
    return false;
}

// A list of lengths, none negative; an odd count repeats once, and a list
// that sums to zero (or "none") is a solid line.
bool parse_dasharray(const std::string& v, const Viewport& vp, double font_size, std::vector<double>& out) {
    std::vector<double> dashes;
    if (v != "none") {
        const char* p = v.data();
        const char* end = p + v.size();
        double sum = 0;
        while ((p = svg_skip_comma_space(p, end)) < end) {
            const char* q = p;
            double number;
            if (!svg_scan_number(q, end, number))
                return false;
            // The scan puts q behind the number and this loop takes in the unit up to the next
            // separator, so "5mm,3" is cut into "5mm" and "3" for svg_parse_length.
            while (q < end && !svg_is_space(*q) && *q != ',')
                q++;
            SvgLength l;
            if (!svg_parse_length(std::string(p, q), l))
                return false;
            double px = svg_length_px(l, vp.diagonal(), font_size);
            // Written as !(px >= 0) so that a NaN is refused too.
            if (!(px >= 0) || !std::isfinite(px))
                return false;
            dashes.push_back(px);
            sum += px;
            p = q;
        }
        if (dashes.size() % 2)
            dashes.insert(dashes.end(), dashes.begin(), dashes.end());
        // An empty list stands for a solid line. The limit applies to the final count, and a list
        // beyond it becomes solid rather than failing.
        if (!(sum > 0) || dashes.size() > SVG_MAX_DASHES)
            dashes.clear();
    }
    out = std::move(dashes);
    return true;
}

}  // namespace

// Cases that break out of the switch report success; the others return the verdict of the parser
// they call.
bool apply_property(Style& s, const Style& parent, Property property, const std::string& raw, const Viewport& vp) {
    // Most values come without surrounding space: copy only when trimming.
    std::string trimmed_copy;
    bool padded = !raw.empty() && (svg_is_space(raw.front()) || svg_is_space(raw.back()));
    if (padded)
        trimmed_copy = trimmed(raw);
    // Refers to whichever string applies; trimmed_copy is declared outside the if so that it lives
    // long enough.
    const std::string& value = padded ? trimmed_copy : raw;
    bool inherit = value == "inherit";
    switch (property) {
    case PROP_FILL:
        if (inherit)
            s.fill = parent.fill;
        else
            return parse_paint(value, s.fill);
        break;
    case PROP_STROKE:
        if (inherit)
            s.stroke = parent.stroke;
        else
            return parse_paint(value, s.stroke);
        break;
    case PROP_FILL_OPACITY:
        if (inherit)
            s.fill_opacity = parent.fill_opacity;
        else
            return parse_unit_interval(value, s.fill_opacity);
        break;
    case PROP_STROKE_OPACITY:
        if (inherit)
            s.stroke_opacity = parent.stroke_opacity;
        else
            return parse_unit_interval(value, s.stroke_opacity);
        break;
    case PROP_OPACITY:
        if (inherit)
            s.opacity = parent.opacity;
        else
            return parse_unit_interval(value, s.opacity);
        break;
    case PROP_STOP_OPACITY:
        if (inherit)
            s.stop_opacity = parent.stop_opacity;
        else
            return parse_unit_interval(value, s.stop_opacity);
        break;
    case PROP_STROKE_WIDTH:
        if (inherit) {
            s.stroke_width = parent.stroke_width;
        } else {
            SvgLength l;
            if (!svg_parse_length(value, l) || l.value < 0)
                return false;
            // em and ex use the style's own font size: at 20, "0.1em" gives 2. A percentage is of
            // the viewport diagonal. The finite check catches numbers such as 1e999, which scan as
            // infinite.
            double w = svg_length_px(l, vp.diagonal(), s.font_size);
            if (!std::isfinite(w))
                return false;
            s.stroke_width = w;
        }
        break;
    // Any word but "none" counts as shown, so this case does not fail.
    case PROP_DISPLAY: s.display_none = inherit ? parent.display_none : value == "none"; break;
    case PROP_VISIBILITY:
        if (inherit)
            s.visible = parent.visible;
        else
            return parse_keyword(value, VISIBILITIES, s.visible);
        break;
    case PROP_COLOR:
        if (inherit)
            s.color = parent.color;
        else
            return svg_parse_color(value, s.color);
        break;
    case PROP_STOP_COLOR:
        if (inherit) {
            // Colour and flag are copied together; the colour alone could end up beside a flag
            // from an earlier value.
            s.stop_color = parent.stop_color;
            s.stop_current_color = parent.stop_current_color;
        } else if (equals_keyword(value, "currentcolor")) {
            s.stop_current_color = true;
        } else if (svg_parse_color(value, s.stop_color)) {
            // Clears a flag left by an earlier currentcolor, which would otherwise stay set beside
            // the new colour.
            s.stop_current_color = false;
        } else {
            return false;
        }
        break;
    case PROP_FONT_SIZE:
        if (inherit) {
            s.font_size = parent.font_size;
        } else {
            SvgLength l;
            if (!svg_parse_length(value, l) || l.value < 0)
                return false;
            // em and percentages relate to the parent's size, since the style's own is being set:
            // with a parent at 16, "150%" gives 24 and "2em" gives 32. The base of 0 goes unused
            // because percentages take the other branch.
            double size =
                l.unit == SVG_UNIT_PERCENT ? parent.font_size * l.value / 100 : svg_length_px(l, 0, parent.font_size);
            if (!std::isfinite(size))
                return false;
            s.font_size = size;
        }
        break;
    case PROP_TRANSFORM: {
        // Parsed into a local first, so that the matrix and has_transform change together, on
        // success.
        SvgMatrix m;
        if (!svg_parse_transform(value, m))
            return false;
        s.transform = m;
        s.has_transform = true;
        break;
    }
    case PROP_FILL_RULE:
        if (inherit)
            s.fill_rule = parent.fill_rule;
        else
            return parse_keyword(value, FILL_RULES, s.fill_rule);
        break;
    case PROP_CLIP_RULE:
        if (inherit)
            s.clip_rule = parent.clip_rule;
        else
            return parse_keyword(value, FILL_RULES, s.clip_rule);
        break;
    case PROP_LINECAP:
        if (inherit)
            s.line_cap = parent.line_cap;
        else
            return parse_keyword(value, LINE_CAPS, s.line_cap);
        break;
    case PROP_LINEJOIN:
        if (inherit)
            s.line_join = parent.line_join;
        else
            return parse_keyword(value, LINE_JOINS, s.line_join);
        break;
    case PROP_MITERLIMIT: {
        // Compared only once svg_parse_number has succeeded, as || stops at the first failure. A
        // limit of 1 is accepted, 0.5 is not.
        double limit;
        if (inherit)
            s.miter_limit = parent.miter_limit;
        else if (!svg_parse_number(value, limit) || !(limit >= 1) || !std::isfinite(limit))
            return false;
        else
            s.miter_limit = limit;
        break;
    }
    case PROP_DASHARRAY:
        if (inherit)
            s.dashes = parent.dashes;
        else
            return parse_dasharray(value, vp, s.font_size, s.dashes);
        break;
    case PROP_DASHOFFSET:
        if (inherit) {
            s.dash_offset = parent.dash_offset;
        } else {
            // No sign test here: unlike a stroke width, an offset may be negative.
            SvgLength l;
            if (!svg_parse_length(value, l))
                return false;
            double px = svg_length_px(l, vp.diagonal(), s.font_size);
            if (!std::isfinite(px))
                return false;
            s.dash_offset = px;
        }
        break;
    case PROP_CLIP_PATH:
        if (inherit)
            s.clip_path = parent.clip_path;
        else if (value == "none")
            s.clip_path.clear();
        else
            return parse_url(value, s.clip_path);
        break;
    case PROP_OVERFLOW:
        if (inherit)
            s.overflow_visible = parent.overflow_visible;
        else
            return parse_keyword(value, OVERFLOWS, s.overflow_visible);
        break;
    case PROP_SHAPE_RENDERING:
        if (inherit)
            s.crisp_edges = parent.crisp_edges;
        else
            return parse_keyword(value, SHAPE_RENDERINGS, s.crisp_edges);
        break;
    case PROP_MARKER_START:
    case PROP_MARKER_MID:
    case PROP_MARKER_END:
    case PROP_MARKER: {
        // Slots 0, 1 and 2 are start, mid and end; the subtraction needs those three enumerators
        // to be consecutive in that order. marker-mid gives first = last = 1, while the shorthand
        // covers 0 to 2.
        int first = property == PROP_MARKER ? 0 : property - PROP_MARKER_START;
        int last = property == PROP_MARKER ? 2 : first;
        std::string id;
        // "none" skips parse_url and leaves id empty, which clears the slots. A bad url returns
        // before a slot has changed.
        if (!inherit && value != "none" && !parse_url(value, id))
            return false;
        for (int i = first; i <= last; i++)
            s.markers[i] = inherit ? parent.markers[i] : id;
        break;
    }
    case PROP_UNKNOWN: return false;
    }
    return true;
}

}  // namespace talvik::svg_build
