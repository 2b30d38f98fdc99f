// compass-calfile end to end: the built tool on real files, its output and its exit status.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "algo/cal_file.h"
#include "tests/support/files.h"

namespace {

// Runs the calibration file tool as a child process on small files made for the purpose and
// compares its exit status, standard output and standard error with the expected text. The fixture
// gives each test its own temporary directory; file() and record() put input there, and run()
// starts the tool and returns what it printed. Paths created on the way are collected in files_,
// which TearDown() needs to empty the directory before removing it. The tests cover files that
// load, files that are refused, and the command line.
struct ToolRun {
    int status = -1;  // exit status, or -1 when the tool did not exit normally
    std::string out;
    std::string err;
};


class CalfileTool : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp() writes the generated name over the X's, so this has to be a writable array and
        // not a pointer to a literal.
        char tmpl[] = "/tmp/calfile_tool_test.XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    // rmdir() removes only an empty directory, so a test that creates something without file() or
    // run() must add its path to files_. Paths listed twice or never created just make remove()
    // fail, and that is ignored.
    void TearDown() override {
        for (const std::string& f : files_) std::remove(f.c_str());
        rmdir(dir_.c_str());
    }

    std::string file(const std::string& name, const std::string& bytes) {
        const std::string path = dir_ + "/" + name;
        FILE* f = std::fopen(path.c_str(), "wb");
        // EXPECT and not ASSERT, because a fatal assertion can only be used in a function
        // returning void; hence the separate null test below.
        EXPECT_NE(f, nullptr);
        if (f != nullptr) {
            std::fwrite(bytes.data(), 1, bytes.size(), f);
            std::fclose(f);
        }
        files_.push_back(path);
        return path;
    }
    // The text padded with zero bytes to 128, as the service writes it.
    std::string record(const std::string& name, const std::string& text) {
        std::string r = text;
        // resize() would also cut a text longer than the record. A test that needs a file of
        // another length calls file() directly.
        r.resize(kCalFileBytes, '\0');
        return file(name, r);
    }

    // Runs the tool (through the cross build's emulator, if any) with stdout and stderr captured,
    // in the directory cwd when one is given.
    ToolRun run(const std::vector<std::string>& args, const char* cwd = nullptr) {
        std::vector<std::string> argv;
        const std::string emulator = COMPASS_TOOL_EMULATOR;
        // Splits the emulator command at spaces. Runs of spaces give no empty arguments: "a  b"
        // yields "a" and "b". There is no quoting, so an argument cannot contain a space.
        for (size_t start = 0; start < emulator.size();) {
            size_t end = emulator.find(' ', start);
            if (end == std::string::npos) end = emulator.size();
            if (end > start) argv.push_back(emulator.substr(start, end - start));
            start = end + 1;
        }
        argv.push_back(COMPASS_CALFILE_TOOL);
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<char*> cargv;
        // These pointers lead into the strings of argv, so argv must not change between here and
        // the exec. The null pointer added next is the end mark execvp() requires.
        for (std::string& a : argv) cargv.push_back(a.data());
        cargv.push_back(nullptr);

        const std::string out_path = dir_ + "/stdout";
        const std::string err_path = dir_ + "/stderr";
        files_.push_back(out_path);
        files_.push_back(err_path);
        ToolRun r;
        const pid_t pid = fork();
        // The child leaves by exec or _exit() only, so it neither returns into the test program
        // nor flushes output buffers copied from the parent. Status 127 therefore means that the
        // setup or the exec failed, unless the tool itself returned it.
        if (pid == 0) {
            // O_TRUNC matters when a test runs the tool more than once, as both runs use the same
            // two paths.
            const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (out < 0 || err < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0) _exit(127);
            if (cwd != nullptr && chdir(cwd) != 0) _exit(127);
            execvp(cargv[0], cargv.data());
            _exit(127);
        }
        int wstatus = 0;
        // Waiting first ensures that the tool has finished before its output is read. A failed
        // fork or a death by signal leaves status at -1. There is no time limit, so a tool that
        // hangs also hangs the test.
        if (pid > 0 && waitpid(pid, &wstatus, 0) == pid && WIFEXITED(wstatus)) {
            r.status = WEXITSTATUS(wstatus);
        }
        r.out = testfiles::read_file(out_path);
        r.err = testfiles::read_file(err_path);
        return r;
    }

