// compass-replay run as a program: the golden trace, the trace commands' semantics compared
// between equivalent traces, and every kind of error.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/golden_record.h"
#include "tests/support/json.h"

namespace {

// Runs the compass-replay binary as a child process and compares its exit status, standard output
// and standard error with expected texts. The fixture gives each test its own folder; run writes
// the child's input there, starts the command words plus the test's arguments with the streams
// redirected to files, and returns a Result, while replay wraps it for trace text that must
// succeed. Many tests only check that two spellings of a trace print the same; others compare with
// golden files in kData. run and replay reuse the names stdin, stdout, stderr and trace, so a
// test's own files must allow for that.
const std::string kBinary = COMPASS_REPLAY_BINARY;
const std::string kData = COMPASS_REPLAY_DATA;

// The words that run the binary: the emulator's first in a cross build.
std::vector<std::string> command_words() {
    std::vector<std::string> words;
    const std::string emulator = COMPASS_REPLAY_EMULATOR;
    size_t start = 0;
    // Splits the emulator setting at '|', so a word may contain spaces. Empty pieces are dropped:
    // "a||b" gives a and b. After the last piece start is one past the end, which stops the loop;
    // an empty setting leaves the binary as the one word.
    while (start < emulator.size()) {
        const size_t bar = emulator.find('|', start);
        const size_t end = bar == std::string::npos ? emulator.size() : bar;
        if (end > start) words.push_back(emulator.substr(start, end - start));
        start = end + 1;
    }
    words.push_back(kBinary);
    return words;
}

using testfiles::read_file;
using testfiles::write_file;

// status stays -1 when the child could not be started or waited for, which matches none of the
// statuses the tests expect. 127 means that the child could not open its streams or run the
// binary; a tool stopped by the alarm in run ends as 128 + 14 = 142.
struct Result {
    int status = -1;  // exit status, or 128 + signal
    std::string out;
    std::string err;
};

// Each test has a folder of its own, made before it and removed after it, so tests can reuse the
// same file names without meeting each other's files.
class Replay : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = ::testing::TempDir() + "replay.XXXXXX";
        // mkdtemp replaces the X's in place, so it needs a writable buffer. dir_ is set only once
        // the folder exists, because TearDown removes whatever it names.
        ASSERT_NE(::mkdtemp(&pattern[0]), nullptr);
        dir_ = pattern;
    }
    void TearDown() override {
        const std::string cmd = "rm -rf '" + dir_ + "'";
        static_cast<void>(std::system(cmd.c_str()));
    }

    std::string path(const std::string& name) const { return dir_ + "/" + name; }

    // The names in the test's folder, sorted (no temporary file may be left behind).
    std::vector<std::string> simple_listing() const {
        std::vector<std::string> names;
        DIR* d = ::opendir(dir_.c_str());
        if (d == nullptr) return names;
        while (const dirent* e = ::readdir(d)) {
            const std::string n = e->d_name;
            if (n != "." && n != "..") names.push_back(n);
        }
        ::closedir(d);
        std::sort(names.begin(), names.end());
        return names;
    }

    // Runs the binary with args, standard input from `input`.
    Result run(const std::vector<std::string>& args, const std::string& input = "") {
        // Files rather than pipes carry the streams, so the child can print any amount without the
        // parent having to read along. The same three names serve each run: the child empties the
        // output files when it opens them, and the Result keeps copies of the texts.
        const std::string in = path("stdin");
        const std::string out = path("stdout");
        const std::string err = path("stderr");
        write_file(in, input);
        std::vector<std::string> words = command_words();
        words.insert(words.end(), args.begin(), args.end());
        std::vector<char*> argv;
        // argv points into the strings of words, so words must not change or go away until the
        // child has been started. execvp takes pointers to writable characters and a null pointer
        // at the end.
        for (std::string& w : words) argv.push_back(&w[0]);
        argv.push_back(nullptr);

        const pid_t pid = ::fork();
        if (pid == 0) {
            ::alarm(120);  // a tool that hangs ends, and its test fails, within two minutes
            const int fd0 = ::open(in.c_str(), O_RDONLY);
            const int fd1 = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            const int fd2 = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            // _exit and not exit: the child is a copy of the test program and must not flush the
            // parent's buffered output a second time or run its exit handlers.
            if (fd0 < 0 || fd1 < 0 || fd2 < 0) ::_exit(127);
            ::dup2(fd0, 0);
            ::dup2(fd1, 1);
            ::dup2(fd2, 2);
            ::execvp(argv[0], argv.data());
            ::_exit(127);
        }
        Result r;
        int wstatus = 0;
        if (pid < 0 || ::waitpid(pid, &wstatus, 0) != pid) return r;
        r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
        r.out = read_file(out);
        r.err = read_file(err);
        return r;
    }

    // Runs a trace given as text from a file argument; expects success.
    std::string replay(const std::string& trace) {
        // Writes over the same file on each call, so a test that also uses path("trace") must
        // write its own text after any call of replay that comes before its run.
        const std::string file = path("trace");
        write_file(file, trace);
        const Result r = run({file});
        // Expectations and not assertions, since ASSERT cannot be used in a function that returns
        // a value; a failed run still returns what it printed.
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        return r.out;
    }

    std::string dir_;
};

