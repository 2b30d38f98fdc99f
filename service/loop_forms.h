// service/loop_forms.h - the two forms of the loop that the daemon's build options choose: the
// wait between cycles and the log of lines that repeat every period.
//
// Both forms of each are compiled into every build. A service starts with the established
// forms (the 100 us steps, the full log); compassd switches to the ones its build options name
// (COMPASS_LOW_POWER_WAIT, COMPASS_QUIET_LOG: daemon_start in service/daemon.cpp) before it
// starts the service, and the simulator, the tests and the benchmark switch them as they need
// (the choice outlives service_reset_for_test). A field capture records the log form (service/capture.h), so that
// its replay writes the captured daemon's lines whatever the replaying build chose.
#pragma once

//   kSteps     sleeps 100 us at a time, reading the clock after each sleep.
//   kLowPower  sleeps once, from the wait's first look at the clock, to the first point of the
//              100 us grid counted from that look at which a period has passed, then in 100 us
//              steps should the clock still fall short: where a sleep lasts exactly what it was
//              asked to, the wait ends at the same clock value as the 100 us steps.
enum class WaitForm { kSteps, kLowPower };
void service_use_wait_form(WaitForm form);
WaitForm service_wait_form();

// The quiet log: a line that would repeat every period (the sensor closed, a command failing)
// at its first occurrence and then at most once a minute, with the number it stands for.
void service_use_quiet_log(bool quiet);
bool service_quiet_log();
