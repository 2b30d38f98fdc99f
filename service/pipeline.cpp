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

int32_t refused_run_limit() {
    const int32_t odr = algo_get_rate();
    return odr > 1 ? odr : 1;
}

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

    // After a refused sample the getters give the last accepted outputs again. That is right
    // for a spike, but a magnetometer saturated or stuck beyond the range would go on being
    // reported at the accuracy of its last good sample: after a sustained run of refusals the
    // record says unreliable instead. The algorithm's own state stays as it is.
    outputs.processed = algo_process(accel, mag) == kStepProcessed;
    if (outputs.processed) {
        state.refused_run = 0;
    } else if (state.refused_run < INT32_MAX) {
        state.refused_run += 1;
    }

    int16_t accuracy = 0;
    algo_get_mag(outputs.field, accuracy);
    algo_get_orientation(outputs.orientation, accuracy);
    outputs.accuracy = accuracy;

    if (!state.accuracy_seen && accuracy != 0) state.accuracy_seen = true;
    int32_t status = state.accuracy_seen ? accuracy : kStatusBeforeAccuracy;
    if (state.refused_run >= refused_run_limit()) status = kStatusUnreliable;
    return make_posture(outputs.orientation, outputs.field, accel, status);
}
