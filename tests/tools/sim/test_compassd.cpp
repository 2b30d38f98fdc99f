// The real compassd end to end: its POSIX platform against drivers and a clock played by a
// preloaded library (fake_drivers.cpp), with the log library writing where it writes on a host
// (standard error, one "compassd P MM-DD HH:MM:SS PID TID MESSAGE" entry per line).
//
// The daemon and compass-sim run the same script; the daemon's transcript, rebuilt from what
// reached the log library's output and what the fake drivers accepted, must equal the
// simulator's output line for line. Beside that, the test checks what only the real platform can
// get wrong: the open flags, the ioctl codes and the memory each command's argument spans.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "algo/cal_file.h"
#include "service/cal_store.h"
#include "service/driver.h"
#include "tests/support/golden_record.h"
#include "tests/tools/sim/process.h"
#include "tools/sim/model/device_model.h"

namespace {

struct IoctlLine {
    std::string node;
    uint32_t code = 0;
    uint64_t addr = 0;
    uint64_t span = 0;
    int result = 0;
};

struct DaemonRun {
    int status = -1;
    bool timed_out = false;
    std::vector<std::string> transcript;  // in compass-sim's output format
    std::vector<std::string> fake;        // the fake drivers' own lines
    std::vector<IoctlLine> ioctls;
    std::vector<std::string> log_levels;  // the log library's priority letter per entry
    std::vector<std::string> stray;       // lines that are neither
    std::string err;
};

std::string escape(const std::string& message) {
    std::string out;
    for (char c : message) {
        if (c == '\n') out += "\\n";
        else out += c;
    }
    return out;
}

std::string level_of(const std::string& letter) {
    if (letter == "I") return "I";
    if (letter == "E") return "E";
    const std::string order = "??VDIWEF";
    const size_t p = order.find(letter);
    return p == std::string::npos ? letter : std::to_string(p);
}

// The header of a log library entry, "compassd P MM-DD HH:MM:SS PID TID MESSAGE": its priority
// letter and the message's first line.
bool log_entry(const std::string& line, std::string& level, std::string& message) {
    const std::string tag = "compassd ";
    if (line.rfind(tag, 0) != 0 || line.size() < tag.size() + 2) return false;
    size_t i = tag.size();
    if (std::string("VDIWEF").find(line[i]) == std::string::npos || line[i + 1] != ' ') return false;
    level = line.substr(i, 1);
    i += 2;
    const std::string stamp = "dd-dd dd:dd:dd";  // d: a digit
    for (char want : stamp) {
        if (i >= line.size()) return false;
        const char c = line[i++];
        if (want == 'd' ? !std::isdigit(static_cast<unsigned char>(c)) : c != want) return false;
    }
    for (int field = 0; field < 2; ++field) {  // process and thread id, right-aligned
        if (i >= line.size() || line[i] != ' ') return false;
        while (i < line.size() && line[i] == ' ') ++i;
        const size_t digits = i;
        while (i < line.size() && std::isdigit(static_cast<unsigned char>(line[i]))) ++i;
        if (i == digits) return false;
    }
    if (i >= line.size() || line[i] != ' ') return false;
    message = line.substr(i + 1);
    return true;
}

// Rebuilds the transcript from standard error. A log entry spans its header line and every
// following line up to the next entry or fake-driver line; the log library ends each entry with
// a newline of its own, which is dropped.
DaemonRun parse(const simtest::ProcessResult& p) {
    DaemonRun run;
    run.status = p.status;
    run.timed_out = p.timed_out;
    run.err = p.err;
    std::string last_t = "?";
    bool pending = false;
    std::string level;
    std::string message;
    auto flush = [&] {
        if (pending) run.transcript.push_back(last_t + " log " + level_of(level) + " " + escape(message));
        pending = false;
    };
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < p.err.size()) {
        size_t end = p.err.find('\n', start);
        if (end == std::string::npos) end = p.err.size();
        lines.push_back(p.err.substr(start, end - start));
        start = end + 1;
    }
    for (const std::string& line : lines) {
        std::string entry_level;
        std::string entry_message;
        if (line.rfind("fakedrv ", 0) == 0) {
            flush();
            run.fake.push_back(line);
            const size_t t_end = line.find(' ', 8);
            last_t = line.substr(8, t_end - 8);
            const std::string rest = line.substr(t_end + 1);
            if (rest.rfind("posture ", 0) == 0) run.transcript.push_back(line.substr(8));
            if (rest.rfind("ioctl ", 0) == 0) {
                IoctlLine io;
                char node[16] = {};
                unsigned long long addr = 0;
                unsigned long long span = 0;
                unsigned code = 0;
                if (std::sscanf(rest.c_str(), "ioctl %15s 0x%x addr=%llx span=%llu result=%d", node,
                                &code, &addr, &span, &io.result) == 5) {
                    io.node = node;
                    io.code = code;
                    io.addr = addr;
                    io.span = span;
                    run.ioctls.push_back(io);
                } else {
                    run.stray.push_back(line);
                }
            }
        } else if (log_entry(line, entry_level, entry_message)) {
            flush();
            pending = true;
            level = entry_level;
            message = entry_message;
            run.log_levels.push_back(level);
        } else if (pending) {
            message += "\n" + line;
        } else {
            run.stray.push_back(line);
        }
    }
    flush();
    if (run.status == 255) run.transcript.push_back(last_t + " exit -1");
    return run;
}

