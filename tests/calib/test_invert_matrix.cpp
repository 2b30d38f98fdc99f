#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <vector>

#include "calib/invert_matrix.h"

namespace {

using Mat = std::array<float, 81>;

constexpr float kSentinel = -7.25f;
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

Mat filled(float v) {
    Mat m;
    m.fill(v);
    return m;
}

// Writes the row-major n x n values into the top-left block of m.
void put_block(Mat& m, int n, std::initializer_list<float> values) {
    auto it = values.begin();
    for (int r = 0; r < n; ++r) {
        for (int c = 0; c < n; ++c) m[static_cast<size_t>(9 * r + c)] = *it++;
    }
}

float el(const Mat& m, int r, int c) { return m[static_cast<size_t>(9 * r + c)]; }

// Byte-wise equality, so NaN elements compare equal to themselves.
bool same_bits(const Mat& a, const Mat& b) { return std::memcmp(a.data(), b.data(), sizeof a) == 0; }

// Swaps rows r1 and r2 of the n x n block.
Mat swap_rows(Mat m, int n, int r1, int r2) {
    for (int c = 0; c < n; ++c) std::swap(m[static_cast<size_t>(9 * r1 + c)], m[static_cast<size_t>(9 * r2 + c)]);
    return m;
}

// Swaps columns c1 and c2 of the n x n block.
Mat swap_cols(Mat m, int n, int c1, int c2) {
    for (int r = 0; r < n; ++r) std::swap(m[static_cast<size_t>(9 * r + c1)], m[static_cast<size_t>(9 * r + c2)]);
    return m;
}

TEST(InvertMatrix, RefusesSizesOutsideTwoToNineAndWritesNothing) {
    Mat src = filled(0.0f);
    for (int i = 0; i < 9; ++i) src[static_cast<size_t>(10 * i)] = 2.0f;  // invertible at every size
    for (uint8_t n : {uint8_t{0}, uint8_t{1}, uint8_t{10}, uint8_t{255}}) {
        SCOPED_TRACE(static_cast<int>(n));
        Mat dst = filled(kSentinel);
        EXPECT_EQ(0, invert_matrix(src.data(), dst.data(), n));
        EXPECT_TRUE(same_bits(dst, filled(kSentinel)));
    }
}

// Every accepted size inverts its block. NaN outside the block of the source would poison the
// result if it were read; the sentinel outside the block of the destination must survive.
TEST(InvertMatrix, InvertsOnlyTheBlockAtEverySize) {
    for (uint8_t n = 2; n <= 9; ++n) {
        SCOPED_TRACE(static_cast<int>(n));
        Mat src = filled(kNaN);
        for (int r = 0; r < n; ++r) {
            for (int c = 0; c < n; ++c) {
                src[static_cast<size_t>(9 * r + c)] =
                    (r == c) ? 5.0f : static_cast<float>((r * 7 + c * 3) % 5) - 2.0f;
            }
        }
        const Mat before = src;
        Mat dst = filled(kSentinel);
        ASSERT_EQ(1, invert_matrix(src.data(), dst.data(), n));
        EXPECT_TRUE(same_bits(src, before)) << "the source is read only";
        for (int r = 0; r < 9; ++r) {
            for (int c = 0; c < 9; ++c) {
                if (r < n && c < n) {
                    double s = 0.0;  // (A * inverse)(r, c), which must be the identity
                    for (int k = 0; k < n; ++k) {
                        s += static_cast<double>(el(src, r, k)) * static_cast<double>(el(dst, k, c));
                    }
                    EXPECT_NEAR(s, r == c ? 1.0 : 0.0, 1e-5) << r << "," << c;
                } else {
                    EXPECT_EQ(kSentinel, el(dst, r, c)) << r << "," << c;
                }
            }
        }
    }
}

TEST(InvertMatrix, IdentityGivesTheIdentityExactly) {
    Mat src = filled(3.0f);  // everything outside the 4 x 4 block is irrelevant
    put_block(src, 4, {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1});
    Mat dst = filled(kSentinel);
    ASSERT_EQ(1, invert_matrix(src.data(), dst.data(), 4));
    Mat want = filled(kSentinel);
    put_block(want, 4, {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1});
    EXPECT_TRUE(same_bits(dst, want));
}

struct SingularCase {
    const char* name;
    uint8_t n;
    std::vector<float> block;
};

// Each way the inversion can give up leaves the destination exactly as it was.
TEST(InvertMatrix, SingularBlocksFailWithoutWriting) {
    const SingularCase cases[] = {
        // Column 2 is zero: the pivot search finds no row to exchange with.
        {"ZeroColumn", 4, {1, 2, 0, 4, 2, 1, 0, 3, 4, 3, 0, 1, 3, 4, 0, 2}},
        {"AllZero", 3, {0, 0, 0, 0, 0, 0, 0, 0, 0}},
        // Singular, but rounding leaves a pivot of 1.9e-6 in row 1; eliminating with it then
        // cancels row 0's diagonal to exactly zero, which only the normalisation pass sees.
        {"ZeroDiagonalAtNormalisation", 2, {7, 7, 31, 31}},
    };
    for (const SingularCase& c : cases) {
        SCOPED_TRACE(c.name);
        Mat src = filled(1.0f);
        for (int r = 0; r < c.n; ++r) {
            for (int k = 0; k < c.n; ++k) src[static_cast<size_t>(9 * r + k)] = c.block[static_cast<size_t>(c.n * r + k)];
        }
        const Mat before = src;
        Mat dst = filled(kSentinel);
        EXPECT_EQ(0, invert_matrix(src.data(), dst.data(), c.n));
        EXPECT_TRUE(same_bits(dst, filled(kSentinel)));
        EXPECT_TRUE(same_bits(src, before));
    }
}

// A zero pivot is exchanged with the first row below that has a nonzero element in its column
// (not the largest one). Exchanging rows i and j of the source only exchanges columns i and j
// of the computed inverse, bit for bit (the elimination does the same arithmetic on every
// column), so inverting the pre-exchanged matrix tells exactly what the exchange must give.
TEST(InvertMatrix, ZeroPivotExchangesWithTheFirstNonzeroRowBelow) {
    struct Case {
        const char* name;
        std::vector<float> block;
        int partner;
    };
    const Case cases[] = {
        {"RowTwo", {0, 1, 2, 0, 3, 4, 5, 6, 7}, 2},
        {"RowOneBeforeLargerRowTwo", {0, 2, 3, 1, 5, 7, 5, 1, 4}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Mat src = filled(0.0f);
        for (size_t k = 0; k < 9; ++k) src[9 * (k / 3) + k % 3] = c.block[k];
        Mat dst = filled(kSentinel);
        ASSERT_EQ(1, invert_matrix(src.data(), dst.data(), 3));

        const Mat exchanged = swap_rows(src, 3, 0, c.partner);
        Mat reference = filled(kSentinel);
        ASSERT_EQ(1, invert_matrix(exchanged.data(), reference.data(), 3));
        EXPECT_TRUE(same_bits(dst, swap_cols(reference, 3, 0, c.partner)));
        for (int r = 0; r < 3; ++r) {
            for (int k = 0; k < 3; ++k) {
                double s = 0.0;
                for (int m = 0; m < 3; ++m) s += static_cast<double>(el(src, r, m)) * static_cast<double>(el(dst, m, k));
                EXPECT_NEAR(s, r == k ? 1.0 : 0.0, 1e-6);
            }
        }
    }
}

// A tiny pivot is used as it is. The true inverse of (1e-30 1; 1 1) is about (-1 1; 1 -1e-30);
// eliminating with the tiny pivot loses the -1 to cancellation, which an exchange would keep.
TEST(InvertMatrix, TinyPivotIsUsedWithoutExchange) {
    Mat src = filled(0.0f);
    put_block(src, 2, {1e-30f, 1.0f, 1.0f, 1.0f});
    Mat dst = filled(kSentinel);
    ASSERT_EQ(1, invert_matrix(src.data(), dst.data(), 2));
    EXPECT_EQ(0.0f, el(dst, 0, 0));
    EXPECT_EQ(1.0f, el(dst, 0, 1));
    EXPECT_EQ(1.0f, el(dst, 1, 0));
    EXPECT_EQ(-1e-30f, el(dst, 1, 1));
}

// NaN is not zero: the pivot is used, no search runs (which here would find no partner and
// fail), and the NaN spreads into a result reported as success.
TEST(InvertMatrix, NaNPivotIsUsedWithoutSearch) {
    Mat src = filled(0.0f);
    put_block(src, 3, {kNaN, 0, 0, 0, 1, 0, 0, 0, 1});
    Mat dst = filled(kSentinel);
    ASSERT_EQ(1, invert_matrix(src.data(), dst.data(), 3));
    EXPECT_TRUE(std::isnan(el(dst, 0, 0)));
}

}  // namespace