const std::string kGoldenTrace = kData + "/basic.trace";

// The options a help text names ("--x"), for comparing it with docs/tools-reference.md.
std::vector<std::string> options_named(const std::string& help) {
    std::vector<std::string> names;
    // A name is "--" followed by lower-case letters and dashes, so "--heading=exact" yields
    // --heading and a bare "--" yields nothing. An option named twice is listed twice, which only
    // repeats the lookup.
    for (size_t at = help.find("--"); at != std::string::npos; at = help.find("--", at + 2)) {
        size_t end = at + 2;
        while (end < help.size() &&
               (std::islower(static_cast<unsigned char>(help[end])) || help[end] == '-')) {
            ++end;
        }
        if (end > at + 2) names.push_back(help.substr(at, end - at));
    }
    return names;
}


// ---- The golden traces -----------------------------------------------------------------------

// The golden outputs of both heading forms: *.expected are the established service's, byte for
// byte; *.exact.expected those of the exact heading, the default.
struct Golden {
    const char* trace;
    const char* expected;
    std::vector<std::string> heading;  // the arguments that choose the form
};

// basic: the commands and the sample texts' edge cases. tumble: a run that calibrates itself,
// reaching accuracy 3 within the trace, so the whole calibration path runs through the tool.
const Golden kGoldens[] = {
    {"basic", "basic.expected", {"--heading", "established"}},
    {"basic", "basic.exact.expected", {}},
    {"tumble", "tumble.expected", {"--heading", "established"}},
    {"tumble", "tumble.exact.expected", {"--heading=exact"}},
};

// The replay prints data/EXPECTED, byte for byte; in record mode
// (tests/support/golden_record.h) a clean run's output is written over it first.
void expect_golden_output(const Result& r, const std::string& expected_name) {
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    const std::string path = kData + "/" + expected_name;
    if (golden::recording() && r.status == 0 && r.err.empty()) {
        EXPECT_EQ(golden::write_whole(path, r.out), "");
    }
    const std::string expected = read_file(path);
    // An empty golden would match a tool that prints nothing, so the test stops here instead of
    // comparing.
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(r.out, expected) << "for a deliberate change: scripts/regen_goldens.sh";
}

TEST_F(Replay, GoldenTracesByteForByteInBothForms) {
    for (const Golden& g : kGoldens) {
        SCOPED_TRACE(g.expected);
        std::vector<std::string> args = g.heading;
        args.push_back(kData + "/" + g.trace + ".trace");
        expect_golden_output(run(args), g.expected);
    }
}

// --heading is taken wherever it stands, once, and after "--" it is a TRACE.
TEST_F(Replay, HeadingAnywhereOnTheCommandLine) {
    const std::string established = read_file(kData + "/tumble.expected");
    const std::string trace = kData + "/tumble.trace";
    const std::string events = path("events");
    // Before and after the trace, before and after another option, joined with '=' or as two
    // words, and ahead of "--": each order must give the established output, not that of the
    // default form.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{trace, "--heading", "established"},
          std::vector<std::string>{"--events", events, "--heading=established", trace},
          std::vector<std::string>{trace, "--events", events, "--heading", "established"},
          std::vector<std::string>{"--heading", "established", "--", trace}}) {
        SCOPED_TRACE(args[0] + " " + args[1]);
        const Result r = run(args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, established);
    }
    Result r = run({"--", "--heading"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "compass-replay: cannot open trace '--heading': No such file or directory\n");
    // These mistakes end with the hint to --help, unlike the unopenable trace above, whose message
    // is one line. The value is matched with its case, and a second --heading is refused instead
    // of replacing the first.
    for (const auto& c : {std::pair<std::vector<std::string>, std::string>{
                              {trace, "--heading"}, "option '--heading' needs a value (exact or established)"},
                          {{"--heading", "Exact", trace},
                           "option '--heading': expected exact or established, got 'Exact'"},
                          {{"--heading=", trace}, "option '--heading': expected exact or established, got ''"},
                          {{"--heading", "exact", trace, "--heading", "established"},
                           "option '--heading' given twice"}}) {
        r = run(c.first);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "compass-replay: " + c.second + "\nTry 'compass-replay --help'.\n");
    }
}