using simtest::split_lines;
using simtest::without_capture_lines;

class Compassd : public ::testing::Test {
protected:
    void SetUp() override {
#ifdef COMPASS_SANITIZE
        GTEST_SKIP() << "the sanitizer runtime must come first; a preloaded library cannot";
#endif
        ASSERT_FALSE(dir_.path().empty());
    }

    // The daemon on the script, with the calibration file (a copy of cal_bytes, or none), the
    // daemon's arguments and more of the fake drivers' settings (NAME=value).
    DaemonRun daemon(const std::string& script, const std::string& cal_bytes,
                     const std::vector<std::string>& args = {},
                     const std::vector<std::string>& env = {}) {
        const std::string script_path = dir_.file("daemon_script.txt");
        const std::string cal_path = dir_.file("daemon_cali");
        EXPECT_TRUE(simtest::write_file(script_path, script));
        if (!cal_bytes.empty()) {
            EXPECT_TRUE(simtest::write_file(cal_path, cal_bytes));
        }
        std::vector<std::string> argv = {COMPASSD_PATH};
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<std::string> vars = {std::string("LD_PRELOAD=") + FAKE_DRIVERS_PATH,
                                         "COMPASS_FAKE_SCRIPT=" + script_path,
                                         "COMPASS_FAKE_CALIBRATION=" + cal_path, "TZ=UTC"};
        vars.insert(vars.end(), env.begin(), env.end());
        const simtest::ProcessResult p = simtest::run_process(argv, vars, dir_.path());
        return parse(p);
    }

    // compass-sim on the same script and calibration.
    std::vector<std::string> simulator(const std::string& script, const std::string& cal_bytes) {
        const std::string script_path = dir_.file("sim_script.txt");
        const std::string cal_path = dir_.file("sim_cali");
        EXPECT_TRUE(simtest::write_file(script_path, script));
        if (!cal_bytes.empty()) {
            EXPECT_TRUE(simtest::write_file(cal_path, cal_bytes));
        }
        // A daemon built with the quiet log is compared with the simulator's quiet log.
        std::vector<std::string> argv = {COMPASS_SIM_PATH, "--script", script_path,
                                         "--calibration", cal_path};
        if (COMPASSD_QUIET_LOG) argv.push_back("--quiet-log");
        const simtest::ProcessResult p = simtest::run_process(argv, {"TZ=UTC"}, dir_.path());
        EXPECT_EQ(p.status, 0) << p.err;
        return split_lines(p.out);
    }

    simtest::TempDir dir_;
};

// A calibration file with an offset, so that the block shows it was loaded: the record the
// service writes for it.
std::string calibration_bytes() {
    char bytes[kCalFileBytes];
    EXPECT_TRUE(cal_encode(kIdentity3, Vector3{1.5f, -2.5f, 10.0f}, bytes));
    return std::string(bytes, sizeof bytes);
}

const char kScript[] =
    "layout 9\n"
    "chipinfo ZX9 rev3\n"
    "register 0 96\n"
    "register 60 0x9f\n"
    "register 61 0x80\n"
    "register 62 0x7f\n"
    "mag ffffff38 c8 12c\n"
    "acc ff9c 64 3e8\n"
    "delay 100\n"
    "run 1300ms\n"  // 13 cycles at 10 Hz: one status block
    "fail ECOMPASS_IOC_GET_DELAY\n"
    "run 100ms\n"
    "fail MSENSOR_IOCTL_READ_SENSORDATA\n"
    "run 100ms\n"
    "fail GSENSOR_IOCTL_READ_SENSORDATA\n"
    "run 100ms\n"
    "fail MSENSOR_IOCTL_SET_POSTURE\n"
    "run 100ms\n"
    "fail ECOMPASS_IOC_GET_OPEN_STATUS\n"
    "run 100ms\n"
    "open 0\n"
    "run 200ms\n"
    "open 1\n"
    "delay 20\n"
    "mag 1f4 fffffe0c 64\n"
    "run 200ms\n"
    "clock 4294940000\n"  // across the 32-bit wrap at 4294967296
    "run 60ms\n";

