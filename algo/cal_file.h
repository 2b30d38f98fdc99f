// algo/cal_file.h - the calibration file that keeps the accepted calibration across restarts.
//
// The file is 128 bytes: the text "%hd %hd ... %hd" of 13 signed 16-bit values, then zero bytes.
// Values 0..8 are the soft-iron matrix (row-major) times 1000, values 9..11 the hard-iron offset
// in uT times 10, both truncated toward zero; value 12 is the sum of values 0..11, each taken as
// an unsigned 16-bit number, kept to 16 bits and written signed (a sum above 32767 is negative).
#pragma once

#include <cstdint>

#include "core/types.h"

// The device's calibration file. Its path is a build setting, COMPASS_CAL_PATH: the CMake cache
// variable of that name ("/data/zrn_cali" unless set otherwise) or a cflag of Android.bp, where
// the vendor build keeps the file in its own folder below /data/vendor, as the platform's policy
// requires of a vendor process. Every file of one build must see the same value, so the build
// gives it to all of them and there is no fallback here.
#ifndef COMPASS_CAL_PATH
#error "COMPASS_CAL_PATH is set by the build (CMakeLists.txt, Android.bp)"
#endif
inline constexpr const char* kCalibrationPath = COMPASS_CAL_PATH;

// Size of the record on disk, and the number of values it holds.
inline constexpr int kCalFileBytes = 128;
inline constexpr int kCalFileValues = 13;

// Loading and saving the calibration at a path; nullptr means no file at all (load gives the
// identity, save does nothing). algo_init loads from the path it is given and the sample step
// saves there after every full installation; the daemon's path is kCalibrationPath. Failures
// are silent: load falls back to the identity, and a failed save leaves the calibration in
// force in memory.
//
// Loading looks at the first 128 bytes only, up to the first zero byte, and takes the first 13
// numbers separated by any white space; whatever follows them is ignored. A file is refused
// (identity, zero offset) when it cannot be opened or read, holds fewer than 13 numbers, holds
// a number outside -32768..32767 among them (the writer never produces one, so the file is
// damaged), or when value 12 is not the checksum of values 0..11.
//
// Saving opens the file read-write, creating it with owner-only permission (0600) and never
// truncating it, and writes the 128 bytes at offset 0: a longer file keeps its tail. It writes
// nothing, and does not create the file, when a scaled value does not fit in 16 bits or is NaN:
// such a record would load as a different calibration, while the former file still holds one
// that was accepted.
void cal_load_from(const char* path, Matrix3& matrix, Vector3& offset);
void cal_save_to(const char* path, const Matrix3& matrix, const Vector3& offset);

// Whether cal_load_from takes a file, and if not, why.
enum CalFileStatus : int {
    kCalFileOk = 0,                // the file loads
    kCalFileNotOpened = 1,         // open failed (missing, no permission): error holds errno
    kCalFileNotRead = 2,           // opened but read failed (a directory, an I/O error): error
    kCalFileTooFewNumbers = 3,     // fewer than 13 numbers in the text: count says how many
    kCalFileOutOfRange = 4,        // value bad_index lies outside -32768..32767
    kCalFileChecksumMismatch = 5,  // value 12 is not the low 16 bits of checksum_sum
};

// What a calibration file holds, as cal_load_from sees it.
struct CalFileReport {
    CalFileStatus status = kCalFileNotOpened;
    int error = 0;                    // errno of the failed open or read, else 0
    int bytes_read = 0;               // 0..128
    int text_length = 0;              // bytes before the first zero byte (or all bytes read)
    int count = 0;                    // numbers parsed, 0..13
    int stop_offset = 0;              // kCalFileTooFewNumbers: offset of the first byte, after
                                      // white space, that is not a number (text_length: none)
    long values[kCalFileValues] = {}; // the numbers as written; the first count are valid
    int bad_index = -1;               // kCalFileOutOfRange: the first value outside 16 bits
    uint16_t checksum_sum = 0;        // low 16 bits of the sum of values 0..11, as unsigned
                                      // 16-bit numbers (valid for kCalFileOk and mismatch)
    Matrix3 matrix = kIdentity3;      // the values decoded (valid for kCalFileOk and mismatch;
    Vector3 offset{};                 // identity and zero otherwise)
};

// Reads and checks a file exactly as cal_load_from does, and reports what it found. Never
// creates or changes the file. cal_load_from gives report.matrix and report.offset when the
// status is kCalFileOk, and the identity with a zero offset otherwise.
void cal_inspect(const char* path, CalFileReport& report);