// Three runs in a fixed order: the first creates the file, the second loads it, the third leaves
// it unused. Since saving must not change the output, the first run prints the plain golden text.
TEST_F(Replay, CalibrationFileIsSavedAndLoadedAtStartUp) {
    const std::string trace = kData + "/tumble.trace";
    const std::string expected = read_file(kData + "/tumble.exact.expected");
    const std::string cal = path("cal");

    // A missing file: the identity until the first full installation, which creates it.
    Result r = run({"--calibration", cal, trace});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, expected) << "saving changes no output";
    const std::string saved = read_file(cal);
    EXPECT_EQ(saved.size(), 128u);

    // The next run starts from the saved calibration: other outputs from the first sample on.
    r = run({"--calibration", cal, trace});
    EXPECT_EQ(r.status, 0) << r.err;
    ASSERT_FALSE(r.out.empty());
    // Comparing first lines shows that the file was loaded before the first sample: a calibration
    // made during the replay comes only after many samples.
    EXPECT_NE(r.out.substr(0, r.out.find('\n')), expected.substr(0, expected.find('\n')));

    // Without the option no file is used: the identity again.
    r = run({trace});
    EXPECT_EQ(r.out, expected);
}

// The diagnostics go to their own file: one line per attempt and per accuracy change, each
// naming the sample that caused it, while standard output stays byte for byte the same.
TEST_F(Replay, EventsFileExplainsEachAttempt) {
    const std::string expected = read_file(kData + "/tumble.exact.expected");
    const std::string events = path("events");
    Result r = run({"--events", events, kData + "/tumble.trace"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, expected);
    const std::string log = read_file(events);
    // The tumble's first attempt fills the 20-sample buffer with its 20th sample (index 19)
    // and installs a calibration.
    EXPECT_EQ(log.rfind("sample 19 attempt code 0 ", 0), 0u) << log;
    EXPECT_NE(log.find("change full accuracy 0->1"), std::string::npos);
    size_t lines = 0;
    for (char c : log) lines += (c == '\n');
    EXPECT_GE(lines, 3u);

    r = run({"--events", path("no-such-dir/events"), kData + "/tumble.trace"});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("no-such-dir/events"), std::string::npos) << r.err;
    // The events path is tried before the replay begins, so no sample line has been printed.
    EXPECT_EQ(r.out, "");
}

TEST_F(Replay, StandardInputWhenNoTraceOrDash) {
    const std::string expected = read_file(kData + "/basic.exact.expected");
    const std::string trace = read_file(kGoldenTrace);
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{}, std::vector<std::string>{"-"},
          std::vector<std::string>{"--", "-"}}) {
        SCOPED_TRACE(args.empty() ? "(none)" : args.back());
        const Result r = run(args, trace);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out, expected);
    }
}

TEST_F(Replay, OutputLineHasSeventeenFields) {
    const std::string out = replay("sample 0 0 3e8 0 4e2 0\n");
    ASSERT_FALSE(out.empty());
    ASSERT_EQ(out.back(), '\n');
    EXPECT_EQ(out.find('\n'), out.size() - 1) << "one line per sample";
    std::istringstream fields(out);
    std::vector<std::string> f;
    // Reading with >> treats a run of spaces as one separator, so a doubled space needs the
    // separate search below.
    for (std::string s; fields >> s;) f.push_back(s);
    ASSERT_EQ(f.size(), 17u);
    EXPECT_EQ(out.find("  "), std::string::npos) << "single spaces";
    // 1000 counts on z are 1 (record field r8); accuracy 0 is reported as status 1 (r9).
    EXPECT_EQ(f[6], "0");
    EXPECT_EQ(f[14], "0");
    EXPECT_EQ(f[15], "1");
    EXPECT_EQ(f[16], "1");
}

