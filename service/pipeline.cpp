// service/pipeline.cpp - one service cycle on a sample pair, from the drivers' texts to the
// posture record. The service loop runs it between its driver commands; compass-replay runs it
// on recorded texts, so both go through the same conversion, correction and algorithm code.
#include "service/pipeline.h"

#include "algo/algo.h"
#include "core/constants.h"
#include "core/fp.h"
#include "service/layout.h"

namespace {

constexpr int32_t kLayoutMax = 7;
constexpr float kAccelScale = 0.001f;  // counts to the algorithm's accelerometer unit
constexpr int32_t kStatusBeforeAccuracy = 1;  // reported until the accuracy has been nonzero

}  // namespace

void pipeline_set_layout(PipelineState& state, int32_t driver_layout) {
    state.layout = driver_layout > kLayoutMax ? 0 : driver_layout;
}

Vector3 pipeline_mag(PipelineState& state, char (&text)[kDriverTextSize]) {
    Vector3 mag = mag_from_text(state.mag_parser, text);
    mag = apply_crosstalk(state.crosstalk, mag);
    apply_layout(kSensorTypeMagnetometer, low8(state.layout), mag);
    return mag;
}

Vector3 pipeline_accel(PipelineState& state, char (&text)[kDriverTextSize]) {
    return accel_from_text(state.accel_parser, text);
}

PostureRecord pipeline_process(PipelineState& state, Vector3 accel, Vector3 mag,
                               CycleOutputs& outputs) {
    accel.x = accel.x * kAccelScale;
    accel.y = accel.y * kAccelScale;
    accel.z = accel.z * kAccelScale;
    mag.x = mag.x * kMagUtPerCount;
    mag.y = mag.y * kMagUtPerCount;
    mag.z = mag.z * kMagUtPerCount;

    // A refused sample is not looked at: the getters then give the last accepted outputs.
    static_cast<void>(algo_process(accel, mag));

    int16_t accuracy = 0;
    algo_get_mag(outputs.field, accuracy);
    algo_get_orientation(outputs.orientation, accuracy);
    outputs.accuracy = accuracy;

    if (!state.accuracy_seen && accuracy != 0) state.accuracy_seen = true;
    const int32_t status = state.accuracy_seen ? accuracy : kStatusBeforeAccuracy;
    return make_posture(outputs.orientation, outputs.field, accel, status);
}
