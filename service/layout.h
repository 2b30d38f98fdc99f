// service/layout.h - the chip's mounting on the board.
#pragma once

#include <cstdint>

#include "core/constants.h"
#include "core/types.h"

// Remaps the raw sample from the chip's axes into the device's for layouts 0..7 (any other
// value, negative ones included, leaves it unchanged), then selects the sensor's range limit.
void apply_layout(int sensor_type, int8_t layout, Vector3& sample);
