// calib/invert_matrix.cpp - Gauss-Jordan inverse used by the calibration fits.
//
// Fast form. Its plain reference form, written as the arithmetic reads, is plain::invert_matrix in
// tests/calib/plain_forms.cpp; tests/calib/test_plain_forms.cpp holds the two to the same bits,
// so a change here is made there too, in the same commit.
//
// Both fits build a symmetric normal-equation matrix in the top-left n x n block of a 9 x 9
// row-major array (row stride 9 whatever n is) and need its inverse. The elimination runs on a
// private augmented copy [A | I] of n rows and 2n columns held on the stack, so the caller's
// matrix is never modified and nothing is allocated.
//
// Pivoting is deliberately minimal: rows are exchanged only when a pivot is exactly zero, and
// then with the first row below whose element in that column is nonzero. A tiny (or NaN) pivot
// is used as it is. Every row other than the pivot row is reduced before any row is scaled; the
// diagonal is divided out in a final pass. Each product is rounded before it is subtracted, so
// the result is the same on every target. The row operations run four columns at a time in
// vector lanes (calib/lanes.h), each lane exactly the scalar operation of its column.
#include "calib/invert_matrix.h"

#include "core/algo_records.h"
#include "calib/lanes.h"

namespace {

constexpr int kMaxSize = kSolveStride;  // the solver arrays are 9 x 9
// Columns of a working row: 2n at most 18, padded to whole groups of four lanes. The padding
// lanes go through the same operations as the others and are never read.
constexpr int kRowWidth = 20;

}  // namespace

InvertResult invert_matrix(const float src[81], float dst[81], uint8_t n) {
    if (n < 2 || n > kMaxSize) return kInvertSingular;
    const int size = n;
    const int groups = (2 * size + 3) / 4;  // groups of four lanes that cover the 2n columns

    // W = [A | I]: the input block on the left, the identity on the right.
    alignas(16) float w[kMaxSize][kRowWidth];
    for (int r = 0; r < size; ++r) {
        for (int c = 0; c < kRowWidth; ++c) w[r][c] = 0.0f;
        for (int c = 0; c < size; ++c) w[r][c] = src[kSolveStride * r + c];
        w[r][size + r] = 1.0f;
    }

    for (int i = 0; i < size; ++i) {
        if (w[i][i] == 0.0f) {
            // The first row below with a nonzero element in this column takes the pivot's place.
            int j = i + 1;
            while (j < size && w[j][i] == 0.0f) ++j;
            if (j == size) return kInvertSingular;  // the whole column below the diagonal is zero: singular
            for (int k = 0; k < kRowWidth; ++k) {
                const float t = w[i][k];
                w[i][k] = w[j][k];
                w[j][k] = t;
            }
        }
        // Clear column i in every other row: row_j -= (W[j][i] / W[i][i]) * row_i. The factor is
        // taken before the row changes; the pivot column goes through the same formula. Four
        // columns at a time, each lane the scalar W[j][k] - f * W[i][k].
        const float pivot = w[i][i];
        for (int j = 0; j < size; ++j) {
            if (j == i) continue;
            const lanes::F4 f = lanes::splat(w[j][i] / pivot);
            for (int g = 0; g < groups; ++g) {
                const lanes::F4 row_i = lanes::load(&w[i][4 * g]);
                const lanes::F4 row_j = lanes::load(&w[j][4 * g]);
                lanes::store(&w[j][4 * g], lanes::sub(row_j, lanes::mul(f, row_i)));
            }
        }
    }

    // Scale each row by its diagonal element, taken before the row changes.
    for (int i = 0; i < size; ++i) {
        const float d = w[i][i];
        if (d == 0.0f) return kInvertSingular;
        const lanes::F4 vd = lanes::splat(d);
        for (int g = 0; g < groups; ++g) {
            lanes::store(&w[i][4 * g], lanes::div(lanes::load(&w[i][4 * g]), vd));
        }
    }

    // Only now, with success certain, is the destination touched: exactly the n x n block.
    for (int r = 0; r < size; ++r) {
        for (int c = 0; c < size; ++c) {
            dst[kSolveStride * r + c] = w[r][size + c];
        }
    }
    return kInvertOk;
}
