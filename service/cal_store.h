// service/cal_store.h - the calibration file: the service's own, read at start-up and replaced
// after every full installation, so that the accepted calibration survives restarts.
//
// The record's bytes (its format, encoding and decoding) are algo/cal_file.h. Here is the file:
// where it is, how it is opened, read and replaced, and what a failure is. Every call goes
// through the platform layer (service/platform.h), so the simulator, the fault injection and
// the power-cut tests see each one. Nothing here logs; nothing allocates (fixed local buffers).
#pragma once

#include "algo/cal_file.h"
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

// The loader's open and the checks before the first byte is read, also for whoever must judge
// a path as the loader will (the host tools before a run): the path opened for reading without
// following a symbolic link (the service would read and write through it wherever it points),
// without blocking (a FIFO would otherwise hold start-up for ever) and never as a controlling
// terminal, then checked with fstat to be a regular file. Returns the descriptor with
// report.status kCalFileOk (the caller closes it with plat_close), or -1 with report.status
// kCalFileNotOpened (error: errno), kCalFileNotRead (fstat failed: error) or
// kCalFileNotRegular (file_type; S_IFLNK for a link) saying why; the other fields of report
// are left as they are. nullptr means no file at all: -1, not opened, no error. Never creates
// or changes the file.
int cal_open_checked(const char* path, CalFileReport& report);

// Reads and checks the file at path exactly as cal_load_from does, and reports what it found:
// cal_open_checked, then the first 128 bytes decoded by cal_decode. Never creates or
// changes the file.
void cal_inspect(const char* path, CalFileReport& report);

// The calibration that start-up hands to the algorithm: the one the file at path holds when
// cal_inspect finds kCalFileOk, else the identity and a zero offset (nullptr: no file at all).
// A file that cannot be taken is not reported beyond that.
void cal_load_from(const char* path, Matrix3& matrix, Vector3& offset);

// The steps of a save, as a failure names the one that failed.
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

// Text of a step for a log line: "create the temporary file", "sync the directory", ...
const char* cal_save_step_name(int step);

// What became of one save: kCalSaveNoFailure, or the step that failed and its errno.
struct CalSaveResult {
    int step = kCalSaveNoFailure;
    int error = 0;
};

// Saves the calibration at path, replacing the file as a whole, so that a power cut at any
// point leaves either the former file or the new one: the record (cal_encode) goes into the
// temporary file path + kCalTempSuffix beside it (created afresh with owner-only permission 0600,
// without following a link; one left by an earlier cut is removed first), which is synced,
// closed and renamed over path, and then the directory is synced. A failure at any step removes
// the temporary file and leaves the former file as it was (or, when only the final sync of the
// directory fails, the new file in place). Nothing is written when cal_encode refuses the
// calibration: the former file still holds one that was accepted. nullptr: no file at all,
// nothing done, no failure. The caller keeps count of the failures (the service logs the first).
CalSaveResult cal_save_to(const char* path, const Matrix3& matrix, const Vector3& offset);
