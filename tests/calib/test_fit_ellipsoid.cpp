#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>

#include "core/algo_records.h"
#include "core/fp.h"
#include "calib/fit_ellipsoid.h"
#include "tests/support/field_samples.h"
#include "tests/support/fresh.h"

namespace {

using field_samples::Direction;
using field_samples::FieldTruth;
using field_samples::SampleSet;

constexpr float kSentinel = -7.25f;

class FitEllipsoid : public ::testing::Test {
protected:
    void SetUp() override { fresh::reset(); }
};

struct Fit {
    int result = -1;
    Vector3 centre{kSentinel, kSentinel, kSentinel};
    Matrix3 matrix{{kSentinel, kSentinel, kSentinel, kSentinel, kSentinel, kSentinel, kSentinel,
                    kSentinel, kSentinel}};
    float radius = kSentinel;
};

Fit fit(const SampleSet& s, int n) {
    Fit f;
    f.result = fit_ellipsoid(s.xs(), s.ys(), s.zs(), n, f.centre, f.matrix, f.radius);
    return f;
}
Fit fit(const SampleSet& s) { return fit(s, s.size()); }

// The distortion of the reference set: semi-axes 55, 45, 38 turned about an oblique axis, plus
// a hard-iron offset.
FieldTruth rotated_truth() {
    return FieldTruth{{4.0f, -3.0f, 2.0f},
                      field_samples::rotated_axes(field_samples::rotation(0.9, 0.3, -0.2, 0.25),
                                                  55.0f, 45.0f, 38.0f),
                      1.0};
}

// Points where the xy radius grows with |z|: x^2 + y^2 - z^2 = 40^2, a hyperboloid of one sheet,
// whose shape has a negative z^2 coefficient.
SampleSet hyperboloid(int n) {
    SampleSet s;
    for (int i = 0; i < n; ++i) {
        const Direction d = field_samples::spiral_direction(i, n);
        const double z = 30.0 * d.z;
        const double k = std::sqrt(1600.0 + z * z) / std::sqrt(d.x * d.x + d.y * d.y);
        s.add({field_samples::to_float(k * d.x), field_samples::to_float(k * d.y),
               field_samples::to_float(z)});
    }
    return s;
}

// A circle of radius 45 in the plane z = 0.
SampleSet flat_circle(int n) {
    SampleSet s;
    for (int i = 0; i < n; ++i) {
        const Direction d = field_samples::spiral_direction(i, n);
        const double k = 45.0 / std::sqrt(d.x * d.x + d.y * d.y);
        s.add({field_samples::to_float(k * d.x), field_samples::to_float(k * d.y), 0.0f});
    }
    return s;
}

struct RecoveryCase {
    const char* name;
    FieldTruth truth;
    Vector3 centre;
    float diagonal[3];
    float radius;
};

// Spheres and an axis-aligned ellipsoid: the centre comes back, the matrix is the diagonal
// that maps the ellipsoid onto a sphere with unit determinant, the radius that sphere's.
TEST_F(FitEllipsoid, RecoversCentreMatrixAndRadius) {
    const float r = static_cast<float>(std::cbrt(50.0 * 45.0 * 40.0));  // about 44.8
    const RecoveryCase cases[] = {
        {"SphereAtOrigin", field_samples::sphere({}, 45.0), {}, {1.0f, 1.0f, 1.0f}, 45.0f},
        {"MovedSphere", field_samples::sphere({3.0f, -2.0f, 1.0f}, 45.0), {3.0f, -2.0f, 1.0f},
         {1.0f, 1.0f, 1.0f}, 45.0f},
        {"AxisAligned504540", field_samples::axis_ellipsoid({}, 50.0f, 45.0f, 40.0f), {},
         {r / 50.0f, r / 45.0f, r / 40.0f}, r},
    };
    for (const RecoveryCase& c : cases) {
        SCOPED_TRACE(c.name);
        for (int n : {20, 300}) {
            SCOPED_TRACE(n);
            const Fit f = fit(field_samples::make_samples(c.truth, n));
            ASSERT_EQ(0, f.result);
            EXPECT_NEAR(wide(f.centre.x), wide(c.centre.x), 1e-3);
            EXPECT_NEAR(wide(f.centre.y), wide(c.centre.y), 1e-3);
            EXPECT_NEAR(wide(f.centre.z), wide(c.centre.z), 1e-3);
            const float want[9] = {c.diagonal[0], 0, 0, 0, c.diagonal[1], 0, 0, 0, c.diagonal[2]};
            for (int k = 0; k < 9; ++k) EXPECT_NEAR(wide(f.matrix.m[k]), wide(want[k]), 1e-4) << k;
            EXPECT_NEAR(wide(f.radius), wide(c.radius), 1e-3);
        }
    }
}

// A rotated ellipsoid: the matrix is lower-triangular with real off-diagonal terms, has unit
// determinant, and maps every sample onto the sphere of the returned radius.
TEST_F(FitEllipsoid, RotatedEllipsoidMapsOntoTheSphere) {
    const SampleSet s = field_samples::make_samples(rotated_truth(), 300);
    const Fit f = fit(s);
    ASSERT_EQ(0, f.result);
    const float* m = f.matrix.m;
    EXPECT_EQ(0.0f, m[1]);
    EXPECT_EQ(0.0f, m[2]);
    EXPECT_EQ(0.0f, m[5]);
    EXPECT_GT(std::fabs(m[3]) + std::fabs(m[6]) + std::fabs(m[7]), 0.1f);
    const double det = static_cast<double>(m[0]) * static_cast<double>(m[4]) * static_cast<double>(m[8]);
    EXPECT_NEAR(det, 1.0, 1e-5);
    EXPECT_NEAR(wide(f.radius), std::cbrt(55.0 * 45.0 * 38.0), 1e-3);
    EXPECT_NEAR(wide(f.centre.x), 4.0, 1e-3);
    EXPECT_NEAR(wide(f.centre.y), wide(-3.0f), 1e-3);
    EXPECT_NEAR(wide(f.centre.z), 2.0, 1e-3);
    for (int i = 0; i < s.size(); ++i) {
        EXPECT_NEAR(field_samples::corrected_norm(s.at(i), f.centre, f.matrix),
                    static_cast<double>(f.radius), 2e-3)
            << i;
    }
}

// The exact result follows from the order of every sum in calib/fit_ellipsoid.cpp and its
// double-precision steps; reordering any accumulation (a faster loop, a fused multiply-add)
// moves these bits.
// Checked against an independent single-precision model of the same steps. The second set is
// the realistic one: far from the origin, rotated, with noise, so every sum carries rounding.
TEST_F(FitEllipsoid, ExactResultOnTheReferenceSets) {
    struct Case {
        const char* name;
        FieldTruth truth;
        Vector3 centre;
        float radius;
        float matrix[9];
    };
    const Case cases[] = {
        {"Rotated",
         rotated_truth(),
         {4.00000381f, -2.99999619f, 2.00000238f},
         45.4764214f,
         {0.886369646f, 0.0f, 0.0f, -0.0733079985f, 1.04781055f, 0.0f, -0.186108232f,
          -0.232961625f, 1.07671893f}},
        {"NoisyFarRotated",
         FieldTruth{{-21.5f, 13.25f, 37.0f},
                    field_samples::rotated_axes(field_samples::rotation(0.7, -0.4, 0.5, 0.3),
                                                52.0f, 46.0f, 41.0f),
                    1.0, 0.6},
         {-21.4540253f, 13.2969198f, 36.9545174f},
         46.0784836f,
         {1.01051807f, 0.0f, 0.0f, 0.0895414129f, 1.0945735f, 0.0f, 0.0971725881f, 0.048181884f,
          0.904088676f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Fit f = fit(field_samples::make_samples(c.truth, 300));
        ASSERT_EQ(0, f.result);
        EXPECT_EQ(c.centre.x, f.centre.x);
        EXPECT_EQ(c.centre.y, f.centre.y);
        EXPECT_EQ(c.centre.z, f.centre.z);
        EXPECT_EQ(c.radius, f.radius);
        for (int k = 0; k < 9; ++k) EXPECT_EQ(c.matrix[k], f.matrix.m[k]) << k;
    }
}

// What each result code leaves in the outputs (they are valid only with 0).
struct CodeCase {
    const char* name;
    SampleSet samples;
    int n;
    int want;
    bool centre_written;
    bool zeros_written;  // m1, m2, m5
    bool rest_written;   // the other matrix elements and the radius
};

TEST_F(FitEllipsoid, ResultCodesAndWhatTheyLeaveWritten) {
    const SampleSet sphere = field_samples::make_samples(field_samples::sphere({}, 45.0), 40);
    const CodeCase cases[] = {
        {"Success", sphere, 40, 0, true, true, true},
        {"NoSamples", sphere, 0, 1, false, false, false},
        {"NegativeCount", sphere, -3, 1, false, false, false},
        // z = 0 everywhere zeroes rows and columns 2, 4, 5 and 8 of the 9 x 9 normal matrix.
        {"AllInThePlaneZ0", flat_circle(40), 40, 2, false, false, false},
        {"Hyperboloid", hyperboloid(60), 60, 3, true, true, false},
    };
    std::set<int> covered;
    for (const CodeCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::fill(std::begin(algo_state.solve_matrix), std::end(algo_state.solve_matrix), kSentinel);
        const Fit f = fit(c.samples, c.n);
        EXPECT_EQ(c.want, f.result);
        covered.insert(f.result);
        EXPECT_EQ(c.centre_written, f.centre.x != kSentinel);
        EXPECT_EQ(c.centre_written, f.centre.y != kSentinel);
        EXPECT_EQ(c.centre_written, f.centre.z != kSentinel);
        for (int k : {1, 2, 5}) {
            EXPECT_EQ(c.zeros_written ? 0.0f : kSentinel, f.matrix.m[k]) << k;
        }
        for (int k : {0, 3, 4, 6, 7, 8}) EXPECT_EQ(c.rest_written, f.matrix.m[k] != kSentinel) << k;
        EXPECT_EQ(c.rest_written, f.radius != kSentinel);
        if (c.want == 1) {  // refused before any work: the solver arrays are untouched too
            EXPECT_EQ(kSentinel, algo_state.solve_matrix[0]);
            EXPECT_EQ(kSentinel, algo_state.solve_matrix[80]);
        }
    }
    EXPECT_EQ((std::set<int>{0, 1, 2, 3}), covered);
}

}  // namespace
