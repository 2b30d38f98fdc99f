// Field capture and its replay, in process on the virtual platform: a captured run replays to
// the same output lines and records; the capture's limit, failed writes and file rules; a
// capture cut at any line, and damaged lines.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "service/cal_store.h"
#include "service/capture.h"
#include "service/service_internal.h"
#include "tests/tools/sim/process.h"
#include "tools/sim/capture_replay.h"
#include "tools/sim/model/scenario_run.h"
#include "tools/sim/script.h"
#include "tools/sim/sim_run.h"
#include "tests/support/fresh_machine.h"

namespace {

class Lines : public simrun::LineSink {
public:
    std::vector<std::string> lines;
    void line(const char* text, size_t length) override {
        std::string s(text, length);
        if (!s.empty() && s.back() == '\n') s.pop_back();
        lines.push_back(s);
    }
};

using simtest::split_lines;
using simtest::without_capture_lines;

// A script that touches every captured answer: crosstalk registers, a layout to replace, rate
// changes, pauses past 200 ms, a closed and reopened sensor, every kind of failed command, odd
// sample texts and the 32-bit clock wrap.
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
    "fail MSENSOR_REGISTER_READ\n"
    "run 1300ms\n"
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
    "run 300ms\n"
    "open 1\n"
    "delay 20\n"
    "mag 1f4 fffffe0c 64\n"
    "run 300ms\n"
    "delay 250\n"
    "mag  1f4\\x 2c  \n"
    "run 1s\n"
    "delay 5\n"
    "acc 12 -34\n"
    "run 100ms\n"
    "clock 4294940000\n"
    "run 60ms\n";

struct Captured {
    std::vector<std::string> lines;
    std::string capture;
    bool ok = false;
};

// Plays a script with a capture into dir/name (limit as given), the calibration file holding
// cal_bytes (absent when empty).
Captured play_captured(simtest::TempDir& dir, const std::string& script_text,
                       const std::string& cal_bytes, uint64_t limit = kCaptureDefaultLimit,
                       const std::string& name = "capture") {
    Captured c;
    simscript::Script script;
    simscript::ScriptError error;
    EXPECT_TRUE(simscript::parse_script(script_text, script, error)) << error.reason;
    const std::string cal_path = dir.file(name + ".cali");
    if (!cal_bytes.empty()) {
        EXPECT_TRUE(simtest::write_file(cal_path, cal_bytes));
    }
    simrun::CalibrationFile cal;
    std::string cal_error;
    EXPECT_TRUE(cal.open(cal_path.c_str(), cal_error));
    const std::string path = dir.file(name);
    CaptureOptions options;
    options.path = path.c_str();
    options.limit = limit;
    Lines sink;
    simrun::ScriptPrinter printer(sink);
    simrun::play_script(script, printer, cal.path(), &options, &c.ok);
    c.lines = sink.lines;
    c.capture = simtest::read_file(path);
    return c;
}

// The script's output without any capture.
std::vector<std::string> play_plain(simtest::TempDir& dir, const std::string& script_text,
                                    const std::string& cal_bytes) {
    simscript::Script script;
    simscript::ScriptError error;
    EXPECT_TRUE(simscript::parse_script(script_text, script, error));
    const std::string cal_path = dir.file("plain.cali");
    if (!cal_bytes.empty()) {
        EXPECT_TRUE(simtest::write_file(cal_path, cal_bytes));
    }
    simrun::CalibrationFile cal;
    std::string cal_error;
    EXPECT_TRUE(cal.open(cal_path.c_str(), cal_error));
    Lines sink;
    simrun::ScriptPrinter printer(sink);
    simrun::play_script(script, printer, cal.path());
    return sink.lines;
}

struct Replayed {
    bool parsed = false;
    simcapture::CaptureError error;
    simcapture::ReplayResult result;
    simcapture::ReplayRun run;
    std::vector<std::string> lines;
};

Replayed replay(const std::string& capture_text) {
    Replayed r;
    simcapture::Capture capture;
    r.parsed = simcapture::parse_capture(capture_text, capture, r.error);
    if (!r.parsed) return r;
    Lines sink;
    simrun::ScriptPrinter printer(sink);
    r.result = simcapture::play_capture(capture, printer, r.run);
    r.lines = sink.lines;
    return r;
}

std::string stored_calibration() {
    simtest::TempDir d;
    const std::string path = d.file("c");
    cal_save_to(path.c_str(), kIdentity3, Vector3{1.5f, -2.5f, 10.0f});
    return simtest::read_file(path);
}

TEST(Capture, ReplaysTheScriptLineForLine) {
    simtest::TempDir dir;
    const std::string cal = stored_calibration();
    const Captured c = play_captured(dir, kScript, cal);
    ASSERT_TRUE(c.ok);
    // The capture changes nothing the service does: only its own lines are added.
    EXPECT_EQ(without_capture_lines(c.lines), play_plain(dir, kScript, cal));
    EXPECT_EQ(c.lines.size() - without_capture_lines(c.lines).size(), 1u);

    const std::vector<std::string> lines = split_lines(c.capture);
    ASSERT_GE(lines.size(), 8u);
    EXPECT_EQ(lines[0], "compassd-capture 1");
    EXPECT_EQ(lines[2], "start 1000000000");
    EXPECT_EQ(lines[3], "calibration 1000 0 0 0 1000 0 0 0 1000 15 -25 100 3090");
    EXPECT_EQ(lines[4], "opened gsensor");
    EXPECT_EQ(lines[5], "opened msensor");
    EXPECT_EQ(lines[6], "layout 9");
    EXPECT_EQ(lines[7], "chipinfo ZX9 rev3");
    EXPECT_EQ(lines.back(), "end");
    auto has = [&](const std::string& l) {
        for (const std::string& x : lines)
            if (x == l) return true;
        return false;
    };
    for (const char* l : {"fail MSENSOR_REGISTER_READ", "register 0 96", "register 60 159",
                          "register 61 128", "register 62 127", "fail ECOMPASS_IOC_GET_DELAY",
                          "fail MSENSOR_IOCTL_READ_SENSORDATA", "fail GSENSOR_IOCTL_READ_SENSORDATA",
                          "fail MSENSOR_IOCTL_SET_POSTURE", "fail ECOMPASS_IOC_GET_OPEN_STATUS",
                          "open 0", "delay 250", "mag 1f4\\x5cx 2c \\x20", "acc 12 -34",
                          "clock 4294940000"}) {
        EXPECT_TRUE(has(l)) << l;
    }

    const Replayed r = replay(c.capture);
    ASSERT_TRUE(r.parsed) << r.error.line << ": " << r.error.reason;
    EXPECT_EQ(r.result.end, simcapture::End::kComplete) << r.result.message;
    EXPECT_EQ(r.lines, without_capture_lines(c.lines));
}

TEST(Capture, StartUpFailuresReplay) {
    for (const char* script : {"nodevice gsensor\nrun 1s\n", "nodevice msensor\nrun 1s\n",
                               "fail MSENSOR_LAYOUT_QUERY\nrun 1s\n",
                               "fail MSENSOR_IOCTL_READ_CHIPINFO\nrun 50ms\n"}) {
        SCOPED_TRACE(script);
        simtest::TempDir dir;
        const Captured c = play_captured(dir, script, "");
        ASSERT_TRUE(c.ok);
        const Replayed r = replay(c.capture);
        ASSERT_TRUE(r.parsed) << r.error.reason;
        EXPECT_EQ(r.result.end, simcapture::End::kComplete) << r.result.message;
        EXPECT_EQ(r.lines, without_capture_lines(c.lines));
    }
}

// A scenario on the physical model, captured as the daemon would, replays to the same records
// and the same calibration history.
TEST(Capture, ScenarioReplaysToIdenticalRecords) {
    simtest::TempDir dir;
    const std::string path = dir.file("figure8.capture");
    simmodel::ModelParams params;
    params.duration_s = 30.0;
    simmodel::DeviceModel model(params);
    simmodel::RunOptions options;
    options.capture.path = path.c_str();
    simmodel::SimRun run;
    ASSERT_TRUE(simmodel::simulate(model, options, run)) << run.error;
    ASSERT_GT(run.installations.size(), 0u);

    const Replayed r = replay(simtest::read_file(path));
    ASSERT_TRUE(r.parsed) << r.error.line << ": " << r.error.reason;
    EXPECT_EQ(r.result.end, simcapture::End::kComplete) << r.result.message;
    ASSERT_EQ(r.run.records.size(), run.records.size());
    for (size_t k = 0; k < run.records.size(); ++k) {
        SCOPED_TRACE(k);
        const simcapture::Record& a = r.run.records[k];
        const simmodel::SimRecord& b = run.records[k];
        EXPECT_EQ(0, std::memcmp(&a.record, &b.record, sizeof a.record));
        EXPECT_EQ(a.accuracy, b.accuracy);
        EXPECT_EQ(static_cast<double>(a.t_us - r.run.start_us) / 1e6, b.t_s);
    }
    ASSERT_EQ(r.run.installations.size(), run.installations.size());
    EXPECT_EQ(r.run.events.size() >= run.attempts.size(), true);
    size_t attempts = 0;
    for (const std::string& e : r.run.events) attempts += e.find(" attempt ") != std::string::npos;
    EXPECT_EQ(attempts, run.attempts.size());
}

// The limit ends the capture between two cycles with its line; the service goes on unchanged.
TEST(Capture, EndsAtItsLimitAndTheServiceGoesOn) {
    simtest::TempDir dir;
    const Captured c = play_captured(dir, kScript, "", kCaptureMinLimit);
    ASSERT_TRUE(c.ok);
    EXPECT_LE(c.capture.size(), kCaptureMinLimit);
    EXPECT_EQ(split_lines(c.capture).back(), "end limit 4096");
    EXPECT_EQ(without_capture_lines(c.lines), play_plain(dir, kScript, ""));
    size_t notes = 0;
    for (const std::string& l : c.lines) notes += l.find("capture: limit of 4096 bytes reached") != std::string::npos;
    EXPECT_EQ(notes, 1u);

    const Replayed r = replay(c.capture);
    ASSERT_TRUE(r.parsed);
    EXPECT_EQ(r.result.end, simcapture::End::kLimit);
    EXPECT_EQ(r.result.limit, kCaptureMinLimit);
    const std::vector<std::string> full = without_capture_lines(c.lines);
    ASSERT_LT(r.lines.size(), full.size());
    EXPECT_EQ(r.lines, std::vector<std::string>(full.begin(), full.begin() + static_cast<long>(r.lines.size())));
}

// A failed write is logged once, the capture stops, and nothing else changes: no further
// write is tried.
TEST(Capture, AFailedWriteIsLoggedOnceAndTheServiceGoesOn) {
    simtest::TempDir dir;
    simscript::Script script;
    simscript::ScriptError error;
    ASSERT_TRUE(simscript::parse_script(kScript, script, error));
    const std::string path = dir.file("capture");
    CaptureOptions options;
    options.path = path.c_str();
    simrun::CalibrationFile cal;
    std::string cal_error;
    ASSERT_TRUE(cal.open(nullptr, cal_error));
    Lines sink;
    // The failure is armed by the first cycle's log line, after start-up has begun.
    class Arm : public simrun::LineSink {
    public:
        explicit Arm(Lines& to) : to_(to) {}
        void line(const char* text, size_t length) override {
            if (!armed_) vplat::fail_writes(vplat::kFailAlways, ENOSPC);
            armed_ = true;
            to_.line(text, length);
        }
    private:
        Lines& to_;
        bool armed_ = false;
    } arm(sink);
    simrun::ScriptPrinter arming(arm);
    bool ok = false;
    simrun::play_script(script, arming, cal.path(), &options, &ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(vplat::stats().file_writes, 1u);
    size_t failures = 0;
    for (const std::string& l : sink.lines)
        failures += l.find("log E [tq5046w] capture: write failed (No space left on device), capture stopped") != std::string::npos;
    EXPECT_EQ(failures, 1u);
    EXPECT_EQ(without_capture_lines(sink.lines), play_plain(dir, kScript, ""));
    EXPECT_FALSE(capture_running());
}

// Owner-only, never through a symbolic link, an existing file only when asked.
TEST(Capture, FileRules) {
    simtest::TempDir dir;
    const std::string path = dir.file("capture");
    ASSERT_TRUE(simtest::write_file(path, "keep me\n"));
    CaptureOptions options;
    options.path = path.c_str();
    fresh::machine();
    errno = 0;
    EXPECT_EQ(capture_start(options, nullptr), -1);
    EXPECT_EQ(errno, EEXIST);
    EXPECT_EQ(simtest::read_file(path), "keep me\n");

    const std::string target = dir.file("target");
    ASSERT_TRUE(simtest::write_file(target, "target\n"));
    const std::string link = dir.file("link");
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    for (bool overwrite : {false, true}) {
        CaptureOptions via_link;
        via_link.path = link.c_str();
        via_link.overwrite = overwrite;
        EXPECT_EQ(capture_start(via_link, nullptr), -1) << overwrite;
        EXPECT_EQ(simtest::read_file(target), "target\n");
    }

    // Asked to, it replaces a regular file's contents (which keeps its permissions).
    struct stat st = {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    const mode_t before = st.st_mode;
    options.overwrite = true;
    ASSERT_EQ(capture_start(options, nullptr), 0);
    capture_finish();
    EXPECT_EQ(split_lines(simtest::read_file(path)).front(), "compassd-capture 1");
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode, before);
    // A file it creates is the owner's alone.
    const std::string fresh = dir.file("fresh");
    options.path = fresh.c_str();
    options.overwrite = false;
    ASSERT_EQ(capture_start(options, nullptr), 0);
    capture_finish();
    ASSERT_EQ(stat(fresh.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const std::string bad_limit = dir.file("bad_limit");
    options.path = bad_limit.c_str();
    options.limit = kCaptureMinLimit - 1;
    EXPECT_EQ(capture_start(options, nullptr), -1);
    EXPECT_NE(access(bad_limit.c_str(), F_OK), 0);
}

// The calibration file and its temporary never take a capture, under any name: refused by name
// before anything is opened, and by device and inode after the open, before a byte changes.
TEST(Capture, NeverIntoTheCalibrationFileOrItsTemporary) {
    simtest::TempDir dir;
    const std::string cal = dir.file("zrn_cali");
    const std::string temp = dir.file(std::string("zrn_cali") + kCalTempSuffix);
    const std::string second = dir.file("second");
    const std::string again = dir.file("again");
    const std::string dotted = dir.path() + "/./zrn_cali";
    const struct {
        std::string target;
        bool overwrite;
        bool stale_temp;  // a temporary file exists, with a second name
        const char* says;
    } cases[] = {
        {cal, true, false, "it is the calibration file"},
        {cal, false, false, "it is the calibration file"},
        {dotted, true, false, "it is the calibration file"},
        {second, true, false, "it is the calibration file"},      // a hard link to it
        {temp, false, false, "it is the calibration file's temporary file"},  // no such file
        {temp, true, true, "it is the calibration file's temporary file"},
        {again, true, true, "it is the calibration file's temporary file"},  // a link to it
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        std::remove(second.c_str());
        std::remove(again.c_str());
        std::remove(temp.c_str());
        ASSERT_TRUE(simtest::write_file(cal, "1000 0 0 0 1000 0 0 0 1000 0 0 0 3000"));
        ASSERT_EQ(link(cal.c_str(), second.c_str()), 0);
        if (c.stale_temp) {
            ASSERT_TRUE(simtest::write_file(temp, "stale"));
            ASSERT_EQ(link(temp.c_str(), again.c_str()), 0);
        }
        fresh::machine();
        CaptureOptions options;
        options.path = c.target.c_str();
        options.overwrite = c.overwrite;
        EXPECT_EQ(capture_start(options, cal.c_str()), -1);
        EXPECT_FALSE(capture_running());
        EXPECT_STREQ(capture_start_failure(), c.says);
        EXPECT_EQ(simtest::read_file(cal), "1000 0 0 0 1000 0 0 0 1000 0 0 0 3000");
        EXPECT_EQ(access(temp.c_str(), F_OK) == 0, c.stale_temp) << "the temporary file";
        if (c.stale_temp) {
            EXPECT_EQ(simtest::read_file(temp), "stale");
        }
    }
    // Any other file beside them is taken.
    fresh::machine();
    CaptureOptions options;
    const std::string beside = dir.file("compassd.capture");
    options.path = beside.c_str();
    ASSERT_EQ(capture_start(options, cal.c_str()), 0);
    capture_finish();
    EXPECT_EQ(split_lines(simtest::read_file(beside)).front(), "compassd-capture 1");
}

// Cut after any line, a capture replays a prefix of the whole output and says where it ended;
// a line cut inside is left out.
TEST(Capture, ACaptureCutAtAnyLineReplaysItsPrefix) {
    simtest::TempDir dir;
    const Captured c = play_captured(dir, kScript, "");
    ASSERT_TRUE(c.ok);
    const std::vector<std::string> full = without_capture_lines(c.lines);
    const std::vector<std::string> lines = split_lines(c.capture);
    size_t previous = 0;
    std::string prefix;
    for (size_t n = 1; n < lines.size(); ++n) {
        prefix += lines[n - 1] + "\n";
        for (bool cut_inside : {false, true}) {
            SCOPED_TRACE(n);
            const std::string text = cut_inside ? prefix + lines[n].substr(0, lines[n].size() / 2) : prefix;
            const Replayed r = replay(text);
            ASSERT_TRUE(r.parsed) << r.error.line << ": " << r.error.reason;
            ASSERT_EQ(r.result.end, simcapture::End::kCut) << r.result.message;
            ASSERT_LE(r.lines.size(), full.size());
            ASSERT_EQ(r.lines, std::vector<std::string>(full.begin(), full.begin() + static_cast<long>(r.lines.size())));
            ASSERT_GE(r.lines.size(), previous);
            if (cut_inside) {
                EXPECT_NE(r.result.message.find("line " + std::to_string(n + 1) + " is cut short"), std::string::npos)
                    << r.result.message;
            }
            previous = r.lines.size();
        }
    }
    EXPECT_EQ(replay(prefix + lines.back() + "\n").lines, full);
}

// Damaged lines: an error that names the line.
TEST(Capture, DamagedLinesAreNamed) {
    simtest::TempDir dir;
    const Captured c = play_captured(dir, kScript, "");
    ASSERT_TRUE(c.ok);
    const std::vector<std::string> lines = split_lines(c.capture);
    // The first cycle's lines, for edits.
    size_t clock = 0;
    while (lines[clock].rfind("clock ", 0) != 0) ++clock;
    ASSERT_EQ(lines[clock + 1], "open 1");
    ASSERT_EQ(lines[clock + 2], "delay 100");
    ASSERT_EQ(lines[clock + 3], "mag ffffff38 c8 12c");
    ASSERT_EQ(lines[clock + 4], "fail MSENSOR_REGISTER_READ");
    const int at = static_cast<int>(clock) + 1;  // 1-based line of the clock
    size_t second = clock + 1;
    while (lines[second].rfind("clock ", 0) != 0) ++second;
    const std::string too_soon = "clock " + std::to_string(std::stoull(lines[clock].substr(6)) + 1);
    struct Case {
        size_t index;            // the line replaced (or removed when text is empty)
        std::string text;
        int line;                // the line the error names
        std::string says;
    };
    const std::vector<Case> cases = {
        {0, "compassd-capture 2", 1, "not a compassd capture"},
        {clock, "clock 10x", at, "is not a time"},
        {clock + 1, "open", at + 1, "expected 'open N'"},
        {clock + 1, "opne 1", at + 1, "unknown line 'opne'"},
        {clock + 2, "delay 99999999999", at + 2, "is not a 32-bit integer"},
        {clock + 3, "mag ff\\q", at + 3, "not an escape"},
        {clock + 3, "mag ff\\x00", at + 3, "\\x00"},
        {clock + 3, "mag ff\tc8", at + 3, "control character"},
        {clock + 4, "fail NO_SUCH_COMMAND", at + 4, "unknown driver command"},
        {3, "calibration 1 2 3", 4, "calibration V0 ... V12"},
        {3, "calibration 1001 0 0 0 1000 0 0 0 1000 15 -25 100 3090", 4, "not the checksum"},
        // Values the loader refuses (the service would have captured 'calibration none'), once
        // replayed silently from the identity.
        {3, "calibration 1000 0 0 0 1000 0 0 0 0 1015 -25 100 3090", 4,
         "V8 (0) is outside 900..1100, the bounds of every calibration the service installs"},
        {3, "calibration 0999 0 1 0 1000 0 0 0 1000 0 0 0 3000", 4,
         "V2 (1) is not 0, as in every calibration the service installs"},
        {4, "opened usb", 5, "expected gsensor or msensor"},
        // Well-formed lines where the service asks for something else.
        {clock + 2, "", at + 2, "'mag' line where the service issued ECOMPASS_IOC_GET_DELAY"},
        {clock + 4, "register 1 96", at + 4, "register 1 where the service read register 0"},
        {second, too_soon, static_cast<int>(second) + 1, "does not start a cycle"},
        {clock + 5, "end", at + 6, "a line after the end line"},
        {2, "opened gsensor", 3, "where the capture's 'start' line belongs"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.text);
        std::string text;
        for (size_t n = 0; n < lines.size(); ++n) {
            if (n == k.index) {
                if (!k.text.empty()) text += k.text + "\n";
            } else {
                text += lines[n] + "\n";
            }
        }
        const Replayed r = replay(text);
        const int line = r.parsed ? r.result.line : r.error.line;
        const std::string& why = r.parsed ? r.result.message : r.error.reason;
        if (r.parsed) {
            EXPECT_EQ(r.result.end, simcapture::End::kError) << why;
        }
        EXPECT_EQ(line, k.line) << why;
        EXPECT_NE(why.find(k.says), std::string::npos) << why;
    }
}

// A capture adds no platform call to a cycle but its batched writes (about one a second).
TEST(Capture, AddsNoCallToACycleButTheBatchedWrite) {
    simtest::TempDir dir;
    const std::string script = "delay 20\nmag 1 2 3\nacc 0 0 3e8\nrun 10s\n";
    play_plain(dir, script, "");
    const vplat::Stats plain = vplat::stats();
    const Captured c = play_captured(dir, script, "");
    ASSERT_TRUE(c.ok);
    const vplat::Stats captured = vplat::stats();
    EXPECT_EQ(captured.commands, plain.commands);
    EXPECT_EQ(captured.sleeps, plain.sleeps);
    EXPECT_EQ(captured.clock_reads, plain.clock_reads + 1);  // the capture's start line
    EXPECT_GE(captured.file_writes, 9u);
    EXPECT_LE(captured.file_writes, 12u);
}

}  // namespace

namespace {

// The real compassd's capture, taken on a host against the preloaded drivers of
// test_compassd.cpp (which keeps it and its transcripts in step with the daemon), replays here
// to the daemon's records and log lines bit for bit: on x86-64, and under qemu on aarch64,
// where no daemon can be linked. daemon.transcript is the daemon's with the established heading,
// the established service's own; daemon.exact.transcript the same with the exact heading.
TEST(Capture, TheDaemonsCaptureReplaysToItsTranscriptOnThisMachine) {
    const char* root = std::getenv("COMPASS_SOURCE_DIR");
    ASSERT_NE(root, nullptr);
    const std::string dir = std::string(root) + "/tests/tools/sim/data/";
    const std::string capture = simtest::read_file(dir + "daemon.capture");
    ASSERT_FALSE(capture.empty());
    const HeadingForm before = service_heading();
    for (const auto& form : {std::pair<HeadingForm, const char*>{HeadingForm::kEstablished,
                                                                 "daemon.transcript"},
                             {HeadingForm::kExact, "daemon.exact.transcript"}}) {
        SCOPED_TRACE(form.second);
        const std::vector<std::string> transcript =
            split_lines(simtest::read_file(dir + form.second));
        ASSERT_GT(transcript.size(), 1000u);
        service_use_heading(form.first);
        const Replayed r = replay(capture);
        ASSERT_TRUE(r.parsed) << r.error.line << ": " << r.error.reason;
        EXPECT_EQ(r.result.end, simcapture::End::kCut);  // the daemon was stopped, not ended
        EXPECT_EQ(r.lines, transcript);
        EXPECT_GT(r.run.installations.size(), 0u);
    }
    service_use_heading(before);
}

}  // namespace

namespace {

// The answers of a capture, its end line left out, one string each.
std::vector<std::string> answers(const simcapture::Capture& c) {
    std::vector<std::string> out;
    for (const simcapture::Entry& e : c.entries) {
        if (e.kind == simcapture::Kind::kEnd) continue;
        std::string s = std::to_string(static_cast<int>(e.kind)) + " " + std::to_string(e.us) + " " +
                        std::to_string(e.value) + " " + std::to_string(e.address) + " " +
                        std::to_string(e.code) + " " + std::to_string(static_cast<int>(e.node)) + " " +
                        std::to_string(e.has_calibration) + " [" + e.text + "]";
        for (int32_t v : e.calibration) s += " " + std::to_string(v);
        out.push_back(s);
    }
    return out;
}

// Capturing the replay gives the capture's answers back: the replay asked the service's
// questions in the captured order and nothing else.
TEST(Capture, ACaptureOfTheReplayHoldsTheSameAnswers) {
    simtest::TempDir dir;
    const Captured c = play_captured(dir, kScript, stored_calibration());
    ASSERT_TRUE(c.ok);
    const char* root = std::getenv("COMPASS_SOURCE_DIR");
    ASSERT_NE(root, nullptr);
    for (const std::string& text :
         {c.capture, simtest::read_file(std::string(root) + "/tests/tools/sim/data/daemon.capture")}) {
        simcapture::Capture original;
        simcapture::CaptureError error;
        ASSERT_TRUE(simcapture::parse_capture(text, original, error)) << error.reason;
        const std::string again_path = dir.file("again" + std::to_string(text.size()));
        CaptureOptions again;
        again.path = again_path.c_str();
        Lines sink;
        simrun::ScriptPrinter printer(sink);
        simcapture::ReplayRun run;
        const simcapture::ReplayResult r = simcapture::play_capture(original, printer, run, &again);
        ASSERT_NE(r.end, simcapture::End::kError) << r.message;
        simcapture::Capture second;
        ASSERT_TRUE(simcapture::parse_capture(simtest::read_file(again_path), second, error))
            << error.reason;
        EXPECT_EQ(answers(second), answers(original));
    }
}

}  // namespace
