// calib/invert_matrix.h - Gauss-Jordan inverse used by the calibration fits.
#pragma once

#include <cstdint>

// Inverts the top-left n x n block (n in 2..9) of a row-major matrix with row stride 9.
// Returns 1 and writes exactly that block of dst; returns 0 and writes nothing to dst when n is
// out of range or the block is singular (a zero pivot with no nonzero element below it, or a
// zero diagonal at normalisation). Elements outside the block are neither read nor written;
// src is never modified.
int invert_matrix(const float src[81], float dst[81], uint8_t n);
