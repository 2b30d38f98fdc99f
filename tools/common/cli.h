// tools/common/cli.h - the host tools' command lines, read one way.
//
// Every tool reads its arguments through an ArgReader over a table of its options, so that each
// follows the convention of core/usage.h without spelling it: "--name VALUE" and "--name=VALUE";
// "--" ends the options; "-" is an operand (standard input or output where a file is read or
// written); an unknown option, an option without its value, a value given to a flag and an
// option with one value given twice are refused in the one wording, with the Try line and
// status 2. A new option is one row in a tool's table.
//
//     static const toolcli::OptionRule kOptions[] = {{"--events", true}, {"--help", false}};
//     toolcli::ArgReader args("compass-replay", argc, argv, stderr);
//     for (;;) {
//         switch (args.next(kOptions)) {
//             case toolcli::ArgReader::Kind::kEnd: ...; break;
//             case toolcli::ArgReader::Kind::kError: return kUsageExit;
//             case toolcli::ArgReader::Kind::kOperand: trace = args.value(); continue;
//             case toolcli::ArgReader::Kind::kOption: if (args.is("--events")) ...; continue;
//         }
//     }
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

#include "core/usage.h"

namespace toolcli {

struct OptionRule {
    const char* name;    // "--events", "-h"
    bool takes_value;    // the next argument, or what follows '='; given at most once
};

class ArgReader {
public:
    enum class Kind { kOption, kOperand, kEnd, kError };

    ArgReader(const char* tool, int argc, char** argv, FILE* err)
        : tool_(tool), argc_(argc), argv_(argv), err_(err) {}

    template <size_t N>
    Kind next(const OptionRule (&table)[N]) {
        return next(table, N);
    }
    Kind next(const OptionRule* table, size_t count);

    // The option just read (kOption), and its value; or the operand (kOperand).
    const std::string& name() const { return name_; }
    const std::string& value() const { return value_; }
    bool is(const char* name) const { return name_ == name; }

    // A usage error about the option just read: "TOOL: NAME: MESSAGE" and the Try line.
    // Returns kUsageExit.
    int fail(const std::string& message) const;
    // A usage error about the operand just read, for a mode that takes none: "TOOL: unexpected
    // argument 'X'" and the Try line. Returns kUsageExit.
    int refuse_operand() const;
    const char* tool() const { return tool_; }

private:
    const char* tool_;
    int argc_;
    char** argv_;
    FILE* err_;
    int i_ = 1;
    bool options_done_ = false;
    std::string name_;
    std::string value_;
    std::vector<std::string> seen_;  // the value options given so far
};

// Whether argv holds the option name, as "--name" or "--name=...", before any "--".
bool has_option(int argc, char** argv, const char* name);

}  // namespace toolcli
