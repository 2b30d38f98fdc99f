// The shortcuts the sample step takes must decide and compute exactly as the plain forms do:
// the squared-distance bounds that stand in for a rounded square root, and the caches in the
// record that must follow every change of their inputs, also a direct write into the record.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "algo/algo.h"
#include "core/algo_records.h"
#include "algo/cal_file.h"
#include "core/fp.h"
#include "calib/accuracy.h"
#include "calib/cal_collect.h"
#include "calib/root_bounds.h"
#include "orient/orientation.h"
#include "orient/smoothing.h"
#include "orient/snap.h"
#include "tests/support/fresh.h"
#include "tests/orient/plain_entries.h"

namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();
const float kNaN = std::numeric_limits<float>::quiet_NaN();

float up(float s, int n) {
    for (int i = 0; i < n; ++i) s = std::nextafter(s, kInf);
    return s;
}
float down(float s, int n) {
    for (int i = 0; i < n && s > 0.0f; ++i) s = std::nextafter(s, 0.0f);
    return s;
}

// Every sum within `window` ulps of the bound, and the sums that are special anyway, decide as
// the rounded root does.
void expect_bounds_decide_like_the_root(float t, int window) {
    const float below = root_below_bound(t);
    const float above = root_above_bound(t);
    const float specials[] = {0.0f, std::numeric_limits<float>::denorm_min(),
                              std::numeric_limits<float>::min(), 1.0f,
                              std::numeric_limits<float>::max(), kInf, kNaN};
    auto check = [&](float s) {
        ASSERT_EQ(rounded_root(s) < t, s < below) << "t " << t << " s " << s;
        ASSERT_EQ(rounded_root(s) > t, s > above) << "t " << t << " s " << s;
    };
    for (float s : specials) check(s);
    for (float centre : {below, above}) {
        if (!(centre >= 0.0f) || centre == kInf) continue;
        float s = down(centre, window);
        const float end = up(centre, window);
        for (; s <= end && s != kInf; s = std::nextafter(s, kInf)) check(s);
    }
}

TEST(RootBounds, SpacingOfEveryRate) {
    // sample_spacing_min = 6 / sqrt(odr) for every rate the service can adopt.
    for (int rate = 1; rate <= 1000; ++rate) {
        const float spacing = narrow(6.0 / std::sqrt(static_cast<double>(rate)));
        expect_bounds_decide_like_the_root(spacing, rate <= 200 ? 2048 : 64);
    }
}

TEST(RootBounds, SpecialAndScatteredBounds) {
    const float specials[] = {0.0f, -0.0f, -1.0f, kNaN, kInf, -kInf,
                              std::numeric_limits<float>::denorm_min(),
                              std::numeric_limits<float>::min(), 1.0f, 25.0f, 65.0f, 500.0f,
                              1.8446743e19f, 1.8446744e19f, 2e19f,
                              std::numeric_limits<float>::max()};
    for (float t : specials) expect_bounds_decide_like_the_root(t, 64);
    // Positive bounds across the whole range of exponents.
    uint32_t h = 12345u;
    for (int i = 0; i < 3000; ++i) {
        h = h * 1664525u + 1013904223u;
        const uint32_t bits = h & 0x7F7FFFFFu;  // positive, finite
        float t = 0.0f;
        std::memcpy(&t, &bits, sizeof t);
        expect_bounds_decide_like_the_root(t, 16);
    }
}

class Caches : public ::testing::Test {
protected:
    void SetUp() override {
        fresh::algorithm();
    }
};

TEST_F(Caches, SpacingFollowsEveryChangeOfTheBound) {
    // One buffered sample at the origin; the new sample lands (with the 80 % mean) at exactly
    // the squared distance d2 = 4 from it, a distance of 2.
    auto offer = [](float spacing) {
        algo_params.sample_spacing_min = spacing;
        algo_state.sample_count = 1;
        algo_state.samples_x[0] = 0.0f;
        algo_state.samples_y[0] = 0.0f;
        algo_state.samples_z[0] = 0.0f;
        algo_state.sample_mean[0] = 2.0f;
        algo_state.sample_mean[1] = 0.0f;
        algo_state.sample_mean[2] = 0.0f;
        algo_state.last_pitch = 0.0f;
        algo_state.last_roll = 0.0f;
        const float o[3] = {0.0f, 10.0f, 0.0f};
        return cal_accept_sample(Vector3{2.0f, 0.0f, 0.0f}, o);
    };
    // Written straight into the parameters, with no rate change in between.
    EXPECT_EQ(offer(2.0f), 1);                            // 2 is not below 2
    EXPECT_EQ(offer(std::nextafter(2.0f, kInf)), 0);      // ... but below the next float
    EXPECT_EQ(offer(2.0f), 1);
    EXPECT_EQ(offer(1.0f), 1);
    EXPECT_EQ(offer(kNaN), 1);                            // nothing is below NaN
    algo_set_rate(1);                                     // 6 / sqrt(1) = 6
    EXPECT_EQ(offer(algo_params.sample_spacing_min), 0);
}

