// The fast forms of the solvers and the acceptance test against their plain forms
// (plain_forms.cpp, the code as first written), bit for bit, from the same record state: every
// result, every output and every field of the records and of the diagnostics. The inputs go
// where the vector forms have edges of their own: sizes that fill no whole group of four, NaN,
// infinities, signed zeros, huge and tiny values, singular and degenerate sets.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "core/algo_records.h"
#include "core/constants.h"
#include "core/tuning.h"
#include "calib/assess_fit.h"
#include "calib/cal_collect.h"
#include "calib/cal_diag.h"
#include "calib/fit_ellipsoid.h"
#include "calib/fit_sphere.h"
#include "calib/invert_matrix.h"
#include "tests/support/golden_hash.h"
#include "tests/calib/plain_forms.h"
#include "tests/support/field_samples.h"
#include "tests/support/fresh.h"

namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();
const float kNaN = std::numeric_limits<float>::quiet_NaN();

// The draws run on from one test to the next, so the inputs a test sees depend on which tests ran
// before it in the same process. AcceptSample also saves and restores this value to replay draws.
uint32_t g_seed = 1u;
// A linear congruential step. The product and sum wrap modulo 2^32, which is well defined for
// unsigned numbers, so a given seed gives the same sequence on every machine; from seed 1 the
// first value is 1664525 + 1013904223 = 1015568748.
uint32_t next_random() {
    g_seed = g_seed * 1664525u + 1013904223u;
    return g_seed;
}
// Dropping the low 8 bits leaves 24, which a float holds without rounding, and 16777216 is 2^24,
// so the draw becomes a fraction from 0 up to 1. A draw of 0x80000000 gives 8388608 / 16777216 =
// 0.5, the middle between lo and hi.
float uniform(float lo, float hi) {
    return lo + (hi - lo) * static_cast<float>(next_random() >> 8) / 16777216.0f;
}

// A start state with every solver element and the diagnostics set to something recognisable,
// so that an element one form writes and the other does not shows.
void start_state() {
    // The reset has to come first, as the limits and fill patterns below are laid over it. A test
    // that needs other limits sets them after calling start_state.
    fresh::reset();
    const AlgoTuning& t = kTuning;
    algo_state.range_limit = t.range_limit[kSensorTypeMagnetometer];
    algo_params.sfi_xx_min = t.sfi_xx_min;
    algo_params.sfi_xx_max = t.sfi_xx_max;
    algo_params.sfi_yy_min = t.sfi_yy_min;
    algo_params.sfi_yy_max = t.sfi_yy_max;
    algo_params.sfi_zz_min = t.sfi_zz_min;
    algo_params.sfi_zz_max = t.sfi_zz_max;
    algo_params.sfi_yx_min = t.sfi_yx_min;
    algo_params.sfi_yx_max = t.sfi_yx_max;
    algo_params.sfi_zx_min = t.sfi_zx_min;
    algo_params.sfi_zx_max = t.sfi_zx_max;
    algo_params.sfi_zy_min = t.sfi_zy_min;
    algo_params.sfi_zy_max = t.sfi_zy_max;
    algo_params.radius_max = t.radius_max;
    algo_params.radius_min = t.radius_min;
    algo_params.radius_spread_max = t.radius_spread_max;
    // The 9 by 9 work matrices get a different number in every element: -3 to -83 in one, 5 to 85
    // in the other. A stray or misplaced write by one form therefore changes the hash.
    for (int k = 0; k < 81; ++k) {
        algo_state.solve_matrix[k] = -3.0f - static_cast<float>(k);
        algo_state.solve_inverse[k] = 5.0f + static_cast<float>(k);
    }
}

// The records are global, so the hash has to be taken right after the call under test and before
// the next start_state wipes them. Comparing two hashes stands in for comparing the records field
// by field.
uint64_t record_hash() {
    golden::Hash h;
    golden::add_state(h, algo_state);
    golden::add_params(h, algo_params);
    golden::add_attempt(h, cal_diag.attempt);
    return h.value();
}

// The length is read from x alone, so whoever fills a set must give y and z the same number of
// elements; the solvers get bare pointers and one count.
struct Columns {
    std::vector<float> x, y, z;
    int size() const { return static_cast<int>(x.size()); }
};