TEST_F(Replay, CommentsBlanksTabsAndLineEndingsChangeNothing) {
    // The trace compared with this one holds the same two samples behind a comment, an empty line
    // and one of blanks, with tabs, a trailing comment, a CRLF ending and no last newline.
    const std::string plain = replay("sample 0 0 3e8 0 4e2 0\nsample 0 0 3e8 3e8 0 fffffda8\n");
    EXPECT_EQ(replay("# header\n\n   \n\tsample\t0 0  3e8 0\t4e2 0   # flat\r\n"
                     "sample 0 0 3e8 3e8 0 fffffda8"),  // no newline at the end
              plain);
    EXPECT_EQ(replay(""), "");
    EXPECT_EQ(replay("# nothing but comments\n\n"), "");
}

// ---- Commands, through equivalent traces -------------------------------------------------------

const std::string kSamples =
    "sample 0 0 3e8 0 4e2 0\n"
    "sample 0 fe0c 36b 2c6 2c6 fffffda8\n"
    "sample 1f4 0 36b 3e8 -64 258\n";

TEST_F(Replay, LayoutAsTheServiceTreatsTheDriversValue) {
    const std::string start = replay(kSamples);
    EXPECT_EQ(replay("layout 6\n" + kSamples), start) << "layout 6 from the start";
    EXPECT_EQ(replay("layout -1\n" + kSamples), start) << "-1 leaves samples unremapped";
    const std::string zero = replay("layout 0\n" + kSamples);
    // The unequal outputs matter too: if layout 0 printed the same as the start, the comparisons
    // with zero below could not tell a remap from none.
    EXPECT_NE(zero, start);
    EXPECT_EQ(replay("layout 9\n" + kSamples), zero) << "above 7 becomes 0";
    // The low 8 bits of 2147483647 are 0xff, or -1, which would leave samples unremapped. The
    // result is layout 0 all the same, so values above 7 become 0 before the number is cut to 8
    // bits. -256 is not above 7 and is cut: its low bits are 0.
    EXPECT_EQ(replay("layout 2147483647\n" + kSamples), zero);
    EXPECT_EQ(replay("layout -256\n" + kSamples), zero) << "low 8 bits of -256 are 0";
    EXPECT_NE(replay("layout 5\n" + kSamples), start);
}

TEST_F(Replay, RateTakesTheLow16Bits) {
    const std::string twenty = replay("rate 20\n" + kSamples + kSamples);
    EXPECT_NE(twenty, replay(kSamples + kSamples));
    // 65556 = 65536 + 20, so its low 16 bits are 20.
    EXPECT_EQ(replay("rate 65556\n" + kSamples + kSamples), twenty);
    EXPECT_EQ(replay("rate +20\n" + kSamples + kSamples), twenty);
    EXPECT_EQ(replay("rate 10\n" + kSamples + kSamples), replay(kSamples + kSamples))
        << "the start rate is 10";
}

TEST_F(Replay, CrosstalkRegistersDecimalOrHex) {
    const std::string none = replay(kSamples);
    EXPECT_EQ(replay("crosstalk 0 0 0\n" + kSamples), none) << "zero registers, no correction";
    const std::string hex = replay("crosstalk 0x9F 0x80 0x7F\n" + kSamples);
    // The registers 0x9F, 0x80 and 0x7F are 159, 128 and 127. They must change the output, or the
    // equal spellings below would show nothing.
    EXPECT_NE(hex, none);
    EXPECT_EQ(replay("crosstalk 159 128 127\n" + kSamples), hex);
    // 0127 is 127 here, not the octal 87 that C would read.
    EXPECT_EQ(replay("crosstalk 0X9f 0x080 0127\n" + kSamples), hex) << "leading zeros: decimal";
    EXPECT_EQ(replay("crosstalk 1 2 3\ncrosstalk 0 0 0\n" + kSamples), none) << "replaced";
}

