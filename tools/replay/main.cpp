// tools/replay/main.cpp - compass-replay: runs a recorded trace of raw sensor samples through
// the daemon's own cycle (text conversion, crosstalk, layout, scaling, the algorithm step, the
// getters, the accuracy latch and the posture record) and prints one line per sample.
//
// The trace holds one command per line; '#' starts a comment and blank lines are ignored:
//   rate N                     algo_set_rate with the low 16 bits of N (decimal)
//   layout N                   mounting layout as the driver would report it (above 7 gives 0)
//   crosstalk A B C            the coefficients of crosstalk registers 60, 61, 62 (0..255)
//   sample AX AY AZ MX MY MZ   one cycle on the drivers' hexadecimal sample texts
// Output per sample: azimuth pitch roll mag_x mag_y mag_z (as the getters return them, %.9g so
// that they round-trip exactly), the accuracy, and the ten integers of the posture record.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "algo/algo.h"
#include "algo/cal_file.h"
#include "algo/fp.h"
#include "calib/cal_diag.h"
#include "service/crosstalk.h"
#include "service/driver.h"
#include "service/pipeline.h"

namespace {

constexpr const char* kTool = "compass-replay";
constexpr int kExitError = 2;
constexpr int16_t kStartRate = 10;   // as the daemon sets it at start-up
constexpr int32_t kStartLayout = 6;  // identity mounting

constexpr const char* kUsage =
    "usage: compass-replay [--calibration FILE] [--events FILE] [TRACE]\n"
    "\n"
    "Runs a recorded trace of raw magnetometer and accelerometer samples through the compass\n"
    "service's own conversion, correction and algorithm code, and prints one line per sample.\n"
    "\n"
    "  TRACE               the trace to replay; standard input when absent or '-'\n"
    "  --calibration FILE  load the calibration from FILE at start-up and save every full\n"
    "                      installation to it (a missing FILE starts from the identity and\n"
    "                      is created on the first save); without it the identity is used\n"
    "                      and no file is read or written\n"
    "  --events FILE       write one line per calibration attempt and per accuracy change\n"
    "                      to FILE, each starting with the index (from 0) of the sample\n"
    "                      that caused it; standard output is unchanged\n"
    "  -h, --help          print this help and exit\n"
    "\n"
    "Trace: one command per line, tokens separated by blanks; '#' starts a comment.\n"
    "  rate N                    algo_set_rate(N), N decimal (its low 16 bits are used)\n"
    "  layout N                  mounting layout for the following samples, as the driver\n"
    "                            reports it (start 6; above 7 gives 0; negative: no remap)\n"
    "  crosstalk A B C           crosstalk registers 60, 61, 62 hold A, B, C (0..255, decimal\n"
    "                            or 0x-prefixed); start: no correction\n"
    "  sample AX AY AZ MX MY MZ  one cycle: accelerometer and magnetometer counts in\n"
    "                            hexadecimal, as the drivers write them in their sample texts\n"
    "\n"
    "Output, one line per sample, 17 fields:\n"
    "  azimuth pitch roll mag_x mag_y mag_z accuracy r0 r1 r2 r3 r4 r5 r6 r7 r8 r9\n"
    "where r0..r9 are the posture record written to the driver (status last).\n"
    "\n"
    "Exit status: 0 on success, 2 on a usage error, an unreadable file or a bad trace line\n"
    "(reported as 'compass-replay: line N: reason' on standard error).\n";

// ---- Command line --------------------------------------------------------------------------

struct Options {
    const char* calibration = nullptr;  // nullptr: no calibration file at all
    const char* trace = nullptr;        // nullptr: standard input
    const char* events = nullptr;       // nullptr: no calibration diagnostics
};

// Options that take a value, as "--name VALUE" or "--name=VALUE". A new one is one row here
// and one field in Options.
struct ValueOption {
    const char* name;
    const char* Options::*field;
};
constexpr ValueOption kValueOptions[] = {
    {"--calibration", &Options::calibration},
    {"--events", &Options::events},
};

enum class Parsed { kRun, kHelp, kError };

__attribute__((format(printf, 1, 2))) void usage_error(const char* format, ...) {
    std::fprintf(stderr, "%s: ", kTool);
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    std::fprintf(stderr, "\nTry '%s --help'.\n", kTool);
}

// Matches argv[i] against a value option and takes its value; returns false when it is none.
bool take_value_option(int argc, char** argv, int& i, Options& options, Parsed& result) {
    const char* arg = argv[i];
    for (const ValueOption& o : kValueOptions) {
        const size_t n = std::strlen(o.name);
        if (std::strncmp(arg, o.name, n) != 0) continue;
        if (arg[n] == '=') {
            options.*o.field = arg + n + 1;
        } else if (arg[n] == '\0') {
            if (i + 1 >= argc) {
                usage_error("option '%s' needs a FILE", o.name);
                result = Parsed::kError;
                return true;
            }
            options.*o.field = argv[++i];
        } else {
            continue;
        }
        if ((options.*o.field)[0] == '\0') {
            usage_error("option '%s' needs a FILE", o.name);
            result = Parsed::kError;
        }
        return true;
    }
    return false;
}

Parsed parse_args(int argc, char** argv, Options& options) {
    bool positional_only = false;
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        const bool is_option = !positional_only && arg[0] == '-' && arg[1] != '\0';
        if (is_option) {
            if (std::strcmp(arg, "--") == 0) {
                positional_only = true;
                continue;
            }
            if (std::strcmp(arg, "-h") == 0 || std::strcmp(arg, "--help") == 0) {
                return Parsed::kHelp;
            }
            Parsed result = Parsed::kRun;
            if (take_value_option(argc, argv, i, options, result)) {
                if (result == Parsed::kError) return result;
                continue;
            }
            usage_error("unknown option '%s'", arg);
            return Parsed::kError;
        }
        if (options.trace != nullptr) {
            usage_error("more than one TRACE given ('%s')", arg);
            return Parsed::kError;
        }
        options.trace = arg;
    }
    if (options.trace != nullptr && std::strcmp(options.trace, "-") == 0) options.trace = nullptr;
    return Parsed::kRun;
}

