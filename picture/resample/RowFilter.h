// The inner loops of the resampler. Every output sample is the sum of its
// products in tap order, first product first, in single precision; the
// loops only change how many samples are worked on at once.
#pragma once

#include <cstdint>

#include "picture/resample/TapList.h"

namespace talvik {

// out[k] = rows[0][k] * weights[0] + rows[1][k] * weights[1] + ... for k < length.
void weighted_row_sum(float* out, const float* const* rows, const float* weights, uint32_t taps, int length);

// target pixel i, channel c = sum over the taps t of list i of
// source[t.index * channels + c] * t.weight.
void filter_row(const float* source, float* target, const TapLists& lists, int channels);

// Limits every sample to low .. high.
void clamp_row(float* row, int length, float low, float high);

}  // namespace talvik
