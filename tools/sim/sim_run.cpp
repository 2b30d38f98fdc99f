// tools/sim/sim_run.cpp - the service's run loop on the virtual machine, the simulator's
// calibration file and the script mode.
#include "tools/sim/sim_run.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "algo/cal_file.h"
#include "core/usage.h"
#include "service/service.h"
#include "service/service_internal.h"
#include "tools/common/tool_calibration.h"

namespace simrun {

// Steps the service on the virtual machine until the virtual clock reaches the end of each
// scripted run. run_script_mode checks the whole script in a first pass, settles the calibration
// file, resets machine and service, then plays the script in a second pass. play takes one run at
// a time from the player, starts the service at the first and steps it with run_until, while log
// lines and posture records pass through ScriptPrinter to a sink. The machine is global state, so
// the reset has to come before a player applies its commands.
void fresh_service(uint64_t start_us) {
    vplat::reset(start_us);
    service_reset_for_test();
}

// Returns kReached without a step when the clock is already at or past end_us. A step is not cut
// short at end_us, so the clock may stop beyond it.
RunEnd run_until(uint64_t end_us) {
    uint32_t still = 0;
    while (vplat::now_us() < end_us) {
        const uint64_t before = vplat::now_us();
        service_step();
        if (vplat::now_us() != before) {
            // Only an unbroken series counts: 999 idle steps followed by one that moves the clock
            // start again from 0, while a 1000th idle step in a row ends the run.
            still = 0;
        } else if (++still >= kStandstillSteps) {
            return RunEnd::kStandstill;
        }
    }
    return RunEnd::kReached;
}

CalibrationFile::~CalibrationFile() {
    if (!active_) return;
    // temp_dir_ is empty when the caller gave the path, so a user's calibration file stays on
    // disk.
    if (!temp_dir_.empty()) {
        ::unlink(path_.c_str());
        ::unlink((path_ + ".tmp").c_str());  // a save cut short leaves it
        ::rmdir(temp_dir_.c_str());
    }
}

bool CalibrationFile::open(const char* path, std::string& error) {
    // A second call is refused because new values in path_ and temp_dir_ would lose the name of
    // the first directory, and the destructor could no longer remove it.
    if (active_) {
        error = "calibration file already chosen";
        return false;
    }
    if (path != nullptr) {
        path_ = path;
    } else {
        const char* tmp = std::getenv("TMPDIR");
        // An empty TMPDIR counts as unset; otherwise the directory would be created in the root.
        std::string templ = std::string(tmp != nullptr && tmp[0] != '\0' ? tmp : "/tmp") +
                            "/compass-sim.XXXXXX";
        if (removed_[0].create_folder(templ) != 0) {
            error = "cannot create a temporary directory for the calibration file (" + templ +
                    "): " + std::strerror(errno);
            return false;
        }
        // Stored only once the directory exists: after a failure temp_dir_ stays empty and active_
        // false, so the destructor touches nothing.
        temp_dir_ = templ;
        path_ = temp_dir_ + "/zrn_cali";
        // Both names are registered before the service can create the files. The ".tmp" suffix has
        // to match the one the destructor unlinks.
        removed_[1].watch(path_);
        removed_[2].watch(path_ + ".tmp");
    }
    active_ = true;
    return true;
}

// The format call is an argument, so buffer_ is filled before line() runs. All three printing
// methods share buffer_, so a sink that keeps a line has to copy it.
void ScriptPrinter::on_log(uint64_t t_us, int priority, const char* message) {
    sink_.line(buffer_, simscript::format_log(buffer_, sizeof buffer_, t_us, priority, message));
}

void ScriptPrinter::on_posture(uint64_t t_us, const PostureRecord& record) {
    sink_.line(buffer_, simscript::format_posture(buffer_, sizeof buffer_, t_us, record));
}

// Not an observer callback: play calls it directly when service_start returns a nonzero code.
void ScriptPrinter::exit(uint64_t t_us, int code) {
    sink_.line(buffer_, simscript::format_exit(buffer_, sizeof buffer_, t_us, code));
}

ScriptResult play_script(const simscript::Script& script, ScriptPrinter& printer,
                         const char* cal_path, const CaptureOptions* capture,
                         bool* capture_ok) {
    // The reset assigns new built-in drivers in place. A player made earlier would keep a valid
    // reference, but lose any answers it had already set.
    fresh_service();
    simscript::Player player(script, vplat::builtin_drivers());
    return play(player, printer, cal_path, capture, capture_ok);
}

ScriptResult play(simscript::Player& player, ScriptPrinter& printer, const char* cal_path,
                  const CaptureOptions* capture, bool* capture_ok) {
    ScriptResult result;
    // Null drivers select the built-in ones, which are also those the script's commands change.
    // The printer is attached before service_start so that lines logged during the start are
    // printed too.
    vplat::attach(nullptr, &printer);
    uint64_t end_us = 0;
    int line = 0;
    if (capture_ok != nullptr) *capture_ok = true;
    // next_run applies the commands ahead of a run before it returns, so for the first run they
    // are in place when service_start is called. A script without a run never starts the service.
    while (player.next_run(end_us, line)) {
        if (!result.started) {
            // A capture that cannot start ends play before service_start, leaving started false.
            if (capture != nullptr && capture_start(*capture, cal_path) != 0) {
                if (capture_ok != nullptr) *capture_ok = false;
                break;
            }
            result.started = true;
            result.exit_code = service_start(cal_path);
            if (result.exit_code != 0) {
                printer.exit(vplat::now_us(), result.exit_code);
                break;
            }
        }
        if (run_until(end_us) == RunEnd::kStandstill) {
            result.standstill = true;
            result.standstill_line = line;
            break;
        }
    }
    // Every break ends up here too. Detaching matters because the machine holds a plain pointer to
    // the printer, which may not outlive the caller.
    capture_finish();
    vplat::attach(nullptr, nullptr);
    return result;
}

namespace {

// Standard input copied into a private temporary file, which can be read twice; removed when
// the object goes, or when a signal stops the tool. nullptr with the reason when it cannot be.
class SpooledInput {
public:
    FILE* open(FILE* in, std::string& error) {
        const char* tmp = std::getenv("TMPDIR");
        std::string templ =
            std::string(tmp != nullptr && tmp[0] != '\0' ? tmp : "/tmp") + "/compass-sim.XXXXXX";
        const int fd = removed_.create_file(templ);
        if (fd < 0) {
            error = "cannot make a temporary copy of standard input (" + templ + "): " +
                    std::strerror(errno);
            return nullptr;
        }
        // Kept before anything else can fail, so that the destructor removes the file on the error
        // paths below as well.
        path_ = templ;
        FILE* f = ::fdopen(fd, "w+b");
        if (f == nullptr) {
            ::close(fd);
            error = std::string("cannot copy standard input: ") + std::strerror(errno);
            return nullptr;
        }
        char buf[65536];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, in)) > 0) {
            if (std::fwrite(buf, 1, n, f) != n) {
                error = std::string("cannot copy standard input: ") + std::strerror(errno);
                std::fclose(f);
                return nullptr;
            }
        }
        // fread returns 0 both at the end and on an error, so ferror has to tell them apart. The
        // flush brings out write errors still held in the buffer, and the seek is needed before a
        // stream just written can be read.
        if (std::ferror(in) || std::fflush(f) != 0 || std::fseek(f, 0, SEEK_SET) != 0) {
            error = std::string("cannot read standard input: ") + std::strerror(errno);
            std::fclose(f);
            return nullptr;
        }
        return f;
    }
    ~SpooledInput() {
        if (!path_.empty()) ::unlink(path_.c_str());
    }

