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
#include <vector>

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
#include "core/usage.h"
#include "tools/common/cli.h"
#include "tools/common/json_writer.h"
#include "tools/common/tool_calibration.h"
#include "tools/common/tool_files.h"
#include "tools/diag/mounting_check.h"
#include "tools/diag/run_report.h"
#include "tools/replay/trace.h"

#ifndef COMPASS_ESTABLISHED_HEADING
#define COMPASS_ESTABLISHED_HEADING 0
#endif
#ifndef COMPASS_SYMMETRIC_SFI
#define COMPASS_SYMMETRIC_SFI 0
#endif

namespace {

constexpr const char* kTool = "compass-replay";
constexpr int kExitCheckFailed = 1;  // --check: a check failed
constexpr int kExitError = 2;
constexpr int16_t kStartRate = static_cast<int16_t>(kStartRateHz);  // as the daemon starts
constexpr int32_t kStartLayout = 6;  // identity mounting

// A line of the collection's counts in the events file every this many samples.
constexpr long kProgressEvery = 1000;

constexpr const char* kUsage =
    "usage: compass-replay [OPTIONS] [TRACE]\n"
    "\n"
    "Runs a recorded trace of raw magnetometer and accelerometer samples through the compass\n"
    "service's own conversion, correction and algorithm code, and prints one line per sample.\n"
    "\n"
    "  TRACE               the trace to replay; standard input when absent or '-'\n"
    "  --calibration FILE  load the calibration from FILE at start-up and save every full\n"
    "                      installation to it at once, as the device does (a missing FILE\n"
    "                      starts from the identity and is created on the first save; a\n"
    "                      FILE the service would not load is named on standard error, and\n"
    "                      the run starts from the identity; a run that fails later keeps\n"
    "                      what was saved); without it the identity is used and no file is\n"
    "                      read or written\n"
    "  --events FILE       write one line per calibration attempt and per accuracy change\n"
    "                      to FILE, each starting with the index (from 0) of the sample\n"
    "                      that caused it, a 'collection' line of the counts of why samples\n"
    "                      were not collected every 1000 samples and at the end, and an\n"
    "                      'obstacle' line when nothing was installed\n"
    "  --json FILE         the summary's figures as one JSON object (the schema of\n"
    "                      compass-sim's, docs/tools-reference.md)\n"
    "  --summary           print the summary of compass-sim's report (accuracy over time,\n"
    "                      attempts by outcome, collection, mounting, checks, obstacle)\n"
    "                      instead of the sample lines\n"
    "  --header            begin the sample lines with a line that names their 17 columns\n"
    "  --check             act as a gate: exit 1 when a check failed (the mounting check, and\n"
    "                      the accuracy with --require-accuracy); each failed check is a line\n"
    "                      on standard error, and so is each check not evaluated\n"
    "  --strict            with --check, a check that could not be evaluated fails too\n"
    "  --require-accuracy N  with --check (which it implies), also fail when the accuracy\n"
    "                      never reached N, 1..3\n"
    "%s"
    "  -h, --help          print this help and exit\n"
    "  --version           print the version and exit\n"
    "\n"
    "FILE '-' is standard output, which then carries that file instead of the sample lines\n"
    "(one '-' at most; the summary then goes to standard error). An output is replaced only when\n"
    "the run succeeds. No output may be the same file as an input or another output (TRACE,\n"
    "--calibration, the outputs, standard output): such a command line is refused before\n"
    "anything is written.\n"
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
    "Output, one line per sample, 17 fields (--header names them):\n"
    "  azimuth pitch roll mag_x mag_y mag_z accuracy r0 r1 r2 r3 r4 r5 r6 r7 r8 r9\n"
    "where r0..r9 are the posture record written to the driver (status last).\n"
    "\n"
    "Exit status: 0 on success (with --check: and the checks passed); 1 with --check, a check\n"
    "failed; 2 on a usage error, an unreadable or unwritable file, files that clash, or a bad\n"
    "trace line (reported as 'compass-replay: line N: reason' on standard error; the lines\n"
    "before it have been replayed).\n";

// The names of the 17 columns of a sample line, as --header prints them: the getters' values,
// then the posture record's fields.
constexpr const char* kHeader =
    "azimuth pitch roll mag_x mag_y mag_z accuracy record_azimuth record_pitch record_roll "
    "record_mag_x record_mag_y record_mag_z record_acc_x record_acc_y record_acc_z record_status";

// ---- Command line --------------------------------------------------------------------------

struct Options {
    std::string calibration;  // "": no calibration file at all
    std::string trace = "-";  // "-": standard input
    bool trace_given = false;
    std::string events;       // "": no calibration diagnostics
    std::string json;         // "": no JSON
    bool summary = false;
    bool header = false;
    bool check = false;
    bool strict = false;
    int require_accuracy = 0;
};

constexpr toolcli::OptionRule kOptions[] = {
    {"-h", false},        {"--help", false},          {"--version", false},
    {"--summary", false}, {"--header", false},        {"--check", false},
    {"--strict", false},  {"--calibration", true},    {"--events", true},
    {"--json", true},     {"--require-accuracy", true},
};

enum class Parsed { kRun, kHelp, kVersion, kError };

Parsed parse_args(int argc, char** argv, Options& o) {
    toolcli::ArgReader args(kTool, argc, argv, stderr);
    bool help = false;
    bool version = false;
    for (;;) {
        const toolcli::ArgReader::Kind kind = args.next(kOptions);
        if (kind == toolcli::ArgReader::Kind::kEnd) break;
        if (kind == toolcli::ArgReader::Kind::kError) return Parsed::kError;
        if (kind == toolcli::ArgReader::Kind::kOperand) {
            if (o.trace_given) {
                usage_extra_argument(stderr, kTool, args.value().c_str(), "TRACE");
                return Parsed::kError;
            }
            o.trace = args.value();
            o.trace_given = true;
            continue;
        }
        if (args.is("-h") || args.is("--help")) help = true;
        if (args.is("--version")) version = true;
        if (args.is("--summary")) o.summary = true;
        if (args.is("--header")) o.header = true;
        if (args.is("--check")) o.check = true;
        if (args.is("--strict")) o.strict = true;
        if (args.is("--calibration")) o.calibration = args.value();
        if (args.is("--events")) o.events = args.value();
        if (args.is("--json")) o.json = args.value();
        if (args.is("--require-accuracy")) {
            const std::string& v = args.value();
            if (v.size() != 1 || v[0] < '1' || v[0] > '3') {
                args.fail("expected an integer from 1 to 3, got '" + toolfiles::quote_token(v) +
                          "'");
                return Parsed::kError;
            }
            o.require_accuracy = v[0] - '0';
            o.check = true;
        }
    }
    if (help) return Parsed::kHelp;
    if (version) return Parsed::kVersion;
    if (o.calibration == "-") {
        usage_no_stdio(stderr, kTool, "--calibration",
                       "the calibration file is read and saved as a file; name one");
        return Parsed::kError;
    }
    return Parsed::kRun;
}

void print_cycle(FILE* out, const CycleOutputs& o, const PostureRecord& r) {
    std::fprintf(out, "%.9g %.9g %.9g %.9g %.9g %.9g %d", wide(o.orientation[0]),
                 wide(o.orientation[1]), wide(o.orientation[2]), wide(o.field.x), wide(o.field.y),
                 wide(o.field.z), static_cast<int>(o.accuracy));
    const int32_t fields[10] = {r.azimuth, r.pitch, r.roll,  r.mag_x, r.mag_y,
                                r.mag_z,   r.acc_x, r.acc_y, r.acc_z, r.status};
    for (int32_t f : fields) std::fprintf(out, " %" PRId32, f);
    std::fputc('\n', out);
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
    const std::string obstacle = cal_diag_obstacle_line(cal_diag_counts(), cal_diag_last_refused());
    if (!obstacle.empty()) {
        if (last >= 0) std::fprintf(log.file, "sample %ld ", last);
        std::fprintf(log.file, "%s\n", obstacle.c_str());
    }
}

// What the summary is made of, noted sample by sample (the trace's clock is its time base).
struct Notes {
    runreport::Summary summary;
    std::vector<runreport::Progress> held;
    mounting::Collector samples;
    long layout_samples[8] = {};   // samples taken in each layout the service applied
    SampleParser chip_parser;      // the mounting check's own, beside the service's
    Matrix3 sfi = kIdentity3;      // the calibration in force before the sample
    Vector3 hdi;
    uint32_t seen = 0;             // diagnostics events read
    double last_s = 0.0;
};

void note_sample(Notes& n, double t_s, const CycleOutputs& out, int layout,
                 const Vector3& accel, const Vector3& chip_mag) {
    runreport::Summary& s = n.summary;
    s.records += 1;
    n.last_s = t_s;
    runreport::note_accuracy(s, t_s, out.accuracy);
    for (; n.seen < cal_diag_event_count(); ++n.seen) {
        const CalDiagEvent* e = cal_diag_event(n.seen);
        if (e != nullptr && e->kind == kCalDiagAttempt)
            s.attempts.push_back(runreport::attempt_of(e->attempt, t_s));
    }
    Matrix3 sfi;
    Vector3 hdi;
    algo_get_calibration(sfi, hdi);
    const bool sfi_changed = std::memcmp(&sfi, &n.sfi, sizeof sfi) != 0;
    const bool hdi_changed = std::memcmp(&hdi, &n.hdi, sizeof hdi) != 0;
    if (sfi_changed || hdi_changed) runreport::note_installation(s, t_s, sfi_changed);
    n.sfi = sfi;
    n.hdi = hdi;
    const CalDiagCounts& c = cal_diag_counts();
    n.held.push_back({t_s, c.held, c.capacity});
    n.layout_samples[mounting::effective_layout(layout)] += 1;
    const double a[3] = {wide(accel.x), wide(accel.y), wide(accel.z)};
    const double m[3] = {wide(chip_mag.x), wide(chip_mag.y), wide(chip_mag.z)};
    n.samples.add(a, m);
}

// Runs one trace line; false after its error has been reported. A full installation is saved to
// calibration (nullptr: none) at once, as the daemon saves it; a save that fails leaves the
// file as it was and the run unchanged.
bool run_line(char* text, size_t length, long number, PipelineState& state, TraceClock& clock,
              EventLog& events, FILE* lines, Notes& notes, const char* calibration) {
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
            // The magnetometer in the chip's axes for the mounting check, read from a copy of
            // the text with a parser of its own: the service's is left as the cycle leaves it.
            char copy[kDriverTextSize];
            std::memcpy(copy, command.mag_text, sizeof copy);
            const Vector3 chip =
                apply_crosstalk(state.crosstalk, mag_from_text(notes.chip_parser, copy));
            // The cycle's order: ReadMag, ReadAccel, Process.
            const Vector3 mag = pipeline_mag(state, command.mag_text);
            const Vector3 accel = pipeline_accel(state, command.accel_text);
            CycleOutputs out;
            const uint64_t t_us = clock.sample();
            const PostureRecord record = pipeline_process(state, accel, mag, t_us, out);
            if (out.installed && calibration != nullptr) {
                Matrix3 matrix;
                Vector3 offset;
                algo_get_calibration(matrix, offset);
                cal_save_to(calibration, matrix, offset);
            }
            if (lines != nullptr) print_cycle(lines, out, record);
            write_events(events, events.samples++);
            note_sample(notes, static_cast<double>(t_us) / 1e6, out, state.layout, accel, chip);
            return true;
        }
    }
    return true;
}