// Sample sets of the kinds the fits meet, and of the kinds they should survive.
std::vector<Columns> sample_sets() {
    // Gives 47 sets: 18 by size, 18 with a special value, 8 degenerate and 3 clouds. The positions
    // of the specials and the clouds come from next_random, so two calls give different sets.
    std::vector<Columns> sets;
    // Sizes 1 to 10 go through every remainder of a division by four. Among the large ones 300
    // fills 75 groups, 101 leaves one sample over and 299 leaves three.
    const int sizes[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 13, 20, 21, 37, 100, 101, 299, 300};
    const field_samples::FieldTruth truth{
        {12.0f, -25.0f, 8.0f},
        Matrix3{{1.04f, 0.02f, -0.01f, 0.02f, 0.97f, 0.015f, -0.01f, 0.015f, 1.0f}},
        45.0,
        0.3};
    for (int n : sizes) {
        const field_samples::SampleSet s = field_samples::make_samples(truth, n);
        sets.push_back({s.x, s.y, s.z});
    }
    // Specials planted in an otherwise good set of 23 (an odd size) and of 300.
    const float specials[] = {kNaN, kInf, -kInf, -0.0f, 0.0f, 1e20f, -1e20f, 1e-30f, 3e38f};
    // The finite extremes act through their squares: 1e20 and 3e38 overflow a float to infinity
    // when squared, and 1e-30 squared underflows to zero. A set of 23 is five groups of four and
    // three left over.
    for (int n : {23, 300}) {
        for (float v : specials) {
            const field_samples::SampleSet s = field_samples::make_samples(truth, n);
            Columns c{s.x, s.y, s.z};
            // The random index lets a special fall in a whole group or in the remainder; with 23
            // samples indexes 20 to 22 are the remainder.
            const size_t at = static_cast<size_t>(next_random() % static_cast<uint32_t>(n));
            (next_random() % 3 == 0 ? c.x : next_random() % 2 == 0 ? c.y : c.z)[at] = v;
            sets.push_back(c);
        }
    }
    // Degenerate: all equal, a plane, a line, all zero.
    for (int n : {7, 20}) {
        Columns same, plane, line, zero;
        for (int i = 0; i < n; ++i) {
            same.x.push_back(3.0f), same.y.push_back(-4.0f), same.z.push_back(5.0f);
            // Steps of 0.7 radians put the plane's points on a circle of radius 40 at z = 0, so
            // nothing in the set fixes a shape along z.
            const float a = static_cast<float>(i) * 0.7f;
            plane.x.push_back(40.0f * std::cos(a)), plane.y.push_back(40.0f * std::sin(a)),
                plane.z.push_back(0.0f);
            line.x.push_back(static_cast<float>(i)), line.y.push_back(2.0f * static_cast<float>(i)),
                line.z.push_back(-static_cast<float>(i));
            // The negative zero in y matters because -0 + -0 stays -0 while 0 + -0 is +0. A form
            // that starts its sum differently ends with another sign bit, which the bitwise
            // comparison sees.
            zero.x.push_back(0.0f), zero.y.push_back(-0.0f), zero.z.push_back(0.0f);
        }
        sets.push_back(same);
        sets.push_back(plane);
        sets.push_back(line);
        sets.push_back(zero);
    }
    // Random clouds, not on any ellipsoid.
    for (int n : {11, 64, 300}) {
        Columns c;
        for (int i = 0; i < n; ++i) {
            c.x.push_back(uniform(-80.0f, 80.0f));
            c.y.push_back(uniform(-80.0f, 80.0f));
            c.z.push_back(uniform(-80.0f, 80.0f));
        }
        sets.push_back(c);
    }
    return sets;
}

TEST(PlainForms, InvertMatrix) {
    for (int trial = 0; trial < 3000; ++trial) {
        // The first 40 trials run n through 0 to 11, the later ones through 2 to 9. The arrays
        // have room for nine rows and columns, so 10 and 11 rely on both functions turning the
        // size down before they index by it.
        const uint8_t n = static_cast<uint8_t>(trial < 40 ? trial % 12 : 2 + trial % 8);
        float src[81];
        for (float& v : src) v = uniform(-10.0f, 10.0f);
        for (int i = 0; i < 9; ++i) src[10 * i] = src[10 * i] + 30.0f;  // mostly well conditioned
        // Kinds 1 to 6 each spoil the matrix in one way; 0 and 7 leave it as drawn, so about a
        // quarter of the trials are ordinary inversions.
        const uint32_t kind = next_random() % 8;
        if (kind == 1) src[0] = 0.0f;                                   // a zero pivot to swap
        if (kind == 2) src[10] = 0.0f, src[19] = 0.0f;                  // zeros below a pivot
        if (kind == 3) src[next_random() % 81] = kNaN;
        if (kind == 4) src[next_random() % 81] = kInf;
        if (kind == 5) {
            for (int r = 0; r < 9; ++r) src[9 * r + 1] = 0.0f;          // a zero column: singular
        }
        if (kind == 6) src[0] = 1e-30f;
        float fast[81];
        float plain_dst[81];
        // Both outputs start with the same distinct numbers, -1 to -81. As all 81 elements are
        // compared, this also checks what each form leaves untouched, for a small n or after a
        // failure.
        for (int k = 0; k < 81; ++k) fast[k] = plain_dst[k] = -1.0f - static_cast<float>(k);
        const int a = invert_matrix(src, fast, n);
        const int b = plain::invert_matrix(src, plain_dst, n);
        ASSERT_EQ(a, b) << "trial " << trial;
        // memcmp is used because == would call two equal NaNs different and would take 0 and -0
        // for the same.
        ASSERT_EQ(std::memcmp(fast, plain_dst, sizeof fast), 0) << "trial " << trial << " n " << int(n);
    }
}

