// tests/tools/sim/process.h - running a built program from a test: arguments, environment, standard
// output and error captured in files, a bound on the real time it may take.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/files.h"

namespace simtest {

struct ProcessResult {
    int status = -1;  // exit status; -1 when the program did not exit normally
    bool timed_out = false;
    std::string out;
    std::string err;
};

using testfiles::read_file;
using testfiles::write_file;

// The words of a space-separated command prefix (the cross build's emulator), then program.
inline std::vector<std::string> command_line(const std::string& prefix, const std::string& program) {
    std::vector<std::string> argv;
    for (size_t start = 0; start < prefix.size();) {
        size_t end = prefix.find(' ', start);
        if (end == std::string::npos) end = prefix.size();
        if (end > start) argv.push_back(prefix.substr(start, end - start));
        start = end + 1;
    }
    argv.push_back(program);
    return argv;
}

// Runs argv with exactly the environment env (NAME=value entries), output into files under
// dir, and kills it after timeout_s seconds of real time. With cwd, the program runs there;
// with input, its standard input is that file.
inline ProcessResult run_process(const std::vector<std::string>& argv,
                                 const std::vector<std::string>& env, const std::string& dir,
                                 int timeout_s = 60, const std::string& cwd = "",
                                 const std::string& input = "") {
    ProcessResult r;
    const std::string out_path = dir + "/stdout.txt";
    const std::string err_path = dir + "/stderr.txt";
    std::vector<std::string> args = argv;
    std::vector<std::string> vars = env;
    std::vector<char*> cargv;
    for (std::string& a : args) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    std::vector<char*> cenv;
    for (std::string& v : vars) cenv.push_back(v.data());
    cenv.push_back(nullptr);

    const pid_t pid = fork();
    if (pid < 0) return r;
    if (pid == 0) {
        const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (out < 0 || err < 0) _exit(126);
        if (!input.empty()) {
            const int in = open(input.c_str(), O_RDONLY);
            if (in < 0) _exit(126);
            dup2(in, 0);
            close(in);
        }
        if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
        dup2(out, 1);
        dup2(err, 2);
        close(out);
        close(err);
        execvpe(cargv[0], cargv.data(), cenv.data());  // the emulator is found on PATH
        _exit(127);
    }
    int wstatus = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_s);
    for (;;) {
        const pid_t done = waitpid(pid, &wstatus, WNOHANG);
        if (done == pid) break;
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &wstatus, 0);
            r.timed_out = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (!r.timed_out && WIFEXITED(wstatus)) r.status = WEXITSTATUS(wstatus);
    r.out = read_file(out_path);
    r.err = read_file(err_path);
    std::remove(out_path.c_str());
    std::remove(err_path.c_str());
    return r;
}

// The lines of a text, without their '\n' (a last line without one counts too).
inline std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        out.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

// The lines a field capture adds to the service's log ("[tq5046w] capture: ...") left out, so
// that a captured run compares with the same run without a capture.
inline std::vector<std::string> without_capture_lines(const std::vector<std::string>& lines) {
    std::vector<std::string> out;
    for (const std::string& l : lines)
        if (l.find("[tq5046w] capture: ") == std::string::npos) out.push_back(l);
    return out;
}

// The names in a directory, "." and ".." left out.
inline std::vector<std::string> list_dir(const std::string& path) {
    std::vector<std::string> names;
    DIR* d = opendir(path.c_str());
    if (d == nullptr) return names;
    while (const dirent* e = readdir(d)) {
        const std::string n = e->d_name;
        if (n != "." && n != "..") names.push_back(n);
    }
    closedir(d);
    return names;
}

// A temporary directory for one test, removed with the files and folders handed out.
class TempDir {
public:
    TempDir() {
        char templ[] = "/tmp/compass-sim-test.XXXXXX";
        if (mkdtemp(templ) != nullptr) path_ = templ;
    }
    ~TempDir() {
        for (auto it = files_.rbegin(); it != files_.rend(); ++it) std::remove(it->c_str());
        if (!path_.empty()) rmdir(path_.c_str());
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    // A path inside the directory (a file or, through folder(), a folder) removed with it.
    std::string file(const std::string& name) {
        files_.push_back(path_ + "/" + name);
        return files_.back();
    }
    std::string folder(const std::string& name) {
        const std::string p = file(name);
        mkdir(p.c_str(), 0700);
        return p;
    }

private:
    std::string path_;
    std::vector<std::string> files_;
};

}  // namespace simtest
