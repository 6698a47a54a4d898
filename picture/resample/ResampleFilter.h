// The named windowed filters of the resampler.
#pragma once

namespace talvik {

typedef float (*FilterFunction)(float x);

struct ResampleFilter {
    char name[32];
    FilterFunction function;
    float support;  // half-width of the window in source samples at scale 1
};

constexpr int NUM_RESAMPLE_FILTERS = 16;
constexpr const char* DEFAULT_RESAMPLE_FILTER = "lanczos4";

// The table in lookup order.
const ResampleFilter* resample_filters();
// Exact, case-sensitive name match; null for an unknown name.
const ResampleFilter* find_resample_filter(const char* name);

}  // namespace talvik
