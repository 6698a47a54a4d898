// The builder that turns the XML tree into the document model, shared by
// the files that make it: SvgCascade.cpp (the style of each element),
// SvgGradients.cpp (paints), SvgLayers.cpp (opacity groups and clips) and
// SvgBuild.cpp (the walk over the tree, shapes, markers and <use>).
#pragma once

#include "svg/SvgCss.h"
#include "svg/SvgDocument.h"
#include "svg/SvgGeometry.h"
#include "svg/SvgNumber.h"
#include "svg/SvgStyle.h"
#include "svg/SvgTransform.h"
#include "svg/SvgXml.h"

#include <string>
#include <unordered_map>
#include <vector>

namespace talvik::svg_build {

// Beyond these the input is hostile or broken; what was built is kept.
constexpr int MAX_WALK_DEPTH = 512;
constexpr int MAX_USE_NESTING = 16;
constexpr size_t MAX_VISITS = 500000;
constexpr size_t MAX_SHAPES = 250000;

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

inline const std::string* href_of(const SvgElement* e) {
    const std::string* h = e->attribute("xlink:href");
    return h ? h : e->attribute("href");
}

inline bool is_shape(SvgTag t) { return t >= SVG_TAG_PATH && t <= SVG_TAG_POLYGON; }

// The element's transform attribute, or the one its style sets.
SvgMatrix local_transform(const SvgElement* e, const Style& style);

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

}  // namespace talvik::svg_build