// Sample values are hexadecimal. As an accelerometer value fe0c is 65036 - 65536 = -500, the same
// as -1f4; as a 32-bit magnetometer value ffffff38 is -200, or -c8. On the magnetometer ff38 stays
// 65336.
TEST_F(Replay, SampleTokensReadAsTheDriversTextIs) {
    // The accelerometer's 16-bit negatives and the magnetometer's 32-bit ones equal minus signs.
    EXPECT_EQ(replay("sample fe0c 1f4 30c ffffff38 c8 fffffda8\n"),
              replay("sample -1f4 1f4 30c -c8 c8 -258\n"));
    EXPECT_EQ(replay("sample 0x1F4 +0 0X30C 0xc8 0XC8 0x258\n"),
              replay("sample 1f4 0 30c c8 c8 258\n"));
    // The magnetometer has no 16-bit wrap: ff38 is a large positive count.
    EXPECT_NE(replay("sample 0 0 3e8 ff38 c8 0\n"), replay("sample 0 0 3e8 -c8 c8 0\n"));
}

// ---- Bad lines -------------------------------------------------------------------------------

struct BadLine {
    const char* trace;
    const char* err;
};

TEST_F(Replay, BadLinesStopWithStatus2AndTheLineNumber) {
    const BadLine cases[] = {
        {"bogus 1\n", "line 1: unknown command 'bogus'"},
        {"Sample 0 0 0 0 0 0\n", "line 1: unknown command 'Sample'"},
        {"# c\n\nsample 1 2 3 4 5\n", "line 3: 'sample' takes 6 values, got 5"},
        {"sample 0 0 0 0 0 0 0\n", "line 1: 'sample' takes 6 values, got 7"},
        {"sample 1 2 3 4 5 6 7 8 9 10\n", "line 1: 'sample' takes 6 values, got 10"},
        {"sample # 1 2 3 4 5 6\n", "line 1: 'sample' takes 6 values, got 0"},
        {"rate\n", "line 1: 'rate' takes 1 value, got 0"},
        {"rate 10 20\n", "line 1: 'rate' takes 1 value, got 2"},
        {"layout\n", "line 1: 'layout' takes 1 value, got 0"},
        {"crosstalk 1 2\n", "line 1: 'crosstalk' takes 3 values, got 2"},
        {"rate 1.5\n", "line 1: not a decimal integer: '1.5'"},
        {"rate 0x10\n", "line 1: not a decimal integer: '0x10'"},
        {"rate -\n", "line 1: not a decimal integer: '-'"},
        {"rate 2147483648\n", "line 1: integer out of the 32-bit range: '2147483648'"},
        {"layout -2147483649\n", "line 1: integer out of the 32-bit range: '-2147483649'"},
        {"layout 99999999999999999999x\n", "line 1: not a decimal integer: '99999999999999999999x'"},
        {"layout six\n", "line 1: not a decimal integer: 'six'"},
        {"crosstalk 256 0 0\n", "line 1: register value beyond 0..255: '256'"},
        {"crosstalk 0 0x100 0\n", "line 1: register value beyond 0..255: '0x100'"},
        {"crosstalk 0 0 -1\n", "line 1: not a register value: '-1'"},
        {"crosstalk 0x 0 0\n", "line 1: not a register value: '0x'"},
        {"crosstalk 0 1f 0\n", "line 1: not a register value: '1f'"},
        {"sample 0 0 3e8 0 4e2 zz\n", "line 1: not a hexadecimal number: 'zz'"},
        {"sample 0 0 3e8 0 4e2 0x\n", "line 1: not a hexadecimal number: '0x'"},
        {"sample 0 0 3e8 0 - 0\n", "line 1: not a hexadecimal number: '-'"},
        {"sample 0 0 1.5 0 0 0\n", "line 1: not a hexadecimal number: '1.5'"},
        {"sample 100000000 0 0 0 0 0\n", "line 1: hexadecimal number beyond 32 bits: '100000000'"},
        {"sample 0 0 0 0 0 -100000000\n",
         "line 1: hexadecimal number beyond 32 bits: '-100000000'"},
    };
    for (const BadLine& c : cases) {
        SCOPED_TRACE(c.trace);
        const std::string file = path("bad");
        write_file(file, c.trace);
        const Result r = run({file});
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, std::string("compass-replay: ") + c.err + "\n");
    }
}

