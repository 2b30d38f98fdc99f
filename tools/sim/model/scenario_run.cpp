// tools/sim/model/scenario_run.cpp - compass-sim's scenario mode.
//
// The model plays both kernel drivers (vplat::Drivers) and a recorder watches what leaves the
// service (vplat::Observer). The recorder keeps only the record, its virtual time and the
// algorithm's accuracy while the service runs, and notes when the calibration in use changed
// and what each calibration attempt came to (from the calibration diagnostics); the truth is
// attached after the run, so the callbacks inside the service's cycle stay light.
//
// Every run starts from a fresh machine and a fresh service (simrun::fresh_service), so the
// report's second run on an ideal device, and the tests' runs, see exactly what a newly
// started daemon would. The calibration file is the one given, or a private temporary file
// that starts absent, as in the script mode.
#include "tools/sim/model/scenario_run.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "algo/algo.h"
#include "algo/cal_file.h"
#include "core/fp.h"
#include "calib/cal_diag.h"
#include "core/usage.h"
#include "service/driver.h"
#include "service/service.h"
#include "service/version.h"
#include "tools/common/algo_options.h"
#include "tools/common/cli.h"
#include "tools/common/tool_calibration.h"
#include "tools/common/tool_files.h"
#include "tools/diag/cal_diag_text.h"
#include "tools/sim/plot_trace.h"
#include "tools/sim/sample_tap.h"
#include "tools/sim/sim_run.h"
#include "tools/sim/virtual_platform.h"

namespace simmodel {
namespace {

// Virtual time runs in whole microseconds, while the model, the records and the report use seconds
// from the run's start; dividing by this converts one to the other.
constexpr double kUsPerS = 1e6;
constexpr int kExitCheckFailed = 1;  // --check: a compatibility check or the accuracy failed
constexpr int kExitError = 2;  // a bad command line, a failed run or an unwritable file
constexpr int kProgressSteps = 10;  // the collection's progress at each tenth of the run

// Answers the service's driver questions out of a DeviceModel. The model is held by reference, so
// it must outlive this object. Layout, chip text and registers ignore the time; the rest is asked
// of the model at a time in seconds since start_us.
class ModelDrivers : public vplat::Drivers {
public:
    ModelDrivers(DeviceModel& model, uint64_t start_us) : model_(model), start_us_(start_us) {}

    int32_t layout(uint64_t) override { return model_.layout(); }
    void chip_text(uint64_t, char (&text)[vplat::kTextSize]) override {
        // The width of two is a minimum: register 0 at 94 gives SIMMODEL-5E, while a negative
        // value would be printed as eight hex digits.
        std::snprintf(text, sizeof text, "SIMMODEL-%02X virtual magnetometer",
                      static_cast<unsigned>(model_.register_value(0)));
    }
    void mag_text(uint64_t t_us, char (&text)[vplat::kTextSize]) override {
        model_.mag_text(seconds(t_us), text, vplat::kTextSize);
    }
    void accel_text(uint64_t t_us, char (&text)[vplat::kTextSize]) override {
        model_.accel_text(seconds(t_us), text, vplat::kTextSize);
    }
    int32_t register_value(uint64_t, int32_t address) override {
        return model_.register_value(address);
    }
    int32_t open_status(uint64_t t_us) override { return model_.open_status(seconds(t_us)); }
    int32_t delay_ms(uint64_t t_us) override { return model_.delay_ms(seconds(t_us)); }

private:
    // The subtraction is unsigned and is done before the conversion, so no precision is lost to a
    // large clock value. A time before start_us_ would wrap to an enormous one, hence start_us_
    // must be read before the service can ask anything.
    double seconds(uint64_t t_us) const {
        return static_cast<double>(t_us - start_us_) / kUsPerS;
    }
    DeviceModel& model_;
    uint64_t start_us_;
};

// One posture record as taken during the run, with the accuracy at that moment. simulate() later
// turns it into a SimRecord by adding the true angles.
struct RawRecord {
    uint64_t t_us;
    PostureRecord record;
    int16_t accuracy;
};

// Collects what simulate() reports. The calls have an order: construct after the service is made
// fresh, baseline() once start-up has loaded the calibration, the callbacks during the run, and
// finish() before progress_ is moved out. It reads the algorithm's global state, so it can serve
// just one run at a time.
class Recorder : public vplat::Observer {
public:
    // The expected count is reserved ahead so that on_posture seldom has to reallocate inside the
    // service's cycle. The options are kept by reference and must live as long as the recorder.
    Recorder(uint64_t start_us, double duration_s, const RunOptions& options, size_t expected)
        : start_us_(start_us), duration_s_(duration_s), options_(options) {
        records_.reserve(expected);
        algo_get_calibration(sfi_, hdi_);
    }

    // The calibration in use at start-up (after the calibration file was loaded). Returns
    // whether it is a stored one rather than the identity.
    bool baseline() {
        // Read again because start-up may have replaced what the constructor saw. Without this the
        // first record would report the loaded file as an installation made during the run.
        algo_get_calibration(sfi_, hdi_);
        // Diagnostic events up to here belong to start-up and are skipped, so attempts_ starts
        // with the run itself.
        seen_ = cal_diag_event_count();
        tracer_.baseline();
        const Vector3 zero{};
        // The bytes are compared, so the smallest difference counts as a stored calibration. A
        // file that holds exactly the identity and a zero offset gives false, the same as no file.
        return std::memcmp(&sfi_, &kIdentity3, sizeof sfi_) != 0 ||
               std::memcmp(&hdi_, &zero, sizeof hdi_) != 0;
    }

