// algo/cal_file.cpp - reading and writing the 128-byte calibration record.
//
// The record is fixed-point text so that it can be read with nothing more than a shell on the
// device: 13 decimal numbers, then zero bytes up to 128. The checksum is a plain 16-bit sum;
// it catches a truncated or hand-edited file, not a deliberate one. A save never writes into the
// file in place: a power cut in the middle of an in-place write leaves a torn record, which
// loads as the identity (the calibration is lost) or, now and then, as a hybrid of the two
// records that the 16-bit checksum cannot tell apart. Both operations work within the call,
// with fixed local buffers, through the operations table of algo/cal_file_ops.h.
#include "algo/cal_file.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include "algo/cal_file_ops.h"
#include "core/constants.h"
#include "core/fp.h"
#include "core/tuning.h"

const CalFileOps kPosixCalFileOps = {
    [](const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); },
    ::read, ::write, ::fsync, ::close, ::rename, ::unlink, ::fstat, ::lstat,
};

namespace {

constexpr float kMatrixScale = 1000.0f;  // matrix resolution 0.001
constexpr float kOffsetScale = 10.0f;    // offset resolution 0.1 uT
constexpr int kMatrixValues = 9;
constexpr int kChecksumIndex = 12;
constexpr long kValueMin = -32768;
constexpr long kValueMax = 32767;

const CalFileOps* g_ops = &kPosixCalFileOps;
CalSaveFailures g_save_failures;

// The temporary file beside the calibration file, and the directory synced after the rename.
constexpr const char (&kTempSuffix)[sizeof kCalTempSuffix] = kCalTempSuffix;
constexpr size_t kPathBytes = kCalPathBytes;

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

void note_save_failure(int step, int error) {
    if (g_save_failures.count < UINT32_MAX) g_save_failures.count += 1;
    g_save_failures.step = step;
    g_save_failures.error = error;
}

// Copies the directory part of path into out: "." for a bare name, "/" for a file in the root.
void directory_of(const char* path, char (&out)[kPathBytes]) {
    const char* slash = std::strrchr(path, '/');
    if (slash == nullptr) {
        std::strcpy(out, ".");
        return;
    }
    const size_t n = slash == path ? 1 : static_cast<size_t>(slash - path);
    std::memcpy(out, path, n);  // path + ".tmp" fitted, so its directory fits as well
    out[n] = '\0';
}

// Writes all of size bytes, going on after a short write or an interrupted call. Returns 0, or
// the errno of the failure (EIO for a write that made no progress).
int write_all(int fd, const char* data, size_t size) {
    size_t done = 0;
    while (done < size) {
        const ssize_t n = g_ops->write(fd, data + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return n < 0 ? errno : EIO;
        done += static_cast<size_t>(n);
    }
    return 0;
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

void set_identity(Matrix3& matrix, Vector3& offset) {
    matrix = kIdentity3;
    offset = Vector3{};
}

}  // namespace

void cal_file_use_ops(const CalFileOps* ops) { g_ops = ops != nullptr ? ops : &kPosixCalFileOps; }

void cal_stored_bounds(int index, int& min, int& max) {
    if (index < 0 || index >= kChecksumIndex) {
        min = kValueMin;
        max = kValueMax;
        return;
    }
    min = kStoredMin[index];
    max = kStoredMax[index];
}

const char* cal_save_step_name(int step) {
    switch (step) {
        case kCalSaveEncode: return "encode the record";
        case kCalSaveTempName: return "name the temporary file";
        case kCalSaveCreate: return "create the temporary file";
        case kCalSaveWrite: return "write the temporary file";
        case kCalSaveSync: return "sync the temporary file";
        case kCalSaveClose: return "close the temporary file";
        case kCalSaveRename: return "rename the temporary file over the file";
        case kCalSaveSyncDir: return "sync the directory";
        default: return "save";
    }
}

CalSaveFailures cal_save_failures() { return g_save_failures; }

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
    bool storable = true;
    for (int i = 0; i < kMatrixValues; ++i) {
        storable = storable && scale_to_i16(matrix.m[i], kMatrixScale, v[i]);
    }
    const float components[3] = {offset.x, offset.y, offset.z};
    for (int i = 0; i < 3; ++i) {
        storable = storable && scale_to_i16(components[i], kOffsetScale, v[kMatrixValues + i]);
    }
    if (!storable || first_out_of_bounds(v) >= 0) {
        note_save_failure(kCalSaveEncode, ERANGE);
        return;
    }
    // Written signed: a sum above 32767 appears as that sum minus 65536.
    v[kChecksumIndex] = low16(checksum_of(v));

    // At most 13 * 6 characters plus 12 spaces: always fits, with its ending zero byte.
    char buffer[kCalFileBytes] = {};
    std::snprintf(buffer, sizeof buffer, "%hd %hd %hd %hd %hd %hd %hd %hd %hd %hd %hd %hd %hd",
                  v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8], v[9], v[10], v[11], v[12]);

