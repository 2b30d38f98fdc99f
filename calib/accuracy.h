// calib/accuracy.h - field-strength based lowering of the calibration accuracy.
#pragma once

#include <cstdint>

#include "core/types.h"

// Looks at |field| (uT) and returns the new accuracy for the current one (0..3).
// Side effects: updates norm_count_1 and norm_count_2, refreshes the cached band bounds
// (AlgoCaches) when norm_max or a band changed, and publishes a diagnostics event when the
// level it returns differs from accuracy (cal_diag_publish_accuracy). It does not write
// accuracy itself: the sample step does.
int16_t estimate_accuracy(const Vector3& field, int16_t accuracy);
