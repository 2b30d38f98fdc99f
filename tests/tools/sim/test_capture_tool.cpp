// compass-sim --replay as the built tool: its command line, errors and exit statuses.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/json.h"
#include "tests/tools/sim/process.h"

namespace {

simtest::ProcessResult sim(simtest::TempDir& dir, const std::vector<std::string>& args) {
    std::vector<std::string> argv = simtest::command_line(COMPASS_TOOL_EMULATOR, COMPASS_SIM_PATH);
    argv.insert(argv.end(), args.begin(), args.end());
    return simtest::run_process(argv, {"TMPDIR=" + dir.path()}, dir.path());
}

size_t count_lines(const std::string& s) {
    size_t n = 0;
    for (char c : s) n += c == '\n';
    return n;
}

const char kCapture[] =
    "compassd-capture 1\n"
    "start 1000000000\n"
    "calibration none\n"
    "opened gsensor\n"
    "opened msensor\n"
    "layout 6\n"
    "chipinfo DEMO\n"
    "clock 1000000000\n"
    "open 1\n"
    "delay 100\n"
    "mag 2bc 2bc fffffc18\n"
    "register 0 95\n"
    "acc 0 0 3e8\n"
    "posture\n"
    "clock 1000100000\n"
    "open 0\n";

TEST(CompassSimReplay, CommandLineAndExitStatuses) {
    simtest::TempDir dir;
    const std::string good = dir.file("good.capture");
    ASSERT_TRUE(simtest::write_file(good, std::string(kCapture) + "end\n"));
    const std::string cut = dir.file("cut.capture");
    ASSERT_TRUE(simtest::write_file(cut, kCapture));
    const std::string damaged = dir.file("damaged.capture");
    ASSERT_TRUE(simtest::write_file(damaged, std::string(kCapture) + "delay 2x\n"));
    const std::string csv = dir.file("out.csv");

    simtest::ProcessResult r = sim(dir, {"--replay", good, "--csv", csv});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.err.empty()) << r.err;
    EXPECT_EQ(r.out.rfind("1000000000 log I [tq5046w] service start!!!\n", 0), 0u) << r.out;
    EXPECT_NE(r.out.find("1000000000 posture "), std::string::npos);
    EXPECT_NE(r.out.find("1000100000 log I [tq5046w] Orientation sensor is not opened!!!\\n"),
              std::string::npos);
    EXPECT_EQ(count_lines(simtest::read_file(csv)), 2u);

    r = sim(dir, {"--replay", cut});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(count_lines(r.err), 1u);
    EXPECT_NE(r.err.find("without an end line"), std::string::npos) << r.err;

    const struct {
        std::vector<std::string> args;
        std::string says;
    } errors[] = {
        {{"--replay", damaged}, "'" + damaged + "': line 17: delay: '2x' is not a 32-bit integer"},
        {{"--replay", dir.path() + "/missing"}, "cannot read '" + dir.path() + "/missing'"},
        {{"--replay", good, "--plot", dir.path() + "/no/dir/plot.svg"}, "cannot write"},
        {{"--replay", good, "--bogus"}, "unknown option '--bogus'"},
        {{"--replay"}, "option '--replay' needs a value"},
        {{"--replay", good, "--script", good}, "--replay and --script exclude each other"},
    };
    for (const auto& e : errors) {
        SCOPED_TRACE(e.says);
        r = sim(dir, e.args);
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find("compass-sim: "), std::string::npos);
        EXPECT_NE(r.err.find(e.says), std::string::npos) << r.err;
        EXPECT_LE(count_lines(r.err), 2u) << r.err;  // the error, and where usage errors point
    }
    r = sim(dir, {"--replay", good, "--help"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.rfind("usage: compass-sim --replay CAPTURE", 0), 0u);
}

// A damaged line comes back short and escaped, and a line longer than any capture holds is
// refused where it passes the bound, not read whole: neither a huge message nor the capture's
// raw bytes (escape sequences) reach the terminal.
TEST(CompassSimReplay, LongAndDamagedLinesAreRefusedShortAndEscaped) {
    simtest::TempDir dir;
    const std::string file = dir.file("damaged.capture");
    const struct {
        std::string line;
        std::string says;
    } cases[] = {
        {"# " + std::string(1 << 20, 'c'), "line 3: line longer than 4096 characters"},
        {std::string(1 << 20, 'x'), "line 3: line longer than 4096 characters"},
        {"\x1b]0;title\x07" + std::string(3000, 'x'),
         "line 3: unknown line '\\x1b]0;title\\x07" + std::string(30, 'x') + "...'"},
        {"delay \x1b[2J" + std::string(100, '9'),
         "line 3: delay: '\\x1b[2J" + std::string(36, '9') + "...' is not a 32-bit integer"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.says);
        ASSERT_TRUE(simtest::write_file(file, "compassd-capture 1\nstart 1000000000\n" + c.line +
                                                  "\ncalibration none\n"));
        const simtest::ProcessResult r = sim(dir, {"--replay", file});
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, "compass-sim: '" + file + "': " + c.says + "\n");
    }
}

// The replay's summary as JSON on standard output, held to the schema the scenario's JSON is
// held to: the same keys wherever a figure exists on both paths, its times on the capture's
// clock, its checks those that need no truth, and --check naming the one that failed.
TEST(CompassSimReplay, TheJsonFollowsTheDocumentedSchemaAndTheGateNamesItsCheck) {
    simtest::TempDir dir;
    const std::string capture =
        std::string(std::getenv("COMPASS_SOURCE_DIR")) + "/docs/examples/short.capture";
    const simtest::ProcessResult r =
        sim(dir, {"--replay", capture, "--json", "-", "--require-accuracy", "3"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "compass-sim: check failed: accuracy: measured 2, limit >= 3\n");
    testjson::Value j;
    ASSERT_EQ(testjson::schema_report(r.out, false, j), "");  // nothing but the JSON
    EXPECT_EQ(j.get("mode")->text, "replay");
    EXPECT_EQ(j.get("tool")->text, "compass-sim");
    EXPECT_EQ(j.get("schema_version")->number, 1.0);
    EXPECT_EQ(j.get("open_at_s")->number, 1.0);  // the first cycle that found it open
    EXPECT_EQ(j.at("accuracy.reached_s")->get("3")->type, testjson::Value::Type::kNull);
    EXPECT_GT(j.at("accuracy.reached_s")->get("1")->number, j.get("open_at_s")->number);
    EXPECT_EQ(j.at("calibration.source")->text, "installed");
    // The first cycle's pause restarted nothing (its delay keeps the start-up rate of 10 Hz).
    EXPECT_EQ(j.at("collection.startup_handoffs")->number, 1.0);
    EXPECT_EQ(j.at("collection.restarts_pause")->number, 0.0);
    std::vector<std::string> names;
    for (const testjson::Value& c : j.get("checks")->items) names.push_back(c.get("name")->text);
    EXPECT_EQ(names, (std::vector<std::string>{"record-rate", "gaps", "first-record", "mounting",
                                               "accuracy"}));
    EXPECT_FALSE(j.get("checks_pass")->boolean);
}

}  // namespace