TEST_F(Compassd, RunsTheScriptLikeTheSimulatorThroughTheRealPlatform) {
    const std::string cal = calibration_bytes();
    const DaemonRun d = daemon(kScript, cal);
    ASSERT_FALSE(d.timed_out);
    EXPECT_EQ(d.status, 0) << d.err;
    EXPECT_TRUE(d.stray.empty()) << d.stray.front();
    ASSERT_FALSE(d.fake.empty());
    EXPECT_NE(d.fake.back().find(" end"), std::string::npos);
    for (const std::string& f : d.fake) EXPECT_EQ(f.find("violation"), std::string::npos) << f;

    // Line for line what the simulator prints for the same script and calibration file.
    const std::vector<std::string> sim = simulator(kScript, cal);
    EXPECT_EQ(d.transcript, sim);
    // ... which holds what the script provokes: the loaded offset, the failures, the records.
    auto has = [&](const std::string& tail) {
        for (const std::string& l : d.transcript) {
            if (l.size() >= tail.size() && l.compare(l.size() - tail.size(), tail.size(), tail) == 0) return true;
        }
        return false;
    };
    EXPECT_TRUE(has("log I [tq5046w] layout = 9\\n"));
    EXPECT_TRUE(has("log I [tq5046w] zrn odr: 10, layout: 0\\n"));
    EXPECT_TRUE(has("log I [tq5046w] version-date: ZX9\\n"));
    EXPECT_TRUE(has("log I [tq5046w] hdi_array: 1.500000 -2.500000 10.000000\\n"));
    EXPECT_TRUE(has("log E [tq5046w] ioctl fail: MSENSOR_IOCTL_SET_POSTURE!!!\\n"));
    EXPECT_TRUE(has("log I [tq5046w] Orientation sensor is not opened!!!\\n"));
    size_t records = 0;
    for (const std::string& l : d.transcript) records += l.find(" posture ") != std::string::npos;
    EXPECT_EQ(records, 13u + 1u + 10u + 3u);  // the failing cycles write none
    // The log library saw info and error entries.
    EXPECT_EQ(std::set<std::string>(d.log_levels.begin(), d.log_levels.end()),
              (std::set<std::string>{"I", "E"}));

    // Both nodes opened read-write, the accelerometer first.
    std::vector<std::string> opens;
    for (const std::string& f : d.fake) {
        if (f.find(" open ") != std::string::npos) opens.push_back(f.substr(f.find(" open ") + 1));
    }
    ASSERT_EQ(opens.size(), 2u);
    EXPECT_EQ(opens[0].substr(0, 26), "open /dev/gsensor flags=2 ");
    EXPECT_EQ(opens[1].substr(0, 26), "open /dev/msensor flags=2 ");

    // Every command on its own node, with an argument the driver may fill whole.
    const std::set<uint32_t> text_codes = {MSENSOR_IOCTL_READ_CHIPINFO,
                                           MSENSOR_IOCTL_READ_SENSORDATA,
                                           GSENSOR_IOCTL_READ_SENSORDATA};
    std::set<uint64_t> text_buffers;
    std::set<uint32_t> seen;
    uint64_t posture_addr = 0;
    ASSERT_GE(d.ioctls.size(), 2u);
    EXPECT_EQ(d.ioctls[0].code, MSENSOR_LAYOUT_QUERY);
    EXPECT_EQ(d.ioctls[1].code, MSENSOR_IOCTL_READ_CHIPINFO);
    for (const IoctlLine& io : d.ioctls) {
        SCOPED_TRACE(io.code);
        seen.insert(io.code);
        EXPECT_EQ(io.node, io.code == GSENSOR_IOCTL_READ_SENSORDATA ? "gsensor" : "msensor");
        uint64_t need = 4;
        if (text_codes.count(io.code) != 0) {
            need = 128;
            text_buffers.insert(io.addr);
        }
        if (io.code == MSENSOR_IOCTL_SET_POSTURE) {
            need = 40;
            posture_addr = io.addr;
        }
        EXPECT_GE(io.span, need);
    }
    EXPECT_EQ(seen, (std::set<uint32_t>{MSENSOR_LAYOUT_QUERY, MSENSOR_IOCTL_READ_CHIPINFO,
                                        ECOMPASS_IOC_GET_OPEN_STATUS, ECOMPASS_IOC_GET_DELAY,
                                        MSENSOR_IOCTL_READ_SENSORDATA,
                                        GSENSOR_IOCTL_READ_SENSORDATA, MSENSOR_REGISTER_READ,
                                        MSENSOR_IOCTL_SET_POSTURE}));
    // One shared text buffer, which the record does not overlap.
    ASSERT_EQ(text_buffers.size(), 1u);
    const uint64_t text = *text_buffers.begin();
    EXPECT_TRUE(posture_addr + 40 <= text || text + 128 <= posture_addr);
}

