// service/service.cpp - the compass service: start-up and the polling loop.
//
// Start-up opens both nodes, reads the mounting layout, initialises the algorithm at 10 Hz
// (with the exact heading, or the established one with COMPASS_ESTABLISHED_HEADING; with
// COMPASS_SYMMETRIC_SFI correcting by the soft-iron matrix's symmetric factor) and
// reads the chip text; after that the process lives in one loop of five states:
//
//   Wait      polls the clock every 100 us until one period (delay_ms, kept within 1 ms and
//             60 s) has passed since the start of the last cycle; after a pause of more than
//             200 ms the rate is handed to the algorithm again, which restarts its calibration
//             sample collection. The low-power form (COMPASS_LOW_POWER_WAIT) reaches the same
//             end in one long sleep and one 100 us step.
//   Query     asks the magnetometer driver whether the orientation sensor is open (if not, the
//             cycle ends) and at what delay it is wanted; a new rate above 4 Hz is taken, and
//             a negative delay is ignored like a failed query.
//   ReadMag   reads the magnetometer sample; corrects it for the chip's crosstalk (the registers
//             are read until the first success) and for the mounting layout.
//   ReadAccel reads the accelerometer sample.
//   Process   scales both, runs the algorithm step, replaces the calibration file when the
//             step installed a full calibration (service/cal_store.h), logs the status block
//             every odr + 2 completed cycles and writes the posture record.
//
// Every failed driver command is logged once and ends the cycle; the only exception is the
// delay, whose failure (or a negative answer) leaves the previous delay and rate in force.
// Nothing is retried within a cycle: the next attempt is one period later. The quiet log
// (COMPASS_QUIET_LOG) thins out the lines that repeat every period while the sensor stays
// closed or a command keeps failing.
//
// The clock is the 32-bit microsecond count of gettimeofday, which wraps every 2^32 us (about
// 71.6 minutes); the unsigned difference of two readings stays the true elapsed time across a
// wrap. Because the last cycle start begins at 0, the very first cycle compares the clock value
// itself with the period and the 200 ms pause.
//
// The driver commands and the opens go through recorded_ioctl and recorded_open
// (service/capture.h): plain platform calls, whose answers a field capture records when one
// runs, together with the clock reading that starts each cycle.
//
// service_step() runs the machine up to its next sleep or the end of a cycle, so the daemon, the
// simulator and the tests drive the very same code and stop where they like. All loop state is
// file-local and fixed in size: nothing is allocated once start-up has begun.
#include "service/service.h"

#include <sys/time.h>

#include <cstdint>
#include <cstring>

#include "algo/algo.h"
#include "calib/cal_diag.h"
#include "core/constants.h"
#include "core/fp.h"
#include "service/cal_store.h"
#include "service/capture.h"
#include "service/crosstalk.h"
#include "service/driver.h"
#include "service/pipeline.h"
#include "service/platform.h"
#include "service/service_internal.h"
#include "service/version_tags.h"

