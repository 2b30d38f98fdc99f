// algo/cal_file.cpp - reading and writing the 128-byte calibration record.
//
// The record is fixed-point text so that it can be read with nothing more than a shell on the
// device: 13 decimal numbers, then zero bytes up to 128. The checksum is a plain 16-bit sum;
// it catches a truncated or hand-edited file, not a deliberate one. Both operations open, read
// or write once, and close within the call, with fixed local buffers.
#include "algo/cal_file.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include "core/fp.h"

namespace {

constexpr float kMatrixScale = 1000.0f;  // matrix resolution 0.001
constexpr float kOffsetScale = 10.0f;    // offset resolution 0.1 uT
constexpr int kMatrixValues = 9;
constexpr int kChecksumIndex = 12;
constexpr long kValueMin = -32768;
constexpr long kValueMax = 32767;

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

void set_identity(Matrix3& matrix, Vector3& offset) {
    matrix = kIdentity3;
    offset = Vector3{};
}

}  // namespace

void cal_load_from(const char* path, Matrix3& matrix, Vector3& offset) {
    CalFileReport report;
    cal_inspect(path, report);
    if (report.status == kCalFileOk) {
        matrix = report.matrix;
        offset = report.offset;
    } else {
        set_identity(matrix, offset);
    }
}

void cal_save_to(const char* path, const Matrix3& matrix, const Vector3& offset) {
    if (path == nullptr) return;

    int16_t v[kCalFileValues] = {};
    for (int i = 0; i < kMatrixValues; ++i) {
        if (!scale_to_i16(matrix.m[i], kMatrixScale, v[i])) return;
    }
    const float components[3] = {offset.x, offset.y, offset.z};
    for (int i = 0; i < 3; ++i) {
        if (!scale_to_i16(components[i], kOffsetScale, v[kMatrixValues + i])) return;
    }
    // Written signed: a sum above 32767 appears as that sum minus 65536.
    v[kChecksumIndex] = low16(checksum_of(v));

    // At most 13 * 6 characters plus 12 spaces: always fits, with its ending zero byte.
    char buffer[kCalFileBytes] = {};
    std::snprintf(buffer, sizeof buffer, "%hd %hd %hd %hd %hd %hd %hd %hd %hd %hd %hd %hd %hd",
                  v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8], v[9], v[10], v[11], v[12]);

    const int fd = open(path, O_RDWR | O_CREAT, 0600);
    if (fd < 0) return;
    // A failed or short write leaves the former contents (or part of them); the calibration in
    // memory stays in force either way.
    const ssize_t written = write(fd, buffer, sizeof buffer);
    (void)written;
    close(fd);
}

void cal_inspect(const char* path, CalFileReport& report) {
    report = CalFileReport{};
    if (path == nullptr) return;  // no file at all: not opened, no error

    const int fd = open(path, O_RDONLY);
    if (fd < 0) {
        report.error = errno;
        return;
    }
    // One byte more than the record, so the text is always terminated and parsing can never
    // run past what was read.
    char text[kCalFileBytes + 1] = {};
    const ssize_t got = read(fd, text, kCalFileBytes);
    const int read_error = errno;
    close(fd);
    if (got < 0) {
        report.status = kCalFileNotRead;
        report.error = read_error;
        return;
    }
    report.bytes_read = static_cast<int>(got);
    text[got] = '\0';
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
    report.status = holds ? kCalFileOk : kCalFileChecksumMismatch;
}
