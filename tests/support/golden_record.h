// tests/support/golden_record.h - the record mode of the golden tests.
//
// A golden test compares what the code produces with a value checked in beside the tests: a
// hash, an expected output, a capture. Run with COMPASS_WRITE_GOLDEN=1 in its environment, it
// writes what it produced over the checked-in value instead of comparing, so that a deliberate
// change of results is one command (scripts/regen_goldens.sh, which sets it) and a review of
// `git diff` (docs/goldens.md). Without the variable, as on every leg of the test command and on
// a device, nothing here writes anything.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

namespace golden {

// True when COMPASS_WRITE_GOLDEN is set to anything but "" or "0".
inline bool recording() {
    const char* v = std::getenv("COMPASS_WRITE_GOLDEN");
    return v != nullptr && *v != '\0' && std::strcmp(v, "0") != 0;
}

// The repository file at relative, through COMPASS_SOURCE_DIR (which CTest sets); "" when the
// variable is not set.
inline std::string source_file(const std::string& relative) {
    const char* root = std::getenv("COMPASS_SOURCE_DIR");
    return root != nullptr && *root != '\0' ? std::string(root) + "/" + relative : std::string();
}

// Writes content to path whole: to a temporary file beside it, then renamed over it. Returns
// an empty string, or what went wrong.
inline std::string write_whole(const std::string& path, const std::string& content) {
    const std::string temp = path + ".recording";
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out << content;
        out.close();
        if (!out) return "cannot write " + temp;
    }
    if (std::rename(temp.c_str(), path.c_str()) != 0) {
        std::remove(temp.c_str());
        return "cannot rename " + temp + " over " + path;
    }
    return "";
}

// Replaces the lines between the line "// begin NAME" and the line "// end NAME" of the file at
// path with body (whole lines, each ending in a newline), so that each test records its own
// section of a shared file. Returns an empty string, or what went wrong.
inline std::string write_section(const std::string& path, const std::string& name,
                                 const std::string& body) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return "cannot read " + path;
    std::ostringstream s;
    s << in.rdbuf();
    const std::string text = s.str();
    const std::string begin = "// begin " + name + "\n";
    const std::string end = "// end " + name + "\n";
    const size_t b = text.find(begin);
    const size_t e = b == std::string::npos ? b : text.find(end, b + begin.size());
    if (b == std::string::npos || e == std::string::npos ||
        (b > 0 && text[b - 1] != '\n') || text[e - 1] != '\n') {
        return path + " has no lines '// begin " + name + "' and '// end " + name + "'";
    }
    return write_whole(path, text.substr(0, b + begin.size()) + body + text.substr(e));
}

}  // namespace golden
