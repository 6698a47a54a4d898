// Feeds bytes to the SVG parser, draws the result and hit-tests every shape.
#include "svg/SVG.h"
#include "svg/SVGShape.h"

#include <cairo.h>
#include <cstddef>
#include <cstdint>

using namespace talvik;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 20))
        return 0;
    SVGImage* image = load_svg_image(data, (uint32_t)size);
    if (!image)
        return 0;
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 32, 32);
    cairo_t* cr = cairo_create(surface);
    // Stretches the image to the 32 by 32 surface on each axis: a 64 by 16 image gets the factors
    // 0.5 and 2. A zero size would divide by zero, so it is drawn unscaled.
    if (image->width() > 0 && image->height() > 0)
        cairo_scale(cr, 32 / image->width(), 32 / image->height());
    image->draw(cr);
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
    for (SvgShape* s = image->first_shape(); s; s = s->next) {
        SVGShape shape(s);
        shape.hit_test((s->bounds[0] + s->bounds[2]) / 2, (s->bounds[1] + s->bounds[3]) / 2);
        shape.hit_test(s->bounds[0], s->bounds[1]);
    }
    // The loop walks shapes reached through the image, so the image goes only after it.
    delete image;
    return 0;
}
