// bench/bench_data.h - the inputs and algorithm states the benchmarks run on.
//
// Steady state is a phone held in the hand: tilted (pitch about -30, roll about 8 degrees),
// trembling by well under a degree and turning slowly in heading. Its samples are refused by
// the tilt test, so the calibration collection never grows past one sample and no attempt runs:
// the cost is that of a sample step as it is paid for nearly every sample of the device's life.
// The calibration in force is a typical fitted one (lower-triangular, a small skew, a hard-iron
// offset) at accuracy 3, and the filters are past their warm-up.
//
// An attempt is the step that stores the sample_capacity-th sample: the buffer holds
// capacity - 1 well spread samples of a distorted field (the spiral of tests/support), the new
// sample passes the tilt and the spacing test, and the sphere fit, the ellipsoid fit and the
// quality gate run and accept.
#pragma once

#include <cstdint>
#include <vector>

#include "core/types.h"

namespace bench {

struct SamplePair {
    Vector3 accel;  // g
    Vector3 mag;    // uT, as the service hands it to the step
};

// The calibration in force in steady state, and the distortion the samples carry so that this
// calibration undoes it.
extern const Matrix3 kTypicalSfi;
extern const Vector3 kTypicalHdi;

// n steady-state sample pairs, in time order; the sequence wraps smoothly enough that it can be
// replayed in a loop.
std::vector<SamplePair> still_samples(int n);

// Fresh records at 10 Hz with the typical calibration at accuracy 3, no calibration file, and
// the filters warmed up on the first samples of `samples`.
void set_steady_state(const std::vector<SamplePair>& samples);

// An attempt at sample_capacity `capacity` (20, 100 or 300; the rate is capacity / 2).
struct AttemptSetup {
    int capacity = 0;
    SamplePair last;           // the sample that completes the buffer
    // Fields restored before every attempt, so that each one starts from the same state.
    int16_t accuracy = 0;
    Matrix3 sfi;
    Vector3 hdi;
    float sample_mean[3] = {};
    float kf_state[3] = {};
    float smooth_mag[3] = {};
    float smooth_azimuth = 0.0f;
    float kf_p = 0.0f;
};

// Fresh records at rate capacity / 2 with capacity - 1 buffered samples; returns what restore()
// needs.
AttemptSetup prepare_attempt(int capacity);

// Puts back the collection and the calibration as prepare_attempt left them (the buffer columns
// themselves are not changed by a successful attempt).
void restore(const AttemptSetup& a);

// The buffer contents of an attempt as columns: capacity samples of the distorted field, and
// the same samples centred on the sphere through them (what the ellipsoid fit receives).
struct Columns {
    std::vector<float> x, y, z;
};
Columns attempt_samples(int capacity);
Columns centred_samples(int capacity);

}  // namespace bench