    const size_t length = std::strlen(path);
    char temp[kPathBytes];
    if (length + sizeof kTempSuffix > sizeof temp) {
        note_save_failure(kCalSaveTempName, ENAMETOOLONG);
        return;
    }
    std::memcpy(temp, path, length);
    std::memcpy(temp + length, kTempSuffix, sizeof kTempSuffix);

    // A fresh file of our own: O_EXCL never opens what is already there, O_NOFOLLOW never goes
    // through a link planted at the name. A file of that name is what an earlier save left when
    // it was cut (the name is this service's alone), so it is removed - unlink removes a link,
    // never its target - and the creation tried once more.
    const int create = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
    int fd = g_ops->open(temp, create, 0600);
    if (fd < 0 && errno == EEXIST) {
        if (g_ops->unlink(temp) < 0) {
            note_save_failure(kCalSaveCreate, errno);
            return;
        }
        fd = g_ops->open(temp, create, 0600);
    }
    if (fd < 0) {
        note_save_failure(kCalSaveCreate, errno);
        return;
    }
    int step = kCalSaveNoFailure;
    int error = write_all(fd, buffer, sizeof buffer);
    if (error != 0) {
        step = kCalSaveWrite;
    } else if (g_ops->fsync(fd) < 0) {  // the record is on the medium before its name is
        step = kCalSaveSync;
        error = errno;
    }
    if (g_ops->close(fd) < 0 && step == kCalSaveNoFailure) {
        step = kCalSaveClose;
        error = errno;
    }
    if (step == kCalSaveNoFailure && g_ops->rename(temp, path) < 0) {
        step = kCalSaveRename;
        error = errno;
    }
    if (step != kCalSaveNoFailure) {
        // The former file is untouched; the partial record goes.
        g_ops->unlink(temp);
        note_save_failure(step, error);
        return;
    }

    // The rename is durable only once the directory is: until then a power cut may bring back
    // the former file, which is still a whole calibration.
    char directory[kPathBytes];
    directory_of(path, directory);
    const int dir_fd = g_ops->open(directory, O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    if (dir_fd < 0) {
        note_save_failure(kCalSaveSyncDir, errno);
        return;
    }
    if (g_ops->fsync(dir_fd) < 0) note_save_failure(kCalSaveSyncDir, errno);
    g_ops->close(dir_fd);
}

int cal_open_checked(const char* path, CalFileReport& report) {
    report = CalFileReport{};
    if (path == nullptr) return -1;  // no file at all: not opened, no error

    // Without following a link (the service would read and write through it wherever it
    // points) and without blocking: opening a FIFO for reading waits for a writer, for ever at
    // start-up. O_NOCTTY: a terminal at the path never becomes the service's.
    const int fd = g_ops->open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0);
    if (fd < 0) {
        report.error = errno;
        struct stat link {};
        if (report.error == ELOOP && g_ops->lstat(path, &link) == 0 && S_ISLNK(link.st_mode)) {
            report.status = kCalFileNotRegular;
            report.file_type = S_IFLNK;
        }
        return -1;
    }
    struct stat st {};
    if (g_ops->fstat(fd, &st) < 0) {
        report.status = kCalFileNotRead;
        report.error = errno;
        g_ops->close(fd);
        return -1;
    }
    if (!S_ISREG(st.st_mode)) {
        report.status = kCalFileNotRegular;
        report.file_type = static_cast<unsigned>(st.st_mode & S_IFMT);
        g_ops->close(fd);
        return -1;
    }
    report.status = kCalFileOk;  // so far: a regular file, open for reading
    return fd;
}

void cal_close_checked(int fd) {
    if (fd >= 0) g_ops->close(fd);
}

void cal_inspect(const char* path, CalFileReport& report) {
    const int fd = cal_open_checked(path, report);
    if (fd < 0) return;
    // One byte more than the record, so the text is always terminated and parsing can never
    // run past what was read.
    char text[kCalFileBytes + 1] = {};
    const ssize_t got = g_ops->read(fd, text, kCalFileBytes);
    const int read_error = errno;
    g_ops->close(fd);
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
