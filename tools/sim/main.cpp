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

#include "service/loop_forms.h"
#include "service/service_internal.h"
#include "service/version.h"
#include "tools/common/algo_options.h"
#include "tools/common/tool_files.h"
#include "tools/sim/capture_replay.h"
#include "tools/sim/model/heading_grid.h"
#include "tools/sim/model/scenario_run.h"
#include "tools/sim/sim_run.h"

namespace {

constexpr int kUsageError = 2;

const char kReplayUsage[] =
    "usage: compass-sim --replay CAPTURE [--csv FILE] [--plot FILE.svg] [--events FILE]\n"
    "                   [--heading FORM] [--symmetric-sfi]\n"
    "\n"
    "Replays a field capture (written by 'compassd --capture' on a device, or by\n"
    "'compass-sim --capture' for a scenario) through the real service code on the virtual\n"
    "platform: every platform call is answered as it was answered when the capture was taken,\n"
    "so the output holds the same posture records and log lines, in the same order and at the\n"
    "same times, as the service that was captured, when --heading and --symmetric-sfi say\n"
    "how that service was built.\n"
    "\n"
    "  --replay CAPTURE    the capture to replay (format: docs/capture.md)\n"
    "  --csv FILE          one row per posture record: t_us (since the capture began),\n"
    "                      azimuth, pitch, roll, mag_x, mag_y, mag_z (uT), accuracy (the\n"
    "                      algorithm's) and status (the record's)\n"
    "  --plot FILE.svg     heading, pitch and roll, accuracy with every attempt, field strength\n"
    "                      and the collection's fill over time, and where the stored samples\n"
    "                      lie on the sphere (the same picture as a scenario's)\n"
    "  --events FILE       one line per calibration attempt (its result, the check that refused\n"
    "                      it, what was installed) and per accuracy change, each starting with\n"
    "                      the time and the index of the cycle that caused it\n"
    "%s"
    "  -h, --help          show this text\n"
    "  --version           print the version and exit\n"
    "\n"
    "Output: the lines of 'compass-sim --script' (T log ..., T posture ..., T exit CODE).\n"
    "A capture that stops early (the daemon was stopped, or the file was cut) replays up to its\n"
    "last answer, with a note on standard error saying where it ended.\n"
    "The outputs must be distinct files; each is replaced only when the replay succeeded.\n"
    "Exit status: 0 when the capture replayed, 2 for a usage error, a damaged line (named on\n"
    "standard error) or an output file that cannot be written.\n";

const char kUsage[] =
    "usage: compass-sim --script FILE [--calibration FILE] [--quiet-log] [--heading FORM]\n"
    "                   [--symmetric-sfi]\n"
    "\n"
    "Runs the compass service (its start-up and polling loop, the code the daemon runs) on a\n"
    "virtual platform with a virtual clock, against virtual drivers.\n"
    "\n"
    "  --script FILE       drive the service from a script of driver answers and runs\n"
    "  --calibration FILE  load and save the calibration in FILE at each installation, as the\n"
    "                      device does (default: a private temporary file, absent at the\n"
    "                      start and removed at the end); it may not be the script itself\n"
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

int usage_error(const char* message, const char* arg) {
    std::fprintf(stderr, "compass-sim: %s%s\n", message,
                 arg != nullptr ? toolfiles::quote_token(arg).c_str() : "");
    std::fprintf(stderr, "Try 'compass-sim --help'.\n");
    return kUsageError;
}

bool has_option(int argc, char** argv, const char* name) {
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], name) == 0) return true;
    return false;
}

struct ScriptOptions {
    const char* script = nullptr;
    const char* calibration = nullptr;
    bool quiet_log = false;
    bool help = false;
    bool version = false;
};

// The script mode's options: flags and options with a FILE, one row each.
struct ScriptFlag {
    const char* name;
    bool ScriptOptions::*field;
};
struct ScriptValue {
    const char* name;
    const char* ScriptOptions::*field;
};
constexpr ScriptFlag kScriptFlags[] = {
    {"-h", &ScriptOptions::help},
    {"--help", &ScriptOptions::help},
    {"--version", &ScriptOptions::version},
    {"--quiet-log", &ScriptOptions::quiet_log},
};
constexpr ScriptValue kScriptValues[] = {
    {"--script", &ScriptOptions::script},
    {"--calibration", &ScriptOptions::calibration},
};

