#include "SvgXml.h"

#include "Log.h"

#include <climits>
#include <cstring>
#include <expat.h>

const std::string* SvgElement::attribute(const char* attribute_name) const {
    size_t n = std::strlen(attribute_name);
    for (const auto& a : attributes)
        if (a.first.size() == n && std::memcmp(a.first.data(), attribute_name, n) == 0) return &a.second;
    return nullptr;
}

namespace {

constexpr size_t MAX_STYLE_TEXT = 1 << 20;

SvgTag tag_of(const char* name) {
    static const struct { const char* name; SvgTag tag; } tags[] = {
        {"svg", SVG_TAG_SVG}, {"g", SVG_TAG_G}, {"a", SVG_TAG_A}, {"switch", SVG_TAG_SWITCH},
        {"use", SVG_TAG_USE}, {"symbol", SVG_TAG_SYMBOL}, {"path", SVG_TAG_PATH}, {"rect", SVG_TAG_RECT},
        {"circle", SVG_TAG_CIRCLE}, {"ellipse", SVG_TAG_ELLIPSE}, {"line", SVG_TAG_LINE},
        {"polyline", SVG_TAG_POLYLINE}, {"polygon", SVG_TAG_POLYGON}, {"linearGradient", SVG_TAG_LINEAR_GRADIENT},
        {"radialGradient", SVG_TAG_RADIAL_GRADIENT}, {"stop", SVG_TAG_STOP}, {"style", SVG_TAG_STYLE},
    };
    for (const auto& t : tags)
        if (std::strcmp(name, t.name) == 0) return t.tag;
    return SVG_TAG_OTHER;
}

struct Reader {
    SvgXmlTree* tree;
    SvgElement* current = nullptr;
    int depth = 0;
    int skipped = 0;  // depth inside dropped elements
};

void XMLCALL start_element(void* data, const XML_Char* name, const XML_Char** attributes) {
    Reader* r = static_cast<Reader*>(data);
    if (r->skipped > 0 || r->depth >= SVG_MAX_DEPTH || (r->depth == 0 && r->tree->root())) {
        r->skipped++;
        return;
    }
    auto element = std::make_unique<SvgElement>();
    element->name = name;
    element->tag = tag_of(name);
    int count = 0;
    while (attributes[count]) count += 2;
    element->attributes.reserve((size_t)count / 2);
    for (int i = 0; i < count; i += 2) element->attributes.emplace_back(attributes[i], attributes[i + 1]);
    element->parent = r->current;
    if (r->current) r->current->children.push_back(element.get());
    r->current = element.get();
    r->tree->elements.push_back(std::move(element));
    r->depth++;
}

void XMLCALL end_element(void* data, const XML_Char*) {
    Reader* r = static_cast<Reader*>(data);
    if (r->skipped > 0) {
        r->skipped--;
        return;
    }
    r->current = r->current ? r->current->parent : nullptr;
    r->depth--;
}

void XMLCALL character_data(void* data, const XML_Char* s, int len) {
    Reader* r = static_cast<Reader*>(data);
    if (r->skipped > 0 || !r->current || r->current->tag != SVG_TAG_STYLE) return;
    if (r->current->text.size() + (size_t)len <= MAX_STYLE_TEXT) r->current->text.append(s, (size_t)len);
}

}  // namespace

bool svg_read_xml(const char* text, size_t size, SvgXmlTree& tree) {
    XML_Parser parser = XML_ParserCreate(nullptr);
    if (!parser) {
        log_message(LOG_ERROR, "SVG: could not create the XML parser");
        return false;
    }
    Reader reader;
    reader.tree = &tree;
    XML_SetUserData(parser, &reader);
    XML_SetElementHandler(parser, start_element, end_element);
    XML_SetCharacterDataHandler(parser, character_data);
    XML_SetParamEntityParsing(parser, XML_PARAM_ENTITY_PARSING_NEVER);
    // expat takes the length as an int: feed large texts in pieces.
    bool ok = true;
    size_t offset = 0;
    do {
        size_t piece = size - offset;
        if (piece > (size_t)INT_MAX / 2) piece = (size_t)INT_MAX / 2;
        bool last = offset + piece == size;
        ok = XML_Parse(parser, text + offset, (int)piece, last) == XML_STATUS_OK;
        offset += piece;
    } while (ok && offset < size);
    if (!ok)
        log_message(LOG_WARNING, "SVG: XML error at line %lu: %s; keeping what was read before it",
                    (unsigned long)XML_GetCurrentLineNumber(parser), XML_ErrorString(XML_GetErrorCode(parser)));
    XML_ParserFree(parser);
    return true;
}