TEST_F(Replay, LinesBeforeABadOneAreReplayedAndNothingAfter) {
    const std::string good = "sample 0 0 3e8 0 4e2 0\nsample 0 0 3e8 3e8 0 fffffda8\n";
    // Taken before path("trace") is written below, since replay uses that same file.
    const std::string want = replay(good);
    const std::string file = path("trace");
    write_file(file, good + "sample 0 0 3e8 0 4e2\n" + good);
    const Result r = run({file});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, want);
    EXPECT_EQ(r.err, "compass-replay: line 3: 'sample' takes 6 values, got 5\n");
}

TEST_F(Replay, OverlongSampleTextAndNulByte) {
    // 130 digits of leading zeros: the driver's 128-byte text could not hold it.
    const std::string zeros(130, '0');
    const std::string file = path("trace");
    // The value is plain zero, so only the length of the text can be the reason for the refusal.
    write_file(file, "sample " + zeros + " 0 0 0 0 0\n");
    Result r = run({file});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "compass-replay: line 1: sample text beyond 127 characters\n");

    // Leading zeros that fit are read as %x reads them.
    EXPECT_EQ(replay("sample 0000001f4 0 30c 0 4e2 0\n"), replay("sample 1f4 0 30c 0 4e2 0\n"));

    const char with_nul[] = "sample 0 0 3e8 0 4e2 0\n# a\0b\n";
    // The length is passed because a string built from the pointer alone would end at the embedded
    // NUL. sizeof counts that one and the closing one, and the - 1 drops the closing one.
    write_file(file, std::string(with_nul, sizeof with_nul - 1));
    r = run({file});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "compass-replay: line 2: NUL byte in the line\n");
}

// ---- Command line and files ------------------------------------------------------------------

TEST_F(Replay, HelpGoesToStandardOutput) {
    for (const char* arg : {"--help", "-h"}) {
        SCOPED_TRACE(arg);
        const Result r = run({arg});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        // rfind with position 0 matches at the start of the text only, so it serves as a prefix
        // test.
        EXPECT_EQ(r.out.rfind("usage: compass-replay [OPTIONS] [TRACE]\n", 0), 0u);
        EXPECT_NE(r.out.find("sample AX AY AZ MX MY MZ"), std::string::npos);
    }
}

TEST_F(Replay, UnreadableTraceIsNamed) {
    const std::string missing = path("missing.trace");
    Result r = run({missing});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err,
              "compass-replay: cannot open trace '" + missing + "': No such file or directory\n");

    // A directory can be opened for reading but not read, hence "cannot read" and not "cannot
    // open".
    r = run({dir_});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "compass-replay: cannot read trace '" + dir_ + "': Is a directory\n");
}

TEST_F(Replay, CalibrationPathThatCannotBeUsedIsNamed) {
    const std::string no_parent = path("missing/cal");
    Result r = run({"--calibration", no_parent, kGoldenTrace});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "compass-replay: calibration file '" + no_parent +
                         "' cannot be created: No such file or directory\n");

    r = run({"--calibration", dir_, kGoldenTrace});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "compass-replay: calibration file '" + dir_ + "': Is a directory\n");

    // A regular file standing where a folder is needed; further down it is also the target of the
    // link.
    write_file(path("plain"), "");
    const std::string under_file = path("plain/cal");
    r = run({"--calibration=" + under_file, kGoldenTrace});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "compass-replay: calibration file '" + under_file + "': Not a directory\n");

    // Judged by the loader's own open, which neither blocks on a FIFO (a plain open once waited
    // for a writer for ever) nor follows a link.
    const std::string fifo = path("fifo");
    // With no writer, a blocking open would wait until the alarm in run ended the child, and the
    // status would be 142 instead of 2.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    r = run({"--calibration", fifo, kGoldenTrace});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "compass-replay: calibration file '" + fifo +
                         "': not a regular file (a FIFO): the service would not load it\n");
    const std::string link = path("link");
    // The link leads to an ordinary file, so it is refused for being a link and not for what it
    // points to.
    ASSERT_EQ(::symlink(path("plain").c_str(), link.c_str()), 0);
    r = run({"--calibration", link, kGoldenTrace});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "compass-replay: calibration file '" + link +
                         "': not a regular file (a symbolic link, which the service does not "
                         "follow): the service would not load it\n");
}