// Returns 0 when the options were read, else the exit status of the usage error it reported.
int parse_script_options(int argc, char** argv, ScriptOptions& o) {
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        bool known = false;
        for (const ScriptFlag& f : kScriptFlags) {
            if (std::strcmp(arg, f.name) == 0) {
                o.*f.field = true;
                known = true;
            }
        }
        for (const ScriptValue& v : kScriptValues) {
            if (known || std::strcmp(arg, v.name) != 0) continue;
            if (i + 1 >= argc || argv[i + 1][0] == '\0') return usage_error("missing FILE after ", arg);
            o.*v.field = argv[++i];
            known = true;
        }
        if (!known) return usage_error("unknown option: ", arg);
    }
    return 0;
}

int replay_main(int argc, char** argv) {
    const char* capture = nullptr;
    const char* csv = nullptr;
    const char* plot = nullptr;
    const char* events = nullptr;
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (std::strcmp(arg, "-h") == 0 || std::strcmp(arg, "--help") == 0) {
            std::printf(kReplayUsage, toolalgo::kHelp22);
            return 0;
        }
        if (std::strcmp(arg, "--version") == 0) {
            std::printf("compass-sim %s\n", kCompassVersion);
            return 0;
        }
        const char** target = std::strcmp(arg, "--replay") == 0   ? &capture
                              : std::strcmp(arg, "--csv") == 0    ? &csv
                              : std::strcmp(arg, "--plot") == 0   ? &plot
                              : std::strcmp(arg, "--events") == 0 ? &events
                                                                  : nullptr;
        if (target == nullptr) {
            std::fprintf(stderr, "compass-sim: --replay: unknown option: %s\n", arg);
            std::fprintf(stderr, "Try 'compass-sim --replay CAPTURE --help'.\n");
            return kUsageError;
        }
        if (i + 1 >= argc) return usage_error("missing FILE after ", arg);
        *target = argv[++i];
    }
    return simcapture::run_replay_mode(capture, csv, plot, events, stdout, stderr);
}

}  // namespace

int main(int argc, char** argv) {
    // --heading and --symmetric-sfi belong to every mode: the service each mode starts
    // computes with them. Without them, the service keeps what it was built with
    // (COMPASS_ESTABLISHED_HEADING, COMPASS_SYMMETRIC_SFI), as the daemon does.
    toolalgo::AlgoOptions algo;
    algo.heading = service_heading();
    algo.symmetric_sfi = service_symmetric_sfi();
    const std::string algo_error = toolalgo::take(argc, argv, algo);
    if (!algo_error.empty()) return usage_error(algo_error.c_str(), nullptr);
    service_use_heading(algo.heading);
    service_use_symmetric_sfi(algo.symmetric_sfi);
    if (has_option(argc, argv, "--grid")) {
        if (has_option(argc, argv, "--replay") || has_option(argc, argv, "--script")) {
            return usage_error("--grid excludes --replay and --script", nullptr);
        }
        return simmodel::run_grid_mode(argc, argv, algo.heading, algo.symmetric_sfi);
    }
    if (has_option(argc, argv, "--replay")) {
        if (has_option(argc, argv, "--script")) {
            return usage_error("--replay and --script exclude each other", nullptr);
        }
        return replay_main(argc, argv);
    }
    if (!has_option(argc, argv, "--script")) return simmodel::run_scenario(argc, argv);
    ScriptOptions o;
    if (const int rc = parse_script_options(argc, argv, o)) return rc;
    if (o.help) {
        std::printf(kUsage, toolalgo::kHelp22);
        return 0;
    }
    if (o.version) {
        std::printf("compass-sim %s\n", kCompassVersion);
        return 0;
    }
    if (o.script == nullptr) return usage_error("--script FILE is required", nullptr);
    if (o.calibration != nullptr) {
        const std::string clash = toolfiles::check_distinct(
            {{"--script", o.script, false}, {"--calibration", o.calibration, true}});
        if (!clash.empty()) {
            std::fprintf(stderr, "compass-sim: %s\n", clash.c_str());
            return kUsageError;
        }
    }
    service_use_quiet_log(o.quiet_log);
    return simrun::run_script_mode(o.script, o.calibration, stdout, stderr);
}
