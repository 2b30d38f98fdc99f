// fuzz/fuzz_replay_trace.cpp - compass-replay's trace parser on any text, and the commands it
// accepts run as the tool runs them.
//
// The input is the trace itself, split into lines as the tool reads them (each with its '\n',
// NUL bytes included); the run stops at the first line refused, as the tool does.
// Checks:
//   - a refused line writes exactly one message, "compass-replay: line N: reason\n";
//   - an accepted rate or layout holds the number strtol reads from the whole token;
//   - an accepted sample gives two texts of at most 127 characters that "%x %x %x" reads back
//     in full, each integer equal to what strtoul reads from the whole token (a value within
//     32 bits, so that the C library's result is defined);
//   - an accepted crosstalk holds three registers 0..255;
//   - each sample, run through the service's cycle, gives the outputs in their ranges
//     (azimuth [0, 360], pitch [-180, 180], roll [-90, 90], accuracy 0..3) and a record
//     without undefined behaviour.
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/fp.h"
#include "fuzz/cycle_checks.h"
#include "fuzz/fuzz_support.h"
#include "service/crosstalk.h"
#include "service/pipeline.h"
#include "tools/replay/trace.h"

namespace {

// The tokens of a line as the trace splits it (blanks, '#' to the end cut).
int tokens_of(const std::string& line, std::string out[8]) {
    std::string text = line.substr(0, line.find('#'));
    int n = 0;
    size_t p = 0;
    for (;;) {
        while (p < text.size() && std::strchr(" \t\r\n\v\f", text[p]) != nullptr) ++p;
        if (p >= text.size()) break;
        size_t q = p;
        while (q < text.size() && std::strchr(" \t\r\n\v\f", text[q]) == nullptr) ++q;
        if (n < 8) out[n] = text.substr(p, q - p);
        ++n;
        p = q;
    }
    return n;
}

long long strtol_whole(const std::string& token, int base, bool& whole) {
    errno = 0;
    char* end = nullptr;
    const long long v = std::strtoll(token.c_str(), &end, base);
    whole = errno == 0 && end != token.c_str() && *end == '\0';
    return v;
}

void check_error_message(const std::string& message, long number) {
    const std::string head = "compass-replay: line " + std::to_string(number) + ": ";
    FUZZ_CHECK(message.compare(0, head.size(), head) == 0, "error message '%s'", message.c_str());
    FUZZ_CHECK(message.size() > head.size() + 1 && message.back() == '\n' &&
                   message.find('\n') == message.size() - 1,
               "error message not one line: '%s'", message.c_str());
}

void check_sample_texts(const TraceCommand& c, const std::string tokens[8]) {
    const char* texts[2] = {c.accel_text, c.mag_text};
    for (int t = 0; t < 2; ++t) {
        FUZZ_CHECK(std::memchr(texts[t], '\0', kDriverTextSize) != nullptr, "text not terminated");
        unsigned int v[3] = {0, 0, 0};
        int used = 0;
        const int n = std::sscanf(texts[t], "%x %x %x%n", &v[0], &v[1], &v[2], &used);
        FUZZ_CHECK(n == 3 && texts[t][used] == '\0', "'%s' is not read in full", texts[t]);
        for (int i = 0; i < 3; ++i) {
            const std::string& token = tokens[1 + 3 * t + i];
            bool whole = false;
            const long long want = strtol_whole(token, 16, whole);
            FUZZ_CHECK(whole && want >= -0xFFFFFFFFLL && want <= 0xFFFFFFFFLL,
                       "token '%s' taken, but strtoll reads %lld (%s)", token.c_str(), want,
                       whole ? "whole" : "not whole");
            const uint32_t low = static_cast<uint32_t>(static_cast<unsigned long long>(want));
            FUZZ_CHECK(v[i] == low, "token '%s': sscanf %x, strtoll %x", token.c_str(), v[i], low);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::fresh_algorithm();
    PipelineState state;
    pipeline_set_layout(state, 6);  // the tool's start
    fuzz::StatusLatch latch;
    TraceClock clock;  // as the tool keeps it

    static const std::string err_path = fuzz::scratch_path("errors");
    static std::FILE* err = std::fopen(err_path.c_str(), "w+");
    FUZZ_CHECK(err != nullptr, "cannot open %s", err_path.c_str());
    const std::string all(reinterpret_cast<const char*>(data), size);
    size_t start = 0;
    long number = 0;
    while (start < all.size() && number < 5000) {
        size_t end = all.find('\n', start);
        end = end == std::string::npos ? all.size() : end + 1;
        const std::string line = all.substr(start, end - start);
        start = end;
        ++number;

        std::string buffer = line;  // cut and split in place by the parser
        std::rewind(err);
        FUZZ_CHECK(::ftruncate(fileno(err), 0) == 0, "cannot empty %s", err_path.c_str());
        TraceCommand c;
        const bool ok = parse_trace_line(&buffer[0], line.size(), number, c, err);
        std::fflush(err);
        std::string message(static_cast<size_t>(std::ftell(err)), '\0');
        std::rewind(err);
        if (!message.empty()) {
            FUZZ_CHECK(std::fread(&message[0], 1, message.size(), err) == message.size(), "read");
        }
        if (!ok) {
            check_error_message(message, number);
            break;
        }
        FUZZ_CHECK(message.empty(), "an accepted line wrote '%s'", message.c_str());

        std::string tokens[8];
        const int count = line.find('\0') == std::string::npos ? tokens_of(line, tokens) : -1;
        bool whole = false;
        switch (c.kind) {
            case TraceCommand::Kind::kNone:
                FUZZ_CHECK(count == 0, "a line of %d tokens holds no command", count);
                break;
            case TraceCommand::Kind::kRate:
            case TraceCommand::Kind::kLayout: {
                FUZZ_CHECK(count == 2, "%d tokens", count);
                const long long want = strtol_whole(tokens[1], 10, whole);
                FUZZ_CHECK(whole && want == c.value, "'%s' taken as %d", tokens[1].c_str(), c.value);
                if (c.kind == TraceCommand::Kind::kRate) {
                    algo_set_rate(low16(c.value));
                    clock.set_rate(low16(c.value));
                } else {
                    pipeline_set_layout(state, c.value);
                }
                break;
            }
            case TraceCommand::Kind::kCrosstalk:
                FUZZ_CHECK(count == 4, "%d tokens", count);
                for (int r : c.registers) FUZZ_CHECK(r >= 0 && r <= 255, "register %d", r);
                state.crosstalk =
                    crosstalk_from_registers(c.registers[0], c.registers[1], c.registers[2]);
                break;
            case TraceCommand::Kind::kSample: {
                FUZZ_CHECK(count == 7, "%d tokens", count);
                check_sample_texts(c, tokens);
                const Vector3 mag = pipeline_mag(state, c.mag_text);
                const Vector3 accel = pipeline_accel(state, c.accel_text);
                CycleOutputs out;
                const uint64_t t = clock.sample();
                const PostureRecord r = pipeline_process(state, accel, mag, t, out);
                fuzz::check_cycle(out, r, t, latch);
                break;
            }
        }
    }
    return 0;
}
