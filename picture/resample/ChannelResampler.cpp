/*
 * Turns pushed source rows into filtered target rows, holding in a cache just the rows that later
 * target rows still need. The constructor settles the tap lists, counts how many taps name each
 * source row and picks the cheaper order of the two passes. push_row caches a row, already
 * filtered horizontally or as it came; pull_row sums cached rows vertically, finishes the other
 * pass if it is due and frees rows whose count reaches zero. Callers should pull until null after
 * each push, since unpulled rows pile up until the cache is full.
 */
#include "picture/resample/ChannelResampler.h"

#include <climits>
#include <cstring>
#include <new>

#include "base/Log.h"
#include "picture/resample/RowFilter.h"

#ifdef __clang__
#pragma clang fp contract(off)
#endif

namespace talvik {

namespace {

// Left unset: every sample is written before it is read. Null when memory
// runs out, which the status reports; nothing here throws, as the bands'
// resamplers run on threads of their own.
std::unique_ptr<float[]> alloc_samples(int pixels, int channels) {
    return std::unique_ptr<float[]>(new (std::nothrow) float[size_t(pixels) * size_t(channels)]);
}

}  // namespace

// Each failing step sets m_status and returns at once, leaving later members empty, so the status
// must be checked before the first push or pull.
ChannelResampler::ChannelResampler(const ResamplerSetup& setup)
    : m_source_width(setup.source_width),
      m_source_height(setup.source_height),
      m_target_width(setup.target_width),
      m_target_height(setup.target_height),
      m_channels(setup.channels),
      m_sample_low(setup.sample_low),
      m_sample_high(setup.sample_high) {
    // Row lengths in samples must fit an int.
    const long long MAX_ROW = INT_MAX;
    // The products are taken in long long because they could overflow an int before the
    // comparison: 600 million pixels of 4 channels make 2.4 billion samples, above INT_MAX.
    if (m_source_width < 1 || m_source_height < 1 || m_target_width < 1 || m_target_height < 1 || m_channels < 1 ||
        (long long)m_source_width * m_channels > MAX_ROW || (long long)m_target_width * m_channels > MAX_ROW) {
        log_message(LOG_ERROR, "ChannelResampler: bad geometry %dx%d to %dx%d, %d channels", m_source_width,
                    m_source_height, m_target_width, m_target_height, m_channels);
        // Both list pointers are still null here, which tells this logged refusal from memory
        // missing later on.
        m_status = RESAMPLE_NO_MEMORY;
        return;
    }
    // The name is looked up even when both lists are borrowed, so an unknown name is refused in
    // that case too.
    const ResampleFilter* filter =
        find_resample_filter(setup.filter_name ? setup.filter_name : DEFAULT_RESAMPLE_FILTER);
    if (!filter) {
        log_message(LOG_ERROR, "ChannelResampler: unknown filter '%s'", setup.filter_name);
        m_status = RESAMPLE_BAD_FILTER;
        return;
    }

    if (setup.borrowed_horizontal_taps) {
        m_horizontal = setup.borrowed_horizontal_taps;
    } else {
        m_built_horizontal =
            build_tap_list(m_source_width, m_target_width, setup.edge_mode, filter->function, filter->support,
                           setup.horizontal_filter_scale, setup.horizontal_source_offset);
        m_horizontal = m_built_horizontal.get();
    }
    if (setup.borrowed_vertical_taps) {
        m_vertical = setup.borrowed_vertical_taps;
    } else {
        m_built_vertical = build_tap_list(m_source_height, m_target_height, setup.edge_mode, filter->function,
                                          filter->support, setup.vertical_filter_scale, setup.vertical_source_offset);
        m_vertical = m_built_vertical.get();
    }
    if (!m_horizontal || !m_vertical) {
        m_status = RESAMPLE_NO_MEMORY;
        return;
    }
    ASSERT(m_horizontal->count() == m_target_width && m_vertical->count() == m_target_height);

    // Past the lists only memory can be missing. One entry per source row,
    // zeroed; every cache slot starts free.
    m_target_row = alloc_samples(m_target_width, m_channels);
    m_pending.reset(new (std::nothrow) uint32_t[size_t(m_source_height)]());
    m_present.reset(new (std::nothrow) uint8_t[size_t(m_source_height)]());
    m_slot_of_row.reset(new (std::nothrow) int[size_t(m_source_height)]());
    m_cache.reset(new (std::nothrow) CacheSlot[MAX_CACHED_ROWS]);
    // The two scratch arrays are sized for the longest vertical list of the whole picture, so
    // pull_row never has to allocate.
    uint32_t max_vertical_taps = 0;
    for (int y = 0; y < m_target_height; ++y) {
        const TapList& list = (*m_vertical)[y];
        if (list.count > max_vertical_taps)
            max_vertical_taps = list.count;
    }
    m_tap_rows.reset(new (std::nothrow) const float*[max_vertical_taps]);
    m_tap_weights.reset(new (std::nothrow) float[max_vertical_taps]);
    if (!m_target_row || !m_pending || !m_present || !m_slot_of_row || !m_cache || !m_tap_rows || !m_tap_weights) {
        m_status = RESAMPLE_NO_MEMORY;
        return;
    }
    m_current_target_row = setup.target_row_begin;
    m_target_row_end = setup.target_row_end > 0 ? setup.target_row_end : m_target_height;
    ASSERT(m_current_target_row >= 0 && m_current_target_row < m_target_row_end && m_target_row_end <= m_target_height);
    m_first_source_row = m_source_height;
    // Counts go by tap, not by target row: a list naming row 0 three times adds 3 to its count,
    // and release_row is later called three times to match. Only the band's own lists are counted,
    // so a row is freed once this band is done with it.
    for (int y = m_current_target_row; y < m_target_row_end; ++y) {
        const TapList& list = (*m_vertical)[y];
        for (uint32_t t = 0; t < list.count; ++t) {
            int row = list.taps[t].index;
            ++m_pending[row];
            m_first_source_row = row < m_first_source_row ? row : m_first_source_row;
            m_source_row_end = row + 1 > m_source_row_end ? row + 1 : m_source_row_end;
        }
    }
    // The whole picture takes every source row, as its callers push them all.
    if (setup.target_row_end == 0) {
        m_first_source_row = 0;
        m_source_row_end = m_source_height;
    }
    m_current_source_row = m_first_source_row;

    // Estimated multiply-adds of each order; a vertical tap weighs 4/3 of a
    // horizontal one.
    uint64_t x_ops = m_horizontal->total_taps(), y_ops = m_vertical->total_taps();
    // Horizontal first filters every source row and then sums rows of target width; vertical first
    // sums rows of source width and then filters each target row. For 100x100 to 100x50 with 800
    // taps in each direction that is 80000 + 106666 against 106666 + 40000, so vertical goes
    // first. On a tie the narrower intermediate rows win, which keeps the cache smaller.
    uint64_t horizontal_first_cost = x_ops * uint64_t(m_source_height) + (4 * y_ops * uint64_t(m_target_width)) / 3;
    uint64_t vertical_first_cost = (4 * y_ops * uint64_t(m_source_width)) / 3 + x_ops * uint64_t(m_target_height);
    m_vertical_first = vertical_first_cost < horizontal_first_cost ||
                       (vertical_first_cost == horizontal_first_cost && m_source_width < m_target_width);
    if (m_vertical_first) {
        m_intermediate_width = m_source_width;
        m_temporary_row = alloc_samples(m_source_width, m_channels);
        if (!m_temporary_row)
            m_status = RESAMPLE_NO_MEMORY;
    } else {
        m_intermediate_width = m_target_width;
    }
}

bool ChannelResampler::push_row(const float* row) {
    ASSERT(m_status == RESAMPLE_OK);
    if (m_current_source_row >= m_source_row_end)
        return false;
    int y = m_current_source_row;
    // No tap of the band names this row, so it is counted as pushed without taking a slot or being
    // read.
    if (m_pending[y] == 0) {
        ++m_current_source_row;
        return true;
    }
    int slot = 0;
    while (slot < MAX_CACHED_ROWS && m_cache[slot].row >= 0)
        ++slot;
    if (slot == MAX_CACHED_ROWS) {
        m_status = RESAMPLE_CACHE_FULL;
        return false;
    }
    CacheSlot& cached = m_cache[slot];
    // Buffers outlive the rows in them: release_row only marks the slot free, and the next row put
    // there reuses its memory.
    if (!cached.buffer) {
        cached.buffer = alloc_samples(m_intermediate_width, m_channels);
        if (!cached.buffer) {
            m_status = RESAMPLE_NO_MEMORY;
            return false;
        }
    }
    cached.row = y;
    m_present[y] = 1;
    m_slot_of_row[y] = slot;
    if (m_vertical_first)
        memcpy(cached.buffer.get(), row, size_t(m_source_width) * size_t(m_channels) * sizeof(float));
    else
        filter_row(row, cached.buffer.get(), *m_horizontal, m_channels);
    ++m_current_source_row;
    return true;
}

// Drops one tap's claim on a cached row. At zero no later target row of the band can ask for it,
// so its slot may be overwritten.
void ChannelResampler::release_row(int source_row) {
    if (--m_pending[source_row] != 0)
        return;
    m_present[source_row] = 0;
    m_cache[m_slot_of_row[source_row]].row = -1;
}

const float* ChannelResampler::pull_row() {
    ASSERT(m_status == RESAMPLE_OK);
    if (m_current_target_row >= m_target_row_end)
        return nullptr;
    const TapList& list = (*m_vertical)[m_current_target_row];
    // Nothing has been changed yet when a row is missing, so the same target row can be tried
    // again after the next push.
    for (uint32_t t = 0; t < list.count; ++t)
        if (!m_present[list.taps[t].index])
            return nullptr;

    for (uint32_t t = 0; t < list.count; ++t) {
        m_tap_rows[t] = m_cache[m_slot_of_row[list.taps[t].index]].buffer.get();
        m_tap_weights[t] = list.taps[t].weight;
    }
    // With vertical first the sum is still of source width and needs the temporary row; otherwise
    // it is already the target row.
    float* vertical_out = m_vertical_first ? m_temporary_row.get() : m_target_row.get();
    weighted_row_sum(vertical_out, m_tap_rows.get(), m_tap_weights.get(), list.count,
                     m_intermediate_width * m_channels);
    // Released only now: a row can be named by several taps of one list.
    for (uint32_t t = 0; t < list.count; ++t)
        release_row(list.taps[t].index);

    if (m_vertical_first)
        filter_row(m_temporary_row.get(), m_target_row.get(), *m_horizontal, m_channels);

    // Clamping waits for the last pass, as filters with negative lobes can overshoot and cutting
    // an intermediate row would alter the sum.
    if (m_sample_low < m_sample_high)
        clamp_row(m_target_row.get(), m_target_width * m_channels, m_sample_low, m_sample_high);
    ++m_current_target_row;
    return m_target_row.get();
}

}  // namespace talvik
