#include "svg/SvgXml.h"

#include "base/Log.h"

#include <climits>
#include <cstring>
#include <expat.h>
#include <new>

namespace talvik {

const std::string* SvgElement::attribute(const char* attribute_name) const {
    size_t n = std::strlen(attribute_name);
    for (const auto& a : attributes)
        if (a.first.size() == n && std::memcmp(a.first.data(), attribute_name, n) == 0)
            return &a.second;
    return nullptr;
}

namespace {

const char SVG_NAMESPACE[] = "http://www.w3.org/2000/svg";
const char XLINK_NAMESPACE[] = "http://www.w3.org/1999/xlink";

SvgTag tag_of(const char* name) {
    static const struct {
        const char* name;
        SvgTag tag;
    } tags[] = {
        {"svg", SVG_TAG_SVG},
        {"g", SVG_TAG_G},
        {"a", SVG_TAG_A},
        {"switch", SVG_TAG_SWITCH},
        {"use", SVG_TAG_USE},
        {"symbol", SVG_TAG_SYMBOL},
        {"path", SVG_TAG_PATH},
        {"rect", SVG_TAG_RECT},
        {"circle", SVG_TAG_CIRCLE},
        {"ellipse", SVG_TAG_ELLIPSE},
        {"line", SVG_TAG_LINE},
        {"polyline", SVG_TAG_POLYLINE},
        {"polygon", SVG_TAG_POLYGON},
        {"linearGradient", SVG_TAG_LINEAR_GRADIENT},
        {"radialGradient", SVG_TAG_RADIAL_GRADIENT},
        {"stop", SVG_TAG_STOP},
        {"style", SVG_TAG_STYLE},
        {"clipPath", SVG_TAG_CLIP_PATH},
        {"marker", SVG_TAG_MARKER},
    };
    for (const auto& t : tags)
        if (std::strcmp(name, t.name) == 0)
            return t.tag;
    return SVG_TAG_OTHER;
}

struct Binding {
    std::string prefix;  // empty for the default namespace
    std::string uri;
};

struct Reader {
    XML_Parser parser;
    SvgXmlTree* tree;
    SvgElement* current = nullptr;
    int depth = 0;
    int skipped = 0;  // depth inside dropped elements
    bool too_deep = false;
    bool style_dropped = false;
    bool out_of_memory = false;
    size_t style_text = 0;
    // The namespace declarations in scope, innermost last, and how many
    // each open element added.
    std::vector<Binding> bindings;
    std::vector<int> declared;
};

// The URI bound to a prefix, or null when it is not bound.
const std::string* namespace_of(const Reader& r, const char* prefix, size_t length) {
    for (auto it = r.bindings.rbegin(); it != r.bindings.rend(); ++it)
        if (it->prefix.size() == length && std::memcmp(it->prefix.data(), prefix, length) == 0)
            return &it->uri;
    return nullptr;
}

int declare_namespaces(Reader& r, const XML_Char** attributes) {
    int added = 0;
    for (int i = 0; attributes[i]; i += 2) {
        const char* name = attributes[i];
        if (std::strncmp(name, "xmlns", 5) != 0 || (name[5] != 0 && name[5] != ':'))
            continue;
        r.bindings.push_back({name[5] ? name + 6 : "", attributes[i + 1]});
        added++;
    }
    return added;
}

// An element's name within SVG, or false when it is in another namespace.
// An unprefixed name outside any declared namespace counts as SVG.
bool svg_local_name(const Reader& r, const char* name, const char*& local) {
    const char* colon = std::strchr(name, ':');
    const std::string* uri = colon ? namespace_of(r, name, (size_t)(colon - name)) : namespace_of(r, "", 0);
    local = colon ? colon + 1 : name;
    if (!uri)
        return !colon;
    return uri->empty() || *uri == SVG_NAMESPACE;
}

// An attribute's name as the builder looks it up: XLink attributes under
// the prefix xlink (also when the document forgot to declare it), all
// others as written.
std::string attribute_name(const Reader& r, const char* name) {
    const char* colon = std::strchr(name, ':');
    if (!colon)
        return name;
    const std::string* uri = namespace_of(r, name, (size_t)(colon - name));
    if (uri && *uri == XLINK_NAMESPACE)
        return std::string("xlink") + colon;
    return name;
}

void add_element(Reader* r, const XML_Char* name, const XML_Char** attributes) {
    r->declared.push_back(0);
    r->declared.back() = declare_namespaces(*r, attributes);
    auto element = std::make_unique<SvgElement>();
    const char* local;
    if (svg_local_name(*r, name, local)) {
        element->name = local;
        element->tag = tag_of(local);
    } else {
        element->name = name;
    }
    int count = 0;
    while (attributes[count])
        count += 2;
    element->attributes.reserve((size_t)count / 2);
    for (int i = 0; i < count; i += 2)
        element->attributes.emplace_back(attribute_name(*r, attributes[i]), attributes[i + 1]);
    element->parent = r->current;
    if (r->current) {
        element->index = r->current->children.size();
        r->current->children.push_back(element.get());
    }
    r->current = element.get();
    r->tree->elements.push_back(std::move(element));
    r->depth++;
}

// Memory running out inside a handler must not unwind through expat: the
// handler stops the parser and the read fails.
template <typename F>
void guarded(Reader* r, F body) {
    if (r->out_of_memory)
        return;
    try {
        body();
    } catch (const std::bad_alloc&) {
        r->out_of_memory = true;
        XML_StopParser(r->parser, XML_FALSE);
    }
}

void XMLCALL start_element(void* data, const XML_Char* name, const XML_Char** attributes) {
    Reader* r = static_cast<Reader*>(data);
    if (r->skipped > 0 || r->depth >= SVG_MAX_DEPTH || (r->depth == 0 && r->tree->root())) {
        if (r->depth >= SVG_MAX_DEPTH)
            r->too_deep = true;
        r->skipped++;
        return;
    }
    guarded(r, [&] { add_element(r, name, attributes); });
}

void XMLCALL end_element(void* data, const XML_Char*) {
    Reader* r = static_cast<Reader*>(data);
    if (r->skipped > 0) {
        r->skipped--;
        return;
    }
    if (r->out_of_memory || r->declared.empty())
        return;
    r->bindings.resize(r->bindings.size() - (size_t)r->declared.back());
    r->declared.pop_back();
    r->current = r->current ? r->current->parent : nullptr;
    r->depth--;
}

// expat may hand a sheet over in several pieces; they are joined.
void XMLCALL character_data(void* data, const XML_Char* s, int len) {
    Reader* r = static_cast<Reader*>(data);
    if (r->skipped > 0 || !r->current || r->current->tag != SVG_TAG_STYLE)
        return;
    // Once something is dropped, later pieces are too: no sheet resumes in the middle of a rule.
    if (r->style_dropped || r->style_text + (size_t)len > SVG_MAX_STYLE_TEXT) {
        r->style_dropped = true;
        return;
    }
    guarded(r, [&] {
        r->current->text.append(s, (size_t)len);
        r->style_text += (size_t)len;
    });
}

}  // namespace

bool svg_read_xml(const char* text, size_t size, SvgXmlTree& tree) {
    XML_Parser parser = XML_ParserCreate(nullptr);
    if (!parser) {
        log_message(LOG_ERROR, "SVG: could not create the XML parser");
        return false;
    }
    Reader reader;
    reader.parser = parser;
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
        if (piece > (size_t)INT_MAX / 2)
            piece = (size_t)INT_MAX / 2;
        bool last = offset + piece == size;
        ok = XML_Parse(parser, text + offset, (int)piece, last) == XML_STATUS_OK;
        offset += piece;
    } while (ok && offset < size);
    bool out_of_memory = reader.out_of_memory || (!ok && XML_GetErrorCode(parser) == XML_ERROR_NO_MEMORY);
    if (out_of_memory)
        log_message(LOG_ERROR, "SVG: out of memory while reading the document");
    else if (!ok)
        log_message(LOG_WARNING, "SVG: XML error at line %lu: %s; keeping what was read before it",
                    (unsigned long)XML_GetCurrentLineNumber(parser), XML_ErrorString(XML_GetErrorCode(parser)));
    if (reader.too_deep)
        log_message(LOG_WARNING, "SVG: elements nested deeper than %d levels are left out", SVG_MAX_DEPTH);
    if (reader.style_dropped)
        log_message(LOG_WARNING, "SVG: style sheets beyond %zu bytes are left out", SVG_MAX_STYLE_TEXT);
    XML_ParserFree(parser);
    return !out_of_memory;
}

}  // namespace talvik
