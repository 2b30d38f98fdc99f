// core/usage.cpp - the one wording of command-line mistakes (core/usage.h).
#include "core/usage.h"

#include <cerrno>
#include <cstdarg>
#include <cstring>

// Builds the text from whole pieces, one per input byte, so a short buffer never ends in half of
// an \xHH escape.
void usage_quote(const char* token, char* buf, size_t size, size_t limit) {
    if (size == 0) return;
    size_t used = 0;
    auto put = [&](const char* text) {
        const size_t n = std::strlen(text);
        // The >= keeps a byte for the terminator: with size 8 and used 4, a four-character escape
        // is refused.
        if (used + n >= size) return false;
        std::memcpy(buf + used, text, n);
        used += n;
        return true;
    };
    size_t i = 0;
    bool whole = true;
    for (; token != nullptr && token[i] != '\0'; ++i) {
        // limit counts bytes of the token, not characters written: 40 unprintable bytes become 160
        // characters.
        if (i >= limit) {
            whole = false;
            break;
        }
        const unsigned char c = static_cast<unsigned char>(token[i]);
        char piece[8];
        // Escaping the backslash as \x5c keeps a typed \x1b distinct from a real escape byte.
        if (c >= 0x20 && c < 0x7f && c != '\\') {
            piece[0] = static_cast<char>(c);
            piece[1] = '\0';
        } else {
            std::snprintf(piece, sizeof piece, "\\x%02x", c);
        }
        if (!put(piece)) {
            whole = false;
            break;
        }
    }
    // The dots also need room: if they do not fit, the text ends without them.
    if (!whole) put("...");
    buf[used] = '\0';
}

namespace {

// Consumes args; the caller keeps va_start and va_end.
int vusage(FILE* err, const char* tool, const char* format, va_list args) {
    std::fprintf(err, "%s: ", tool);
    std::vfprintf(err, format, args);
    std::fprintf(err, "\nTry '%s --help'.\n", tool);
    return kUsageExit;
}

// format must hold exactly one %s. The token is passed as its argument, so a percent sign in it is
// printed, not interpreted.
int quoted(FILE* err, const char* tool, const char* format, const char* token) {
    // Worst case is 4 * 40 escaped characters, three dots and the terminator: 164 of 168 bytes.
    char q[4 * kQuoteLimit + 8];
    usage_quote(token, q, sizeof q);
    return usage_error(err, tool, format, q);
}

}  // namespace

int usage_error(FILE* err, const char* tool, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int rc = vusage(err, tool, format, args);
    va_end(args);
    return rc;
}

int usage_unknown_option(FILE* err, const char* tool, const char* arg) {
    return quoted(err, tool, "unknown option '%s'", arg);
}

int usage_needs_value(FILE* err, const char* tool, const char* option) {
    return quoted(err, tool, "option '%s' needs a value", option);
}

int usage_given_twice(FILE* err, const char* tool, const char* option) {
    return quoted(err, tool, "option '%s' given twice", option);
}

int usage_takes_no_value(FILE* err, const char* tool, const char* option) {
    return quoted(err, tool, "option '%s' takes no value", option);
}

int usage_extra_argument(FILE* err, const char* tool, const char* arg, const char* operand) {
    // Only arg is quoted; operand is printed as given.
    char q[4 * kQuoteLimit + 8];
    usage_quote(arg, q, sizeof q);
    return usage_error(err, tool, "extra argument '%s' (one %s only)", q, operand);
}

int usage_no_stdio(FILE* err, const char* tool, const char* option, const char* reason) {
    char q[4 * kQuoteLimit + 8];
    usage_quote(option, q, sizeof q);
    return usage_error(err, tool, "option '%s' cannot be '-': %s", q, reason);
}

int usage_file_error(FILE* err, const char* tool, const char* what, const char* path,
                     const char* reason) {
    // A path is quoted longer than an option's value: it is the user's own file name.
    char q[4 * 200 + 8];
    // This limit and the 200 in q's size must change together, or long escaped paths are cut
    // early.
    usage_quote(path, q, sizeof q, 200);
    std::fprintf(err, "%s: %s '%s': %s\n", tool, what, q, reason);
    return kUsageExit;
}

void usage_exists_reason(const char* overwrite_option, char* buf, size_t size) {
    // EEXIST is named directly, so the wording does not depend on the current errno.
    std::snprintf(buf, size, "%s (%s replaces it)", std::strerror(EEXIST), overwrite_option);
}