// A calibration path is usable when it names a readable file, or no file yet in a directory
// where the first save can create it. A directory, a missing parent directory or a file that
// cannot be read would otherwise only show as a silently unused calibration.
bool calibration_path_usable(const char* path) {
    const int fd = ::open(path, O_RDONLY);
    if (fd >= 0) {
        struct stat st {};
        const bool is_dir = ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode);
        ::close(fd);
        if (!is_dir) return true;
        std::fprintf(stderr, "%s: calibration file '%s': %s\n", kTool, path, std::strerror(EISDIR));
        return false;
    }
    if (errno != ENOENT) {
        std::fprintf(stderr, "%s: calibration file '%s': %s\n", kTool, path, std::strerror(errno));
        return false;
    }
    const std::string p(path);
    const size_t slash = p.find_last_of('/');
    const std::string dir = slash == std::string::npos ? std::string(".")
                            : slash == 0               ? std::string("/")
                                                       : p.substr(0, slash);
    struct stat st {};
    int err = 0;
    if (::stat(dir.c_str(), &st) != 0) {
        err = errno;
    } else if (!S_ISDIR(st.st_mode)) {
        err = ENOTDIR;
    } else if (::access(dir.c_str(), W_OK | X_OK) != 0) {
        err = errno;
    }
    if (err == 0) return true;
    std::fprintf(stderr, "%s: calibration file '%s' cannot be created: %s\n", kTool, path,
                 std::strerror(err));
    return false;
}

// ---- Trace lines ---------------------------------------------------------------------------

constexpr int kMaxTokens = 8;  // one more than the longest command, to count extras

struct Line {
    long number = 0;
    const char* tokens[kMaxTokens] = {};
    int count = 0;  // all tokens on the line, also those beyond kMaxTokens
};

bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

// Cuts the comment and splits the rest in place.
void tokenize(char* text, Line& line) {
    char* hash = std::strchr(text, '#');
    if (hash != nullptr) *hash = '\0';
    char* p = text;
    for (;;) {
        while (is_blank(*p)) ++p;
        if (*p == '\0') return;
        if (line.count < kMaxTokens) line.tokens[line.count] = p;
        ++line.count;
        while (*p != '\0' && !is_blank(*p)) ++p;
        if (*p == '\0') return;
        *p++ = '\0';
    }
}

