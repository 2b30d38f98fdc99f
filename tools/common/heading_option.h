// tools/common/heading_option.h - the --heading option of the tools that run the algorithm.
//
//   --heading exact        the heading of the device's y axis (the default, as compassd's)
//   --heading established  the established service's tilt compensation, whose outputs match
//                          its logs and captures bit for bit
//
// It is accepted anywhere on a command line, as "--heading FORM" or "--heading=FORM", in every
// mode of a tool, so it is taken out of the arguments before a mode reads the rest.
#pragma once

#include <cstring>
#include <string>

#include "core/algo_records.h"
#include "tools/common/tool_files.h"

namespace toolheading {

// The line of each tool's --help.
inline constexpr const char* kHelp =
    "  --heading FORM      the azimuth: exact (default), the heading of the y axis in every\n"
    "                      pose, or established, the established service's formula, whose\n"
    "                      outputs match its logs and captures bit for bit\n";

inline const char* name(HeadingForm form) {
    return form == HeadingForm::kEstablished ? "established" : "exact";
}

inline bool parse(const char* text, HeadingForm& form) {
    if (std::strcmp(text, "exact") == 0) {
        form = HeadingForm::kExact;
        return true;
    }
    if (std::strcmp(text, "established") == 0) {
        form = HeadingForm::kEstablished;
        return true;
    }
    return false;
}

// Removes every --heading and its value from argv[1..argc) up to a "--" (after which every
// argument is an operand), keeping the others in order, and sets form from the last one. ""
// when they were all good, else the one-line reason, without the tool's name.
inline std::string take(int& argc, char** argv, HeadingForm& form) {
    static constexpr char kName[] = "--heading";
    static constexpr size_t kLength = sizeof kName - 1;
    int kept = 1;
    bool operands = false;
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (operands || std::strncmp(arg, kName, kLength) != 0 ||
            (arg[kLength] != '\0' && arg[kLength] != '=')) {
            operands = operands || std::strcmp(arg, "--") == 0;
            argv[kept++] = argv[i];
            continue;
        }
        const char* value = nullptr;
        if (arg[kLength] == '=') {
            value = arg + kLength + 1;
        } else if (i + 1 < argc) {
            value = argv[++i];
        } else {
            return "--heading: missing value (exact or established)";
        }
        if (!parse(value, form)) {
            return std::string("--heading: expected exact or established, got '") +
                   toolfiles::quote_token(value) + "'";
        }
    }
    argc = kept;
    argv[argc] = nullptr;
    return "";
}

}  // namespace toolheading