    std::string dir_;
    std::vector<std::string> files_;
};

// Appended to the expected text of every refused case, so it must follow the reason directly.
const char kFallback[] = "           the service would use the identity matrix and a zero offset\n";

TEST_F(CalfileTool, LoadableFileShowsEverything) {
    // Matrix numbers are thousandths and offsets tenths of a uT: -15 is shown as -0.015 and -123
    // as -12.3. The first twelve numbers add up to the thirteenth, 3329.
    const std::string path = record("zrn_cali", "1020 0 0 -15 980 0 7 3 1001 -123 456 0 3329");
    const ToolRun r = run({path});
    EXPECT_EQ(r.status, 0);
    // The whole output is compared, so a changed space or an added line fails here; the other file
    // tests search for single passages.
    EXPECT_EQ(r.out, "file:      " + path + ", 128 bytes read\n" +
                         "values:    1020 0 0 -15 980 0 7 3 1001 -123 456 0 3329\n"
                         "soft iron:   1.020   0.000   0.000\n"
                         "            -0.015   0.980   0.000\n"
                         "             0.007   0.003   1.001\n"
                         "hard iron:   -12.3    45.6     0.0  uT\n"
                         "checksum:  3329, holds\n"
                         "result:    loads\n");
    EXPECT_EQ(r.err, "");
}

