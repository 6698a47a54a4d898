// The channel resampler on its own: filters, tap lists, edge modes, axis
// order, the row cache, and results compared bit for bit with a direct
// evaluation of the two passes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "picture/resample/ChannelResampler.h"
#include "picture/resample/ResampleFilter.h"
#include "picture/resample/RowFilter.h"
#include "picture/resample/TapList.h"

using namespace talvik;

namespace {

// The samples lie in [0, 1). The engine is seeded with the given number, so a failing case sees
// the same data on every run of the same build.
std::vector<float> random_samples(size_t count, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> dist(0.0f, 1.0f);
    std::vector<float> v(count);
    for (float& s : v)
        s = dist(rng);
    return v;
}

// Fields not set here keep the defaults of ResamplerSetup, so a test changes just the extra ones
// it needs on the returned copy. A null filter name is accepted: the Status test expects
// RESAMPLE_OK with it.
ResamplerSetup make_setup(int sw, int sh, int tw, int th, const char* filter = nullptr, int channels = 1) {
    ResamplerSetup setup;
    setup.source_width = sw;
    setup.source_height = sh;
    setup.target_width = tw;
    setup.target_height = th;
    setup.channels = channels;
    setup.filter_name = filter;
    return setup;
}

// Streams a whole picture (rows of sw * channels samples) through a resampler.
std::vector<float> run(ChannelResampler& r, const std::vector<float>& source, int sw, int sh, int tw, int th,
                       int channels) {
    std::vector<float> out;
    size_t row = size_t(sw) * channels;
    for (int y = 0; y < sh; ++y) {
        // EXPECT rather than ASSERT, because gtest's ASSERT macros need a function returning void.
        // Pulling until null after each push copies finished rows out before the next one goes in,
        // so the resampler never has to hold a backlog of output.
        EXPECT_TRUE(r.push_row(source.data() + y * row));
        while (const float* p = r.pull_row())
            out.insert(out.end(), p, p + size_t(tw) * channels);
    }
    // Catches missing or surplus target rows, which the loop above would otherwise accept without
    // complaint.
    EXPECT_EQ(out.size(), size_t(tw) * th * channels);
    return out;
}

// Stricter than comparing with ==: 0.0f and -0.0f count as different, and two NaNs with the same
// bits count as equal. The sizes are compared first so that memcmp never reads past the shorter
// vector.
bool same_bits(const std::vector<float>& a, const std::vector<float>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

}  // namespace

TEST(ResampleFilter, TableOrderAndExactNames) {
    // Index i ties this array to supports and to the filter table, so a filter added or moved in
    // the table needs the same change in both arrays.
    const char* names[] = {"box",          "tent",     "bell",       "b-spline",         "mitchell",
                           "lanczos3",     "blackman", "lanczos4",   "lanczos6",         "lanczos12",
                           "kaiser",       "gaussian", "catmullrom", "quadratic_interp", "quadratic_approx",
                           "quadratic_mix"};
    const float supports[] = {0.5f, 1.0f,  1.5f, 2.0f,  2.0f, 3.0f, 3.0f, 4.0f,
                              6.0f, 12.0f, 3.0f, 1.25f, 2.0f, 1.5f, 1.5f, 1.5f};
    for (int i = 0; i < NUM_RESAMPLE_FILTERS; ++i) {
        const ResampleFilter& f = resample_filters()[i];
        EXPECT_STREQ(f.name, names[i]);
        EXPECT_EQ(f.support, supports[i]) << names[i];
        // Comparing addresses shows that the lookup returns the table's own entry and not a copy.
        EXPECT_EQ(find_resample_filter(names[i]), &f);
    }
    // The lookup must match the whole name and its case: a capital, a missing digit, a trailing
    // space and an empty string all give null.
    for (const char* unknown : {"Lanczos4", "lanczos", "lanczos4 ", "", "LANCZOS4"})
        EXPECT_EQ(find_resample_filter(unknown), nullptr) << unknown;
    EXPECT_STREQ(DEFAULT_RESAMPLE_FILTER, "lanczos4");
}

TEST(ResampleFilter, ValuesAtKnownPoints) {
    // The two box rows fix a half-open interval: -0.5 is inside and 0.5 is outside, so a sample
    // exactly on the border of two neighbouring boxes counts once. The tent row is 1 - 0.25 =
    // 0.75. At 11.99 the lanczos12 product is only about 7e-7 in size, which the 2e-6 tolerance
    // below accepts as 0.
    struct Case {
        const char* filter;
        float x;
        float expected;
    } cases[] = {
        {"box", -0.5f, 1.0f},
        {"box", 0.5f, 0.0f},
        {"tent", 0.25f, 0.75f},
        {"tent", -1.0f, 0.0f},
        {"bell", 0.0f, 0.75f},
        {"bell", 1.0f, 0.125f},
        {"b-spline", 0.0f, 2.0f / 3.0f},
        {"b-spline", 1.0f, 1.0f / 6.0f},
        {"mitchell", 0.0f, 8.0f / 9.0f},
        {"catmullrom", 0.0f, 1.0f},
        {"catmullrom", 1.0f, 0.0f},
        {"lanczos4", 0.0f, 1.0f},
        {"lanczos3", 3.0f, 0.0f},
        {"lanczos12", 11.99f, 0.0f},
        {"quadratic_interp", 0.0f, 1.0f},
        {"quadratic_approx", 0.0f, 0.75f},
        {"quadratic_mix", 0.0f, 0.9f},
        {"quadratic_interp", 1.5f, 0.0f},
        {"gaussian", 1.25f, 0.0f},
        {"kaiser", 0.0f, 1.0f},
        {"blackman", 0.0f, 1.0f},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(find_resample_filter(c.filter)->function(c.x), c.expected, 2e-6f) << c.filter << "(" << c.x << ")";
    // The Kaiser shape parameter is the single-precision value of its formula.
    float alpha = std::exp(0.4f * std::log(0.58417f * (40.0f - 20.96f))) + 0.07886f * (40.0f - 20.96f);
    // Worked through: 40 - 20.96 = 19.04, the power term gives about 2.621 and the linear term
    // about 1.5015, together 4.1226. Every literal carries an f suffix so that the float overloads
    // of exp and log are chosen; one double literal would widen the arithmetic and could change
    // the last bits that this exact comparison checks.
    EXPECT_EQ(alpha, 4.1225877f);
    // Every filter is symmetric (box aside) and zero from its support on.
    for (int i = 0; i < NUM_RESAMPLE_FILTERS; ++i) {
        const ResampleFilter& f = resample_filters()[i];
        // The factor steps just outside the support, for example to 4.0004 for lanczos4, where the
        // result has to be exactly 0 and not merely small.
        EXPECT_EQ(f.function(f.support * 1.0001f), 0.0f) << f.name;
        EXPECT_EQ(f.function(-f.support * 1.0001f), 0.0f) << f.name;
        // Box is left out because its interval includes -0.5 but not 0.5.
        if (std::strcmp(f.name, "box") == 0)
            continue;
        // The points are spread so that wide filters are tested inside their support; for narrow
        // ones the outer points merely compare 0 with 0.
        for (float x : {0.1f, 0.7f, 1.3f, 2.9f})
            EXPECT_EQ(f.function(x), f.function(-x)) << f.name << " at " << x;
    }
}

TEST(TapList, EdgeModes) {
    // Wrap is a true modulo: -7 + 2 * 5 = 3. Mirror treats its two ends differently. On the left j
    // becomes -j, so -1 gives 1 and sample 0 is not repeated; on the right it becomes 2n - 1 - j,
    // so 5 gives 4 and the last sample is repeated. It reflects once and then clamps: -9 gives 9
    // and then 4, and 20 gives -11 and then 0. With n = 1 every mode must end at 0.
    struct Case {
        EdgeMode mode;
        int j, n, expected;
    } cases[] = {
        {EDGE_WRAP, -1, 5, 4},   {EDGE_WRAP, -7, 5, 3},   {EDGE_WRAP, 5, 5, 0},   {EDGE_WRAP, 12, 5, 2},
        {EDGE_MIRROR, -1, 5, 1}, {EDGE_MIRROR, -9, 5, 4}, {EDGE_MIRROR, 5, 5, 4}, {EDGE_MIRROR, 6, 5, 3},
        {EDGE_MIRROR, 20, 5, 0}, {EDGE_CLAMP, -3, 5, 0},  {EDGE_CLAMP, 9, 5, 4},  {EDGE_CLAMP, 2, 5, 2},
        {EDGE_MIRROR, -1, 1, 0}, {EDGE_WRAP, -1, 1, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(edge_index(c.j, c.n, c.mode), c.expected) << "mode " << c.mode << " j " << c.j << " n " << c.n;
}

// Every list of every filter, shape and edge mode has valid indices, no
// zero weights, and weights that sum to 1.
TEST(TapList, WeightsSumToOne) {
    // n is the source length and m the target length. The shapes include one-sample sources and
    // targets, equal lengths, strong shrinking and enlarging, and filter scales and offsets away
    // from 1 and 0.
    struct Shape {
        int n, m;
        float scale, offset;
    } shapes[] = {
        {1, 3, 1, 0},     {3, 1, 1, 0},   {7, 7, 1, 0},          {10, 23, 1, 0},         {23, 10, 1, 0},
        {640, 480, 1, 0}, {100, 1, 1, 0}, {16, 64, 1.5f, 0.25f}, {64, 16, 0.75f, -0.5f}, {5, 1000, 1, 0},
    };
    for (int f = 0; f < NUM_RESAMPLE_FILTERS; ++f) {
        const ResampleFilter& filter = resample_filters()[f];
        for (const Shape& s : shapes)
            for (EdgeMode mode : {EDGE_WRAP, EDGE_MIRROR, EDGE_CLAMP}) {
                // The caller owns the returned lists, hence the unique_ptr. A null result means
                // failure and is checked before any list is read.
                std::unique_ptr<TapLists> lists(
                    build_tap_list(s.n, s.m, mode, filter.function, filter.support, s.scale, s.offset));
                ASSERT_TRUE(lists) << filter.name << " " << s.n << "->" << s.m;
                ASSERT_EQ(lists->count(), s.m);
                size_t total = 0;
                for (int i = 0; i < s.m; ++i) {
                    const TapList& list = (*lists)[i];
                    ASSERT_GT(list.count, 0u);
                    // Summed in double so that the check adds almost no rounding of its own to
                    // that of the float weights.
                    double sum = 0;
                    for (uint32_t t = 0; t < list.count; ++t) {
                        ASSERT_LT(list.taps[t].index, s.n);
                        ASSERT_NE(list.taps[t].weight, 0.0f);
                        sum += list.taps[t].weight;
                    }
                    // float rounding of the running sum grows with the count
                    EXPECT_NEAR(sum, 1.0, 1e-6 + 1e-8 * list.count)
                        << filter.name << " " << s.n << "->" << s.m << " mode " << mode << " list " << i;
                    total += list.count;
                }
                // The total matters beyond bookkeeping: AxisOrder below feeds total_taps() into
                // the cost of each pass order.
                EXPECT_EQ(lists->total_taps(), total);
            }
    }
}

TEST(TapList, LongListsAndBadInput) {
    // Shrinking 16384 samples to one with lanczos4 takes more than 65535 taps.
    const ResampleFilter* lanczos4 = find_resample_filter("lanczos4");
    // The lanczos4 support of 4 is stretched by the ratio 16384, giving 65536 samples on each side
    // of the centre and about 131072 taps. That is far more than there are source samples, so
    // under EDGE_CLAMP many taps share an index, and a 16-bit count could not hold the length.
    std::unique_ptr<TapLists> one(build_tap_list(16384, 1, EDGE_CLAMP, lanczos4->function, lanczos4->support, 1, 0));
    ASSERT_TRUE(one);
    EXPECT_GT((*one)[0].count, 65535u);
    double sum = 0;
    for (uint32_t t = 0; t < (*one)[0].count; ++t)
        sum += (*one)[0].taps[t].weight;
    // A flat bound, much tighter than the count-scaled one in WeightsSumToOne, which would allow
    // more than 6.5e-4 for a list this long.
    EXPECT_NEAR(sum, 1.0, 1e-5);

    // Each row breaks one rule: lengths must be positive, a source of 65537 is too long, and the
    // scale must be positive and not extreme. NaN needs its own row because every ordered
    // comparison with it is false, so a test such as scale <= 0 would let it through.
    struct Bad {
        int n, m;
        float scale;
    } bad[] = {{0, 4, 1}, {4, 0, 1}, {-3, 4, 1}, {65537, 4, 1}, {4, 4, 0}, {4, 4, -1}, {4, 4, NAN}, {4, 4, 1e8f}};
    for (const Bad& b : bad)
        EXPECT_EQ(build_tap_list(b.n, b.m, EDGE_CLAMP, lanczos4->function, lanczos4->support, b.scale, 0), nullptr)
            << b.n << "->" << b.m << " scale " << b.scale;
}

TEST(ChannelResampler, Status) {
    // Construction reports failure through status(), so callers have to look there before pushing
    // rows. The name differs from a valid one only in its capital letter.
    ChannelResampler bad_filter(make_setup(4, 4, 2, 2, "Lanczos4"));
    EXPECT_EQ(bad_filter.status(), RESAMPLE_BAD_FILTER);
    ChannelResampler empty(make_setup(0, 4, 2, 2));
    EXPECT_NE(empty.status(), RESAMPLE_OK);
    // 2^30 pixels of 4 channels make 2^32 samples in a row, which does not fit in 32 bits. The
    // check is EXPECT_NE because only failure is required here, not a particular code.
    ChannelResampler too_wide(make_setup(4, 4, 1 << 30, 2, nullptr, 4));
    EXPECT_NE(too_wide.status(), RESAMPLE_OK);
    ChannelResampler fine(make_setup(4, 4, 2, 2));
    EXPECT_EQ(fine.status(), RESAMPLE_OK);
}

// The cost rule: horizontal first costs x_ops * source height + 4/3 y_ops *
// target width, vertical first 4/3 y_ops * source width + x_ops * target height.
TEST(ChannelResampler, AxisOrder) {
    struct Case {
        int sw, sh, tw, th;
        bool vertical_first;
    } cases[] = {
        {4096, 4096, 1024, 1024, false},  // shrinking both: fewer rows to filter after the first pass
        {1920, 1080, 3840, 2160, true},   // enlarging both: filter the narrow rows vertically first
        {1000, 10, 10, 10, false},        // only the width shrinks
        {10, 1000, 10, 10, true},         // only the height shrinks
        {8, 8, 8, 8, false},              // equal costs, equal widths
    };
    for (const Case& c : cases) {
        ChannelResampler r(make_setup(c.sw, c.sh, c.tw, c.th));
        ASSERT_EQ(r.status(), RESAMPLE_OK);
        // The counts come from the lists actually built, so the costs include whatever the filter
        // and edge handling did to them. They are 64-bit, which keeps the products below from
        // overflowing int.
        uint64_t x_ops = r.horizontal_taps()->total_taps(), y_ops = r.vertical_taps()->total_taps();
        // Multiplying by 4 before dividing by 3 keeps the integer rounding small. For 4096x4096 to
        // 1024x1024 both counts are the same T: horizontal first costs about T * (4096 + 1365) =
        // 5461T and vertical first T * (5461 + 1024) = 6485T, so horizontal wins.
        uint64_t h_cost = x_ops * c.sh + 4 * y_ops * c.tw / 3;
        uint64_t v_cost = 4 * y_ops * c.sw / 3 + x_ops * c.th;
        EXPECT_EQ(r.vertical_first(), c.vertical_first)
            << c.sw << "x" << c.sh << "->" << c.tw << "x" << c.th << " costs " << h_cost << " " << v_cost;
        // On equal costs, vertical goes first only if the source is narrower than the target. The
        // 8x8 case ties with equal widths and therefore stays horizontal first.
        EXPECT_EQ(r.vertical_first(), v_cost < h_cost || (v_cost == h_cost && c.sw < c.tw));
    }
}

// The streamed result equals the two passes evaluated directly from the tap
// lists, in the same order of additions, bit for bit; and interleaving
// channels changes no bit of any channel.
TEST(ChannelResampler, MatchesDirectEvaluationAndChannelsAreIndependent) {
    struct Case {
        int sw, sh, tw, th;
        const char* filter;
        EdgeMode mode;
        float scale, offset;
    } cases[] = {
        {37, 29, 11, 13, "lanczos4", EDGE_CLAMP, 1, 0},        {11, 13, 37, 29, "lanczos4", EDGE_CLAMP, 1, 0},
        {40, 5, 13, 17, "mitchell", EDGE_MIRROR, 1, 0},        {5, 40, 17, 13, "lanczos12", EDGE_WRAP, 1, 0},
        {16, 16, 16, 16, "kaiser", EDGE_CLAMP, 1, 0},          {9, 31, 30, 8, "box", EDGE_CLAMP, 1, 0},
        {21, 19, 14, 25, "gaussian", EDGE_MIRROR, 1.3f, 0.4f}, {1, 1, 3, 3, "lanczos4", EDGE_CLAMP, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.filter) + " " + std::to_string(c.sw) + "x" + std::to_string(c.sh) + "->" +
                     std::to_string(c.tw) + "x" + std::to_string(c.th));
        const int channels = 4;
        // The seed depends on the case's sizes, so cases get different but repeatable data.
        std::vector<float> source = random_samples(size_t(c.sw) * c.sh * channels, c.sw * 31 + c.th);

        ResamplerSetup setup = make_setup(c.sw, c.sh, c.tw, c.th, c.filter, channels);
        setup.edge_mode = c.mode;
        setup.horizontal_filter_scale = setup.vertical_filter_scale = c.scale;
        setup.horizontal_source_offset = setup.vertical_source_offset = c.offset;
        ChannelResampler interleaved(setup);
        ASSERT_EQ(interleaved.status(), RESAMPLE_OK);
        std::vector<float> together = run(interleaved, source, c.sw, c.sh, c.tw, c.th, channels);
        // Once every source row is in and every target row is out, pulling gives null and a
        // further push is refused instead of starting a new picture.
        EXPECT_EQ(interleaved.pull_row(), nullptr);
        EXPECT_FALSE(interleaved.push_row(source.data()));

        // Direct evaluation: each output is a sum of products in tap order.
        const TapLists& hl = *interleaved.horizontal_taps();
        // Both references point at lists reached through interleaved, which therefore has to
        // outlive every use of them, including the borrowing resamplers further down.
        const TapLists& vl = *interleaved.vertical_taps();
        auto at = [&](int x, int y, int ch) { return source[(size_t(y) * c.sw + x) * channels + ch]; };
        std::vector<float> direct;
        for (int y = 0; y < c.th; ++y)
            for (int x = 0; x < c.tw; ++x)
                for (int ch = 0; ch < channels; ++ch) {
                    // The first product is assigned, not added to 0. Adding it to 0 would turn a
                    // product of -0.0f into +0.0f, and the comparison of bits would see that.
                    auto horizontal = [&](int sy) {
                        float s = 0;
                        for (uint32_t t = 0; t < hl[x].count; ++t)
                            s = t == 0 ? at(hl[x].taps[t].index, sy, ch) * hl[x].taps[t].weight
                                       : s + at(hl[x].taps[t].index, sy, ch) * hl[x].taps[t].weight;
                        return s;
                    };
                    float v = 0;
                    // Both orders give the same sum on paper, but float addition is not
                    // associative, so the grouping changes the last bits. The direct evaluation
                    // has to follow the order that the resampler chose for this case.
                    if (interleaved.vertical_first()) {
                        // column sums first, then across them
                        for (uint32_t u = 0; u < hl[x].count; ++u) {
                            int sx = hl[x].taps[u].index;
                            float col = 0;
                            for (uint32_t t = 0; t < vl[y].count; ++t)
                                col = t == 0 ? at(sx, vl[y].taps[t].index, ch) * vl[y].taps[t].weight
                                             : col + at(sx, vl[y].taps[t].index, ch) * vl[y].taps[t].weight;
                            v = u == 0 ? col * hl[x].taps[u].weight : v + col * hl[x].taps[u].weight;
                        }
                    } else {
                        // Here each vertical tap weights a finished horizontal sum of one source
                        // row. It is computed anew for every tap, which is slow but leaves no
                        // caching in the reference result.
                        for (uint32_t t = 0; t < vl[y].count; ++t)
                            v = t == 0 ? horizontal(vl[y].taps[t].index) * vl[y].taps[t].weight
                                       : v + horizontal(vl[y].taps[t].index) * vl[y].taps[t].weight;
                    }
                    // Pushed by row, then column, then channel, the same interleaved layout that
                    // run() collects.
                    direct.push_back(v);
                }
        // Exact equality also relies on both sides rounding the product before the addition; a
        // fused multiply-add on one side alone could change bits.
        EXPECT_TRUE(same_bits(together, direct));

        // Each channel alone, with borrowed lists.
        for (int ch = 0; ch < channels; ++ch) {
            std::vector<float> plane(size_t(c.sw) * c.sh);
            for (size_t k = 0; k < plane.size(); ++k)
                plane[k] = source[k * channels + ch];
            // A copy, so that the borrowed pointers set below stay out of setup, which is used
            // again for the three-channel run.
            ResamplerSetup single = setup;
            single.channels = 1;
            single.borrowed_horizontal_taps = &hl;
            single.borrowed_vertical_taps = &vl;
            ChannelResampler alone(single);
            ASSERT_EQ(alone.status(), RESAMPLE_OK);
            std::vector<float> got = run(alone, plane, c.sw, c.sh, c.tw, c.th, 1);
            std::vector<float> expected(got.size());
            // Picks channel ch out of the four-channel result, so this compares two runs of the
            // resampler and not a run with the direct evaluation.
            for (size_t k = 0; k < expected.size(); ++k)
                expected[k] = together[k * channels + ch];
            EXPECT_TRUE(same_bits(got, expected)) << "channel " << ch;
        }
        // Three interleaved channels (the generic loop) agree as well.
        std::vector<float> three(size_t(c.sw) * c.sh * 3);
        for (size_t k = 0; k < size_t(c.sw) * c.sh; ++k)
            for (int ch = 0; ch < 3; ++ch)
                three[k * 3 + ch] = source[k * channels + ch];
        // No lists are borrowed here, so this resampler works from its own, built from the same
        // settings.
        ResamplerSetup setup3 = setup;
        setup3.channels = 3;
        ChannelResampler r3(setup3);
        std::vector<float> got3 = run(r3, three, c.sw, c.sh, c.tw, c.th, 3);
        std::vector<float> expected3;
        for (size_t k = 0; k < size_t(c.tw) * c.th; ++k)
            for (int ch = 0; ch < 3; ++ch)
                expected3.push_back(together[k * channels + ch]);
        EXPECT_TRUE(same_bits(got3, expected3));
    }
}

TEST(ChannelResampler, PullsWaitForTheirRowsAndOutputIsClamped) {
    // The width stays at 4 and only the height doubles, so the target has 16 rows.
    ResamplerSetup setup = make_setup(4, 8, 4, 16, "lanczos4");
    setup.sample_low = 0.0f;
    setup.sample_high = 1.0f;
    ChannelResampler r(setup);
    ASSERT_EQ(r.status(), RESAMPLE_OK);
    EXPECT_EQ(r.pull_row(), nullptr);  // nothing pushed yet
    // A sharp edge: lanczos rings past 0 and 1, which the range cuts off.
    std::vector<float> source(4 * 8);
    // The vector starts zeroed, so rows 0 to 3 are 0 and rows 4 to 7 are 1: the edge runs across
    // the picture and is met by the vertical filter.
    for (int y = 4; y < 8; ++y)
        for (int x = 0; x < 4; ++x)
            source[y * 4 + x] = 1.0f;
    int pulled = 0;
    bool hit_low = false, hit_high = false;
    for (int y = 0; y < 8; ++y) {
        ASSERT_TRUE(r.push_row(source.data() + y * 4));
        while (const float* row = r.pull_row()) {
            ++pulled;
            for (int x = 0; x < 4; ++x) {
                EXPECT_GE(row[x], 0.0f);
                EXPECT_LE(row[x], 1.0f);
                // Exact comparison is right here, because a value cut off at the range becomes the
                // bound itself.
                hit_low |= row[x] == 0.0f;
                hit_high |= row[x] == 1.0f;
            }
        }
        // The last target rows depend on source row 7, so the full 16 must not appear before that
        // row has been pushed.
        if (y < 7) {
            EXPECT_LT(pulled, 16);
        }
    }
    EXPECT_EQ(pulled, 16);
    EXPECT_TRUE(hit_low && hit_high);
}

// Rows that no tap names are still pushed, from the first to the last; a
// band of target rows asks for only the rows it needs and gives the whole
// picture's rows to the bit.
TEST(ChannelResampler, UnusedRowsAreTakenAndBandsAskForTheirOwn) {
    // Shrinking 40 rows to 10 puts the target centres 4 source rows apart. The tent's reach of 1
    // is stretched by 4 and then scaled by 0.25, back to about 1 row on each side, so there are
    // source rows between centres that no tap uses.
    ResamplerSetup setup = make_setup(6, 40, 6, 10, "tent");
    setup.vertical_filter_scale = 0.25f;  // taps near the centres alone
    setup.vertical_source_offset = -6.0f;
    std::vector<float> source(6 * 40);
    for (size_t i = 0; i < source.size(); ++i)
        source[i] = float(i % 17) / 16.0f;
    ChannelResampler whole(setup);
    ASSERT_EQ(whole.status(), RESAMPLE_OK);
    // Without a band the range is the whole source, whatever rows the taps use, so a caller can
    // push every row without consulting the lists.
    EXPECT_EQ(whole.first_source_row(), 0);
    EXPECT_EQ(whole.source_row_end(), 40);
    std::vector<float> expected = run(whole, source, 6, 40, 6, 10, 1);
    EXPECT_FALSE(whole.push_row(source.data()));

    // The band is half-open: target rows 3, 4, 5 and 6.
    setup.target_row_begin = 3;
    setup.target_row_end = 7;
    ChannelResampler band(setup);
    ASSERT_EQ(band.status(), RESAMPLE_OK);
    EXPECT_GT(band.first_source_row(), 0);
    EXPECT_LT(band.source_row_end(), 40);
    std::vector<float> rows;
    // y is a row number in the whole source, so the first push must be first_source_row() and not
    // row 0; the rest follow without gaps up to source_row_end().
    for (int y = band.first_source_row(); y < band.source_row_end(); ++y) {
        ASSERT_TRUE(band.push_row(source.data() + y * 6));
        while (const float* p = band.pull_row())
            rows.insert(rows.end(), p, p + 6);
    }
    // Four rows of 6 samples, from sample 18 up to but not including 42 of the full result.
    EXPECT_TRUE(same_bits(rows, std::vector<float>(expected.begin() + 3 * 6, expected.begin() + 7 * 6)));
}

TEST(ChannelResampler, CacheFullIsReported) {
    // Every one of 20000 rows feeds the single target row, so they must all be
    // held at once; the cache has room for 16384.
    ChannelResampler r(make_setup(1, 20000, 1, 1, "box"));
    ASSERT_EQ(r.status(), RESAMPLE_OK);
    float sample = 0.5f;
    // Nothing can be released along the way, because the only target row is not complete until the
    // last source row arrives.
    for (int y = 0; y < MAX_CACHED_ROWS; ++y)
        ASSERT_TRUE(r.push_row(&sample)) << y;
    // Fewer than 20000 rows have been pushed, so this refusal comes from the full cache and not
    // from the end of the picture. The status has to tell the two apart, and it changes from
    // RESAMPLE_OK only now.
    EXPECT_FALSE(r.push_row(&sample));
    EXPECT_EQ(r.status(), RESAMPLE_CACHE_FULL);
}

TEST(RowFilter, WeightedRowSumOrder) {
    // Any tap count and length: equal to summing in tap order one at a time.
    for (uint32_t taps = 1; taps <= 11; ++taps)
        for (int length : {1, 3, 4, 7, 16, 33}) {
            // All rows share one block, and row t starts at t * length. The pointers collected
            // below stay valid because data is not resized afterwards.
            std::vector<float> data = random_samples(size_t(taps) * length, taps * 100 + length);
            std::vector<float> weights = random_samples(taps, taps);
            std::vector<const float*> rows;
            for (uint32_t t = 0; t < taps; ++t)
                rows.push_back(data.data() + t * length);
            std::vector<float> out(length), expected(length);
            weighted_row_sum(out.data(), rows.data(), weights.data(), taps, length);
            for (int k = 0; k < length; ++k) {
                // Starts from the first product and adds the others strictly in tap order. An
                // implementation may take several taps per step, but it must not add them to each
                // other first, since that regrouping would change the rounding.
                float s = rows[0][k] * weights[0];
                for (uint32_t t = 1; t < taps; ++t)
                    s = s + rows[t][k] * weights[t];
                expected[k] = s;
            }
            EXPECT_TRUE(same_bits(out, expected)) << taps << " taps, length " << length;
        }
}
