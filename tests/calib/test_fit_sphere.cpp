#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "core/algo_records.h"
#include "core/fp.h"
#include "calib/fit_sphere.h"
#include "tests/support/field_samples.h"
#include "tests/support/fresh.h"

namespace {

using field_samples::SampleSet;

constexpr float kSentinel = -7.25f;

class FitSphere : public ::testing::Test {
protected:
    void SetUp() override { fresh::reset(); }

    // Fills both solver arrays with the sentinel, to see which elements a fit touches.
    static void poison_solver_arrays() {
        std::fill(std::begin(algo_state.solve_matrix), std::end(algo_state.solve_matrix), kSentinel);
        std::fill(std::begin(algo_state.solve_inverse), std::end(algo_state.solve_inverse), kSentinel);
    }

    static bool in_block(int k) { return k / 9 < 4 && k % 9 < 4; }
};

const SampleSet& offset_sphere() {
    static const SampleSet s =
        field_samples::make_samples(field_samples::sphere({10.0f, -20.0f, 5.0f}, 45.0), 300);
    return s;
}

TEST_F(FitSphere, RecoversCentreAndRadius) {
    for (int n : {20, 300}) {  // the capacity at 10 Hz, and the largest
        SCOPED_TRACE(n);
        const SampleSet s =
            field_samples::make_samples(field_samples::sphere({10.0f, -20.0f, 5.0f}, 45.0), n);
        Vector3 centre;
        float radius = 0.0f;
        ASSERT_EQ(1, fit_sphere(s.xs(), s.ys(), s.zs(), n, centre, radius));
        EXPECT_NEAR(wide(centre.x), 10.0, 1e-3);
        EXPECT_NEAR(wide(centre.y), wide(-20.0f), 1e-3);
        EXPECT_NEAR(wide(centre.z), 5.0, 1e-3);
        EXPECT_NEAR(wide(radius), 45.0, 1e-3);
    }
}

// A realistic set: a rotated ellipsoid far from the origin, with noise, so every sum carries
// rounding that a change of order would show.
const SampleSet& noisy_ellipsoid() {
    static const SampleSet s = field_samples::make_samples(
        field_samples::FieldTruth{{-21.5f, 13.25f, 37.0f},
                                  field_samples::rotated_axes(
                                      field_samples::rotation(0.7, -0.4, 0.5, 0.3), 52.0f, 46.0f, 41.0f),
                                  1.0, 0.6},
        300);
    return s;
}

// The exact result follows from the order of every sum in calib/fit_sphere.cpp; a reordered
// accumulation (a faster loop, a fused multiply-add) moves these bits. Checked against an independent
// single-precision model of the same steps.
TEST_F(FitSphere, ExactResultOnTheReferenceSets) {
    struct Case {
        const char* name;
        const SampleSet& samples;
        Vector3 centre;
        float radius;
    };
    const Case cases[] = {
        {"Sphere", offset_sphere(), {9.99999809f, -19.9999733f, 4.99999332f}, 44.9999962f},
        {"NoisyEllipsoid", noisy_ellipsoid(), {-21.4907532f, 13.3304482f, 37.0196838f}, 46.513958f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Vector3 centre;
        float radius = 0.0f;
        ASSERT_EQ(1, fit_sphere(c.samples.xs(), c.samples.ys(), c.samples.zs(), c.samples.size(),
                                centre, radius));
        EXPECT_EQ(c.centre.x, centre.x);
        EXPECT_EQ(c.centre.y, centre.y);
        EXPECT_EQ(c.centre.z, centre.z);
        EXPECT_EQ(c.radius, radius);
    }
}

// Whatever the solver arrays held, the fit clears and uses only their 4 x 4 blocks, and the
// result does not depend on the old contents.
TEST_F(FitSphere, UsesOnlyThe4x4BlocksOfTheSolverArrays) {
    const SampleSet& s = offset_sphere();
    Vector3 clean_centre;
    float clean_radius = 0.0f;
    ASSERT_EQ(1, fit_sphere(s.xs(), s.ys(), s.zs(), s.size(), clean_centre, clean_radius));

    poison_solver_arrays();
    Vector3 centre;
    float radius = 0.0f;
    ASSERT_EQ(1, fit_sphere(s.xs(), s.ys(), s.zs(), s.size(), centre, radius));
    EXPECT_EQ(0, std::memcmp(&centre, &clean_centre, sizeof centre));
    EXPECT_EQ(clean_radius, radius);
    for (int k = 0; k < 81; ++k) {
        if (in_block(k)) continue;
        EXPECT_EQ(kSentinel, algo_state.solve_matrix[k]) << k;
        EXPECT_EQ(kSentinel, algo_state.solve_inverse[k]) << k;
    }
}

// No samples: the block is all zero, the inversion fails and neither output is written. Both
// 4 x 4 blocks are cleared on the way, nothing else.
TEST_F(FitSphere, NoSamplesFailsWithOutputsUntouched) {
    poison_solver_arrays();
    const float none[1] = {0.0f};
    Vector3 centre{kSentinel, kSentinel, kSentinel};
    float radius = kSentinel;
    EXPECT_EQ(0, fit_sphere(none, none, none, 0, centre, radius));
    EXPECT_EQ(kSentinel, centre.x);
    EXPECT_EQ(kSentinel, centre.y);
    EXPECT_EQ(kSentinel, centre.z);
    EXPECT_EQ(kSentinel, radius);
    for (int k = 0; k < 81; ++k) {
        const float want = in_block(k) ? 0.0f : kSentinel;
        EXPECT_EQ(want, algo_state.solve_matrix[k]) << k;
        EXPECT_EQ(want, algo_state.solve_inverse[k]) << k;
    }
}

// A radius-1 cluster 170 uT from the origin: the normal matrix is badly conditioned, the centre
// still comes out near the cluster, but the squared radius |c|^2 - p3 cancels to a value that is
// not positive. The centre is written before that test, the radius is not.
TEST_F(FitSphere, NonPositiveSquaredRadiusKeepsTheCentre) {
    const SampleSet s =
        field_samples::make_samples(field_samples::sphere({100.0f, -100.0f, 100.0f}, 1.0), 300);
    Vector3 centre{kSentinel, kSentinel, kSentinel};
    float radius = kSentinel;
    EXPECT_EQ(0, fit_sphere(s.xs(), s.ys(), s.zs(), s.size(), centre, radius));
    EXPECT_NEAR(wide(centre.x), 100.0, 5.0);
    EXPECT_NEAR(wide(centre.y), wide(-100.0f), 5.0);
    EXPECT_NEAR(wide(centre.z), 100.0, 5.0);
    EXPECT_EQ(kSentinel, radius);
}

}  // namespace