int replay(std::FILE* in, const std::string& name, EventLog& events, FILE* lines, Notes& notes,
           const char* calibration) {
    PipelineState state;
    pipeline_set_layout(state, kStartLayout);
    TraceClock clock;
    clock.set_rate(kStartRate);

    toolfiles::LineReader reader(in);
    for (;;) {
        switch (reader.next()) {
            case toolfiles::LineReader::Next::kLine: break;
            case toolfiles::LineReader::Next::kEnd: return 0;
            case toolfiles::LineReader::Next::kTooLong:
                std::fprintf(stderr, "%s: line %ld: %s\n", kTool, reader.number(),
                             reader.too_long_reason().c_str());
                return kExitError;
            case toolfiles::LineReader::Next::kError:
                std::fprintf(stderr, "%s: cannot read trace %s: %s\n", kTool, name.c_str(),
                             std::strerror(reader.error()));
                return kExitError;
        }
        std::string& line = reader.line();
        if (!run_line(&line[0], line.size(), reader.number(), state, clock, events, lines, notes,
                      calibration))
            return kExitError;
    }
}

// The summary of the trace: the checks a trace can have are the mounting and the accuracy.
void finish_summary(Notes& n, const Options& o, bool loaded) {
    runreport::Summary& s = n.summary;
    s.tool = kTool;
    s.mode = "trace";
    s.input = o.trace == "-" ? "" : o.trace;
    s.duration_s = n.last_s;
    s.calibration_file = o.calibration;
    s.have_attempts = true;
    s.progress = runreport::tenths(n.held, s.duration_s);
    int layout = kStartLayout;
    for (int k = 0; k < 8; ++k)
        if (n.layout_samples[k] > n.layout_samples[layout]) layout = k;
    s.have_mounting = true;
    s.mounting = mounting::check(n.samples.samples(), layout);
    runreport::finish(s, cal_diag_counts(), cal_diag_last_refused(), loaded);
    s.checks.push_back(runreport::mounting_check(s.mounting));
    if (o.require_accuracy > 0)
        s.checks.push_back(runreport::accuracy_check(s.highest_accuracy, o.require_accuracy));
}

