// service/capture.cpp - field capture (see capture.h for the format and its rules).
//
// Every line is assembled in a small local array and appended whole to the batch buffer, so the
// buffer, and hence the file after every write, only ever holds whole lines. Numbers are
// formatted by hand: the capture runs inside the cycle and must cost little beside it.
#include "service/capture.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "core/usage.h"
#include "service/cal_store.h"
#include "service/driver.h"
#include "service/loop_forms.h"
#include "service/platform.h"
#include "service/version_tags.h"

namespace {

constexpr uint32_t kFileMode = 0600;
constexpr size_t kLineSize = 640;  // the longest line: a text of 127 escaped bytes (4 each)

// Room that one cycle's lines can take at most: clock, open, delay, the magnetometer text, four
// register reads, the accelerometer text and the posture command (or their failures, which are
// shorter than the texts).
constexpr size_t kMaxTextLine = 9 + 4 * 127 + 1;       // "chipinfo " + escaped text + newline
constexpr size_t kMaxNumberLine = 9 + 20 + 1 + 11 + 1;  // "register " ADDR VALUE, or clock US
constexpr size_t kCycleReserve = 2 * kMaxTextLine + 7 * kMaxNumberLine;
constexpr size_t kEndReserve = 40;                       // "end limit " + 20 digits + newline
static_assert(kLineSize > kMaxTextLine, "a text line fits the line array");
static_assert(kCycleReserve + kEndReserve + 2 * kLineSize < kCaptureMinLimit,
              "the smallest limit holds the head, one cycle and the end line");

struct Capture {
    bool running = false;
    int fd = -1;
    uint64_t limit = 0;
    uint64_t bytes = 0;          // every byte handed to the buffer, written or not
    uint64_t last_write_us = 0;  // clock of the cycle at which the buffer was last written
    bool cycles_begun = false;   // the first cycle has started (the start-up is written)
    size_t used = 0;
    char buffer[kCaptureBufferSize] = {};
};

Capture cap;

// One line under construction.
class Line {
public:
    Line& word(const char* w) {
        while (*w != '\0' && len_ < kLineSize - 1) text_[len_++] = *w++;
        return *this;
    }
    Line& space() { return word(" "); }
    Line& u64(uint64_t v) {
        char digits[20];
        int n = 0;
        do {
            digits[n++] = static_cast<char>('0' + v % 10);
            v /= 10;
        } while (v != 0);
        while (n > 0 && len_ < kLineSize - 1) text_[len_++] = digits[--n];
        return *this;
    }
    Line& i64(int64_t v) {
        if (v < 0) {
            word("-");
            return u64(0 - static_cast<uint64_t>(v));
        }
        return u64(static_cast<uint64_t>(v));
    }
    // A driver text up to its terminator, at most 127 bytes, escaped as capture.h says.
    Line& text(const char* t) {
        size_t n = 0;
        while (n < static_cast<size_t>(kDriverTextSize - 1) && t[n] != '\0') ++n;
        static const char kHex[] = "0123456789abcdef";
        for (size_t i = 0; i < n && len_ + 4 < kLineSize; ++i) {
            const unsigned char c = static_cast<unsigned char>(t[i]);
            const bool edge_space = c == ' ' && (i == 0 || i + 1 == n);
            if (c < 0x20 || c > 0x7e || c == '\\' || edge_space) {
                text_[len_++] = '\\';
                text_[len_++] = 'x';
                text_[len_++] = kHex[c >> 4];
                text_[len_++] = kHex[c & 0xF];
            } else {
                text_[len_++] = static_cast<char>(c);
            }
        }
        return *this;
    }
    const char* data() const { return text_; }
    size_t size() const { return len_; }
    void end() { text_[len_++] = '\n'; }

private:
    char text_[kLineSize];
    size_t len_ = 0;
};

void close_file() {
    if (cap.fd >= 0) plat_close(cap.fd);
    cap.fd = -1;
    cap.running = false;
}

// Writes the buffer with as few write() calls as the file takes (one, unless it takes part).
// A failure stops the capture for good: logged once, the service goes on.
bool write_buffer() {
    size_t done = 0;
    while (done < cap.used) {
        const long n = plat_write(cap.fd, cap.buffer + done, cap.used - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            const int error = n < 0 ? errno : ENOSPC;
            plat_log(kLogError, "[tq5046w] capture: write failed (%s), capture stopped\n",
                     std::strerror(error));
            cap.used = 0;
            close_file();
            return false;
        }
        done += static_cast<size_t>(n);
    }
    cap.used = 0;
    return true;
}

void append(Line& line) {
    if (!cap.running) return;
    line.end();
    if (cap.used + line.size() > sizeof cap.buffer && !write_buffer()) return;
    std::memcpy(cap.buffer + cap.used, line.data(), line.size());
    cap.used += line.size();
    cap.bytes += line.size();
}

const char* node_word(const char* path) {
    if (std::strcmp(path, kGsensorPath) == 0) return "gsensor";
    if (std::strcmp(path, kMsensorPath) == 0) return "msensor";
    return nullptr;
}

// The answer of one driver command. address: MSENSOR_REGISTER_READ's argument on entry.
void record_command(uint32_t code, const void* arg, int32_t address, int result) {
    Line line;
    if (result < 0) {
        const char* name = driver_command_name(code);
        line.word("fail ").word(name != nullptr ? name : "UNKNOWN");
        append(line);
        return;
    }
    int32_t value = 0;
    switch (code) {
        case MSENSOR_LAYOUT_QUERY:
        case ECOMPASS_IOC_GET_OPEN_STATUS:
        case ECOMPASS_IOC_GET_DELAY:
            std::memcpy(&value, arg, sizeof value);
            line.word(code == MSENSOR_LAYOUT_QUERY           ? "layout "
                      : code == ECOMPASS_IOC_GET_OPEN_STATUS ? "open "
                                                             : "delay ")
                .i64(value);
            break;
        case MSENSOR_REGISTER_READ:
            std::memcpy(&value, arg, sizeof value);
            line.word("register ").i64(address).space().i64(value);
            break;
        case MSENSOR_IOCTL_READ_CHIPINFO:
            line.word("chipinfo ").text(static_cast<const char*>(arg));
            break;
        case MSENSOR_IOCTL_READ_SENSORDATA:
            line.word("mag ").text(static_cast<const char*>(arg));
            break;
        case GSENSOR_IOCTL_READ_SENSORDATA:
            line.word("acc ").text(static_cast<const char*>(arg));
            break;
        case MSENSOR_IOCTL_SET_POSTURE:
            line.word("posture");
            break;
        default:
            return;  // the service issues no other command
    }
    append(line);
}

// Why the last capture_start failed: a refusal of its own, else the errno of a failed call.
const char* start_refusal = nullptr;
int start_error = 0;

constexpr char kNotRegular[] = "not a regular file (a capture is written to a new or regular file)";
constexpr char kIsCalibration[] = "it is the calibration file";
constexpr char kIsCalibrationTemp[] = "it is the calibration file's temporary file";

int refuse_start(const char* why) {
    start_refusal = why;
    errno = EINVAL;
    return -1;
}

int refuse_start(int error) {
    start_error = error;
    errno = error;
    return -1;
}

// The calibration file's temporary name, as the save makes it (path + ".tmp"); false when it
// does not fit the buffer, in which case no save can make it either.
bool temporary_of(const char* path, char (&out)[kCalPathBytes]) {
    const size_t n = std::strlen(path);
    if (n + sizeof kCalTempSuffix > sizeof out) return false;
    std::memcpy(out, path, n);
    std::memcpy(out + n, kCalTempSuffix, sizeof kCalTempSuffix);
    return true;
}

// A capture into the calibration file would replace the calibration with capture text (the
// next start-up loads the identity); into its temporary file, the next save would remove the
// capture from under the daemon. By name first, before anything is opened: a temporary file
// exists only during a save, so its name is all there is to compare.
const char* calibration_name_clash(const char* path, const char* calibration_path) {
    if (calibration_path == nullptr) return nullptr;
    if (std::strcmp(path, calibration_path) == 0) return kIsCalibration;
    char temp[kCalPathBytes];
    if (temporary_of(calibration_path, temp) && std::strcmp(path, temp) == 0) {
        return kIsCalibrationTemp;
    }
    return nullptr;
}

bool same_file(const struct stat& a, const char* path) {
    struct stat b {};
    return plat_stat(path, &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The checks on the opened file, before a byte of it changes: a regular file (a FIFO, a
// device or a terminal is no capture, and a FIFO's reader could hold every batch), and not the
// calibration file or its temporary under another name (a second link, "./", a longer path),
// by device and inode. Then the descriptor blocks again, as an ordinary file's does, and with
// truncate the file is emptied. Returns 0, or -1 after refuse_start.
int check_opened_file(int fd, const char* calibration_path, bool truncate) {
    struct stat st {};
    if (plat_fstat(fd, &st) < 0) return refuse_start(errno);
    if (!S_ISREG(st.st_mode)) return refuse_start(kNotRegular);
    if (calibration_path != nullptr) {
        if (same_file(st, calibration_path)) return refuse_start(kIsCalibration);
        char temp[kCalPathBytes];
        if (temporary_of(calibration_path, temp) && same_file(st, temp)) {
            return refuse_start(kIsCalibrationTemp);
        }
    }
    const int flags = plat_fcntl(fd, F_GETFL, 0);
    if (flags < 0 || plat_fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) < 0) return refuse_start(errno);
    if (truncate && plat_ftruncate(fd, 0) < 0) return refuse_start(errno);
    return 0;
}

uint64_t clock_us(const struct timeval& tv) {
    return static_cast<uint64_t>(tv.tv_sec) * 1000000u + static_cast<uint64_t>(tv.tv_usec);
}

}  // namespace

int capture_start(const CaptureOptions& options, const char* calibration_path) {
    start_refusal = nullptr;
    start_error = 0;
    if (cap.running || options.path == nullptr || options.limit < kCaptureMinLimit ||
        options.limit > kCaptureMaxLimit) {
        return refuse_start(EINVAL);
    }
    const char* clash = calibration_name_clash(options.path, calibration_path);
    if (clash != nullptr) return refuse_start(clash);
    // O_NOFOLLOW: a symbolic link at the path is refused, never followed, in both modes.
    // O_NONBLOCK: opening a FIFO for writing waits for a reader, for ever before start-up; with
    // it the open returns at once (ENXIO without a reader) and the check below refuses it.
    // O_TRUNC is left to after the checks: the file could be the calibration file.
    const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY |
                      (options.overwrite ? 0 : O_EXCL);
    const int fd = plat_open_file(options.path, flags, kFileMode);
    if (fd < 0) return errno == ENXIO ? refuse_start(kNotRegular) : refuse_start(errno);
    if (check_opened_file(fd, calibration_path, options.overwrite) < 0) {
        const int error = errno;
        plat_close(fd);
        errno = error;
        return -1;
    }
    cap = Capture{};
    cap.running = true;
    cap.fd = fd;
    cap.limit = options.limit;

    struct timeval tv = {};
    plat_gettimeofday(&tv);
    cap.last_write_us = clock_us(tv);

    char algo_name[kTagLength + 1] = {};
    char algo_date[kTagLength + 1] = {};
    char lib_name[kTagLength + 1] = {};
    char lib_date[kTagLength + 1] = {};
    get_algo_version(algo_name, algo_date);
    get_lib_version(lib_name, lib_date);
    Line head;
    head.word(kCaptureFormat);
    append(head);
    Line comment;
    comment.word("# compassd ").word(algo_name).word("-").word(algo_date).space().word(lib_name)
        .word("-").word(lib_date);
    append(comment);
    // The quiet log writes other lines than the full one from the same answers: the replay
    // must know which one the captured service wrote. The full log, the established one, needs
    // no line, so its captures read as they always have.
    if (service_quiet_log()) {
        Line log;
        log.word("log quiet");
        append(log);
    }
    Line start;
    start.word("start ").u64(cap.last_write_us);
    append(start);
    // The calibration that start-up is about to load: the replay starts from the same one.
    CalFileReport report;
    cal_inspect(calibration_path, report);
    Line calibration;
    calibration.word("calibration");
    if (report.status == kCalFileOk) {
        for (long v : report.values) calibration.space().i64(v);
    } else {
        calibration.word(" none");
    }
    append(calibration);
    plat_log(kLogInfo, "[tq5046w] capture: writing %s, limit %llu bytes\n", options.path,
             static_cast<unsigned long long>(options.limit));
    // The head goes out at once: a process stopped before its first batch still leaves a
    // capture that names its format, its clock and its calibration, and the first cycle writes
    // the start-up's answers (capture_cycle_clock).
    write_buffer();
    return 0;
}

const char* capture_start_failure() {
    if (start_refusal != nullptr) return start_refusal;
    if (start_error == EEXIST) {
        // Only a capture without --capture-overwrite is created exclusively: name the option.
        static char exists[96];
        usage_exists_reason("--capture-overwrite", exists, sizeof exists);
        return exists;
    }
    return std::strerror(start_error);
}

void capture_finish() {
    if (!cap.running) return;
    Line end;
    end.word("end");
    append(end);
    if (cap.running && write_buffer()) close_file();
}

bool capture_running() { return cap.running; }

bool capture_parse_size(const char* text, uint64_t& bytes) {
    uint64_t v = 0;
    const char* p = text;
    if (*p < '0' || *p > '9') return false;
    for (; *p >= '0' && *p <= '9'; ++p) {
        const uint64_t d = static_cast<uint64_t>(*p - '0');
        if (v > (UINT64_MAX - d) / 10) return false;
        v = v * 10 + d;
    }
    int shift = 0;
    if (*p == 'K' || *p == 'k') shift = 10;
    if (*p == 'M' || *p == 'm') shift = 20;
    if (*p == 'G' || *p == 'g') shift = 30;
    if (shift != 0) ++p;
    if (*p != '\0' || v > (UINT64_MAX >> shift)) return false;
    bytes = v << shift;
    return true;
}

int recorded_open(const char* path, int flags) {
    const int result = plat_open(path, flags);
    if (cap.running) {
        const char* node = node_word(path);
        if (node != nullptr) {
            Line line;
            line.word(result >= 0 ? "opened " : "nodevice ").word(node);
            append(line);
        }
    }
    return result;
}

int recorded_ioctl(int fd, uint32_t code, void* arg) {
    if (!cap.running) return plat_ioctl(fd, code, arg);
    int32_t address = 0;
    if (code == MSENSOR_REGISTER_READ && arg != nullptr) std::memcpy(&address, arg, sizeof address);
    const int result = plat_ioctl(fd, code, arg);
    record_command(code, arg, address, result);
    return result;
}

void capture_cycle_clock(const struct timeval& tv) {
    if (!cap.running) return;
    const uint64_t now = clock_us(tv);
    if (cap.bytes + kCycleReserve + kEndReserve > cap.limit) {
        Line end;
        end.word("end limit ").u64(cap.limit);
        append(end);
        if (cap.running && write_buffer()) {
            close_file();
            plat_log(kLogInfo, "[tq5046w] capture: limit of %llu bytes reached, capture ended\n",
                     static_cast<unsigned long long>(cap.limit));
        }
        return;
    }
    // A batch when the buffer has waited a second (a clock set back counts as waited): a
    // stopped process then loses at most about that much. The first cycle writes the start-up's
    // answers at once, so that even a capture stopped within its first second replays them.
    const bool first = !cap.cycles_begun;
    cap.cycles_begun = true;
    if (cap.used > 0 && (first || now - cap.last_write_us >= kCaptureFlushUs)) {
        cap.last_write_us = now;
        if (!write_buffer()) return;
    }
    Line line;
    line.word("clock ").u64(now);
    append(line);
}
