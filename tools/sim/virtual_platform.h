// tools/sim/virtual_platform.h - the service on a virtual machine: a virtual clock and two
// virtual driver nodes, for the simulator, the loop tests and the benchmarks.
//
// Two layers, in two libraries:
//
//   sim_device    the machine itself: the clock, the two nodes /dev/gsensor and /dev/msensor,
//                 failure injection, and the driver side of every command (vplat::command). It
//                 does not define the platform seam, so a preloaded library that plays the
//                 drivers under the real compassd can link it as well.
//   sim_platform  the platform seam of service/platform.h over that machine: plat_open maps the
//                 two paths to the nodes, plat_ioctl hands each command to vplat::command,
//                 plat_gettimeofday reads the virtual clock and plat_usleep(n) advances it by n.
//                 The file calls (plat_open_file, plat_read, plat_write, plat_fsync,
//                 plat_rename, plat_unlink, plat_stat, plat_fstat, plat_lstat, plat_fcntl,
//                 plat_ftruncate) reach the host's real files
//                 (a capture that the simulator writes, the calibration file), or the Files
//                 that a test installs, with write failures that a test can inject.
//                 A binary links it in place of the POSIX platform and then runs service_start(path)
//                 and service_step() as the daemon does.
//
// Who answers what:
//
//   Drivers   supplies every answer: the layout, the chip text, the chip registers, the open
//             status and the delay, and the two sample texts, each asked afresh on every
//             command with the virtual time of the call. FixedDrivers holds settable answers
//             (the simulator's script); a physical device model derives them from its motion.
//   Observer  sees what leaves the service: every log line, every posture record that the
//             magnetometer driver accepted, and (for tests) every open and driver command with
//             its result. All hooks have empty defaults.
//
// The machine, not the Drivers, decides about absent nodes and injected failures: an absent node
// fails its open, a pending failure makes a command return -1 before the Drivers are asked.
//
// Timing: driver commands take no virtual time; only usleep advances the clock. The service
// sees the clock through gettimeofday as seconds and microseconds of the 64-bit count.
//
// Typical use (the simulator's run loop, see sim_run.h for the stepping helpers):
//
//     vplat::reset();                      // clock 1000000000 us, both nodes present
//     MyModel model;                       // a vplat::Drivers
//     MyReport report;                     // a vplat::Observer
//     vplat::attach(&model, &report);
//     service_reset_for_test();            // a fresh service in this process
//     if (service_start(cal_path) == 0)
//         while (vplat::now_us() < end_us) service_step();
//
// Everything here runs on the service's one thread, and nothing allocates: the hooks are called
// from inside the service's cycle, so an implementation that wants a loop free of allocation
// must not allocate either.
#pragma once

#include <sys/stat.h>
#include <sys/time.h>

#include <cstddef>
#include <cstdint>

#include "core/types.h"

