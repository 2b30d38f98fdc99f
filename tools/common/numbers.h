// tools/common/numbers.h - the one grammar of the integers in the tools' text inputs (driver
// scripts, field captures, replay traces).
//
// An integer is one token, nothing around it: an optional sign where the format allows one,
// then either decimal digits or, where the format allows it, "0x" (or "0X") and hexadecimal
// digits (either case). Leading zeros are allowed; there are no blanks, fractions, exponents or
// digit separators. Each format states which signs and bases a field takes and its range:
//
//   format   field                          sign    base         range
//   script   clock, run's number            none    decimal, 0x  64-bit unsigned (run: decimal)
//   script   layout, open, delay, register  + or -  decimal, 0x  32-bit signed
//   capture  start, clock, end limit        none    decimal      64-bit unsigned
//   capture  layout, open, delay, register  -       decimal      32-bit signed
//   capture  calibration values             -       decimal      16-bit signed
//   trace    rate, layout                   + or -  decimal      32-bit signed
//   trace    crosstalk registers            none    decimal, 0x  0..255
//   trace    sample counts                  + or -  hexadecimal  magnitude within 32 bits
//
// (a trace's sample counts are hexadecimal with or without the 0x, as the drivers write them
// and "%x" reads them). A token that is not spelled so is a syntax error, one spelled so but
// outside the range a range error: a tool names them differently.
#pragma once

#include <cstdint>
#include <string_view>

namespace toolfiles {

enum class Sign {
    kNone,    // digits only
    kMinus,   // an optional '-'
    kEither,  // an optional '-' or '+'
};

enum class Base {
    kDecimal,    // decimal digits
    kDecimalOr0x,  // decimal digits, or 0x and hexadecimal digits
    kHex,        // hexadecimal digits, with or without 0x before them
};

struct IntegerForm {
    Sign sign;
    Base base;
};

enum class NumberError {
    kNone,
    kSyntax,  // not an integer of the form
    kRange,   // an integer of the form, outside the range
};

// A signed integer of the form within [lo, hi] (lo >= -INT64_MAX); value is set only on success.
NumberError parse_integer(std::string_view token, IntegerForm form, int64_t lo, int64_t hi,
                          int64_t& value);

// An unsigned integer without a sign, any 64-bit value; value is set only on success.
NumberError parse_unsigned(std::string_view token, Base base, uint64_t& value);

}  // namespace toolfiles
