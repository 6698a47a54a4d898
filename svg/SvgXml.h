// The XML document as a tree of elements, read with expat. Elements in the
// SVG namespace (whatever prefix it is bound to) and elements in no
// namespace carry their local name; others keep their qualified name and
// are never SVG. Attributes in the XLink namespace are named "xlink:..."
// whatever their prefix. External entities are never loaded, and expat's
// limits on entity expansion stay on.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace talvik {

// The element names the SVG reader acts on, found once while reading.
enum SvgTag : unsigned char {
    SVG_TAG_OTHER,
    SVG_TAG_SVG,
    SVG_TAG_G,
    SVG_TAG_A,
    SVG_TAG_SWITCH,
    SVG_TAG_USE,
    SVG_TAG_SYMBOL,
    SVG_TAG_PATH,
    SVG_TAG_RECT,
    SVG_TAG_CIRCLE,
    SVG_TAG_ELLIPSE,
    SVG_TAG_LINE,
    SVG_TAG_POLYLINE,
    SVG_TAG_POLYGON,
    SVG_TAG_LINEAR_GRADIENT,
    SVG_TAG_RADIAL_GRADIENT,
    SVG_TAG_STOP,
    SVG_TAG_STYLE,
    SVG_TAG_CLIP_PATH,
    SVG_TAG_MARKER,
};

struct SvgElement {
    std::string name;
    SvgTag tag = SVG_TAG_OTHER;
    std::vector<std::pair<std::string, std::string>> attributes;  // document order
    std::vector<SvgElement*> children;
    SvgElement* parent = nullptr;
    size_t index = 0;  // in the parent's children
    std::string text;  // kept for <style> only

    const std::string* attribute(const char* attribute_name) const;
};

// Elements nested deeper than this are dropped with their content, so that
// walking the tree never recurses without bound.
constexpr int SVG_MAX_DEPTH = 256;
// Style sheet text beyond this (all <style> elements together) is dropped.
constexpr size_t SVG_MAX_STYLE_TEXT = 16u << 20;

struct SvgXmlTree {
    std::vector<std::unique_ptr<SvgElement>> elements;  // owns all; [0] is the root
    SvgElement* root() const { return elements.empty() ? nullptr : elements[0].get(); }
};

// Reads what it can: a document that is not well-formed keeps the elements
// read before the error (a warning names the line), and what a limit drops
// is named in a warning. False when memory runs out (the tree is then
// incomplete) or the parser cannot be created.
bool svg_read_xml(const char* text, size_t size, SvgXmlTree& tree);

}  // namespace talvik
