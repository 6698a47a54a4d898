/*
 * Works out, for one axis of a resize, which source samples feed each target sample and with what
 * weight. build_tap_list() walks the targets twice with the same AxisGeometry: the first pass adds
 * up window widths to size one shared pool, the second evaluates the filter, normalises and packs
 * the nonzero taps. Window positions beyond the source go through edge_index().
 */
#include "picture/resample/TapList.h"

#include <cmath>
#include <new>

#include "base/Log.h"

#ifdef __clang__
#pragma clang fp contract(off)
#endif

namespace talvik {

int edge_index(int j, int n, EdgeMode mode) {
    if (j >= 0 && j < n)
        return j;
    switch (mode) {
    case EDGE_WRAP: {
        int r = j % n;
        return r < 0 ? r + n : r;
    }
    case EDGE_MIRROR:
        // Reflects once, then stops at the far end. With n = 5, -1 gives 1 and -7 gives 4, while 5
        // gives 4 and 12 gives 0.
        if (j < 0)
            return -j < n - 1 ? -j : n - 1;
        return 2 * n - j - 1 > 0 ? 2 * n - j - 1 : 0;
    case EDGE_CLAMP: break;
    }
    return j < 0 ? 0 : n - 1;
}

namespace {

// The geometry of one axis, computed the same way in both passes.
struct AxisGeometry {
    float scale, inverse, half_width;
    float source_offset;
    bool shrinking;

    // With 4 samples to 2, scale is 0.5 and target 0 is centred at 0.5 / 0.5 - 0.5 = 0.5, midway
    // between source samples 0 and 1.
    float centre(int i) const { return ((float(i) + 0.5f) / scale - 0.5f) + source_offset; }
    float argument(float centre, int j) const {
        return shrinking ? ((centre - float(j)) * scale) * inverse : (centre - float(j)) * inverse;
    }
};

}  // namespace

std::unique_ptr<TapLists> build_tap_list(int n, int m, EdgeMode mode, FilterFunction filter, float support,
                                         float filter_scale, float source_offset) {
    if (n < 1 || m < 1 || n > MAX_TAP_SOURCE_SIZE) {
        log_message(LOG_ERROR, "build_tap_list: cannot resample %d samples to %d", n, m);
        return nullptr;
    }
    AxisGeometry axis;
    axis.scale = float(m) / float(n);
    axis.inverse = 1.0f / filter_scale;
    axis.shrinking = axis.scale < 1.0f;
    // Shrinking widens the window in source samples: support 1 at scale 0.5 and filter scale 1
    // reaches 2 samples each way.
    axis.half_width = axis.shrinking ? filter_scale * (support / axis.scale) : filter_scale * support;
    axis.source_offset = source_offset;

    // Window bounds far outside any index are bad arguments, not a size to allocate.
    const double LIMIT = double(1 << 30);
    double reserved = 0;
    for (int i = 0; i < m; ++i) {
        float c = axis.centre(i);
        double left = std::floor(c - axis.half_width), right = std::ceil(c + axis.half_width);
        // Written as a negation so that NaN bounds are refused too; the int conversions in the
        // second pass rely on this check.
        if (!(left > -LIMIT && right < LIMIT)) {
            log_message(LOG_ERROR, "build_tap_list: filter window out of range");
            return nullptr;
        }
        if (right >= left)
            reserved += right - left + 1;
    }
    if (reserved < 1 || reserved > double(MAX_AXIS_TAPS)) {
        log_message(LOG_ERROR, "build_tap_list: %.0f taps for %d samples to %d", reserved, n, m);
        return nullptr;
    }

    // Every list is filled below, and the pool's taps as far as they are used.
    std::unique_ptr<TapList[]> lists(new (std::nothrow) TapList[size_t(m)]);
    std::unique_ptr<FilterTap[]> pool(new (std::nothrow) FilterTap[size_t(reserved)]);
    if (!lists || !pool) {
        log_message(LOG_ERROR, "build_tap_list: out of memory for %.0f taps", reserved);
        return nullptr;
    }

    // Each target writes at most one tap per window position, so next stays within the count
    // reserved above from the same bounds.
    FilterTap* next = pool.get();
    size_t total = 0;
    for (int i = 0; i < m; ++i) {
        float c = axis.centre(i);
        int left = int(std::floor(c - axis.half_width));
        int right = int(std::ceil(c + axis.half_width));

        float sum_of_values = 0.0f;
        for (int j = left; j <= right; ++j)
            sum_of_values += filter(axis.argument(c, j));
        // A zero total would turn every weight into NaN.
        if (!(sum_of_values != 0.0f) || !std::isfinite(sum_of_values)) {
            log_message(LOG_ERROR, "build_tap_list: filter window of target %d sums to %g", i, double(sum_of_values));
            return nullptr;
        }
        float norm = 1.0f / sum_of_values;

        TapList& list = lists[i];
        list.taps = next;
        list.count = 0;
        float sum = 0.0f;
        uint32_t greatest = 0;
        for (int j = left; j <= right; ++j) {
            float weight = filter(axis.argument(c, j)) * norm;
            if (weight == 0.0f)
                continue;
            FilterTap& tap = list.taps[list.count];
            // Several positions may land on one source sample, as all do when n is 1; each keeps
            // its own tap.
            tap.index = uint16_t(edge_index(j, n, mode));
            tap.weight = weight;
            if (list.count == 0 || weight > list.taps[greatest].weight)
                greatest = list.count;
            sum += weight;
            ++list.count;
        }
        if (list.count == 0) {
            log_message(LOG_ERROR, "build_tap_list: target %d has no taps", i);
            return nullptr;
        }
        // Rounding can leave the sum slightly off 1; the difference goes to the greatest weight,
        // where it is smallest in proportion.
        if (sum != 1.0f)
            list.taps[greatest].weight += 1.0f - sum;
        next += list.count;
        total += list.count;
    }
    // Moving the pool hands over the same block, so the taps pointers in the lists stay valid.
    std::unique_ptr<TapLists> result(new (std::nothrow) TapLists(std::move(lists), std::move(pool), m, total));
    if (!result)
        log_message(LOG_ERROR, "build_tap_list: out of memory");
    return result;
}

}  // namespace talvik
