// tools/replay/trace.cpp - compass-replay's trace lines: one line split and checked into the
// command it holds, or its error reported.
#include "tools/replay/trace.h"

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "tools/common/numbers.h"
#include "tools/common/tool_files.h"

namespace {

constexpr const char* kTool = "compass-replay";

constexpr int kMaxTokens = 8;  // one more than the longest command, to count extras

struct Line {
    std::FILE* err = stderr;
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
    std::fprintf(line.err, "%s: line %ld: ", kTool, line.number);
    va_list args;
    va_start(args, format);
    std::vfprintf(line.err, format, args);
    va_end(args);
    std::fputc('\n', line.err);
    return false;
}

// A token as an error message shows it: a short prefix, unprintable bytes escaped.
std::string q(const char* token) { return toolfiles::quote_token(token); }

using toolfiles::Base;
using toolfiles::NumberError;
using toolfiles::Sign;

// A decimal integer within the 32-bit range: an optional sign and digits.
bool parse_decimal(const Line& line, const char* token, int32_t& value) {
    int64_t v = 0;
    switch (toolfiles::parse_integer(token, {Sign::kEither, Base::kDecimal}, INT32_MIN, INT32_MAX, v)) {
        case NumberError::kNone: break;
        case NumberError::kSyntax:
            return line_error(line, "not a decimal integer: '%s'", q(token).c_str());
        case NumberError::kRange:
            return line_error(line, "integer out of the 32-bit range: '%s'", q(token).c_str());
    }
    value = static_cast<int32_t>(v);
    return true;
}

// A register value 0..255, decimal or 0x-prefixed hexadecimal.
bool parse_register(const Line& line, const char* token, int32_t& value) {
    int64_t v = 0;
    switch (toolfiles::parse_integer(token, {Sign::kNone, Base::kDecimalOr0x}, 0, 255, v)) {
        case NumberError::kNone: break;
        case NumberError::kSyntax:
            return line_error(line, "not a register value: '%s'", q(token).c_str());
        case NumberError::kRange:
            return line_error(line, "register value beyond 0..255: '%s'", q(token).c_str());
    }
    value = static_cast<int32_t>(v);
    return true;
}

// A token as "%x" reads it in full: an optional sign, an optional 0x and hexadecimal digits,
// the magnitude within 32 bits (beyond that the C library's result is undefined).
bool check_hex(const Line& line, const char* token) {
    int64_t v = 0;
    switch (toolfiles::parse_integer(token, {Sign::kEither, Base::kHex}, -0xFFFFFFFFll,
                                     0xFFFFFFFFll, v)) {
        case NumberError::kNone: return true;
        case NumberError::kSyntax:
            return line_error(line, "not a hexadecimal number: '%s'", q(token).c_str());
        case NumberError::kRange:
            return line_error(line, "hexadecimal number beyond 32 bits: '%s'", q(token).c_str());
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
    return line_error(line, "'%s' takes %d value%s, got %d", q(line.tokens[0]).c_str(), values,
                      values == 1 ? "" : "s", line.count - 1);
}

}  // namespace

bool parse_trace_line(char* text, size_t length, long number, TraceCommand& command,
                      std::FILE* err) {
    command = TraceCommand{};
    Line line;
    line.err = err;
    line.number = number;
    if (std::strlen(text) != length) return line_error(line, "NUL byte in the line");
    tokenize(text, line);
    if (line.count == 0) return true;
    const char* name = line.tokens[0];
    if (std::strcmp(name, "rate") == 0) {
        command.kind = TraceCommand::Kind::kRate;
        return expect_count(line, 1) && parse_decimal(line, line.tokens[1], command.value);
    }
    if (std::strcmp(name, "layout") == 0) {
        command.kind = TraceCommand::Kind::kLayout;
        return expect_count(line, 1) && parse_decimal(line, line.tokens[1], command.value);
    }
    if (std::strcmp(name, "crosstalk") == 0) {
        command.kind = TraceCommand::Kind::kCrosstalk;
        if (!expect_count(line, 3)) return false;
        for (int i = 0; i < 3; ++i) {
            if (!parse_register(line, line.tokens[1 + i], command.registers[i])) return false;
        }
        return true;
    }
    if (std::strcmp(name, "sample") == 0) {
        command.kind = TraceCommand::Kind::kSample;
        return expect_count(line, 6) && sample_text(line, &line.tokens[1], command.accel_text) &&
               sample_text(line, &line.tokens[4], command.mag_text);
    }
    return line_error(line, "unknown command '%s'", q(name).c_str());
}