// The checksum is shown as stored; a sum above 32767 is negative and holds.
TEST_F(CalfileTool, NegativeChecksumHolds) {
    // The sum is 3 * 1000 + 2 * 15000 = 33000, which wraps in 16 bits to 33000 - 65536 = -32536.
    const ToolRun r = run({record("neg", "1000 0 0 0 1000 0 0 0 1000 15000 15000 0 -32536")});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("hard iron:  1500.0  1500.0     0.0  uT\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("checksum:  -32536, holds\n"), std::string::npos) << r.out;
}

// What the service itself writes is reported as loading.
TEST_F(CalfileTool, FileWrittenByTheServiceLoads) {
    Matrix3 m = kIdentity3;
    // Chosen to show that scaling drops the fraction: -0.0125 becomes -12, and the offset -5.67
    // becomes -56, not -57. The checksum is then 3000 - 12 - 56 + 300 = 3232.
    m.m[3] = -0.0125f;
    char bytes[kCalFileBytes];
    ASSERT_TRUE(cal_encode(m, Vector3{-5.67f, 0.0f, 30.0f}, bytes));
    // The length is passed because the record contains zero bytes, at which a plain C string would
    // end.
    const std::string path = file("saved", std::string(bytes, sizeof bytes));
    const ToolRun r = run({path});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("values:    1000 0 0 -12 1000 0 0 0 1000 -56 0 300 3232\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("result:    loads\n"), std::string::npos) << r.out;
}

// Each way a file is refused: exit 1, the reason in plain words, and what the service does.
TEST_F(CalfileTool, RefusedFilesSayWhy) {
    // A record that loads by itself, so the case that reaches it through a link can only be
    // refused for the link.
    const std::string good = record("good", "1000 0 0 0 1000 0 0 0 1000 0 0 0 3000");
    const std::string link = dir_ + "/link";
    const std::string fifo = dir_ + "/fifo";
    ASSERT_EQ(symlink(good.c_str(), link.c_str()), 0);
    // Nothing ever writes to this FIFO. A tool that opened it for reading in the ordinary blocking
    // way would wait forever, and run() with it.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    files_.push_back(link);
    files_.push_back(fifo);
    struct Case {
        const char* name;
        std::string path;
        std::string want;  // lines that must appear in stdout
    };
    // Where a bound is under test the checksum is made to hold, so the bound alone causes the
    // refusal: 32767 + 2000 - 65536 = -30769, and 3000 + 32768 - 65536 = -29768. Offsets count
    // bytes from 0: the twelve numbers take 21 characters and 11 spaces, so the first zero byte is
    // at 32.
    const Case cases[] = {
        {"Missing", dir_ + "/absent",
         "result:    refused: cannot open the file (No such file or directory)\n"},
        {"Directory", dir_, "result:    refused: not a regular file: a directory\n"},
        {"Fifo", fifo, "result:    refused: not a regular file: a FIFO\n"},
        {"Link", link,
         "result:    refused: not a regular file: a symbolic link, which the service does not "
         "follow\n"},
        {"ZeroMatrix", record("zero", "0 0 0 0 0 0 0 0 0 0 0 0 0"),
         "checksum:  0, holds\n"
         "result:    refused: number 1 of 13 (0) is outside 900..1100, the bounds of every "
         "calibration the service installs\n"},
        {"Element32767", record("big", "32767 0 0 0 1000 0 0 0 1000 0 0 0 -30769"),
         "result:    refused: number 1 of 13 (32767) is outside 900..1100, the bounds of every "
         "calibration the service installs\n"},
        {"AboveTheDiagonal", record("upper", "1000 0 0 0 1000 7 0 0 1000 0 0 0 3007"),
         "result:    refused: number 6 of 13 (7) is not 0, as in every calibration the service "
         "installs\n"},
        {"OffsetBeyondTheRange", record("offset", "1000 0 0 0 1000 0 0 0 1000 -22001 0 0 -19001"),
         "hard iron: -2200.1     0.0     0.0  uT\n"
         "checksum:  -19001, holds\n"
         "result:    refused: number 10 of 13 (-22001) is outside -22000..22000, the bounds of "
         "every calibration the service installs\n"},
        {"Twelve", record("twelve", "1000 0 0 0 1000 0 0 0 1000 0 0 0"),
         "values:    1000 0 0 0 1000 0 0 0 1000 0 0 0\n"
         "result:    refused: only 12 of 13 numbers before the zero byte at offset 32\n"},
        {"Short", file("short", "1000 0 0"),
         "result:    refused: only 3 of 13 numbers in the 8 bytes read\n"},
        {"Garbage", record("garbage", "1000 0 0 0 1000 0 x 0 1000 0 0 0 3000"),
         "result:    refused: only 6 of 13 numbers, then something else at offset 18\n"},
        {"OutOfRange", record("range", "1000 0 0 0 1000 0 0 0 1000 0 0 32768 -29768"),
         "result:    refused: number 12 of 13 (32768) is outside -32768..32767\n"},
        {"Mismatch", record("mismatch", "1000 0 0 0 1000 0 0 0 1000 0 0 0 3001"),
         "checksum:  3001, but the first 12 numbers sum to 3000: does not hold\n"
         "result:    refused: checksum mismatch\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ToolRun r = run({c.path});
        EXPECT_EQ(r.status, 1);
        // The lines of want and the fallback are searched for as one string, so they must appear
        // together and in this order.
        EXPECT_NE(r.out.find(c.want + kFallback), std::string::npos) << r.out;
        // A refusal is a result, not a usage error, so it belongs on standard output and standard
        // error stays empty.
        EXPECT_EQ(r.err, "");
    }
}

TEST_F(CalfileTool, HelpAndDoubleDash) {
    for (const char* opt : {"--help", "-h"}) {
        SCOPED_TRACE(opt);
        const ToolRun r = run({opt});
        EXPECT_EQ(r.status, 0);
        // rfind() with position 0 can match only at the start, so this tests that the output
        // begins with the usage line.
        EXPECT_EQ(r.out.rfind("usage: compass-calfile FILE\n", 0), 0u) << r.out;
        EXPECT_NE(r.out.find("Exit status: 0"), std::string::npos);
        EXPECT_EQ(r.err, "");
    }
    const ToolRun v = run({"--version"});
    EXPECT_EQ(v.status, 0);
    EXPECT_EQ(v.out, std::string("compass-calfile ") + COMPASS_PROJECT_VERSION + "\n");
    // After "--" a name that looks like an option is a file.
    record("-x", "1000 0 0 0 1000 0 0 0 1000 0 0 0 3000");
    // Run inside dir_ so that the file can be named as bare "-x"; its full path begins with '/'
    // and would not look like an option.
    const ToolRun r = run({"--", "-x"}, dir_.c_str());
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("file:      -x, 128 bytes read\n"), std::string::npos) << r.out;
}

}  // namespace
