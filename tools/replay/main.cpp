// tools/replay/main.cpp - compass-replay: runs a recorded trace of raw sensor samples through
// the daemon's own cycle (text conversion, crosstalk, layout, scaling, the algorithm step, the
// getters, the accuracy latch and the posture record) and prints one line per sample.
//
// The trace holds one command per line; '#' starts a comment and blank lines are ignored:
//   rate N                     algo_set_rate with the low 16 bits of N (decimal)
//   layout N                   mounting layout as the driver would report it (above 7 gives 0)
//   crosstalk A B C            the coefficients of crosstalk registers 60, 61, 62 (0..255)
//   sample AX AY AZ MX MY MZ   one cycle on the drivers' hexadecimal sample texts
// Output per sample: azimuth pitch roll mag_x mag_y mag_z (as the getters return them, %.9g so
// that they round-trip exactly), the accuracy, and the ten integers of the posture record.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "algo/algo.h"
#include "core/constants.h"
#include "core/fp.h"
#include "calib/cal_diag.h"
#include "tools/diag/cal_diag_text.h"
#include "service/cal_store.h"
#include "service/crosstalk.h"
#include "service/driver.h"
#include "service/pipeline.h"
#include "service/version.h"
#include "tools/common/algo_options.h"
#include "tools/common/line_reader.h"
#include "tools/common/tool_calibration.h"
#include "tools/common/tool_files.h"
#include "tools/replay/trace.h"

#ifndef COMPASS_ESTABLISHED_HEADING
#define COMPASS_ESTABLISHED_HEADING 0
#endif
#ifndef COMPASS_SYMMETRIC_SFI
#define COMPASS_SYMMETRIC_SFI 0
#endif

