// service/layout.h - the chip's mounting on the board.
#pragma once

#include <cstdint>

#include "core/constants.h"
#include "core/types.h"

// Remaps the raw sample from the chip's axes into the device's for layouts 0..7 (any other
// value, negative ones included, leaves it unchanged).
// Side effect: then selects sensor_type's range limit in the algorithm
// (algo_select_range(sensor_type)), whatever the layout, on every call.
void apply_layout(int sensor_type, int8_t layout, Vector3& sample);
