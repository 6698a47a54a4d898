#include "picture/ResamplePicture.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <algorithm>
#include <functional>
#include <memory>
#include <new>
#include <thread>
#include <vector>

#include "picture/ImageSurface.h"
#include "picture/resample/ChannelResampler.h"
#include "base/Log.h"
#include "base/NoThrow.h"

#ifdef __clang__
#pragma clang fp contract(off)
#endif

namespace talvik {

namespace {

// All channels go through one resampler as four interleaved samples per
// pixel, in the pixel word's memory order: blue, green, red, alpha. For
// RGB24 the fourth is zero and its byte is kept.
constexpr int LANES = 4;
constexpr int GAMMA_STEPS = 4096;

struct GammaTables {
    float to_linear[256];
    float alpha[256];
    float zero[256];  // the fourth sample of RGB24
    // ceil(2^24 / alpha): n * it >> 24 is n / alpha exactly for n < 2^16.
    uint32_t reciprocal[256];
    uint8_t to_gamma[GAMMA_STEPS];
};

void build_gamma_tables(GammaTables& tables) {
    const float GAMMA = 2.2f;
    const float INVERSE_GAMMA = 1.0f / GAMMA;
    for (int i = 0; i < 256; ++i) {
        tables.to_linear[i] = std::pow(float(i) / 255.0f, GAMMA);
        tables.alpha[i] = float(i) * (1.0f / 255.0f);
        tables.zero[i] = 0.0f;
        tables.reciprocal[i] = i == 0 ? 0 : ((uint32_t(1) << 24) + i - 1) / i;
    }
    for (int i = 0; i < GAMMA_STEPS; ++i) {
        float v = std::pow(float(i) / float(GAMMA_STEPS), INVERSE_GAMMA) * 255.0f + 0.5f;
        int byte = int(v);
        tables.to_gamma[i] = uint8_t(byte < 0 ? 0 : byte > 255 ? 255 : byte);
    }
}

typedef float Vec4 __attribute__((vector_size(16)));
typedef int32_t Int4 __attribute__((vector_size(16)));

// The straight colour byte under a premultiplied one, (colour * 255 + alpha
// / 2) / alpha; invalid input (colour above alpha) counts as full colour.
inline int unpremultiply(int colour, int alpha, const GammaTables& tables) {
    uint32_t n = uint32_t(colour * 255 + alpha / 2);
    int straight = int((uint64_t(n) * tables.reciprocal[alpha]) >> 24);
    return straight > 255 ? 255 : straight;
}

// Each pixel's four samples are stored as one vector. With alpha, the colour
// samples are linear light weighted by alpha: the stored bytes are
// premultiplied, and premultiplied bytes are not gamma-encoded colours.
void read_row(const uint8_t* pixels, int width, bool has_alpha, const GammaTables& tables, float* samples) {
    const float* fourth = has_alpha ? tables.alpha : tables.zero;
    for (int x = 0; x < width; ++x) {
        const uint8_t* p = pixels + 4 * x;
        Vec4 v;
        int a = p[3];
        if (!has_alpha || a == 255) {
            v = Vec4{tables.to_linear[p[0]], tables.to_linear[p[1]], tables.to_linear[p[2]], fourth[a]};
        } else if (a == 0) {
            v = Vec4{0.0f, 0.0f, 0.0f, 0.0f};
        } else {
            float alpha = tables.alpha[a];
            v = Vec4{tables.to_linear[unpremultiply(p[0], a, tables)], tables.to_linear[unpremultiply(p[1], a, tables)],
                     tables.to_linear[unpremultiply(p[2], a, tables)], 1.0f} *
                alpha;
        }
        std::memcpy(samples + LANES * x, &v, sizeof v);
    }
}

// Per lane: colour samples become to-gamma indices (sample * 4096 + 0.5),
// alpha becomes the byte (sample * 255 + 0.5), truncated and limited to the
// range; limited before the conversion so that no out-of-range value (or
// NaN) is converted to an integer.
inline Int4 gamma_indices(Vec4 v) {
    const Vec4 scale = {float(GAMMA_STEPS), float(GAMMA_STEPS), float(GAMMA_STEPS), 255.0f};
    const Vec4 limit = {float(GAMMA_STEPS - 1), float(GAMMA_STEPS - 1), float(GAMMA_STEPS - 1), 255.0f};
    const Vec4 zero = {0.0f, 0.0f, 0.0f, 0.0f};
    const Vec4 half = {0.5f, 0.5f, 0.5f, 0.5f};
    v = v * scale + half;
    Int4 keep = v >= zero;
    v = (Vec4)(keep & (Int4)v);
    Int4 over = v >= limit;
    v = (Vec4)((over & (Int4)limit) | (~over & (Int4)v));
    return __builtin_convertvector(v, Int4);
}

// The same premultiplication as picture loading.
inline uint8_t premultiply(int straight, int alpha) { return uint8_t((straight * alpha * 257 + 32768) >> 16); }

// With alpha, the weighted colour is divided by the filtered alpha, encoded
// and premultiplied by the alpha byte, so that no colour byte exceeds its
// alpha. An opaque result is encoded as it stands: there the division could
// only move the colour by rounding.
void write_row(const float* samples, int width, bool has_alpha, const GammaTables& tables, uint8_t* pixels) {
    for (int x = 0; x < width; ++x) {
        Vec4 v;
        std::memcpy(&v, samples + LANES * x, sizeof v);
        Int4 index = gamma_indices(v);
        uint8_t* p = pixels + 4 * x;
        if (!has_alpha) {
            // RGB24 keeps the fourth byte as cairo made it.
            uint8_t bytes[4] = {tables.to_gamma[index[0]], tables.to_gamma[index[1]], tables.to_gamma[index[2]], p[3]};
            std::memcpy(p, bytes, sizeof bytes);
            continue;
        }
        int a = index[3];
        if (a < 255 && a > 0) {
            Int4 straight = gamma_indices(v * (1.0f / v[3]));
            uint8_t bytes[4] = {premultiply(tables.to_gamma[straight[0]], a),
                                premultiply(tables.to_gamma[straight[1]], a),
                                premultiply(tables.to_gamma[straight[2]], a), uint8_t(a)};
            std::memcpy(p, bytes, sizeof bytes);
        } else if (a == 0) {
            std::memset(p, 0, 4);
        } else {
            uint8_t bytes[4] = {tables.to_gamma[index[0]], tables.to_gamma[index[1]], tables.to_gamma[index[2]],
                                uint8_t(a)};
            std::memcpy(p, bytes, sizeof bytes);
        }
    }
}

bool check_source(cairo_surface_t* source, int width, int height) {
    if (cairo_surface_status(source) != CAIRO_STATUS_SUCCESS) {
        log_message(LOG_ERROR, "resample_picture: source surface: %s",
                    cairo_status_to_string(cairo_surface_status(source)));
        return false;
    }
    cairo_format_t format = cairo_surface_get_type(source) == CAIRO_SURFACE_TYPE_IMAGE
                                ? cairo_image_surface_get_format(source)
                                : CAIRO_FORMAT_INVALID;
    if (format != CAIRO_FORMAT_ARGB32 && format != CAIRO_FORMAT_RGB24) {
        log_message(LOG_ERROR, "resample_picture: Unexpected surface format");
        return false;
    }
    if (surface_is_finished(source)) {
        log_message(LOG_ERROR, "resample_picture: source surface has been finished");
        return false;
    }
    int source_width = cairo_image_surface_get_width(source);
    int source_height = cairo_image_surface_get_height(source);
    if (source_width > MAX_RESAMPLE_SOURCE_SIZE || source_height > MAX_RESAMPLE_SOURCE_SIZE) {
        log_message(LOG_ERROR, "resample_picture: %dx%d is too large", source_width, source_height);
        return false;
    }
    if (source_width < 1 || source_height < 1 || width < 1 || height < 1) {
        log_message(LOG_ERROR, "resample_picture: cannot resample %dx%d to %dx%d", source_width, source_height, width,
                    height);
        return false;
    }
    return true;
}

// One band of target rows through its own resampler: source rows read
// from the band's first to its last, target rows written as they come. It
// may run on a helper thread, so it logs nothing (the caller does) and
// throws nothing: its memory comes from nothrow new.
struct Band {
    ResamplerSetup setup;
    const uint8_t* source_data = nullptr;
    int source_stride = 0;
    uint8_t* target_data = nullptr;
    int target_stride = 0;
    bool has_alpha = false;
    const GammaTables* tables = nullptr;
    bool ok = false;
};

void resample_band(Band& band) {
    // The tap lists are borrowed, so only memory can be missing here.
    ChannelResampler resampler(band.setup);
    if (resampler.status() != RESAMPLE_OK)
        return;
    const ResamplerSetup& setup = band.setup;
    std::unique_ptr<float[]> samples(new (std::nothrow) float[size_t(setup.source_width) * LANES]);
    if (!samples)
        return;
    int dst_y = setup.target_row_begin;
    for (int y = resampler.first_source_row(); y < resampler.source_row_end(); ++y) {
        read_row(band.source_data + size_t(y) * size_t(band.source_stride), setup.source_width, band.has_alpha,
                 *band.tables, samples.get());
        if (!resampler.push_row(samples.get())) {
            // Only memory for a cached row can run out; a full cache is a fault.
            ASSERT(resampler.status() == RESAMPLE_NO_MEMORY);
            return;
        }
        while (const float* row = resampler.pull_row()) {
            ASSERT(dst_y < setup.target_row_end);
            write_row(row, setup.target_width, band.has_alpha, *band.tables,
                      band.target_data + size_t(dst_y) * size_t(band.target_stride));
            ++dst_y;
        }
    }
    ASSERT(dst_y == setup.target_row_end);
    band.ok = true;
}

// Bands for the threads: none smaller than a few rows, and one for a
// picture too small to be worth a thread's start.
int band_count(int threads, int source_width, int source_height, int width, int height) {
    const double MIN_PIXELS_PER_BAND = 65536;
    const int MIN_ROWS_PER_BAND = 8;
    if (threads <= 0)
        threads = int(std::max(1u, std::thread::hardware_concurrency()));
    double pixels = double(source_width) * source_height + double(width) * height;
    int by_size = int(std::min(pixels / MIN_PIXELS_PER_BAND, double(height) / MIN_ROWS_PER_BAND));
    return std::max(1, std::min(threads, by_size));
}

}  // namespace

cairo_surface_t* resample_picture_surface(cairo_surface_t* source, int width, int height, const char* filter_name,
                                          int threads) {
    if (!check_source(source, width, height))
        return nullptr;
    cairo_surface_flush(source);
    const uint8_t* source_data = cairo_image_surface_get_data(source);
    int source_width = cairo_image_surface_get_width(source);
    int source_height = cairo_image_surface_get_height(source);
    int source_stride = cairo_image_surface_get_stride(source);
    cairo_format_t format = cairo_image_surface_get_format(source);
    bool has_alpha = format == CAIRO_FORMAT_ARGB32;
    if (!source_data) {
        log_message(LOG_ERROR, "resample_picture: source surface has no pixels");
        return nullptr;
    }

    ResamplerSetup setup;
    setup.source_width = source_width;
    setup.source_height = source_height;
    setup.target_width = width;
    setup.target_height = height;
    setup.channels = LANES;
    setup.edge_mode = EDGE_CLAMP;
    setup.sample_low = 0.0f;
    setup.sample_high = 1.0f;
    setup.filter_name = filter_name;
    // Made once for its tap lists, which every band borrows.
    ChannelResampler lists(setup);
    std::unique_ptr<GammaTables> tables(new (std::nothrow) GammaTables);  // filled below
    if (lists.status() != RESAMPLE_OK || !tables) {
        if (!tables || (lists.horizontal_taps() && lists.vertical_taps()))
            log_message(LOG_ERROR, "resample_picture: out of memory");
        return nullptr;
    }

    cairo_surface_t* target = cairo_image_surface_create(format, width, height);
    if (cairo_surface_status(target) != CAIRO_STATUS_SUCCESS) {
        log_message(LOG_ERROR, "resample_picture: cannot create a %dx%d surface: %s", width, height,
                    cairo_status_to_string(cairo_surface_status(target)));
        cairo_surface_destroy(target);
        return nullptr;
    }
    cairo_surface_flush(target);
    build_gamma_tables(*tables);

    int count = band_count(threads, source_width, source_height, width, height);
    std::vector<Band> bands;
    std::vector<std::thread> helpers;
    bool ok = run_nothrow("resample_picture", [&] {
        bands.resize(size_t(count));
        helpers.reserve(size_t(count));
    });
    if (ok) {
        setup.borrowed_horizontal_taps = lists.horizontal_taps();
        setup.borrowed_vertical_taps = lists.vertical_taps();
        for (int i = 0; i < count; ++i) {
            Band& band = bands[size_t(i)];
            band.setup = setup;
            band.setup.target_row_begin = int(int64_t(height) * i / count);
            band.setup.target_row_end = int(int64_t(height) * (i + 1) / count);
            band.source_data = source_data;
            band.source_stride = source_stride;
            band.target_data = cairo_image_surface_get_data(target);
            band.target_stride = cairo_image_surface_get_stride(target);
            band.has_alpha = has_alpha;
            band.tables = tables.get();
        }
        // Bands whose thread cannot be started are done here.
        size_t started = 1;
        run_nothrow("resample_picture", [&] {
            for (; started < bands.size(); ++started)
                helpers.emplace_back(resample_band, std::ref(bands[started]));
        });
        for (size_t i = started; i < bands.size(); ++i)
            resample_band(bands[i]);
        resample_band(bands[0]);
        for (std::thread& helper : helpers)
            helper.join();
        for (const Band& band : bands)
            ok = ok && band.ok;
        if (!ok)
            log_message(LOG_ERROR, "resample_picture: out of memory");
    }
    if (!ok) {
        cairo_surface_destroy(target);
        return nullptr;
    }
    cairo_surface_mark_dirty(target);
    return target;
}

}  // namespace talvik
