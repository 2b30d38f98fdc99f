// compass-sim --script as the built tool: its output, its errors and exit statuses.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "service/service_internal.h"
#include "tests/tools/sim/process.h"
#include "tools/sim/sim_run.h"

namespace {

// Runs the built command-line tool as a separate process in script mode and checks what a user
// sees: standard output, standard error and the exit status. A test writes its script text into
// the fixture's temporary folder, passes the path to the tool and compares the captured result.
// The sample script is also run inside the test process, so the tool's output can be held to the
// same code called directly. The other tests cover refused scripts and command lines, the help
// text and the shortest cycle.
class CompassSim : public ::testing::Test {
protected:
    // The arguments go after whatever command_line() puts in front to start the tool. TMPDIR
    // points into the test's own folder, so a temporary file the tool leaves there shows up when a
    // test lists that folder.
    simtest::ProcessResult sim(const std::vector<std::string>& args) {
        std::vector<std::string> argv = simtest::command_line(COMPASS_TOOL_EMULATOR, COMPASS_SIM_PATH);
        argv.insert(argv.end(), args.begin(), args.end());
        return simtest::run_process(argv, {"TMPDIR=" + dir_.path()}, dir_.path());
    }
    std::string script(const std::string& text) {
        // The counter rises before use, giving script1.txt, script2.txt and so on, so a second
        // script in one test does not overwrite the first.
        const std::string path = dir_.file("script" + std::to_string(++scripts_) + ".txt");
        // EXPECT rather than ASSERT, because a fatal assertion returns without a value and cannot
        // stand in a function that returns a string.
        EXPECT_TRUE(simtest::write_file(path, text));
        return path;
    }

    simtest::TempDir dir_;
    int scripts_ = 0;
};

// The README's sample script.
const char kSample[] =
    "# A level device heading 315 degrees (north-west); the sensor is open from the start\n"
    "layout 6\n"
    "chipinfo DEMO1 rev2\n"
    "delay 100\n"
    "mag 2bc 2bc fffffc18\n"
    "acc 0 0 3e8\n"
    "run 1200ms\n"
    "# the platform closes the sensor for 300 ms\n"
    "open 0\n"
    "run 300ms\n"
    "open 1\n"
    "fail MSENSOR_IOCTL_READ_SENSORDATA\n"
    "run 200ms\n";

TEST_F(CompassSim, SampleScriptPrintsTheServicesEventsInOrder) {
    const std::string path = script(kSample);
    const simtest::ProcessResult r = sim({"--script", path});
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");

    // The very text of the script mode run in this process.
    FILE* out = std::tmpfile();
    FILE* err = std::tmpfile();
    ASSERT_EQ(simrun::run_script_mode(path.c_str(), nullptr, out, err), 0);
    // The stream was just written, so it must be repositioned before it may be read, and reading
    // has to begin at the first byte.
    std::fseek(out, 0, SEEK_SET);
    std::string expected;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, out)) > 0) expected.append(buf, n);
    std::fclose(out);
    std::fclose(err);
    EXPECT_EQ(r.out, expected);

    // Its log lines, all of them, exactly; 12 records before the block's cycle ends, and one
    // more after the reopening (the failed magnetometer read drops one cycle).
    std::vector<std::string> logs;
    size_t records = 0;
    size_t start = 0;
    while (start < r.out.size()) {
        const size_t end = r.out.find('\n', start);
        const std::string line = r.out.substr(start, end - start);
        if (line.find(" log ") != std::string::npos) logs.push_back(line);
        if (line.find(" posture ") != std::string::npos) ++records;
        start = end + 1;
    }
    // Comparing the whole vector makes a missing, extra or reordered log line fail. Times are in
    // microseconds from a start at 1000000000: with a 100 ms delay the twelfth cycle falls at
    // +1100 ms, where the version lines appear.
    EXPECT_EQ(logs, (std::vector<std::string>{
                        "1000000000 log I [tq5046w] service start!!!",
                        "1000000000 log I [tq5046w] layout = 6\\n",
                        "1001100000 log I [tq5046w] zrn algo: ECB10004-20170504\\n",
                        "1001100000 log I [tq5046w] zrn lib : ZRNSTD04-20170504\\n",
                        "1001100000 log I [tq5046w] version-date: DEMO1\\n",
                        "1001100000 log I [tq5046w] zrn odr: 10, layout: 6\\n",
                        "1001100000 log I [tq5046w] zrn accuracy: 0\\n",
                        "1001100000 log I [tq5046w] hdi_array: 0.000000 0.000000 0.000000\\n",
                        "1001100000 log I [tq5046w] sfi_array [x]: 1.000000 0.000000 0.000000\\n",
                        "1001100000 log I [tq5046w] sfi_array [y]: 0.000000 1.000000 0.000000\\n",
                        "1001100000 log I [tq5046w] sfi_array [z]: 0.000000 0.000000 1.000000\\n",
                        "1001200000 log I [tq5046w] Orientation sensor is not opened!!!\\n",
                        "1001300000 log I [tq5046w] Orientation sensor is not opened!!!\\n",
                        "1001400000 log I [tq5046w] Orientation sensor is not opened!!!\\n",
                        "1001500000 log E [tq5046w] ioctl fail: MSENSOR_IOCTL_READ_SENSORDATA!!!\\n",
                    }));
    // The closed 300 ms hold the cycles at +1200, +1300 and +1400 ms. Of the last 200 ms, the
    // cycle at +1500 ms loses its read and the one at +1600 ms gives record 13.
    EXPECT_EQ(records, 13u);
    // The private calibration file is gone with its directory.
    EXPECT_EQ(simtest::list_dir(dir_.path()).size(), 1u);  // only the script
}