TEST_F(Compassd, StartUpFailureThroughTheRealPlatform) {
    const char script[] = "nodevice msensor\nrun 1s\n";
    const DaemonRun d = daemon(script, "");
    ASSERT_FALSE(d.timed_out);
    EXPECT_EQ(d.status, 255);
    EXPECT_EQ(d.transcript, simulator(script, ""));
    // The accelerometer node was opened and closed again; no command was sent.
    std::vector<std::string> events;
    for (const std::string& f : d.fake) events.push_back(f.substr(f.find(' ', 8) + 1));
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[0], "start");
    EXPECT_EQ(events[1].rfind("open /dev/gsensor flags=2 result=", 0), 0u);
    EXPECT_NE(events[1], "open /dev/gsensor flags=2 result=-1");
    EXPECT_EQ(events[2], "open /dev/msensor flags=2 result=-1");
    EXPECT_EQ(events[3], "close gsensor");
    EXPECT_TRUE(d.ioctls.empty());
}

// The virtual times of the records in a transcript, and the number of closed-sensor lines.
std::vector<uint64_t> record_times(const std::vector<std::string>& transcript) {
    std::vector<uint64_t> t;
    for (const std::string& l : transcript) {
        if (l.find(" posture ") != std::string::npos) t.push_back(std::stoull(l));
    }
    return t;
}

size_t closed_lines(const std::vector<std::string>& transcript) {
    size_t n = 0;
    for (const std::string& l : transcript) {
        n += l.find("Orientation sensor is not opened") != std::string::npos;
    }
    return n;
}

// A delay of 0 or below once ran the daemon's cycles back to back: a core flat out, and with
// the sensor closed a log line per cycle (the fake drivers report a clock that stands still).
// Now a delay of 0 cycles once per millisecond, open or closed, and a negative delay after it
// keeps that period (a negative delay is ignored).
TEST_F(Compassd, DelaysOfZeroAndBelowCycleOncePerMillisecondThroughTheRealPlatform) {
    const char script[] =
        "delay 0\nrun 1s\nopen 0\nrun 1s\nopen 1\ndelay -1\nrun 1s\nopen 0\nrun 1s\n";
    const DaemonRun d = daemon(script, "");
    ASSERT_FALSE(d.timed_out);
    EXPECT_EQ(d.status, 0) << d.err;
    for (const std::string& f : d.fake) EXPECT_EQ(f.find("violation"), std::string::npos) << f;
    EXPECT_EQ(d.transcript, simulator(script, ""));
    const std::vector<uint64_t> t = record_times(d.transcript);
    ASSERT_EQ(t.size(), 2000u);  // 1000 a second at delay 0 and at -1
    for (size_t i = 1; i < t.size(); ++i) {
        if (i != 1000) {
            ASSERT_EQ(t[i] - t[i - 1], 1000u) << i;
        }
    }
    // 1000 a second while closed (a build with the quiet log writes the first of each closing).
    EXPECT_EQ(closed_lines(d.transcript), COMPASSD_QUIET_LOG ? 2u : 2000u);
}

// One absurd delay (above 4294967 ms the 32-bit clock can never measure it) once silenced the
// daemon for good. Now the period is at most a minute, and the daemon asks again.
TEST_F(Compassd, AnAbsurdDelaySilencesItForAMinuteAtMostThroughTheRealPlatform) {
    const char script[] = "delay 20\nrun 2s\ndelay 20000000\nrun 20ms\ndelay 20\nrun 61s\n";
    const DaemonRun d = daemon(script, "");
    ASSERT_FALSE(d.timed_out);
    EXPECT_EQ(d.status, 0) << d.err;
    EXPECT_EQ(d.transcript, simulator(script, ""));
    const std::vector<uint64_t> t = record_times(d.transcript);
    const uint64_t t0 = 1000000000u;
    // 20 ms records up to the one that read the absurd delay at +2 s, then a minute of
    // silence, then 20 ms records again until the script ends at +63.02 s.
    ASSERT_EQ(t.size(), 101u + 51u);
    EXPECT_EQ(t[100], t0 + 2000000u);
    EXPECT_EQ(t[101], t0 + 62000000u);
    EXPECT_EQ(t.back(), t0 + 63000000u);
}

