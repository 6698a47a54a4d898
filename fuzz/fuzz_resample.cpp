// Arbitrary geometry, filter, edge mode, filter scale, offset and samples
// through the channel resampler, and arbitrary pixels and sizes through
// picture resampling. Every row must come out, and limited output must stay
// within its range.
#include <cairo.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "picture/resample/ChannelResampler.h"
#include "picture/resample/ResampleFilter.h"
#include "picture/ResamplePicture.h"

using namespace talvik;

namespace {

// Hands out the input in order and gives zeros once it has run out, so a short input still fills
// every setting, sample and pixel.
class Bytes {
public:
    Bytes(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
    uint8_t next() { return m_pos < m_size ? m_data[m_pos++] : 0; }
    // Takes four bytes as the bit pattern of a float, so NaN, infinities and huge values come out
    // as well as ordinary numbers.
    float real() {
        uint8_t raw[4] = {next(), next(), next(), next()};
        float v;
        std::memcpy(&v, raw, sizeof v);
        return v;
    }

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_pos = 0;
};

void resample_channels(Bytes& in) {
    ResamplerSetup setup;
    setup.source_width = 1 + in.next() % 48;
    setup.source_height = 1 + in.next() % 48;
    setup.target_width = 1 + in.next() % 96;
    setup.target_height = 1 + in.next() % 96;
    setup.channels = 1 + in.next() % 4;
    setup.edge_mode = EdgeMode(in.next() % 3);
    setup.filter_name = resample_filters()[in.next() % NUM_RESAMPLE_FILTERS].name;
    uint8_t shape = in.next();
    // Each of the low four bits swaps one tame value for a raw float, and the same byte also
    // supplies the tame scales. With shape 0x34 the horizontal scale is 0.25 + 3 * 0.25 = 1, the
    // vertical one 0.5 + 4 * 0.25 = 1.5, the horizontal offset is raw and the vertical one a
    // signed byte over 8.
    setup.horizontal_filter_scale = shape & 1 ? in.real() : 0.25f + (shape >> 4) * 0.25f;
    setup.vertical_filter_scale = shape & 2 ? in.real() : 0.5f + (shape & 0xc) * 0.25f;
    setup.horizontal_source_offset = shape & 4 ? in.real() : float(int8_t(in.next())) / 8;
    setup.vertical_source_offset = shape & 8 ? in.real() : float(int8_t(in.next())) / 8;
    // The work grows with the scale times the rows; the pictures' own path
    // always uses 1, and a scale in the thousands only makes runs slow.
    if (std::fabs(setup.horizontal_filter_scale) > 64 || std::fabs(setup.vertical_filter_scale) > 64)
        return;
    bool limited = in.next() & 1;
    if (limited) {
        setup.sample_low = 0.0f;
        setup.sample_high = 1.0f;
    }
    // A NaN scale passes the check above, because comparing NaN with 64 is false, so the
    // constructor gets to see it. A setup it refuses ends the run without a trap.
    ChannelResampler r(setup);
    if (r.status() != RESAMPLE_OK)
        return;
    size_t row = size_t(setup.source_width) * setup.channels;
    std::vector<float> samples(row);
    int pulled = 0;
    for (int y = 0; y < setup.source_height; ++y) {
        for (float& s : samples)
            s = float(in.next()) / 255.0f;
        if (!r.push_row(samples.data()))
            __builtin_trap();
        while (const float* out = r.pull_row()) {
            ++pulled;
            // The test is written as a negated range so that a NaN sample traps too.
            for (size_t k = 0; limited && k < size_t(setup.target_width) * setup.channels; ++k)
                if (!(out[k] >= 0.0f && out[k] <= 1.0f))
                    __builtin_trap();
        }
    }
    // Once the last source row is in and drained, exactly target_height rows must have come out.
    // One more push must be refused, and one more pull must give null.
    if (pulled != setup.target_height || r.push_row(samples.data()) || r.pull_row())
        __builtin_trap();
}

void resample_surface(Bytes& in) {
    cairo_format_t format = in.next() & 1 ? CAIRO_FORMAT_RGB24 : CAIRO_FORMAT_ARGB32;
    int w = in.next() % 40, h = in.next() % 40;
    int tw = int(int8_t(in.next())), th = int(int8_t(in.next()));
    const char* filter = resample_filters()[in.next() % NUM_RESAMPLE_FILTERS].name;
    cairo_surface_t* source = cairo_image_surface_create(format, w, h);
    cairo_surface_flush(source);
    uint8_t* data = cairo_image_surface_get_data(source);
    int stride = cairo_image_surface_get_stride(source);
    // Fills the row padding too, and puts the bytes in unchecked, so an ARGB32 colour may exceed
    // its alpha, which premultiplied pixels should not do. Cairo needs the flush before such
    // direct writes and the dirty mark after them.
    for (int i = 0; data && i < stride * h; ++i)
        data[i] = in.next();
    cairo_surface_mark_dirty(source);
    cairo_surface_t* target = resample_picture_surface(source, tw, th, filter);
    if (target)
        cairo_surface_destroy(target);
    cairo_surface_destroy(source);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0 || size > 1 << 16)
        return 0;
    Bytes in(data + 1, size - 1);
    if (data[0] & 1)
        resample_surface(in);
    else
        resample_channels(in);
    return 0;
}