namespace vplat {

inline constexpr uint64_t kDefaultStartUs = 1000000000u;  // us; the clock after reset()
inline constexpr int kTextSize = 128;                     // the drivers' text buffers
inline constexpr int32_t kFailAlways = -1;                // fail(): every call fails

enum class Node : int { kGsensor = 0, kMsensor = 1, kNone = 2 };

// The node of a device path ("/dev/gsensor", "/dev/msensor"), kNone for any other path.
Node node_for_path(const char* path);
const char* node_name(Node node);  // "gsensor", "msensor", "none"
// The node that serves a command code: kGsensor for GSENSOR_IOCTL_READ_SENSORDATA, kMsensor for
// the seven magnetometer commands, kNone for an unknown code.
Node node_for_command(uint32_t code);

// The kernel drivers' answers. Called from within a command, after the machine has checked the
// node and the injected failures; t_us is the virtual time of the call.
class Drivers {
public:
    virtual ~Drivers() = default;
    virtual int32_t layout(uint64_t t_us) = 0;                   // MSENSOR_LAYOUT_QUERY
    // MSENSOR_IOCTL_READ_CHIPINFO, MSENSOR_IOCTL_READ_SENSORDATA, GSENSOR_IOCTL_READ_SENSORDATA:
    // write a NUL-terminated text of at most kTextSize - 1 characters into text (the machine
    // terminates it at its last byte afterwards in any case).
    virtual void chip_text(uint64_t t_us, char (&text)[kTextSize]) = 0;
    virtual void mag_text(uint64_t t_us, char (&text)[kTextSize]) = 0;
    virtual void accel_text(uint64_t t_us, char (&text)[kTextSize]) = 0;
    virtual int32_t register_value(uint64_t t_us, int32_t address) = 0;  // MSENSOR_REGISTER_READ
    virtual int32_t open_status(uint64_t t_us) = 0;              // ECOMPASS_IOC_GET_OPEN_STATUS
    virtual int32_t delay_ms(uint64_t t_us) = 0;                 // ECOMPASS_IOC_GET_DELAY
    // Whether this command fails (-1, errno EIO) instead of being answered: asked for every
    // command that passed the machine's checks, before its answer. The default never fails;
    // a replayed capture fails the commands that failed on the device.
    virtual bool refuse(uint64_t t_us, uint32_t code);
};

// Answers that hold until they are changed: the simulator's script sets them, a test sets the
// fields directly. The defaults are those of compass-sim --script.
class FixedDrivers : public Drivers {
public:
    static constexpr int kRegisters = 256;  // register addresses 0..255; others read as 0

    int32_t layout_answer = 6;
    char chip[kTextSize] = "SIMCHIP";
    int32_t registers[kRegisters] = {};
    int32_t open_answer = 1;
    int32_t delay_answer = 10;
    char mag[kTextSize] = "";
    char accel[kTextSize] = "";

    // Copies text into one of the text answers; false (and nothing changed) when it is longer
    // than kTextSize - 1 characters.
    static bool set_text(char (&answer)[kTextSize], const char* text);

