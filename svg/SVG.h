// An SVG image: the parsed document, drawn with cairo on any context.
#pragma once

#include <cstdint>

#include "svg/SvgDocument.h"

typedef struct _cairo cairo_t;

namespace talvik {

class SVGImage {
public:
    explicit SVGImage(SvgDocument* document);
    ~SVGImage();
    SVGImage(const SVGImage&) = delete;
    SVGImage& operator=(const SVGImage&) = delete;

    // Fills then strokes every shape, back to front, in the document's
    // pixels under the context's transform. The context's own state (source,
    // line and fill settings, clip) neither shapes the drawing nor is changed
    // by it; its current path is cleared.
    void draw(cairo_t* cr) const;
    float width() const { return m_width; }
    float height() const { return m_height; }
    SvgShape* first_shape() const { return m_document->shapes; }
    // False for text that is not SVG (empty, HTML, a picture), which loads
    // as an empty image.
    bool is_svg() const { return m_document->svg_root; }

private:
    SvgDocument* m_document;
    float m_width;
    float m_height;
};

// Null only when nothing can be built from the bytes.
SVGImage* load_svg_image(const uint8_t* bytes, uint32_t size);

}  // namespace talvik
