// core/bounded_text.h - formatted text appended to a caller's fixed buffer.
//
// The diagnostics texts (the daemon's block, the tools' event lines) are built piece by piece
// into buffers of a fixed size, with nothing allocated. BoundedText keeps the length the whole
// text needs, as snprintf reports it, so that a caller sees truncation the way snprintf shows
// it: result() at or above the buffer's size.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdio>

class BoundedText {
public:
    // Starts an empty text in buf (size bytes; none when size is 0).
    BoundedText(char* buf, size_t size) : buf_(buf), size_(size) {
        if (size_ > 0) buf_[0] = '\0';
    }

    // Appends printf-style text, truncated to the buffer and always terminated.
    __attribute__((format(printf, 2, 3))) void add(const char* fmt, ...) {
        if (failed_) return;
        const size_t used = static_cast<size_t>(len_);
        char* at = used < size_ ? buf_ + used : nullptr;
        const size_t room = used < size_ ? size_ - used : 0;
        va_list args;
        va_start(args, fmt);
        const int n = std::vsnprintf(at, room, fmt, args);
        va_end(args);
        if (n < 0) {
            failed_ = true;
            return;
        }
        len_ += n;
    }

    // The length of the whole text (which may exceed the buffer), or -1 after a format error.
    int result() const { return failed_ ? -1 : len_; }

private:
    char* buf_;
    size_t size_;
    int len_ = 0;
    bool failed_ = false;
};
