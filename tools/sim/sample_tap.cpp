// tools/sim/sample_tap.cpp - the drivers' samples for the mounting check (sample_tap.h).
#include "tools/sim/sample_tap.h"

#include <cstring>

#include "core/fp.h"

namespace simrun {

// Keeps the latest answer for reported_layout(), which gives the initial 6 until the layout has
// been asked for.
int32_t SampleTap::layout(uint64_t t_us) {
    layout_ = inner_.layout(t_us);
    return layout_;
}

void SampleTap::chip_text(uint64_t t_us, char (&text)[vplat::kTextSize]) {
    inner_.chip_text(t_us, text);
}

void SampleTap::mag_text(uint64_t t_us, char (&text)[vplat::kTextSize]) {
    inner_.mag_text(t_us, text);
    // The parser works on a copy, so the text handed on stays as the inner driver wrote it. The
    // copy takes kDriverTextSize bytes, which must not exceed vplat::kTextSize.
    char copy[kDriverTextSize];
    std::memcpy(copy, text, sizeof copy);
    const Vector3 raw = mag_from_text(mag_parser_, copy);
    // Samples read before the three crosstalk registers are known are kept uncorrected.
    mag_ = crosstalk_ready_ ? apply_crosstalk(crosstalk_, raw) : raw;
    have_mag_ = true;
}

void SampleTap::accel_text(uint64_t t_us, char (&text)[vplat::kTextSize]) {
    inner_.accel_text(t_us, text);
    char copy[kDriverTextSize];
    std::memcpy(copy, text, sizeof copy);
    const Vector3 a = accel_from_text(accel_parser_, copy);
    // The cycle reads the magnetometer first; a cycle whose read failed has no pair.
    if (!have_mag_) return;
    // Uses up the magnetometer sample, so it enters the collector with one accelerometer sample at
    // most.
    have_mag_ = false;
    const double accel[3] = {wide(a.x), wide(a.y), wide(a.z)};
    const double mag[3] = {wide(mag_.x), wide(mag_.y), wide(mag_.z)};
    samples_.add(accel, mag);
}

int32_t SampleTap::register_value(uint64_t t_us, int32_t address) {
    const int32_t v = inner_.register_value(t_us, address);
    // The service reads the identity, then registers 60, 61 and 62 (service/crosstalk_read.cpp).
    if (address == 0) {
        // Reading the identity starts a new count of the registers that follow it.
        identity_ = v;
        registers_read_ = 0;
    } else if (address >= 60 && address <= 62 && (identity_ == 94 || identity_ == 96)) {
        registers_[address - 60] = v;
        // Counts reads, not different addresses, and so relies on the order 60, 61, 62. The
        // coefficients are computed once; a later round of reads leaves them as they are.
        if (++registers_read_ == 3 && !crosstalk_ready_) {
            crosstalk_ = crosstalk_from_registers(registers_[0], registers_[1], registers_[2]);
            crosstalk_ready_ = true;
        }
    }
    return v;
}

int32_t SampleTap::open_status(uint64_t t_us) {
    have_mag_ = false;  // a new cycle
    return inner_.open_status(t_us);
}

int32_t SampleTap::delay_ms(uint64_t t_us) { return inner_.delay_ms(t_us); }

bool SampleTap::refuse(uint64_t t_us, uint32_t code) {
    const bool refused = inner_.refuse(t_us, code);
    // Without a new magnetometer sample the next accelerometer text must find nothing to pair
    // with.
    if (refused && code == MSENSOR_IOCTL_READ_SENSORDATA) have_mag_ = false;
    return refused;
}

}  // namespace simrun
