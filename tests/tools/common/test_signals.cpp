// The built tools stopped by SIGINT, SIGTERM or SIGHUP: each ends by that signal, its outputs as
// they were and no temporary file left beside them or in the temporary folder.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/files.h"
#include "tests/tools/sim/process.h"

namespace {

// A tool running in the background, its standard input a pipe the test holds open (so that
// compass-replay waits for the next trace line), its output discarded.
class Running {
public:
    Running(const char* program, const std::vector<std::string>& args,
            const std::vector<std::string>& env) {
        std::vector<std::string> argv = simtest::command_line(COMPASS_TOOL_EMULATOR, program);
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<std::string> vars = env;
        if (const char* path = std::getenv("PATH")) vars.push_back(std::string("PATH=") + path);
        int fds[2];
        if (pipe(fds) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            // The signals as a shell gives them to a program it starts, whatever the test
            // runner ignores.
            for (const int sig : {SIGINT, SIGTERM, SIGHUP}) signal(sig, SIG_DFL);
            dup2(fds[0], 0);
            const int null = open("/dev/null", O_WRONLY);
            dup2(null, 1);
            dup2(null, 2);
            close(fds[0]);
            close(fds[1]);
            std::vector<char*> cargv;
            for (std::string& a : argv) cargv.push_back(a.data());
            cargv.push_back(nullptr);
            std::vector<char*> cenv;
            for (std::string& v : vars) cenv.push_back(v.data());
            cenv.push_back(nullptr);
            execvpe(cargv[0], cargv.data(), cenv.data());
            _exit(127);
        }
        close(fds[0]);
        input_ = fds[1];
    }
    ~Running() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (input_ >= 0) close(input_);
    }

    // Waits until done() holds, at most a minute; false if the tool ended first or time ran out.
    template <typename Done>
    bool wait_until(Done done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            if (waitpid(pid_, &status_, WNOHANG) == pid_) {
                pid_ = -1;
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }

    // Sends sig and returns the signal that ended the tool (0 when it exited).
    int stop(int sig) {
        if (pid_ <= 0) return 0;
        kill(pid_, sig);
        waitpid(pid_, &status_, 0);
        pid_ = -1;
        return WIFSIGNALED(status_) ? WTERMSIG(status_) : 0;
    }

private:
    pid_t pid_ = -1;
    int input_ = -1;
    int status_ = 0;
};

bool holds_name_starting(const std::string& dir, const std::string& prefix) {
    for (const std::string& name : simtest::list_dir(dir))
        if (name.rfind(prefix, 0) == 0) return true;
    return false;
}

TEST(ToolSignals, CompassReplayRemovesItsTemporaryEventsFile) {
    for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(strsignal(sig));
        simtest::TempDir dir;
        const std::string events = dir.file("events");
        ASSERT_TRUE(testfiles::write_file(events, "kept\n"));
        Running tool(COMPASS_REPLAY_PATH, {"--events", events}, {});
        ASSERT_TRUE(
            tool.wait_until([&] { return holds_name_starting(dir.path(), ".compass-out."); }));
        EXPECT_EQ(tool.stop(sig), sig);
        EXPECT_EQ(simtest::list_dir(dir.path()), std::vector<std::string>{"events"});
        EXPECT_EQ(testfiles::read_file(events), "kept\n");
    }
}

// The simulator also removes its private calibration folder, with the file saved in it.
TEST(ToolSignals, CompassSimRemovesItsOutputsTemporariesAndItsCalibrationFolder) {
    simtest::TempDir dir;
    const std::string tmp = dir.folder("tmp");
    const std::string csv = dir.file("run.csv");
    Running tool(COMPASS_SIM_PATH, {"--duration", "3600", "--delay", "1", "--csv", csv},
                 {"TMPDIR=" + tmp});
    // Until the output's temporary file is there and the first calibration has been saved.
    ASSERT_TRUE(tool.wait_until([&] {
        const std::vector<std::string> folders = simtest::list_dir(tmp);
        return holds_name_starting(dir.path(), ".compass-out.") && folders.size() == 1 &&
               holds_name_starting(tmp + "/" + folders[0], "zrn_cali");
    }));
    EXPECT_EQ(tool.stop(SIGTERM), SIGTERM);
    EXPECT_EQ(simtest::list_dir(dir.path()), std::vector<std::string>{"tmp"});
    EXPECT_EQ(simtest::list_dir(tmp), std::vector<std::string>{});
}

}  // namespace
