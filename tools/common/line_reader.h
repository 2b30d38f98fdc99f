// tools/common/line_reader.h - the tools' text inputs (driver scripts, field captures, replay
// traces) read one line at a time, each line bounded.
//
// The longest line any of these formats needs is a few hundred bytes (a capture's text of 127
// bytes, each written as \xHH), so a line longer than kMaxLineLength is damage, not data: the
// reader stops at it without reading it to its end, and a file of any size costs no more memory
// than one bounded line. Lines end at '\n'; what a format does with a '\r' before it, or with
// NUL bytes, is the format's own rule, so the line is handed over as it was read. A last line
// without its '\n' is a line too, and terminated() says so (a capture cut inside its last line).
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>

namespace toolfiles {

inline constexpr size_t kMaxLineLength = 4096;

class LineReader {
public:
    enum class Next {
        kLine,     // line() holds the next line
        kEnd,      // no more input
        kTooLong,  // line number() holds more than the limit (its start is in line())
        kError,    // the stream could not be read (error() holds errno)
    };

    // Reads from a stream (which stays open), or from text in memory.
    explicit LineReader(FILE* in, size_t limit = kMaxLineLength);
    explicit LineReader(std::string_view text, size_t limit = kMaxLineLength);

    // The next line, without its '\n'. After kEnd, kTooLong or kError it returns the same.
    Next next();

    // The line last read, NUL-terminated after its size() bytes; the caller may cut it in place.
    std::string& line() { return line_; }
    // Its 1-based number.
    long number() const { return number_; }
    // False when the line ended at the end of the input instead of at a '\n'.
    bool terminated() const { return terminated_; }
    int error() const { return error_; }
    size_t limit() const { return limit_; }

    // The reason a too long line is refused, for the tool's "line N: reason" message.
    std::string too_long_reason() const;

private:
    int get();

    FILE* in_ = nullptr;
    std::string_view text_;
    size_t pos_ = 0;
    size_t limit_;
    std::string line_;
    long number_ = 0;
    bool terminated_ = true;
    int error_ = 0;
    Next stopped_ = Next::kLine;  // kLine while reading goes on
};

}  // namespace toolfiles