TEST_F(Replay, MissingCalibrationFileStartsFromTheIdentity) {
    const std::string expected = read_file(kData + "/basic.exact.expected");
    // Each run has a file name of its own, so none can start from a calibration saved by the run
    // before.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--calibration", path("new.cal"), kGoldenTrace},
          std::vector<std::string>{"--calibration=" + path("new2.cal"), kGoldenTrace},
          std::vector<std::string>{kGoldenTrace, "--calibration", path("new3.cal")}}) {
        const Result r = run(args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out, expected);
    }
}

// ---- The user's files --------------------------------------------------------------------

// An output that is an input, or another output, is refused before anything is written, also
// under another name (compared by device and inode).
TEST_F(Replay, OutputsThatAreInputsOrEachOtherAreRefused) {
    // A copy in the test's folder, since the runs below name the trace as an output and a tool
    // that failed to refuse would overwrite it.
    const std::string trace = read_file(kData + "/tumble.trace");
    const std::string t = path("t.trace");
    write_file(t, trace);
    ASSERT_EQ(::link(t.c_str(), path("linked").c_str()), 0);
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    // The linked name shares an inode with the trace, and "/./" spells the same path differently.
    // path("new") does not exist, so it has no inode to compare, and the two options must still be
    // found equal. path("stdout") is the file to which run has redirected the child's standard
    // output.
    const Case cases[] = {
        {{"--events", t, t}, "--events '" + t + "' is the same file as TRACE '" + t + "'"},
        {{"--calibration", path("linked"), t},
         "--calibration '" + path("linked") + "' is the same file as TRACE '" + t + "'"},
        {{"--events", dir_ + "/./t.trace", t},
         "--events '" + dir_ + "/./t.trace' is the same file as TRACE '" + t + "'"},
        {{"--calibration", path("new"), "--events", path("new"), t},
         "--calibration '" + path("new") + "' is the same file as --events '" + path("new") + "'"},
        {{"--events", path("stdout"), t},
         "--events '" + path("stdout") + "' is the same file as standard output"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.err);
        const Result r = run(c.args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "compass-replay: " + c.err + "\n");
        // The refusal has to come before any writing: the trace is unchanged and path("new") was
        // not created.
        EXPECT_EQ(read_file(t), trace);
        struct stat st {};
        EXPECT_NE(::stat(path("new").c_str(), &st), 0);
    }
    // '-' is standard output, which then carries the events instead of the sample lines.
    const Result r = run({"--events", "-", t});
    EXPECT_EQ(r.status, 0);
    ASSERT_FALSE(r.out.empty());
    for (size_t at = 0; at < r.out.size(); at = r.out.find('\n', at) + 1)
        EXPECT_EQ(r.out.compare(at, 7, "sample "), 0) << r.out.substr(at, 80);
    const Result both = run({"--events", "-", "--json", "-", t});
    EXPECT_EQ(both.status, 2);
    EXPECT_EQ(both.err, "compass-replay: --events and --json both name standard output ('-')\n"
                        "Try 'compass-replay --help'.\n");
}

TEST_F(Replay, AFailedRunLeavesTheEventsFileAsItWas) {
    const std::string events = path("events");
    write_file(events, "kept\n");
    const std::string bad = path("bad.trace");
    // The trace is good until its last line, so attempts have already produced events when the run
    // fails. The second case fails earlier, on the command line.
    write_file(bad, read_file(kData + "/tumble.trace") + "sample 1 2\n");
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--events", events, bad},
          std::vector<std::string>{"--events", events, "--bogus", bad}}) {
        const Result r = run(args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(read_file(events), "kept\n");
    }
    // Exactly the test's two files and run's three: a temporary file left by a failed run would
    // show up as a sixth name.
    EXPECT_EQ(simple_listing(), (std::vector<std::string>{"bad.trace", "events", "stderr",
                                                          "stdin", "stdout"}));
    // A run that succeeds replaces it.
    const Result r = run({"--events", events, kData + "/tumble.trace"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read_file(events).rfind("sample 19 attempt code 0 ", 0), 0u);
}

// A device lying flat: the events end with the counts and the sentence naming the tilt test.
TEST_F(Replay, EventsEndWithTheCountsAndTheMainObstacle) {
    std::string trace;
    // Gravity is the same in each line, so all 300 samples fail the tilt test, although the
    // field's x grows by 10 counts a line up to 2990. After 22 refusals in a row the collection
    // restarts: 300 / 22 gives the 13 restarts expected below, with 14 refusals left over.
    for (int i = 0; i < 300; ++i) {
        char line[64];
        std::snprintf(line, sizeof line, "sample 0 0 3e8 %x 4e2 0\n", 10 * i);
        trace += line;
    }
    const std::string file = path("flat.trace");
    write_file(file, trace);
    const Result r = run({"--events", path("events"), file});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(path("events")),
              "sample 299 collection held 0 of 20, at most 0; offered 300, stored 0; refused "
              "tilt 300, spacing 0, range 0; restarts refusals 13, pause 0, rate 0, samples lost "
              "0; attempts success 0, sphere 0, ellipsoid 0, gate 0; installed 0\n"
              "sample 299 obstacle barely-tilted: the device barely tilted: 100 % of samples were "
              "refused by the tilt test (needs 4 degrees of pitch plus roll between samples); "
              "what to do: tilt the device while it turns: trace a figure-8 in the air instead "
              "of turning it flat\n");
}

