// One command-line convention for the four programs (core/usage.h, tools/common/cli.h): each
// refuses a mistake in the same words, with the Try line and status 2; names a path quoted;
// takes '-' for standard input or output wherever a file is read or written, and says why where
// it cannot; and names the option that would replace an existing file. The table holds
// compass-sim (in each of its modes), compass-replay, compass-calfile and compassd to it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/tools/sim/process.h"

namespace {

struct Program {
    const char* name;
    const char* path;
};

const Program kSim{"compass-sim", COMPASS_SIM_PATH};
const Program kReplay{"compass-replay", COMPASS_REPLAY_PATH};
const Program kCalfile{"compass-calfile", COMPASS_CALFILE_PATH};
#ifdef COMPASSD_PATH
const Program kDaemon{"compassd", COMPASSD_PATH};
#else
const Program kDaemon{"compassd", ""};  // not built for this target: its rows are skipped
#endif

std::string usage(const Program& p, const std::string& message) {
    return std::string(p.name) + ": " + message + "\nTry '" + p.name + " --help'.\n";
}

TEST(CommandLine, EveryProgramSpeaksTheSameConvention) {
    simtest::TempDir dir;
    const std::string source = std::getenv("COMPASS_SOURCE_DIR");
    const std::string capture = source + "/docs/examples/short.capture";
    const std::string trace = source + "/docs/examples/tumble.trace";
    const std::string script = source + "/docs/examples/level-nw.script";
    const std::string cal = source + "/docs/examples/zrn_cali";
    const std::string existing = dir.file("existing.capture");
    ASSERT_TRUE(simtest::write_file(existing, "keep\n"));
    const std::string missing = dir.path() + "/missing";

    struct Case {
        const Program& program;
        std::vector<std::string> args;
        std::string err;          // standard error, exactly
        int status;
        std::string input;        // standard input's file, "" none
        std::string out_begins;   // the start of standard output ("" for none at all)
    };
    // A command line refused with status 2, and one that reads standard input and succeeds.
    auto refused = [](const Program& p, std::vector<std::string> args, std::string err) {
        return Case{p, std::move(args), std::move(err), 2, "", ""};
    };
    auto reads = [](const Program& p, std::vector<std::string> args, std::string input,
                    std::string out) {
        return Case{p, std::move(args), "", 0, std::move(input), std::move(out)};
    };
    const Case cases[] = {
        // An unknown option, in every program and every mode of compass-sim; quoted and escaped.
        refused(kSim, {"--frob"}, usage(kSim, "unknown option '--frob'")),
        refused(kSim, {"--script", script, "--frob"}, usage(kSim, "unknown option '--frob'")),
        refused(kSim, {"--replay", capture, "--frob"}, usage(kSim, "unknown option '--frob'")),
        refused(kReplay, {"--frob"}, usage(kReplay, "unknown option '--frob'")),
        refused(kCalfile, {"--frob"}, usage(kCalfile, "unknown option '--frob'")),
        refused(kDaemon, {"--frob"}, usage(kDaemon, "unknown option '--frob'")),
        refused(kReplay, {"--\x1b[2J"}, usage(kReplay, "unknown option '--\\x1b[2J'")),
        // A name is matched whole, never as a prefix of a longer one.
        refused(kReplay, {"--calibrationx", "f"}, usage(kReplay, "unknown option '--calibrationx'")),
        refused(kCalfile, {"-x", "f"}, usage(kCalfile, "unknown option '-x'")),
        // An option without its value, as the last argument or after '='.
        refused(kSim, {"--json"}, usage(kSim, "option '--json' needs a value")),
        refused(kSim, {"--script"}, usage(kSim, "option '--script' needs a value")),
        refused(kSim, {"--replay"}, usage(kSim, "option '--replay' needs a value")),
        refused(kReplay, {"--events="}, usage(kReplay, "option '--events' needs a value")),
        refused(kDaemon, {"--capture"}, usage(kDaemon, "option '--capture' needs a value")),
        // One value each: a second is refused, not taken.
        refused(kSim, {"--seed", "1", "--seed=2"}, usage(kSim, "option '--seed' given twice")),
        refused(kSim, {"--replay", capture, "--csv", "a.csv", "--csv", "b.csv"},
         usage(kSim, "option '--csv' given twice")),
        refused(kSim, {"--script", script, "--script", script}, usage(kSim, "option '--script' given twice")),
        refused(kReplay, {"--events", "a", "--events", "b"}, usage(kReplay, "option '--events' given twice")),
        refused(kDaemon, {"--capture", "a", "--capture", "b"}, usage(kDaemon, "option '--capture' given twice")),
        // A value given to a flag.
        refused(kSim, {"--check=yes"}, usage(kSim, "option '--check' takes no value")),
        refused(kReplay, {"--summary=1"}, usage(kReplay, "option '--summary' takes no value")),
        refused(kCalfile, {"--help=1"}, usage(kCalfile, "option '--help' takes no value")),
        refused(kDaemon, {"--diag-signal=1"}, usage(kDaemon, "option '--diag-signal' takes no value")),
        // One operand only.
        refused(kReplay, {"a", "b"}, usage(kReplay, "extra argument 'b' (one TRACE only)")),
        refused(kCalfile, {"a", "b"}, usage(kCalfile, "extra argument 'b' (one FILE only)")),
        refused(kCalfile, {}, usage(kCalfile, "no FILE given")),
        // '-' where a file cannot be standard input or output, and why.
        refused(kSim, {"--calibration", "-"},
         usage(kSim, "option '--calibration' cannot be '-': the calibration file is read and "
                     "saved as a file; name one")),
        refused(kReplay, {"--calibration", "-"},
         usage(kReplay, "option '--calibration' cannot be '-': the calibration file is read and "
                        "saved as a file; name one")),
        refused(kDaemon, {"--capture", "-"},
         usage(kDaemon, "option '--capture' cannot be '-': a capture goes into a file, to be "
                        "replayed; name a file")),
        // '-' where it can: standard input.
        reads(kSim, {"--script", "-"}, script, "1000000000 log I [tq5046w] service start!!!\n"),
        reads(kSim, {"--replay", "-", "--summary"}, capture, "compass-sim: replay of standard input"),
        reads(kReplay, {"-"}, trace, "317.508209 "),
        reads(kCalfile, {"-"}, cal, "file:      standard input, 128 bytes read\n"),
        // A file that cannot be read: its path quoted, one line, no Try line.
        refused(kSim, {"--script", missing}, "compass-sim: cannot read '" + missing + "': No such file or directory\n"),
        refused(kSim, {"--replay", missing}, "compass-sim: cannot read '" + missing + "': No such file or directory\n"),
        refused(kReplay, {missing}, "compass-replay: cannot open trace '" + missing + "': No such file or directory\n"),
        // An existing file that an option would replace names that option.
        refused(kSim, {"--duration", "2", "--capture", existing},
         "compass-sim: cannot create capture file '" + existing +
             "': File exists (--capture-overwrite replaces it)\n"),
        refused(kDaemon, {"--capture", existing},
         "compassd: cannot create capture file '" + existing +
             "': File exists (--capture-overwrite replaces it)\n"),
    };
    for (const Case& c : cases) {
        std::string shown = c.program.name;
        for (const std::string& a : c.args) shown += " " + a;
        SCOPED_TRACE(shown);
        if (c.program.path[0] == '\0') continue;
        std::vector<std::string> argv = simtest::command_line(COMPASS_TOOL_EMULATOR, c.program.path);
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const simtest::ProcessResult r =
            simtest::run_process(argv, {"TMPDIR=" + dir.path(), "TZ=UTC"}, dir.path(), 60,
                                 dir.path(), c.input);
        ASSERT_FALSE(r.timed_out);
        EXPECT_EQ(r.status, c.status) << r.err;
        if (&c.program == &kDaemon && c.status != 0) {
            // The daemon's log goes to standard error too: its own line is the one that counts.
            std::string own;
            for (const std::string& l : simtest::split_lines(r.err))
                if (l.rfind("compassd: ", 0) == 0 || l.rfind("Try ", 0) == 0) own += l + "\n";
            EXPECT_EQ(own, c.err);
        } else {
            EXPECT_EQ(r.err, c.err);
        }
        if (c.out_begins.empty()) {
            EXPECT_EQ(r.out, "");
        } else {
            EXPECT_EQ(r.out.rfind(c.out_begins, 0), 0u) << r.out.substr(0, 200);
        }
    }
    EXPECT_EQ(simtest::read_file(existing), "keep\n");
}

}  // namespace
