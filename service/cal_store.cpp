// service/cal_store.cpp - reading and replacing the calibration file through the platform.
//
// A save never writes into the file in place: a power cut in the middle of an in-place write
// leaves a torn record, which loads as the identity (the calibration is lost) or, now and then,
// as a hybrid of the two records that the 16-bit checksum cannot tell apart. Both directions
// work within the call, with fixed local buffers.
#include "service/cal_store.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>

#include "service/platform.h"

namespace {

CalSaveResult failed(int step, int error) {
    CalSaveResult r;
    r.step = step;
    r.error = error;
    return r;
}

// Copies the directory part of path into out: "." for a bare name, "/" for a file in the root.
void directory_of(const char* path, char (&out)[kCalPathBytes]) {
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
        const long n = plat_write(fd, data + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return n < 0 ? errno : EIO;
        done += static_cast<size_t>(n);
    }
    return 0;
}

}  // namespace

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

int cal_open_checked(const char* path, CalFileReport& report) {
    report.status = kCalFileNotOpened;
    report.error = 0;
    report.file_type = 0;
    if (path == nullptr) return -1;  // no file at all: not opened, no error

    // O_NOCTTY: a terminal at the path never becomes the service's.
    const int flags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    const int fd = plat_open_file(path, flags, 0);
    if (fd < 0) {
        report.error = errno;
        struct stat link {};
        if (report.error == ELOOP && plat_lstat(path, &link) == 0 && S_ISLNK(link.st_mode)) {
            report.status = kCalFileNotRegular;
            report.file_type = S_IFLNK;
        }
        return -1;
    }
    struct stat st {};
    if (plat_fstat(fd, &st) < 0) {
        report.status = kCalFileNotRead;
        report.error = errno;
        plat_close(fd);
        return -1;
    }
    if (!S_ISREG(st.st_mode)) {
        report.status = kCalFileNotRegular;
        report.file_type = static_cast<unsigned>(st.st_mode & S_IFMT);
        plat_close(fd);
        return -1;
    }
    report.status = kCalFileOk;  // so far: a regular file, open for reading
    return fd;
}

void cal_inspect(const char* path, CalFileReport& report) {
    report = CalFileReport{};
    const int fd = cal_open_checked(path, report);
    if (fd < 0) return;
    char bytes[kCalFileBytes];
    const long got = plat_read(fd, bytes, sizeof bytes);
    const int read_error = errno;
    plat_close(fd);
    if (got < 0) {
        report.status = kCalFileNotRead;
        report.error = read_error;
        return;
    }
    cal_decode(bytes, static_cast<int>(got), report);
}

void cal_load_from(const char* path, Matrix3& matrix, Vector3& offset) {
    CalFileReport report;
    cal_inspect(path, report);
    if (report.status == kCalFileOk) {
        matrix = report.matrix;
        offset = report.offset;
    } else {
        matrix = kIdentity3;
        offset = Vector3{};
    }
}

CalSaveResult cal_save_to(const char* path, const Matrix3& matrix, const Vector3& offset) {
    if (path == nullptr) return CalSaveResult{};

    char record[kCalFileBytes];
    if (!cal_encode(matrix, offset, record)) return failed(kCalSaveEncode, ERANGE);

    const size_t length = std::strlen(path);
    char temp[kCalPathBytes];
    if (length + sizeof kCalTempSuffix > sizeof temp) {
        return failed(kCalSaveTempName, ENAMETOOLONG);
    }
    std::memcpy(temp, path, length);
    std::memcpy(temp + length, kCalTempSuffix, sizeof kCalTempSuffix);

    // A fresh file of our own: O_EXCL never opens what is already there, O_NOFOLLOW never goes
    // through a link planted at the name. A file of that name is what an earlier save left when
    // it was cut (the name is this service's alone), so it is removed - unlink removes a link,
    // never its target - and the creation tried once more.
    const int create = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
    int fd = plat_open_file(temp, create, 0600);
    if (fd < 0 && errno == EEXIST) {
        if (plat_unlink(temp) < 0) return failed(kCalSaveCreate, errno);
        fd = plat_open_file(temp, create, 0600);
    }
    if (fd < 0) return failed(kCalSaveCreate, errno);
    int step = kCalSaveNoFailure;
    int error = write_all(fd, record, sizeof record);
    if (error != 0) {
        step = kCalSaveWrite;
    } else if (plat_fsync(fd) < 0) {  // the record is on the medium before its name is
        step = kCalSaveSync;
        error = errno;
    }
    if (plat_close(fd) < 0 && step == kCalSaveNoFailure) {
        step = kCalSaveClose;
        error = errno;
    }
    if (step == kCalSaveNoFailure && plat_rename(temp, path) < 0) {
        step = kCalSaveRename;
        error = errno;
    }
    if (step != kCalSaveNoFailure) {
        // The former file is untouched; the partial record goes.
        plat_unlink(temp);
        return failed(step, error);
    }

    // The rename is durable only once the directory is: until then a power cut may bring back
    // the former file, which is still a whole calibration.
    char directory[kCalPathBytes];
    directory_of(path, directory);
    const int dir_fd = plat_open_file(directory, O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    if (dir_fd < 0) return failed(kCalSaveSyncDir, errno);
    CalSaveResult result;
    if (plat_fsync(dir_fd) < 0) result = failed(kCalSaveSyncDir, errno);
    plat_close(dir_fd);
    return result;
}