namespace {

constexpr int32_t kStartRate = kStartRateHz;  // Hz, until the driver reports a delay
constexpr float kStartDelayMs = 10.0f;       // ms; the period that goes with kStartRate
constexpr uint32_t kPollSleepUs = 100;       // us between two looks at the clock in Wait
constexpr uint32_t kPauseUs = 200000;        // a longer gap between cycles re-asserts the rate
constexpr int32_t kRateMin = 5;              // Hz; a slower rate is not handed to the algorithm
constexpr uint32_t kUsPerSecond = 1000000u;
constexpr int32_t kOpenStatusOpen = 1;       // exactly 1: the orientation sensor is open

// A delay of 0 ms is the platform asking for the fastest rate it can get (Android's
// SENSOR_DELAY_FASTEST). The period follows it and becomes 0, so cycles run back to back, but
// 1000 / 0 has no integer value: its saturated truncation would reach algo_set_rate as the low
// 16 bits of INT32_MAX, i.e. -1. The fastest rate that a delay in whole milliseconds can name
// is that of 1 ms, 1000 Hz, and that is the rate taken. It also keeps the status block, which
// comes every odr + 2 cycles, at about one per second of back-to-back cycles instead of many.
constexpr int32_t kFastestRate = 1000;       // Hz; the rate of the shortest nonzero delay

// The period is kept within these bounds, whatever delay the driver reports; the rate rule
// still sees the delay itself.
//  - Never shorter than 1 ms: a delay of 0 would otherwise run the cycles back to back without
//    a sleep, a core flat out, and with the sensor closed one log line per cycle. (A negative
//    delay is not taken at all, see query.)
//  - Never longer than 60 s: a delay is compared with the 32-bit microsecond clock, which can
//    never measure one above 4294967 ms, so a single absurd delay would stop the daemon asking
//    the driver for ever. With the bound it asks again within a minute. A sampling period is
//    a hint to the platform's sensor clients (samples may come faster), and every delay up to
//    a minute, the long ones whose single-precision comparison rounds included, is untouched.
constexpr float kShortestPeriodMs = 1.0f;
constexpr float kLongestPeriodMs = 60000.0f;

// The quiet log writes a repeating line at most this often (cycle clock, us).
constexpr uint64_t kQuietIntervalUs = 60000000u;

#ifndef COMPASS_LOW_POWER_WAIT
#define COMPASS_LOW_POWER_WAIT 0
#endif
#ifndef COMPASS_QUIET_LOG
#define COMPASS_QUIET_LOG 0
#endif
#ifndef COMPASS_ESTABLISHED_HEADING
#define COMPASS_ESTABLISHED_HEADING 0
#endif
#ifndef COMPASS_SYMMETRIC_SFI
#define COMPASS_SYMMETRIC_SFI 0
#endif

enum class State { kWait, kQuery, kReadMag, kReadAccel, kProcess };

// The driver commands of a cycle, each with its own record of repeated failures.
enum LoopCommand {
    kOpenStatusCmd, kDelayCmd, kMagReadCmd, kAccelReadCmd, kPostureCmd, kLoopCommands,
};
constexpr const char* kLoopCommandNames[kLoopCommands] = {
    "ECOMPASS_IOC_GET_OPEN_STATUS", "ECOMPASS_IOC_GET_DELAY", "MSENSOR_IOCTL_READ_SENSORDATA",
    "GSENSOR_IOCTL_READ_SENSORDATA", "MSENSOR_IOCTL_SET_POSTURE",
};

// A line that would repeat every period, as the quiet log keeps it: the first one is logged,
// then at most one per kQuietIntervalUs that stands for the periods since the last.
struct Repeat {
    bool active = false;      // the condition holds (sensor closed, command failing)
    uint32_t unlogged = 0;    // periods since the last line that no line stood for
    uint64_t last_line_us = 0;
};

// How the daemon was built; the tests and the benchmark switch both forms in one build. The
// rate observer is the tests' too (service_internal.h); the daemon never sets one.
struct Options {
    WaitForm wait = COMPASS_LOW_POWER_WAIT ? WaitForm::kLowPower : WaitForm::kSteps;
    bool quiet_log = COMPASS_QUIET_LOG != 0;
    HeadingForm heading =
        COMPASS_ESTABLISHED_HEADING ? HeadingForm::kEstablished : HeadingForm::kExact;
    bool symmetric_sfi = COMPASS_SYMMETRIC_SFI != 0;
    RateObserver rate_observer = nullptr;
};
Options options;

// Everything the loop owns, alive for the life of the process. Every member has a constant
// initialiser, so the object is constant-initialised (no static constructor runs).
struct Service {
    State state = State::kWait;
    int32_t odr = kStartRate;             // Hz, as last given to algo_set_rate
    float delay_ms = kStartDelayMs;       // one period is delay_ms * 1000 us
    uint32_t last_cycle_us = 0;           // 32-bit clock at the start of the last cycle
    bool long_sleep_taken = false;        // low-power wait: this wait's one long sleep is over
    uint64_t cycle_clock_us = 0;          // sum of the gaps between cycle starts (quiet log,
                                          // the sample clock of the refusal share)
    Repeat closed;                        // quiet log: the sensor stays closed
    Repeat failing[kLoopCommands];        // quiet log: a command keeps failing
    int32_t status_counter = 0;           // completed cycles since the last status block
    bool crosstalk_ready = false;         // read_crosstalk has succeeded once
    int16_t accuracy = 0;                 // as last returned by the getters
    PipelineState pipeline;               // parsers, crosstalk, layout, accuracy latch
    Vector3 accel;                        // this cycle's samples, raw counts
    Vector3 mag;
    PostureRecord posture = {};           // built anew in every Process
    int gsensor = -1;
    int msensor = -1;
    char algo_name[kTagLength + 1] = {};
    char algo_date[kTagLength + 1] = {};
    char lib_name[kTagLength + 1] = {};
    char lib_date[kTagLength + 1] = {};
    char driver_text[kDriverTextSize] = {};  // shared by the three text commands
    char chip_info[kDriverTextSize] = {};
    const char* cal_path = nullptr;       // the calibration file (nullptr: none at all)
    CalSaveFailures save_failures;        // failed saves of the calibration since start-up
    bool save_failure_logged = false;     // the first failed save has been logged
};

Service svc;

void log_failed(const char* command) {
    plat_log(kLogError, "[tq5046w] ioctl fail: %s!!!\n", command);
}

// Whether the quiet log lets a repeating condition's line out now; the first of a run always.
bool repeat_due(Repeat& r) {
    Service& s = svc;
    if (!r.active) {
        r.active = true;
        r.unlogged = 0;
        r.last_line_us = s.cycle_clock_us;
        return true;
    }
    r.unlogged += 1;
    if (s.cycle_clock_us - r.last_line_us < kQuietIntervalUs) return false;
    r.last_line_us = s.cycle_clock_us;
    return true;
}

void command_failed(LoopCommand c) {
    const char* name = kLoopCommandNames[c];
    if (!options.quiet_log) {
        log_failed(name);
        return;
    }
    Repeat& r = svc.failing[c];
    const bool first = !r.active;
    if (!repeat_due(r)) return;
    if (first) {
        log_failed(name);
    } else {
        plat_log(kLogError, "[tq5046w] ioctl fail: %s!!! (failures since the last line: %u)\n",
                 name, r.unlogged);
        r.unlogged = 0;
    }
}

// The end of a run of failures: one more line with the failures no line stood for yet.
void command_succeeded(LoopCommand c) {
    Repeat& r = svc.failing[c];
    if (!r.active) return;
    r.active = false;
    plat_log(kLogError, "[tq5046w] ioctl fail: %s!!! (failures since the last line: %u, then "
             "succeeded)\n",
             kLoopCommandNames[c], r.unlogged);
}

void sensor_closed() {
    const char* line = "[tq5046w] Orientation sensor is not opened!!!\n";
    if (!options.quiet_log) {
        plat_log(kLogInfo, "%s", line);
        return;
    }
    Repeat& r = svc.closed;
    const bool first = !r.active;
    if (!repeat_due(r)) return;
    if (first) {
        plat_log(kLogInfo, "%s", line);
    } else {
        plat_log(kLogInfo, "[tq5046w] Orientation sensor is not opened!!! (periods since the last "
                 "line: %u)\n",
                 r.unlogged);
        r.unlogged = 0;
    }
}

// The one place where the loop hands a rate to the algorithm (start-up, a new rate, a pause of
// more than 200 ms). Each hand-off restarts the algorithm's calibration sample collection, so
// when the loop makes one is part of its behaviour, which the rate observer lets a test see.
void hand_rate_to_algorithm(int16_t rate) {
    if (options.rate_observer != nullptr) options.rate_observer(rate);
    algo_set_rate(rate);
}

// The rate for a delay the driver reported (delay_ms is that delay as a float).
int32_t rate_for_delay(int32_t delay, float delay_ms) {
    if (delay == 0) return kFastestRate;
    return trunc_i32(wide(1000.0f / delay_ms));
}

}  // namespace