void print_summary(const runreport::Summary& s, FILE* out) {
    std::fprintf(out, "compass-replay: trace %s (%.1f s by its rate), %s heading\n",
                 s.input.empty() ? "from standard input" : ("'" + s.input + "'").c_str(),
                 s.duration_s, toolalgo::heading_name(s.heading));
    std::fprintf(out, "  %d samples; times from the first sample, one period of the rate apart\n",
                 s.records);
    std::fputc('\n', out);
    runreport::print_calibration(s, out);
    runreport::print_checks(s, "Checks that need no truth", out);
    runreport::print_obstacle(s, out);
}

}  // namespace

int main(int argc, char** argv) {
    // Without --heading or --symmetric-sfi, what the daemon is built with. They are taken out
    // before the rest is read, so that they are accepted anywhere on the line.
    toolalgo::AlgoOptions algo;
    algo.heading = COMPASS_ESTABLISHED_HEADING ? HeadingForm::kEstablished : HeadingForm::kExact;
    algo.symmetric_sfi = COMPASS_SYMMETRIC_SFI != 0;
    const std::string algo_error = toolalgo::take(argc, argv, algo);
    if (!algo_error.empty()) return usage_error(stderr, kTool, "%s", algo_error.c_str());
    Options o;
    switch (parse_args(argc, argv, o)) {
        case Parsed::kHelp: std::printf(kUsage, toolalgo::kHelp22); return 0;
        case Parsed::kVersion: std::printf("%s %s\n", kTool, kCompassVersion); return 0;
        case Parsed::kError: return kExitError;
        case Parsed::kRun: break;
    }

    // Standard output carries one thing: the sample lines, the summary, or the one output '-'.
    const bool events_out = o.events == "-";
    const bool json_out = o.json == "-";
    if (events_out && json_out) {
        return usage_error(stderr, kTool, "--events and --json both name standard output ('-')");
    }
    FILE* lines = events_out || json_out || o.summary ? nullptr : stdout;
    FILE* summary_to = !o.summary ? nullptr : events_out || json_out ? stderr : stdout;

    // Nothing is opened for writing before the files are known to be distinct.
    std::vector<toolfiles::Role> roles = {
        {"TRACE", o.trace, false},
        {"--calibration", o.calibration, false},
        {"--calibration", o.calibration, true},
        {"--events", o.events, true},
        {"--json", o.json, true},
    };
    if (!events_out && !json_out) roles.push_back({"standard output", "-", true});
    const std::string clash = toolfiles::check_distinct(roles);
    if (!clash.empty()) {
        std::fprintf(stderr, "%s: %s\n", kTool, clash.c_str());
        return kExitError;
    }
    bool loaded = false;
    std::string refused;
    if (!o.calibration.empty()) {
        const std::string problem = toolfiles::calibration_file_problem(o.calibration);
        if (!problem.empty()) {
            std::fprintf(stderr, "%s: %s\n", kTool, problem.c_str());
            return kExitError;
        }
        // A file the service would not load replays from the identity, as on the device.
        refused = toolfiles::calibration_file_refused(o.calibration);
        if (!refused.empty()) {
            std::fprintf(stderr, "%s: calibration file '%s' refused: %s; the run starts from the "
                                 "identity and the first installation replaces it\n",
                         kTool, toolfiles::quote_token(o.calibration, 200).c_str(),
                         refused.c_str());
        }
        CalFileReport report;
        cal_inspect(o.calibration.c_str(), report);
        loaded = report.status == kCalFileOk;
    }
    std::FILE* in = stdin;
    std::string name = "from standard input";
    if (o.trace != "-") {
        in = std::fopen(o.trace.c_str(), "r");
        name = "'" + toolfiles::quote_token(o.trace, 200) + "'";
        if (in == nullptr) {
            return usage_file_error(stderr, kTool, "cannot open trace", o.trace.c_str(),
                                    std::strerror(errno));
        }
    }

    EventLog events;
    const char* const names[2] = {"--events", "--json"};
    const std::string* paths[2] = {&o.events, &o.json};
    toolfiles::Output files[2];
    for (size_t k = 0; k < 2; ++k) {
        std::string error;
        if (!paths[k]->empty() && !files[k].open(*paths[k], error)) {
            std::fprintf(stderr, "%s: %s: %s\n", kTool, names[k], error.c_str());
            if (in != stdin) std::fclose(in);
            return kExitError;
        }
    }
    events.file = files[0].file();

    // Start-up as the daemon's: the calibration (or none at all), how the algorithm computes,
    // then the starting rate.
    Matrix3 matrix;
    Vector3 offset;
    cal_load_from(o.calibration.empty() ? nullptr : o.calibration.c_str(), matrix, offset);
    algo_init(matrix, offset);
    algo_set_heading_form(algo.heading);
    algo_set_symmetric_sfi(algo.symmetric_sfi);
    algo_set_rate(kStartRate);

    cal_diag_reset();
    events.seen = cal_diag_event_count();
    Notes notes;
    notes.summary.calibration_refused = refused;
    notes.summary.heading = algo.heading;
    notes.summary.symmetric_sfi = algo.symmetric_sfi;
    algo_get_calibration(notes.sfi, notes.hdi);
    notes.seen = cal_diag_event_count();
    if (lines != nullptr && o.header) std::fprintf(lines, "%s\n", kHeader);
    int rc = replay(in, name, events, lines, notes,
                    o.calibration.empty() ? nullptr : o.calibration.c_str());
    if (in != stdin) std::fclose(in);
    bool gate = true;
    if (rc == 0) {
        finish_events(events);
        finish_summary(notes, o, loaded);
        if (summary_to != nullptr) print_summary(notes.summary, summary_to);
        if (files[1].file() != nullptr) {
            toolfiles::Json j;
            j.begin_object(true);
            runreport::json_head(j, notes.summary);
            runreport::json_body(j, notes.summary);
            j.end_object();
            std::fputs(j.text().c_str(), files[1].file());
        }
        // Each is renamed into place only once every one of them was written.
        std::string error;
        size_t failed = 0;
        if (!toolfiles::commit_together(files, 2, failed, error)) {
            std::fprintf(stderr, "%s: %s: %s\n", kTool, names[failed], error.c_str());
            rc = kExitError;
        }
        if (rc == 0 && o.check) gate = runreport::report_gate(notes.summary, o.strict, stderr);
    } else {
        files[0].discard();  // a failed run leaves its outputs as they were
        files[1].discard();
    }
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        std::fprintf(stderr, "%s: cannot write the output: %s\n", kTool, std::strerror(errno));
        rc = kExitError;
    }
    if (rc == 0 && !gate) rc = kExitCheckFailed;
    return rc;
}
