/*
 * Does the arithmetic on sample rows for ChannelResampler: summing weighted rows, filtering one
 * row by its tap lists and clamping. The public functions go through a table of kernels picked
 * once for the processor, and each kernel wraps an inlined body shared by the builds.
 * Single-precision sums depend on the order of additions, so each sample adds its taps strictly in
 * list order, whatever the grouping or vector width. A change to that order changes result bits.
 */
#include "picture/resample/RowFilter.h"

#include <cstddef>
#include <cstring>

#ifdef __clang__
#pragma clang fp contract(off)
#endif

namespace talvik {

namespace {

// Lanes of independent samples; each lane gets exactly the scalar
// operations, so results do not depend on the vector width. Rows are worked
// on eight samples at a time, pixels of four channels one vector each.
// (Vec8 values never cross a function boundary: their calling convention
// differs between the two builds below.)
typedef float Vec8 __attribute__((vector_size(32)));
typedef float Vec4 __attribute__((vector_size(16)));
// Comparing two Vec8 gives a lane of all ones where the test holds and all zeros elsewhere, which
// clamp_row_body uses to select bits.
typedef int32_t Mask8 __attribute__((vector_size(32)));

// Copying through memcpy lets rows start at any float address; a plain vector access would demand
// the vector's own alignment.
#define LOAD(v, p) std::memcpy(&(v), (p), sizeof(v))
#define STORE(p, v) std::memcpy((p), &(v), sizeof(v))
// A macro, not a function like splat4, because it yields a Vec8.
#define SPLAT8(w) \
    Vec8 { w, w, w, w, w, w, w, w }
// Helpers are inlined into each build of the loops that use them.
#define INLINE inline __attribute__((always_inline))

INLINE Vec4 load4(const float* p) {
    Vec4 v;
    LOAD(v, p);
    return v;
}

INLINE Vec4 splat4(float w) { return Vec4{w, w, w, w}; }

// How many rows add_group can take in one pass. The default case there relies on this value being
// 8, so the two must change together.
constexpr int MAX_GROUP = 8;

// Adds N taps to out (or starts it when FIRST), in tap order.
template <int N, bool FIRST>
INLINE void add_taps(float* out, const float* const* rows, const float* weights, int length) {
    // With FIRST the old contents of out are not read, so the buffer may be unset. A length of 20
    // takes two vector rounds, then samples 16 to 19 one by one, with the same operations in the
    // same order.
    int k = 0;
    for (; k + 8 <= length; k += 8) {
        Vec8 acc, in;
        LOAD(in, rows[0] + k);
        if (FIRST) {
            acc = in * weights[0];
        } else {
            LOAD(acc, out + k);
            acc = acc + in * weights[0];
        }
        for (int n = 1; n < N; ++n) {
            LOAD(in, rows[n] + k);
            acc = acc + in * weights[n];
        }
        STORE(out + k, acc);
    }
    for (; k < length; ++k) {
        float acc = FIRST ? rows[0][k] * weights[0] : out[k] + rows[0][k] * weights[0];
        for (int n = 1; n < N; ++n)
            acc = acc + rows[n][k] * weights[n];
        out[k] = acc;
    }
}

template <bool FIRST>
INLINE void add_group(float* out, const float* const* rows, const float* weights, uint32_t n, int length) {
    // Turns the run-time count into a template constant, so the loop over rows inside add_taps has
    // a fixed length the compiler can unroll. n must be 1 to 8; anything else lands in the case
    // that reads eight rows.
    switch (n) {
    case 1: add_taps<1, FIRST>(out, rows, weights, length); break;
    case 2: add_taps<2, FIRST>(out, rows, weights, length); break;
    case 3: add_taps<3, FIRST>(out, rows, weights, length); break;
    case 4: add_taps<4, FIRST>(out, rows, weights, length); break;
    case 5: add_taps<5, FIRST>(out, rows, weights, length); break;
    case 6: add_taps<6, FIRST>(out, rows, weights, length); break;
    case 7: add_taps<7, FIRST>(out, rows, weights, length); break;
    default: add_taps<8, FIRST>(out, rows, weights, length); break;
    }
}

// Four interleaved channels: one vector per pixel.
INLINE Vec4 term(const float* source, const FilterTap& tap) {
    // Tap indexes count pixels, hence the factor 4 to reach the pixel's first sample.
    return load4(source + size_t(tap.index) * 4) * splat4(tap.weight);
}

// Adds the taps from t onwards to a sum already begun, which serves both the uneven ends of four
// lists and a single leftover pixel.
INLINE Vec4 finish(Vec4 acc, const float* source, const TapList& list, uint32_t t) {
    for (; t < list.count; ++t)
        acc = acc + term(source, list.taps[t]);
    return acc;
}

// Each sum is a chain of dependent additions, so four pixels are summed side
// by side to keep the adder busy; each still adds its own taps in order.
INLINE void filter_row4(const float* source, float* target, const TapLists& lists) {
    int n = lists.count(), i = 0;
    for (; i + 4 <= n; i += 4) {
        const TapList& l0 = lists[i];
        const TapList& l1 = lists[i + 1];
        const TapList& l2 = lists[i + 2];
        const TapList& l3 = lists[i + 3];
        // The four lists may differ in length, so they run together only as far as the shortest.
        // With counts 8, 8, 7 and 8 the shared loop covers taps 0 to 6, and finish() adds tap 7 to
        // three of the sums. Every list needs at least one tap, as the first is read without a
        // check.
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
        a0 = finish(a0, source, l0, common);
        a1 = finish(a1, source, l1, common);
        a2 = finish(a2, source, l2, common);
        a3 = finish(a3, source, l3, common);
        STORE(target + 4 * i, a0);
        STORE(target + 4 * (i + 1), a1);
        STORE(target + 4 * (i + 2), a2);
        STORE(target + 4 * (i + 3), a3);
    }
    // The last one to three pixels, when the width is not a multiple of four.
    for (; i < n; ++i) {
        const TapList& list = lists[i];
        Vec4 acc = finish(term(source, list.taps[0]), source, list, 1);
        STORE(target + 4 * i, acc);
    }
}

INLINE void weighted_row_sum_body(float* out, const float* const* rows, const float* weights, uint32_t taps,
                                  int length) {
    // The first group starts the sums and the others add to what is in out, so the tap order
    // carries on across groups. 19 taps go as 8, 8 and 3, each group passing over the whole row
    // once.
    uint32_t first = taps < MAX_GROUP ? taps : MAX_GROUP;
    add_group<true>(out, rows, weights, first, length);
    for (uint32_t t = first; t < taps; t += MAX_GROUP)
        add_group<false>(out, rows + t, weights + t, taps - t < MAX_GROUP ? taps - t : MAX_GROUP, length);
}

INLINE void filter_row_body(const float* source, float* target, const TapLists& lists, int channels) {
    if (channels == 4) {
        filter_row4(source, target, lists);
        return;
    }
    // For other channel counts, each pixel's channels are started from its first tap and then
    // built up in the target itself. The source is still read for later pixels, so the two rows
    // must not overlap.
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

INLINE void clamp_row_body(float* row, int length, float low, float high) {
    Vec8 lo = SPLAT8(low), hi = SPLAT8(high);
    int k = 0;
    for (; k + 8 <= length; k += 8) {
        Vec8 v;
        LOAD(v, row + k);
        // Lane by lane: v < low ? low : v, then v > high ? high : v.
        Mask8 below = v < lo;
        // The casts reinterpret bits and convert nothing. A lane of -0.25 with low 0 has a mask of
        // all ones and takes low; a lane in range keeps its own bits. NaN fails both tests and
        // passes through unchanged, here as in the scalar tail.
        v = (Vec8)((below & (Mask8)lo) | (~below & (Mask8)v));
        Mask8 above = v > hi;
        v = (Vec8)((above & (Mask8)hi) | (~above & (Mask8)v));
        STORE(row + k, v);
    }
    for (; k < length; ++k) {
        float v = row[k];
        v = v < low ? low : v;
        row[k] = v > high ? high : v;
    }
}

// One build's three kernels, kept together so that a single choice switches them all.
struct RowKernels {
    void (*weighted_row_sum)(float*, const float* const*, const float*, uint32_t, int);
    void (*filter_row)(const float*, float*, const TapLists&, int);
    void (*clamp_row)(float*, int, float, float);
};

// Each kernel is built once as it is and, on x86, once more for processors
// with AVX2, chosen at the first call; both builds do the same operations
// in the same order.
#define DEFINE_KERNELS(NAME, ATTRIBUTE)                                                                               \
    ATTRIBUTE void weighted_row_sum_##NAME(float* out, const float* const* rows, const float* weights, uint32_t taps, \
                                           int length) {                                                              \
        weighted_row_sum_body(out, rows, weights, taps, length);                                                      \
    }                                                                                                                 \
    ATTRIBUTE void filter_row_##NAME(const float* source, float* target, const TapLists& lists, int channels) {       \
        filter_row_body(source, target, lists, channels);                                                             \
    }                                                                                                                 \
    ATTRIBUTE void clamp_row_##NAME(float* row, int length, float low, float high) {                                  \
        clamp_row_body(row, length, low, high);                                                                       \
    }                                                                                                                 \
    const RowKernels KERNELS_##NAME = {weighted_row_sum_##NAME, filter_row_##NAME, clamp_row_##NAME};