    // Runs once for each posture record. It finds changes by comparing the algorithm's state with
    // what the previous record left, so everything found is dated with this record's time, not
    // with the moment it happened inside the cycle.
    void on_posture(uint64_t t_us, const PostureRecord& record) override {
        const int16_t accuracy = algo_get_accuracy();
        records_.push_back({t_us, record, accuracy});
        const double t = static_cast<double>(t_us - start_us_) / kUsPerS;
        Matrix3 sfi;
        Vector3 hdi;
        algo_get_calibration(sfi, hdi);
        // The matrix and the offset are compared apart because an installation notes whether the
        // matrix changed or just the offset. An installation of identical values shows no
        // difference and is not noted.
        const bool sfi_changed = std::memcmp(&sfi_, &sfi, sizeof sfi_) != 0;
        const bool hdi_changed = std::memcmp(&hdi_, &hdi, sizeof hdi_) != 0;
        // Several changes between two records would appear as one installation, with the accuracy
        // read at the later record.
        if (sfi_changed || hdi_changed) installations_.push_back({t, sfi_changed, accuracy});
        sfi_ = sfi;
        hdi_ = hdi;
        // Takes the events added since the last record, in order. The test is for inequality, so
        // it still ends correctly if the 32-bit count wraps. A null event or one of another kind
        // is passed over, but seen_ still advances past it, otherwise the loop would not end.
        for (; seen_ != cal_diag_event_count(); ++seen_) {
            const CalDiagEvent* e = cal_diag_event(seen_);
            if (e == nullptr || e->kind != kCalDiagAttempt) continue;
            attempts_.push_back(runreport::attempt_of(e->attempt, t));
        }
        note_progress(t);
        // The hook comes last, when this record is already stored and compared. It runs inside the
        // service's cycle, so a slow hook holds up the run.
        if (options_.hook != nullptr) options_.hook(t, options_.hook_context);
    }

    // Every step of the algorithm issues the posture command, taken by the driver or not.
    void on_command(uint64_t t_us, vplat::Node, uint32_t code, int) override {
        if (code == MSENSOR_IOCTL_SET_POSTURE)
            tracer_.step(static_cast<double>(t_us - start_us_) / kUsPerS);
    }

    // The collection at each tenth of the run that has passed by t (also with no record
    // in it: a closed sensor holds what it held).
    void note_progress(double t) {
        // The fill is read once and used for every tenth that this call closes.
        const CalDiagCounts& c = cal_diag_counts();
        // The size of progress_ tells which tenth is due next. For a 60 s run with nothing noted
        // yet, t = 13 passes the marks at 6 and 12, so two entries are added with the same fill,
        // and the loop stops at 18. A gap between records therefore leaves no tenth out.
        while (static_cast<int>(progress_.size()) < kProgressSteps &&
               t >= duration_s_ * static_cast<double>(progress_.size() + 1) / kProgressSteps) {
            progress_.push_back({duration_s_ * static_cast<double>(progress_.size() + 1) /
                                     kProgressSteps,
                                 c.held, c.capacity});
        }
    }
    // Fills the tenths that no record reached with the state at the end, so progress_ holds
    // kProgressSteps entries whatever the run did. The mark at the full duration often needs this,
    // as the last record tends to fall before it. It must run while the diagnostics still describe
    // this run.
    void finish() {
        const CalDiagCounts& c = cal_diag_counts();
        while (static_cast<int>(progress_.size()) < kProgressSteps)
            progress_.push_back({duration_s_ * static_cast<double>(progress_.size() + 1) /
                                     kProgressSteps,
                                 c.held, c.capacity});
    }

