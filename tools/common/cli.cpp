// tools/common/cli.cpp - the host tools' one way of reading a command line (cli.h).
#include "tools/common/cli.h"

#include <cstring>

#include "tools/common/tool_files.h"

namespace toolcli {

// Takes one argument per call, or two when a value option is written with a blank. Both results
// are cleared first, so nothing from an earlier call lingers.
ArgReader::Kind ArgReader::next(const OptionRule* table, size_t count) {
    name_.clear();
    value_.clear();
    if (i_ >= argc_) return Kind::kEnd;
    const char* arg = argv_[i_++];
    // An empty argument is an operand too: its first character is the NUL, not '-', so arg[1] is
    // not looked at.
    if (options_done_ || arg[0] != '-' || arg[1] == '\0') {
        value_ = arg;
        return Kind::kOperand;
    }
    if (std::strcmp(arg, "--") == 0) {
        options_done_ = true;
        // Goes one level deep at most, since options_done_ now makes whatever follows an operand
        // or the end.
        return next(table, count);
    }
    // Only a "--" option is split, at its first '=': "--events=a=b" has the value "a=b", while
    // "-h=x" is looked up whole.
    const char* eq = arg[1] == '-' ? std::strchr(arg, '=') : nullptr;
    const std::string name = eq != nullptr ? std::string(arg, static_cast<size_t>(eq - arg)) : arg;
    const OptionRule* option = nullptr;
    for (size_t k = 0; k < count; ++k)
        if (name == table[k].name) option = &table[k];
    if (option == nullptr) {
        usage_unknown_option(err_, tool_, arg);
        return Kind::kError;
    }
    name_ = name;
    if (!option->takes_value) {
        if (eq != nullptr) {
            usage_takes_no_value(err_, tool_, name.c_str());
            return Kind::kError;
        }
        return Kind::kOption;  // a flag given again changes nothing
    }
    if (eq != nullptr) {
        value_ = eq + 1;
    } else if (i_ < argc_) {
        // Taken whatever it looks like, so in "--events --help" the value is "--help".
        value_ = argv_[i_++];
    } else {
        usage_needs_value(err_, tool_, name.c_str());
        return Kind::kError;
    }
    if (value_.empty()) {
        usage_needs_value(err_, tool_, name.c_str());
        return Kind::kError;
    }
    // One value each: a second would silently win over the first, whichever was meant.
    for (const std::string& s : seen_) {
        if (s == name) {
            usage_given_twice(err_, tool_, name.c_str());
            return Kind::kError;
        }
    }
    seen_.push_back(name);
    return Kind::kOption;
}

int ArgReader::fail(const std::string& message) const {
    return usage_error(err_, tool_, "%s: %s", name_.c_str(), message.c_str());
}

int ArgReader::refuse_operand() const {
    return usage_error(err_, tool_, "unexpected argument '%s'",
                       toolfiles::quote_token(value_).c_str());
}

bool has_option(int argc, char** argv, const char* name) {
    const size_t n = std::strlen(name);
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--") == 0) return false;
        // The character after the prefix must end the name or be '=', so that "--head" is not
        // found in "--heading".
        if (std::strncmp(argv[i], name, n) == 0 && (argv[i][n] == '\0' || argv[i][n] == '='))
            return true;
    }
    return false;
}

}  // namespace toolcli