// A bad token is quoted as a short prefix with unprintable bytes escaped, never whole.
TEST_F(Replay, BadTokensAreQuotedShort) {
    const std::string file = path("trace");
    // The token is 4001 characters long, of which the message may show 40 and then dots.
    write_file(file, "rate " + std::string(4000, '7') + "x\n");
    Result r = run({file});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "compass-replay: line 1: not a decimal integer: '" + std::string(40, '7') +
                         "...'\n");
    // The escape ends before the t, which is no hexadecimal digit, so the token is r, one control
    // byte, t and e. The message shows that byte as the four characters \x01.
    write_file(file, "r\x01te 5\n");
    r = run({file});
    EXPECT_EQ(r.err, "compass-replay: line 1: unknown command 'r\\x01te'\n");
}

// A trace's summary as JSON: the documented schema, the keys of every path, a trace's own time
// base (no sensor opening), and the one check a trace can have without a required accuracy.
TEST_F(Replay, TheJsonFollowsTheDocumentedSchema) {
    const Result r = run({"--json", "-", "--check", kData + "/tumble.trace"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    testjson::Value j;
    // An assertion, since the lookups below follow pointers into j and need a text that was
    // parsed. The size of the checks is asserted for the same reason before the first item is
    // read.
    ASSERT_EQ(testjson::schema_report(r.out, false, j), "");  // no sample line beside it
    EXPECT_EQ(j.get("mode")->text, "trace");
    EXPECT_EQ(j.get("tool")->text, "compass-replay");
    EXPECT_EQ(j.get("open_at_s")->type, testjson::Value::Type::kNull);
    EXPECT_EQ(j.get("records")->number, 180.0);
    EXPECT_EQ(j.at("attempts.total")->number, 10.0);
    EXPECT_EQ(j.at("accuracy.reached_s")->get("3")->number, 16.9);
    ASSERT_EQ(j.get("checks")->items.size(), 1u);
    EXPECT_EQ(j.get("checks")->items[0].get("name")->text, "mounting");
    EXPECT_EQ(j.get("checks")->items[0].get("verdict")->text, "pass");
    EXPECT_EQ(j.at("mounting.best_layout")->number, 6.0);
}

TEST_F(Replay, HelpAndTheReferenceAgree) {
    const char* root = std::getenv("COMPASS_SOURCE_DIR");
    // The variable comes from the environment of the test run. Without it the string below would
    // be built from a null pointer, so the test stops here.
    ASSERT_NE(root, nullptr);
    const std::string doc = read_file(std::string(root) + "/docs/tools-reference.md");
    const std::string help = run({"--help"}).out;
    // If the help came back empty there would be no options to look up, and the loop would pass
    // without checking anything.
    ASSERT_NE(help.find("Exit status:"), std::string::npos);
    for (const std::string& option : options_named(help)) {
        // Only the opening backtick is part of the search, so the reference may go on with the
        // option's value inside the same code span.
        EXPECT_NE(doc.find("`" + option), std::string::npos) << option;
    }
}

TEST_F(Replay, VersionIsTheProjects) {
    const Result r = run({"--version"});
    EXPECT_EQ(r.status, 0);
    // The version comes from a macro set by the build, so a new one needs no change here.
    EXPECT_EQ(r.out, std::string("compass-replay ") + COMPASS_PROJECT_VERSION + "\n");
}

}  // namespace
