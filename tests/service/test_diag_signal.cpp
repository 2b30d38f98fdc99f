// compassd's options and the diagnostics block of --diag-signal: the options leave the daemon as
// it was unless asked, the SIGUSR1 handler only counts a request and goes in before start-up,
// the blocks come at most once a second whatever the signals, and the block read after a run at
// a 230 ms delay names the pauses that keep the collection from growing.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "calib/cal_diag.h"
#include "loop_fixture.h"
#include "service/capture.h"
#include "service/daemon.h"
#include "service/daemon_args.h"
#include "service/diag_log.h"
#include "tests/support/files.h"

namespace looptest {
namespace {

struct Parsed {
    int status;
    bool diag_signal;
    std::string out, err;
};

Parsed parse(std::vector<std::string> args) {
    args.insert(args.begin(), "compassd");
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    FILE* out = std::tmpfile();
    FILE* err = std::tmpfile();
    DaemonOptions options;
    Parsed p{parse_daemon_args(static_cast<int>(argv.size()) - 1, argv.data(), options, out, err),
             options.diag_signal, "", ""};
    for (auto [file, text] : {std::pair{out, &p.out}, std::pair{err, &p.err}}) {
        *text = testfiles::read_stream(file);
        std::fclose(file);
    }
    return p;
}

TEST(DaemonArgs, NoneRunsAsAlwaysAndOptionsDoWhatTheySay) {
    const Parsed none = parse({});
    EXPECT_EQ(none.status, -1);
    EXPECT_FALSE(none.diag_signal);
    EXPECT_EQ(none.out + none.err, "");

    const Parsed diag = parse({"--diag-signal"});
    EXPECT_EQ(diag.status, -1);
    EXPECT_TRUE(diag.diag_signal);

    const Parsed version = parse({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "compassd 1.0\n");

    const Parsed help = parse({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("--diag-signal"), std::string::npos);
    EXPECT_NE(help.out.find("Exit status:"), std::string::npos);

    const Parsed bad = parse({"--diag-signal", "--capturex"});
    EXPECT_EQ(bad.status, 2);
    EXPECT_EQ(bad.out, "");
    EXPECT_EQ(bad.err, "compassd: unknown option '--capturex'\nTry 'compassd --help'.\n");
}

TEST(DaemonArgs, HelpAndTheReferenceAgree) {
    const char* root = std::getenv("COMPASS_SOURCE_DIR");
    ASSERT_NE(root, nullptr);
    const std::string doc = testfiles::read_file(std::string(root) + "/docs/tools-reference.md");
    ASSERT_FALSE(doc.empty());
    const std::string help = parse({"--help"}).out;
    for (const std::string option : {"--diag-signal", "--version", "--help"}) {
        EXPECT_NE(help.find(option), std::string::npos) << option;
        EXPECT_NE(doc.find("`" + option + "`"), std::string::npos) << option;
    }
}

TEST(DaemonArgs, TheSignalOnlyCountsARequest) {
    EXPECT_EQ(take_diag_requests(), 0u);
    ASSERT_TRUE(install_diag_signal());
    for (int i = 0; i < 3; ++i) ASSERT_EQ(raise(SIGUSR1), 0);  // each would end the process
    EXPECT_EQ(diag_requests_pending(), 3u);
    EXPECT_EQ(take_diag_requests(), 3u);
    EXPECT_EQ(diag_requests_pending(), 0u);
    remove_diag_signal();
}

bool handler_installed() {
    struct sigaction now;
    return sigaction(SIGUSR1, nullptr, &now) == 0 && now.sa_handler != SIG_DFL;
}

using DiagBlock = Loop;

TEST_F(DiagBlock, ASlowDelayShowsThePausesThatRestartTheCollection) {
    cal_diag_reset();
    drivers().delay_answer = 230;  // 4 Hz: the rate stays 10, every cycle is a pause
    text(drivers().accel, "100 0 3e8");   // tilted, so a collection's first sample is taken
    text(drivers().mag, "2bc 2bc fffffc18");
    start_ok();
    run(10000000);  // ten seconds
    const CalDiagCounts& c = cal_diag_counts();
    EXPECT_GE(c.restarts_pause, 40u);
    EXPECT_EQ(c.restarts_rate, 0u);
    EXPECT_LE(c.held_most, 1);
    EXPECT_EQ(c.capacity, 20);

    clear();
    service_log_diagnostics(1);
    const std::vector<std::string> m = messages();
    ASSERT_EQ(m.size(), 7u);
    for (const std::string& line : m) {
        EXPECT_EQ(line.rfind("[tq5046w] diag: ", 0), 0u) << line;
        EXPECT_EQ(line.back(), '\n') << line;
    }
    EXPECT_EQ(m[0].rfind("[tq5046w] diag: status for 1 signal: accuracy 0; samples ", 0), 0u)
        << m[0];
    EXPECT_NE(m[0].find(" of 20 held; sections not counted yet; last obstacle: restart pause\n"),
              std::string::npos)
        << m[0];
    EXPECT_EQ(m[1].rfind("[tq5046w] diag: accuracy 0; offset 0.000 0.000 0.000 uT; matrix 1.0000 ",
                         0),
              0u)
        << m[1];
    EXPECT_EQ(m[2], "[tq5046w] diag: attempts 0: success 0 (installed 0), sphere-failed 0, "
                    "ellipsoid-failed 0, gate-refused 0\n");
    EXPECT_NE(m[4].find("collection "), std::string::npos);
    EXPECT_NE(m[4].find(" of 20 held (at most 1)"), std::string::npos) << m[4];
    EXPECT_NE(m[5].find("pause " + std::to_string(c.restarts_pause) + ", rate 0\n"),
              std::string::npos)
        << m[5];
    // The main obstacle in the host tools' sentence, and what to do about it. The first cycle's
    // pause came before any sample: it restarted nothing, and is not counted.
    EXPECT_EQ(c.startup_handoffs, 1u);
    EXPECT_EQ(m[6], "[tq5046w] diag: obstacle pauses: the collection was restarted by " +
                        std::to_string(c.restarts_pause) +
                        " pauses of more than 200 ms between cycles (a delay above 200 ms makes "
                        "every cycle one), so it never held more than 1 of 20 samples; what to "
                        "do: have the platform ask for a delay of 200 ms or less while the device "
                        "calibrates\n");
}

// The status line after a calibration: what the latest attempts counted and refused.
TEST_F(DiagBlock, TheStatusLineSaysWhereTheCalibrationStands) {
    cal_diag_reset();
    start_ok();
    CalDiagAttempt refused;
    refused.code = 6;
    refused.n = 20;
    refused.gate_check = kGateCoverage;
    refused.filled = 2;
    cal_diag.attempt = refused;
    cal_diag_publish_attempt(kCalChangeNone, 0, 0);
    clear();
    service_log_diagnostics(3);
    ASSERT_FALSE(messages().empty());
    EXPECT_EQ(messages()[0], "[tq5046w] diag: status for 3 signals: accuracy 0; samples 0 of 20 "
                             "held; sections 2 of 8 covered; last obstacle: attempt coverage\n");

    // An attempt refused before the gate counted the octants keeps the count; the obstacle is
    // whatever came last.
    refused.gate_check = kGateMatrixMax;
    refused.filled = 0;
    cal_diag.attempt = refused;
    cal_diag_publish_attempt(kCalChangeNone, 0, 0);
    auto status = [&] {
        clear();
        service_log_diagnostics(1);
        return messages().empty() ? std::string() : messages()[0];
    };
    EXPECT_NE(status().find("sections 2 of 8 covered; last obstacle: attempt matrix-max\n"),
              std::string::npos);
    cal_diag_note_refusal(kRefusalSpacing);
    EXPECT_NE(status().find("; last obstacle: sample spacing test\n"), std::string::npos);
    cal_diag_note_collection(Vector3{}, false, true, 0, 20, 4.0f, 1.0f);
    EXPECT_NE(status().find("; last obstacle: restart refusals\n"),
              std::string::npos);
    cal_diag_note_restart(kRestartRate);
    EXPECT_NE(status().find("; last obstacle: restart rate\n"), std::string::npos);
    CalDiagAttempt passed;
    passed.n = 20;
    passed.gate_check = kGatePassed;
    passed.filled = 5;
    cal_diag.attempt = passed;
    cal_diag_publish_attempt(kCalChangeFull, 0, 3);
    EXPECT_NE(status().find("sections 5 of 8 covered; last obstacle: restart rate\n"),
              std::string::npos);
    // Installed: the block's last line says so.
    clear();
    service_log_diagnostics(1);
    ASSERT_EQ(messages().size(), 7u);
    EXPECT_EQ(messages()[6], "[tq5046w] diag: obstacle none: a calibration was installed\n");
}

// ---- compassd's start-up and loop (service/daemon.h) ----

// Sees what the fixture's recorder sees, and raises SIGUSR1 at the first open of a node: the
// first thing start-up does that reaches the outside world.
class SignalAtFirstOpen : public vplat::Observer {
public:
    explicit SignalAtFirstOpen(Recorder& to) : to_(to) {}
    void on_log(uint64_t t, int priority, const char* message) override {
        to_.on_log(t, priority, message);
    }
    void on_posture(uint64_t t, const PostureRecord& record) override { to_.on_posture(t, record); }
    void on_open(uint64_t t, vplat::Node node, int flags, int result) override {
        if (!raised_) {
            raised_ = true;
            raise(SIGUSR1);
        }
        to_.on_open(t, node, flags, result);
    }
    void on_command(uint64_t t, vplat::Node node, uint32_t code, int result) override {
        to_.on_command(t, node, code, result);
    }

private:
    Recorder& to_;
    bool raised_ = false;
};

using Daemon = Loop;

std::vector<char*> argv_of(std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    return argv;
}

// With --diag-signal the handler is in before start-up opens a node: a signal then is answered
// by the loop's first step. A capture file named "--diag-signal" is no such option.
TEST_F(Daemon, TheHandlerGoesInBeforeStartUp) {
    SignalAtFirstOpen signaller(recorder_);
    vplat::attach(nullptr, &signaller);
    std::vector<std::string> args = {"compassd", "--diag-signal"};
    std::vector<char*> argv = argv_of(args);
    DaemonOptions options;
    int status = 0;
    ASSERT_TRUE(daemon_start(2, argv.data(), calibration_path(), options, stdout, stderr, status));
    EXPECT_EQ(diag_requests_pending(), 1u);
    clear();
    daemon_step(options);
    ASSERT_FALSE(messages().empty());
    EXPECT_EQ(messages()[0].rfind("[tq5046w] diag: status for 1 signal: ", 0), 0u);
    EXPECT_EQ(diag_requests_pending(), 0u);
    remove_diag_signal();

    // Which arguments leave a handler.
    std::string dir = testing::TempDir() + "compassd_daemon_XXXXXX";
    ASSERT_NE(mkdtemp(&dir[0]), nullptr);
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(chdir(dir.c_str()), 0);
    const struct {
        std::vector<std::string> args;
        bool handler;
    } cases[] = {
        {{"compassd"}, false},
        {{"compassd", "--diag-signal"}, true},
        {{"compassd", "--capture", "--diag-signal"}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.back());
        fresh(vplat::kDefaultStartUs);
        std::vector<std::string> a = c.args;
        std::vector<char*> v = argv_of(a);
        EXPECT_TRUE(daemon_start(static_cast<int>(a.size()), v.data(), calibration_path(), options,
                                 stdout, stderr, status));
        capture_finish();
        EXPECT_EQ(handler_installed(), c.handler);
        remove_diag_signal();
    }
    EXPECT_EQ(access("--diag-signal", F_OK), 0);  // the capture file
    std::remove((dir + "/--diag-signal").c_str());
    ASSERT_EQ(chdir(cwd), 0);
    rmdir(dir.c_str());
}

// A storm of signals, one every step (100 us) for 2.5 s: one block a second, the first at
// once, each saying how many signals it answers, none lost; a signal long after the storm is
// answered at once. The service's own lines and records are those of a run without signals.
TEST_F(Daemon, AStormOfSignalsGetsOneBlockASecond) {
    std::vector<std::string> args = {"compassd", "--diag-signal"};
    std::vector<char*> argv = argv_of(args);
    DaemonOptions options;
    int status = 0;
    ASSERT_TRUE(daemon_start(2, argv.data(), calibration_path(), options, stdout, stderr, status));
    const uint64_t t0 = vplat::now_us();
    uint64_t raised = 0;
    while (vplat::now_us() < t0 + 2500000u) {
        ASSERT_EQ(raise(SIGUSR1), 0);
        ++raised;
        daemon_step(options);
    }
    while (vplat::now_us() < t0 + 5000000u) daemon_step(options);
    const uint64_t late = vplat::now_us();
    ASSERT_EQ(raise(SIGUSR1), 0);
    daemon_step(options);
    remove_diag_signal();

    std::vector<uint64_t> times;
    std::vector<uint64_t> answered;
    std::vector<std::string> service_lines;
    size_t diag_lines = 0;
    for (const Event& e : recorder_.events) {
        if (e.type != Event::kLog) continue;
        if (e.message.rfind("[tq5046w] diag: ", 0) != 0) {
            service_lines.push_back(std::to_string(e.t) + " " + e.message);
            continue;
        }
        ++diag_lines;
        unsigned n = 0;
        if (std::sscanf(e.message.c_str(), "[tq5046w] diag: status for %u signal", &n) == 1) {
            times.push_back(e.t);
            answered.push_back(n);
        }
    }
    ASSERT_EQ(times.size(), 5u);  // at 0, 1, 2 s, the rest of the storm at 3 s, the late one
    EXPECT_EQ(diag_lines, 7u * times.size());
    EXPECT_LT(times[0] - t0, 1000u);
    for (size_t i = 1; i + 1 < times.size(); ++i) {
        EXPECT_GE(times[i] - times[i - 1], kDiagBlockGapUs) << i;
        EXPECT_LT(times[i] - times[i - 1], kDiagBlockGapUs + 1000u) << i;
    }
    EXPECT_EQ(times.back(), late);
    EXPECT_EQ(answered.back(), 1u);
    uint64_t total = 0;
    for (size_t i = 0; i + 1 < answered.size(); ++i) total += answered[i];
    EXPECT_EQ(total, raised);
    EXPECT_EQ(answered[0], 1u);

    // The same run without the option, and no signals.
    const std::vector<Event> postures_with = postures();
    fresh(vplat::kDefaultStartUs);
    start_ok();
    while (vplat::now_us() <= late) service_step();
    std::vector<std::string> plain_lines;
    for (const Event& e : recorder_.events) {
        if (e.type == Event::kLog) plain_lines.push_back(std::to_string(e.t) + " " + e.message);
    }
    EXPECT_EQ(service_lines, plain_lines);
    ASSERT_EQ(postures().size(), postures_with.size());
    for (size_t i = 0; i < postures_with.size(); ++i) {
        EXPECT_EQ(postures()[i].t, postures_with[i].t);
        EXPECT_EQ(std::memcmp(&postures()[i].record, &postures_with[i].record,
                              sizeof(PostureRecord)),
                  0);
    }
}

}  // namespace
}  // namespace looptest
