// compass-sim as a tool a person can trust with their files and a script can rely on: files
// that clash are refused before anything is written, a failed run leaves every output as it
// was, '-' is standard output, --check and --json make it a gate, the bounds of a script, and
// the report's answer to "why does it not calibrate?".
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/json.h"
#include "tests/tools/sim/process.h"

namespace {

class SimFiles : public ::testing::Test {
protected:
    simtest::ProcessResult sim(const std::vector<std::string>& args) {
        std::vector<std::string> argv =
            simtest::command_line(COMPASS_TOOL_EMULATOR, COMPASS_SIM_PATH);
        argv.insert(argv.end(), args.begin(), args.end());
        return simtest::run_process(argv, {"TMPDIR=" + dir_.path()}, dir_.path());
    }
    std::string file(const std::string& name, const std::string& content) {
        const std::string p = dir_.file(name);
        EXPECT_TRUE(simtest::write_file(p, content));
        return p;
    }
    std::vector<std::string> listing() const {
        std::vector<std::string> names = simtest::list_dir(dir_.path());
        std::sort(names.begin(), names.end());
        return names;
    }

    simtest::TempDir dir_;
};

bool has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

TEST_F(SimFiles, OutputsThatClashAreRefusedBeforeAnythingIsWritten) {
    const std::string csv = file("run.csv", "old rows\n");
    const std::string plot = dir_.file("run.svg");
    ASSERT_EQ(::link(csv.c_str(), plot.c_str()), 0);  // one file, two names
    const std::string cal = file("cal", "old calibration");
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    const Case cases[] = {
        {{"--csv", csv, "--plot", plot},
         "--csv '" + csv + "' is the same file as --plot '" + plot + "'"},
        {{"--json", cal, "--calibration", cal},
         "--json '" + cal + "' is the same file as --calibration '" + cal + "'"},
        {{"--csv", "-", "--json", "-"}, "--csv (standard output) is the same file as --json "
                                        "(standard output)"},
        {{"--script", cal, "--calibration", dir_.path() + "/./cal"},
         "--calibration '" + dir_.path() + "/./cal' is the same file as --script '" + cal + "'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.err);
        const simtest::ProcessResult r = sim(c.args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "compass-sim: " + c.err + "\n");
    }
    EXPECT_EQ(simtest::read_file(csv), "old rows\n");
    EXPECT_EQ(simtest::read_file(cal), "old calibration");
    EXPECT_EQ(listing(), (std::vector<std::string>{"cal", "run.csv", "run.svg"}));
}

TEST_F(SimFiles, AFailedRunLeavesEveryOutputAsItWas) {
    const std::string csv = file("run.csv", "old rows\n");
    const std::string json = file("run.json", "{}\n");
    const std::vector<std::vector<std::string>> failing = {
        {"--csv", csv, "--json", json, "--bogus"},
        {"--csv", csv, "--json", json, "--duration", "x"},
        {"--csv", csv, "--plot", dir_.path() + "/missing/run.svg"},
        {"--csv", csv, "--calibration", dir_.path() + "/missing/cal"},
    };
    for (const std::vector<std::string>& args : failing) {
        SCOPED_TRACE(args.back());
        const simtest::ProcessResult r = sim(args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");  // refused before the run: no report either
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n') <= 2, true) << r.err;
    }
    EXPECT_EQ(sim(failing[2]).err, "compass-sim: --plot: cannot write '" + dir_.path() +
                                       "/missing/run.svg': No such file or directory\n");
    EXPECT_EQ(sim(failing[3]).err, "compass-sim: calibration file '" + dir_.path() +
                                       "/missing/cal' cannot be created: No such file or "
                                       "directory\n");
    EXPECT_EQ(simtest::read_file(csv), "old rows\n");
    EXPECT_EQ(simtest::read_file(json), "{}\n");
    EXPECT_EQ(listing(), (std::vector<std::string>{"run.csv", "run.json"}));

    // A run that succeeds replaces both, and leaves no temporary file behind.
    const simtest::ProcessResult r =
        sim({"--duration", "5", "--no-reference", "--csv", csv, "--json", json});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(simtest::read_file(csv).rfind("t_us,true_azimuth,", 0), 0u);
    EXPECT_EQ(simtest::read_file(json).rfind("{\n  \"schema\": \"compass-run-report\",", 0), 0u);
    EXPECT_EQ(listing(), (std::vector<std::string>{"run.csv", "run.json"}));
}

// The calibration file is judged before the run by the loader's own open: a path the service
// would not load is refused at once, in script and in scenario mode. A plain open once waited
// on a FIFO for ever, and took a link that the service then refuses to load (and replaces).
TEST_F(SimFiles, ACalibrationPathTheServiceWouldNotLoadIsRefusedAtOnce) {
    const std::string script = file("script", "delay 20\nrun 1s\n");
    const std::string fifo = dir_.file("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string good = file("good", "1000 0 0 0 1000 0 0 0 1000 0 0 0 3000");
    const std::string link = dir_.file("link");
    ASSERT_EQ(symlink(good.c_str(), link.c_str()), 0);
    const struct {
        std::string path;
        std::string what;
    } files[] = {
        {fifo, "a FIFO"},
        {link, "a symbolic link, which the service does not follow"},
    };
    for (const auto& f : files) {
        for (const std::vector<std::string>& mode :
             {std::vector<std::string>{"--script", script}, std::vector<std::string>{"--duration", "5"}}) {
            SCOPED_TRACE(f.path + " " + mode[0]);
            std::vector<std::string> args = mode;
            args.insert(args.end(), {"--calibration", f.path});
            const simtest::ProcessResult r = sim(args);
            ASSERT_FALSE(r.timed_out);
            EXPECT_EQ(r.status, 2);
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(r.err, "compass-sim: calibration file '" + f.path +
                                 "': not a regular file (" + f.what +
                                 "): the service would not load it\n");
        }
    }
    EXPECT_EQ(simtest::read_file(good), "1000 0 0 0 1000 0 0 0 1000 0 0 0 3000");
    char target[4096] = {};
    ASSERT_GT(readlink(link.c_str(), target, sizeof target - 1), 0);
    EXPECT_EQ(std::string(target), good);
}

TEST_F(SimFiles, DashIsStandardOutputAndTheReportMovesToStandardError) {
    const simtest::ProcessResult r = sim({"--duration", "3", "--no-reference", "--csv", "-"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.rfind("t_us,true_azimuth,true_pitch,true_roll,azimuth,pitch,roll,mag_x,mag_y,"
                          "mag_z,accuracy,status\n",
                          0),
              0u);
    EXPECT_EQ(r.err.rfind("compass-sim: scenario figure8 (3.0 s)", 0), 0u) << r.err;
}

// The CSV's accuracy is the algorithm's, the status the record's: they differ until the
// accuracy was first nonzero (a flat spin never gets there, and its records read 1).
TEST_F(SimFiles, CsvKeepsAccuracyAndStatusApart) {
    const simtest::ProcessResult r =
        sim({"--scenario", "flat-spin", "--duration", "8", "--no-reference", "--csv", "-"});
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string last = r.out.substr(r.out.rfind('\n', r.out.size() - 2) + 1);
    EXPECT_EQ(last.substr(last.size() - 5), ",0,1\n") << last;
}

// The report's JSON, parsed and held to the schema of docs/tools-reference.md.
testjson::Value report_json(const std::string& path) {
    testjson::Value doc;
    EXPECT_EQ(testjson::schema_report(simtest::read_file(path), true, doc), "") << path;
    return doc;
}

const testjson::Value* check_of(const testjson::Value& doc, const std::string& name) {
    for (const testjson::Value& c : doc.get("checks")->items)
        if (c.get("name")->text == name) return &c;
    return nullptr;
}

TEST_F(SimFiles, CheckAndJsonGateARun) {
    const std::string pass_json = dir_.file("pass.json");
    simtest::ProcessResult r =
        sim({"--check", "--require-accuracy", "3", "--no-reference", "--json", pass_json});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    testjson::Value j = report_json(pass_json);
    EXPECT_TRUE(j.get("checks_pass")->boolean);
    EXPECT_EQ(j.at("obstacle.name")->text, "none");
    EXPECT_EQ(j.at("obstacle.sentence")->type, testjson::Value::Type::kNull);
    EXPECT_EQ(j.at("calibration.source")->text, "installed");
    EXPECT_EQ(j.at("calibration.full_installations")->number, 3.0);
    // The one time base: the accuracy and the installation from the run's start.
    EXPECT_EQ(j.at("accuracy.reached_s.3")->number, j.at("calibration.first_full_s")->number);
    EXPECT_NEAR(j.get("open_at_s")->number, 1.0037, 1e-9);
    const testjson::Value* rate = check_of(j, "record-rate");
    ASSERT_NE(rate, nullptr);
    EXPECT_EQ(rate->get("verdict")->text, "pass");
    EXPECT_EQ(rate->get("measured")->number, 100.0);
    EXPECT_EQ(rate->get("unit")->text, "%");
    EXPECT_EQ(rate->at("limit.min")->number, 90.0);
    EXPECT_EQ(rate->at("limit.max")->number, 220.0);
    EXPECT_EQ(check_of(j, "accuracy")->get("measured")->number, 3.0);
    // Every attempt with its fit quality: on this device the residual is the sensor's noise
    // (0.4 uT per axis), the radius within the accepted radii.
    const testjson::Value& first = j.at("attempts.each")->items.at(0);
    EXPECT_TRUE(first.get("accepted")->boolean);
    EXPECT_EQ(first.get("check")->type, testjson::Value::Type::kNull);
    EXPECT_EQ(first.get("fit")->text, "candidate");
    EXPECT_LT(first.get("residual_ut")->number, 1.0);
    EXPECT_EQ(first.get("radius_accepted_ut")->items.at(0).number, 25.0);
    EXPECT_EQ(first.get("radius_accepted_ut")->items.at(1).number, 60.0);

    // A flat spin never calibrates: the accuracy required is never reached, and what could
    // not be evaluated says so, each on a line of its own.
    const std::string flat_json = dir_.file("flat.json");
    r = sim({"--scenario", "flat-spin", "--duration", "20", "--no-reference",
             "--require-accuracy", "1", "--json", flat_json});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              "compass-sim: check not evaluated: field-error: never calibrated\n"
              "compass-sim: check not evaluated: mounting: the device did not tilt enough to "
              "tell the layouts apart\n"
              "compass-sim: check failed: accuracy: measured 0, limit >= 1\n");
    EXPECT_TRUE(has(r.out, "\n  Obstacle barely-tilted: the device barely tilted: ")) << r.out;
    j = report_json(flat_json);
    for (const char* level : {"1", "2", "3"})
        EXPECT_EQ(j.at("accuracy.reached_s")->get(level)->type, testjson::Value::Type::kNull);
    EXPECT_EQ(j.at("obstacle.name")->text, "barely-tilted");
    EXPECT_EQ(j.at("obstacle.code")->number, 8.0);
    EXPECT_EQ(j.at("heading_after.rms")->type, testjson::Value::Type::kNull);
    const testjson::Value* field = check_of(j, "field-error");
    EXPECT_EQ(field->get("verdict")->text, "not-evaluated");
    EXPECT_EQ(field->get("measured")->type, testjson::Value::Type::kNull);
    EXPECT_EQ(field->at("limit.max")->number, 15.0);

    // Without a required accuracy the never-calibrated run passes the gate, unless a check
    // that could not be evaluated is to fail it.
    EXPECT_EQ(sim({"--scenario", "flat-spin", "--duration", "20", "--no-reference", "--check"}).status, 0);
    r = sim({"--scenario", "flat-spin", "--duration", "20", "--no-reference", "--check", "--strict"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(has(r.err, "compass-sim: check not evaluated (a failure with --strict): "
                           "field-error: never calibrated\n"))
        << r.err;

    // A noisy magnetometer fails the check of the field lying still, and the line says by how
    // much.
    r = sim({"--mag-noise", "20", "--no-reference", "--check"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(has(r.out, "FAIL  still-noise")) << r.out;
    EXPECT_TRUE(has(r.err, "compass-sim: check failed: still-noise: measured ")) << r.err;
    EXPECT_TRUE(has(r.err, " uT, limit <= 1.5 uT\n")) << r.err;
    // Without --check the same run is reported with status 0.
    EXPECT_EQ(sim({"--mag-noise", "20", "--no-reference"}).status, 0);
}

// At a delay above 200 ms every cycle counts as a pause and restarts the collection.
TEST_F(SimFiles, ASlowDelayNamesThePauses) {
    simtest::ProcessResult r = sim({"--delay", "230", "--duration", "120", "--no-reference"});
    EXPECT_EQ(r.status, 0) << r.err;
    // The sentence is wrapped, its lines continued with an indent of four.
    for (size_t at = r.out.find("\n    "); at != std::string::npos; at = r.out.find("\n    ", at))
        r.out.replace(at, 5, " ");
    EXPECT_TRUE(has(r.out, "  attempts          0: 0 accepted, 0 refused\n")) << r.out;
    EXPECT_TRUE(has(r.out, "  Obstacle pauses: the collection was restarted by ")) << r.out;
    EXPECT_TRUE(has(r.out, " pauses of more than 200 ms between cycles (a delay above 200 ms "
                           "makes every cycle one), so it never held more than 1 of 20 "
                           "samples.\n"))
        << r.out;
}

TEST_F(SimFiles, UsageErrorsSayWhatIsWrong) {
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    const Case cases[] = {
        {{"--plot", "run.png"},
         "--plot: the plot is an SVG picture; name the file *.svg, not 'run.png'"},
        {{"--duration", "1"},
         "--duration: the run must last beyond the opening of the sensor at 1.004 s (--open-at)"},
        {{"--open-at", "5", "--duration", "2"},
         "--open-at: the sensor must open before the run ends (2.0 s)"},
        {{"--require-accuracy", "4"}, "--require-accuracy: expected an integer from 1 to 3, got '4'"},
        {{"--field", std::string(500, '9')},
         "--field: expected a number from 1 to 1000, got '" + std::string(40, '9') + "...'"},
        {{"--scenario", "fl\x01t"},
         "--scenario: unknown scenario 'fl\\x01t' (--list shows the scenarios)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.err);
        const simtest::ProcessResult r = sim(c.args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, "compass-sim: " + c.err + "\nTry 'compass-sim --help'.\n");
    }
    EXPECT_EQ(sim({"--version"}).out, std::string("compass-sim ") + COMPASS_PROJECT_VERSION + "\n");
    EXPECT_EQ(sim({"--script", "x", "--version"}).out,
              std::string("compass-sim ") + COMPASS_PROJECT_VERSION + "\n");
}

TEST_F(SimFiles, ScriptsAreBounded) {
    struct Case {
        std::string script;
        std::string err;
    };
    const Case cases[] = {
        // With the sensor closed an unbounded run would write a log line every period.
        {"open 0\nrun 18446744073709551615us\n",
         "line 2: run: the script's runs would last longer than 3600 s of virtual time in all "
         "(the limit)"},
        {"run 1800s\nrun 1800s\nrun 1us\n",
         "line 3: run: the script's runs would last longer than 3600 s of virtual time in all "
         "(the limit)"},
        {"# " + std::string(5000, 'x') + "\n", "line 1: line longer than 4096 characters"},
        {"fail " + std::string(3000, 'A') + "\n",
         "line 1: unknown driver command '" + std::string(40, 'A') + "...'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.err.substr(0, 60));
        const simtest::ProcessResult r = sim({"--script", file("s.txt", c.script)});
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");  // nothing ran
        EXPECT_EQ(r.err, "compass-sim: " + c.err + "\n");
    }
    // The whole hour is allowed: the start and layout lines, then one line per 10 ms period
    // (no delay is read while the sensor is closed).
    const simtest::ProcessResult r =
        sim({"--script", file("ok.txt", "open 0\nrun 1800s\nrun 1800s\n")});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 2 + 360000);
}

// Every option the help texts name is in docs/tools-reference.md, and so is every exit status
// they give.
TEST_F(SimFiles, HelpAndTheReferenceAgree) {
    const char* root = std::getenv("COMPASS_SOURCE_DIR");
    ASSERT_NE(root, nullptr);
    const std::string doc = simtest::read_file(std::string(root) + "/docs/tools-reference.md");
    ASSERT_FALSE(doc.empty());
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--help"}, std::vector<std::string>{"--script", "x", "--help"},
          std::vector<std::string>{"--replay", "x", "--help"},
          std::vector<std::string>{"--grid", "--help"}}) {
        const std::string help = sim(args).out;
        ASSERT_NE(help.find("Exit status:"), std::string::npos);
        for (size_t at = help.find("--"); at != std::string::npos; at = help.find("--", at + 2)) {
            size_t end = at + 2;
            while (end < help.size() && (std::islower(static_cast<unsigned char>(help[end])) ||
                                         help[end] == '-')) {
                ++end;
            }
            const std::string option = help.substr(at, end - at);
            if (option.size() > 2) {
                EXPECT_TRUE(has(doc, "`" + option)) << option;
            }
        }
    }
}

// The scenario CSV's rows without the true angles (columns 2 to 4), as a replay writes them.
std::string without_truth(const std::string& csv) {
    std::string out;
    size_t start = 0;
    while (start < csv.size()) {
        const size_t end = csv.find('\n', start);
        const std::string row = csv.substr(start, end - start);
        std::string kept;
        size_t from = 0;
        for (int k = 0;; ++k) {
            const size_t comma = row.find(',', from);
            if (k < 1 || k > 3) {
                kept += (kept.empty() ? "" : ",") +
                        row.substr(from, comma == std::string::npos ? std::string::npos
                                                                    : comma - from);
            }
            if (comma == std::string::npos) break;
            from = comma + 1;
        }
        out += kept + "\n";
        start = end + 1;
    }
    return out;
}

// --heading and --symmetric-sfi in every mode, anywhere on the command line.
TEST_F(SimFiles, HeadingAndSymmetricSfiInEveryMode) {
    // Scenario: the report names both; the option may stand anywhere.
    const std::vector<std::string> run = {"--duration", "12", "--no-reference"};
    simtest::ProcessResult exact = sim(run);
    std::vector<std::string> args = run;
    args.insert(args.begin() + 1, "--heading=established");
    const simtest::ProcessResult established = sim(args);
    EXPECT_EQ(established.status, 0) << established.err;
    args = run;
    args.insert(args.end(), {"--heading", "established"});
    EXPECT_EQ(sim(args).out, established.out);
    EXPECT_TRUE(has(exact.out, "seed 1, exact heading\n")) << exact.out;
    EXPECT_TRUE(has(established.out, "seed 1, established heading\n")) << established.out;
    EXPECT_TRUE(has(exact.out, "(matrix as stored)\n"));
    EXPECT_TRUE(has(sim({"--symmetric-sfi", "--duration", "12", "--no-reference"}).out,
                    "(symmetric factor)\n"));

    // Script: a device tilted both ways.
    const std::string script = file("tilted.txt",
                                    "layout 6\ndelay 100\nacc 19b 2b2 2a2\nmag 30a 5d 3d8\n"
                                    "run 3s\n");
    const simtest::ProcessResult script_exact = sim({"--script", script});
    const simtest::ProcessResult script_established =
        sim({"--script", script, "--heading", "established"});
    EXPECT_EQ(script_established.status, 0) << script_established.err;
    EXPECT_NE(script_established.out, script_exact.out);
    EXPECT_EQ(sim({"--heading", "established", "--script", script}).out, script_established.out);
    EXPECT_EQ(sim({"--heading", "exact", "--script", script}).out, script_exact.out);

    // Replay: a capture taken with the established heading replays to its records with it.
    const std::string capture = dir_.file("run.capture");
    const std::string sim_csv = dir_.file("sim.csv");
    ASSERT_EQ(sim({"--duration", "6", "--no-reference", "--heading", "established", "--capture",
                   capture, "--csv", sim_csv})
                  .status,
              0);
    const std::string replay_csv = dir_.file("replay.csv");
    simtest::ProcessResult r =
        sim({"--replay", capture, "--heading", "established", "--csv", replay_csv});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(simtest::read_file(replay_csv), without_truth(simtest::read_file(sim_csv)));
    const std::string replay_exact_csv = dir_.file("replay-exact.csv");
    EXPECT_EQ(sim({"--replay", capture, "--csv", replay_exact_csv}).status, 0);
    EXPECT_NE(simtest::read_file(replay_exact_csv), simtest::read_file(replay_csv));

    // Grid: the exact form is the pull alone, the established one far off.
    r = sim({"--heading", "established", "--grid"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.rfind("compass-sim: static grid, established heading\n", 0), 0u) << r.out;
    EXPECT_TRUE(has(r.out, "median 3.39, p95 37.39, max 66.36\n")) << r.out;
    r = sim({"--grid"});
    EXPECT_TRUE(has(r.out, "median 2.14, p95 2.15, max 2.15\n")) << r.out;

    const struct {
        std::vector<std::string> args;
        std::string err;
        std::string try_help;
    } errors[] = {
        {{"--scenario", "tumble", "--heading"}, "option '--heading' needs a value (exact or established)",
         "compass-sim --help"},
        {{"--heading", "up"}, "option '--heading': expected exact or established, got 'up'",
         "compass-sim --help"},
        {{"--script", script, "--symmetric-sfi=1"}, "option '--symmetric-sfi' takes no value",
         "compass-sim --help"},
        {{"--heading", "exact", "--scenario", "tumble", "--heading=established"},
         "option '--heading' given twice", "compass-sim --help"},
        {{"--grid", "--script", script}, "--grid excludes --replay and --script",
         "compass-sim --help"},
        {{"--grid", "--seed", "3"}, "unknown option '--seed'", "compass-sim --help"},
    };
    for (const auto& e : errors) {
        SCOPED_TRACE(e.err);
        r = sim(e.args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "compass-sim: " + e.err + "\nTry '" + e.try_help + "'.\n");
    }
}

}  // namespace
