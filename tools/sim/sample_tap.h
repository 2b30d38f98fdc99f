// tools/sim/sample_tap.h - the samples the drivers hand the service, kept for the mounting check.
//
// Stands between the virtual machine and the drivers that answer it (the device model, a
// replayed capture): every answer passes through unchanged, and the magnetometer's and the
// accelerometer's sample texts of each cycle are also read as the service reads them (the same
// parsers, the crosstalk correction of the registers the service read) into the mounting check's
// collector, the magnetometer in the chip's axes. The layout the driver reported is kept beside
// them.
#pragma once

#include <cstdint>

#include "service/crosstalk.h"
#include "service/driver.h"
#include "tools/diag/mounting_check.h"
#include "tools/sim/virtual_platform.h"

namespace simrun {

class SampleTap : public vplat::Drivers {
public:
    SampleTap(vplat::Drivers& inner, mounting::Collector& samples)
        : inner_(inner), samples_(samples) {}

    int32_t reported_layout() const { return layout_; }

    int32_t layout(uint64_t t_us) override;
    void chip_text(uint64_t t_us, char (&text)[vplat::kTextSize]) override;
    void mag_text(uint64_t t_us, char (&text)[vplat::kTextSize]) override;
    void accel_text(uint64_t t_us, char (&text)[vplat::kTextSize]) override;
    int32_t register_value(uint64_t t_us, int32_t address) override;
    int32_t open_status(uint64_t t_us) override;
    int32_t delay_ms(uint64_t t_us) override;
    bool refuse(uint64_t t_us, uint32_t code) override;

private:
    vplat::Drivers& inner_;
    mounting::Collector& samples_;
    int32_t layout_ = 6;
    SampleParser mag_parser_;
    SampleParser accel_parser_;
    Vector3 mag_;              // this cycle's magnetometer sample, corrected, chip axes
    bool have_mag_ = false;    // read in this cycle, waiting for the accelerometer's
    // The crosstalk registers as the service reads them: the identity, then 60, 61, 62.
    int32_t identity_ = -1;
    int32_t registers_[3] = {};
    int registers_read_ = 0;
    bool crosstalk_ready_ = false;
    CrosstalkCoefficients crosstalk_;
};

}  // namespace simrun
