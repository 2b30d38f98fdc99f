// core/constants.h - physical and protocol constants that more than one file uses.
//
// Each has its unit and where it comes from. A constant that only one file needs stays in that
// file, next to the code that gives it its meaning.
#pragma once

#include <cstdint>

// Microtesla per raw magnetometer count: the chip's sensitivity. The service scales every raw
// count by it before the algorithm sees the field, and the posture record divides the
// calibrated field by it to hand calibrated counts back to the driver (a true division by this
// single-precision value, not a multiplication by its reciprocal, so that 0.036 uT gives 1).
inline constexpr float kMagUtPerCount = 0.036f;

// Nominal strength of the geomagnetic field, uT: the centre of the accuracy bands and the radius
// that every plausible set of fit limits must admit.
inline constexpr float kNominalFieldUt = 45.0f;

// Sensor-type index of the magnetometer in AlgoParams::range_limit_table; the service passes it
// to the layout remap, which installs that sensor's range limit.
inline constexpr int kSensorTypeMagnetometer = 5;

// Rate (Hz) the service hands to the algorithm at start-up, before the driver has reported a
// delay; the tools that replay samples start the algorithm the same way.
inline constexpr int32_t kStartRateHz = 10;

// The 12-digit decimal value of pi used by the orientation and the snapping (not M_PI: the
// results are pinned to this constant's bits).
inline constexpr double kPiDecimal = 3.14159265359;
