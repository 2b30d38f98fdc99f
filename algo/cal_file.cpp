// algo/cal_file.cpp - encoding and decoding the 128-byte calibration record.
//
// The record is fixed-point text so that it can be read with nothing more than a shell on the
// device: 13 decimal numbers, then zero bytes up to 128. The checksum is a plain 16-bit sum;
// it catches a truncated or hand-edited file, not a deliberate one. Both directions work on
// fixed local buffers; the file operations are the service's (service/cal_store.cpp).
#include "algo/cal_file.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/constants.h"
#include "core/fp.h"
#include "core/tuning.h"

namespace {

constexpr float kMatrixScale = 1000.0f;  // matrix resolution 0.001
constexpr float kOffsetScale = 10.0f;    // offset resolution 0.1 uT
constexpr int kMatrixValues = 9;
constexpr int kChecksumIndex = 12;
constexpr long kValueMin = -32768;
constexpr long kValueMax = 32767;

// A bound of the quality gate as the writer stores it: times its scale in single precision,
// truncated toward zero (as scale_to_i16 below stores a value).
constexpr int matrix_bound(float bound) { return trunc_i32(wide(bound * kMatrixScale)); }
constexpr int offset_bound(float bound) { return trunc_i32(wide(bound * kOffsetScale)); }

// Stored bounds per value 0..11 (see cal_stored_bounds): the quality gate's bounds on the matrix
// (kTuning's sfi_* bounds: 900..1100 on the diagonal, +-85 and +-250 below it, 0 above it) and
// on the centre, +-range_limit for the magnetometer (2200 uT: +-22000).
constexpr float kOffsetLimit = kTuning.range_limit[kSensorTypeMagnetometer];
constexpr int kStoredMin[kChecksumIndex] = {
    matrix_bound(kTuning.sfi_xx_min), 0, 0,
    matrix_bound(kTuning.sfi_yx_min), matrix_bound(kTuning.sfi_yy_min), 0,
    matrix_bound(kTuning.sfi_zx_min), matrix_bound(kTuning.sfi_zy_min),
    matrix_bound(kTuning.sfi_zz_min),
    offset_bound(-kOffsetLimit), offset_bound(-kOffsetLimit), offset_bound(-kOffsetLimit)};
constexpr int kStoredMax[kChecksumIndex] = {
    matrix_bound(kTuning.sfi_xx_max), 0, 0,
    matrix_bound(kTuning.sfi_yx_max), matrix_bound(kTuning.sfi_yy_max), 0,
    matrix_bound(kTuning.sfi_zx_max), matrix_bound(kTuning.sfi_zy_max),
    matrix_bound(kTuning.sfi_zz_max),
    offset_bound(kOffsetLimit), offset_bound(kOffsetLimit), offset_bound(kOffsetLimit)};

// The first stored value outside its bounds, or -1.
int first_out_of_bounds(const int16_t v[kChecksumIndex]) {
    for (int i = 0; i < kChecksumIndex; ++i) {
        if (v[i] < kStoredMin[i] || v[i] > kStoredMax[i]) return i;
    }
    return -1;
}

// Sum of the twelve values as unsigned 16-bit numbers, kept to 16 bits.
uint16_t checksum_of(const int16_t values[kChecksumIndex]) {
    uint32_t sum = 0;
    for (int i = 0; i < kChecksumIndex; ++i) {
        sum = (sum + static_cast<uint16_t>(values[i])) & 0xFFFFu;
    }
    return static_cast<uint16_t>(sum);
}

// value * scale in single precision, truncated toward zero into 16 bits. Returns 0 when the
// result does not fit (or is NaN, which has no integer at all).
int scale_to_i16(float value, float scale, int16_t& out) {
    const float scaled = value * scale;
    if (std::isnan(scaled)) return 0;
    const int32_t whole = trunc_i32(wide(scaled));
    if (whole < kValueMin || whole > kValueMax) return 0;
    out = trunc_i16(wide(scaled));
    return 1;
}

}  // namespace

