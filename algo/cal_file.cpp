// STUB: the loader yields the identity calibration until the calibration-file work lands.
#include "algo/cal_file.h"

namespace {
const char* g_path = kCalibrationPath;
}

void cal_use_path(const char* path) { g_path = path; }
const char* cal_current_path() { return g_path; }

void cal_load_from(const char*, Matrix3& matrix, Vector3& offset) {
    matrix = kIdentity3;
    offset = Vector3{};
}
void cal_save_to(const char*, const Matrix3&, const Vector3&) {}

void cal_load(Matrix3& matrix, Vector3& offset) { cal_load_from(g_path, matrix, offset); }
void cal_save(const Matrix3& matrix, const Vector3& offset) { cal_save_to(g_path, matrix, offset); }
