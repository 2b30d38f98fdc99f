#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "core/fp.h"
#include "orient/orientation.h"
#include "tests/orient/plain_entries.h"
#include "tests/support/pose.h"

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
    EXPECT_NEAR(a.azimuth, 90.0f, 1e-4f);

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
    EXPECT_NEAR(a.roll, 30.0f, 1e-4f);
    EXPECT_NEAR(a.pitch, 0.0f, 1e-4f);
    EXPECT_TRUE(a.azimuth < 1e-3f || a.azimuth > 359.999f) << a.azimuth;
}

// ---- The exact heading ----------------------------------------------------------------------

struct Exact {
    float azimuth, pitch, roll;
    int defined;
};

Exact exact(Vector3 accel, Vector3 mag) {
    float o[3];
    OrientationTrig trig;
    const int defined = compute_orientation_exact(accel, mag, o, trig);
    return {o[0], o[1], o[2], defined};
}

// The heading of the y axis in every pose, where the established form is tens of degrees off
// once the device is tilted both ways; pitch, roll and the sines and cosines kept for the
// snapping are the established form's, bit for bit.
TEST(ExactHeading, TheHeadingOfTheYAxisInEveryPose) {
    const struct {
        double heading, pitch, roll;
        bool established_off;  // the established form is more than 3 degrees off here
    } poses[] = {
        {0.0, 0.0, 0.0, false},       {30.0, 0.0, 0.0, false},     {200.0, 45.0, 0.0, false},
        {300.0, 0.0, -45.0, false},   {100.0, 60.0, 60.0, true},   {135.0, -45.0, 60.0, true},
        {250.0, -60.0, -60.0, true},  {95.0, 75.0, -20.0, true},   {10.0, 30.0, 150.0, false},
        {180.0, -20.0, 170.0, false},
    };
    for (const auto& p : poses) {
        SCOPED_TRACE(testing::Message() << p.heading << " " << p.pitch << " " << p.roll);
        const pose::Readings r = pose::readings(p.heading, p.pitch, p.roll);
        const Exact e = exact(r.accel, r.field);
        EXPECT_EQ(e.defined, 1);
        EXPECT_LT(pose::angle_between(e.azimuth, p.heading), 2e-3);

        float o[3];
        OrientationTrig established;
        compute_orientation(r.accel, r.field, o, established);
        float o2[3];
        OrientationTrig trig;
        compute_orientation_exact(r.accel, r.field, o2, trig);
        EXPECT_EQ(o2[1], o[1]);
        EXPECT_EQ(o2[2], o[2]);
        EXPECT_EQ(trig.pitch, established.pitch);
        EXPECT_EQ(trig.roll, established.roll);
        EXPECT_EQ(trig.sin_pitch, established.sin_pitch);
        EXPECT_EQ(trig.cos_pitch, established.cos_pitch);
        EXPECT_EQ(trig.sin_roll, established.sin_roll);
        EXPECT_EQ(trig.cos_roll, established.cos_roll);
        if (p.established_off) {
            EXPECT_GT(pose::angle_between(o[0], p.heading), 3.0) << "the established form";
        }
    }
}

// Lying flat face up, or with no usable gravity and a raw z that is not negative, both forms
// reduce to atan2(-mx, my) and give the same bits; lying face down they agree too.
TEST(ExactHeading, FlatPosesGiveTheEstablishedBits) {
    const struct {
        Vector3 accel, mag;
    } cases[] = {
        {{0.0f, 0.0f, 1.0f}, {0.0f, 20.0f, -40.0f}},  {{0.0f, 0.0f, 1.0f}, {20.0f, 0.0f, -40.0f}},
        {{0.0f, 0.0f, 2.5f}, {-13.0f, 7.0f, -40.0f}}, {{0.0f, 0.0f, 1.0f}, {1e-6f, 40.0f, 0.0f}},
        {{0.0f, 0.0f, 0.0f}, {-20.0f, 3.0f, 123.0f}}, {{0.0f, 0.0f, -1.0f}, {20.0f, 5.0f, 40.0f}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.accel.z << " " << c.mag.x << " " << c.mag.y);
        const Exact e = exact(c.accel, c.mag);
        EXPECT_EQ(e.azimuth, orient(c.accel, c.mag).azimuth);
        EXPECT_EQ(e.defined, 1);
    }
}

// A reading too small to normalise with a negative raw z lies face down, as a true face-down
// reading does. (The established form flips x there but not y: 104 degrees instead of 76.)
TEST(ExactHeading, VanishingGravityFaceDownIsFaceDown) {
    const Vector3 mag{20.0f, 5.0f, 40.0f};
    EXPECT_EQ(exact({0.0f, 0.0f, -1e-30f}, mag).azimuth, exact({0.0f, 0.0f, -1.0f}, mag).azimuth);
    EXPECT_NEAR(exact({0.0f, 0.0f, -1.0f}, mag).azimuth, 75.96376f, 1e-4f);
    EXPECT_NEAR(orient({0.0f, 0.0f, -1e-30f}, mag).azimuth, 104.03624f, 1e-4f);
}

// The y axis within 10 degrees of vertical has no heading: the function says so, from 10.0
// degrees in; just outside, the heading is still the y axis's.
TEST(ExactHeading, UndefinedWithTheYAxisNearVertical) {
    const struct {
        double pitch;
        int defined;
    } cases[] = {{-90.0, 0}, {90.0, 0}, {-85.0, 0}, {-80.5, 0}, {-79.5, 1}, {79.5, 1}, {80.5, 0},
                 {-100.5, 1}, {-99.5, 0}, {-60.0, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pitch);
        for (double roll : {0.0, 40.0, -170.0}) {
            const pose::Readings r = pose::readings(70.0, c.pitch, roll);
            const Exact e = exact(r.accel, r.field);
            EXPECT_EQ(e.defined, c.defined) << roll;
            const double truth = std::fabs(c.pitch) < 90.0 ? 70.0 : 250.0;
            if (e.defined) {
                EXPECT_LT(pose::angle_between(e.azimuth, truth), 2e-3) << roll;
            }
        }
    }
}

}  // namespace
