// service/capture.h - field capture: what this process saw of its platform, written to a file
// so that a desktop can replay it record for record (compass-sim --replay, docs/capture.md).
//
// While a capture runs, the service records, in the order it used them, the answers of every
// platform call its decisions depend on: the open of each node, the layout, the chip text, the
// clock reading that started each cycle, the open status, the delay, both sample texts, the
// crosstalk registers, the posture command's result and every failed command. The clock
// readings of the polls that ended in a sleep are left out: they change nothing but the moment
// of the next look, and the reading that then starts the cycle is recorded.
//
// The format ("compassd-capture 1") is a line-oriented text, one answer per line:
//
//   compassd-capture 1                the format and its version (always the first line)
//   # compassd ECB10004-20170504 ...  comments ('#' first): ignored by the replay
//   log quiet                         the service wrote the quiet log (loop_forms.h); without
//                                     this line, the full log
//   start US                          the clock when the capture began (microseconds)
//   calibration V0 ... V12 | none     the 13 values of the calibration file that start-up loads,
//                                     or none when it holds no valid calibration
//   opened gsensor | nodevice gsensor the open of a node (likewise msensor)
//   layout N                          MSENSOR_LAYOUT_QUERY
//   chipinfo TEXT                     MSENSOR_IOCTL_READ_CHIPINFO
//   clock US                          the reading that started a cycle
//   open N                            ECOMPASS_IOC_GET_OPEN_STATUS
//   delay N                           ECOMPASS_IOC_GET_DELAY
//   mag TEXT                          MSENSOR_IOCTL_READ_SENSORDATA
//   register ADDR VALUE               MSENSOR_REGISTER_READ
//   acc TEXT                          GSENSOR_IOCTL_READ_SENSORDATA
//   posture                           MSENSOR_IOCTL_SET_POSTURE accepted the record
//   fail CMD                          the command CMD failed (returned a negative value)
//   end limit BYTES | end             the capture reached its size limit / its program ended it
//
// TEXT is the text up to its terminator (at most 127 bytes), after the single space that
// follows the word. A backslash, every byte below 0x20 or above 0x7e, and a space at the start
// or the end of the text are written as \xHH, so that every text survives a text editor.
//
// Cost: lines are assembled into one fixed buffer (nothing is allocated), which is written with
// one write() when it is full or when a cycle starts a second or more after the last write. So
// a capture adds no system call to a cycle except that batched write. The head is written when
// the capture starts and the start-up's answers when the first cycle begins, so that every
// capture replays from its start. A process that is killed loses what the buffer still held: at
// most about the last second.
//
// The limit counts every byte of the file. The capture checks it at the start of each cycle
// against the room that the largest possible cycle and the end line need, so it always ends
// between two cycles with the line "end limit BYTES". A failed write is logged once; the capture
// then stops (the file keeps what was written before) and the service goes on unchanged.
#pragma once

#include <sys/time.h>

#include <cstddef>
#include <cstdint>

inline constexpr uint64_t kCaptureDefaultLimit = 32ull << 20;  // 32 MiB: about 2.5 hours at 50 Hz
inline constexpr uint64_t kCaptureMinLimit = 4096;             // start-up, one cycle, the end
inline constexpr uint64_t kCaptureMaxLimit = 1ull << 40;
inline constexpr size_t kCaptureBufferSize = 16384;
inline constexpr uint64_t kCaptureFlushUs = 1000000;  // a batch at least once a second

// The first line of every capture.
inline constexpr const char* kCaptureFormat = "compassd-capture 1";

struct CaptureOptions {
    const char* path = nullptr;
    uint64_t limit = kCaptureDefaultLimit;  // kCaptureMinLimit .. kCaptureMaxLimit
    bool overwrite = false;                 // replace an existing file (never through a link)
};

// Starts a capture before service_start: creates the file owner-only (0600) without following
// a symbolic link, refusing an existing file unless options.overwrite, and writes its head (the
// format, the clock now, the calibration that calibration_path holds) at once. The file is
// opened without blocking and taken only when it is a new or a regular file (a FIFO or a device
// is refused), and never when it is the calibration file at calibration_path or that file's
// temporary (path + kCalTempSuffix, service/cal_store.h), by name or by device and inode; an
// existing file is emptied only after these checks. Returns 0, or -1 with errno set and nothing started (the
// caller reports it with capture_start_failure()).
int capture_start(const CaptureOptions& options, const char* calibration_path);

// Why the last capture_start failed, for "cannot create capture file FILE: ...": the text of
// the errno of the call that failed ("File exists (--capture-overwrite replaces it)" for a file
// that exists), or a refusal ("not a regular file ...", "it is the calibration file", "it is the
// calibration file's temporary file").
const char* capture_start_failure();

// Ends a running capture with the line "end", writes what is buffered and closes the file
// (nothing when none runs). For
// programs that end on their own (compass-sim); the daemon's capture ends at its limit or when
// the process is stopped.
void capture_finish();

bool capture_running();

// An operator's size: digits, optionally followed by K, M or G (times 1024, 1024^2, 1024^3).
// False when the text is not that or does not fit 64 bits; the range is the caller's to check.
bool capture_parse_size(const char* text, uint64_t& bytes);

// The service's platform calls whose answers a capture records: plat_open and plat_ioctl, with
// the answer recorded while a capture runs (and nothing else done when none does). Side
// effects: the call itself, and while a capture runs its line in the capture's buffer.
int recorded_open(const char* path, int flags);
int recorded_ioctl(int fd, uint32_t code, void* arg);

// The clock reading that starts a cycle; also where the capture batches its writes and checks
// its limit. Side effects, while a capture runs: the clock line, a batched write of the
// buffer, and at the limit the end line, the capture's end and one info log line.
void capture_cycle_clock(const struct timeval& tv);
