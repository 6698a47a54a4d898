// A document loaded from the input, then changed through its shapes'
// setters (opacity, paint kinds, colours, stroke widths: any value,
// including NaN and infinities), drawn and hit-tested after every round.
// The input is a two-byte length, that many bytes of setter program, and
// the SVG text.
#include <cairo.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "svg/SVG.h"
#include "svg/SVGShape.h"

using namespace talvik;

namespace {

void draw(SVGImage* image, float x, float y) {
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 24, 24);
    cairo_t* cr = cairo_create(surface);
    if (image->width() > 0 && image->height() > 0)
        cairo_scale(cr, 24 / image->width(), 24 / image->height());
    image->draw(cr);
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
    for (SvgShape* s = image->first_shape(); s; s = s->next)
        SVGShape(s).hit_test(x, y);
}

void run_setter(FuzzInput& program, SVGShape& shape) {
    uint8_t rgba[4];
    switch (program.pick(8)) {
    case 0: shape.set_opacity(program.real()); break;
    case 1: shape.set_opacity(float(program.byte()) / 200); break;
    case 2: shape.set_fill_type(SvgPaintKind(program.pick(4))); break;
    case 3: shape.set_stroke_type(SvgPaintKind(program.pick(4))); break;
    case 4: shape.set_fill_color(program.byte(), program.byte(), program.byte(), program.byte()); break;
    case 5: shape.set_stroke_color(program.byte(), program.byte(), program.byte(), program.byte()); break;
    case 6: shape.set_stroke_width(program.real()); break;
    default: shape.set_stroke_width(float(program.byte()) / 8); break;
    }
    // The getters of every paint state.
    shape.fill_color(rgba);
    shape.stroke_color(rgba);
    paint_kind_name(shape.fill_type());
    paint_kind_name(shape.stroke_type());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2 || size > (1u << 18))
        return 0;
    size_t program_size = size_t(data[0] | data[1] << 8) % 512;
    if (program_size > size - 2)
        program_size = size - 2;
    FuzzInput program(data + 2, program_size);
    const uint8_t* svg = data + 2 + program_size;
    SVGImage* image = load_svg_image(svg, uint32_t(size - 2 - program_size));
    if (!image)
        return 0;
    std::vector<SvgShape*> shapes;
    for (SvgShape* s = image->first_shape(); s; s = s->next)
        shapes.push_back(s);
    while (!shapes.empty() && program.rest_size() > 0) {
        for (unsigned n = program.pick(8) + 1; n > 0; --n) {
            SVGShape shape(shapes[program.pick(unsigned(shapes.size()))]);
            run_setter(program, shape);
        }
        draw(image, float(program.byte()), float(program.byte()));
    }
    delete image;
    return 0;
}
