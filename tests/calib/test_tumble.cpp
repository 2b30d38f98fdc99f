// End to end: a device turned through all attitudes in the earth's field, its magnetometer
// distorted by hard and soft iron and noisy, fed sample by sample through algo_process at 10 Hz.
// The background calibration must find the distortion by itself, reach accuracy 3 and report
// the result for the calibration file.
//
// The motion is brisk: about 25 degrees per sample about an axis that changes every three
// samples, the way a user waves a phone to calibrate it. Twenty samples taken along a slow,
// smooth turn lie near one path on the sphere, which many ellipsoids fit about as well; the quality
// gate grades the octants around the candidate's own centre, so such a buffer can pass with a
// centre several uT off. Only a motion that scatters the twenty samples over the sphere pins the
// fit down.
//
// Everything here uses +, -, *, / and sqrt only (no sin or cos), so the trajectory, and with it
// the whole run, is the same on every machine.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>

#include "algo/algo.h"
#include "core/algo_records.h"
#include "algo/cal_file.h"
#include "calib/cal_diag.h"
#include "tests/support/motion.h"
#include "tests/support/fresh.h"

namespace {

using motion::product;
using motion::Quat;
using motion::to_device;
using motion::uniform;
using motion::unit;

Vector3 to_float(const double v[3]) {
    return {static_cast<float>(v[0]), static_cast<float>(v[1]), static_cast<float>(v[2])};
}

// The world: 45 uT dipping 60 degrees below the horizon toward +y; gravity reads along +z.
const double kEarth[3] = {0.0, 22.5, -38.97114317029974};
const double kUp[3] = {0.0, 0.0, 1.0};

// The device's distortion: a hard-iron offset, a mild symmetric soft iron, noise.
const double kHardIron[3] = {12.0, -25.0, 8.0};
const double kSoftIron[9] = {1.04, 0.02, -0.01, 0.02, 0.97, 0.015, -0.01, 0.015, 1.0};
constexpr double kNoise = 0.1;  // uT, uniform +-

constexpr double kTurn = 0.22;     // tan of half the turn per sample: about 25 degrees
constexpr int kAxisHold = 3;       // samples per turning axis
constexpr int kMaxSamples = 600;   // one minute at 10 Hz

void measure(const Quat& q, int step, double raw[3], double gravity[3]) {
    double b[3];
    to_device(q, kEarth, b);
    to_device(q, kUp, gravity);
    for (int r = 0; r < 3; ++r) {
        raw[r] = kSoftIron[3 * r] * b[0] + kSoftIron[3 * r + 1] * b[1] +
                 kSoftIron[3 * r + 2] * b[2] + kHardIron[r] +
                 kNoise * uniform(3u * static_cast<uint32_t>(step) + static_cast<uint32_t>(r));
    }
}

TEST(Tumble, CalibratesItselfFromMotion) {
    fresh::algorithm();  // no calibration file yet: starts uncalibrated
    int installations = 0;

    Quat attitude{1.0, 0.0, 0.0, 0.0};
    double ax = 1.0, ay = 0.0, az = 0.0;
    int16_t accuracy = 0;
    int step = 0;
    uint32_t seen = 0;
    std::string events;
    for (; step < kMaxSamples && accuracy < 3; ++step) {
        if (step % kAxisHold == 0) {
            const uint32_t k = 0x10000u + 3u * static_cast<uint32_t>(step);
            ax = uniform(k);
            ay = uniform(k + 1u);
            az = uniform(k + 2u);
            const double len = std::sqrt(ax * ax + ay * ay + az * az);
            ax /= len;
            ay /= len;
            az /= len;
        }
        attitude = unit(product(attitude, {1.0, kTurn * ax, kTurn * ay, kTurn * az}));
        double raw[3], gravity[3];
        measure(attitude, step, raw, gravity);
        Vector3 mag = to_float(raw);
        const AlgoStep result = algo_process(to_float(gravity), mag);
        ASSERT_NE(result, kStepRefused);
        if (result == kStepInstalled) ++installations;
        Vector3 out;
        algo_get_mag(out, accuracy);
        for (; seen < cal_diag_event_count(); ++seen) {
            const CalDiagEvent* e = cal_diag_event(seen);
            if (e != nullptr && e->kind == kCalDiagAttempt) {
                events += "sample " + std::to_string(step) + " attempt code " +
                          std::to_string(e->attempt.code) + " gate check " +
                          std::to_string(e->attempt.gate_check) + "\n";
            }
        }
    }
    ASSERT_EQ(accuracy, 3) << events;

    // The offset in use is the true hard iron.
    const Vector3& h = algo_state.hdi_array;
    EXPECT_NEAR(h.x, kHardIron[0], 1.5) << events;
    EXPECT_NEAR(h.y, kHardIron[1], 1.5) << events;
    EXPECT_NEAR(h.z, kHardIron[2], 1.5) << events;

    // The matrix undoes the soft iron: the field comes out with one strength in every attitude.
    const float* sf = algo_state.sfi_array.m;
    EXPECT_EQ(sf[1], 0.0f);
    EXPECT_EQ(sf[2], 0.0f);
    EXPECT_EQ(sf[5], 0.0f);
    double s[9];
    for (int i = 0; i < 9; ++i) s[i] = static_cast<double>(sf[i]);
    double lo = 1e9, hi = 0.0;
    Quat probe{1.0, 0.0, 0.0, 0.0};
    for (int i = 0; i < 300; ++i) {
        probe = unit(product(probe, {1.0, 0.3 * uniform(7u * i), 0.3 * uniform(7u * i + 1u),
                                     0.3 * uniform(7u * i + 2u)}));
        double b[3], d[3];
        to_device(probe, kEarth, b);
        for (int r = 0; r < 3; ++r) {
            d[r] = kSoftIron[3 * r] * b[0] + kSoftIron[3 * r + 1] * b[1] + kSoftIron[3 * r + 2] * b[2];
        }
        const double u0 = s[0] * d[0];
        const double u1 = s[3] * d[0] + s[4] * d[1];
        const double u2 = s[6] * d[0] + s[7] * d[1] + s[8] * d[2];
        const double len = std::sqrt(u0 * u0 + u1 * u1 + u2 * u2);
        lo = std::min(lo, len);
        hi = std::max(hi, len);
    }
    EXPECT_LT((hi - lo) / lo, 0.03) << lo << " .. " << hi << "\n" << events;

    // ... and the step reported it for the calibration file, whose record holds what is in
    // use (to its 0.001 and 0.1 resolution).
    EXPECT_GT(installations, 0);
    Matrix3 in_force;
    Vector3 offset;
    algo_get_calibration(in_force, offset);
    char record[kCalFileBytes];
    ASSERT_TRUE(cal_encode(in_force, offset, record));
    CalFileReport r;
    cal_decode(record, kCalFileBytes, r);
    ASSERT_EQ(r.status, kCalFileOk);
    for (int i = 0; i < 9; ++i) EXPECT_NEAR(r.matrix.m[i], sf[i], 0.0011f) << i;
    EXPECT_NEAR(r.offset.x, h.x, 0.11f);
    EXPECT_NEAR(r.offset.y, h.y, 0.11f);
    EXPECT_NEAR(r.offset.z, h.z, 0.11f);
}

}  // namespace
