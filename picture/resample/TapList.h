// Tap lists: for every target sample of one axis, the source samples that
// make it up and their weights.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>

#include "picture/resample/ResampleFilter.h"

namespace talvik {

// How a source index outside 0 .. n - 1 is brought back.
enum EdgeMode { EDGE_WRAP = 0, EDGE_MIRROR = 1, EDGE_CLAMP = 2 };

// Source indices are 16-bit, so an axis has at most this many source samples.
constexpr int MAX_TAP_SOURCE_SIZE = 65536;
// Far above what pictures need (a picture axis of at most 16384 samples
// takes under a million at filter scale 1); a filter scale that asks for
// more is refused rather than allocated and summed.
constexpr double MAX_AXIS_TAPS = double(1 << 22);

struct FilterTap {
    uint16_t index;
    float weight;
};

struct TapList {
    // 32-bit: a strong shrink (16384 samples to 1 with lanczos4) needs more
    // than 65535 taps for one target sample.
    uint32_t count;
    FilterTap* taps;
};

// One list per target sample; all taps live in one pool.
class TapLists {
public:
    TapLists(std::unique_ptr<TapList[]> lists, std::unique_ptr<FilterTap[]> pool, int count, size_t total_taps)
        : m_lists(std::move(lists)), m_pool(std::move(pool)), m_count(count), m_total_taps(total_taps) {}

    int count() const { return m_count; }
    size_t total_taps() const { return m_total_taps; }
    const TapList& operator[](int i) const { return m_lists[i]; }

private:
    std::unique_ptr<TapList[]> m_lists;
    std::unique_ptr<FilterTap[]> m_pool;
    int m_count;
    size_t m_total_taps;
};

int edge_index(int j, int n, EdgeMode mode);

// The lists of one axis from source size n to target size m, or null (logged)
// when memory runs out or a target sample would get no usable tap. Taps of
// weight 0 are left out; the weights of every list sum to exactly 1.
std::unique_ptr<TapLists> build_tap_list(int n, int m, EdgeMode mode, FilterFunction filter, float support,
                                         float filter_scale, float source_offset);

}  // namespace talvik
