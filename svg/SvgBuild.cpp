// From the XML tree to the document model: style cascade, geometry,
// transforms, gradients, <use> and the viewBox fit. The properties of one
// element's style are read in SvgStyle.cpp.
#include "svg/SvgDocument.h"

#include "base/Log.h"
#include "svg/SvgCss.h"
#include "svg/SvgGeometry.h"
#include "svg/SvgNumber.h"
#include "svg/SvgPathData.h"
#include "svg/SvgStyle.h"
#include "svg/SvgTransform.h"
#include "svg/SvgXml.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <unordered_map>

namespace talvik {

using namespace svg_build;

SvgDocument::~SvgDocument() {
    for (SvgShape* s = shapes; s;) {
        SvgShape* next = s->next;
        delete s;
        s = next;
    }
}

namespace {

// Beyond these the input is hostile or broken; what was built is kept.
constexpr int MAX_WALK_DEPTH = 512;
constexpr int MAX_USE_NESTING = 16;
constexpr size_t MAX_VISITS = 500000;
constexpr size_t MAX_SHAPES = 250000;
constexpr int MAX_HREF_STEPS = 32;
constexpr double MAX_FOCAL = 0.999;
constexpr double KAPPA = 0.5522847498307936;  // circle quadrant handle length

struct Context {
    SvgMatrix ctm;
    bool hidden = false;
    std::string id;
    // Inside a <use> copy, shapes keep the id of the use (or of what
    // encloses it): a script finds each copy by that.
    bool id_fixed = false;
    Viewport viewport;
    const SvgLayer* layer = nullptr;
    // The width and height of a <use> that refers to a nested <svg>.
    const double* use_size = nullptr;
    int depth = 0;
    int use_nesting = 0;
};

uint32_t with_alpha(uint32_t color, double opacity) {
    double a = ((color >> 24) & 0xFF) * std::clamp(opacity, 0.0, 1.0);
    return (color & 0x00FFFFFFu) | ((uint32_t)std::lround(a) << 24);
}

void copy_id(char (&dst)[SVG_MAX_ID + 1], const std::string& id) {
    size_t n = std::min(id.size(), SVG_MAX_ID);
    // Do not cut a UTF-8 sequence in half.
    if (n < id.size())
        while (n > 0 && ((unsigned char)id[n] & 0xC0) == 0x80)
            n--;
    std::memcpy(dst, id.data(), n);
    dst[n] = 0;
}

// A gradient's attributes after following xlink:href.
struct GradientSpec {
    bool linear = true;
    bool has[9] = {};
    SvgLength coord[9];  // x1 y1 x2 y2 | cx cy r fx fy
    bool has_units = false, bbox_units = true;
    bool has_transform = false;
    SvgMatrix transform;
    bool has_spread = false;
    uint8_t spread = SVG_SPREAD_PAD;
    const SvgElement* stops_from = nullptr;
};

enum { X1, Y1, X2, Y2, CX, CY, R, FX, FY };

const std::string* href_of(const SvgElement* e) {
    const std::string* h = e->attribute("xlink:href");
    return h ? h : e->attribute("href");
}

struct MarkerVertex;

class Builder {
public:
    Builder(const SvgXmlTree& tree, SvgDocument* doc) : m_tree(tree), m_doc(doc) {}
    void build();

private:
    const SvgElement* find_id(const std::string& id) const {
        auto it = m_ids.find(id);
        return it == m_ids.end() ? nullptr : it->second;
    }
    const SvgElement* find_href(const SvgElement* e) const {
        const std::string* h = href_of(e);
        if (!h)
            return nullptr;
        std::string ref = trimmed(*h);
        if (ref.empty() || ref[0] != '#')
            return nullptr;
        return find_id(ref.substr(1));
    }
    Style cascade(const SvgElement* e, const Style& parent, const Viewport& vp) const;
    Style computed_style(const SvgElement* e) const;
    struct PendingLayer {
        SvgLayer* layer = nullptr;
        const SvgElement* clip = nullptr;
        SvgMatrix ctm;
        Viewport viewport;
        SvgShape** mark = nullptr;
        // Where a marked shape's markers start: they are no part of its
        // bounding box.
        SvgShape** markers = nullptr;
    };
    void walk(const SvgElement* e, const Style& parent, const Context& ctx);
    void walk_children(const SvgElement* e, const Style& style, const Context& ctx);
    void walk_use(const SvgElement* e, const Style& style, Context& ctx);
    // Returns where its markers start in the shape list, if it has any.
    SvgShape** add_shape(const SvgElement* e, const Style& style, const Context& ctx, bool marked);
    void add_markers(const Style& style, const Context& ctx, const std::vector<MarkerVertex>& vertices);
    SvgLayer* new_layer(const SvgLayer* parent);
    void clip_viewport(Context& ctx, double x, double y, double w, double h);
    PendingLayer begin_layer(const Style& style, bool group, Context& ctx);
    void finish_layer(const PendingLayer& pending);
    void add_clip_part(SvgLayer& layer, const SvgElement* e, const Style& parent, const SvgMatrix& m,
                       const Viewport& vp);
    std::vector<SvgSubpath> geometry(const SvgElement* e, const Style& style, const Viewport& vp) const;
    double length(const SvgElement* e, const char* name, double base, double font_size, double fallback,
                  bool* given = nullptr) const;
    void make_paint(SvgPaint& out, const PaintSpec& desc, double paint_opacity, const Style& style,
                    const SvgMatrix& ctm, const double user_bounds[4], bool has_bounds, const Viewport& vp);
    bool make_gradient(SvgPaint& out, const SvgElement* g, double paint_opacity, const SvgMatrix& ctm,
                       const double user_bounds[4], bool has_bounds, const Viewport& vp);
    GradientSpec gradient_spec(const SvgElement* g) const;
    const std::vector<SvgGradientStop>& gradient_stops(const SvgElement* g);

