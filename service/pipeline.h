// service/pipeline.h - what one service cycle does to a sample pair, shared by the service loop
// and by compass-replay so that a recorded trace runs through exactly the daemon's code.
#pragma once

#include <cstdint>

#include "core/types.h"
#include "service/crosstalk.h"
#include "service/driver.h"

// The record's status says unreliable while most samples of about the last second were refused
// by the range test: the samples are counted in slots of 100 ms of the sample clock, and the
// window is the slot of the current sample and the nine before it (between 0.9 and 1 s of
// samples, and always at least the current one). So a sustained refusal reads unreliable after
// about half a second and good samples bring the status back after as long; a refusal now and
// then changes nothing, while refusals that a good sample interrupts now and then (a magnet
// that flickers across the range) are unreliable as long as they are most; and at a period of
// a second or more the window holds the current sample alone, whose verdict is then the
// status. Fixed in size: the slots of the fastest rate's second hold its 100 samples each.
inline constexpr uint64_t kRefusalSlotUs = 100000;
inline constexpr int kRefusalSlots = 10;

struct RefusalSlot {
    uint64_t index = 0;     // sample clock / kRefusalSlotUs of the samples counted here
    uint32_t samples = 0;   // of which
    uint32_t refused = 0;   // the range test refused
};

struct PipelineState {
    SampleParser mag_parser;            // integers last parsed from the magnetometer
    SampleParser accel_parser;          // ... and from the accelerometer
    CrosstalkCoefficients crosstalk;    // zero (no correction) until a register read succeeds
    int32_t layout = 0;                 // after the replacement of values above 7
    bool accuracy_seen = false;         // set once the accuracy has been nonzero
    RefusalSlot refusals[kRefusalSlots];  // the range test's verdicts, slot index % kRefusalSlots
};

// What Process hands back besides the record (the getters' values).
struct CycleOutputs {
    float orientation[3] = {};  // azimuth, pitch, roll in degrees
    Vector3 field;              // calibrated field, uT
    int16_t accuracy = 0;       // accuracy as returned by the getters
    bool processed = false;     // algo_process took the sample (false: the range test refused it)
    bool installed = false;     // ... and installed a full calibration, which the caller saves
};

// The record's status while most recent samples are refused by the range test: unreliable.
inline constexpr int32_t kStatusUnreliable = 0;

// The layout as the driver reported it at start-up: a value above 7 becomes 0 (negative values
// stay, and leave the samples unremapped). Writes state.layout only.
void pipeline_set_layout(PipelineState& state, int32_t driver_layout);

// ReadMag after the driver command: text to counts, crosstalk, layout (sensor type 5).
// Side effects: the magnetometer's parser in state, and the algorithm's range limit, which
// apply_layout selects on every sample (service/layout.h).
Vector3 pipeline_mag(PipelineState& state, char (&text)[kDriverTextSize]);

// ReadAccel after the driver command: text to counts. Side effects: the accelerometer's parser.
Vector3 pipeline_accel(PipelineState& state, char (&text)[kDriverTextSize]);

// Process up to the posture record: scaling, algo_process, the getters, the accuracy latch, the
// share of refused samples and the record. accel and mag are raw counts; t_us is the sample
// clock in microseconds, which never goes back (the daemon's cycle start; compass-replay counts
// one period of the rate in force per sample). Touches no file: a full installation is
// reported in outputs.installed, and saving it is the caller's.
// Side effects: the algorithm's step (algo/algo.h: algo_process), and in state the accuracy
// latch and the share of refused samples.
PostureRecord pipeline_process(PipelineState& state, Vector3 accel, Vector3 mag, uint64_t t_us,
                               CycleOutputs& outputs);
