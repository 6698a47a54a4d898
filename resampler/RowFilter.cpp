#include "RowFilter.h"

#include <cstring>

#ifdef __clang__
#pragma clang fp contract(off)
#endif

namespace {

// Four lanes of independent samples; each lane gets exactly the scalar
// operations, so results do not depend on the vector width.
typedef float Vec4 __attribute__((vector_size(16)));

inline Vec4 load(const float* p) {
    Vec4 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

inline void store(float* p, Vec4 v) {
    std::memcpy(p, &v, sizeof v);
}

inline Vec4 splat(float w) {
    return Vec4{w, w, w, w};
}

// Adds N taps to out (or starts it when FIRST), in tap order.
template <int N, bool FIRST>
void add_taps(float* out, const float* const* rows, const float* weights, int length) {
    Vec4 w[N];
    for (int n = 0; n < N; ++n)
        w[n] = splat(weights[n]);
    int k = 0;
    for (; k + 4 <= length; k += 4) {
        Vec4 acc = FIRST ? load(rows[0] + k) * w[0] : load(out + k) + load(rows[0] + k) * w[0];
        for (int n = 1; n < N; ++n)
            acc = acc + load(rows[n] + k) * w[n];
        store(out + k, acc);
    }
    for (; k < length; ++k) {
        float acc = FIRST ? rows[0][k] * weights[0] : out[k] + rows[0][k] * weights[0];
        for (int n = 1; n < N; ++n)
            acc = acc + rows[n][k] * weights[n];
        out[k] = acc;
    }
}

template <bool FIRST>
void add_group(float* out, const float* const* rows, const float* weights, uint32_t n, int length) {
    switch (n) {
    case 1: add_taps<1, FIRST>(out, rows, weights, length); break;
    case 2: add_taps<2, FIRST>(out, rows, weights, length); break;
    case 3: add_taps<3, FIRST>(out, rows, weights, length); break;
    default: add_taps<4, FIRST>(out, rows, weights, length); break;
    }
}

// Four interleaved channels: one vector per pixel.
void filter_row4(const float* source, float* target, const TapLists& lists) {
    for (int i = 0; i < lists.count(); ++i) {
        const TapList& list = lists[i];
        const FilterTap* tap = list.taps;
        Vec4 acc = load(source + 4 * tap[0].index) * splat(tap[0].weight);
        uint32_t t = 1;
        for (; t + 4 <= list.count; t += 4) {
            acc = acc + load(source + 4 * tap[t].index) * splat(tap[t].weight);
            acc = acc + load(source + 4 * tap[t + 1].index) * splat(tap[t + 1].weight);
            acc = acc + load(source + 4 * tap[t + 2].index) * splat(tap[t + 2].weight);
            acc = acc + load(source + 4 * tap[t + 3].index) * splat(tap[t + 3].weight);
        }
        for (; t < list.count; ++t)
            acc = acc + load(source + 4 * tap[t].index) * splat(tap[t].weight);
        store(target + 4 * i, acc);
    }
}

}  // namespace

void weighted_row_sum(float* out, const float* const* rows, const float* weights, uint32_t taps,
                      int length) {
    uint32_t first = taps < 4 ? taps : 4;
    add_group<true>(out, rows, weights, first, length);
    for (uint32_t t = first; t < taps; t += 4)
        add_group<false>(out, rows + t, weights + t, taps - t < 4 ? taps - t : 4, length);
}

void filter_row(const float* source, float* target, const TapLists& lists, int channels) {
    if (channels == 4) {
        filter_row4(source, target, lists);
        return;
    }
    for (int i = 0; i < lists.count(); ++i) {
        const TapList& list = lists[i];
        float* out = target + i * channels;
        const float* first = source + list.taps[0].index * channels;
        float weight = list.taps[0].weight;
        for (int c = 0; c < channels; ++c)
            out[c] = first[c] * weight;
        for (uint32_t t = 1; t < list.count; ++t) {
            const float* in = source + list.taps[t].index * channels;
            weight = list.taps[t].weight;
            for (int c = 0; c < channels; ++c)
                out[c] = out[c] + in[c] * weight;
        }
    }
}