    // These containers are public because simulate() moves them into the SimRun when the run is
    // over; the recorder is of no further use after that.
    std::vector<RawRecord> records_;
    std::vector<Installation> installations_;
    std::vector<Attempt> attempts_;
    std::vector<Progress> progress_;
    simplot::CoverageTracer tracer_;

private:
    uint64_t start_us_;
    double duration_s_;
    const RunOptions& options_;
    // The calibration seen at the previous record, or at baseline(), against which the next record
    // is compared.
    Matrix3 sfi_;
    Vector3 hdi_;
    // The number of the next diagnostic event to look at; those below it have been handled or
    // skipped.
    uint32_t seen_ = 0;
};

}  // namespace

// Runs the model through the service once and fills run. It works on the process-wide service,
// clock and attached drivers, so two calls must not overlap, and each one wipes what the previous
// left in the algorithm. On false, run.error says why.
bool simulate(DeviceModel& model, const RunOptions& options, SimRun& run) {
    // Clears a SimRun that was used before, so old records or errors cannot mix with this run's.
    // Anything the caller wants to add has to be set after the call.
    run = SimRun{};
    // Must come before the recorder is built, since its constructor already reads the algorithm's
    // calibration.
    simrun::fresh_service();
    // Stays in scope for the whole function because the service saves to this path during the run,
    // not just at start-up.
    simrun::CalibrationFile calibration;
    std::string error;
    if (!calibration.open(options.calibration_path, error)) {
        run.error = error;
        return false;
    }
    const uint64_t start_us = vplat::now_us();
    // Rounded, not cut off: a product that lands a hair below a whole microsecond would otherwise
    // lose one.
    const uint64_t end_us =
        start_us + static_cast<uint64_t>(std::llround(model.duration_s() * kUsPerS));
    ModelDrivers drivers(model, start_us);
    mounting::Collector samples;
    // The tap stands between the service and the model's drivers and gathers samples as they pass.
    // It is the tap that gets attached; attaching drivers directly would leave the mounting check
    // without samples.
    simrun::SampleTap tap(drivers, samples);
    // Dividing by 1000.0 keeps the fraction: 20 ms gives 0.02 s, where integer division would give
    // 0 and break the record estimate below.
    const double period_s = model.params().delay_ms / 1000.0;
    // An estimate of the record count with a margin: 10 s at 20 ms gives 500 + 16 = 516. It is
    // just a reservation, and the vector grows if more arrive.
    Recorder recorder(start_us, model.duration_s(), options,
                      static_cast<size_t>(model.duration_s() / period_s) + 16);
    // Attached before the capture and the service start, because start-up already talks to the
    // drivers. Both objects are locals of this function, so every way out from here on has to
    // detach them.
    vplat::attach(&tap, &recorder);

    // A capture of the run is taken as the daemon takes one: started before the service, with
    // the calibration file that its start-up loads.
    if (options.capture.path != nullptr &&
        capture_start(options.capture, calibration.path()) != 0) {
        run.error = "cannot create capture file '" +
                    toolfiles::quote_token(options.capture.path, 200) + "': " +
                    capture_start_failure();
        // Detached before returning, or the platform would keep pointers to objects that no longer
        // exist.
        vplat::attach(nullptr, nullptr);
        return false;
    }
    const bool started = service_start(calibration.path()) == 0;
    if (started) {
        // Placed between start-up and the first cycle: earlier the file would not be loaded yet,
        // later a calibration made by the run could be taken for a stored one.
        run.loaded_calibration = recorder.baseline();
        simrun::run_until(end_us);  // the delay is at least 1 ms: the clock always moves
    } else {
        run.error = "the service's start-up failed";
    }
    // Called whether or not start-up succeeded, so a capture begun for a failed start is closed as
    // well. It comes while the drivers are still attached.
    capture_finish();
    vplat::attach(nullptr, nullptr);

    // From here the results are copied out of the algorithm and the diagnostics. This has to
    // happen before any other run, whose fresh service would replace them. It is done after a
    // failed start too, so run then holds the error beside these values.
    run.open_s = model.params().open_at_s;
    run.delay_ms = model.params().delay_ms;
    run.have_attempts = true;
    run.heading = algo_get_heading_form();
    run.symmetric_sfi = algo_get_symmetric_sfi();
    algo_get_calibration(run.final_sfi, run.final_hdi);
    Matrix3 mount;
    algo_get_mount_matrix(mount);
    for (int i = 0; i < 9; ++i) run.mount.m[i] = wide(mount.m[i]);
    run.installations = std::move(recorder.installations_);
    run.attempts = std::move(recorder.attempts_);
    // Completes the ten progress entries; it must come before progress_ is moved away on the next
    // line.
    recorder.finish();
    run.progress = std::move(recorder.progress_);
    // Needs the final calibration, so it follows the call that fills final_sfi and final_hdi.
    run.coverage = recorder.tracer_.finish(run.final_sfi, run.final_hdi);
    run.diag = cal_diag_counts();
    run.last_refused = cal_diag_last_refused();
    // Judged from the samples the service was given and the layout the drivers reported, not from
    // the model's own knowledge of how the chip sits.
    run.mounting = mounting::check(samples.samples(), tap.reported_layout());
    run.records.reserve(recorder.records_.size());
    // The truth is worked out here for each record's own time, with the same conversion to seconds
    // that the recorder used for installations and attempts, so all of them share one time axis.
    for (const RawRecord& r : recorder.records_) {
        SimRecord s;
        s.t_s = static_cast<double>(r.t_us - start_us) / kUsPerS;
        s.record = r.record;
        s.truth = model.truth(s.t_s);
        s.accuracy = r.accuracy;
        run.records.push_back(s);
    }
    return started;
}

// ---- The command line ----

namespace {

// This text is used as a printf format whose single %s takes the algorithm options' help. Any
// other percent sign added here must be doubled.
const char* const kUsage =
    "Usage: compass-sim [OPTIONS]             run the service on a simulated device (main job)\n"
    "       compass-sim --script FILE [...]   run it on scripted drivers instead\n"
    "                                         ('compass-sim --script FILE --help' tells more)\n"
    "       compass-sim --replay CAPTURE [...] replay a field capture through it\n"
    "                                         ('compass-sim --replay CAPTURE --help' tells more)\n"
    "       compass-sim --grid [...]          measure the azimuth on static poses\n"
    "                                         ('compass-sim --grid --help' tells more)\n"
    "\n"
    "Runs the real service code (start-up, polling loop, calibration, orientation) on a virtual\n"
    "clock against virtual drivers fed by a physical model of a phone, and reports how it\n"
    "calibrated and how far its heading was from the truth.\n"
    "\n"
    "Scenario:\n"
    "  --scenario NAME      figure8 (default), tumble, flat-spin or disturbance\n"
    "  --list               describe the scenarios and exit\n"
    "  --duration S         virtual seconds to run, 0.1..3600, beyond --open-at (default: the\n"
    "                       scenario's own length)\n"
    "  --seed N             noise seed, 0..18446744073709551615 (default 1); the same seed\n"
    "                       gives the same run\n"
    "Field:\n"
    "  --field UT           geomagnetic field strength, 1..1000 (default 48)\n"
    "  --inclination DEG    dip below the horizontal, -90..90 (default 60)\n"
    "  --declination DEG    magnetic north east of true north, -180..180 (default 0)\n"
    "  --magnet UT          strength of the disturbance scenario's magnet, 0..1000 (default 80)\n"
    "Device (chip frame):\n"
    "  --hard-iron X,Y,Z    hard-iron offset in uT, each -1000..1000 (default 32,-21.5,46)\n"
    "  --soft-iron A,...,I  soft-iron matrix, nine values row by row, each -10..10, with a\n"
    "                       positive determinant\n"
    "                       (default 1.04,0.03,-0.02,0.03,0.95,0.02,-0.02,0.02,1.02)\n"
    "  --mag-noise UT       magnetometer noise per axis, standard deviation, 0..100\n"
    "                       (default 0.4)\n"
    "  --accel-noise G      accelerometer noise per axis, standard deviation, 0..1\n"
    "                       (default 0.004)\n"
    "  --layout N           mounting layout the driver reports, -128..127 (default 1)\n"
    "  --mounting N         how the chip truly sits on the board, 0..7 (default: as --layout\n"
    "                       reports); another one is a driver that reports a wrong layout\n"
    "  --chip-id N          chip identity register, 0..255; 94 and 96 get crosstalk\n"
    "                       correction (default 94)\n"
    "  --crosstalk A,B,C    crosstalk registers 60, 61, 62, each 0..255 (default 0x1f,0x03,0xfe)\n"
    "  --ideal              no noise, no hard or soft iron, no crosstalk (later options still\n"
    "                       apply)\n"
    "Algorithm:\n"
    "%s"
    "Platform:\n"
    "  --delay MS           sample delay the platform requests, 1..1000 (default 20)\n"
    "  --open-at S          when the platform opens the orientation sensor, 0..3600, before\n"
    "                       the end of the run (default 1.0037)\n"
    "Output:\n"
    "  --csv FILE           one row per posture record: t_us, the true and reported angles,\n"
    "                       the field, the algorithm's accuracy and the record's status\n"
    "  --plot FILE.svg      heading, heading error, accuracy with every attempt, field\n"
    "                       strength and the collection's fill over time, and where the stored\n"
    "                       samples lie on the sphere (SVG only: the name must end .svg)\n"
    "  --json FILE          every figure of the report as one JSON object (its schema:\n"
    "                       docs/tools-reference.md)\n"
    "  --calibration FILE   calibration file the service loads at start-up and saves to at\n"
    "                       each installation, as the device does (default: a private\n"
    "                       temporary file, absent at the start)\n"
    "  --capture FILE       write a field capture of the run, as 'compassd --capture' does on a\n"
    "                       device ('compass-sim --replay FILE' plays it back); an existing\n"
    "                       FILE is refused (--capture-overwrite replaces it)\n"
    "  --capture-limit BYTES  the capture's size limit (K, M, G allowed; default 32M)\n"
    "  --capture-overwrite  replace an existing capture FILE (never through a symbolic link)\n"
    "  --no-reference       skip the second run on an ideal device along the same path\n"
    "  --check              act as a gate: exit 1 when a check failed; each failed check is a\n"
    "                       line on standard error with its figure and limit, and so is each\n"
    "                       check that could not be evaluated\n"
    "  --strict             with --check, a check that could not be evaluated fails too\n"
    "  --require-accuracy N with --check (which it implies), also exit 1 when the accuracy\n"
    "                       never reached N, 1..3\n"
    "  -h, --help           show this text\n"
    "  --version            print the version and exit\n"
    "\n"
    "FILE '-' is standard output; the report then goes to standard error (one '-' at most).\n"
    "--csv, --plot and --json are written to a temporary file beside FILE and renamed into\n"
    "place only when the run succeeded; a failed run leaves them as they were. No output may\n"
    "be the same file as another output or the calibration file. Every folder is checked\n"
    "before the run.\n"
    "\n"
    "Times in the report are seconds from the run's start; the sensor's opening is given.\n"
    "\n"
    "Exit status: 0 the run was reported (with --check: and passed); 1 with --check, a check\n"
    "failed (or, with --strict, could not be evaluated) or the required accuracy was never\n"
    "reached; 2 a bad command line, a file that cannot be written or clashes with another, or\n"
    "a run that failed.\n";

// What the command line asked for, starting from the defaults. An empty file name means that the
// option was not given.
struct Command {
    ModelParams params;
    std::string csv, plot, json, calibration, capture;
    uint64_t capture_limit = kCaptureDefaultLimit;
    bool capture_overwrite = false;
    bool list = false;
    bool help = false;
    bool version = false;
    bool reference = true;
    bool check = false;
    bool strict = false;           // --check: a check not evaluated fails too
    int32_t require_accuracy = 0;  // 0: none
    // This flag and the next serve to choose which option a message blames when the sensor would
    // open too late.
    bool duration_given = false;
    bool open_at_given = false;
};

// The scenario mode's options (tools/common/cli.h reads them).
constexpr toolcli::OptionRule kOptions[] = {
    {"-h", false},          {"--help", false},         {"--version", false},
    {"--list", false},      {"--ideal", false},        {"--no-reference", false},
    {"--check", false},     {"--strict", false},       {"--capture-overwrite", false},
    {"--scenario", true},   {"--duration", true},      {"--seed", true},
    {"--field", true},      {"--inclination", true},   {"--declination", true},
    {"--magnet", true},     {"--hard-iron", true},     {"--soft-iron", true},
    {"--mag-noise", true},  {"--accel-noise", true},   {"--layout", true},
    {"--mounting", true},   {"--chip-id", true},       {"--crosstalk", true},
    {"--delay", true},      {"--open-at", true},       {"--csv", true},
    {"--plot", true},       {"--json", true},          {"--calibration", true},
    {"--capture", true},    {"--capture-limit", true}, {"--require-accuracy", true},
};

// Reads the command line into a Command, or stops at the first error, which it reports. Each
// number must be whole, finite and within its option's range.
class Parser {
public:
    Parser(int argc, char** argv) : args_("compass-sim", argc, argv, stderr) {}