namespace {

constexpr const char* kTool = "compass-replay";
constexpr int kExitError = 2;
constexpr int16_t kStartRate = static_cast<int16_t>(kStartRateHz);  // as the daemon starts
constexpr int32_t kStartLayout = 6;  // identity mounting

// A line of the collection's counts in the events file every this many samples.
constexpr long kProgressEvery = 1000;

constexpr const char* kUsage =
    "usage: compass-replay [--calibration FILE] [--events FILE] [--heading FORM]\n"
    "                      [--symmetric-sfi] [TRACE]\n"
    "\n"
    "Runs a recorded trace of raw magnetometer and accelerometer samples through the compass\n"
    "service's own conversion, correction and algorithm code, and prints one line per sample.\n"
    "\n"
    "  TRACE               the trace to replay; standard input when absent or '-'\n"
    "  --calibration FILE  load the calibration from FILE at start-up and save every full\n"
    "                      installation to it at once, as the device does (a missing FILE\n"
    "                      starts from the identity and is created on the first save; a\n"
    "                      run that fails later keeps what was saved); without it the\n"
    "                      identity is used and no file is read or written\n"
    "  --events FILE       write one line per calibration attempt and per accuracy change\n"
    "                      to FILE, each starting with the index (from 0) of the sample\n"
    "                      that caused it, a 'collection' line of the counts of why samples\n"
    "                      were not collected every 1000 samples and at the end, and an\n"
    "                      'obstacle' line when nothing was installed; standard output is\n"
    "                      unchanged. FILE is replaced only when the run succeeds\n"
    "%s"
    "  -h, --help          print this help and exit\n"
    "  --version           print the version and exit\n"
    "\n"
    "No output may be the same file as an input or another output (TRACE, --calibration,\n"
    "--events, standard output): such a command line is refused before anything is written.\n"
    "\n"
    "Trace: one command per line, tokens separated by blanks; '#' starts a comment.\n"
    "  rate N                    algo_set_rate(N), N decimal (its low 16 bits are used)\n"
    "  layout N                  mounting layout for the following samples, as the driver\n"
    "                            reports it (start 6; above 7 gives 0; negative: no remap)\n"
    "  crosstalk A B C           crosstalk registers 60, 61, 62 hold A, B, C (0..255, decimal\n"
    "                            or 0x-prefixed); start: no correction\n"
    "  sample AX AY AZ MX MY MZ  one cycle: accelerometer and magnetometer counts in\n"
    "                            hexadecimal, as the drivers write them in their sample texts;\n"
    "                            samples are taken 1/rate s apart (for the record's status)\n"
    "\n"
    "Output, one line per sample, 17 fields:\n"
    "  azimuth pitch roll mag_x mag_y mag_z accuracy r0 r1 r2 r3 r4 r5 r6 r7 r8 r9\n"
    "where r0..r9 are the posture record written to the driver (status last).\n"
    "\n"
    "Exit status: 0 on success; 2 on a usage error, an unreadable or unwritable file, files\n"
    "that clash, or a bad trace line (reported as 'compass-replay: line N: reason' on\n"
    "standard error; the lines before it have been replayed).\n";

// ---- Command line --------------------------------------------------------------------------

struct Options {
    const char* calibration = nullptr;  // nullptr: no calibration file at all
    const char* trace = nullptr;        // nullptr: standard input
    const char* events = nullptr;       // nullptr: no calibration diagnostics
};

// Options that take a value, as "--name VALUE" or "--name=VALUE". A new one is one row here
// and one field in Options.
struct ValueOption {
    const char* name;
    const char* Options::*field;
};
constexpr ValueOption kValueOptions[] = {
    {"--calibration", &Options::calibration},
    {"--events", &Options::events},
};

enum class Parsed { kRun, kHelp, kVersion, kError };

__attribute__((format(printf, 1, 2))) void usage_error(const char* format, ...) {
    std::fprintf(stderr, "%s: ", kTool);
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    std::fprintf(stderr, "\nTry '%s --help'.\n", kTool);
}

// Matches argv[i] against a value option and takes its value; returns false when it is none.
bool take_value_option(int argc, char** argv, int& i, Options& options, Parsed& result) {
    const char* arg = argv[i];
    for (const ValueOption& o : kValueOptions) {
        const size_t n = std::strlen(o.name);
        if (std::strncmp(arg, o.name, n) != 0) continue;
        if (arg[n] == '=') {
            options.*o.field = arg + n + 1;
        } else if (arg[n] == '\0') {
            if (i + 1 >= argc) {
                usage_error("option '%s' needs a FILE", o.name);
                result = Parsed::kError;
                return true;
            }
            options.*o.field = argv[++i];
        } else {
            continue;
        }
        if ((options.*o.field)[0] == '\0') {
            usage_error("option '%s' needs a FILE", o.name);
            result = Parsed::kError;
        }
        return true;
    }
    return false;
}

Parsed parse_args(int argc, char** argv, Options& options) {
    bool positional_only = false;
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        const bool is_option = !positional_only && arg[0] == '-' && arg[1] != '\0';
        if (is_option) {
            if (std::strcmp(arg, "--") == 0) {
                positional_only = true;
                continue;
            }
            if (std::strcmp(arg, "-h") == 0 || std::strcmp(arg, "--help") == 0) {
                return Parsed::kHelp;
            }
            if (std::strcmp(arg, "--version") == 0) return Parsed::kVersion;
            Parsed result = Parsed::kRun;
            if (take_value_option(argc, argv, i, options, result)) {
                if (result == Parsed::kError) return result;
                continue;
            }
            usage_error("unknown option '%s'", toolfiles::quote_token(arg).c_str());
            return Parsed::kError;
        }
        if (options.trace != nullptr) {
            usage_error("more than one TRACE given ('%s')", toolfiles::quote_token(arg).c_str());
            return Parsed::kError;
        }
        options.trace = arg;
    }
    if (options.trace != nullptr && std::strcmp(options.trace, "-") == 0) options.trace = nullptr;
    return Parsed::kRun;
}

void print_cycle(const CycleOutputs& out, const PostureRecord& r) {
    std::printf("%.9g %.9g %.9g %.9g %.9g %.9g %d", wide(out.orientation[0]),
                wide(out.orientation[1]), wide(out.orientation[2]), wide(out.field.x),
                wide(out.field.y), wide(out.field.z), static_cast<int>(out.accuracy));
    const int32_t fields[10] = {r.azimuth, r.pitch, r.roll,  r.mag_x, r.mag_y,
                                r.mag_z,   r.acc_x, r.acc_y, r.acc_z, r.status};
    for (int32_t f : fields) std::printf(" %" PRId32, f);
    std::putchar('\n');
}