TEST(PlainForms, FitSphereAndEllipsoid) {
    for (const Columns& c : sample_sets()) {
        // Running with one sample fewer shifts the remainder of the groups of four and, for the
        // set of one sample, gives the empty input n = 0.
        for (int n : {c.size(), c.size() - 1}) {
            if (n < 0) continue;
            // Each call needs its own start_state. Otherwise the second form would begin from the
            // matrices and diagnostics the first one left, and the comparison would mean nothing.
            start_state();
            // Both forms start from the same -9 in every output, so if a failing fit writes an
            // output in one form and leaves it in the other, the comparison shows it.
            Vector3 ca{-9.0f, -9.0f, -9.0f};
            float ra = -9.0f;
            const int a = fit_sphere(c.x.data(), c.y.data(), c.z.data(), n, ca, ra);
            const uint64_t ha = record_hash();
            start_state();
            Vector3 cb{-9.0f, -9.0f, -9.0f};
            float rb = -9.0f;
            const int b = plain::fit_sphere(c.x.data(), c.y.data(), c.z.data(), n, cb, rb);
            ASSERT_EQ(a, b) << "n " << n;
            ASSERT_EQ(std::memcmp(&ca, &cb, sizeof ca), 0) << "n " << n;
            ASSERT_EQ(std::memcmp(&ra, &rb, sizeof ra), 0) << "n " << n;
            ASSERT_EQ(ha, record_hash()) << "n " << n;

            // The ellipsoid fit also starts afresh, so nothing the sphere fit wrote into the
            // records reaches it.
            start_state();
            Vector3 ea{-9.0f, -9.0f, -9.0f};
            Matrix3 ma{{-9.0f, -9.0f, -9.0f, -9.0f, -9.0f, -9.0f, -9.0f, -9.0f, -9.0f}};
            float pa = -9.0f;
            const int e1 = fit_ellipsoid(c.x.data(), c.y.data(), c.z.data(), n, ea, ma, pa);
            const uint64_t hea = record_hash();
            start_state();
            Vector3 eb{-9.0f, -9.0f, -9.0f};
            Matrix3 mb{{-9.0f, -9.0f, -9.0f, -9.0f, -9.0f, -9.0f, -9.0f, -9.0f, -9.0f}};
            float pb = -9.0f;
            const int e2 = plain::fit_ellipsoid(c.x.data(), c.y.data(), c.z.data(), n, eb, mb, pb);
            ASSERT_EQ(e1, e2) << "n " << n;
            ASSERT_EQ(std::memcmp(&ea, &eb, sizeof ea), 0) << "n " << n;
            ASSERT_EQ(std::memcmp(&ma, &mb, sizeof ma), 0) << "n " << n;
            ASSERT_EQ(std::memcmp(&pa, &pb, sizeof pa), 0) << "n " << n;
            ASSERT_EQ(hea, record_hash()) << "n " << n;
        }
    }
}

