#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>

#include "algo/algo.h"
#include "core/algo_records.h"
#include "algo/cal_file.h"
#include "core/fp.h"
#include "orient/orientation.h"
#include "orient/snap.h"
#include "tests/support/fresh.h"
#include "tests/orient/plain_entries.h"

namespace {

class Snapping : public ::testing::Test {
protected:
    void SetUp() override {
        fresh::algorithm();
    }
};

uint32_t bits(float f) {
    uint32_t u;
    std::memcpy(&u, &f, sizeof u);
    return u;
}

double length(const Vector3& v) {
    const double x = wide(v.x), y = wide(v.y), z = wide(v.z);
    return std::sqrt(x * x + y * y + z * z);
}

constexpr double kDegToRad = 3.14159265358979323846 / 180.0;

struct SnapCase {
    const char* name;
    float azimuth;
    float want;  // snapped azimuth
    float turn;  // degrees the field turns by; 0 also when it is left alone
};

TEST_F(Snapping, TableFlatDevice) {
    const SnapCase cases[] = {
        {"North", 0.0f, 0.0f, 0.0f},
        {"NearNorth", 3.0f, 3.0f + -3.0f * 0.286f, -3.0f * 0.286f},
        {"HalfWayKeepsLowerPointAndReturns", 22.5f, 22.5f, 0.0f},
        {"JustPastHalfWayLastIndex", 22.6f, 22.6f + (45.0f - 22.6f) * 0.006f,
         (45.0f - 22.6f) * 0.006f},
        {"IndexSevenEndsThePlateau", 37.5f, 37.5f + 7.5f * 0.286f, 7.5f * 0.286f},
        {"IndexEight", 8.0f, 8.0f + -8.0f * 0.235f, -8.0f * 0.235f},
        {"HalfWayAbovePoint", 67.5f, 67.5f, 0.0f},
        {"Hundred", 100.0f, 100.0f + -10.0f * 0.163f, -10.0f * 0.163f},
        {"LastHalfWay", 337.5f, 337.5f, 0.0f},
        {"NorthFromBelow", 350.0f, 350.0f + 10.0f * 0.163f, 10.0f * 0.163f},
        {"FullCircleStays360", 360.0f, 360.0f, 0.0f},
    };
    for (const SnapCase& c : cases) {
        SCOPED_TRACE(c.name);
        Vector3 v{0.0f, 20.0f, -40.0f};
        float o[3] = {c.azimuth, 0.0f, 0.0f};
        snap_azimuth(v, o);
        EXPECT_EQ(o[0], c.want);
        EXPECT_EQ(o[1], 0.0f);
        EXPECT_EQ(o[2], 0.0f);
        EXPECT_EQ(v.z, -40.0f);
        if (c.turn == 0.0f) {
            EXPECT_EQ(v.x, 0.0f);
            EXPECT_EQ(v.y, 20.0f);
        } else {
            // A turn by D about the vertical moves the field along +y to angle D past it, toward
            // -x for a positive D.
            const double d = static_cast<double>(c.turn) * kDegToRad;
            EXPECT_NEAR(v.x, 20.0 * std::sin(-d), 2e-6);
            EXPECT_NEAR(v.y, 20.0 * std::cos(d), 2e-6);
        }
    }
}

TEST_F(Snapping, HalfWayLeavesATiltedFieldUntouched) {
    const float halfway[] = {22.5f, 67.5f, 112.5f, 157.5f, 202.5f, 247.5f, 292.5f, 337.5f};
    for (float az : halfway) {
        SCOPED_TRACE(az);
        Vector3 v{12.3f, -25.1f, -37.7f};
        float o[3] = {az, 17.0f, -33.0f};
        snap_azimuth(v, o);
        EXPECT_EQ(o[0], az);
        EXPECT_EQ(bits(v.x), bits(12.3f));
        EXPECT_EQ(bits(v.y), bits(-25.1f));
        EXPECT_EQ(bits(v.z), bits(-37.7f));
    }
}

TEST_F(Snapping, RotationKeepsTheLength) {
    const struct {
        Vector3 v;
        float pitch, roll, turn;  // radians
    } cases[] = {
        {{0.0f, 20.0f, -40.0f}, 0.0f, 0.0f, 0.1f},
        {{12.3f, -25.1f, -37.7f}, 0.3f, -0.5f, -0.12f},
        {{-30.0f, 5.0f, 20.0f}, -2.8f, 1.2f, 0.2f},
        {{1e-3f, 450.0f, -3.0f}, 1.0f, 0.7f, 0.05f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.pitch << " " << c.roll << " " << c.turn);
        Vector3 v = c.v;
        rotate_by_euler(v, c.pitch, c.roll, c.turn);
        EXPECT_NEAR(length(v), length(c.v), 1e-6 * length(c.v));
        // A real turn does move it.
        EXPECT_GT(std::fabs(v.x - c.v.x) + std::fabs(v.y - c.v.y) + std::fabs(v.z - c.v.z),
                  1e-3f * static_cast<float>(length(c.v)));
    }
}

TEST_F(Snapping, TiltedFieldAgreesWithTheSnappedAzimuth) {
    // Device tilted with its z axis up: the azimuth recomputed from the turned field is the
    // snapped one, and pitch and roll are those the field was turned with.
    const Vector3 accels[] = {{0.3f, -0.4f, 0.87f}, {-0.5f, 0.2f, 0.8f}, {0.1f, 0.6f, 0.7f}};
    const Vector3 fields[] = {{12.0f, -25.0f, -38.0f}, {-30.0f, 5.0f, -20.0f},
                              {20.0f, 30.0f, -35.0f}, {3.0f, 28.0f, -41.0f}};
    int turned = 0;
    for (const Vector3& a : accels) {
        for (const Vector3& m : fields) {
            SCOPED_TRACE(testing::Message() << a.x << " " << a.y << " " << a.z << " / " << m.x
                                            << " " << m.y << " " << m.z);
            float o[3];
            compute_orientation(a, m, o);
            const float before = o[0];
            Vector3 v = m;
            snap_azimuth(v, o);
            if (o[0] != before) ++turned;
            float again[3];
            compute_orientation(a, v, again);
            EXPECT_NEAR(again[0], o[0], 2e-4f);
            EXPECT_EQ(again[1], o[1]);
            EXPECT_EQ(again[2], o[2]);
        }
    }
    EXPECT_GT(turned, 8);  // the cases do exercise the turn
}

TEST_F(Snapping, TiltedResultIsPinnedToTheBit) {
    // Checked against a separate reference computation; catches a reordered term, a fused
    // multiply-add, a skipped rounding or an input overwritten too early.
    Vector3 v{12.3f, -25.1f, -37.7f};
    float o[3] = {100.0f, 17.0f, -33.0f};
    snap_azimuth(v, o);
    EXPECT_EQ(o[0], 100.0f + -10.0f * 0.163f);
    EXPECT_EQ(bits(v.x), 0x4136a407u);  // 11.4150457
    EXPECT_EQ(bits(v.y), 0xc1c677b4u);  // -24.8084488
    EXPECT_EQ(bits(v.z), 0xc218ac75u);  // -38.1684151
}

TEST_F(Snapping, SampleStepSmoothsThenSnaps) {
    // First sample after start-up, device flat, heading 90: the Kalman warm-up passes the field,
    // smoothing pulls the azimuth from 0 to 30 and the field to a third, snapping then draws 30
    // toward 45 and turns the field; the smoothing keeps the unsnapped 30.
    Vector3 mag{-20.0f, 0.0f, -40.0f};
    ASSERT_EQ(algo_process({0.0f, 0.0f, 1.0f}, mag), kStepProcessed);
    const float gain = algo_params.azimuth_gain_large;
    const float smoothed = 0.0f + 90.0f * gain;
    ASSERT_EQ(smoothed, 30.0f);
    EXPECT_EQ(algo_state.smooth_azimuth, smoothed);
    EXPECT_EQ(algo_state.out_azimuth, smoothed + (45.0f - smoothed) * 0.067f);
    EXPECT_EQ(algo_state.out_pitch, 0.0f);
    EXPECT_EQ(algo_state.out_roll, 0.0f);
    EXPECT_EQ(algo_state.out_mag.z, 0.0f + (-40.0f - 0.0f) * algo_params.mag_gain_large);
    // A third of (-20, 0) in the plane, turned by the snap toward -y.
    const double d = static_cast<double>((45.0f - smoothed) * 0.067f) * kDegToRad;
    EXPECT_NEAR(algo_state.out_mag.x, -20.0 / 3.0 * std::cos(d), 1e-6);
    EXPECT_NEAR(algo_state.out_mag.y, -20.0 / 3.0 * std::sin(d), 1e-6);
}

}  // namespace