void cal_stored_bounds(int index, int& min, int& max) {
    if (index < 0 || index >= kChecksumIndex) {
        min = kValueMin;
        max = kValueMax;
        return;
    }
    min = kStoredMin[index];
    max = kStoredMax[index];
}

bool cal_encode(const Matrix3& matrix, const Vector3& offset, char (&record)[kCalFileBytes]) {
    int16_t v[kCalFileValues] = {};
    bool storable = true;
    for (int i = 0; i < kMatrixValues; ++i) {
        storable = storable && scale_to_i16(matrix.m[i], kMatrixScale, v[i]);
    }
    const float components[3] = {offset.x, offset.y, offset.z};
    for (int i = 0; i < 3; ++i) {
        storable = storable && scale_to_i16(components[i], kOffsetScale, v[kMatrixValues + i]);
    }
    if (!storable || first_out_of_bounds(v) >= 0) return false;
    // Written signed: a sum above 32767 appears as that sum minus 65536.
    v[kChecksumIndex] = low16(checksum_of(v));

    // At most 13 * 6 characters plus 12 spaces: always fits, with its ending zero byte.
    std::memset(record, 0, sizeof record);
    std::snprintf(record, sizeof record, "%hd %hd %hd %hd %hd %hd %hd %hd %hd %hd %hd %hd %hd",
                  v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8], v[9], v[10], v[11], v[12]);
    return true;
}

void cal_decode(const char* bytes, int size, CalFileReport& report) {
    const int error = report.error;
    const unsigned file_type = report.file_type;
    report = CalFileReport{};
    report.error = error;
    report.file_type = file_type;
    if (size < 0) size = 0;
    if (size > kCalFileBytes) size = kCalFileBytes;
    // One byte more than the record, so the text is always terminated and parsing can never
    // run past what was read.
    char text[kCalFileBytes + 1] = {};
    if (size > 0) std::memcpy(text, bytes, static_cast<size_t>(size));
    report.bytes_read = size;
    text[size] = '\0';
    report.text_length = static_cast<int>(std::strlen(text));

    // Each number: white space of any kind skipped, an optional sign, decimal digits (what
    // "%hd" accepts). Parsing stops at the first thing that is not a number.
    const char* p = text;
    while (report.count < kCalFileValues) {
        char* end = nullptr;
        const long n = std::strtol(p, &end, 10);
        if (end == p) break;
        report.values[report.count++] = n;
        p = end;
    }
    if (report.count < kCalFileValues) {
        while (std::isspace(static_cast<unsigned char>(*p))) ++p;
        report.stop_offset = static_cast<int>(p - text);
        report.status = kCalFileTooFewNumbers;
        return;
    }
    cal_check_values(report);
}

void cal_check_values(CalFileReport& report) {
    report.count = kCalFileValues;
    report.bad_index = -1;
    report.matrix = kIdentity3;
    report.offset = Vector3{};
    for (int i = 0; i < kCalFileValues; ++i) {
        if (report.values[i] < kValueMin || report.values[i] > kValueMax) {
            report.status = kCalFileOutOfRange;
            report.bad_index = i;
            return;
        }
    }

    int16_t v[kCalFileValues];
    for (int i = 0; i < kCalFileValues; ++i) v[i] = static_cast<int16_t>(report.values[i]);
    for (int i = 0; i < kMatrixValues; ++i) {
        report.matrix.m[i] = static_cast<float>(v[i]) / kMatrixScale;
    }
    report.offset.x = static_cast<float>(v[9]) / kOffsetScale;
    report.offset.y = static_cast<float>(v[10]) / kOffsetScale;
    report.offset.z = static_cast<float>(v[11]) / kOffsetScale;
    report.checksum_sum = checksum_of(v);
    const bool holds = report.checksum_sum == static_cast<uint16_t>(v[kChecksumIndex]);
    if (!holds) {
        report.status = kCalFileChecksumMismatch;
        return;
    }
    const int bad = first_out_of_bounds(v);
    if (bad >= 0) {
        report.status = kCalFileOutOfBounds;
        report.bad_index = bad;
        report.bound_min = kStoredMin[bad];
        report.bound_max = kStoredMax[bad];
        return;
    }
    report.status = kCalFileOk;
}