// Reports a bad line as "compass-replay: line N: reason"; returns false for the caller to pass on.
__attribute__((format(printf, 2, 3))) bool line_error(const Line& line, const char* format, ...) {
    std::fprintf(stderr, "%s: line %ld: ", kTool, line.number);
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    std::fputc('\n', stderr);
    return false;
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A decimal integer within the 32-bit range: an optional sign and digits.
bool parse_decimal(const Line& line, const char* token, int32_t& value) {
    const char* p = token;
    const bool negative = *p == '-';
    if (*p == '-' || *p == '+') ++p;
    if (*p == '\0') return line_error(line, "not a decimal integer: '%s'", token);
    int64_t v = 0;
    for (; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9') return line_error(line, "not a decimal integer: '%s'", token);
        v = v * 10 + (*p - '0');
        if (v > 2147483648LL) v = 2147483649LL;  // beyond the range either way; keep checking
    }
    if (negative) v = -v;
    if (v > INT32_MAX || v < INT32_MIN) {
        return line_error(line, "integer out of the 32-bit range: '%s'", token);
    }
    value = static_cast<int32_t>(v);
    return true;
}

// A register value 0..255, decimal or 0x-prefixed hexadecimal.
bool parse_register(const Line& line, const char* token, int32_t& value) {
    const char* p = token;
    const bool hex = p[0] == '0' && (p[1] == 'x' || p[1] == 'X');
    if (hex) p += 2;
    if (*p == '\0') return line_error(line, "not a register value: '%s'", token);
    int32_t v = 0;
    for (; *p != '\0'; ++p) {
        const int d = hex ? hex_digit(*p) : (*p >= '0' && *p <= '9' ? *p - '0' : -1);
        if (d < 0) return line_error(line, "not a register value: '%s'", token);
        v = v * (hex ? 16 : 10) + d;
        if (v > 255) return line_error(line, "register value beyond 0..255: '%s'", token);
    }
    value = v;
    return true;
}

// A token as "%x" reads it in full: an optional sign, an optional 0x and hexadecimal digits,
// the magnitude within 32 bits (beyond that the C library's result is undefined).
bool check_hex(const Line& line, const char* token) {
    const char* p = token;
    if (*p == '-' || *p == '+') ++p;
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && hex_digit(p[2]) >= 0) p += 2;
    if (*p == '\0') return line_error(line, "not a hexadecimal number: '%s'", token);
    uint64_t v = 0;
    for (; *p != '\0'; ++p) {
        const int d = hex_digit(*p);
        if (d < 0) return line_error(line, "not a hexadecimal number: '%s'", token);
        v = v * 16u + static_cast<uint64_t>(d);
        if (v > 0xFFFFFFFFu) {
            return line_error(line, "hexadecimal number beyond 32 bits: '%s'", token);
        }
    }
    return true;
}

// The driver's sample text for three tokens, as it would have written them.
bool sample_text(const Line& line, const char* const tokens[3], char (&text)[kDriverTextSize]) {
    for (int i = 0; i < 3; ++i) {
        if (!check_hex(line, tokens[i])) return false;
    }
    const int n = std::snprintf(text, sizeof text, "%s %s %s", tokens[0], tokens[1], tokens[2]);
    if (n < 0 || n >= kDriverTextSize) {
        return line_error(line, "sample text beyond %d characters", kDriverTextSize - 1);
    }
    return true;
}

bool expect_count(const Line& line, int values) {
    if (line.count - 1 == values) return true;
    return line_error(line, "'%s' takes %d value%s, got %d", line.tokens[0], values,
                      values == 1 ? "" : "s", line.count - 1);
}

void print_cycle(const CycleOutputs& out, const PostureRecord& r) {
    std::printf("%.9g %.9g %.9g %.9g %.9g %.9g %d", wide(out.orientation[0]),
                wide(out.orientation[1]), wide(out.orientation[2]), wide(out.field.x),
                wide(out.field.y), wide(out.field.z), static_cast<int>(out.accuracy));
    const int32_t fields[10] = {r.azimuth, r.pitch, r.roll,  r.mag_x, r.mag_y,
                                r.mag_z,   r.acc_x, r.acc_y, r.acc_z, r.status};
    for (int32_t f : fields) std::printf(" %" PRId32, f);
    std::putchar('\n');
}

// Calibration diagnostics of the sample just processed, one line per event.
struct EventLog {
    std::FILE* file = nullptr;  // nullptr: not wanted
    uint32_t seen = 0;          // events written so far
    long samples = 0;           // sample commands run so far
};

void write_events(EventLog& log, long sample_index) {
    if (log.file == nullptr) return;
    char text[1024];
    for (; log.seen < cal_diag_event_count(); ++log.seen) {
        const CalDiagEvent* e = cal_diag_event(log.seen);
        if (e != nullptr && cal_diag_format(*e, sample_index, text, sizeof text) >= 0) {
            std::fprintf(log.file, "%s\n", text);
        }
    }
}