// The bodies are always inlined, so they are compiled for the instruction set of the wrapper
// around them. The attribute is empty here, which leaves the build's default target.
DEFINE_KERNELS(plain, )

#if defined(__x86_64__) || defined(__i386__)
DEFINE_KERNELS(avx2, __attribute__((target("avx2"))))

const RowKernels& kernels() {
    // A local static is initialised once even when several threads make the first call together,
    // which matters as bands may run on threads of their own. The avx2 target does not by itself
    // enable fused multiply-add, so products and sums are rounded separately in both builds.
    static const RowKernels& chosen = []() -> const RowKernels& {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") ? KERNELS_avx2 : KERNELS_plain;
    }();
    return chosen;
}
#else
const RowKernels& kernels() { return KERNELS_plain; }
#endif

}  // namespace

// Needs at least one tap, and out must not overlap any of the rows, since it is written before
// later groups read theirs. The length counts samples, not pixels: ChannelResampler passes the
// width times the channels.
void weighted_row_sum(float* out, const float* const* rows, const float* weights, uint32_t taps, int length) {
    kernels().weighted_row_sum(out, rows, weights, taps, length);
}

// Writes lists.count() * channels samples to target; the width of the source is not passed, so the
// tap indexes must already lie within it.
void filter_row(const float* source, float* target, const TapLists& lists, int channels) {
    kernels().filter_row(source, target, lists, channels);
}

void clamp_row(float* row, int length, float low, float high) { kernels().clamp_row(row, length, low, high); }

}  // namespace talvik
