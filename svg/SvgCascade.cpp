// The style cascade: the style sheets' rules that match an element, in
// their order, between its attributes and its style attribute.
#include "svg/SvgBuilder.h"

#include "base/Log.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace talvik::svg_build {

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

}  // namespace talvik::svg_build
