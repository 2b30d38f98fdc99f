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

// Counts one verdict of the range test in the slot of t_us, which a sample of an earlier pass
// round the ring held until now.
void note_refusal(PipelineState& state, uint64_t t_us, bool refused) {
    const uint64_t index = t_us / kRefusalSlotUs;
    RefusalSlot& slot = state.refusals[index % kRefusalSlots];
    if (slot.index != index) slot = RefusalSlot{index, 0, 0};
    if (slot.samples < UINT32_MAX) {
        slot.samples += 1;
        if (refused) slot.refused += 1;
    }
}

// Whether most samples of the window that ends in the slot of t_us were refused.
bool mostly_refused(const PipelineState& state, uint64_t t_us) {
    const uint64_t index = t_us / kRefusalSlotUs;
    uint64_t samples = 0;
    uint64_t refused = 0;
    for (const RefusalSlot& slot : state.refusals) {
        // A slot of the window; one of an earlier pass round the ring is out of it.
        if (slot.index > index || index - slot.index >= kRefusalSlots) continue;
        samples += slot.samples;
        refused += slot.refused;
    }
    return 2 * refused > samples;
}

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

PostureRecord pipeline_process(PipelineState& state, Vector3 accel, Vector3 mag, uint64_t t_us,
                               CycleOutputs& outputs) {
    accel.x = accel.x * kAccelScale;
    accel.y = accel.y * kAccelScale;
    accel.z = accel.z * kAccelScale;
    mag.x = mag.x * kMagUtPerCount;
    mag.y = mag.y * kMagUtPerCount;
    mag.z = mag.z * kMagUtPerCount;

    // After a refused sample the getters give the last accepted outputs again. That is right
    // for a spike, but a magnetometer saturated or stuck beyond the range, or one that flickers
    // across it, would go on being reported at the accuracy of its last good sample: while most
    // recent samples are refused the record says unreliable instead. The algorithm's own state
    // stays as it is.
    const AlgoStep step = algo_process(accel, mag);
    outputs.processed = step != kStepRefused;
    outputs.installed = step == kStepInstalled;
    note_refusal(state, t_us, !outputs.processed);

    int16_t accuracy = 0;
    algo_get_mag(outputs.field, accuracy);
    algo_get_orientation(outputs.orientation, accuracy);
    outputs.accuracy = accuracy;

    if (!state.accuracy_seen && accuracy != 0) state.accuracy_seen = true;
    int32_t status = state.accuracy_seen ? accuracy : kStatusBeforeAccuracy;
    if (mostly_refused(state, t_us)) status = kStatusUnreliable;
    return make_posture(outputs.orientation, outputs.field, accel, status);
}
