// tests/support/motion_drivers.h - driver answers of a phone in motion, for the virtual platform.
//
// The magnetometer and accelerometer texts come from a device that either tumbles (brisk turns
// about an axis that changes every three samples, the motion that calibrates a compass) or is
// held still in the hand (tilted, trembling by a few tenths of a degree, turning slowly). The
// field carries a hard- and soft-iron distortion, so the service's background calibration has
// work to do. One sample is made per magnetometer read; the accelerometer read that follows in
// the same cycle answers for the same attitude.
//
// Nothing here allocates: the answers are formatted into the caller's buffers, so the service
// loop on these drivers can be checked for allocations as a whole. Used by the no-allocation test
// and by the benchmark of a whole service cycle.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdio>

#include "tests/support/motion.h"
#include "tools/sim/virtual_platform.h"

namespace perf {

class MotionDrivers : public vplat::Drivers {
public:
    enum class Motion { kTumble, kStill };

    Motion motion = Motion::kTumble;
    int32_t delay_answer = 100;   // ms
    int32_t open_answer = 1;
    double hard_iron[3] = {12.0, -25.0, 8.0};  // uT
    uint64_t samples = 0;         // magnetometer reads answered

    int32_t layout(uint64_t) override { return 6; }  // chip axes are the device's
    void chip_text(uint64_t, char (&text)[vplat::kTextSize]) override {
        std::snprintf(text, sizeof text, "PERFCHIP");
    }
    int32_t register_value(uint64_t, int32_t address) override {
        return address == 0 ? 94 : 0;  // a chip with crosstalk registers, all zero
    }
    int32_t open_status(uint64_t) override { return open_answer; }
    int32_t delay_ms(uint64_t) override { return delay_answer; }

    void mag_text(uint64_t, char (&text)[vplat::kTextSize]) override {
        advance();
        double raw[3];
        for (int r = 0; r < 3; ++r) {
            raw[r] = kSoftIron[3 * r] * field_[0] + kSoftIron[3 * r + 1] * field_[1] +
                     kSoftIron[3 * r + 2] * field_[2] + hard_iron[r] + 0.1 * uniform(3 * samples + r);
        }
        format(text, raw, kMagCountUt);
    }
    void accel_text(uint64_t, char (&text)[vplat::kTextSize]) override {
        format(text, gravity_, kAccelCountG);
    }

private:
    static constexpr double kMagCountUt = 0.036;
    static constexpr double kAccelCountG = 0.001;
    static constexpr double kSoftIron[9] = {1.04, 0.02, -0.01, 0.02, 0.97, 0.015,
                                            -0.01, 0.015, 1.0};

    static double uniform(uint64_t i) { return motion::uniform(static_cast<uint32_t>(i)); }

    // Counts as the driver prints them: "%x %x %x" of the 32-bit two's complement.
    static void format(char (&text)[vplat::kTextSize], const double v[3], double unit) {
        uint32_t c[3];
        for (int k = 0; k < 3; ++k) {
            c[k] = static_cast<uint32_t>(static_cast<int32_t>(std::lround(v[k] / unit)));
        }
        std::snprintf(text, sizeof text, "%x %x %x", c[0], c[1], c[2]);
    }

    // The attitude of the next sample, and the field and gravity in device axes.
    void advance() {
        ++samples;
        double r[9];
        if (motion == Motion::kTumble) {
            if (samples % 3 == 0) {
                const uint64_t k = 0x10000u + 3u * samples;
                const double ax = uniform(k), ay = uniform(k + 1), az = uniform(k + 2);
                const double len = std::sqrt(ax * ax + ay * ay + az * az);
                axis_[0] = ax / len;
                axis_[1] = ay / len;
                axis_[2] = az / len;
            }
            constexpr double kTurn = 0.22;  // tan of half the turn: about 25 degrees a sample
            const double b[4] = {1.0, kTurn * axis_[0], kTurn * axis_[1], kTurn * axis_[2]};
            const double* a = q_;
            double p[4] = {a[0] * b[0] - a[1] * b[1] - a[2] * b[2] - a[3] * b[3],
                           a[0] * b[1] + a[1] * b[0] + a[2] * b[3] - a[3] * b[2],
                           a[0] * b[2] - a[1] * b[3] + a[2] * b[0] + a[3] * b[1],
                           a[0] * b[3] + a[1] * b[2] - a[2] * b[1] + a[3] * b[0]};
            const double n = std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2] + p[3] * p[3]);
            for (int i = 0; i < 4; ++i) q_[i] = p[i] / n;
            const double w = q_[0], x = q_[1], y = q_[2], z = q_[3];
            const double m[9] = {1 - 2 * (y * y + z * z), 2 * (x * y - w * z), 2 * (x * z + w * y),
                                 2 * (x * y + w * z), 1 - 2 * (x * x + z * z), 2 * (y * z - w * x),
                                 2 * (x * z - w * y), 2 * (y * z + w * x), 1 - 2 * (x * x + y * y)};
            for (int i = 0; i < 9; ++i) r[i] = m[i];
        } else {
            constexpr double kDeg = 3.14159265358979323846 / 180.0;
            const double t = 0.01 * static_cast<double>(samples);
            const double psi = (40.0 + 60.0 * std::sin(0.3 * t)) * kDeg;
            const double theta = (-30.0 + 0.5 * std::sin(7.0 * t) + 0.2 * std::sin(53.0 * t)) * kDeg;
            const double phi = (8.0 + 0.5 * std::cos(11.0 * t) + 0.2 * std::cos(61.0 * t)) * kDeg;
            const double cz = std::cos(psi), sz = std::sin(psi);
            const double cx = std::cos(theta), sx = std::sin(theta);
            const double cy = std::cos(phi), sy = std::sin(phi);
            // Rz(psi) * Rx(theta) * Ry(phi), device to world.
            const double m[9] = {cz * cy - sz * sx * sy, -sz * cx, cz * sy + sz * sx * cy,
                                 sz * cy + cz * sx * sy, cz * cx, sz * sy - cz * sx * cy,
                                 -cx * sy, sx, cx * cy};
            for (int i = 0; i < 9; ++i) r[i] = m[i];
        }
        static constexpr double kEarth[3] = {0.0, 22.5, -38.97114317029974};  // uT
        static constexpr double kUp[3] = {0.0, 0.0, 1.0};
        for (int c = 0; c < 3; ++c) {
            field_[c] = r[c] * kEarth[0] + r[3 + c] * kEarth[1] + r[6 + c] * kEarth[2];
            gravity_[c] = r[c] * kUp[0] + r[3 + c] * kUp[1] + r[6 + c] * kUp[2];
        }
    }

    double q_[4] = {1.0, 0.0, 0.0, 0.0};
    double axis_[3] = {1.0, 0.0, 0.0};
    double field_[3] = {0.0, 22.5, -38.97114317029974};
    double gravity_[3] = {0.0, 0.0, 1.0};
};

}  // namespace perf
