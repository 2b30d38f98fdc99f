// algo/cal_file.h - the 128-byte record that keeps the accepted calibration across restarts.
//
// The file is 128 bytes: the text "%hd %hd ... %hd" of 13 signed 16-bit values, then zero bytes.
// Values 0..8 are the soft-iron matrix (row-major) times 1000, values 9..11 the hard-iron offset
// in uT times 10, both truncated toward zero; value 12 is the sum of values 0..11, each taken as
// an unsigned 16-bit number, kept to 16 bits and written signed (a sum above 32767 is negative).
//
// These are pure functions over bytes in memory: the file itself (its path, reading it at
// start-up, replacing it after an installation, what its failures are) belongs to the service
// (service/cal_store.h).
#pragma once

#include <cstdint>

#include "core/types.h"

// Size of the record on disk, and the number of values it holds.
inline constexpr int kCalFileBytes = 128;
inline constexpr int kCalFileValues = 13;

// Whether the loader takes a file, and if not, why.
enum CalFileStatus : int {
    kCalFileOk = 0,                // the file loads
    kCalFileNotOpened = 1,         // open failed (missing, no permission): error holds errno
    kCalFileNotRead = 2,           // opened but fstat or read failed (an I/O error): error
    kCalFileTooFewNumbers = 3,     // fewer than 13 numbers in the text: count says how many
    kCalFileOutOfRange = 4,        // value bad_index lies outside -32768..32767
    kCalFileChecksumMismatch = 5,  // value 12 is not the low 16 bits of checksum_sum
    kCalFileNotRegular = 6,        // a FIFO, a directory, a symbolic link, a device: file_type
    kCalFileOutOfBounds = 7,       // value bad_index lies outside bound_min..bound_max
};

// The range of stored value index (0..11) that a calibration installed by the service can have:
// the bounds the quality gate (calib/assess_fit.cpp) puts on the matrix and on the centre, in
// stored units (the matrix times 1000, the offset times 10, truncated toward zero as the writer
// does). Diagonal 900..1100, yx -85..85, zx and zy -250..250, the elements above the diagonal
// exactly 0, each offset component -22000..22000 (the magnetometer's range of 2200 uT).
void cal_stored_bounds(int index, int& min, int& max);

// What a calibration file holds, as the loader sees it. cal_decode fills in what the bytes say;
// the fields of the file itself (error, file_type) are the reader's (service/cal_store.h).
struct CalFileReport {
    CalFileStatus status = kCalFileNotOpened;
    int error = 0;                    // errno of the failed open or read, else 0
    int bytes_read = 0;               // 0..128
    int text_length = 0;              // bytes before the first zero byte (or all bytes read)
    int count = 0;                    // numbers parsed, 0..13
    int stop_offset = 0;              // kCalFileTooFewNumbers: offset of the first byte, after
                                      // white space, that is not a number (text_length: none)
    long values[kCalFileValues] = {}; // the numbers as written; the first count are valid
    int bad_index = -1;               // kCalFileOutOfRange: the first value outside 16 bits;
                                      // kCalFileOutOfBounds: the first outside its bounds
    int bound_min = 0;                // kCalFileOutOfBounds: the bounds of value bad_index
    int bound_max = 0;
    unsigned file_type = 0;           // kCalFileNotRegular: its S_IFMT bits (S_IFLNK for a
                                      // link, which is not followed)
    uint16_t checksum_sum = 0;        // low 16 bits of the sum of values 0..11, as unsigned
                                      // 16-bit numbers (valid for kCalFileOk and mismatch)
    Matrix3 matrix = kIdentity3;      // the values decoded (valid for kCalFileOk, a mismatch
    Vector3 offset{};                 // and out of bounds; identity and zero otherwise)
};

// Decodes the first size bytes of a file (0..128; the caller reads no more than the record):
// the text up to the first zero byte, of which the first 13 numbers separated by any white
// space count and whatever follows them is ignored. Sets every field of report but error and
// file_type, which it leaves as they are. The record is refused (a status other than
// kCalFileOk) when it holds fewer than 13 numbers, a number outside -32768..32767 among them,
// when value 12 is not the checksum of values 0..11, or when a value lies outside what the
// quality gate lets the service install (cal_stored_bounds): the writer produces none of these,
// so such a file is damaged, and loading it would hold the service at a calibration that no
// later fit can replace in full. Never reads bytes[size] or beyond.
void cal_decode(const char* bytes, int size, CalFileReport& report);

// Encodes a calibration as the 128 bytes of its record (the text, then zero bytes). Returns
// false, and leaves record unspecified, when a scaled value does not fit in 16 bits, is NaN, or
// lies outside cal_stored_bounds: such a record would load as a different calibration or not at
// all, so the writer stores none.
bool cal_encode(const Matrix3& matrix, const Vector3& offset, char (&record)[kCalFileBytes]);

// The decoder's checks on the 13 numbers of a record, report.values: each within 16 bits, the
// checksum, the bounds of cal_stored_bounds. Sets report.status (kCalFileOk, kCalFileOutOfRange,
// kCalFileChecksumMismatch or kCalFileOutOfBounds), count (13), bad_index, bound_min, bound_max,
// checksum_sum and the decoded matrix and offset, exactly as cal_decode does for a record that
// holds these numbers; the rest of report is left alone. For whoever holds a calibration's
// numbers without its file (a field capture's calibration line). No file access.
void cal_check_values(CalFileReport& report);
