/*
 * Computes weighted sums of float samples in two directions and limits rows to a range.
 * weighted_row_sum blends several rows into one, in groups of up to four so that out is stored
 * once per group; filter_row builds each target pixel from the source pixels its TapList names,
 * with a vector path for four channels. Products are added one at a time in tap order, in vector
 * loops and scalar tails alike, because float addition rounds and another order could change the
 * results.
 */
#include "RowFilter.h"

#include <cstring>

#ifdef __clang__
#pragma clang fp contract(off)
#endif

namespace {

// Four lanes of independent samples; each lane gets exactly the scalar
// operations, so results do not depend on the vector width.
typedef float Vec4 __attribute__((vector_size(16)));

// memcpy lets p have any alignment; reading through a Vec4 pointer would need a multiple of 16
// bytes.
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

// Comparing two Vec4 gives lanes with all bits set where the comparison holds and zero elsewhere,
// the form select needs.
typedef int32_t Mask4 __attribute__((vector_size(16)));

// Lane by lane: mask ? a : b.
inline Vec4 select(Mask4 mask, Vec4 a, Vec4 b) {
    return (Vec4)((mask & (Mask4)a) | (~mask & (Mask4)b));
}

// Adds N taps to out (or starts it when FIRST), in tap order.
template <int N, bool FIRST>
void add_taps(float* out, const float* const* rows, const float* weights, int length) {
    Vec4 w[N];
    for (int n = 0; n < N; ++n)
        w[n] = splat(weights[n]);
    int k = 0;
    for (; k + 4 <= length; k += 4) {
        // With FIRST, out is not read, so it may hold anything beforehand.
        Vec4 acc = FIRST ? load(rows[0] + k) * w[0] : load(out + k) + load(rows[0] + k) * w[0];
        for (int n = 1; n < N; ++n)
            acc = acc + load(rows[n] + k) * w[n];
        store(out + k, acc);
    }
    // The last length % 4 samples: for length 10 the loop above covers 0 to 7 and this one 8 and
    // 9.
    for (; k < length; ++k) {
        float acc = FIRST ? rows[0][k] * weights[0] : out[k] + rows[0][k] * weights[0];
        for (int n = 1; n < N; ++n)
            acc = acc + rows[n][k] * weights[n];
        out[k] = acc;
    }
}

template <bool FIRST>
void add_group(float* out, const float* const* rows, const float* weights, uint32_t n, int length) {
    // n must be 1 to 4: default stands for 4 and reads four rows and weights.
    switch (n) {
    case 1: add_taps<1, FIRST>(out, rows, weights, length); break;
    case 2: add_taps<2, FIRST>(out, rows, weights, length); break;
    case 3: add_taps<3, FIRST>(out, rows, weights, length); break;
    default: add_taps<4, FIRST>(out, rows, weights, length); break;
    }
}

// Four interleaved channels: one vector per pixel.
inline Vec4 term(const float* source, const FilterTap& tap) {
    return load(source + 4 * tap.index) * splat(tap.weight);
}

inline Vec4 finish(Vec4 acc, const float* source, const TapList& list, uint32_t t) {
    for (; t < list.count; ++t)
        acc = acc + term(source, list.taps[t]);
    return acc;
}

// Each sum is a chain of dependent additions, so four pixels are summed side
// by side to keep the adder busy; each still adds its own taps in order.
void filter_row4(const float* source, float* target, const TapLists& lists) {
    int n = lists.count(), i = 0;
    for (; i + 4 <= n; i += 4) {
        const TapList& l0 = lists[i];
        const TapList& l1 = lists[i + 1];
        const TapList& l2 = lists[i + 2];
        const TapList& l3 = lists[i + 3];
        // The four lists advance together only as far as the shortest: counts of 3, 5, 4 and 4
        // give 3, and finish adds the remaining 0, 2, 1 and 1 taps.
        uint32_t common = l0.count;
        common = l1.count < common ? l1.count : common;
        common = l2.count < common ? l2.count : common;
        common = l3.count < common ? l3.count : common;
        Vec4 a0 = term(source, l0.taps[0]), a1 = term(source, l1.taps[0]);
        Vec4 a2 = term(source, l2.taps[0]), a3 = term(source, l3.taps[0]);
        for (uint32_t t = 1; t < common; ++t) {
            a0 = a0 + term(source, l0.taps[t]);
            a1 = a1 + term(source, l1.taps[t]);
            a2 = a2 + term(source, l2.taps[t]);
            a3 = a3 + term(source, l3.taps[t]);
        }
        store(target + 4 * i, finish(a0, source, l0, common));
        store(target + 4 * (i + 1), finish(a1, source, l1, common));
        store(target + 4 * (i + 2), finish(a2, source, l2, common));
        store(target + 4 * (i + 3), finish(a3, source, l3, common));
    }
    // The last n % 4 pixels. Tap 0 starts the sum, so here as above a list needs at least one tap.
    for (; i < n; ++i) {
        const TapList& list = lists[i];
        store(target + 4 * i, finish(term(source, list.taps[0]), source, list, 1));
    }
}

}  // namespace

void weighted_row_sum(float* out, const float* const* rows, const float* weights, uint32_t taps,
                      int length) {
    // taps must be at least 1. With 10 taps the groups start at 0, 4 and 8 and hold 4, 4 and 2
    // rows; out must not overlap rows 4 and up, which are read after the first group has written
    // it.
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
        // Tap indexes count pixels, not floats, hence the factor channels.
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

// A NaN fails both comparisons and stays in the row, in the vector and scalar steps alike.
void clamp_row(float* row, int length, float low, float high) {
    Vec4 lo = splat(low), hi = splat(high);
    int k = 0;
    for (; k + 4 <= length; k += 4) {
        Vec4 v = load(row + k);
        v = select(v < lo, lo, v);
        store(row + k, select(v > hi, hi, v));
    }
    for (; k < length; ++k) {
        float v = row[k];
        v = v < low ? low : v;
        row[k] = v > high ? high : v;
    }
}