// Calibration diagnostics of the sample just processed, one line per event.
struct EventLog {
    std::FILE* file = nullptr;  // nullptr: not wanted
    uint32_t seen = 0;          // events written so far
    long samples = 0;           // sample commands run so far
};

void write_events(EventLog& log, long sample_index) {
    if (log.file == nullptr) return;
    char text[1024];
    for (; log.seen < cal_diag_event_count(); ++log.seen) {
        const CalDiagEvent* e = cal_diag_event(log.seen);
        if (e != nullptr && cal_diag_format(*e, sample_index, text, sizeof text) >= 0) {
            std::fprintf(log.file, "%s\n", text);
        }
    }
    if ((sample_index + 1) % kProgressEvery == 0) {
        std::fprintf(log.file, "%s\n", cal_diag_counts_line(cal_diag_counts(), sample_index).c_str());
    }
}

// The end of the events file: the counts, and what kept the run from calibrating.
void finish_events(EventLog& log) {
    if (log.file == nullptr) return;
    const long last = log.samples - 1;
    std::fprintf(log.file, "%s\n", cal_diag_counts_line(cal_diag_counts(), last).c_str());
    const std::string obstacle = cal_diag_obstacle(cal_diag_counts(), cal_diag_last_refused());
    if (!obstacle.empty()) {
        if (last >= 0) std::fprintf(log.file, "sample %ld ", last);
        std::fprintf(log.file, "obstacle: %s\n", obstacle.c_str());
    }
}

// Runs one trace line; false after its error has been reported. A full installation is saved to
// calibration (nullptr: none) at once, as the daemon saves it; a save that fails leaves the
// file as it was and the run unchanged.
bool run_line(char* text, size_t length, long number, PipelineState& state, TraceClock& clock,
              EventLog& events, const char* calibration) {
    TraceCommand command;
    if (!parse_trace_line(text, length, number, command, stderr)) return false;
    switch (command.kind) {
        case TraceCommand::Kind::kNone:
            return true;
        case TraceCommand::Kind::kRate:
            cal_diag_note_restart(kRestartRate);
            algo_set_rate(low16(command.value));
            clock.set_rate(low16(command.value));
            return true;
        case TraceCommand::Kind::kLayout:
            pipeline_set_layout(state, command.value);
            return true;
        case TraceCommand::Kind::kCrosstalk:
            state.crosstalk = crosstalk_from_registers(command.registers[0], command.registers[1],
                                                       command.registers[2]);
            return true;
        case TraceCommand::Kind::kSample: {
            // The cycle's order: ReadMag, ReadAccel, Process.
            const Vector3 mag = pipeline_mag(state, command.mag_text);
            const Vector3 accel = pipeline_accel(state, command.accel_text);
            CycleOutputs out;
            const PostureRecord record = pipeline_process(state, accel, mag, clock.sample(), out);
            if (out.installed && calibration != nullptr) {
                Matrix3 matrix;
                Vector3 offset;
                algo_get_calibration(matrix, offset);
                cal_save_to(calibration, matrix, offset);
            }
            print_cycle(out, record);
            write_events(events, events.samples++);
            return true;
        }
    }
    return true;
}

