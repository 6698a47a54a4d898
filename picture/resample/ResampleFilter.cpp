// Filter functions. Arguments, results and constants are single precision,
// so that every tap weight is the same on every platform and build; only the
// Bessel series of the Kaiser window needs double precision to converge.
#include "picture/resample/ResampleFilter.h"

#include <cmath>
#include <cstring>

#ifdef __clang__
#pragma clang fp contract(off)
#endif

namespace talvik {

namespace {

constexpr float PI = 3.14159265358979323846f;

float box(float x) { return (x >= -0.5f && x < 0.5f) ? 1.0f : 0.0f; }

float tent(float x) {
    float a = std::fabs(x);
    return a < 1.0f ? 1.0f - a : 0.0f;
}

// Two parabolas that meet at 0.5, where both give 0.5, and reach zero at 1.5.
float bell(float x) {
    float a = std::fabs(x);
    if (a < 0.5f)
        return 0.75f - x * x;
    if (a < 1.5f) {
        float t = a - 1.5f;
        return 0.5f * (t * t);
    }
    return 0.0f;
}

// The cubic B-spline. Its centre is 2/3 and its value at distance 1 is 1/6, so it blurs even when
// the size does not change.
float b_spline(float x) {
    float a = std::fabs(x);
    if (a < 1.0f)
        return 0.5f * (a * a * a) - x * x + 2.0f / 3.0f;
    if (a < 2.0f) {
        float t = 2.0f - a;
        return (t * t * t) / 6.0f;
    }
    return 0.0f;
}

// The two-parameter cubic family of Mitchell and Netravali. With b = 0 and c = 0.5 it gives 1 at 0
// and 0 at 1, so samples are kept as they are; with both at 1/3 the centre is 8/9, which softens
// slightly.
float cubic(float x, float b, float c) {
    float a = std::fabs(x);
    float a3 = a * a * a;
    float x2 = x * x;
    if (a < 1.0f)
        return ((12.0f - 9.0f * b - 6.0f * c) * a3 + (-18.0f + 12.0f * b + 6.0f * c) * x2 + (6.0f - 2.0f * b)) / 6.0f;
    if (a < 2.0f)
        return ((-b - 6.0f * c) * a3 + (6.0f * b + 30.0f * c) * x2 + (-12.0f * b - 48.0f * c) * a +
                (8.0f * b + 24.0f * c)) /
               6.0f;
    return 0.0f;
}

float mitchell(float x) { return cubic(x, 1.0f / 3.0f, 1.0f / 3.0f); }
float catmullrom(float x) { return cubic(x, 0.0f, 0.5f); }

float sinc(float x) {
    float px = x * PI;
    // Near zero the quotient would become 0/0, so the first terms of the series, 1 - p2/6 +
    // p2*p2/120, stand in for it.
    if (std::fabs(px) < 0.01f) {
        float p2 = px * px;
        return 1.0f + p2 * (p2 / 120.0f - 1.0f / 6.0f);
    }
    return std::sin(px) / px;
}

// Values this small are noise of the window's tail; dropping them keeps
// tap lists short.
float clean(float v) { return std::fabs(v) < 0.0000125f ? 0.0f : v; }

// Takes x as a fraction of the half-width: the three constants add up to 1 at the centre and leave
// about 0.007 at the edge.
float blackman_window(float x) {
    return 0.42659071f + 0.49656062f * std::cos(PI * x) + 0.07684867f * std::cos(2.0f * PI * x);
}

// At whole distances the sine is not exactly zero in single precision; clean() turns that residue
// into a true 0.
float lanczos(float x, float n) { return std::fabs(x) < n ? clean(sinc(x) * sinc(x / n)) : 0.0f; }

float lanczos3(float x) { return lanczos(x, 3.0f); }
float lanczos4(float x) { return lanczos(x, 4.0f); }
float lanczos6(float x) { return lanczos(x, 6.0f); }
float lanczos12(float x) { return lanczos(x, 12.0f); }

float blackman(float x) { return std::fabs(x) < 3.0f ? clean(sinc(x) * blackman_window(x / 3.0f)) : 0.0f; }

// Modified Bessel function of the first kind, order 0.
double bessel_i0(double x) {
    // Sums the squares of (x/2)^k / k! until a term no longer matters in double precision. For x =
    // 2 the terms are 1, 1, 0.25, 0.028 and so on, about 2.28 in all. The negated test also ends
    // the loop on NaN.
    double sum = 0.0, half = x / 2.0, power = 1.0, factorial = 1.0;
    for (int k = 0;; ++k) {
        if (k > 0) {
            power *= half;
            factorial *= k;
        }
        double term = (power / factorial) * (power / factorial);
        sum += term;
        if (!(term > 1e-16 * sum))
            return sum;
    }
}

// Kaiser's shape parameter for 40 dB attenuation:
// exp(0.4 ln(0.58417 (40 - 20.96))) + 0.07886 (40 - 20.96) in single precision.
constexpr float KAISER_ALPHA = 4.1225877f;

float kaiser(float x) {
    // Keeps the square root's argument from going negative, and sends NaN to 0 as well.
    if (!(std::fabs(x) < 3.0f))
        return 0.0f;
    float r = x / 3.0f;
    double window = bessel_i0(KAISER_ALPHA * std::sqrt(1.0 - double(r) * r)) / bessel_i0(KAISER_ALPHA);
    return clean(sinc(x) * float(window));
}

float gaussian(float x) {
    if (!(std::fabs(x) < 1.25f))
        return 0.0f;
    return clean(std::exp(-2.0f * x * x) * std::sqrt(2.0f / PI) * blackman_window(x / 1.25f));
}

// The two pieces meet at 0.5 with the value 0.5 for any r, and the outer one ends at 0 at 1.5. The
// centre is (r + 1) / 2: r = 1 gives 1 there and 0 at distance 1, while r = 0.5 gives the same
// curve as bell().
float quadratic(float x, float r) {
    float a = std::fabs(x);
    if (a <= 0.5f)
        return -2.0f * r * (x * x) + 0.5f * (r + 1.0f);
    if (a < 1.5f)
        return r * (x * x) + (-2.0f * r - 0.5f) * a + 0.75f * (r + 1.0f);
    return 0.0f;
}

float quadratic_interp(float x) { return quadratic(x, 1.0f); }
float quadratic_approx(float x) { return quadratic(x, 0.5f); }
float quadratic_mix(float x) { return quadratic(x, 0.8f); }

// The third column is the distance past which the function returns 0 and sets how far tap lists
// reach, so it must change together with its function.
const ResampleFilter FILTERS[NUM_RESAMPLE_FILTERS] = {
    {"box", box, 0.5f},
    {"tent", tent, 1.0f},
    {"bell", bell, 1.5f},
    {"b-spline", b_spline, 2.0f},
    {"mitchell", mitchell, 2.0f},
    {"lanczos3", lanczos3, 3.0f},
    {"blackman", blackman, 3.0f},
    {"lanczos4", lanczos4, 4.0f},
    {"lanczos6", lanczos6, 6.0f},
    {"lanczos12", lanczos12, 12.0f},
    {"kaiser", kaiser, 3.0f},
    {"gaussian", gaussian, 1.25f},
    {"catmullrom", catmullrom, 2.0f},
    {"quadratic_interp", quadratic_interp, 1.5f},
    {"quadratic_approx", quadratic_approx, 1.5f},
    {"quadratic_mix", quadratic_mix, 1.5f},
};

}  // namespace

const ResampleFilter* resample_filters() { return FILTERS; }

// The name must not be null, as strcmp reads it; ChannelResampler puts the default in place of a
// null name first. The result points into the static table and stays valid.
const ResampleFilter* find_resample_filter(const char* name) {
    for (const ResampleFilter& filter : FILTERS)
        if (std::strcmp(filter.name, name) == 0)
            return &filter;
    return nullptr;
}

}  // namespace talvik