TEST(PlainForms, AssessFit) {
    const std::vector<Columns> sets = sample_sets();
    for (int trial = 0; trial < 1500; ++trial) {
        const Columns& c = sets[static_cast<size_t>(trial) % sets.size()];
        // Every fifth trial takes 0 to 3 samples off the count. For the smallest sets this goes to
        // zero or below, as 1 - 3 = -2, so both forms must also agree on a count that is not
        // positive.
        const int n = trial % 5 == 0 ? c.size() - static_cast<int>(next_random() % 4) : c.size();
        Vector3 centre{uniform(10.0f, 14.0f), uniform(-27.0f, -23.0f), uniform(6.0f, 10.0f)};
        // Elements 1, 2 and 5, above the diagonal, are zero, which is the lower-triangular shape
        // assess_fit expects; kind 1 below breaks just this.
        Matrix3 m{{uniform(0.9f, 1.1f), 0.0f, 0.0f, uniform(-0.08f, 0.08f), uniform(0.9f, 1.1f),
                   0.0f, uniform(-0.2f, 0.2f), uniform(-0.2f, 0.2f), uniform(0.9f, 1.1f)}};
        float radius = uniform(30.0f, 55.0f);
        // Kinds 1 to 6 change the arguments and kinds 7 and 8 the limits in prepare; 0 and 9 leave
        // the trial as drawn.
        const uint32_t kind = next_random() % 10;
        if (kind == 1) m.m[2] = 1e-9f;          // refused: not lower-triangular
        if (kind == 2) centre.y = kNaN;
        if (kind == 3) radius = kNaN;
        if (kind == 4) m.m[4] = kNaN;
        if (kind == 5) centre.x = 3000.0f;      // beyond the range
        if (kind == 6) m.m[0] = 1.1f;           // exactly at a bound
        // The changed limits have to be set again for the second form, because start_state puts
        // the tuning's values back. Keeping both steps in one lambda gives the two forms the same
        // limits.
        auto prepare = [kind]() {
            start_state();
            // No number compares greater than infinity, so even an infinite spread does not exceed
            // this limit.
            if (kind == 7) algo_params.radius_spread_max = kInf;
            if (kind == 8) algo_params.radius_max = 1e30f, algo_params.radius_spread_max = 1e30f;
        };
        prepare();
        const int a = assess_fit(c.x.data(), c.y.data(), c.z.data(), n, centre, m, radius);
        const uint64_t ha = record_hash();
        prepare();
        const int b = plain::assess_fit(c.x.data(), c.y.data(), c.z.data(), n, centre, m, radius);
        ASSERT_EQ(a, b) << "trial " << trial;
        ASSERT_EQ(ha, record_hash()) << "trial " << trial;
    }
}

TEST(PlainForms, AcceptSample) {
    const std::vector<Columns> sets = sample_sets();
    for (int trial = 0; trial < 4000; ++trial) {
        const Columns& c = sets[static_cast<size_t>(trial) % sets.size()];
        // The spacing is drawn in here for kinds 3 to 6, so two calls give the same records only
        // if g_seed has the same value before each.
        auto prepare = [&]() {
            start_state();
            algo_params.tilt_step_min = 4.0f;
            const uint32_t kind = static_cast<uint32_t>(trial) % 7;
            // Every ordered comparison with NaN is false, so a test written as "less than" and one
            // written as "not at least" part ways here.
            algo_params.sample_spacing_min = kind == 0   ? kNaN
                                             : kind == 1 ? 0.0f
                                             : kind == 2 ? 60.0f
                                                         : uniform(0.3f, 8.0f);
            // The largest set has 300 samples, so the record's sample buffers must hold at least
            // that many.
            algo_state.sample_count = static_cast<int16_t>(c.size());
            for (int i = 0; i < c.size(); ++i) {
                algo_state.samples_x[i] = c.x[static_cast<size_t>(i)];
                algo_state.samples_y[i] = c.y[static_cast<size_t>(i)];
                algo_state.samples_z[i] = c.z[static_cast<size_t>(i)];
            }
            algo_state.sample_mean[0] = 12.0f;
            algo_state.sample_mean[1] = -25.0f;
            algo_state.sample_mean[2] = 8.0f;
            algo_state.last_pitch = 1.0f;
            algo_state.last_roll = -2.0f;
        };
        const uint32_t seed = g_seed;
        // A sample near one of the buffered ones, or anywhere.
        const size_t near = static_cast<size_t>(next_random() % static_cast<uint32_t>(c.size()));
        // Even trials stay within 2 of a buffered sample on each axis, where the spacing test
        // decides; odd ones may land far from all of them. A buffered NaN or infinity carries over
        // into the new sample.
        const Vector3 v = trial % 2 == 0
                              ? Vector3{c.x[near] + uniform(-2.0f, 2.0f), c.y[near] + uniform(-2.0f, 2.0f),
                                        c.z[near] + uniform(-2.0f, 2.0f)}
                              : Vector3{uniform(-70.0f, 90.0f), uniform(-90.0f, 70.0f), uniform(-70.0f, 90.0f)};
        const float o[3] = {0.0f, uniform(-30.0f, 30.0f), uniform(-30.0f, 30.0f)};
        // Going back to the saved seed before each prepare makes both forms see the same spacing.
        g_seed = seed;
        prepare();
        const int a = cal_accept_sample(v, o);
        const uint64_t ha = record_hash();
        g_seed = seed;
        prepare();
        const int b = plain::cal_accept_sample(v, o);
        ASSERT_EQ(a, b) << "trial " << trial;
        ASSERT_EQ(ha, record_hash()) << "trial " << trial;
    }
}

}  // namespace
