// tools/common/json_writer.h - the tools' JSON: one small writer, so that every report names
// its numbers as numbers, its missing values as null, and escapes its strings one way.
//
//     toolfiles::Json j;
//     j.begin_object(true);                      // members one per line
//     j.key("duration_s").number(60.0);
//     j.key("first_full_s").number_or_null(t, t >= 0.0);
//     j.key("checks").begin_array(true);
//     j.begin_object().key("name").string("gaps").end_object();   // inline
//     j.end_array();
//     j.end_object();
//     fputs(j.text().c_str(), out);              // ends with a newline
//
// A container opened with multiline = true puts each member on a line of its own, indented two
// spaces a level; the others are written on one line. Numbers are written with up to six
// significant digits (%.6g), integers exactly; a value that is not finite is null.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace toolfiles {

class Json {
public:
    Json& begin_object(bool multiline = false);
    Json& end_object();
    Json& begin_array(bool multiline = false);
    Json& end_array();

    // The name of the next member of the object being written.
    Json& key(const char* name);

    Json& number(double v);
    Json& integer(long long v);
    Json& boolean(bool v);
    Json& null();
    Json& string(const std::string& v);
    // The value, or null when has is false.
    Json& number_or_null(double v, bool has);
    Json& string_or_null(const std::string& v, bool has);

    // The document: complete once every container is closed, with a final newline.
    std::string text() const;

    // A JSON string literal of s: quotes, backslashes and control characters escaped.
    static std::string quote(const std::string& s);

private:
    struct Level {
        bool multiline;
        bool empty;
        char close;
    };
    void before_value();
    Json& open(char c, char close, bool multiline);
    Json& close(char c);
    void newline_indent(size_t depth);

    std::string out_;
    std::vector<Level> levels_;
    bool after_key_ = false;
};

}  // namespace toolfiles