float wait_threshold_us(float delay_ms) {
    float period_ms = delay_ms;
    if (period_ms < kShortestPeriodMs) period_ms = kShortestPeriodMs;
    if (period_ms > kLongestPeriodMs) period_ms = kLongestPeriodMs;
    return period_ms * 1000.0f;
}

uint32_t wait_first_passing_us(float threshold_us) {
    // The threshold is a whole number (a float of at least 1000), and the conversion of elapsed
    // to float is monotonic: step down while the value below still converts to the threshold.
    uint32_t e = static_cast<uint32_t>(trunc_i32(wide(threshold_us)));
    while (static_cast<float>(e - 1u) >= threshold_us) --e;
    return e;
}

namespace {

// Wait: true when a period has passed and the cycle begins, false after a sleep.
//
// The low-power form sleeps once, on the wait's first look at the clock, to the last point of
// the 100 us grid counted from that look at which the test below still fails, then goes on in
// 100 us steps. The grid point that ends the wait is therefore the one the 100 us polling
// would end at (exactly so where a sleep lasts what it was asked to). The target is taken
// from the first elapsed time whose float passes the test, not from the threshold: above
// 2^24 us the conversion rounds elapsed times of up to half a float step below the threshold
// up to it. Below the 60 s bound that window is at most 2 us, narrower than a grid step; above
// 2^31 us it would be wider, and a target taken from the threshold could then sleep past the
// grid point at which the polling ends.
bool wait_for_period() {
    Service& s = svc;
    struct timeval tv = {};
    plat_gettimeofday(&tv);
    // Both conversions keep the low 32 bits, so the clock wraps every 2^32 us.
    const uint32_t now =
        static_cast<uint32_t>(tv.tv_sec) * kUsPerSecond + static_cast<uint32_t>(tv.tv_usec);
    const uint32_t elapsed = now - s.last_cycle_us;
    const float threshold = wait_threshold_us(s.delay_ms);
    if (static_cast<float>(elapsed) < threshold) {
        uint32_t sleep_us = kPollSleepUs;
        if (options.wait == WaitForm::kLowPower && !s.long_sleep_taken) {
            s.long_sleep_taken = true;
            // elapsed converts below the threshold, so it lies below the first passing value.
            const uint32_t last_failing = wait_first_passing_us(threshold) - 1u;
            const uint32_t steps = (last_failing - elapsed) / kPollSleepUs;
            if (steps > 0) sleep_us = steps * kPollSleepUs;
        }
        plat_usleep(sleep_us);
        return false;
    }
    capture_cycle_clock(tv);
    s.long_sleep_taken = false;
    s.cycle_clock_us += elapsed;
    // After a long pause the algorithm's view of the rate is re-asserted; the call also restarts
    // the calibration sample collection, whose spacing assumes a steady rate.
    if (elapsed > kPauseUs) {
        cal_diag_note_restart(kRestartPause);
        hand_rate_to_algorithm(low16(s.odr));
    }
    s.last_cycle_us = now;
    s.state = State::kQuery;
    return true;
}

void query() {
    Service& s = svc;
    int32_t open_status = 0;
    if (recorded_ioctl(s.msensor, ECOMPASS_IOC_GET_OPEN_STATUS, &open_status) < 0) {
        command_failed(kOpenStatusCmd);
        s.state = State::kWait;
        return;
    }
    command_succeeded(kOpenStatusCmd);
    if (open_status != kOpenStatusOpen) {
        sensor_closed();
        s.state = State::kWait;
        return;
    }
    s.closed.active = false;
    int32_t delay = 0;
    if (recorded_ioctl(s.msensor, ECOMPASS_IOC_GET_DELAY, &delay) < 0) {
        // The cycle goes on with the previous delay and rate.
        command_failed(kDelayCmd);
        s.state = State::kReadMag;
        return;
    }
    command_succeeded(kDelayCmd);
    // A negative delay names no period and no rate: the driver's answer is as unusable as a
    // failed command, and the cycle goes on the same way, with the delay and rate in force.
    // Taking its period (held at 1 ms) beside the old rate had the algorithm sample at 1 kHz
    // with the gains of the old rate, and the status block every odr + 2 ms.
    if (delay < 0) {
        s.state = State::kReadMag;
        return;
    }
    // The period follows every other delay reported (within its bounds, see wait_threshold_us);
    // the rate changes only when it is new and at least 5 Hz (a delay of 201..249 ms lengthens
    // the period but keeps the old rate).
    s.delay_ms = static_cast<float>(delay);
    const int32_t rate = rate_for_delay(delay, s.delay_ms);
    if (rate != s.odr && rate >= kRateMin) {
        cal_diag_note_restart(kRestartRate);
        hand_rate_to_algorithm(low16(rate));
        s.odr = rate;
    }
    s.state = State::kReadMag;
}

void read_mag() {
    Service& s = svc;
    if (recorded_ioctl(s.msensor, MSENSOR_IOCTL_READ_SENSORDATA, s.driver_text) < 0) {
        command_failed(kMagReadCmd);
        s.state = State::kWait;
        return;
    }
    command_succeeded(kMagReadCmd);
    // The registers are read before the text is converted rather than after: the conversion
    // only looks at the text and the parser, the register reads at neither, so the order is
    // invisible, and pipeline_mag can then convert, correct and remap in one go.
    if (!s.crosstalk_ready && read_crosstalk(s.msensor, s.pipeline.crosstalk) == kCrosstalkRead) {
        s.crosstalk_ready = true;
    }
    s.mag = pipeline_mag(s.pipeline, s.driver_text);
    s.state = State::kReadAccel;
}

void read_accel() {
    Service& s = svc;
    if (recorded_ioctl(s.gsensor, GSENSOR_IOCTL_READ_SENSORDATA, s.driver_text) < 0) {
        // This cycle's magnetometer sample is dropped with it.
        command_failed(kAccelReadCmd);
        s.state = State::kWait;
        return;
    }
    command_succeeded(kAccelReadCmd);
    s.accel = pipeline_accel(s.pipeline, s.driver_text);
    s.state = State::kProcess;
}

void log_status_block() {
    const Service& s = svc;
    Matrix3 sfi;
    Vector3 h;
    algo_get_calibration(sfi, h);
    const float* m = sfi.m;
    plat_log(kLogInfo, "[tq5046w] zrn algo: %s-%s\n", s.algo_name, s.algo_date);
    plat_log(kLogInfo, "[tq5046w] zrn lib : %s-%s\n", s.lib_name, s.lib_date);
    plat_log(kLogInfo, "[tq5046w] version-date: %s\n", s.chip_info);
    plat_log(kLogInfo, "[tq5046w] zrn odr: %d, layout: %d\n", s.odr, s.pipeline.layout);
    plat_log(kLogInfo, "[tq5046w] zrn accuracy: %d\n", s.accuracy);
    plat_log(kLogInfo, "[tq5046w] hdi_array: %f %f %f\n", wide(h.x), wide(h.y), wide(h.z));
    plat_log(kLogInfo, "[tq5046w] sfi_array [x]: %f %f %f\n", wide(m[0]), wide(m[1]), wide(m[2]));
    plat_log(kLogInfo, "[tq5046w] sfi_array [y]: %f %f %f\n", wide(m[3]), wide(m[4]), wide(m[5]));
    plat_log(kLogInfo, "[tq5046w] sfi_array [z]: %f %f %f\n", wide(m[6]), wide(m[7]), wide(m[8]));
}

// The sample step installed a full calibration: it replaces the file, so that the next start-up
// begins from it. A failure leaves the calibration in force in memory all the same.
void save_calibration() {
    Service& s = svc;
    if (s.cal_path == nullptr) return;
    Matrix3 matrix;
    Vector3 offset;
    algo_get_calibration(matrix, offset);
    const CalSaveResult r = cal_save_to(s.cal_path, matrix, offset);
    if (r.step == kCalSaveNoFailure) return;
    CalSaveFailures& f = s.save_failures;
    if (f.count < UINT32_MAX) f.count += 1;
    f.step = r.step;
    f.error = r.error;
}

// A calibration that never persists is otherwise silent: the service keeps it in memory and
// starts from the identity after every restart. The first failed save is logged, with its step
// and reason (a policy that denies the write shows here), and no later one: a save is attempted
// at every installation, and a denied one fails every time.
void log_first_save_failure() {
    Service& s = svc;
    if (s.save_failure_logged) return;
    const CalSaveFailures& f = s.save_failures;
    if (f.count == 0) return;
    plat_log(kLogError, "[tq5046w] Cannot save calibration (%s): %s!!!\n",
             cal_save_step_name(f.step), std::strerror(f.error));
    s.save_failure_logged = true;
}

void process() {
    Service& s = svc;
    CycleOutputs outputs;
    // The sample clock: the start of this cycle, as the 64-bit sum of the gaps between cycles.
    s.posture = pipeline_process(s.pipeline, s.accel, s.mag, s.cycle_clock_us, outputs);
    s.accuracy = outputs.accuracy;
    if (outputs.installed) save_calibration();
    log_first_save_failure();
    // The block comes on the (odr + 2)-th completed cycle, with odr as it is now.
    if (s.status_counter > s.odr) {
        log_status_block();
        s.status_counter = 0;
    } else {
        s.status_counter += 1;
    }
    if (recorded_ioctl(s.msensor, MSENSOR_IOCTL_SET_POSTURE, &s.posture) < 0) {
        // The sample has been processed; only the record is lost.
        command_failed(kPostureCmd);
    } else {
        command_succeeded(kPostureCmd);
    }
    s.state = State::kWait;
}

}  // namespace