TEST(CompassdOnAHost, WithoutDeviceNodesLogsTheStartAndExitsWith255) {
    if (access("/dev/gsensor", F_OK) == 0) GTEST_SKIP() << "this host has /dev/gsensor";
    simtest::TempDir dir;
    const simtest::ProcessResult p = simtest::run_process({COMPASSD_PATH}, {"TZ=UTC"}, dir.path());
    ASSERT_FALSE(p.timed_out);
    EXPECT_EQ(p.status, 255);
    const DaemonRun d = parse(p);
    EXPECT_EQ(d.transcript, (std::vector<std::string>{"? log I [tq5046w] service start!!!",
                                                      "? log E [tq5046w] Cannot open gsensor!!!\\n",
                                                      "? exit -1"}));
    EXPECT_TRUE(p.out.empty());
}

// The options print and exit without touching a device node; a wrong one is a usage error.
TEST(CompassdOnAHost, VersionAndUsageErrorsNeedNoDevice) {
    simtest::TempDir dir;
    simtest::ProcessResult p = simtest::run_process({COMPASSD_PATH, "--version"}, {}, dir.path());
    EXPECT_EQ(p.status, 0);
    EXPECT_EQ(p.out, "compassd 1.0\n");
    EXPECT_EQ(p.err, "");
    p = simtest::run_process({COMPASSD_PATH, "--diag-signall"}, {}, dir.path());
    EXPECT_EQ(p.status, 2);
    EXPECT_EQ(p.out, "");
    EXPECT_EQ(p.err, "compassd: unknown option '--diag-signall'\nTry 'compassd --help'.\n");
}

// ---- Field capture on the real platform ----

// A phone in the hand, from the simulator's device model: a figure-8 long enough for the
// background calibration to install (and save) a full calibration, then every condition the
// loop decides on: rate changes, pauses longer than 200 ms, a closed and reopened sensor, every
// kind of failed command, and the 32-bit clock wrap. It ends with the sensor closed for two
// seconds, so that the capture has written everything before it (a stopped daemon loses what
// its buffer still holds).
std::string field_script() {
    simmodel::ModelParams params;
    params.open_at_s = 0.0;
    simmodel::DeviceModel model(params);
    std::string s = "layout 1\nchipinfo SIMMODEL-5E virtual magnetometer\n";
    for (int reg : {0, 60, 61, 62}) {
        s += "register " + std::to_string(reg) + " " + std::to_string(model.register_value(reg)) + "\n";
    }
    s += "delay 20\nfail MSENSOR_REGISTER_READ\n";
    char text[128];
    auto sample = [&](double t) {
        model.mag_text(t, text, sizeof text);
        s += std::string("mag ") + text + "\n";
        model.accel_text(t, text, sizeof text);
        s += std::string("acc ") + text + "\n";
    };
    for (int k = 0; k < 750; ++k) {
        sample(k * 0.02);
        s += "run 20ms\n";
    }
    s += "fail ECOMPASS_IOC_GET_DELAY\nrun 20ms\n"
         "fail MSENSOR_IOCTL_READ_SENSORDATA\nrun 20ms\n"
         "fail GSENSOR_IOCTL_READ_SENSORDATA\nrun 20ms\n"
         "fail MSENSOR_IOCTL_SET_POSTURE\nrun 20ms\n"
         "fail ECOMPASS_IOC_GET_OPEN_STATUS\nrun 20ms\n"
         "delay 100\nrun 500ms\n"
         "delay 250\nrun 1s\n"
         "delay 5\nrun 100ms\n"
         "open 0\nrun 300ms\nopen 1\ndelay 20\n";
    for (int k = 750; k < 800; ++k) {
        sample(k * 0.02);
        s += "run 20ms\n";
    }
    s += "clock 4294940000\nrun 60ms\nopen 0\nrun 2s\n";
    return s;
}

std::string source_file(const std::string& relative) {
    const char* root = std::getenv("COMPASS_SOURCE_DIR");
    return std::string(root != nullptr ? root : ".") + "/" + relative;
}

// The checked-in capture of the real daemon on field_script() and its transcripts, which the
// replay reproduces on every leg of the test command (test_capture.cpp): daemon.transcript is
// the daemon's with the established heading, daemon.exact.transcript with the exact one; a
// build checks the one of its own heading form against the daemon. In record mode
// (tests/support/golden_record.h; scripts/regen_goldens.sh) they are written anew first, the
// other form's transcript from the same capture replayed in that form.
const char kGoldenCapture[] = "tests/tools/sim/data/daemon.capture";
const char* const kGoldenTranscript = COMPASSD_ESTABLISHED_HEADING
                                          ? "tests/tools/sim/data/daemon.transcript"
                                          : "tests/tools/sim/data/daemon.exact.transcript";