    int32_t layout(uint64_t t_us) override;
    void chip_text(uint64_t t_us, char (&text)[kTextSize]) override;
    void mag_text(uint64_t t_us, char (&text)[kTextSize]) override;
    void accel_text(uint64_t t_us, char (&text)[kTextSize]) override;
    int32_t register_value(uint64_t t_us, int32_t address) override;
    int32_t open_status(uint64_t t_us) override;
    int32_t delay_ms(uint64_t t_us) override;
};

// What leaves the service. Every hook defaults to doing nothing.
class Observer {
public:
    virtual ~Observer() = default;
    // One plat_log call, formatted (at most 1023 characters), newlines included.
    virtual void on_log(uint64_t t_us, int priority, const char* message);
    // MSENSOR_IOCTL_SET_POSTURE succeeded: the driver took over this record.
    virtual void on_posture(uint64_t t_us, const PostureRecord& record);
    // An open of a node (node kNone: a path that names neither): its flags and the result.
    virtual void on_open(uint64_t t_us, Node node, int flags, int result);
    // A driver command after it ran: the node of the descriptor it came on, its code and result
    // (-1 for a failure, injected or not).
    virtual void on_command(uint64_t t_us, Node node, uint32_t code, int result);
};

// Counters over the machine's life since reset(), for tests and benchmarks.
struct Stats {
    uint64_t clock_reads = 0;     // gettimeofday calls
    uint64_t sleeps = 0;          // usleep calls
    uint64_t slept_us = 0;        // their total
    uint64_t commands = 0;        // driver commands issued, failed ones included
    uint64_t injected = 0;        // of which failed by fail()
    uint64_t refused = 0;         // of which refused: unknown code, wrong node, bad descriptor
    uint64_t postures = 0;        // records accepted
    uint64_t file_writes = 0;     // plat_write calls (the capture's batches, the calibration
                                  // file's records), failed ones too
};

// A fresh machine: the clock at start_us, both nodes present, no descriptor bound, no pending
// failures, counters zero, the built-in FixedDrivers (reset to its defaults) answering, no
// observer and the host's files.
void reset(uint64_t start_us = kDefaultStartUs);

// Who answers and who watches from now on; nullptr restores the built-in FixedDrivers or no
// observer. The objects must outlive their use.
void attach(Drivers* drivers, Observer* observer);
Drivers& drivers();
FixedDrivers& builtin_drivers();  // the one answering after reset()

// The virtual clock, microseconds.
uint64_t now_us();
void set_clock(uint64_t t_us);
void advance(uint64_t us);
// The clock as gettimeofday gives it: seconds and microseconds of the count.
void to_timeval(uint64_t t_us, struct timeval& tv);
// The clock as the service reads it, and the service's sleep (which advances it); both counted.
// advance and the sleep stop the clock at UINT64_MAX rather than wrap it.
uint64_t read_clock();
void sleep_for(uint64_t us);

// Whether a node can be opened (both can after reset()). Changes no descriptor already open.
void set_present(Node node, bool present);
bool present(Node node);

// Injected failures, per command code: the next count calls (kFailAlways: every call) return -1
// without reaching the Drivers. A new fail() replaces a pending count; succeed() clears it.
void fail(uint32_t code, int32_t count);
void succeed(uint32_t code);
int32_t pending_failures(uint32_t code);  // 0 none, kFailAlways, else the calls left

// The machine side of one open: 0 when the node may be opened, -1 (errno ENOENT) when it is
// absent or the node is kNone. The front end then picks the descriptor number (the simulator
// fixed numbers, the preloaded library a real descriptor), binds it and reports the open.
int open_node(Node node, int flags);
void report_open(Node node, int flags, int result);
void bind_descriptor(Node node, int fd);
Node node_of_descriptor(int fd);  // kNone for a descriptor bound to no node
void unbind_descriptor(int fd);

// One log line of the service, handed to the observer with the current time.
void report_log(int priority, const char* message);

// The driver side of one command that arrived on a descriptor of node: checks that the code is
// one of this node's commands (else -1, errno ENOTTY), applies an injected failure (-1, errno
// EIO), then asks the Drivers and fills the argument as a driver would: a 32-bit int for the
// layout, open status and delay, kTextSize bytes of text for the chip and sample reads, the int
// that holds the register address on entry and its value on return, and for
// MSENSOR_IOCTL_SET_POSTURE the 40-byte record, which is read and handed to the observer.
// Returns 0 on success. Reports every command to the observer.
int command(Node node, uint32_t code, void* arg);

// A command on a descriptor that belongs to no node: counted, reported, -1 with errno EBADF.
int refuse_command(uint32_t code);

const Stats& stats();

// The file system behind the platform's file calls: the host's own files unless a test
// installs one of its own, such as a model that can fail any call or lose power at any point
// (tests/support/model_fs.h). Each member behaves as the POSIX call of its name: -1 (or a
// negative count) with errno set on failure. Descriptors must not collide with the nodes'
// (100 and 101 in the simulator).
class Files {
public:
    virtual ~Files() = default;
    virtual int open(const char* path, int flags, uint32_t mode) = 0;
    virtual long read(int fd, void* data, size_t size) = 0;
    virtual long write(int fd, const void* data, size_t size) = 0;
    virtual int fsync(int fd) = 0;
    virtual int close(int fd) = 0;
    virtual int rename(const char* from, const char* to) = 0;
    virtual int unlink(const char* path) = 0;
    virtual int stat(const char* path, struct stat* st) = 0;
    virtual int fstat(int fd, struct stat* st) = 0;
    virtual int lstat(const char* path, struct stat* st) = 0;
    virtual int fcntl(int fd, int command, int arg) = 0;
    virtual int ftruncate(int fd, int64_t length) = 0;
};

// The file system from now on; nullptr restores the host's (reset() does too). The object must
// outlive its use.
void use_files(Files* files);
Files* installed_files();  // nullptr: the host's

// Files. The next count plat_write calls (kFailAlways: every call) fail with errno error
// (ENOSPC, EIO, ...) without writing; reset() clears it. take_write_failure is the platform's
// side: counts the call and returns true with the errno to set when this one fails.
void fail_writes(int32_t count, int error);
bool take_write_failure(int& error);

}  // namespace vplat
