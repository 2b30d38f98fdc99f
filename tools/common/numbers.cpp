// tools/common/numbers.cpp - the integers of the tools' text inputs (numbers.h).
#include "tools/common/numbers.h"

namespace toolfiles {
namespace {

int digit_value(char c, unsigned radix) {
    if (c >= '0' && c <= '9') return c - '0';
    if (radix == 16 && c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (radix == 16 && c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The digits of a token without its sign. A magnitude beyond 64 bits is a range error, but only
// once every digit was seen to be one: a token that is not a number says so first.
NumberError magnitude(std::string_view digits, Base base, uint64_t& out) {
    unsigned radix = base == Base::kHex ? 16 : 10;
    if (base != Base::kDecimal && digits.size() > 2 && digits[0] == '0' &&
        (digits[1] == 'x' || digits[1] == 'X')) {
        radix = 16;
        digits.remove_prefix(2);
    }
    if (digits.empty()) return NumberError::kSyntax;
    uint64_t v = 0;
    bool overflow = false;
    for (const char c : digits) {
        const int d = digit_value(c, radix);
        if (d < 0) return NumberError::kSyntax;
        const uint64_t u = static_cast<uint64_t>(d);
        if (overflow || v > (UINT64_MAX - u) / radix) {
            overflow = true;
        } else {
            v = v * radix + u;
        }
    }
    if (overflow) return NumberError::kRange;
    out = v;
    return NumberError::kNone;
}

}  // namespace

NumberError parse_integer(std::string_view token, IntegerForm form, int64_t lo, int64_t hi,
                          int64_t& value) {
    bool negative = false;
    if (!token.empty() && token[0] == '-' && form.sign != Sign::kNone) {
        negative = true;
        token.remove_prefix(1);
    } else if (!token.empty() && token[0] == '+' && form.sign == Sign::kEither) {
        token.remove_prefix(1);
    }
    uint64_t m = 0;
    const NumberError e = magnitude(token, form.base, m);
    if (e != NumberError::kNone) return e;
    if (m > static_cast<uint64_t>(INT64_MAX)) return NumberError::kRange;
    const int64_t v = negative ? -static_cast<int64_t>(m) : static_cast<int64_t>(m);
    if (v < lo || v > hi) return NumberError::kRange;
    value = v;
    return NumberError::kNone;
}

NumberError parse_unsigned(std::string_view token, Base base, uint64_t& value) {
    return magnitude(token, base, value);
}

}  // namespace toolfiles