const char* const kOtherTranscript = COMPASSD_ESTABLISHED_HEADING
                                        ? "tests/tools/sim/data/daemon.exact.transcript"
                                        : "tests/tools/sim/data/daemon.transcript";
const char* const kOtherHeading = COMPASSD_ESTABLISHED_HEADING ? "exact" : "established";

TEST_F(Compassd, CaptureReplaysToTheDaemonsRecordsAndLogLines) {
    const std::string cal = calibration_bytes();
    const std::string script = field_script();
    const std::string capture = dir_.file("daemon.capture");
    const DaemonRun d = daemon(script, cal, {"--capture", capture});
    ASSERT_FALSE(d.timed_out);
    EXPECT_EQ(d.status, 0) << d.err;
    for (const std::string& f : d.fake) EXPECT_EQ(f.find("violation"), std::string::npos) << f;
    // Capturing changes nothing the daemon does: its lines are the simulator's.
    const std::vector<std::string> lines = without_capture_lines(d.transcript);
    EXPECT_EQ(lines, simulator(script, cal));
    // The calibration installed and was saved.
    EXPECT_NE(simtest::read_file(dir_.path() + "/daemon_cali"), cal);

    struct stat st = {};
    ASSERT_EQ(stat(capture.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const std::string captured = simtest::read_file(capture);
    const std::vector<std::string> capture_lines = split_lines(captured);
    ASSERT_FALSE(capture_lines.empty());
    EXPECT_EQ(capture_lines.front(), "compassd-capture 1");

    const std::string events = dir_.file("events");
    const simtest::ProcessResult r = simtest::run_process(
        {COMPASS_SIM_PATH, "--replay", capture, "--events", events}, {"TZ=UTC"}, dir_.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("without an end line"), std::string::npos) << r.err;
    const std::vector<std::string> replayed = split_lines(r.out);
    // The daemon was ended from outside: the capture holds all but its last second, and
    // replays to exactly the daemon's lines up to there.
    ASSERT_LE(replayed.size(), lines.size());
    EXPECT_EQ(replayed, std::vector<std::string>(lines.begin(), lines.begin() + static_cast<long>(replayed.size())));
    for (const std::string& l : std::vector<std::string>(lines.begin() + static_cast<long>(replayed.size()), lines.end())) {
        EXPECT_NE(l.find("Orientation sensor is not opened"), std::string::npos) << l;
    }
    EXPECT_NE(simtest::read_file(events).find("change full"), std::string::npos);

    std::string transcript;
    for (const std::string& l : replayed) transcript += l + "\n";
    // The golden files are those of the established log. A daemon built with the quiet log
    // captures the same answers with the line that names its log, and its replay gives its own
    // lines (compared above); the golden transcript is what the golden capture replays to in
    // every build (test_capture.cpp, test_capture_docs.cpp).
    if (COMPASSD_QUIET_LOG) {
        std::string golden = simtest::read_file(source_file(kGoldenCapture));
        const size_t comment_end = golden.find('\n', golden.find("\n# compassd ") + 1);
        ASSERT_NE(comment_end, std::string::npos);
        golden.insert(comment_end + 1, "log quiet\n");
        EXPECT_EQ(captured, golden) << "the daemon's capture differs from " << kGoldenCapture
                                    << " with its 'log quiet' line";
        return;
    }
    if (golden::recording()) {
        EXPECT_TRUE(simtest::write_file(source_file(kGoldenCapture), captured));
        EXPECT_TRUE(simtest::write_file(source_file(kGoldenTranscript), transcript));
        const simtest::ProcessResult other = simtest::run_process(
            {COMPASS_SIM_PATH, "--replay", capture, "--heading", kOtherHeading}, {"TZ=UTC"},
            dir_.path());
        EXPECT_EQ(other.status, 0) << other.err;
        EXPECT_TRUE(simtest::write_file(source_file(kOtherTranscript), other.out));
    }
    EXPECT_EQ(captured, simtest::read_file(source_file(kGoldenCapture)))
        << "the daemon's capture differs from " << kGoldenCapture
        << " (for a deliberate change: scripts/regen_goldens.sh)";
    EXPECT_EQ(transcript, simtest::read_file(source_file(kGoldenTranscript)));
}

TEST_F(Compassd, CaptureEndsAtItsLimitOrAFailedWriteAndTheDaemonGoesOn) {
    const std::string cal = calibration_bytes();
    const std::string script = field_script();
    const std::vector<std::string> sim = simulator(script, cal);

    const std::string capture = dir_.file("limited.capture");
    const DaemonRun limited = daemon(script, cal, {"--capture", capture, "--capture-limit=16K"});
    EXPECT_EQ(limited.status, 0) << limited.err;
    EXPECT_EQ(without_capture_lines(limited.transcript), sim);
    size_t notes = 0;
    for (const std::string& l : limited.transcript) {
        notes += l.find("log I [tq5046w] capture: limit of 16384 bytes reached, capture "
                        "ended\\n") != std::string::npos;
    }
    EXPECT_EQ(notes, 1u);
    const std::string captured = simtest::read_file(capture);
    EXPECT_LE(captured.size(), 16384u);
    EXPECT_GE(captured.size(), 16384u - 2048u);
    ASSERT_FALSE(split_lines(captured).empty());
    EXPECT_EQ(split_lines(captured).back(), "end limit 16384");
    const simtest::ProcessResult r =
        simtest::run_process({COMPASS_SIM_PATH, "--replay", capture}, {"TZ=UTC"}, dir_.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("reached its limit of 16384 bytes"), std::string::npos) << r.err;
    const std::vector<std::string> replayed = split_lines(r.out);
    ASSERT_LE(replayed.size(), sim.size());
    EXPECT_GT(replayed.size(), 100u);
    EXPECT_EQ(replayed, std::vector<std::string>(sim.begin(), sim.begin() + static_cast<long>(replayed.size())));

    // Every write fails (a file system that is full): one error line, nothing else changes.
    const std::string on_full_disk = dir_.file("full.capture");
    const DaemonRun full = daemon(kScript, cal, {"--capture", on_full_disk},
                                  {"COMPASS_FAKE_FULL_FILE=" + on_full_disk});
    EXPECT_EQ(full.status, 0) << full.err;
    EXPECT_EQ(without_capture_lines(full.transcript), simulator(kScript, cal));
    size_t failures = 0;
    for (const std::string& l : full.transcript) {
        failures += l.find("log E [tq5046w] capture: write failed (No space left on device), "
                           "capture stopped\\n") != std::string::npos;
    }
    EXPECT_EQ(failures, 1u);
}

// The calibration file under the name the daemon knows it by (redirected by the fake drivers)
// or under a second one: a capture into it would replace the calibration with capture text.
TEST_F(Compassd, ACaptureIntoTheCalibrationFileIsRefused) {
    const std::string cal = calibration_bytes();
    const std::string cal_path = dir_.file("daemon_cali");
    const std::string second_name = dir_.file("second_name");
    for (const std::string& target : {cal_path, second_name}) {
        SCOPED_TRACE(target);
        std::remove(second_name.c_str());
        ASSERT_TRUE(simtest::write_file(cal_path, cal));
        ASSERT_EQ(link(cal_path.c_str(), second_name.c_str()), 0);
        const DaemonRun d = daemon(kScript, cal, {"--capture", target, "--capture-overwrite"});
        ASSERT_FALSE(d.timed_out);
        EXPECT_EQ(d.status, 2);
        EXPECT_NE(d.err.find("compassd: cannot create capture file '" + target +
                             "': it is the calibration file\n"),
                  std::string::npos)
            << d.err;
        EXPECT_EQ(simtest::read_file(cal_path), cal);
    }
}

// The capture's head is written when it starts and the start-up's answers with the first
// cycle: a daemon stopped within its first second (before its first batch) once left an empty
// file, which no replay takes. The fake drivers end the process without a word to the capture.
TEST_F(Compassd, ACaptureStoppedInItsFirstSecondReplaysItsStartUp) {
    const std::string capture = dir_.file("short.capture");
    const DaemonRun d = daemon("chipinfo ZX9\ndelay 20\nrun 500ms\n", "", {"--capture", capture});
    ASSERT_FALSE(d.timed_out);
    EXPECT_EQ(d.status, 0) << d.err;
    const std::vector<std::string> lines = without_capture_lines(d.transcript);
    const std::string captured = simtest::read_file(capture);
    ASSERT_FALSE(captured.empty());
    EXPECT_EQ(split_lines(captured).front(), "compassd-capture 1");
    const simtest::ProcessResult r =
        simtest::run_process({COMPASS_SIM_PATH, "--replay", capture}, {"TZ=UTC"}, dir_.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("without an end line"), std::string::npos) << r.err;
    const std::vector<std::string> replayed = split_lines(r.out);
    ASSERT_GE(replayed.size(), 2u);
    ASSERT_LE(replayed.size(), lines.size());
    EXPECT_EQ(replayed, std::vector<std::string>(lines.begin(), lines.begin() + static_cast<long>(replayed.size())));
    EXPECT_NE(replayed[1].find("[tq5046w] layout = 6"), std::string::npos) << replayed[1];
}

// The command line, and the capture file it refuses to make: one line, exit status 2, before
// anything else happens (no preloaded drivers needed).
TEST(CompassdCommandLine, BadArgumentsAndRefusedFilesExitWith2) {
    simtest::TempDir dir;
    const std::string existing = dir.file("existing");
    ASSERT_TRUE(simtest::write_file(existing, "keep\n"));
    const std::string link = dir.file("link");
    ASSERT_EQ(symlink(existing.c_str(), link.c_str()), 0);
    const std::string fresh = dir.file("fresh");
    // A FIFO without a reader, whose open for writing once blocked start-up for ever, and one
    // with a reader, which opens at once.
    const std::string lonely_fifo = dir.file("lonely_fifo");
    const std::string read_fifo = dir.file("read_fifo");
    ASSERT_EQ(mkfifo(lonely_fifo.c_str(), 0600), 0);
    ASSERT_EQ(mkfifo(read_fifo.c_str(), 0600), 0);
    const int reader = open(read_fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    const std::string cal = kCalibrationPath;
    const struct {
        std::vector<std::string> args;
        std::string says;
    } cases[] = {
        {{"--bogus"}, "unknown option '--bogus'"},
        {{"extra"}, "unknown option 'extra'"},
        {{"--capture"}, "option '--capture' needs a value"},
        {{"--capture="}, "option '--capture' needs a value"},
        {{"--capture-limit", "8M"}, "option '--capture-limit' needs --capture FILE"},
        {{"--capture-overwrite"}, "option '--capture-overwrite' needs --capture FILE"},
        {{"--capture", fresh, "--capture-limit", "100"}, "is not a size from 4096"},
        {{"--capture", fresh, "--capture-limit", "2T"}, "is not a size from 4096"},
        {{"--capture", fresh, "--capture-overwrite=yes"}, "option '--capture-overwrite' takes no value"},
        {{"--capture", existing},
         "cannot create capture file '" + existing + "': File exists (--capture-overwrite replaces it)"},
        {{"--capture", link, "--capture-overwrite"}, "cannot create capture file '" + link + "'"},
        {{"--capture", dir.path() + "/no/such/dir"}, "No such file or directory"},
        // A value given twice: neither is taken, whichever was meant.
        {{"--capture", fresh, "--capture", dir.file("other")}, "option '--capture' given twice"},
        {{"--capture=" + fresh, "--capture", fresh}, "option '--capture' given twice"},
        {{"--capture", fresh, "--capture-limit", "8M", "--capture-limit=16M"},
         "option '--capture-limit' given twice"},
        // Standard output is no capture file, and no file is to be named "-" either.
        {{"--capture", "-"}, "option '--capture' cannot be '-': a capture goes into a file"},
        {{"--capture=-", "--capture-overwrite"}, "option '--capture' cannot be '-'"},
        // Only a new or a regular file takes a capture.
        {{"--capture", lonely_fifo, "--capture-overwrite"}, lonely_fifo + "': not a regular file"},
        {{"--capture", read_fifo, "--capture-overwrite"}, read_fifo + "': not a regular file"},
        {{"--capture", "/dev/null", "--capture-overwrite"}, "/dev/null': not a regular file"},
        // Never the calibration file or its temporary (refused by name before any open; the
        // same file under another name: Compassd.ACaptureIntoTheCalibrationFileIsRefused).
        {{"--capture", cal, "--capture-overwrite"}, cal + "': it is the calibration file"},
        {{"--capture", cal + ".tmp"}, cal + ".tmp': it is the calibration file's temporary file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.says);
        std::vector<std::string> argv = {COMPASSD_PATH};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const simtest::ProcessResult p =
            simtest::run_process(argv, {"TZ=UTC"}, dir.path(), 20, dir.path());
        ASSERT_FALSE(p.timed_out);
        EXPECT_EQ(p.status, 2);
        const std::vector<std::string> err = split_lines(p.err);
        std::vector<std::string> own;
        for (const std::string& l : err)
            if (l.rfind("compassd: ", 0) == 0) own.push_back(l);
        ASSERT_EQ(own.size(), 1u) << p.err;
        EXPECT_NE(own[0].find(c.says), std::string::npos) << own[0];
        EXPECT_TRUE(p.out.empty());
    }
    EXPECT_EQ(simtest::read_file(existing), "keep\n");
    EXPECT_NE(access(fresh.c_str(), F_OK), 0);
    EXPECT_NE(access(dir.file("other").c_str(), F_OK), 0);
    EXPECT_NE(access((dir.path() + "/-").c_str(), F_OK), 0);
    close(reader);
}

}  // namespace
