// tools/sim/main.cpp - compass-sim: the real service code on virtual drivers and a virtual clock.
//
// compass-sim --script FILE runs the service against drivers whose answers a script sets
// (tools/sim/script.h); the output is one line per log line, accepted posture record and exit.
// compass-sim --replay FILE answers the service from a field capture (tools/sim/capture_replay.h)
// and prints the same lines. compass-sim --grid measures the azimuth on static poses
// (tools/sim/model/heading_grid.h). Without any of them it runs a scenario on the physical device
// model and reports against its truth (tools/sim/model/scenario_run.h).
#include <cstdio>
#include <cstring>
#include <string>

#include "core/usage.h"
#include "service/loop_forms.h"
#include "service/service_internal.h"
#include "service/version.h"
#include "tools/common/algo_options.h"
#include "tools/common/cli.h"
#include "tools/common/tool_files.h"
#include "tools/sim/capture_replay.h"
#include "tools/sim/model/heading_grid.h"
#include "tools/sim/model/scenario_run.h"
#include "tools/sim/sim_run.h"

namespace {


// Printed by replay_main through printf, so the text is a format: its single %s is filled with
// toolalgo::kHelp22, the help for the options that main takes out for every mode. A literal
// percent sign added here must be written %%, and a second conversion would need a second argument
// at the call.
const char kReplayUsage[] =
    "usage: compass-sim --replay CAPTURE [OPTIONS]\n"
    "\n"
    "Replays a field capture (written by 'compassd --capture' on a device, or by\n"
    "'compass-sim --capture' for a scenario) through the real service code on the virtual\n"
    "platform: every platform call is answered as it was answered when the capture was taken,\n"
    "so the output holds the same posture records and log lines, in the same order and at the\n"
    "same times, as the service that was captured, when --heading and --symmetric-sfi say\n"
    "how that service was built.\n"
    "\n"
    "  --replay CAPTURE    the capture to replay (format: docs/capture.md); '-' standard input\n"
    "  --csv FILE          one row per posture record: t_us (since the capture began),\n"
    "                      azimuth, pitch, roll, mag_x, mag_y, mag_z (uT), accuracy (the\n"
    "                      algorithm's) and status (the record's)\n"
    "  --plot FILE.svg     heading, pitch and roll, accuracy with every attempt, field strength\n"
    "                      and the collection's fill over time, and where the stored samples\n"
    "                      lie on the sphere (the same picture as a scenario's)\n"
    "  --events FILE       one line per calibration attempt (its result, the check that refused\n"
    "                      it, what was installed) and per accuracy change, each starting with\n"
    "                      the time and the index of the cycle that caused it\n"
    "  --json FILE         the summary's figures as one JSON object, with the keys of the\n"
    "                      scenario mode's wherever a figure exists in both\n"
    "  --summary           print the scenario mode's summary (accuracy over time, attempts by\n"
    "                      outcome, collection, mounting, checks, obstacle) instead of the\n"
    "                      replayed lines\n"
    "  --check             act as a gate on the checks that need no truth (record rate, gaps,\n"
    "                      first record, mounting): exit 1 when one failed, each failed check\n"
    "                      and each check not evaluated a line on standard error\n"
    "  --strict            with --check, a check that could not be evaluated fails too\n"
    "  --require-accuracy N  with --check (which it implies), also fail when the accuracy\n"
    "                      never reached N, 1..3\n"
    "%s"
    "  -h, --help          show this text\n"
    "  --version           print the version and exit\n"
    "\n"
    "Output: the lines of 'compass-sim --script' (T log ..., T posture ..., T exit CODE), or\n"
    "the summary with --summary. FILE '-' is standard output, which then carries that file\n"
    "instead (one '-' at most; a summary then goes to standard error).\n"
    "A capture that stops early (the daemon was stopped, or the file was cut) replays up to its\n"
    "last answer, with a note on standard error saying where it ended.\n"
    "The outputs must be distinct files; each is replaced only when the replay succeeded.\n"
    "Exit status: 0 when the capture replayed (with --check: and the checks passed); 1 with\n"
    "--check, a check failed; 2 for a usage error, a damaged line (named on standard error) or\n"
    "an output file that cannot be written.\n";

// Also a printf format with one %s for toolalgo::kHelp22, printed by script_main. Where the text
// shows how a logged newline looks, \\n prints a backslash and an n, and the \n after it ends the
// help line.
const char kUsage[] =
    "usage: compass-sim --script FILE [--calibration FILE] [--quiet-log] [--heading FORM]\n"
    "                   [--symmetric-sfi]\n"
    "\n"
    "Runs the compass service (its start-up and polling loop, the code the daemon runs) on a\n"
    "virtual platform with a virtual clock, against virtual drivers.\n"
    "\n"
    "  --script FILE       drive the service from a script of driver answers and runs ('-'\n"
    "                      standard input, copied to a private file: it is read twice)\n"
    "  --calibration FILE  load and save the calibration in FILE at each installation, as the\n"
    "                      device does (default: a private temporary file, absent at the\n"
    "                      start and removed at the end); it may not be the script itself; a\n"
    "                      FILE the service would not load is named on standard error, and\n"
    "                      the run starts from the identity\n"
    "  --quiet-log         write the quiet log of the device build (COMPASS_QUIET_LOG): a\n"
    "                      line that repeats every period at most once a minute, with a\n"
    "                      count (default: every line, the service's established log)\n"
    "%s"
    "  -h, --help          show this text\n"
    "  --version           print the version and exit\n"
    "\n"
    "Script commands, one per line ('#' starts a comment line); each takes effect at the virtual\n"
    "time at which it is read:\n"
    "  clock US                  set the virtual clock, microseconds (default 1000000000)\n"
    "  nodevice gsensor|msensor  that node cannot be opened (before the first run)\n"
    "  layout N                  answer of MSENSOR_LAYOUT_QUERY (default 6)\n"
    "  chipinfo TEXT             text of MSENSOR_IOCTL_READ_CHIPINFO (default SIMCHIP)\n"
    "  register ADDR VALUE       answer of MSENSOR_REGISTER_READ for ADDR (others read 0)\n"
    "  open N                    answer of ECOMPASS_IOC_GET_OPEN_STATUS (default 1)\n"
    "  delay N                   answer of ECOMPASS_IOC_GET_DELAY, ms (default 10)\n"
    "  mag TEXT, acc TEXT        the magnetometer / accelerometer sample text\n"
    "  fail CMD [N|always]       the next N calls (default 1) of driver command CMD fail\n"
    "  succeed CMD               clear a pending failure of CMD\n"
    "  run DURATION              let the service run, e.g. 500us, 20ms, 2s; the runs of a\n"
    "                            script add up to at most 3600 s of virtual time\n"
    "Numbers are decimal or 0x hexadecimal; integers are 32-bit signed; a line holds at most\n"
    "4096 characters. The script is checked whole before anything runs.\n"
    "\n"
    "Driver commands take no virtual time; usleep(n) advances the clock by n microseconds.\n"
    "Output, one line per event, starting with the virtual time in microseconds:\n"
    "  T log I MESSAGE           a log line at priority 4 (E: 6; others as their number),\n"
    "                            each newline written as \\n\n"
    "  T posture r0 ... r9       a posture record that the magnetometer driver accepted\n"
    "  T exit CODE               start-up failed and returned CODE; the simulation stops\n"
    "\n"
    "Exit status: 0 when the script ran; 2 for a usage error, a script error ('compass-sim:\n"
    "line N: reason'; nothing has run), an unreadable script or an unusable calibration\n"
    "file.\n";

// Names the program in the messages of the argument readers and the usage_error calls. The version
// lines and the message about clashing files spell the name out themselves, so a rename has to
// touch those too.
constexpr const char* kTool = "compass-sim";

// The flag says whether the option is followed by a value, which the loop in script_main then
// fetches with args.value(). An option needs both a rule here and a branch in that loop: with the
// rule alone it would be accepted and have no effect. --heading and --symmetric-sfi are absent
// because main has removed them by then.
constexpr toolcli::OptionRule kScriptOptions[] = {
    {"-h", false}, {"--help", false}, {"--version", false},
    {"--quiet-log", false}, {"--script", true}, {"--calibration", true},
};

// --replay is listed although main has already looked for it: main only tests for its presence,
// and replay_main reads the command line again from the start to get its value. The five file
// options must also appear in the names array there.
constexpr toolcli::OptionRule kReplayOptions[] = {
    {"-h", false},        {"--help", false},   {"--version", false},
    {"--summary", false}, {"--check", false},  {"--strict", false},
    {"--replay", true},   {"--csv", true},     {"--plot", true},
    {"--events", true},   {"--json", true},    {"--require-accuracy", true},
};

// Reads the whole command line before acting on it, then answers help, version, the checks and the
// run, in that order. An argument error returns from inside the loop, so it wins over a --help
// given earlier on the same line.
int script_main(int argc, char** argv) {
    std::string script_arg, calibration_arg;
    bool help = false;
    bool version = false;
    bool quiet_log = false;
    toolcli::ArgReader args(kTool, argc, argv, stderr);
    for (;;) {
        const toolcli::ArgReader::Kind kind = args.next(kScriptOptions);
        if (kind == toolcli::ArgReader::Kind::kEnd) break;
        if (kind == toolcli::ArgReader::Kind::kError) return kUsageExit;
        // Neither mode takes a bare argument; what refuse_operand returns becomes the exit status.
        if (kind == toolcli::ArgReader::Kind::kOperand) return args.refuse_operand();
        if (args.is("-h") || args.is("--help")) help = true;
        if (args.is("--version")) version = true;
        if (args.is("--quiet-log")) quiet_log = true;
        // Copied into strings that live until the function returns, because the pointers made
        // after the loop are still in use during run_script_mode.
        if (args.is("--script")) script_arg = args.value();
        if (args.is("--calibration")) calibration_arg = args.value();
    }
    // An empty string becomes nullptr, the form in which the code below tests for an option not
    // given. The pointer refers to the string's own storage, so script_arg must not be changed
    // from here on.
    const char* script = script_arg.empty() ? nullptr : script_arg.c_str();
    const char* calibration = calibration_arg.empty() ? nullptr : calibration_arg.c_str();
    if (help) {
        std::printf(kUsage, toolalgo::kHelp22);
        return 0;
    }
    if (version) {
        std::printf("compass-sim %s\n", kCompassVersion);
        return 0;
    }
    // Still needed after main has seen --script: has_option and the loop above examine the command
    // line separately, and the code below passes script on as a path that is present.
    if (script == nullptr) return usage_error(stderr, kTool, "--script FILE is required");
    // Only the exact text "-" is refused, so a file of that name can still be given as "./-". The
    // script, in contrast, may be "-" for standard input.
    if (calibration != nullptr && std::strcmp(calibration, "-") == 0) {
        return usage_no_stdio(stderr, kTool, "--calibration",
                              "the calibration file is read and saved as a file; name one");
    }
    // Needed only with a named calibration file, since otherwise there is a single path. The run
    // saves into the calibration file, so naming the script there too would overwrite the script.
    // An empty result means no clash; otherwise it is the message to print.
    if (calibration != nullptr) {
        const std::string clash = toolfiles::check_distinct(
            {{"--script", script, false}, {"--calibration", calibration, true}});
        if (!clash.empty()) {
            std::fprintf(stderr, "compass-sim: %s\n", clash.c_str());
            return kUsageExit;
        }
    }
    // Must come before run_script_mode, which runs the service. It is called without --quiet-log
    // too, so false asks for the full log explicitly.
    service_use_quiet_log(quiet_log);
    return simrun::run_script_mode(script, calibration, stdout, stderr);
}

// Turns the command line into ReplayOptions and leaves the work to run_replay_mode, whose result
// is the exit status. The path strings belong to this function and the options only point into
// them, which holds because the replay finishes before the function returns.
int replay_main(int argc, char** argv) {
    simcapture::ReplayOptions o;
    // files, names and targets are parallel arrays: index 2, for instance, is the string for
    // --plot, its name and &o.plot. A new file option needs the same position in all three, a
    // larger count in the arrays and both loops, and a rule in kReplayOptions.
    std::string files[5];  // --replay, --csv, --plot, --events, --json
    const char* const names[5] = {"--replay", "--csv", "--plot", "--events", "--json"};
    bool help = false;
    bool version = false;
    toolcli::ArgReader args(kTool, argc, argv, stderr);
    for (;;) {
        const toolcli::ArgReader::Kind kind = args.next(kReplayOptions);
        if (kind == toolcli::ArgReader::Kind::kEnd) break;
        if (kind == toolcli::ArgReader::Kind::kError) return kUsageExit;
        if (kind == toolcli::ArgReader::Kind::kOperand) return args.refuse_operand();
        if (args.is("-h") || args.is("--help")) help = true;
        if (args.is("--version")) version = true;
        if (args.is("--summary")) o.summary = true;
        if (args.is("--check")) o.check = true;
        if (args.is("--strict")) o.strict = true;
        if (args.is("--require-accuracy")) {
            const std::string& v = args.value();
            // Testing for exactly one character also refuses "10", "02" and "+2", with no number
            // parsing or overflow to consider. 0 is refused as well, since in ReplayOptions it
            // stands for no requirement.
            if (v.size() != 1 || v[0] < '1' || v[0] > '3')
                return args.fail("expected an integer from 1 to 3, got '" +
                                 toolfiles::quote_token(v) + "'");
            // The digit characters are consecutive, so '2' - '0' gives 2.
            o.require_accuracy = v[0] - '0';
            // Flags are only ever set to true, so it makes no difference whether --check comes
            // before, after or not at all. --strict does not turn the check on in this way.
            o.check = true;
        }
        for (int k = 0; k < 5; ++k)
            if (args.is(names[k])) files[k] = args.value();
    }
    // The pointers are taken only after the loop, when the strings no longer change; assigning to
    // a string again could invalidate an earlier c_str(). A path not given leaves its field at
    // nullptr, which means no such output.
    const char** targets[5] = {&o.capture, &o.csv, &o.plot, &o.events, &o.json};
    for (int k = 0; k < 5; ++k)
        if (!files[k].empty()) *targets[k] = files[k].c_str();
    if (help) {
        std::printf(kReplayUsage, toolalgo::kHelp22);
        return 0;
    }
    if (version) {
        std::printf("compass-sim %s\n", kCompassVersion);
        return 0;
    }
    return simcapture::run_replay_mode(o, stdout, stderr);
}

}  // namespace

