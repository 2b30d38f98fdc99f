// service/layout.cpp - remaps a magnetometer sample from the chip's axes into the device's.
//
// Each of the eight board mountings is a proper rotation of the chip (determinant +1): layouts
// 0..3 turn the z axis over, 4..7 keep it, and 6 is the identity.
#include "service/layout.h"

#include "algo/algo.h"

void apply_layout(int sensor_type, int8_t layout, Vector3& sample) {
    const float x = sample.x;
    const float y = sample.y;
    const float z = sample.z;
    // Tested as unsigned, so a negative index is out of range like 8 and above.
    switch (static_cast<uint8_t>(layout)) {
        case 0: sample = Vector3{-y, -x, -z}; break;
        case 1: sample = Vector3{x, -y, -z}; break;
        case 2: sample = Vector3{-x, y, -z}; break;
        case 3: sample = Vector3{y, x, -z}; break;
        case 4: sample = Vector3{y, -x, z}; break;
        case 5: sample = Vector3{-x, -y, z}; break;
        case 6: sample = Vector3{x, y, z}; break;
        case 7: sample = Vector3{-y, x, z}; break;
        default: break;
    }
    algo_select_range(sensor_type);
}
