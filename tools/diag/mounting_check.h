// tools/diag/mounting_check.h - does the magnetometer's layout fit the accelerometer's?
//
// The service turns every magnetometer sample from the chip's axes into the device's by the
// layout its driver reports (service/layout.h); the accelerometer is taken as it comes. When the
// reported layout is not how the chip sits on the board, the field the algorithm sees is turned
// against the device, and the heading is wrong however well the calibration fits: a sphere fit
// does not care which way its samples are turned.
//
// What gives it away: the angle between gravity and the earth's field is fixed by the place
// (90 degrees plus the local dip, for the accelerometer's "up"), whichever way the device is
// turned. In the right layout that angle stays put as the device turns; in a wrong one it
// swings. The check takes the samples of a run (the accelerometer's, and the magnetometer's in
// the chip's axes, after the crosstalk correction), removes the field's centre by a sphere fit of
// its own, and measures the spread of that angle in each of the eight layouts (the median
// absolute deviation, scaled to a standard deviation, so that the minority of samples taken by a
// magnet or in a jolt moves it little). Samples taken while the device accelerates (a gravity
// vector more than 10 % off its usual length) or while a magnet is near (a field more than 20 %
// off its usual strength) are left out.
//
// A device that only turns about one axis (lying flat on a table) cannot tell the layouts apart:
// every layout maps the chip's z axis to the device's z axis or its opposite, so the angle stays
// put in all of them. The check is then not evaluated, and says so.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace mounting {

// The device's axes from the chip's under layout 0..7 (the service's table, service/layout.cpp):
// new component i = sign[i] * old component from[i].
struct LayoutMap {
    int from[3];
    int sign[3];
};
const LayoutMap& layout_map(int layout);

// The layout the service applies for a driver's answer: above 7 gives 0; a negative one leaves
// samples as they are, as layout 6 does. (A negative answer reads 6 here.)
int effective_layout(int32_t reported);

struct Sample {
    double accel[3];   // the accelerometer, in its counts (any scale)
    double mag[3];     // the magnetometer in the chip's axes, after the crosstalk correction
};

// The samples of a run, thinned evenly once they are many: a run of an hour at 1 kHz keeps as
// many as one of a few minutes.
class Collector {
public:
    static constexpr size_t kMostKept = 16384;
    void add(const double accel[3], const double mag[3]);
    const std::vector<Sample>& samples() const { return samples_; }
    size_t offered() const { return offered_; }

private:
    std::vector<Sample> samples_;
    size_t stride_ = 1;
    size_t offered_ = 0;
};

struct Result {
    bool evaluated = false;
    std::string why_not;          // when not evaluated: what the run lacked
    int reported = 6;             // the layout the service applied (effective_layout)
    int best = 6;                 // the layout with the smallest spread
    double spread_deg[8] = {};    // the angle's spread in each layout (see above)
    double angle_deg = 0.0;       // the median angle between "up" and the field, in the
                                  // reported layout
    size_t samples = 0;           // the samples the figures are of
    // Only meaningful when evaluated: whether the reported layout fits as well as the best one
    // (its spread at most kFitFactor times the best's plus kFitSlackDeg).
    bool consistent = true;
    double limit_deg = 0.0;       // that bound on the reported layout's spread
};

inline constexpr double kFitFactor = 1.5;
inline constexpr double kFitSlackDeg = 1.0;

Result check(const std::vector<Sample>& samples, int32_t reported_layout);

}  // namespace mounting