// The mode is chosen by --replay or --script wherever it stands; each mode's options are its
// own, and one of another mode is unknown to it.
int main(int argc, char** argv) {
    // --heading and --symmetric-sfi belong to every mode: the service each mode starts
    // computes with them. Without them, the service keeps what it was built with
    // (COMPASS_ESTABLISHED_HEADING, COMPASS_SYMMETRIC_SFI), as the daemon does. They are taken
    // out before a mode reads the rest, so that each mode accepts them anywhere.
    toolalgo::AlgoOptions algo;
    // Starting from the service's current settings lets take change only what the command line
    // names. Without either option, the two service_use calls below write the same values back.
    algo.heading = service_heading();
    algo.symmetric_sfi = service_symmetric_sfi();
    // Has to run before the has_option tests and the modes, whose rule tables would not recognise
    // these options.
    const std::string algo_error = toolalgo::take(argc, argv, algo);
    // The message goes through "%s" because it may quote an argument, and a percent sign in it
    // must not be read as a conversion.
    if (!algo_error.empty()) return usage_error(stderr, kTool, "%s", algo_error.c_str());
    service_use_heading(algo.heading);
    service_use_symmetric_sfi(algo.symmetric_sfi);
    // All three are looked up before any mode starts, so a conflict is found whatever the order of
    // the options.
    const bool grid = toolcli::has_option(argc, argv, "--grid");
    const bool replay = toolcli::has_option(argc, argv, "--replay");
    const bool script = toolcli::has_option(argc, argv, "--script");
    // Tested first, so a command line with all three gets this message and not the one about
    // --replay and --script.
    if (grid && (replay || script))
        return usage_error(stderr, kTool, "--grid excludes --replay and --script");
    // The grid receives the two settings as arguments, in addition to the service having been set
    // to them above.
    if (grid) return simmodel::run_grid_mode(argc, argv, algo.heading, algo.symmetric_sfi);
    if (replay && script)
        return usage_error(stderr, kTool, "--replay and --script exclude each other");
    if (replay) return replay_main(argc, argv);
    if (script) return script_main(argc, argv);
    // Also reached by a plain "compass-sim --help", so the two help texts in this file appear only
    // together with --script or --replay.
    return simmodel::run_scenario(argc, argv);
}
