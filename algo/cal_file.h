// algo/cal_file.h - the calibration file that keeps the accepted calibration across restarts.
#pragma once

#include "algo/types.h"

// The device's calibration file.
inline constexpr const char* kCalibrationPath = "/data/zrn_cali";

// Loads the calibration used by algo_init: identity and zero offset when the file is missing
// or damaged. Never creates or changes the file.
void cal_load(Matrix3& matrix, Vector3& offset);

// Stores the calibration (called by the sample step after a full installation). Failures are
// silent; the calibration stays in force in memory.
void cal_save(const Matrix3& matrix, const Vector3& offset);

// The path cal_load and cal_save use: kCalibrationPath in the daemon. Host tools and tests
// point it elsewhere; nullptr means no file at all (load gives the identity, save does nothing).
void cal_use_path(const char* path);
const char* cal_current_path();

// The same operations on an explicit path.
void cal_load_from(const char* path, Matrix3& matrix, Vector3& offset);
void cal_save_to(const char* path, const Matrix3& matrix, const Vector3& offset);
