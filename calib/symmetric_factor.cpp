// calib/symmetric_factor.cpp - the symmetric factor of the polar decomposition, s = R p.
//
// Newton's iteration for the rotation, X <- (X + X^-T) / 2, converges quadratically for any
// nonsingular start, to the rotation R of s = R p when det s > 0; it starts from s scaled to a
// root mean square singular value of 1 (R does not depend on the scale). A fixed number of
// steps keeps the result a plain function of the input bits; a matrix so far from a rotation
// that they do not reach one (X^T X = I to 1e-9) has no factor here.
#include "calib/symmetric_factor.h"

#include <cmath>

#include "core/fp.h"

namespace {

constexpr int kNewtonSteps = 10;
constexpr double kRotationTolerance = 1e-9;

// m^-T = cofactor matrix / det, row-major; false when det is not positive or not a number.
bool inverse_transpose(const double m[9], double out[9]) {
    const double c0 = m[4] * m[8] - m[5] * m[7];
    const double c1 = m[5] * m[6] - m[3] * m[8];
    const double c2 = m[3] * m[7] - m[4] * m[6];
    const double det = m[0] * c0 + m[1] * c1 + m[2] * c2;
    if (!(det > 0.0)) return false;
    out[0] = c0 / det;
    out[1] = c1 / det;
    out[2] = c2 / det;
    out[3] = (m[2] * m[7] - m[1] * m[8]) / det;
    out[4] = (m[0] * m[8] - m[2] * m[6]) / det;
    out[5] = (m[1] * m[6] - m[0] * m[7]) / det;
    out[6] = (m[1] * m[5] - m[2] * m[4]) / det;
    out[7] = (m[2] * m[3] - m[0] * m[5]) / det;
    out[8] = (m[0] * m[4] - m[1] * m[3]) / det;
    return true;
}

}  // namespace

SymmetricFactorResult symmetric_factor(const Matrix3& s, Matrix3& p) {
    double sd[9];
    for (int i = 0; i < 9; ++i) sd[i] = wide(s.m[i]);
    double sum = 0.0;
    for (int i = 0; i < 9; ++i) sum = sum + sd[i] * sd[i];
    const double scale = std::sqrt(3.0 / sum);
    if (!(scale > 0.0) || !std::isfinite(scale)) return kSymmetricFactorNone;
    double x[9];
    for (int i = 0; i < 9; ++i) x[i] = sd[i] * scale;
    for (int step = 0; step < kNewtonSteps; ++step) {
        double it[9];
        if (!inverse_transpose(x, it)) return kSymmetricFactorNone;
        for (int i = 0; i < 9; ++i) x[i] = (x[i] + it[i]) * 0.5;
    }
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            const double v = x[r] * x[c] + x[3 + r] * x[3 + c] + x[6 + r] * x[6 + c];
            if (!(std::fabs(v - (r == c ? 1.0 : 0.0)) < kRotationTolerance)) return kSymmetricFactorNone;
        }
    }
    // q = x^T s; p = (q + q^T) / 2.
    double q[9];
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            q[3 * r + c] = x[r] * sd[c] + x[3 + r] * sd[3 + c] + x[6 + r] * sd[6 + c];
        }
    }
    Matrix3 out;
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            const float v = narrow((q[3 * r + c] + q[3 * c + r]) * 0.5);
            if (!std::isfinite(v)) return kSymmetricFactorNone;
            out.m[3 * r + c] = v;
        }
    }
    p = out;
    return kSymmetricFactorOk;
}