TEST_F(Caches, SkewFollowsEveryChangeOfTheMatrix) {
    // One step from a fresh start with the yx element of sfi_array written directly.
    auto step = [this](float yx, const AlgoState* cache_from) {
        SetUp();
        if (cache_from != nullptr) {  // a cache left behind by another matrix
            algo_state.cache.skew_valid = cache_from->cache.skew_valid;
            algo_state.cache.skew_key = cache_from->cache.skew_key;
            algo_state.cache.skew_cos = cache_from->cache.skew_cos;
            algo_state.cache.skew_sin = cache_from->cache.skew_sin;
        }
        algo_state.sfi_array.m[3] = yx;
        Vector3 m{11.0f, 31.0f, -27.0f};
        algo_process(Vector3{0.1f, -0.2f, 0.97f}, m);
        return algo_state;
    };
    const float values[] = {0.05f, -0.085f, 0.0f, -0.0f, 1.5f, kNaN};
    for (float a : values) {
        const AlgoState after_a = step(a, nullptr);
        for (float b : values) {
            const AlgoState clean = step(b, nullptr);
            const AlgoState stale = step(b, &after_a);
            EXPECT_EQ(std::memcmp(&stale.out_mag, &clean.out_mag, sizeof(Vector3)), 0)
                << a << " then " << b;
            EXPECT_EQ(std::memcmp(&stale.out_azimuth, &clean.out_azimuth, sizeof(float)), 0)
                << a << " then " << b;
        }
    }
    // The matrices differ enough to tell: the outputs of 0.05 and -0.085 are not the same.
    const AlgoState p = step(0.05f, nullptr);
    const AlgoState q = step(-0.085f, nullptr);
    EXPECT_NE(p.out_mag.x, q.out_mag.x);
}

TEST_F(Caches, TrigReusedOnlyWhereTheBitsAgree) {
    // A hint whose sines and cosines are nonsense: used, they would show at once.
    OrientationTrig junk;
    junk.pitch = 0.25f;
    junk.roll = -0.0f;
    junk.sin_pitch = junk.cos_pitch = junk.sin_roll = junk.cos_roll = 7.0;
    const float pitches[] = {std::nextafter(0.25f, 1.0f), 0.0f, -0.5f, kNaN};
    const float rolls[] = {0.0f, std::nextafter(-0.0f, -1.0f), 0.3f, kNaN};
    for (float p : pitches) {
        for (float r : rolls) {
            Vector3 plain{3.0f, -20.0f, 41.0f};
            Vector3 hinted = plain;
            rotate_by_euler(plain, p, r, 0.01f);
            rotate_by_euler(hinted, p, r, 0.01f, junk);
            EXPECT_EQ(std::memcmp(&plain, &hinted, sizeof plain), 0) << p << " " << r;
        }
    }
    // The orientation's own hint reproduces the plain rotation at its angles, and the snapping
    // with the hint that of the plain snapping.
    const Vector3 accel{0.31f, -0.52f, 0.8f};
    const Vector3 field{12.0f, 20.0f, -38.0f};
    float o_plain[3];
    float o_hinted[3];
    OrientationTrig trig;
    compute_orientation(accel, field, o_plain);
    compute_orientation(accel, field, o_hinted, trig);
    EXPECT_EQ(std::memcmp(o_plain, o_hinted, sizeof o_plain), 0);
    Vector3 a = field;
    Vector3 b = field;
    rotate_by_euler(a, trig.pitch, trig.roll, 0.02f);
    rotate_by_euler(b, trig.pitch, trig.roll, 0.02f, trig);
    EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0);
    for (float az : {3.0f, 100.0f, 350.0f, 22.5f}) {
        float oa[3] = {az, o_plain[1], o_plain[2]};
        float ob[3] = {az, o_plain[1], o_plain[2]};
        Vector3 fa = field;
        Vector3 fb = field;
        snap_azimuth(fa, oa);
        snap_azimuth(fb, ob, trig);
        EXPECT_EQ(std::memcmp(oa, ob, sizeof oa), 0) << az;
        EXPECT_EQ(std::memcmp(&fa, &fb, sizeof fa), 0) << az;
    }
}

