// bench/bench_floor.cpp - the math-library floor of one sample step (see bench_floor.h).
#include "bench/bench_floor.h"

#include <cmath>
#include <cstdint>

#include "core/algo_records.h"
#include "core/fp.h"

namespace bench {

namespace {

constexpr double kPiDecimal = 3.14159265359;

}  // namespace

float floor_step(const Vector3& a, const Vector3& c) {
    // Normalisation and roll.
    const float len = narrow(std::sqrt(wide(a.y * a.y + a.x * a.x + a.z * a.z)));
    const float nx = a.x / len;
    const float ny = a.y / len;
    const float nz = a.z / len;
    const float roll = narrow(std::asin(wide(nx)));
    const double sr = std::sin(wide(roll));
    const double cr = std::cos(wide(roll));

    // Pitch.
    const float d = narrow(wide(nx) * sr + wide(nz) * cr);
    const float pitch = narrow(std::atan2(-wide(ny), wide(d)));
    const double sp = std::sin(wide(pitch));
    const double cp = std::cos(wide(pitch));

    // Azimuth of the projected field.
    const float hx = narrow(wide(c.x) * cr - wide(c.z) * sr);
    const float hy = narrow(wide(c.y) * cp + wide(c.x) * sp * sr + wide(c.z) * sp * cr);
    const float az_rad = narrow(std::atan2(-wide(hx), wide(hy)));

    // The snapping's three angles: pitch and roll through degrees and back, and the turn toward
    // the nearest compass point.
    const float az = narrow(wide(az_rad * 180.0f) / kPiDecimal) + 180.0f;
    const float pitch_deg = narrow(wide(pitch * 180.0f) / kPiDecimal);
    const float roll_deg = narrow(wide(roll * 180.0f) / kPiDecimal);
    int16_t k = trunc_i16(wide(az / 45.0f));
    const float rem = narrow(wide(az) - 45.0 * static_cast<double>(k));
    if (rem > 22.5f) k = inc16(k);
    const float e = 45.0f * static_cast<float>(k) - az;
    const int32_t idx = trunc_i32(wide(std::fabs(e)));
    const float turn = e * algo_params.snap_table_a[idx < 23 ? idx : 22];
    const double p2 = wide(narrow((wide(pitch_deg) * kPiDecimal) / 180.0));
    const double r2 = wide(narrow((wide(roll_deg) * kPiDecimal) / 180.0));
    const double t2 = wide(narrow((wide(turn) * kPiDecimal) / 180.0));
    const double sp2 = std::sin(p2);
    const double cp2 = std::cos(p2);
    const double sr2 = std::sin(r2);
    const double cr2 = std::cos(r2);
    const double sd = std::sin(t2);
    const double cd = std::cos(t2);

    // Field strength of the turned field.
    const float x = narrow(cd * wide(c.x) - sd * wide(c.y));
    const float y = narrow(sd * wide(c.x) + cd * wide(c.y));
    const float b = narrow(std::sqrt(wide(y * y + x * x + c.z * c.z)));
    return b + narrow(sp2 + cp2 + sr2 + cr2);
}

}  // namespace bench