int service_start(const char* cal_path) {
    Service& s = svc;
    s.pipeline.crosstalk = CrosstalkCoefficients{};
    s.accuracy = 0;
    int32_t layout = 0;

    plat_log(kLogInfo, "[tq5046w] service start!!!");
    s.gsensor = recorded_open(kGsensorPath, kOpenReadWrite);
    if (s.gsensor < 0) {
        plat_log(kLogError, "[tq5046w] Cannot open gsensor!!!\n");
        return -1;
    }
    s.msensor = recorded_open(kMsensorPath, kOpenReadWrite);
    if (s.msensor < 0) {
        plat_close(s.gsensor);
        s.gsensor = -1;
        plat_log(kLogError, "[tq5046w] Cannot open msensor!!!\n");
        return -1;
    }
    // From here on a failure leaves both nodes open for the end of the process to release.
    if (recorded_ioctl(s.msensor, MSENSOR_LAYOUT_QUERY, &layout) < 0) {
        plat_log(kLogError, "[tq5046w] Cannot get msensor layout!!!\n");
        return -1;
    }
    plat_log(kLogInfo, "[tq5046w] layout = %d\n", layout);

    // The calibration that the file keeps (the identity when there is none) is where the
    // algorithm starts; every full installation from now on replaces the file.
    Matrix3 matrix;
    Vector3 offset;
    cal_load_from(cal_path, matrix, offset);
    algo_init(matrix, offset);
    algo_set_heading_form(options.heading);
    algo_set_symmetric_sfi(options.symmetric_sfi);
    s.cal_path = cal_path;
    hand_rate_to_algorithm(low16(kStartRate));
    pipeline_set_layout(s.pipeline, layout);

    get_algo_version(s.algo_name, s.algo_date);
    get_lib_version(s.lib_name, s.lib_date);
    s.algo_name[kTagLength] = '\0';
    s.algo_date[kTagLength] = '\0';
    s.lib_name[kTagLength] = '\0';
    s.lib_date[kTagLength] = '\0';

    // The chip text is only ever shown in the status block, so a failure costs nothing but the
    // word: chip_info then keeps what it held (empty after start-up).
    if (recorded_ioctl(s.msensor, MSENSOR_IOCTL_READ_CHIPINFO, s.driver_text) < 0) {
        log_failed("MSENSOR_IOCTL_READ_CHIPINFO");
    }
    chip_info_from_text(s.driver_text, s.chip_info);

    s.state = State::kWait;
    s.odr = kStartRate;
    s.delay_ms = kStartDelayMs;
    s.last_cycle_us = 0;
    s.long_sleep_taken = false;
    s.cycle_clock_us = 0;
    s.closed = Repeat{};
    for (Repeat& r : s.failing) r = Repeat{};
    s.status_counter = 0;
    s.pipeline.accuracy_seen = false;
    for (RefusalSlot& slot : s.pipeline.refusals) slot = RefusalSlot{};
    s.crosstalk_ready = false;
    s.save_failures = CalSaveFailures{};
    s.save_failure_logged = false;
    return 0;
}

void service_step() {
    for (;;) {
        switch (svc.state) {
            case State::kWait:
                if (!wait_for_period()) return;  // slept: the step ends here
                break;
            case State::kQuery: query(); break;
            case State::kReadMag: read_mag(); break;
            case State::kReadAccel: read_accel(); break;
            case State::kProcess: process(); break;
        }
        if (svc.state == State::kWait) return;  // the cycle ended, completed or abandoned
    }
}

void service_use_wait_form(WaitForm form) { options.wait = form; }
WaitForm service_wait_form() { return options.wait; }
void service_use_quiet_log(bool quiet) { options.quiet_log = quiet; }
bool service_quiet_log() { return options.quiet_log; }
void service_use_heading(HeadingForm form) { options.heading = form; }
HeadingForm service_heading() { return options.heading; }
void service_use_symmetric_sfi(bool symmetric) { options.symmetric_sfi = symmetric; }
bool service_symmetric_sfi() { return options.symmetric_sfi; }
void service_observe_rates(RateObserver observer) { options.rate_observer = observer; }

CalSaveFailures service_save_failures() { return svc.save_failures; }

void service_reset_for_test() {
    svc = Service{};
    algo_reset_records();
    cal_diag_reset();
}
