// calib/accuracy.h - field-strength based lowering of the calibration accuracy.
#pragma once

#include <cstdint>

#include "core/types.h"

// Looks at |field| (uT) and returns the new accuracy for the current one (0..3), updating
// norm_count_1 and norm_count_2.
int16_t estimate_accuracy(const Vector3& field, int16_t accuracy);
