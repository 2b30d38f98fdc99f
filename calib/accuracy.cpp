// calib/accuracy.cpp - field-strength based lowering of the calibration accuracy.
//
// Only an installed calibration raises the accuracy; this is the counterweight. The calibrated
// field of a well calibrated sensor has the strength of the earth's field, nominally 45 uT. A
// strength above norm_max is no earth field at all (a magnet at the device): accuracy 0 at once.
// A strength that stays outside band 1 (45 +- norm_tol_1) for more than norm_hold_1 samples in a
// row while the accuracy is 2 or 3 lowers it to 1; one that stays outside band 2 (45 +- norm_tol_2)
// but inside band 1 while the accuracy is 3 lowers it to 2. (With the default tolerances band 2
// contains band 1, so the second case cannot happen and 3 falls straight to 1.)
#include "calib/accuracy.h"

#include <algorithm>
#include <cmath>

#include "algo/algo_records.h"
#include "algo/fp.h"
#include "calib/cal_diag.h"

namespace {

constexpr float kNominalField = 45.0f;  // uT

bool outside(float b, float lo, float hi) { return b > hi || b < lo; }

}  // namespace

int16_t estimate_accuracy(const Vector3& field, int16_t accuracy) {
    const AlgoParams& p = algo_params;
    AlgoState& st = algo_state;

    const float lo1 = std::max(kNominalField - p.norm_tol_1, 0.0f);
    const float hi1 = std::min(kNominalField + p.norm_tol_1, p.norm_max);
    const float lo2 = std::max(kNominalField - p.norm_tol_2, 0.0f);
    const float hi2 = std::min(kNominalField + p.norm_tol_2, p.norm_max);

    const float b =
        narrow(std::sqrt(wide(field.y * field.y + field.x * field.x + field.z * field.z)));

    int16_t level = accuracy;
    if (b > p.norm_max) {
        level = 0;
        st.norm_count_1 = 0;
        st.norm_count_2 = 0;
    } else if (accuracy <= 1) {
        st.norm_count_1 = 0;
        st.norm_count_2 = 0;
    } else if (outside(b, lo1, hi1)) {
        st.norm_count_1 = inc16(st.norm_count_1);
    } else if (accuracy == 2) {
        st.norm_count_1 = 0;
        st.norm_count_2 = 0;
    } else if (outside(b, lo2, hi2)) {
        st.norm_count_2 = inc16(st.norm_count_2);
    } else {
        st.norm_count_1 = 0;
        st.norm_count_2 = 0;
    }

    if (st.norm_count_1 > p.norm_hold_1) {
        const int16_t count = st.norm_count_1;
        st.norm_count_1 = 0;
        if (accuracy != 1) cal_diag_publish_accuracy(accuracy, 1, kAccuracyBand1, b, count);
        return 1;
    }
    if (st.norm_count_2 > p.norm_hold_2) {
        const int16_t count = st.norm_count_2;
        st.norm_count_2 = 0;
        if (accuracy != 2) cal_diag_publish_accuracy(accuracy, 2, kAccuracyBand2, b, count);
        return 2;
    }
    if (level != accuracy) cal_diag_publish_accuracy(accuracy, level, kAccuracyTooStrong, b, 0);
    return level;
}
