#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "core/fp.h"
#include "orient/orientation.h"
#include "tests/orient/plain_entries.h"

namespace {

struct Angles {
    float azimuth, pitch, roll;
};

Angles orient(Vector3 accel, Vector3 mag) {
    float o[3];
    compute_orientation(accel, mag, o);
    return {o[0], o[1], o[2]};
}

TEST(Normalize3, UnitVectorAndZeroLength) {
    Vector3 out{9.0f, 9.0f, 9.0f};
    EXPECT_EQ(normalize3(out, Vector3{3.0f, 0.0f, 4.0f}), 1);
    EXPECT_EQ(out.x, 0.6f);
    EXPECT_EQ(out.y, 0.0f);
    EXPECT_EQ(out.z, 0.8f);
    out = Vector3{9.0f, 9.0f, 9.0f};
    EXPECT_EQ(normalize3(out, Vector3{}), 0);
    EXPECT_EQ(out.x, 0.0f);
    EXPECT_EQ(out.y, 0.0f);
    EXPECT_EQ(out.z, 0.0f);
    // Squares that vanish in single precision count as no length.
    EXPECT_EQ(normalize3(out, Vector3{1e-30f, 0.0f, -1e-30f}), 0);
    // A length that is not a number counts as none too.
    EXPECT_EQ(normalize3(out, Vector3{std::nanf(""), 0.0f, 1.0f}), 0);
    EXPECT_EQ(out.z, 0.0f);
}

TEST(Orientation, FlatFaceUp) {
    const Vector3 up{0.0f, 0.0f, 1.0f};
    const struct {
        Vector3 mag;
        float azimuth;
    } cases[] = {
        {{0.0f, 20.0f, -40.0f}, 0.0f},
        {{20.0f, 0.0f, -40.0f}, 270.0f},
        {{-20.0f, 0.0f, -40.0f}, 90.0f},
        // No horizontal part: hx = hy = 0 takes the hx <= 0 rule.
        {{0.0f, 0.0f, -40.0f}, 90.0f},
        // Along -y: the negative-zero atan2 argument gives -pi, shifted by the 12-digit 2 pi.
        {{0.0f, -20.0f, -40.0f}, 179.99998f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.mag.x << " " << c.mag.y << " " << c.mag.z);
        const Angles a = orient(up, c.mag);
        EXPECT_EQ(a.azimuth, c.azimuth);
        EXPECT_EQ(a.pitch, 0.0f);
        EXPECT_EQ(a.roll, 0.0f);
    }
}

TEST(Orientation, FaceDownUprightAndSideways) {
    Angles a = orient({0.0f, 0.0f, -1.0f}, {20.0f, 0.0f, 40.0f});
    EXPECT_EQ(a.pitch, -180.0f);
    EXPECT_EQ(a.roll, 0.0f);
    EXPECT_NEAR(wide(a.azimuth), 90.0, 1e-4);

    a = orient({0.0f, 1.0f, 0.0f}, {0.0f, 20.0f, -40.0f});
    EXPECT_EQ(a.pitch, -90.0f);
    EXPECT_EQ(a.roll, 0.0f);

    a = orient({1.0f, 0.0f, 0.0f}, {0.0f, 20.0f, -40.0f});
    EXPECT_EQ(a.roll, 90.0f);
}

TEST(Orientation, NoGravityUsesTheFieldAlone) {
    // Normalisation fails: pitch = roll = 0 and hx = mx, hy = my.
    const Angles a = orient({0.0f, 0.0f, 0.0f}, {-20.0f, 0.0f, 123.0f});
    EXPECT_EQ(a.pitch, 0.0f);
    EXPECT_EQ(a.roll, 0.0f);
    EXPECT_EQ(a.azimuth, 90.0f);
    // hy = 0 and hx > 0: float(-pi/2) + 12-digit 2 pi, i.e. 270 degrees.
    EXPECT_EQ(orient({0.0f, 0.0f, 0.0f}, {20.0f, 0.0f, 0.0f}).azimuth, 270.0f);
}

TEST(Orientation, VanishingGravityStillSelectsTheSignOfZ) {
    // Too small to normalise, but the raw z sign flips the x and vertical terms (t = -1).
    const Angles down = orient({0.0f, 0.0f, -1e-30f}, {20.0f, 0.0f, 0.0f});
    const Angles up = orient({0.0f, 0.0f, 1e-30f}, {20.0f, 0.0f, 0.0f});
    EXPECT_EQ(up.azimuth, 270.0f);
    EXPECT_EQ(down.azimuth, 90.0f);
}

TEST(Orientation, TinyNegativeAtan2BecomesExactly360) {
    // atan2 just below zero: shifted by 6.28318530718 it rounds to float(2 pi), which converts
    // to exactly 360 degrees. No fold back to 0 happens here.
    float o[3];
    orientation_from_accel_mag({0.0f, 0.0f, 1.0f}, {1e-6f, 40.0f, 0.0f}, o);
    EXPECT_EQ(o[0], narrow(6.28318530718));
    compute_orientation({0.0f, 0.0f, 1.0f}, {1e-6f, 40.0f, 0.0f}, o);
    EXPECT_EQ(o[0], 360.0f);
}

TEST(Orientation, TiltedDeviceMatchesTheHorizontalField) {
    // Rolled 30 degrees about y with the field's horizontal part along device y.
    const double r = 30.0 * 3.14159265358979323846 / 180.0;
    const Vector3 accel{narrow(std::sin(r)), 0.0f, narrow(std::cos(r))};
    const Vector3 mag{narrow(-40.0 * std::sin(r)), 20.0f, narrow(-40.0 * std::cos(r))};
    const Angles a = orient(accel, mag);
    EXPECT_NEAR(wide(a.roll), 30.0, 1e-4);
    EXPECT_NEAR(wide(a.pitch), 0.0, 1e-4);
    EXPECT_TRUE(a.azimuth < 1e-3f || a.azimuth > 359.999f) << a.azimuth;
}

}  // namespace
