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
#include <cstdint>
#include <cstring>

#include "core/algo_records.h"
#include "core/constants.h"
#include "core/fp.h"
#include "calib/cal_diag.h"
#include "calib/root_bounds.h"

namespace {


// The field strength of a squared strength, as the estimate defines it.
float strength(float s) { return narrow(std::sqrt(wide(s))); }

// The bands' bounds as bounds on the squared strength: the strength b = narrow(sqrt(wide(s)))
// of a squared strength s is above a bound t exactly when s is above root_above_bound(t), and
// below it exactly when s is below root_below_bound(t) (calib/root_bounds.h), so the
// classification needs no square root. Worked out once per set of parameters and kept in the
// record's cache, keyed by their bits.
void band_bounds() {
    const AlgoParams& p = algo_params;
    AlgoState& st = algo_state;
    uint32_t key[3];
    std::memcpy(&key[0], &p.norm_max, sizeof key[0]);
    std::memcpy(&key[1], &p.norm_tol_1, sizeof key[1]);
    std::memcpy(&key[2], &p.norm_tol_2, sizeof key[2]);
    if (st.cache.band_valid && key[0] == st.cache.band_key[0] && key[1] == st.cache.band_key[1] &&
        key[2] == st.cache.band_key[2]) {
        return;
    }
    const float lo1 = std::max(kNominalFieldUt - p.norm_tol_1, 0.0f);
    const float hi1 = std::min(kNominalFieldUt + p.norm_tol_1, p.norm_max);
    const float lo2 = std::max(kNominalFieldUt - p.norm_tol_2, 0.0f);
    const float hi2 = std::min(kNominalFieldUt + p.norm_tol_2, p.norm_max);
    st.cache.band_max_sq = root_above_bound(p.norm_max);
    st.cache.band_hi1_sq = root_above_bound(hi1);
    st.cache.band_lo1_sq = root_below_bound(lo1);
    st.cache.band_hi2_sq = root_above_bound(hi2);
    st.cache.band_lo2_sq = root_below_bound(lo2);
    for (int i = 0; i < 3; ++i) st.cache.band_key[i] = key[i];
    st.cache.band_valid = true;
}

bool outside_sq(float s, float lo_sq, float hi_sq) { return s > hi_sq || s < lo_sq; }

}  // namespace

int16_t estimate_accuracy(const Vector3& field, int16_t accuracy) {
    const AlgoParams& p = algo_params;
    AlgoState& st = algo_state;

    // The strength b is compared through its square s (see band_bounds); b itself is taken only
    // for the diagnostics of a change of level.
    band_bounds();
    const float s = field.y * field.y + field.x * field.x + field.z * field.z;

    int16_t level = accuracy;
    if (s > st.cache.band_max_sq) {  // b > norm_max
        level = 0;
        st.norm_count_1 = 0;
        st.norm_count_2 = 0;
    } else if (accuracy <= 1) {
        st.norm_count_1 = 0;
        st.norm_count_2 = 0;
    } else if (outside_sq(s, st.cache.band_lo1_sq, st.cache.band_hi1_sq)) {  // b outside band 1
        st.norm_count_1 = inc16(st.norm_count_1);
    } else if (accuracy == 2) {
        st.norm_count_1 = 0;
        st.norm_count_2 = 0;
    } else if (outside_sq(s, st.cache.band_lo2_sq, st.cache.band_hi2_sq)) {  // b outside band 2
        st.norm_count_2 = inc16(st.norm_count_2);
    } else {
        st.norm_count_1 = 0;
        st.norm_count_2 = 0;
    }

    if (st.norm_count_1 > p.norm_hold_1) {
        const int16_t count = st.norm_count_1;
        st.norm_count_1 = 0;
        if (accuracy != 1) cal_diag_publish_accuracy(accuracy, 1, kAccuracyBand1, strength(s), count);
        return 1;
    }
    if (st.norm_count_2 > p.norm_hold_2) {
        const int16_t count = st.norm_count_2;
        st.norm_count_2 = 0;
        if (accuracy != 2) cal_diag_publish_accuracy(accuracy, 2, kAccuracyBand2, strength(s), count);
        return 2;
    }
    if (level != accuracy) {
        cal_diag_publish_accuracy(accuracy, level, kAccuracyTooStrong, strength(s), 0);
    }
    return level;
}