int replay(std::FILE* in, const char* name, EventLog& events, const char* calibration) {
    PipelineState state;
    pipeline_set_layout(state, kStartLayout);
    TraceClock clock;
    clock.set_rate(kStartRate);

    toolfiles::LineReader lines(in);
    for (;;) {
        switch (lines.next()) {
            case toolfiles::LineReader::Next::kLine: break;
            case toolfiles::LineReader::Next::kEnd: return 0;
            case toolfiles::LineReader::Next::kTooLong:
                std::fprintf(stderr, "%s: line %ld: %s\n", kTool, lines.number(),
                             lines.too_long_reason().c_str());
                return kExitError;
            case toolfiles::LineReader::Next::kError:
                std::fprintf(stderr, "%s: cannot read trace '%s': %s\n", kTool, name,
                             std::strerror(lines.error()));
                return kExitError;
        }
        std::string& line = lines.line();
        if (!run_line(&line[0], line.size(), lines.number(), state, clock, events, calibration)) {
            return kExitError;
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    // Without --heading or --symmetric-sfi, what the daemon is built with.
    toolalgo::AlgoOptions algo;
    algo.heading = COMPASS_ESTABLISHED_HEADING ? HeadingForm::kEstablished : HeadingForm::kExact;
    algo.symmetric_sfi = COMPASS_SYMMETRIC_SFI != 0;
    const std::string algo_error = toolalgo::take(argc, argv, algo);
    if (!algo_error.empty()) {
        usage_error("%s", algo_error.c_str());
        return kExitError;
    }
    Options options;
    switch (parse_args(argc, argv, options)) {
        case Parsed::kHelp: std::printf(kUsage, toolalgo::kHelp22); return 0;
        case Parsed::kVersion: std::printf("%s %s\n", kTool, kCompassVersion); return 0;
        case Parsed::kError: return kExitError;
        case Parsed::kRun: break;
    }

    if (options.events != nullptr && std::strcmp(options.events, "-") == 0) {
        usage_error("--events: standard output carries the sample lines; name a file");
        return kExitError;
    }
    // Nothing is opened for writing before the files are known to be distinct.
    const std::string clash = toolfiles::check_distinct({
        {"TRACE", options.trace != nullptr ? options.trace : "-", false},
        {"--calibration", options.calibration != nullptr ? options.calibration : "", false},
        {"--calibration", options.calibration != nullptr ? options.calibration : "", true},
        {"--events", options.events != nullptr ? options.events : "", true},
        {"standard output", "-", true},
    });
    if (!clash.empty()) {
        std::fprintf(stderr, "%s: %s\n", kTool, clash.c_str());
        return kExitError;
    }
    if (options.calibration != nullptr) {
        const std::string problem = toolfiles::calibration_file_problem(options.calibration);
        if (!problem.empty()) {
            std::fprintf(stderr, "%s: %s\n", kTool, problem.c_str());
            return kExitError;
        }
    }
    std::FILE* in = stdin;
    const char* name = "standard input";
    if (options.trace != nullptr) {
        in = std::fopen(options.trace, "r");
        name = options.trace;
        if (in == nullptr) {
            std::fprintf(stderr, "%s: cannot open trace '%s': %s\n", kTool, name,
                         std::strerror(errno));
            return kExitError;
        }
    }

    EventLog events;
    toolfiles::Output events_out;
    if (options.events != nullptr) {
        std::string error;
        if (!events_out.open(options.events, error)) {
            std::fprintf(stderr, "%s: events file: %s\n", kTool, error.c_str());
            if (in != stdin) std::fclose(in);
            return kExitError;
        }
        events.file = events_out.file();
    }

    // Start-up as the daemon's: the calibration (or none at all), how the algorithm computes,
    // then the starting rate.
    Matrix3 matrix;
    Vector3 offset;
    cal_load_from(options.calibration, matrix, offset);
    algo_init(matrix, offset);
    algo_set_heading_form(algo.heading);
    algo_set_symmetric_sfi(algo.symmetric_sfi);
    algo_set_rate(kStartRate);

    cal_diag_reset();
    events.seen = cal_diag_event_count();
    int rc = replay(in, name, events, options.calibration);
    if (in != stdin) std::fclose(in);
    if (rc == 0) {
        finish_events(events);
        std::string error;
        if (!events_out.commit(error)) {
            std::fprintf(stderr, "%s: events file: %s\n", kTool, error.c_str());
            rc = kExitError;
        }
    } else {
        events_out.discard();  // a failed run leaves the events file as it was
    }
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        std::fprintf(stderr, "%s: cannot write the output: %s\n", kTool, std::strerror(errno));
        rc = kExitError;
    }
    return rc;
}
