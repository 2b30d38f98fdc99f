// tools/common/json_writer.cpp - the tools' one JSON writer (json_writer.h).
#include "tools/common/json_writer.h"

#include <cmath>
#include <cstdio>

namespace toolfiles {

// The loop variable is unsigned so that bytes from 0x80 up do not compare as below 0x20; they are
// copied as they are, which keeps UTF-8 text intact.
std::string Json::quote(const std::string& s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c == 0x7f) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

void Json::newline_indent(size_t depth) {
    out_ += '\n';
    out_.append(2 * depth, ' ');
}

// Writes whatever must stand between the previous member and the next. A value after its key gets
// nothing, because key() has already written the comma and the indent; that is how {"a": 1, "b":
// 2} gets one comma, not three.
void Json::before_value() {
    if (after_key_) {
        after_key_ = false;
        return;
    }
    if (levels_.empty()) return;
    Level& l = levels_.back();
    if (!l.empty) out_ += ',';
    if (l.multiline) {
        newline_indent(levels_.size());
    } else if (!l.empty) {
        out_ += ' ';
    }
    l.empty = false;
}

Json& Json::open(char c, char close, bool multiline) {
    before_value();
    out_ += c;
    // Pushed after before_value(), which has to mark the parent, not the new container, as no
    // longer empty.
    levels_.push_back({multiline, true, close});
    return *this;
}

Json& Json::close(char c) {
    if (levels_.empty() || levels_.back().close != c) return *this;  // a caller's mistake
    const Level l = levels_.back();
    levels_.pop_back();
    // The level is already popped, so the bracket is indented as its parent's members are. An
    // empty container skips this and stays "{}" or "[]".
    if (l.multiline && !l.empty) newline_indent(levels_.size());
    out_ += c;
    return *this;
}

Json& Json::begin_object(bool multiline) { return open('{', '}', multiline); }
Json& Json::end_object() { return close('}'); }
Json& Json::begin_array(bool multiline) { return open('[', ']', multiline); }
Json& Json::end_array() { return close(']'); }

Json& Json::key(const char* name) {
    before_value();
    out_ += quote(name);
    out_ += ": ";
    after_key_ = true;
    return *this;
}

Json& Json::number(double v) {
    // Returns ahead of before_value(), since null() calls it too and a second call would write a
    // second comma.
    if (!std::isfinite(v)) return null();
    before_value();
    char buf[40];
    // Adding 0.0 turns a negative zero into zero.
    std::snprintf(buf, sizeof buf, "%.6g", v + 0.0);
    out_ += buf;
    return *this;
}

Json& Json::integer(long long v) {
    before_value();
    out_ += std::to_string(v);
    return *this;
}

Json& Json::boolean(bool v) {
    before_value();
    out_ += v ? "true" : "false";
    return *this;
}

Json& Json::null() {
    before_value();
    out_ += "null";
    return *this;
}

Json& Json::string(const std::string& v) {
    before_value();
    out_ += quote(v);
    return *this;
}

Json& Json::number_or_null(double v, bool has) { return has ? number(v) : null(); }

Json& Json::string_or_null(const std::string& v, bool has) { return has ? string(v) : null(); }

std::string Json::text() const { return out_ + "\n"; }

}  // namespace toolfiles
