// tools/common/algo_options.h - the options of the tools that run the algorithm, which choose
// how it computes:
//
//   --heading exact        the heading of the device's y axis (the default, as compassd's)
//   --heading established  the established service's tilt compensation, whose outputs match
//                          its logs and captures bit for bit
//   --symmetric-sfi        correct the field with the symmetric factor of the soft-iron matrix
//                          instead of the matrix and its skew rotation (off by default, as
//                          compassd's)
//
// They are accepted anywhere on a command line ("--heading FORM" or "--heading=FORM"), in every
// mode of a tool, so they are taken out of the arguments before a mode reads the rest.
#pragma once

#include <cstring>
#include <string>

#include "core/types.h"
#include "tools/common/tool_files.h"

namespace toolalgo {

struct AlgoOptions {
    HeadingForm heading = HeadingForm::kExact;
    bool symmetric_sfi = false;
};

// The lines of each tool's --help, descriptions from column 23 (the scenario mode's) or 22.
inline constexpr const char* kHelp23 =
    "  --heading FORM       the azimuth: exact (default), the heading of the y axis in every\n"
    "                       pose, or established, the established service's formula, whose\n"
    "                       outputs match its logs and captures bit for bit\n"
    "  --symmetric-sfi      correct the field with the symmetric factor of the soft-iron\n"
    "                       matrix, which does not turn it (default: the matrix as stored)\n";
inline constexpr const char* kHelp22 =
    "  --heading FORM      the azimuth: exact (default), the heading of the y axis in every\n"
    "                      pose, or established, the established service's formula, whose\n"
    "                      outputs match its logs and captures bit for bit\n"
    "  --symmetric-sfi     correct the field with the symmetric factor of the soft-iron\n"
    "                      matrix, which does not turn it (default: the matrix as stored)\n";

inline const char* heading_name(HeadingForm form) {
    return form == HeadingForm::kEstablished ? "established" : "exact";
}

inline bool parse_heading(const char* text, HeadingForm& form) {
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

// Removes these options (and the value of --heading) from argv[1..argc) up to a "--" (after
// which every argument is an operand), keeping the others in order, and sets o from them. A
// second --heading is refused, as every option with one value is (the later one would silently
// win over the first). "" when they were all good, else the one-line reason in the words every
// program uses (core/usage.h), without the tool's name.
inline std::string take(int& argc, char** argv, AlgoOptions& o) {
    static constexpr char kHeading[] = "--heading";
    static constexpr size_t kHeadingLength = sizeof kHeading - 1;
    static constexpr char kSymmetric[] = "--symmetric-sfi";
    static constexpr size_t kSymmetricLength = sizeof kSymmetric - 1;
    int kept = 1;
    bool operands = false;
    bool heading_seen = false;
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (!operands && std::strncmp(arg, kSymmetric, kSymmetricLength) == 0 &&
            (arg[kSymmetricLength] == '\0' || arg[kSymmetricLength] == '=')) {
            if (arg[kSymmetricLength] == '=') return "option '--symmetric-sfi' takes no value";
            o.symmetric_sfi = true;
            continue;
        }
        if (operands || std::strncmp(arg, kHeading, kHeadingLength) != 0 ||
            (arg[kHeadingLength] != '\0' && arg[kHeadingLength] != '=')) {
            operands = operands || std::strcmp(arg, "--") == 0;
            argv[kept++] = argv[i];
            continue;
        }
        if (heading_seen) return "option '--heading' given twice";
        heading_seen = true;
        const char* value = nullptr;
        if (arg[kHeadingLength] == '=') {
            value = arg + kHeadingLength + 1;
        } else if (i + 1 < argc) {
            value = argv[++i];
        } else {
            return "option '--heading' needs a value (exact or established)";
        }
        if (!parse_heading(value, o.heading)) {
            return std::string("option '--heading': expected exact or established, got '") +
                   toolfiles::quote_token(value) + "'";
        }
    }
    argc = kept;
    argv[argc] = nullptr;
    return "";
}

}  // namespace toolalgo
