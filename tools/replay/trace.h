// tools/replay/trace.h - compass-replay's trace lines: one line split and checked into the
// command it holds. The tool runs the commands; the fuzz target runs the parser on any text.
//
//   rate N                     algo_set_rate with the low 16 bits of N (decimal)
//   layout N                   mounting layout as the driver would report it (above 7 gives 0)
//   crosstalk A B C            the coefficients of crosstalk registers 60, 61, 62 (0..255)
//   sample AX AY AZ MX MY MZ   one cycle on the drivers' hexadecimal sample texts
// '#' starts a comment; blank lines hold no command.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "service/driver.h"

struct TraceCommand {
    enum class Kind { kNone, kRate, kLayout, kCrosstalk, kSample };
    Kind kind = Kind::kNone;                // kNone: a blank or comment line
    int32_t value = 0;                      // rate, layout
    int32_t registers[3] = {};              // crosstalk: registers 60, 61, 62
    char accel_text[kDriverTextSize] = {};  // sample: the texts the drivers would have written
    char mag_text[kDriverTextSize] = {};
};

// A trace holds no times. Its samples are taken to follow each other as the daemon's would at
// the rate in force: each one period (1 s / rate, a rate below 1 Hz taken as 1 Hz) after the
// one before, the first at 0. The time of a sample is the clock of the record's status, which
// reads unreliable while most samples of about the last second were refused
// (service/pipeline.h).
struct TraceClock {
    int32_t rate = 10;      // Hz, the rate last set (the daemon starts at 10)
    uint64_t next_us = 0;   // the time of the next sample

    void set_rate(int32_t hz) { rate = hz; }
    // The time of this sample; the clock then moves on by one period.
    uint64_t sample() {
        const uint64_t t = next_us;
        next_us += rate >= 1 ? 1000000u / static_cast<uint32_t>(rate) : 1000000u;
        return t;
    }
};

// Parses line number `number` (text holds length bytes before its terminator; the text is cut
// and split in place). Returns true with the command, or false after writing
// "compass-replay: line N: reason" and a newline to err (command is then not to be run).
bool parse_trace_line(char* text, size_t length, long number, TraceCommand& command,
                      std::FILE* err);
