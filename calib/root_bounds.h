// calib/root_bounds.h - comparing a rounded square root without taking it.
//
// Several tests compare a length, the square root of a sum of squares taken in double precision
// and rounded to float, with a float bound:  r(s) = narrow(sqrt(wide(s))) < t.  r is monotonic
// (the double square root is correctly rounded, and so is the rounding to float), so the sums s
// for which r(s) < t are exactly those below one float S that depends on t alone:
//
//     r(s) < t   exactly when   s < S,   S = the smallest float with r(S) >= t,
//     r(s) > t   exactly when   s > S',  S' = the largest float with r(S') <= t,
//
// for every s >= +0, +inf and NaN (for which both sides are false), that is for every sum of
// squares. A bound that stays put for many comparisons is turned into S once, and each
// comparison then costs a float compare instead of a double square root; the decisions, and
// with them every result, are those of the square root.
//
// S is found from t*t and then moved ulp by ulp until it is the boundary; the start is within an
// ulp or two of it, so a handful of square roots settle it.
#pragma once

#include <cmath>
#include <limits>

#include "core/fp.h"

// r(s) = narrow(sqrt(wide(s))): the rounded length whose comparisons the bounds reproduce.
inline float rounded_root(float s) { return narrow(std::sqrt(wide(s))); }

// S with: rounded_root(s) < t exactly when s < S, for every s >= +0, +inf and NaN.
inline float root_below_bound(float t) {
    if (!(t > 0.0f)) return 0.0f;  // no length is below 0 (or below NaN): nothing is below 0
    const float inf = std::numeric_limits<float>::infinity();
    if (t == inf) return inf;  // every finite sum has a finite length
    float s = narrow(wide(t) * wide(t));
    while (rounded_root(s) < t) s = std::nextafter(s, inf);
    while (s > 0.0f && !(rounded_root(std::nextafter(s, 0.0f)) < t)) s = std::nextafter(s, 0.0f);
    return s;
}

// S' with: rounded_root(s) > t exactly when s > S', for every s >= +0, +inf and NaN.
inline float root_above_bound(float t) {
    const float inf = std::numeric_limits<float>::infinity();
    if (std::isnan(t)) return inf;      // no length is above NaN: nothing is above +inf
    if (t < 0.0f) return -1.0f;         // every length (>= 0) is above a negative bound
    if (t == inf) return inf;           // no length is above +inf
    float s = narrow(wide(t) * wide(t));
    while (s > 0.0f && rounded_root(s) > t) s = std::nextafter(s, 0.0f);
    while (s < inf && !(rounded_root(std::nextafter(s, inf)) > t)) s = std::nextafter(s, inf);
    return s;
}
