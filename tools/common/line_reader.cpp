// tools/common/line_reader.cpp - bounded lines of the tools' text inputs (line_reader.h).
#include "tools/common/line_reader.h"

#include <cerrno>

namespace toolfiles {

LineReader::LineReader(FILE* in, size_t limit) : in_(in), limit_(limit) {}

LineReader::LineReader(std::string_view text, size_t limit) : text_(text), limit_(limit) {}

int LineReader::get() {
    // Reads without taking the stream's lock for each character, so no other thread may use the
    // stream meanwhile.
    if (in_ != nullptr) return getc_unlocked(in_);
    if (pos_ >= text_.size()) return EOF;
    // Without the cast a byte 0xff could be negative and pass for EOF.
    return static_cast<unsigned char>(text_[pos_++]);
}

LineReader::Next LineReader::next() {
    if (stopped_ != Next::kLine) return stopped_;
    line_.clear();
    terminated_ = false;
    bool got = false;
    // Cleared so that an old errno is not reported as this read's failure.
    errno = 0;
    for (int c = get(); c != EOF; c = get()) {
        got = true;
        if (c == '\n') {
            terminated_ = true;
            break;
        }
        // Tested after the '\n', so a line of exactly limit_ characters is still accepted.
        if (line_.size() == limit_) {
            // Damage: the rest of the line is not read, and nothing after it.
            ++number_;
            stopped_ = Next::kTooLong;
            return stopped_;
        }
        line_ += static_cast<char>(c);
    }
    // Comes before the end test so that a line cut short by a failed read is not returned as a
    // line.
    if (in_ != nullptr && std::ferror(in_)) {
        error_ = errno != 0 ? errno : EIO;
        stopped_ = Next::kError;
        return stopped_;
    }
    if (!got) {
        stopped_ = Next::kEnd;
        return stopped_;
    }
    ++number_;
    return Next::kLine;
}

std::string LineReader::too_long_reason() const {
    return "line longer than " + std::to_string(limit_) + " characters";
}

}  // namespace toolfiles
