// core/usage.h - how every program of the project words a command-line mistake.
//
// compassd and the three host tools share one convention, so that a person who met one of them
// knows the others: a usage error is one line on standard error that begins with the program's
// name, then the line "Try 'PROGRAM --help'.", and the exit status 2; what the person typed is
// quoted ('...'), at most 40 bytes of it and its unprintable bytes as \xHH, so that a megabyte
// of garbage or a terminal's escape sequence never comes back whole. A file that cannot be used
// is one line too ("PROGRAM: WHAT 'PATH': REASON"), without the hint, since the command line was
// right. The daemon reaches these through its own parser (service/daemon_args.cpp), the tools
// through theirs (tools/common/cli.h); both print these very texts, and
// tests/tools/common/test_cli.cpp holds all four programs to them.
//
// Everything here writes into the caller's buffer or stream; nothing is allocated.
#pragma once

#include <cstddef>
#include <cstdio>

// The exit status of a usage error, and of a file that cannot be used.
inline constexpr int kUsageExit = 2;

// At most this many bytes of a token in a message.
inline constexpr size_t kQuoteLimit = 40;

// token as a message shows it: at most limit bytes, a byte outside printable ASCII (and the
// backslash) as \xHH, and "..." when it was cut; into buf (always terminated when size > 0).
void usage_quote(const char* token, char* buf, size_t size, size_t limit = kQuoteLimit);

// "TOOL: MESSAGE" and "Try 'TOOL --help'." on err; returns kUsageExit.
int usage_error(FILE* err, const char* tool, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// The mistakes every parser meets, in their one wording.
// "unknown option 'X'", "option 'X' needs a value", "option 'X' given twice",
// "option 'X' takes no value", "extra argument 'X' (one OPERAND only)".
int usage_unknown_option(FILE* err, const char* tool, const char* arg);
int usage_needs_value(FILE* err, const char* tool, const char* option);
int usage_given_twice(FILE* err, const char* tool, const char* option);
int usage_takes_no_value(FILE* err, const char* tool, const char* option);
int usage_extra_argument(FILE* err, const char* tool, const char* arg, const char* operand);
// "option 'X' cannot be '-': REASON" where a file cannot be standard input or output.
int usage_no_stdio(FILE* err, const char* tool, const char* option, const char* reason);

// "TOOL: WHAT 'PATH': REASON" for a file that cannot be used; returns kUsageExit.
int usage_file_error(FILE* err, const char* tool, const char* what, const char* path,
                     const char* reason);

// The reason an existing file is refused where an option would replace it:
// "File exists (OPTION replaces it)".
void usage_exists_reason(const char* overwrite_option, char* buf, size_t size);
