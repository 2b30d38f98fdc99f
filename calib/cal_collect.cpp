// STUB except cal_reset_collection: the rest is replaced by the background-calibration work.
#include "calib/cal_collect.h"

#include "algo/algo_records.h"

int cal_update(const Vector3&, const float*, Matrix3&, Vector3&) { return kCalRefused; }
int cal_accept_sample(const Vector3&, const float*) { return 0; }
void cal_thin_samples(int16_t) {}

void cal_reset_collection() {
    algo_state.sample_count = 0;
    algo_state.reject_count = 0;
    algo_state.last_pitch = 0.0f;
    algo_state.last_roll = 0.0f;
}