TEST_F(CompassSim, ScriptErrorsStopBeforeAnythingRuns) {
    // The first two lines are valid and would produce output if run, so the empty output shows
    // that the whole script is parsed before its first command takes effect.
    const simtest::ProcessResult r = sim({"--script", script("delay 20\nrun 1s\nfial X\n")});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "compass-sim: line 3: unknown command 'fial'\n");
}

TEST_F(CompassSim, UsageErrorsExitWithTwo) {
    const std::string ok = script("run 1ms\n");
    const std::vector<std::vector<std::string>> cases = {
        {"--script"},
        {"--script", ok, "--calibration"},
        {"--script", ok, "--bogus"},
        {"--script", dir_.path() + "/missing.txt"},
    };
    for (const std::vector<std::string>& args : cases) {
        // In each case the last argument is the one at fault, so it labels the failure.
        SCOPED_TRACE(args.back());
        const simtest::ProcessResult r = sim(args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err.rfind("compass-sim: ", 0), 0u) << r.err;
    }
    EXPECT_EQ(sim({"--script", dir_.path() + "/missing.txt"}).err,
              "compass-sim: cannot read '" + dir_.path() + "/missing.txt': No such file or directory\n");
}

TEST_F(CompassSim, HelpDescribesTheScript) {
    // No file x is created here; status 0 shows that help is answered without needing a readable
    // script.
    const simtest::ProcessResult r = sim({"--script", "x", "--help"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("usage: compass-sim --script FILE [--calibration FILE]"), std::string::npos);
    EXPECT_NE(r.out.find("fail CMD [N|always]"), std::string::npos);
    EXPECT_NE(r.out.find("T posture r0 ... r9"), std::string::npos);
}

TEST_F(CompassSim, ADelayOfZeroRunsOneCyclePerMillisecond) {
    const simtest::ProcessResult r = sim({"--script", script("delay 0\nrun 5ms\n")});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    size_t records = 0;
    // Each search resumes one character past the last match, otherwise the same record would be
    // found again without end.
    for (size_t at = r.out.find(" posture "); at != std::string::npos;
         at = r.out.find(" posture ", at + 1)) {
        ++records;
    }
    EXPECT_EQ(records, 5u);  // at +0, +1, +2, +3 and +4 ms
}

}  // namespace