// Runs one trace line; false after its error has been reported.
bool run_line(Line& line, PipelineState& state, EventLog& events) {
    if (line.count == 0) return true;
    const char* command = line.tokens[0];
    if (std::strcmp(command, "rate") == 0) {
        int32_t rate = 0;
        if (!expect_count(line, 1) || !parse_decimal(line, line.tokens[1], rate)) return false;
        algo_set_rate(low16(rate));
        return true;
    }
    if (std::strcmp(command, "layout") == 0) {
        int32_t layout = 0;
        if (!expect_count(line, 1) || !parse_decimal(line, line.tokens[1], layout)) return false;
        pipeline_set_layout(state, layout);
        return true;
    }
    if (std::strcmp(command, "crosstalk") == 0) {
        int32_t reg[3] = {};
        if (!expect_count(line, 3)) return false;
        for (int i = 0; i < 3; ++i) {
            if (!parse_register(line, line.tokens[1 + i], reg[i])) return false;
        }
        state.crosstalk = crosstalk_from_registers(reg[0], reg[1], reg[2]);
        return true;
    }
    if (std::strcmp(command, "sample") == 0) {
        if (!expect_count(line, 6)) return false;
        char accel_text[kDriverTextSize];
        char mag_text[kDriverTextSize];
        if (!sample_text(line, &line.tokens[1], accel_text)) return false;
        if (!sample_text(line, &line.tokens[4], mag_text)) return false;
        // The cycle's order: ReadMag, ReadAccel, Process.
        const Vector3 mag = pipeline_mag(state, mag_text);
        const Vector3 accel = pipeline_accel(state, accel_text);
        CycleOutputs out;
        const PostureRecord record = pipeline_process(state, accel, mag, out);
        print_cycle(out, record);
        write_events(events, events.samples++);
        return true;
    }
    return line_error(line, "unknown command '%s'", command);
}

int replay(std::FILE* in, const char* name, EventLog& events) {
    PipelineState state;
    pipeline_set_layout(state, kStartLayout);

    char* buffer = nullptr;
    size_t capacity = 0;
    long number = 0;
    int rc = 0;
    for (;;) {
        errno = 0;
        const ssize_t length = ::getline(&buffer, &capacity, in);
        if (length < 0) {
            if (std::ferror(in)) {
                std::fprintf(stderr, "%s: cannot read trace '%s': %s\n", kTool, name,
                             std::strerror(errno != 0 ? errno : EIO));
                rc = kExitError;
            }
            break;
        }
        Line line;
        line.number = ++number;
        if (std::strlen(buffer) != static_cast<size_t>(length)) {
            line_error(line, "NUL byte in the line");
            rc = kExitError;
            break;
        }
        tokenize(buffer, line);
        if (!run_line(line, state, events)) {
            rc = kExitError;
            break;
        }
    }
    std::free(buffer);
    return rc;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    switch (parse_args(argc, argv, options)) {
        case Parsed::kHelp: std::fputs(kUsage, stdout); return 0;
        case Parsed::kError: return kExitError;
        case Parsed::kRun: break;
    }

    if (options.calibration != nullptr && !calibration_path_usable(options.calibration)) {
        return kExitError;
    }
    std::FILE* in = stdin;
    const char* name = "standard input";
    if (options.trace != nullptr) {
        in = std::fopen(options.trace, "r");
        name = options.trace;
        if (in == nullptr) {
            std::fprintf(stderr, "%s: cannot open trace '%s': %s\n", kTool, name,
                         std::strerror(errno));
            return kExitError;
        }
    }

    EventLog events;
    if (options.events != nullptr) {
        events.file = std::fopen(options.events, "w");
        if (events.file == nullptr) {
            std::fprintf(stderr, "%s: cannot write events file '%s': %s\n", kTool,
                         options.events, std::strerror(errno));
            if (in != stdin) std::fclose(in);
            return kExitError;
        }
    }

    // Start-up as the daemon's: the calibration (or none at all), then the starting rate.
    cal_use_path(options.calibration);
    algo_init();
    algo_set_rate(kStartRate);

    cal_diag_reset();
    events.seen = cal_diag_event_count();
    int rc = replay(in, name, events);
    if (in != stdin) std::fclose(in);
    if (events.file != nullptr && std::fclose(events.file) != 0) {
        std::fprintf(stderr, "%s: cannot write events file '%s': %s\n", kTool, options.events,
                     std::strerror(errno));
        rc = kExitError;
    }
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        std::fprintf(stderr, "%s: cannot write the output: %s\n", kTool, std::strerror(errno));
        rc = kExitError;
    }
    return rc;
}
