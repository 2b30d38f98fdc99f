// fuzz/fuzz_invert_matrix.cpp - the Gauss-Jordan inverse on any 9 x 9 array and any size.
//
// Input: a mode byte, a size byte, then the matrix.
//   mode % 3 == 0: 81 float bit patterns (NaN, infinities, denormals, zero pivots...);
//              1: 81 int8 values / 16, many exact zeros (row exchanges, singular blocks);
//              2: the same values, with each diagonal element made larger than the sum of the
//                 magnitudes of the rest of its row (strictly diagonally dominant: invertible
//                 without a row exchange and well conditioned).
// Checks: the source is never changed; a size outside 2..9 returns 0; a result of 0 leaves the
// destination as it was; a result of 1 writes nothing outside the n x n block; and for a
// diagonally dominant block the result is 1 and the block times its inverse is the identity to
// within single-precision error.
#include <cmath>
#include <cstdint>
#include <cstring>

#include "core/fp.h"
#include "calib/invert_matrix.h"
#include "fuzz/fuzz_support.h"

namespace {

constexpr int kN = 81;
constexpr uint32_t kSentinel = 0x7FA5A5A5u;  // a NaN payload no inversion writes

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input in(data, size);
    const uint8_t mode = in.u8() % 3;
    const uint8_t n = in.u8();

    float src[kN];
    for (float& v : src) {
        v = mode == 0 ? in.bits() : static_cast<float>(static_cast<int8_t>(in.u8())) / 16.0f;
    }
    const int block = n % 10;  // the size the dominant mode builds for
    if (mode == 2 && block >= 2) {
        for (int r = 0; r < block; ++r) {
            float sum = 0.0f;
            for (int c = 0; c < block; ++c) {
                if (c != r) sum = sum + std::fabs(src[9 * r + c]);
            }
            src[9 * r + r] = (src[9 * r + r] < 0.0f ? -1.0f : 1.0f) * (sum + 1.0f);
        }
    }
    const uint8_t size_arg = mode == 2 ? static_cast<uint8_t>(block) : n;

    float src_copy[kN];
    std::memcpy(src_copy, src, sizeof src);
    float dst[kN];
    for (float& v : dst) std::memcpy(&v, &kSentinel, sizeof v);

    const int ok = invert_matrix(src, dst, size_arg);

    FUZZ_CHECK(std::memcmp(src, src_copy, sizeof src) == 0, "the source was changed");
    FUZZ_CHECK(ok == 0 || ok == 1, "result %d", ok);
    if (size_arg < 2 || size_arg > 9) FUZZ_CHECK(ok == 0, "size %d accepted", size_arg);
    for (int i = 0; i < kN; ++i) {
        const bool in_block = ok == 1 && i / 9 < size_arg && i % 9 < size_arg;
        if (in_block) continue;
        uint32_t u;
        std::memcpy(&u, &dst[i], sizeof u);
        FUZZ_CHECK(u == kSentinel, "element (%d, %d) written outside the %d x %d block (result %d)",
                   i / 9, i % 9, size_arg, size_arg, ok);
    }

    if (mode == 2 && block >= 2) {
        FUZZ_CHECK(ok == 1, "a diagonally dominant %d x %d block was refused", block, block);
        for (int r = 0; r < block; ++r) {
            for (int c = 0; c < block; ++c) {
                double s = 0.0;
                for (int k = 0; k < block; ++k) s += wide(src[9 * r + k]) * wide(dst[9 * k + c]);
                const double want = r == c ? 1.0 : 0.0;
                FUZZ_CHECK(std::fabs(s - want) < 1e-3, "(A A^-1)(%d, %d) = %.9g for n = %d", r, c,
                           s, block);
            }
        }
    }
    return 0;
}