private:
    toolfiles::RemovedOnSignal removed_;
    std::string path_;
};

}  // namespace

int run_script_mode(const char* script_path, const char* calibration_path, FILE* out, FILE* err) {
    // The script is read twice, line by line: checked whole first, so that a script with an
    // error runs nothing, then played. Neither pass keeps more than a line. Standard input
    // ("-") is copied to a private file first, so that it can be read twice as well.
    const bool from_stdin = std::strcmp(script_path, "-") == 0;
    // Declared before closer, hence destroyed after it: the stream is closed first, then the copy
    // is unlinked.
    SpooledInput spooled;
    FILE* in = nullptr;
    if (from_stdin) {
        std::string why;
        in = spooled.open(stdin, why);
        if (in == nullptr) {
            std::fprintf(err, "compass-sim: %s\n", why.c_str());
            return 2;
        }
    } else {
        in = std::fopen(script_path, "rb");
        if (in == nullptr) {
            return usage_file_error(err, "compass-sim", "cannot read", script_path,
                                    std::strerror(errno));
        }
    }
    // Closes the script on every return below, the spooled copy included, since SpooledInput
    // leaves an opened stream to its caller.
    struct Closer {
        FILE* f;
        ~Closer() { std::fclose(f); }
    } closer{in};
    simscript::ScriptError error;
    {
        simscript::ScriptReader check(in, error, script_path);
        simscript::Command c;
        // Each command overwrites the one before; this pass only looks for an error.
        while (check.next(c)) {
        }
        if (check.failed()) {
            if (error.line > 0) {
                std::fprintf(err, "compass-sim: line %d: %s\n", error.line, error.reason.c_str());
            } else {
                std::fprintf(err, "compass-sim: %s\n", error.reason.c_str());
            }
            return 2;
        }
    }
    // Also clears the end-of-file mark left by the first pass. A named pipe opens and reads once
    // but fails here.
    if (std::fseek(in, 0, SEEK_SET) != 0) {
        std::fprintf(err, "compass-sim: cannot read '%s' a second time: %s (a regular file is "
                          "needed)\n",
                     toolfiles::quote_token(script_path, 200).c_str(), std::strerror(errno));
        return 2;
    }
    // A problem with the given file stops the tool, while a refused file only draws a warning and
    // the run goes on.
    if (calibration_path != nullptr) {
        const std::string problem = toolfiles::calibration_file_problem(calibration_path);
        if (!problem.empty()) {
            std::fprintf(err, "compass-sim: %s\n", problem.c_str());
            return 2;
        }
        // A file the service would not load runs from the identity, as on the device.
        const std::string refused = toolfiles::calibration_file_refused(calibration_path);
        if (!refused.empty()) {
            std::fprintf(err, "compass-sim: calibration file '%s' refused: %s; the run starts "
                              "from the identity and the first installation replaces it\n",
                         toolfiles::quote_token(calibration_path, 200).c_str(), refused.c_str());
        }
    }
    CalibrationFile calibration;
    std::string cal_error;
    if (!calibration.open(calibration_path, cal_error)) {
        std::fprintf(err, "compass-sim: %s\n", cal_error.c_str());
        return 2;
    }
    FileSink sink(out);
    ScriptPrinter printer(sink);
    simscript::ScriptReader reader(in, error, script_path);
    // Has to come before play, whose next_run calls set the driver answers that this reset would
    // wipe out.
    fresh_service();
    simscript::Player player(reader, vplat::builtin_drivers());
    const ScriptResult result = play(player, printer, calibration.path());
    // To play, a reading error looks like the end of the script, so it has to be asked for here.
    // Lines already printed stay printed.
    if (reader.failed()) {
        // The file changed between the two readings.
        std::fprintf(err, "compass-sim: line %d: %s\n", error.line, error.reason.c_str());
        return 2;
    }
    // Flushed before the message below, so that the output comes first when both streams go to the
    // same place.
    std::fflush(out);
    if (result.standstill) {
        std::fprintf(err,
                     "compass-sim: line %d: run: virtual time stands still: the service cycles "
                     "without sleeping, and driver commands take no virtual time\n",
                     result.standstill_line);
        return 2;
    }
    // A nonzero code from service_start still gives status 0; the printed exit line carries that
    // code.
    return 0;
}

}  // namespace simrun
