// compassd's options and the diagnostics block of --diag-signal: the options leave the daemon as
// it was unless asked, the SIGUSR1 handler only raises a request, and the block read after a
// run at a 230 ms delay names the pauses that keep the collection from growing.
#include <gtest/gtest.h>

#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "calib/cal_diag.h"
#include "loop_fixture.h"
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

TEST(DaemonArgs, TheSignalOnlyRaisesARequest) {
    EXPECT_FALSE(take_diag_request());
    ASSERT_TRUE(install_diag_signal());
    ASSERT_EQ(raise(SIGUSR1), 0);  // would end the process without the handler
    EXPECT_TRUE(take_diag_request());
    EXPECT_FALSE(take_diag_request());  // once per signal
    signal(SIGUSR1, SIG_DFL);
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
    service_log_diagnostics();
    const std::vector<std::string> m = messages();
    ASSERT_EQ(m.size(), 5u);
    for (const std::string& line : m) {
        EXPECT_EQ(line.rfind("[tq5046w] diag: ", 0), 0u) << line;
        EXPECT_EQ(line.back(), '\n') << line;
    }
    EXPECT_EQ(m[0].rfind("[tq5046w] diag: accuracy 0; offset 0.000 0.000 0.000 uT; matrix 1.0000 ",
                         0),
              0u)
        << m[0];
    EXPECT_EQ(m[1], "[tq5046w] diag: attempts 0: success 0 (installed 0), sphere-failed 0, "
                    "ellipsoid-failed 0, gate-refused 0\n");
    EXPECT_NE(m[3].find("collection "), std::string::npos);
    EXPECT_NE(m[3].find(" of 20 held (at most 1)"), std::string::npos) << m[3];
    EXPECT_NE(m[4].find("pause " + std::to_string(c.restarts_pause) + ", rate 0\n"),
              std::string::npos)
        << m[4];
}

}  // namespace
}  // namespace looptest