    const SvgXmlTree& m_tree;
    SvgDocument* m_doc;
    std::unordered_map<std::string, const SvgElement*> m_ids;
    std::vector<SvgCssRule> m_rules;
    // Each rule under one key that the element it styles (its last compound)
    // must have: its id, else its first class, else its element name; the
    // rest may match any element.
    std::unordered_map<std::string, std::vector<const SvgCssRule*>> m_rules_by_id, m_rules_by_class, m_rules_by_name;
    std::vector<const SvgCssRule*> m_rules_for_all;
    void index_rules();
    void matching_rules(const SvgElement* e, std::vector<const SvgCssRule*>& out) const;
    std::unordered_map<const SvgElement*, std::vector<SvgGradientStop>> m_stops;
    std::vector<const SvgElement*> m_use_stack;
    SvgShape** m_tail = nullptr;
    size_t m_visits = 0;
    size_t m_shape_count = 0;
    bool m_truncated = false;
};

void Builder::index_rules() {
    for (const SvgCssRule& r : m_rules) {
        const SvgCompound& sel = r.selector.parts.back();
        if (!sel.id.empty())
            m_rules_by_id[sel.id].push_back(&r);
        else if (!sel.classes.empty())
            m_rules_by_class[sel.classes[0]].push_back(&r);
        else if (!sel.element.empty() && sel.element != "*")
            m_rules_by_name[sel.element].push_back(&r);
        else
            m_rules_for_all.push_back(&r);
    }
}

// The rules that match e, lowest priority first: by specificity, then by
// their order in the sheets.
void Builder::matching_rules(const SvgElement* e, std::vector<const SvgCssRule*>& out) const {
    auto add =
        [&](const std::unordered_map<std::string, std::vector<const SvgCssRule*>>& index, const std::string& key) {
        auto it = index.find(key);
        if (it == index.end())
            return;
        for (const SvgCssRule* r : it->second)
            if (svg_selector_matches(r->selector, e))
                out.push_back(r);
    };
    if (const std::string* id = e->attribute("id"))
        add(m_rules_by_id, *id);
    if (const std::string* cls = e->attribute("class")) {
        const char* p = cls->data();
        const char* end = p + cls->size();
        std::string name;
        while ((p = svg_skip_space(p, end)) < end) {
            const char* start = p;
            while (p < end && !svg_is_space(*p))
                p++;
            name.assign(start, p);
            add(m_rules_by_class, name);
        }
    }
    add(m_rules_by_name, e->name);
    for (const SvgCssRule* r : m_rules_for_all)
        if (svg_selector_matches(r->selector, e))
            out.push_back(r);
    std::sort(out.begin(), out.end(), [](const SvgCssRule* a, const SvgCssRule* b) {
        if (a->selector.specificity != b->selector.specificity)
            return a->selector.specificity < b->selector.specificity;
        return a->order < b->order;
    });
    // A class named twice in the attribute finds its rules twice.
    out.erase(std::unique(out.begin(), out.end()), out.end());
}

Style Builder::cascade(const SvgElement* e, const Style& parent, const Viewport& vp) const {
    Style s = parent;
    s.reset_uninherited();
    // Lowest priority first: presentation attributes, style sheet rules by
    // specificity and order, the style attribute, then !important ones.
    struct Entry {
        Property property;
        const std::string* value;
    };
    std::vector<Entry> entries;
    entries.reserve(e->attributes.size() + 4);
    const std::string* style_attribute = nullptr;
    for (const auto& a : e->attributes) {
        Property p = property_id(a.first);
        if (p != PROP_UNKNOWN)
            entries.push_back({p, &a.second});
        else if (a.first == "style")
            style_attribute = &a.second;
    }
    std::vector<const SvgCssRule*> rules;
    if (!m_rules.empty())
        matching_rules(e, rules);
    std::vector<SvgDeclaration> inline_decls;
    if (style_attribute)
        inline_decls = svg_parse_declarations(*style_attribute);
    for (int important = 0; important < 2; important++) {
        for (const SvgCssRule* r : rules)
            for (const SvgDeclaration& d : r->declarations)
                if (d.important == (important == 1))
                    entries.push_back({property_id(d.name), &d.value});
        for (const SvgDeclaration& d : inline_decls)
            if (d.important == (important == 1))
                entries.push_back({property_id(d.name), &d.value});
    }
    // font-size first: em lengths of this element depend on it.
    for (const Entry& d : entries)
        if (d.property == PROP_FONT_SIZE)
            apply_property(s, parent, d.property, *d.value, vp);
    for (const Entry& d : entries)
        if (d.property != PROP_FONT_SIZE)
            apply_property(s, parent, d.property, *d.value, vp);
    return s;
}

// The style of an element wherever it is, through its ancestors (for
// gradient stops, which are not reached by the drawing walk).
Style Builder::computed_style(const SvgElement* e) const {
    std::vector<const SvgElement*> chain;
    for (const SvgElement* p = e; p; p = p->parent)
        chain.push_back(p);
    Style s;
    Viewport vp;
    for (auto it = chain.rbegin(); it != chain.rend(); ++it)
        s = cascade(*it, s, vp);
    return s;
}

double Builder::length(const SvgElement* e, const char* name, double base, double font_size, double fallback,
                       bool* given) const {
    if (given)
        *given = false;
    const std::string* v = e->attribute(name);
    SvgLength l;
    if (!v || !svg_parse_length(*v, l))
        return fallback;
    double px = svg_length_px(l, base, font_size);
    if (!std::isfinite(px))
        return fallback;
    if (given)
        *given = true;
    return px;
}

std::vector<SvgSubpath> Builder::geometry(const SvgElement* e, const Style& style, const Viewport& vp) const {
    SvgTag n = e->tag;
    double fs = style.font_size, d = vp.diagonal();
    SvgPathBuilder b;
    if (n == SVG_TAG_PATH) {
        const std::string* data = e->attribute("d");
        return data ? svg_parse_path_data(*data) : std::vector<SvgSubpath>();
    }
    if (n == SVG_TAG_POLYLINE || n == SVG_TAG_POLYGON) {
        const std::string* pts = e->attribute("points");
        return pts ? svg_parse_points(*pts, n == SVG_TAG_POLYGON) : std::vector<SvgSubpath>();
    }
    if (n == SVG_TAG_RECT) {
        double x = length(e, "x", vp.w, fs, 0), y = length(e, "y", vp.h, fs, 0);
        double w = length(e, "width", vp.w, fs, 0), h = length(e, "height", vp.h, fs, 0);
        if (!(w > 0) || !(h > 0))
            return {};
        bool has_rx, has_ry;
        double rx = length(e, "rx", vp.w, fs, 0, &has_rx), ry = length(e, "ry", vp.h, fs, 0, &has_ry);
        // A negative radius is an error: the corner is then "auto".
        if (rx < 0)
            has_rx = false;
        if (ry < 0)
            has_ry = false;
        if (!has_rx)
            rx = has_ry ? ry : 0;
        if (!has_ry)
            ry = has_rx ? rx : 0;
        rx = std::min(rx, w / 2);
        ry = std::min(ry, h / 2);
        if (rx <= 0 || ry <= 0) {
            b.move_to(x, y);
            b.line_to(x + w, y);
            b.line_to(x + w, y + h);
            b.line_to(x, y + h);
        } else {
            double kx = rx * (1 - KAPPA), ky = ry * (1 - KAPPA);
            b.move_to(x + rx, y);
            b.line_to(x + w - rx, y);
            b.cubic_to(x + w - kx, y, x + w, y + ky, x + w, y + ry);
            b.line_to(x + w, y + h - ry);
            b.cubic_to(x + w, y + h - ky, x + w - kx, y + h, x + w - rx, y + h);
            b.line_to(x + rx, y + h);
            b.cubic_to(x + kx, y + h, x, y + h - ky, x, y + h - ry);
            b.line_to(x, y + ry);
            b.cubic_to(x, y + ky, x + kx, y, x + rx, y);
        }
        b.close();
        return b.finish();
    }
    if (n == SVG_TAG_CIRCLE || n == SVG_TAG_ELLIPSE) {
        double cx = length(e, "cx", vp.w, fs, 0), cy = length(e, "cy", vp.h, fs, 0);
        double rx, ry;
        if (n == SVG_TAG_CIRCLE) {
            rx = ry = length(e, "r", d, fs, 0);
        } else {
            bool has_rx, has_ry;
            rx = length(e, "rx", vp.w, fs, 0, &has_rx);
            ry = length(e, "ry", vp.h, fs, 0, &has_ry);
            if (!has_rx || rx < 0)
                rx = has_ry && ry > 0 ? ry : 0;
            if (!has_ry || ry < 0)
                ry = has_rx && rx > 0 ? rx : 0;
        }
        if (!(rx > 0) || !(ry > 0))
            return {};
        double kx = rx * KAPPA, ky = ry * KAPPA;
        b.move_to(cx + rx, cy);
        b.cubic_to(cx + rx, cy + ky, cx + kx, cy + ry, cx, cy + ry);
        b.cubic_to(cx - kx, cy + ry, cx - rx, cy + ky, cx - rx, cy);
        b.cubic_to(cx - rx, cy - ky, cx - kx, cy - ry, cx, cy - ry);
        b.cubic_to(cx + kx, cy - ry, cx + rx, cy - ky, cx + rx, cy);
        b.close();
        return b.finish();
    }
    if (n == SVG_TAG_LINE) {
        b.move_to(length(e, "x1", vp.w, fs, 0), length(e, "y1", vp.h, fs, 0));
        b.line_to(length(e, "x2", vp.w, fs, 0), length(e, "y2", vp.h, fs, 0));
        return b.finish();
    }
    return {};
}

bool is_shape(SvgTag t) { return t >= SVG_TAG_PATH && t <= SVG_TAG_POLYGON; }

// Markers are drawn on paths, lines, polylines and polygons.
bool takes_markers(const SvgElement* e, const Style& style) {
    SvgTag t = e->tag;
    if (t != SVG_TAG_PATH && t != SVG_TAG_LINE && t != SVG_TAG_POLYLINE && t != SVG_TAG_POLYGON)
        return false;
    return !style.markers[0].empty() || !style.markers[1].empty() || !style.markers[2].empty();
}

// A vertex of a path where a marker goes: the start, end or middle of the
// whole path, with the angle (degrees) that orient="auto" gives it.
struct MarkerVertex {
    double x, y;
    int kind;  // 0 start, 1 middle, 2 end: the index of the marker property
    double angle;
};

// The direction a cubic p[0..7] leaves its start and reaches its end in;
// false for a segment of zero length.
bool start_direction(const double* p, double& dx, double& dy) {
    for (int k = 1; k <= 3; k++) {
        dx = p[2 * k] - p[0], dy = p[2 * k + 1] - p[1];
        if (dx != 0 || dy != 0)
            return true;
    }
    return false;
}

bool end_direction(const double* p, double& dx, double& dy) {
    for (int k = 2; k >= 0; k--) {
        dx = p[6] - p[2 * k], dy = p[7] - p[2 * k + 1];
        if (dx != 0 || dy != 0)
            return true;
    }
    return false;
}

std::vector<MarkerVertex> marker_vertices(const std::vector<SvgSubpath>& paths) {
    std::vector<MarkerVertex> out;
    for (size_t sp = 0; sp < paths.size(); sp++) {
        const SvgSubpath& path = paths[sp];
        size_t segments = (path.pts.size() - 2) / 6;
        const double* seg = path.pts.data();  // segment k starts at seg + 6k
        // The direction into vertex k (the end of segment k - 1) and out of
        // it, looking past segments of zero length.
        auto in_dir = [&](size_t k, double& dx, double& dy) {
            for (size_t j = k; j-- > 0;)
                if (end_direction(seg + 6 * j, dx, dy))
                    return true;
            return false;
        };
        auto out_dir = [&](size_t k, double& dx, double& dy) {
            for (size_t j = k; j < segments; j++)
                if (start_direction(seg + 6 * j, dx, dy))
                    return true;
            return false;
        };
        for (size_t k = 0; k <= segments; k++) {
            if (k > 0 && k < segments && std::find(path.inner.begin(), path.inner.end(), k - 1) != path.inner.end())
                continue;
            double ix = 0, iy = 0, ox = 0, oy = 0;
            bool has_in = in_dir(k, ix, iy), has_out = out_dir(k, ox, oy);
            // A closed subpath's ends meet: each sees both of its segments.
            if (path.closed && k == 0)
                has_in = in_dir(segments, ix, iy);
            if (path.closed && k == segments)
                has_out = out_dir(0, ox, oy);
            double angle = 0;
            if (has_in && has_out) {
                double a = std::atan2(iy, ix), b = std::atan2(oy, ox);
                angle = a + std::remainder(b - a, 2 * M_PI) / 2;
            } else if (has_in) {
                angle = std::atan2(iy, ix);
            } else if (has_out) {
                angle = std::atan2(oy, ox);
            }
            int kind = 1;
            if (sp == 0 && k == 0)
                kind = 0;
            else if (sp + 1 == paths.size() && k == segments)
                kind = 2;
            out.push_back({seg[6 * k], seg[6 * k + 1], kind, angle * 180 / M_PI});
        }
    }
    return out;
}

bool is_container(SvgTag t) { return t == SVG_TAG_G || t == SVG_TAG_A || t == SVG_TAG_SVG || t == SVG_TAG_SWITCH; }

bool is_gradient(const SvgElement* e) { return e->tag == SVG_TAG_LINEAR_GRADIENT || e->tag == SVG_TAG_RADIAL_GRADIENT; }

GradientSpec Builder::gradient_spec(const SvgElement* g) const {
    static const char* const names[9] = {"x1", "y1", "x2", "y2", "cx", "cy", "r", "fx", "fy"};
    GradientSpec desc;
    desc.linear = g->tag == SVG_TAG_LINEAR_GRADIENT;
    const SvgElement* visited[MAX_HREF_STEPS + 1];
    int steps = 0;
    for (const SvgElement* e = g; e && steps <= MAX_HREF_STEPS;) {
        if (std::find(visited, visited + steps, e) != visited + steps)
            break;
        visited[steps++] = e;
        bool same_kind = (e->tag == SVG_TAG_LINEAR_GRADIENT) == desc.linear;
        if (same_kind) {
            int first = desc.linear ? X1 : CX, last = desc.linear ? Y2 : FY;
            for (int i = first; i <= last; i++) {
                const std::string* v = e->attribute(names[i]);
                if (!desc.has[i] && v && svg_parse_length(*v, desc.coord[i]) && std::isfinite(desc.coord[i].value))
                    desc.has[i] = true;
            }
        }
        if (!desc.has_units)
            if (const std::string* v = e->attribute("gradientUnits")) {
                std::string t = trimmed(*v);
                if (t == "userSpaceOnUse" || t == "objectBoundingBox") {
                    desc.has_units = true;
                    desc.bbox_units = t == "objectBoundingBox";
                }
            }
        if (!desc.has_transform)
            if (const std::string* v = e->attribute("gradientTransform"))
                desc.has_transform = svg_parse_transform(*v, desc.transform);
        if (!desc.has_spread)
            if (const std::string* v = e->attribute("spreadMethod")) {
                std::string t = trimmed(*v);
                desc.has_spread = true;
                if (t == "pad")
                    desc.spread = SVG_SPREAD_PAD;
                else if (t == "reflect")
                    desc.spread = SVG_SPREAD_REFLECT;
                else if (t == "repeat")
                    desc.spread = SVG_SPREAD_REPEAT;
                else
                    desc.has_spread = false;
            }
        if (!desc.stops_from)
            for (const SvgElement* c : e->children)
                if (c->tag == SVG_TAG_STOP) {
                    desc.stops_from = e;
                    break;
                }
        const SvgElement* next = find_href(e);
        if (next && !is_gradient(next))
            next = nullptr;
        e = next;
    }
    return desc;
}

const std::vector<SvgGradientStop>& Builder::gradient_stops(const SvgElement* g) {
    auto it = m_stops.find(g);
    if (it != m_stops.end())
        return it->second;
    std::vector<SvgGradientStop>& stops = m_stops[g];
    Style gradient_style = computed_style(g);
    Viewport vp;
    float last = 0;
    for (const SvgElement* c : g->children) {
        if (c->tag != SVG_TAG_STOP)
            continue;
        Style s = cascade(c, gradient_style, vp);
        double offset = 0;
        if (const std::string* v = c->attribute("offset")) {
            double o;
            if (parse_unit_interval(*v, o))
                offset = o;
        }
        // Offsets never go back: a smaller one is raised to the largest so far.
        float off = std::max(last, (float)offset);
        last = off;
        uint32_t color = s.stop_current_color ? s.color : s.stop_color;
        stops.push_back({with_alpha(color, s.stop_opacity), off});
    }
    return stops;
}

void set_identity(float xf[6]) { xf[0] = 1, xf[1] = 0, xf[2] = 0, xf[3] = 1, xf[4] = 0, xf[5] = 0; }

bool Builder::make_gradient(SvgPaint& out, const SvgElement* g, double paint_opacity, const SvgMatrix& ctm,
                            const double ub[4], bool has_bounds, const Viewport& vp) {
    GradientSpec desc = gradient_spec(g);
    if (!desc.stops_from)
        return false;
    const std::vector<SvgGradientStop>& base_stops = gradient_stops(desc.stops_from);
    auto grad = std::make_unique<SvgGradient>();
    grad->spread = desc.spread;
    grad->fx = grad->fy = 0;
    grad->stops = base_stops;
    for (SvgGradientStop& s : grad->stops)
        s.color = with_alpha(s.color, paint_opacity);
    uint8_t kind = desc.linear ? SVG_PAINT_LINEAR_GRADIENT : SVG_PAINT_RADIAL_GRADIENT;

    // Coordinates: fractions of the box in bounding-box units, else user space.
    SvgMatrix box;
    Viewport ref = vp;
    if (desc.bbox_units) {
        double w = ub[2] - ub[0], h = ub[3] - ub[1];
        if (!has_bounds || !(w > 0) || !(h > 0))
            return false;  // a flat box shows no gradient
        box = {w, 0, 0, h, ub[0], ub[1]};
        ref.w = ref.h = 1;
    }
    auto coord = [&](int i, double def_fraction, double base) {
        if (!desc.has[i])
            return def_fraction * base;
        const SvgLength& l = desc.coord[i];
        if (desc.bbox_units)
            return l.unit == SVG_UNIT_PERCENT ? l.value / 100 : l.value;
        return svg_length_px(l, base, 16);
    };
    SvgMatrix unit;
    bool degenerate;
    if (desc.linear) {
        double x1 = coord(X1, 0, ref.w), y1 = coord(Y1, 0, ref.h);
        double x2 = coord(X2, 1, ref.w), y2 = coord(Y2, 0, ref.h);
        double dx = x2 - x1, dy = y2 - y1;
        unit = {dy, -dx, dx, dy, x1, y1};
        degenerate = dx == 0 && dy == 0;
    } else {
        double cx = coord(CX, 0.5, ref.w), cy = coord(CY, 0.5, ref.h), r = coord(R, 0.5, ref.diagonal());
        if (r < 0)
            return false;
        double fx = desc.has[FX] ? coord(FX, 0, ref.w) : cx, fy = desc.has[FY] ? coord(FY, 0, ref.h) : cy;
        unit = {r, 0, 0, r, cx, cy};
        degenerate = r == 0;
        if (!degenerate) {
            // A focal point outside the circle is moved onto it (a hair
            // inside, where the gradient is still a cone of circles).
            double ux = (fx - cx) / r, uy = (fy - cy) / r, d = std::hypot(ux, uy);
            if (d > MAX_FOCAL)
                ux *= MAX_FOCAL / d, uy *= MAX_FOCAL / d;
            grad->fx = (float)ux;
            grad->fy = (float)uy;
        }
    }
    SvgMatrix composite = svg_multiply(ctm, svg_multiply(box, svg_multiply(desc.transform, unit)));
    SvgMatrix inverse;
    if (degenerate || !svg_invert(composite, inverse)) {
        // A gradient with no extent paints its last stop's colour.
        if (!degenerate && !svg_matrix_finite(composite))
            return false;
        SvgGradientStop last = grad->stops.back();
        last.offset = 0;
        grad->stops.assign(1, last);
        set_identity(grad->xform);
    } else {
        grad->xform[0] = (float)inverse.a;
        grad->xform[1] = (float)inverse.b;
        grad->xform[2] = (float)inverse.c;
        grad->xform[3] = (float)inverse.d;
        grad->xform[4] = (float)inverse.e;
        grad->xform[5] = (float)inverse.f;
    }
    out.kind = kind;
    out.color = SVG_OPAQUE_BLACK;
    out.gradient = std::move(grad);
    return true;
}

void Builder::make_paint(SvgPaint& out, const PaintSpec& desc, double paint_opacity, const Style& style,
                         const SvgMatrix& ctm, const double ub[4], bool has_bounds, const Viewport& vp) {
    PaintSpecKind kind = desc.kind;
    uint32_t color = desc.color;
    if (kind == SPEC_URL) {
        const SvgElement* g = find_id(desc.url);
        if (g && is_gradient(g)) {
            if (!make_gradient(out, g, paint_opacity, ctm, ub, has_bounds, vp))
                out.kind = SVG_PAINT_NONE;
            return;
        }
        kind = desc.fallback;
        color = desc.fallback_color;
    }
    if (kind == SPEC_CURRENT_COLOR) {
        kind = SPEC_COLOR;
        color = style.color;
    }
    out.kind = kind == SPEC_COLOR ? SVG_PAINT_COLOR : SVG_PAINT_NONE;
    out.color = kind == SPEC_COLOR ? with_alpha(color, paint_opacity) : SVG_OPAQUE_BLACK;
}

SvgMatrix local_transform(const SvgElement* e, const Style& style) {
    SvgMatrix local;
    if (style.has_transform)
        local = style.transform;
    else if (const std::string* t = e->attribute("transform"))
        svg_parse_transform(*t, local);
    return local;
}

SvgLayer* Builder::new_layer(const SvgLayer* parent) {
    auto layer = std::make_unique<SvgLayer>();
    layer->index = m_doc->layers.size();
    layer->parent = parent;
    m_doc->layers.push_back(std::move(layer));
    return m_doc->layers.back().get();
}

// A layer clipped to the rectangle (x, y, w, h) of the current user space:
// the viewport of a nested <svg> or of a <symbol>.
void Builder::clip_viewport(Context& ctx, double x, double y, double w, double h) {
    SvgPathBuilder b;
    b.move_to(x, y);
    b.line_to(x + w, y);
    b.line_to(x + w, y + h);
    b.line_to(x, y + h);
    b.close();
    std::vector<SvgSubpath> paths = b.finish();
    SvgLayer* layer = new_layer(ctx.layer);
    layer->clipped = true;
    SvgClipPart part;
    double fb[4] = {INFINITY, INFINITY, -INFINITY, -INFINITY};
    place_paths(paths, ctx.ctm, part.paths, fb);
    if (!part.paths.empty()) {
        for (int i = 0; i < 4; i++)
            part.bounds[i] = (float)fb[i];
        part.rectangle = ctx.ctm.b == 0 && ctx.ctm.c == 0;
        layer->clip.push_back(std::move(part));
    }
    ctx.layer = layer;
}

// The layer an element's opacity (for a group) and clip-path put its shapes
// in, if it needs one. The clip is made by finish_layer once the shapes are
// there, since its units may be the shapes' bounding box.
Builder::PendingLayer Builder::begin_layer(const Style& style, bool group, Context& ctx) {
    PendingLayer pending;
    const SvgElement* clip = nullptr;
    if (!style.clip_path.empty()) {
        clip = find_id(style.clip_path);
        if (clip && clip->tag != SVG_TAG_CLIP_PATH)
            clip = nullptr;
    }
    bool faded = group && style.opacity < 1;
    if (!clip && !faded)
        return pending;
    SvgLayer* layer = new_layer(ctx.layer);
    if (faded)
        layer->opacity = (float)style.opacity;
    pending.layer = layer;
    pending.clip = clip;
    pending.ctm = ctx.ctm;
    pending.viewport = ctx.viewport;
    pending.mark = m_tail;
    ctx.layer = layer;
    return pending;
}

// Bounds, in the user space of m, of the shapes from *mark on, up to *stop
// when given.
bool shapes_user_bounds(SvgShape* const* mark, SvgShape* const* stop, const SvgMatrix& m, double b[4]) {
    SvgMatrix inverse;
    if (!svg_invert(m, inverse))
        return false;
    b[0] = b[1] = INFINITY;
    b[2] = b[3] = -INFINITY;
    bool any = false;
    for (const SvgShape* s = *mark; s && !(stop && s == *stop); s = s->next)
        for (const SvgPath& p : s->paths)
            for (int i = 0; i + 3 < p.npts; i += 3) {
                double q[8];
                for (int k = 0; k < 4; k++)
                    inverse.apply(p.pts[2 * (i + k)], p.pts[2 * (i + k) + 1], q[2 * k], q[2 * k + 1]);
                add_cubic_bounds(q, b);
                any = true;
            }
    return any;
}

void Builder::finish_layer(const PendingLayer& pending) {
    if (!pending.clip)
        return;
    SvgLayer& layer = *pending.layer;
    layer.clipped = true;
    const SvgElement* clip = pending.clip;
    SvgMatrix m = svg_multiply(pending.ctm, local_transform(clip, cascade(clip, Style(), pending.viewport)));
    const std::string* units = clip->attribute("clipPathUnits");
    if (units && trimmed(*units) == "objectBoundingBox") {
        double b[4];
        // An element without area is clipped away whole.
        if (!shapes_user_bounds(pending.mark, pending.markers, pending.ctm, b) || !(b[2] > b[0]) || !(b[3] > b[1]))
            return;
        m = svg_multiply(m, SvgMatrix{b[2] - b[0], 0, 0, b[3] - b[1], b[0], b[1]});
    }
    Style clip_style = computed_style(clip);
    for (const SvgElement* c : clip->children) {
        if (++m_visits > MAX_VISITS)
            break;
        if (is_shape(c->tag)) {
            add_clip_part(layer, c, clip_style, m, pending.viewport);
        } else if (c->tag == SVG_TAG_USE) {
            // A use in a clip path refers to a shape directly.
            const SvgElement* target = find_href(c);
            if (!target || !is_shape(target->tag))
                continue;
            Style use_style = cascade(c, clip_style, pending.viewport);
            if (use_style.display_none || !use_style.visible)
                continue;
            double fs = use_style.font_size;
            double x = length(c, "x", pending.viewport.w, fs, 0), y = length(c, "y", pending.viewport.h, fs, 0);
            SvgMatrix um = svg_multiply(svg_multiply(m, local_transform(c, use_style)), SvgMatrix::translate(x, y));
            add_clip_part(layer, target, use_style, um, pending.viewport);
        }
    }
}

void Builder::add_clip_part(SvgLayer& layer, const SvgElement* e, const Style& parent, const SvgMatrix& m,
                            const Viewport& vp) {
    Style style = cascade(e, parent, vp);
    if (style.display_none || !style.visible)
        return;
    std::vector<SvgSubpath> paths = geometry(e, style, vp);
    SvgClipPart part;
    part.rule = style.clip_rule;
    double fb[4] = {INFINITY, INFINITY, -INFINITY, -INFINITY};
    place_paths(paths, svg_multiply(m, local_transform(e, style)), part.paths, fb);
    if (part.paths.empty())
        return;
    for (int i = 0; i < 4; i++)
        part.bounds[i] = (float)fb[i];
    layer.clip.push_back(std::move(part));
}

SvgShape** Builder::add_shape(const SvgElement* e, const Style& style, const Context& ctx, bool marked) {
    std::vector<SvgSubpath> paths = geometry(e, style, ctx.viewport);
    if (paths.empty())
        return nullptr;
    std::vector<MarkerVertex> vertices;
    if (marked)
        vertices = marker_vertices(paths);
    // The user-space box matters only to gradients.
    double ub[4] = {0, 0, 0, 0};
    bool has_bounds = (style.fill.kind == SPEC_URL || style.stroke.kind == SPEC_URL) && path_bounds(paths, ub);
    auto shape = std::make_unique<SvgShape>();
    double fb[4] = {INFINITY, INFINITY, -INFINITY, -INFINITY};
    place_paths(paths, ctx.ctm, shape->paths, fb);
    if (shape->paths.empty())
        return nullptr;
    for (int i = 0; i < 4; i++)
        shape->bounds[i] = (float)fb[i];
    copy_id(shape->id, ctx.id);
    make_paint(shape->fill, style.fill, style.fill_opacity, style, ctx.ctm, ub, has_bounds, ctx.viewport);
    make_paint(shape->stroke, style.stroke, style.stroke_opacity, style, ctx.ctm, ub, has_bounds, ctx.viewport);
    shape->fill_rule = style.fill_rule;
    shape->line_cap = style.line_cap;
    shape->crisp_edges = style.crisp_edges;
    shape->line_join = style.line_join;
    shape->miter_limit = (float)std::min(style.miter_limit, MAX_COORDINATE);
    // Widths and dashes in pixels at the transform's mean scale; the pen
    // carries what is left of the transform.
    const SvgMatrix& m = ctx.ctm;
    double scale = (std::sqrt(m.a * m.a + m.c * m.c) + std::sqrt(m.b * m.b + m.d * m.d)) / 2;
    auto pixels = [scale](double v) {
        double px = v * scale;
        return std::isfinite(px) ? (float)std::min(px, MAX_COORDINATE) : 0.0f;
    };
    shape->stroke_width = pixels(style.stroke_width);
    for (double d : style.dashes)
        shape->dashes.push_back(pixels(d));
    double dash_sum = 0;
    for (float d : shape->dashes)
        dash_sum += d;
    if (!(dash_sum > 0))
        shape->dashes.clear();
    shape->dash_offset = pixels(std::fabs(style.dash_offset)) * (style.dash_offset < 0 ? -1 : 1);
    if (scale > 0 && std::isfinite(scale)) {
        float pen[4] = {(float)(m.a / scale), (float)(m.b / scale), (float)(m.c / scale), (float)(m.d / scale)};
        double det = (double)pen[0] * pen[3] - (double)pen[1] * pen[2];
        if (std::isfinite(det) && std::fabs(det) > 1e-6)
            std::copy(pen, pen + 4, shape->pen);
    }
    bool hidden = ctx.hidden || !style.visible;
    // A marked shape's opacity is its layer's, shared with its markers.
    shape->opacity = hidden ? 0.0f : marked ? 1.0f : (float)style.opacity;
    shape->layer = ctx.layer;
    *m_tail = shape.release();
    m_tail = &(*m_tail)->next;
    m_shape_count++;
    if (!marked)
        return nullptr;
    SvgShape** markers = m_tail;
    add_markers(style, ctx, vertices);
    return markers;
}

// The content of each marker, drawn at each vertex it belongs to: placed
// at the vertex, turned by orient, scaled by the stroke width (markerUnits
// strokeWidth), with the reference point on the vertex, clipped to the
// marker's viewport unless its overflow is visible. The marker's content
// takes its style from where the marker is, not from the path.
void Builder::add_markers(const Style& style, const Context& ctx, const std::vector<MarkerVertex>& vertices) {
    for (int kind = 0; kind < 3; kind++) {
        if (style.markers[kind].empty())
            continue;
        const SvgElement* marker = find_id(style.markers[kind]);
        if (!marker || marker->tag != SVG_TAG_MARKER || ctx.use_nesting >= MAX_USE_NESTING)
            continue;
        // A marker drawn inside its own content would never end.
        if (std::find(m_use_stack.begin(), m_use_stack.end(), marker) != m_use_stack.end())
            continue;
        Style marker_style = computed_style(marker);
        double fs = marker_style.font_size;
        double w = length(marker, "markerWidth", ctx.viewport.w, fs, 3);
        double h = length(marker, "markerHeight", ctx.viewport.h, fs, 3);
        if (!(w > 0) || !(h > 0))
            continue;
        double ref_x = length(marker, "refX", ctx.viewport.w, fs, 0);
        double ref_y = length(marker, "refY", ctx.viewport.h, fs, 0);
        const std::string* units = marker->attribute("markerUnits");
        double scale = units && trimmed(*units) == "userSpaceOnUse" ? 1 : style.stroke_width;
        bool automatic = false, reverse_start = false;
        double fixed = 0;
        if (const std::string* orient = marker->attribute("orient")) {
            std::string o = trimmed(*orient);
            if (o == "auto") {
                automatic = true;
            } else if (o == "auto-start-reverse") {
                automatic = reverse_start = true;
            } else {
                if (o.size() > 3 && o.compare(o.size() - 3, 3, "deg") == 0)
                    o.resize(o.size() - 3);
                if (!svg_parse_number(o, fixed) || !std::isfinite(fixed))
                    fixed = 0;
            }
        }
        double vb[4];
        bool has_view_box = parse_view_box(marker->attribute("viewBox"), vb);
        SvgMatrix fit =
            has_view_box ? view_box_transform(vb, marker->attribute("preserveAspectRatio"), w, h) : SvgMatrix();
        double rx, ry;
        fit.apply(ref_x, ref_y, rx, ry);
        m_use_stack.push_back(marker);
        for (const MarkerVertex& v : vertices) {
            if (v.kind != kind)
                continue;
            double degrees = automatic ? v.angle + (reverse_start && kind == 0 ? 180 : 0) : fixed;
            double a = degrees * M_PI / 180, cs = std::cos(a), sn = std::sin(a);
            Context mctx = ctx;
            mctx.depth++;
            mctx.use_nesting++;
            mctx.id_fixed = true;
            mctx.use_size = nullptr;
            SvgMatrix place = svg_multiply(SvgMatrix::translate(v.x, v.y), SvgMatrix{cs, sn, -sn, cs, 0, 0});
            place = svg_multiply(place, SvgMatrix::scale(scale, scale));
            mctx.ctm = svg_multiply(ctx.ctm, svg_multiply(place, SvgMatrix::translate(-rx, -ry)));
            if (!marker_style.overflow_visible)
                clip_viewport(mctx, 0, 0, w, h);
            mctx.ctm = svg_multiply(mctx.ctm, fit);
            mctx.viewport = has_view_box ? Viewport{vb[2], vb[3]} : Viewport{w, h};
            walk_children(marker, marker_style, mctx);
        }
        m_use_stack.pop_back();
    }
}

void Builder::walk_children(const SvgElement* e, const Style& style, const Context& ctx) {
    if (e->tag == SVG_TAG_SWITCH) {
        // Only the first child that can be drawn.
        for (const SvgElement* c : e->children)
            if (is_shape(c->tag) || is_container(c->tag) || c->tag == SVG_TAG_USE) {
                walk(c, style, ctx);
                break;
            }
        return;
    }
    for (const SvgElement* c : e->children)
        walk(c, style, ctx);
}

void Builder::walk(const SvgElement* e, const Style& parent, const Context& outer) {
    SvgTag n = e->tag;
    bool shape = is_shape(n), use = n == SVG_TAG_USE;
    if (!shape && !use && !is_container(n))
        return;  // never drawn directly
    if (outer.depth >= MAX_WALK_DEPTH)
        return;
    if (++m_visits > MAX_VISITS || m_shape_count >= MAX_SHAPES) {
        if (!m_truncated)
            log_message(LOG_WARNING, "SVG: too many elements or <use> copies; the rest is left out");
        m_truncated = true;
        return;
    }
    Context ctx = outer;
    ctx.depth++;
    ctx.use_size = nullptr;
    Style style = cascade(e, parent, outer.viewport);
    if (!ctx.id_fixed)
        if (const std::string* id = e->attribute("id"))
            if (!id->empty())
                ctx.id = *id;
    ctx.ctm = svg_multiply(outer.ctm, local_transform(e, style));
    if (style.display_none)
        ctx.hidden = true;
    // The opacity of a shape with markers is a layer's, as a group's.
    bool marked = shape && takes_markers(e, style);
    PendingLayer pending = begin_layer(style, !shape || marked, ctx);
    if (shape) {
        pending.markers = add_shape(e, style, ctx, marked);
    } else if (use) {
        walk_use(e, style, ctx);
    } else if (n == SVG_TAG_SVG && e != m_tree.root()) {
        // A nested viewport: its own size and viewBox, clipped unless its
        // overflow is visible. A <use> may give the size.
        double fs = style.font_size;
        double x = length(e, "x", outer.viewport.w, fs, 0), y = length(e, "y", outer.viewport.h, fs, 0);
        double w = outer.use_size ? outer.use_size[0] : length(e, "width", outer.viewport.w, fs, outer.viewport.w);
        double h = outer.use_size ? outer.use_size[1] : length(e, "height", outer.viewport.h, fs, outer.viewport.h);
        if (w > 0 && h > 0) {
            if (!style.overflow_visible)
                clip_viewport(ctx, x, y, w, h);
            ctx.ctm = svg_multiply(ctx.ctm, SvgMatrix::translate(x, y));
            double vb[4];
            if (parse_view_box(e->attribute("viewBox"), vb)) {
                ctx.ctm = svg_multiply(ctx.ctm, view_box_transform(vb, e->attribute("preserveAspectRatio"), w, h));
                ctx.viewport = {vb[2], vb[3]};
            } else {
                ctx.viewport = {w, h};
            }
            walk_children(e, style, ctx);
        }
    } else {
        walk_children(e, style, ctx);
    }
    finish_layer(pending);
}

void Builder::walk_use(const SvgElement* e, const Style& style, Context& ctx) {
    const SvgElement* target = find_href(e);
    if (!target || ctx.use_nesting >= MAX_USE_NESTING)
        return;
    if (std::find(m_use_stack.begin(), m_use_stack.end(), target) != m_use_stack.end())
        return;
    for (const SvgElement* p = e; p; p = p->parent)
        if (p == target)
            return;  // a use inside what it copies
    double fs = style.font_size;
    double x = length(e, "x", ctx.viewport.w, fs, 0), y = length(e, "y", ctx.viewport.h, fs, 0);
    bool has_w, has_h;
    double w = length(e, "width", ctx.viewport.w, fs, ctx.viewport.w, &has_w);
    double h = length(e, "height", ctx.viewport.h, fs, ctx.viewport.h, &has_h);
    ctx.ctm = svg_multiply(ctx.ctm, SvgMatrix::translate(x, y));
    ctx.use_nesting++;
    ctx.id_fixed = true;
    m_use_stack.push_back(target);
    if (target->tag == SVG_TAG_SYMBOL) {
        // The symbol's viewBox is fitted into the use's viewport.
        Style symbol_style = cascade(target, style, ctx.viewport);
        if (w > 0 && h > 0 && !symbol_style.display_none) {
            if (!symbol_style.overflow_visible)
                clip_viewport(ctx, 0, 0, w, h);
            double vb[4];
            if (parse_view_box(target->attribute("viewBox"), vb)) {
                ctx.ctm = svg_multiply(ctx.ctm, view_box_transform(vb, target->attribute("preserveAspectRatio"), w, h));
                ctx.viewport = {vb[2], vb[3]};
            } else {
                ctx.viewport = {w, h};
            }
            PendingLayer pending = begin_layer(symbol_style, true, ctx);
            walk_children(target, symbol_style, ctx);
            finish_layer(pending);
        }
    } else {
        double size[2] = {w, h};
        if (target->tag == SVG_TAG_SVG && (has_w || has_h)) {
            const SvgElement* svg = target;
            double fs2 = style.font_size;
            if (!has_w)
                size[0] = length(svg, "width", ctx.viewport.w, fs2, ctx.viewport.w);
            if (!has_h)
                size[1] = length(svg, "height", ctx.viewport.h, fs2, ctx.viewport.h);
            ctx.use_size = size;
        }
        walk(target, style, ctx);
    }
    m_use_stack.pop_back();
}

void Builder::build() {
    const SvgElement* root = m_tree.root();
    if (!root || root->tag != SVG_TAG_SVG) {
        // Without a root the XML reader has said why.
        if (root)
            log_message(LOG_WARNING, "SVG: the root element is <%.64s>, not <svg>: the image is empty",
                        root->name.c_str());
        return;
    }
    m_doc->svg_root = true;
    for (const auto& el : m_tree.elements) {
        if (const std::string* id = el->attribute("id"))
            m_ids.emplace(*id, el.get());  // the first one wins
        if (el->tag == SVG_TAG_STYLE) {
            const std::string* type = el->attribute("type");
            if (!type || trimmed(*type).empty() || trimmed(*type) == "text/css")
                svg_parse_style_sheet(el->text, m_rules);
        }
    }
    index_rules();
    // The document size: width and height, else the viewBox's, else the
    // extent of the drawing from the origin (found after the walk).
    Style none;
    double width = 0, height = 0;
    // A size of zero or less shows nothing; a percentage counts as unset.
    bool disabled = false;
    auto size_attr = [&](const char* name) {
        const std::string* v = root->attribute(name);
        SvgLength l;
        if (!v || !svg_parse_length(*v, l) || l.unit == SVG_UNIT_PERCENT)
            return 0.0;
        double px = svg_length_px(l, 0, 16);
        if (!(px > 0))
            disabled = true;
        return std::isfinite(px) && px > 0 && px <= MAX_COORDINATE ? px : 0.0;
    };
    width = size_attr("width");
    height = size_attr("height");
    if (disabled) {
        log_message(LOG_WARNING, "SVG: the document's width or height is not positive; nothing is drawn");
        return;
    }
    double vb[4];
    bool has_view_box = parse_view_box(root->attribute("viewBox"), vb);
    if (has_view_box) {
        if (width == 0 && height == 0) {
            width = vb[2];
            height = vb[3];
        } else if (width == 0) {
            width = height * vb[2] / vb[3];
        } else if (height == 0) {
            height = width * vb[3] / vb[2];
        }
    }
    Context ctx;
    ctx.viewport = {width > 0 ? width : 100, height > 0 ? height : 100};
    // What lies outside a document of a given size is not drawn.
    if (width > 0 && height > 0)
        clip_viewport(ctx, 0, 0, width, height);
    if (has_view_box && width > 0 && height > 0) {
        ctx.ctm = view_box_transform(vb, root->attribute("preserveAspectRatio"), width, height);
        ctx.viewport = {vb[2], vb[3]};
    }
    m_tail = &m_doc->shapes;
    walk(root, none, ctx);
    if (width == 0 || height == 0) {
        double max_x = 0, max_y = 0;
        for (SvgShape* s = m_doc->shapes; s; s = s->next) {
            double half = s->stroke.kind != SVG_PAINT_NONE ? s->stroke_width / 2 : 0;
            max_x = std::max(max_x, (double)s->bounds[2] + half);
            max_y = std::max(max_y, (double)s->bounds[3] + half);
        }
        if (width == 0)
            width = max_x;
        if (height == 0)
            height = max_y;
    }
    m_doc->width = (float)width;
    m_doc->height = (float)height;
}

}  // namespace

SvgDocument* svg_parse(const char* text, size_t size) {
    // No exception leaves: callers are C frames (expat's, Lua's) or below them.
    try {
        SvgXmlTree tree;
        if (!svg_read_xml(text, size, tree))
            return nullptr;
        std::unique_ptr<SvgDocument> doc(new SvgDocument());
        Builder(tree, doc.get()).build();
        return doc.release();
    } catch (const std::bad_alloc&) {
        log_message(LOG_ERROR, "SVG: out of memory while building the document");
        return nullptr;
    }
}

}  // namespace talvik