    // 0, or the exit status of the usage error it reported.
    int parse(Command& c);

private:
    // Reports the message, keeps the exit status for parse() to return, and gives false so that a
    // caller can fail in one expression.
    bool fail(const std::string& message) {
        status_ = args_.fail(message);
        return false;
    }
    bool number(const std::string& text, double lo, double hi, double& out);
    bool integer(const std::string& text, long lo, long hi, int32_t& out);
    bool list(size_t count, std::vector<std::string>& out);
    bool numbers(size_t count, double lo, double hi, double* out);

    toolcli::ArgReader args_;
    // Holds an exit status once a reader has returned false; until then it is 0.
    int status_ = 0;
};

// Reads the whole text as one number and leaves out untouched on failure, so a refused value does
// not disturb the default.
bool Parser::number(const std::string& text, double lo, double hi, double& out) {
    errno = 0;
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    // Each test catches something strtod lets through: empty text ends at its terminator just like
    // a good number, '5x' leaves a rest, 1e999 overflows and sets errno, and 'inf' and 'nan' are
    // accepted spellings. The finite test is needed because nan is neither below lo nor above hi.
    if (text.empty() || *end != '\0' || errno != 0 || !std::isfinite(v) || v < lo || v > hi) {
        char buf[200];
        std::snprintf(buf, sizeof buf, "expected a number from %g to %g, got '%s'", lo, hi,
                      toolfiles::quote_token(text).c_str());
        return fail(buf);
    }
    out = v;
    return true;
}

// The integer counterpart of number(), with the same rules on empty text, leftovers and overflow.
bool Parser::integer(const std::string& text, long lo, long hi, int32_t& out) {
    errno = 0;
    char* end = nullptr;
    // Base 0 lets the prefix decide: 0x1f is 31, and a leading zero means octal, so 010 is 8.
    const long v = std::strtol(text.c_str(), &end, 0);
    if (text.empty() || *end != '\0' || errno != 0 || v < lo || v > hi) {
        char buf[200];
        std::snprintf(buf, sizeof buf, "expected an integer from %ld to %ld, got '%s'", lo, hi,
                      toolfiles::quote_token(text).c_str());
        return fail(buf);
    }
    // The value survives the narrowing because it was checked against lo and hi, which callers
    // must keep within 32 bits.
    out = static_cast<int32_t>(v);
    return true;
}

// Splits the current option's value at its commas and requires exactly count parts.
bool Parser::list(size_t count, std::vector<std::string>& out) {
    const std::string& text = args_.value();
    out.clear();
    size_t from = 0;
    for (;;) {
        const size_t comma = text.find(',', from);
        // Empty parts are kept: '1,,3' gives three parts with an empty middle one, and '1,2,'
        // gives three with an empty last one. The count can therefore be right while a part is
        // empty; the number readers then refuse that part.
        out.push_back(text.substr(from, comma == std::string::npos ? std::string::npos
                                                                   : comma - from));
        if (comma == std::string::npos) break;
        from = comma + 1;
    }
    if (out.size() != count)
        return fail("expected " + std::to_string(count) + " comma-separated values, got '" +
                    toolfiles::quote_token(text) + "'");
    return true;
}

// Values are stored as they are read, so when the third is bad the first two are already in out.
// That does no harm here, since parse() stops at the first failure.
bool Parser::numbers(size_t count, double lo, double hi, double* out) {
    std::vector<std::string> parts;
    if (!list(count, parts)) return false;
    for (size_t k = 0; k < count; ++k)
        if (!number(parts[k], lo, hi, out[k])) return false;
    return true;
}

// Applies the options in the order given, so a repeated option takes its last value, and --ideal
// clears device errors set before it but not those set after it. Returns 0, or the exit status of
// the first error.
int Parser::parse(Command& c) {
    ModelParams& p = c.params;
    for (;;) {
        const toolcli::ArgReader::Kind kind = args_.next(kOptions);
        if (kind == toolcli::ArgReader::Kind::kEnd) break;
        // The argument reader reported this error already, so just the status is passed on.
        if (kind == toolcli::ArgReader::Kind::kError) return kUsageExit;
        if (kind == toolcli::ArgReader::Kind::kOperand) {
            return usage_error(stderr, "compass-sim", "unexpected argument '%s' (the scenario "
                                                      "mode takes options only)",
                               toolfiles::quote_token(args_.value()).c_str());
        }
        const std::string& v = args_.value();
        bool ok = true;
        if (args_.is("-h") || args_.is("--help")) {
            c.help = true;
        } else if (args_.is("--version")) {
            c.version = true;
        } else if (args_.is("--check")) {
            c.check = true;
        } else if (args_.is("--strict")) {
            c.strict = true;
        } else if (args_.is("--require-accuracy")) {
            // The range starts at 1, which leaves 0 free to mean that no accuracy was required.
            ok = integer(v, 1, 3, c.require_accuracy);
            c.check = true;
        } else if (args_.is("--json")) {
            c.json = v;
        } else if (args_.is("--list")) {
            c.list = true;
        } else if (args_.is("--ideal")) {
            make_ideal(p);
        } else if (args_.is("--no-reference")) {
            c.reference = false;
        } else if (args_.is("--scenario")) {
            p.scenario = v;
            if (!scenario_known(p.scenario))
                ok = fail("unknown scenario '" + toolfiles::quote_token(p.scenario) +
                          "' (--list shows the scenarios)");
        } else if (args_.is("--duration")) {
            ok = number(v, 0.1, 3600.0, p.duration_s);
            c.duration_given = true;
        } else if (args_.is("--seed")) {
            errno = 0;
            char* end = nullptr;
            const unsigned long long seed = std::strtoull(v.c_str(), &end, 0);
            // The seed fills 64 bits, so integer() cannot read it. strtoull takes a minus sign and
            // wraps the value, which would turn -1 into 18446744073709551615 without an error; the
            // first character is tested for that reason.
            if (v[0] == '-' || *end != '\0' || errno != 0)
                ok = fail("expected an integer from 0 to 18446744073709551615, got '" +
                          toolfiles::quote_token(v) + "'");
            else
                p.seed = seed;
        } else if (args_.is("--field")) {
            ok = number(v, 1.0, 1000.0, p.field_ut);
        } else if (args_.is("--inclination")) {
            ok = number(v, -90.0, 90.0, p.inclination_deg);
        } else if (args_.is("--declination")) {
            ok = number(v, -180.0, 180.0, p.declination_deg);
        } else if (args_.is("--magnet")) {
            ok = number(v, 0.0, 1000.0, p.magnet_ut);
        } else if (args_.is("--hard-iron")) {
            ok = numbers(3, -1000.0, 1000.0, p.hard_iron_ut);
        } else if (args_.is("--soft-iron")) {
            ok = numbers(9, -10.0, 10.0, p.soft_iron);
            Mat3d m;
            for (int k = 0; k < 9; ++k) m.m[k] = p.soft_iron[k];
            // Tested only when all nine values were read, so one mistake gives one message. The
            // default matrix has a determinant of about 1.006; 0.05 along the diagonal gives
            // 0.000125 and is refused, and so is a matrix with two rows swapped, whose determinant
            // is negative.
            if (ok && !(det(m) > 1e-3))
                ok = fail("the matrix needs a positive determinant (a material neither flattens "
                          "nor mirrors the field)");
        } else if (args_.is("--mag-noise")) {
            ok = number(v, 0.0, 100.0, p.mag_noise_ut);
        } else if (args_.is("--accel-noise")) {
            ok = number(v, 0.0, 1.0, p.accel_noise_g);
        } else if (args_.is("--layout")) {
            ok = integer(v, -128, 127, p.layout);
        } else if (args_.is("--mounting")) {
            ok = integer(v, 0, 7, p.mounting);
        } else if (args_.is("--chip-id")) {
            ok = integer(v, 0, 255, p.chip_id);
        } else if (args_.is("--crosstalk")) {
            std::vector<std::string> parts;
            ok = list(3, parts);
            // The condition on ok stops at the first bad part, or skips the loop altogether when
            // the count was wrong, in which case parts may hold fewer than three entries.
            for (int k = 0; ok && k < 3; ++k) ok = integer(parts[k], 0, 255, p.crosstalk_regs[k]);
        } else if (args_.is("--delay")) {
            // The lower limit of 1 matters beyond this check: simulate() divides by the delay, and
            // the virtual clock advances by it.
            ok = integer(v, 1, 1000, p.delay_ms);
        } else if (args_.is("--open-at")) {
            ok = number(v, 0.0, 3600.0, p.open_at_s);
            c.open_at_given = true;
        } else if (args_.is("--csv")) {
            c.csv = v;
        } else if (args_.is("--plot")) {
            c.plot = v;
            const size_t n = c.plot.size();
            // The length test comes first because n - 4 would wrap for a shorter name. It also
            // refuses a bare '.svg', while 'a.svg' passes. The ending is compared in lower case.
            if (c.plot != "-" && !(n > 4 && c.plot.compare(n - 4, 4, ".svg") == 0))
                ok = fail("the plot is an SVG picture; name the file *.svg, not '" +
                          toolfiles::quote_token(c.plot) + "'");
        } else if (args_.is("--calibration")) {
            c.calibration = v;
            // Set through status_ directly, since this message comes from a helper other than
            // fail(); parse() returns it in the same way.
            if (c.calibration == "-") {
                status_ = usage_no_stdio(stderr, "compass-sim", "--calibration",
                                         "the calibration file is read and saved as a file; name "
                                         "one");
                ok = false;
            }
        } else if (args_.is("--capture")) {
            c.capture = v;
            if (c.capture == "-") {
                status_ = usage_no_stdio(stderr, "compass-sim", "--capture",
                                         "a capture goes into a file, to be replayed; name a "
                                         "file");
                ok = false;
            }
        } else if (args_.is("--capture-limit")) {
            // The size is parsed straight into the command and then checked against the limits, so
            // an out-of-range value is stored for a moment, but the error ends the parsing.
            if (!capture_parse_size(v.c_str(), c.capture_limit) ||
                c.capture_limit < kCaptureMinLimit || c.capture_limit > kCaptureMaxLimit) {
                ok = fail("expected a size from " + std::to_string(kCaptureMinLimit) + " to " +
                          std::to_string(kCaptureMaxLimit) + " bytes (K, M, G allowed), got '" +
                          toolfiles::quote_token(v) + "'");
            }
        } else if (args_.is("--capture-overwrite")) {
            c.capture_overwrite = true;
        }
        // The one exit for every failed option above; the message is already out by now.
        if (!ok) return status_;
    }
    // Checked after the loop because --capture may come after the options that depend on it.
    // Comparing the limit with its default is how its use is noticed. When both options were
    // given, the message names --capture-overwrite.
    if (c.capture.empty() && (c.capture_limit != kCaptureDefaultLimit || c.capture_overwrite))
        return usage_error(stderr, "compass-sim", "option '%s' needs --capture FILE",
                           c.capture_overwrite ? "--capture-overwrite" : "--capture-limit");
    return 0;
}

void list_scenarios(FILE* out) {
    std::fprintf(out, "Scenarios (compass-sim --scenario NAME):\n");
    for (const ScenarioInfo& s : scenario_list())
        std::fprintf(out, "  %-12s %4.0f s  %s\n", s.name, s.default_duration_s, s.summary);
}

}  // namespace

// Runs the scenario mode from command line to exit status. Whatever can be refused is refused
// before the simulation starts, the report is printed before the files are put in place, and the
// gate has the last word.
int run_scenario(int argc, char** argv) {
    Command cmd;
    Parser parser(argc, argv);
    if (const int status = parser.parse(cmd)) return status;
    // Handled after the whole line was parsed, so a bad option elsewhere is still an error. Help
    // goes before the version, and the version before the list.
    if (cmd.help) {
        std::printf(kUsage, toolalgo::kHelp23);
        return 0;
    }
    if (cmd.version) {
        std::printf("compass-sim %s\n", kCompassVersion);
        return 0;
    }
    if (cmd.list) {
        list_scenarios(stdout);
        return 0;
    }

    DeviceModel model(cmd.params);
    // Asks the model for the duration, because without --duration the length comes from the
    // scenario. Equal times are refused too, as the sensor would open just when the run ends.
    if (model.params().open_at_s >= model.duration_s()) {
        char buf[240];
        // Blames the option that was given: '--duration 1' alone conflicts with the default
        // opening at 1.0037 s, so the message names --duration and shows 1.004. In the other cases
        // it names --open-at and the run's length.
        if (cmd.duration_given && !cmd.open_at_given)
            std::snprintf(buf, sizeof buf,
                          "--duration: the run must last beyond the opening of the sensor at "
                          "%.4g s (--open-at)",
                          model.params().open_at_s);
        else
            std::snprintf(buf, sizeof buf,
                          "--open-at: the sensor must open before the run ends (%.1f s)",
                          model.duration_s());
        // The finished text is passed as an argument, not as the format, so a percent sign in it
        // would be printed as it is.
        return usage_error(stderr, "compass-sim", "%s", buf);
    }

    // The files: distinct, their folders writable, before anything runs or is written.
    const std::vector<std::pair<const char*, std::string*>> outputs = {
        {"--csv", &cmd.csv}, {"--plot", &cmd.plot}, {"--json", &cmd.json}};
    std::vector<toolfiles::Role> roles;
    bool to_stdout = false;
    for (const auto& o : outputs) {
        roles.push_back({o.first, *o.second, true});
        to_stdout = to_stdout || *o.second == "-";
    }
    // The calibration file is entered twice, once as read and once as written, because the service
    // loads it and later saves to it.
    roles.push_back({"--calibration", cmd.calibration, false});
    roles.push_back({"--calibration", cmd.calibration, true});
    roles.push_back({"--capture", cmd.capture, true});
    // The report counts as a user of standard output unless an output already took it with '-'; in
    // that case the report moves to standard error.
    if (!to_stdout) roles.push_back({"the report (standard output)", "-", true});
    const std::string clash = toolfiles::check_distinct(roles);
    if (!clash.empty()) {
        std::fprintf(stderr, "compass-sim: %s\n", clash.c_str());
        return kExitError;
    }
    if (!cmd.calibration.empty()) {
        // A problem found here ends the program, unlike a file whose content the service would
        // refuse, which further down gives just a warning.
        const std::string problem = toolfiles::calibration_file_problem(cmd.calibration);
        if (!problem.empty()) {
            std::fprintf(stderr, "compass-sim: %s\n", problem.c_str());
            return kExitError;
        }
    }
    for (const auto& o : outputs) {
        // An output that was not asked for, or that goes to standard output, has no folder to
        // check.
        if (o.second->empty() || *o.second == "-") continue;
        const std::string problem = toolfiles::folder_problem(*o.second);
        if (!problem.empty()) {
            std::fprintf(stderr, "compass-sim: %s: cannot write '%s': %s\n", o.first,
                         toolfiles::quote_token(*o.second, 200).c_str(), problem.c_str());
            return kExitError;
        }
    }

    // Opened now, so that a file that cannot be made fails before the run; each is renamed into
    // place only after every one of them was written.
    toolfiles::Output files[3];
    for (size_t k = 0; k < outputs.size(); ++k) {
        std::string error;
        // Index k ties files to outputs: 0 is the CSV, 1 the plot, 2 the JSON. An output not asked
        // for stays unopened, and its null file() later tells that there is nothing to write.
        if (!outputs[k].second->empty() && !files[k].open(*outputs[k].second, error)) {
            std::fprintf(stderr, "compass-sim: %s: %s\n", outputs[k].first, error.c_str());
            return kExitError;
        }
    }

    // A file the service would not load runs from the identity, as on the device: said first.
    std::string refused;
    if (!cmd.calibration.empty()) {
        // Asked before the run, because the first installation overwrites the file and with it the
        // reason.
        refused = toolfiles::calibration_file_refused(cmd.calibration);
        if (!refused.empty()) {
            std::fprintf(stderr, "compass-sim: calibration file '%s' refused: %s; the run starts "
                                 "from the identity and the first installation replaces it\n",
                         toolfiles::quote_token(cmd.calibration, 200).c_str(), refused.c_str());
        }
    }

    RunOptions options;
    // These are pointers into cmd's strings, so cmd must stay alive and unchanged until the run is
    // over. A null calibration path selects the private temporary file.
    options.calibration_path = cmd.calibration.empty() ? nullptr : cmd.calibration.c_str();
    options.capture.path = cmd.capture.empty() ? nullptr : cmd.capture.c_str();
    options.capture.limit = cmd.capture_limit;
    options.capture.overwrite = cmd.capture_overwrite;
    SimRun run;
    // Returning here skips the commit, so no output file is put in place for a failed run.
    if (!simulate(model, options, run)) {
        std::fprintf(stderr, "compass-sim: %s\n", run.error.c_str());
        return kExitError;
    }
    // Set after simulate(), which clears the SimRun at its start, and before make_report(), which
    // is given run.
    run.calibration_refused = refused;
    Report report = make_report(model, run, cmd.calibration);
    // Added to the report's own checks before printing, so that the required accuracy appears in
    // the report and counts in the gate like the others.
    if (cmd.require_accuracy > 0)
        report.checks.push_back(runreport::accuracy_check(report.highest_accuracy,
                                                          cmd.require_accuracy));

    if (cmd.reference) {
        ModelParams ideal = cmd.params;
        // Applied after all options, so the ideal device loses even the errors that were set after
        // --ideal on the command line. Scenario, seed, field and timing stay those of the main
        // run, which makes the two comparable.
        make_ideal(ideal);
        DeviceModel reference_model(ideal);
        SimRun reference_run;
        // Default options mean no capture, no hook and a private calibration file, so this run
        // cannot touch the user's files. If it fails, the report simply goes without the
        // comparison and the exit status is unaffected.
        if (simulate(reference_model, RunOptions{}, reference_run)) {
            report.have_reference = true;
            const double from = report.calibrated_from_s();
            // The reference heading is measured from the moment the main run was calibrated, so
            // both figures cover the same stretch. A negative time means there was no such moment,
            // and the whole run is used.
            report.reference_after = heading_in_use(reference_run, from >= 0.0 ? from : 0.0);
        }
    }

    // With an output on standard output, the report goes to standard error.
    print_report(report, model.params(), to_stdout ? stderr : stdout);

    // The files are written from the results in memory, so the reference run in between has no
    // effect on the main run's records.
    if (files[0].file() != nullptr) write_csv(run, files[0].file());
    if (files[1].file() != nullptr) write_svg(model, run, report, files[1].file());
    if (files[2].file() != nullptr) write_json(report, model.params(), files[2].file());
    size_t failed = 0;
    std::string error;
    // On failure, failed is the index of the output at fault, which has the same place in outputs
    // and so gives the option's name.
    if (!toolfiles::commit_together(files, outputs.size(), failed, error)) {
        std::fprintf(stderr, "compass-sim: %s: %s\n", outputs[failed].first, error.c_str());
        return kExitError;
    }
    // Without --check a failed check shows in the report but leaves the exit status at 0; the
    // strict setting matters just for the gate below.
    if (!cmd.check) return 0;
    return runreport::report_gate(report, cmd.strict, stderr) ? 0 : kExitCheckFailed;
}

}  // namespace simmodel
