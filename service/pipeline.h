// service/pipeline.h - what one service cycle does to a sample pair, shared by the service loop
// and by compass-replay so that a recorded trace runs through exactly the daemon's code.
#pragma once

#include <cstdint>

#include "core/types.h"
#include "service/crosstalk.h"
#include "service/driver.h"

struct PipelineState {
    SampleParser mag_parser;            // integers last parsed from the magnetometer
    SampleParser accel_parser;          // ... and from the accelerometer
    CrosstalkCoefficients crosstalk;    // zero (no correction) until a register read succeeds
    int32_t layout = 0;                 // after the replacement of values above 7
    bool accuracy_seen = false;         // set once the accuracy has been nonzero
    int32_t refused_run = 0;            // samples refused by the range test in a row
};

// What Process hands back besides the record (the getters' values).
struct CycleOutputs {
    float orientation[3] = {};  // azimuth, pitch, roll in degrees
    Vector3 field;              // calibrated field, uT
    int16_t accuracy = 0;       // accuracy as returned by the getters
    bool processed = false;     // algo_process took the sample (false: the range test refused it)
};

// The record's status while the range test refuses every sample: unreliable.
inline constexpr int32_t kStatusUnreliable = 0;

// A run of refused samples this long (one second of samples at the algorithm's rate,
// algo_get_rate(), as in force at the sample) turns the record's status to kStatusUnreliable
// until a sample is taken again. A shorter run keeps the status.
int32_t refused_run_limit();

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
// run of refused samples and the record. accel and mag are raw counts.
// Side effects: the algorithm's step (algo/algo.h: algo_process), and in state the accuracy
// latch and the run of refused samples.
PostureRecord pipeline_process(PipelineState& state, Vector3 accel, Vector3 mag,
                               CycleOutputs& outputs);
