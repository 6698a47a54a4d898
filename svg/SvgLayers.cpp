// Layers: the group opacity and clip-path that put shapes into a layer of
// their own, and the viewport clips of nested <svg> and <symbol>.
#include "svg/SvgBuilder.h"

#include "base/Log.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

namespace talvik::svg_build {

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
static bool shapes_user_bounds(SvgShape* const* mark, SvgShape* const* stop, const SvgMatrix& m, double b[4]) {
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

}  // namespace talvik::svg_build