// The snapping as first written: the nearest point from a division and a remainder.
void reference_snap(Vector3& field, float orientation[3]) {
    const float az = orientation[0];
    int16_t k = trunc_i16(wide(az / 45.0f));
    const float rem = narrow(wide(az) - 45.0 * static_cast<double>(k));
    if (rem > 22.5f) k = inc16(k);
    if (k > 7) k = 0;
    float e = 45.0f * static_cast<float>(k) - az;
    if (e < -180.0f) e = e + 360.0f;
    const float deviation = std::fabs(e);
    if (!(deviation < 22.5f)) return;
    const int32_t idx = trunc_i32(wide(deviation));
    const float turn = e * algo_params.snap_table[idx];
    orientation[0] = az + turn;
    auto rad = [](float d) { return narrow((wide(d) * 3.14159265359) / 180.0); };
    rotate_by_euler(field, rad(orientation[1]), rad(orientation[2]), rad(turn));
}

TEST_F(Caches, NearestPointByComparisonsIsTheDivisionsPoint) {
    auto check = [](float az) {
        float a[3] = {az, -31.0f, 7.5f};
        float b[3] = {az, -31.0f, 7.5f};
        Vector3 fa{4.0f, 21.0f, -39.0f};
        Vector3 fb = fa;
        snap_azimuth(fa, a);
        reference_snap(fb, b);
        ASSERT_EQ(std::memcmp(a, b, sizeof a), 0) << az;
        ASSERT_EQ(std::memcmp(&fa, &fb, sizeof fa), 0) << az;
    };
    // Around every compass point and half-way azimuth, and strided over the whole circle (the
    // two forms were also compared for every float in [0, 360] once).
    for (int j = 0; j <= 16; ++j) {
        const float centre = 22.5f * static_cast<float>(j);
        float az = down(centre, 3000);
        if (j == 0) az = 0.0f;
        for (int i = 0; i < 6001 && az <= 360.0f; ++i, az = std::nextafter(az, kInf)) check(az);
    }
    for (uint32_t bits = 0; bits <= 0x43B40000u; bits += 4099u) {  // 0x43B40000 is 360
        float az = 0.0f;
        std::memcpy(&az, &bits, sizeof az);
        check(az);
    }
    const float outside[] = {-0.0f, -1e-30f, -0.5f, -22.6f, std::nextafter(360.0f, kInf),
                             382.6f, 1e9f, -1e9f, kInf, -kInf, kNaN};
    for (float az : outside) check(az);
}

TEST_F(Caches, KalmanStepsFollowEveryChangeOfTheirInputs) {
    Vector3 v{10.0f, 20.0f, 30.0f};
    for (int i = 0; i < 60; ++i) kf_filter_mag(v);  // kf_p has reached its fixed point
    auto expect_plain_steps = [](const char* what) {
        const AlgoParams before = algo_params;
        const float pred = before.kf_q + (before.kf_a * before.kf_a) * before.kf_p;
        const float gain = pred / (pred + before.kf_r);
        Vector3 f{1.0f, 2.0f, 3.0f};
        kf_filter_mag(f);
        const float p_new = pred - pred * gain;
        EXPECT_EQ(std::memcmp(&algo_state.kf_p_pred, &pred, sizeof pred), 0) << what;
        EXPECT_EQ(std::memcmp(&algo_state.kf_gain, &gain, sizeof gain), 0) << what;
        EXPECT_EQ(std::memcmp(&algo_params.kf_p, &p_new, sizeof p_new), 0) << what;
    };
    expect_plain_steps("settled");
    algo_params.kf_r = 0.5f;
    expect_plain_steps("kf_r written");
    algo_params.kf_q = 0.07f;
    expect_plain_steps("kf_q written");
    algo_params.kf_a = 0.9f;
    expect_plain_steps("kf_a written");
    algo_params.kf_p = 1.0f;
    expect_plain_steps("kf_p written");
    algo_params.kf_r = kNaN;
    expect_plain_steps("kf_r NaN");
}

TEST_F(Caches, AccuracyBandsFollowEveryChangeOfTheirBounds) {
    const Vector3 seventy{0.0f, 70.0f, 0.0f};  // strength 70: outside band 1 [25, 65]
    algo_state.norm_count_1 = 0;
    EXPECT_EQ(estimate_accuracy(seventy, 3), 3);
    EXPECT_EQ(algo_state.norm_count_1, 1);
    algo_params.norm_tol_1 = 30.0f;  // band 1 [15, 75] holds it now
    EXPECT_EQ(estimate_accuracy(seventy, 3), 3);
    EXPECT_EQ(algo_state.norm_count_1, 0);
    algo_params.norm_tol_2 = 10.0f;  // ... but band 2 [35, 55] does not
    EXPECT_EQ(estimate_accuracy(seventy, 3), 3);
    EXPECT_EQ(algo_state.norm_count_2, 1);
    algo_params.norm_max = 69.99999f;  // too strong for any earth field
    EXPECT_EQ(estimate_accuracy(seventy, 3), 0);
    algo_params.norm_max = 70.0f;  // exactly the strength: not above it
    EXPECT_EQ(estimate_accuracy(seventy, 3), 3);
}

}  // namespace
