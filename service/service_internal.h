// service/service_internal.h - what the simulator and the tests need beyond service.h.
//
// The daemon starts the service once per process. The simulator and the tests run many
// services one after another in one process, each of which must begin as a fresh process
// would: loop variables at their start values and both algorithm records zeroed.
#pragma once

#include <cstdint>

#include "core/types.h"
#include "service/cal_store.h"

// Restores the loop variables (state Wait, odr 10, delay 10 ms, last cycle 0, counters and
// latches clear, no calibration file, crosstalk zero, descriptors -1, text buffers empty),
// zeroes the algorithm records (algo_reset_records) and the calibration diagnostics.
// Descriptors of an earlier run are not closed: the platform they came from is reset along
// with it. Tests reach it through tests/support/fresh.h.
void service_reset_for_test();

// Failed saves of the calibration file since the last service_start: how many, and the step
// and errno of the last one. The first is logged ("Cannot save calibration (STEP): REASON!!!").
struct CalSaveFailures {
    unsigned count = 0;
    int step = kCalSaveNoFailure;
    int error = 0;
};
CalSaveFailures service_save_failures();

// The two forms of the Wait state. Both are compiled into every build; the build option
// COMPASS_LOW_POWER_WAIT chooses the one a service starts with, and the tests and the
// benchmark switch between them (the choice outlives service_reset_for_test).
//   kSteps     sleeps 100 us at a time, reading the clock after each sleep.
//   kLowPower  sleeps once to the last point of the 100 us grid (from the wait's first look at
//              the clock) that cannot pass the test yet, then in 100 us steps: where a sleep
//              lasts exactly what it was asked to, the wait ends at the same clock value.
enum class WaitForm { kSteps, kLowPower };
void service_use_wait_form(WaitForm form);
WaitForm service_wait_form();

// The quiet log (build option COMPASS_QUIET_LOG), switched the same way.
void service_use_quiet_log(bool quiet);
bool service_quiet_log();

// The azimuth's formula (AlgoParams::heading_form) that start-up installs after algo_init:
// the exact heading unless the build option COMPASS_ESTABLISHED_HEADING is on. The simulator's
// --heading and the tests switch it the same way.
void service_use_heading(HeadingForm form);
HeadingForm service_heading();

// The soft-iron correction (AlgoParams::symmetric_sfi) that start-up installs the same way:
// sfi_array as stored unless the build option COMPASS_SYMMETRIC_SFI is on.
void service_use_symmetric_sfi(bool symmetric);
bool service_symmetric_sfi();

// Every hand-off of a rate to the algorithm (start-up, a new rate, a pause of more than 200 ms)
// restarts its calibration sample collection, so when the loop makes one is part of the loop's
// behaviour. An observer set here is called with the rate just before each algo_set_rate the
// loop makes; nullptr, the start value, watches nothing. Like the forms above, the observer
// outlives service_reset_for_test.
using RateObserver = void (*)(int16_t rate);
void service_observe_rates(RateObserver observer);

// The Wait state's arithmetic, for the tests: the threshold that elapsed microseconds are
// compared with, as a float (the delay kept within 1 ms and 60 s, times 1000), and the
// smallest elapsed value whose conversion to float is not below a threshold (a whole number of
// at least 1000 that fits a 32-bit int).
float wait_threshold_us(float delay_ms);
uint32_t wait_first_passing_us(float threshold_us);
