// Faults that the fuzz targets found, each pinned by the smallest input that showed it.
#include <gtest/gtest.h>

#include <cmath>

#include "algo/algo.h"
#include "core/algo_records.h"
#include "algo/cal_file.h"
#include "orient/orientation.h"
#include "tests/support/fresh.h"
#include "tests/orient/plain_entries.h"

namespace {

// An accelerometer component of 1e-22 has a denormal square (about 1e-44, 7 times the smallest
// denormal), whose root comes out below the component: the "unit" vector's x was 1.01, asin of
// it NaN, and the NaN roll then stayed in the smoothed azimuth for good.
TEST(Regression, AccelerometerWithDenormalSquaresHasNoLength) {
    Vector3 out{9.0f, 9.0f, 9.0f};
    EXPECT_EQ(normalize3(out, Vector3{1e-22f, 0.0f, 0.0f}), 0);
    EXPECT_EQ(out.x, 0.0f);
    EXPECT_EQ(normalize3(out, Vector3{-4e-22f, 1e-23f, 0.0f}), 0);
    // The smallest normal square still has a length: (2^-63)^2 = 2^-126.
    EXPECT_EQ(normalize3(out, Vector3{0.0f, 0.0f, std::ldexp(1.0f, -63)}), 1);
    EXPECT_EQ(out.z, 1.0f);

    // As with no length at all: pitch = roll = 0, the azimuth from the field's x and y.
    float o[3];
    compute_orientation(Vector3{1e-22f, 0.0f, 0.0f}, Vector3{20.0f, 0.0f, -40.0f}, o);
    EXPECT_EQ(o[0], 270.0f);
    EXPECT_EQ(o[1], 0.0f);
    EXPECT_EQ(o[2], 0.0f);
}

// Before, the NaN of that one sample stayed in the smoothed azimuth for good. Now the sample
// counts as one lying flat (no length: pitch = roll = 0), and the run goes on exactly as one that
// began flat.
TEST(Regression, DenormalAccelerometerDoesNotPoisonTheOutputs) {
    struct Outputs {
        float o[3];
        Vector3 field;
    };
    const auto run = [](const Vector3& first_accel) {
        fresh::algorithm();
        Vector3 mag{0.0f, 20.0f, -40.0f};
        algo_process(first_accel, mag);
        for (int i = 0; i < 30; ++i) {
            mag = Vector3{0.0f, 20.0f, -40.0f};
            algo_process(Vector3{0.0f, 0.0f, 1.0f}, mag);
        }
        Outputs out;
        int16_t accuracy = 0;
        algo_get_orientation(out.o, accuracy);
        algo_get_mag(out.field, accuracy);
        return out;
    };
    const Outputs denormal = run(Vector3{-4.2e-22f, 0.0f, 0.0f});
    const Outputs flat = run(Vector3{0.0f, 0.0f, 1.0f});
    for (int i = 0; i < 3; ++i) EXPECT_EQ(denormal.o[i], flat.o[i]) << i;
    EXPECT_EQ(denormal.field.x, flat.field.x);
    EXPECT_EQ(denormal.field.y, flat.field.y);
    EXPECT_EQ(denormal.field.z, flat.field.z);
}

}  // namespace
