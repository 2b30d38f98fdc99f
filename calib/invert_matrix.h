// calib/invert_matrix.h - Gauss-Jordan inverse used by the calibration fits.
#pragma once

#include <cstdint>

// The result of invert_matrix: a 1/0 success flag.
enum InvertResult : int {
    kInvertSingular = 0,  // n out of range, or the block is singular: dst untouched
    kInvertOk = 1,        // the inverse is in dst
};

// Inverts the top-left n x n block (n in 2..9) of a row-major matrix with row stride 9.
// kInvertOk: exactly that block of dst is written. kInvertSingular: nothing is written to dst
// (n out of range, or a zero pivot with no nonzero element below it, or a zero diagonal at
// normalisation).
// Side effects: none beyond that block of dst. Elements outside the block are neither read nor
// written, src is never modified, and no record is read or written (the fits pass their solver
// arrays in).
InvertResult invert_matrix(const float src[81], float dst[81], uint8_t n);
