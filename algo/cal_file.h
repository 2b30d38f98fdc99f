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

// A save writes the record into the temporary file path + kCalTempSuffix beside the file, then
// renames it over the file. A path (the temporary's included) takes at most kCalPathBytes
// bytes with its terminator.
inline constexpr char kCalTempSuffix[] = ".tmp";
inline constexpr unsigned kCalPathBytes = 4096;  // PATH_MAX on Linux and Android

// Size of the record on disk, and the number of values it holds.
inline constexpr int kCalFileBytes = 128;
inline constexpr int kCalFileValues = 13;

// Loading and saving the calibration at a path; nullptr means no file at all (load gives the
// identity, save does nothing). algo_init loads from the path it is given and the sample step
// saves there after every full installation; the daemon's path is kCalibrationPath. Failures
// are not reported to the caller: load falls back to the identity, and a failed save is noted
// for cal_save_failures() and leaves the calibration in force in memory.
//
// Loading opens the path without following a symbolic link and without blocking (a FIFO would
// otherwise hold start-up for ever) and takes only a regular file. It looks at the first 128
// bytes only, up to the first zero byte, and takes the first 13 numbers separated by any white
// space; whatever follows them is ignored. A file is refused (identity, zero offset) when it
// cannot be opened or read, is not a regular file, holds fewer than 13 numbers, holds a number
// outside -32768..32767 among them, when value 12 is not the checksum of values 0..11, or when
// a value lies outside what the quality gate lets the service install (cal_stored_bounds): the
// writer produces none of these, so such a file is damaged, and loading it would hold the
// service at a calibration that no later fit can replace in full.
//
// Saving replaces the file as a whole, so that a power cut at any point leaves either the former
// file or the new one: the record goes into the temporary file path + ".tmp" beside it (created
// afresh with owner-only permission 0600, without following a link; one left by an earlier cut
// is removed first), which is synced, closed and renamed over path, and then the directory is
// synced. A failure at any step removes the temporary file and leaves the former file as it was
// (or, when only the final sync of the directory fails, the new file in place). Nothing is
// written when a scaled value does not fit in 16 bits, is NaN, or lies outside
// cal_stored_bounds: such a record would load as a different calibration or not at all, while
// the former file still holds one that was accepted. Every failure is noted for
// cal_save_failures(); the calibration in memory stays in force in any case.
void cal_load_from(const char* path, Matrix3& matrix, Vector3& offset);
void cal_save_to(const char* path, const Matrix3& matrix, const Vector3& offset);

// Whether cal_load_from takes a file, and if not, why.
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

// The steps of a save, as cal_save_failures names the one that failed.
enum CalSaveStep : int {
    kCalSaveNoFailure = 0,
    kCalSaveEncode = 1,      // a value unrepresentable or out of bounds (error ERANGE)
    kCalSaveTempName = 2,    // path + ".tmp" too long (ENAMETOOLONG)
    kCalSaveCreate = 3,      // creating the temporary file (or removing a stale one)
    kCalSaveWrite = 4,
    kCalSaveSync = 5,        // fsync of the temporary file
    kCalSaveClose = 6,
    kCalSaveRename = 7,
    kCalSaveSyncDir = 8,     // opening or syncing the directory: the new file is in place
};

// Text of a step for a log line: "create temporary file", "rename over the file", ...
const char* cal_save_step_name(int step);

// Failed saves of this process so far: how many, and the step and errno of the last one. The
// algorithm never logs; the service reads this after each sample step and logs the first one.
struct CalSaveFailures {
    unsigned count = 0;
    int step = kCalSaveNoFailure;
    int error = 0;
};
CalSaveFailures cal_save_failures();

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

// The loader's open and the checks before the first byte is read, for whoever must judge a
// path as the loader will (the host tools before a run): opens path for reading without
// following a symbolic link, without blocking and never as a controlling terminal, and takes
// only a regular file. Returns the descriptor, with report.status kCalFileOk, or -1 with
// report.status kCalFileNotOpened (error: errno; also for a nullptr path, with error 0),
// kCalFileNotRead (fstat failed: error) or kCalFileNotRegular (file_type; S_IFLNK for a link).
// Never creates or changes the file. The descriptor is closed with cal_close_checked.
int cal_open_checked(const char* path, CalFileReport& report);
void cal_close_checked(int fd);

// The loader's checks on the 13 numbers of a file, report.values: each within 16 bits, the
// checksum, the bounds of cal_stored_bounds. Sets report.status (kCalFileOk, kCalFileOutOfRange,
// kCalFileChecksumMismatch or kCalFileOutOfBounds), count (13), bad_index, bound_min, bound_max,
// checksum_sum and the decoded matrix and offset, exactly as cal_inspect does for a file that
// holds these numbers; the rest of report is left alone. For whoever holds a calibration's
// numbers without its file (a field capture's calibration line).
void cal_check_values(CalFileReport& report);

// Reads and checks a file exactly as cal_load_from does, and reports what it found. Never
// creates or changes the file. cal_load_from gives report.matrix and report.offset when the
// status is kCalFileOk, and the identity with a zero offset otherwise.
void cal_inspect(const char* path, CalFileReport& report);
