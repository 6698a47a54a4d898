// Two-pass separable resampling of single-precision samples, streamed row
// by row. A resampler may carry several channels interleaved per pixel;
// they share the tap lists and each is summed in the same order as it would
// be alone, so the channel count changes speed, never a result bit.
#pragma once

#include <cstdint>
#include <memory>

#include "picture/resample/TapList.h"

namespace talvik {

enum ResampleStatus {
    RESAMPLE_OK = 0,
    RESAMPLE_NO_MEMORY = 1,
    RESAMPLE_BAD_FILTER = 2,  // the filter name is not in the table
    RESAMPLE_CACHE_FULL = 3,  // no free row-cache slot
};

constexpr int MAX_CACHED_ROWS = 16384;

struct ResamplerSetup {
    int source_width = 0, source_height = 0;
    int target_width = 0, target_height = 0;
    int channels = 1;  // samples per pixel, interleaved
    EdgeMode edge_mode = EDGE_CLAMP;
    // Output samples are limited to low .. high when low < high.
    float sample_low = 0.0f, sample_high = 0.0f;
    const char* filter_name = nullptr;  // null: DEFAULT_RESAMPLE_FILTER
    // Lists of another resampler of the same geometry; they must outlive this one.
    const TapLists* borrowed_horizontal_taps = nullptr;
    const TapLists* borrowed_vertical_taps = nullptr;
    float horizontal_filter_scale = 1.0f, vertical_filter_scale = 1.0f;
    float horizontal_source_offset = 0.0f, vertical_source_offset = 0.0f;
    // A band of target rows, begin .. end - 1, for one of several resamplers
    // that share a picture's rows; end 0 means every row. A band's rows are
    // computed exactly as the whole picture's would be.
    int target_row_begin = 0, target_row_end = 0;
};

class ChannelResampler {
public:
    explicit ChannelResampler(const ResamplerSetup& setup);
    ChannelResampler(const ChannelResampler&) = delete;
    ChannelResampler& operator=(const ChannelResampler&) = delete;

    // Only a resampler whose status is RESAMPLE_OK may be used. Its refusals
    // are logged; memory missing once it has its tap lists is not (it may run
    // on a thread of its own), which RESAMPLE_NO_MEMORY with both lists says.
    ResampleStatus status() const { return m_status; }
    const TapLists* horizontal_taps() const { return m_horizontal; }
    const TapLists* vertical_taps() const { return m_vertical; }
    bool vertical_first() const { return m_vertical_first; }
    // The source rows to push: those the band needs, first_source_row() ..
    // source_row_end() - 1, or every row without a band.
    int first_source_row() const { return m_first_source_row; }
    int source_row_end() const { return m_source_row_end; }

    // The next source row, source_width * channels samples, top to bottom
    // from first_source_row().
    // False after the last row, or when the row cannot be cached (status set).
    bool push_row(const float* row);
    // The band's next target row (target_width * channels samples) once every
    // source row it needs is pushed, else null. The buffer is reused by the
    // next pull.
    const float* pull_row();

private:
    void filter_horizontally(const float* source, float* target) const;
    void release_row(int source_row);

    struct CacheSlot {
        int row = -1;  // -1 when free
        std::unique_ptr<float[]> buffer;
    };

    ResampleStatus m_status = RESAMPLE_OK;
    int m_source_width, m_source_height, m_target_width, m_target_height;
    int m_channels;
    float m_sample_low, m_sample_high;
    // The lists in use: borrowed, or the ones this resampler built.
    const TapLists* m_horizontal = nullptr;
    const TapLists* m_vertical = nullptr;
    std::unique_ptr<const TapLists> m_built_horizontal, m_built_vertical;
    std::unique_ptr<uint32_t[]> m_pending;  // per source row: target rows still needing it
    std::unique_ptr<uint8_t[]> m_present;   // per source row: the row is cached
    std::unique_ptr<int[]> m_slot_of_row;   // per source row: its cache slot while present
    std::unique_ptr<CacheSlot[]> m_cache;
    int m_current_source_row = 0, m_current_target_row = 0;
    int m_first_source_row = 0, m_source_row_end = 0, m_target_row_end = 0;
    bool m_vertical_first = false;
    int m_intermediate_width = 0;  // in pixels
    std::unique_ptr<float[]> m_target_row;
    std::unique_ptr<float[]> m_temporary_row;  // vertical first only
    // Per vertical tap of one target row: the cached row and its weight.
    std::unique_ptr<const float*[]> m_tap_rows;
    std::unique_ptr<float[]> m_tap_weights;
};

}  // namespace talvik
