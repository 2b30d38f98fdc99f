// calib/symmetric_factor.h - the soft-iron matrix without its rotation.
//
// An ellipsoid fixes its whitening matrix only up to a rotation: every S with S^T S = A (A the
// ellipsoid's shape) maps the samples onto a sphere. The fit stores the lower-triangular one,
// which turns the calibrated field by a few degrees against the true one whenever the
// distortion is not already triangular; a material's soft iron is symmetric, and so is its
// inverse, so the symmetric S (the factor P of the polar decomposition S = R P, R a rotation)
// is the one that leaves the field's direction where it was.
#pragma once

#include "core/types.h"

// The result of symmetric_factor: a 1/0 success flag.
enum SymmetricFactorResult : int {
    kSymmetricFactorNone = 0,  // s has no such factor here: p untouched
    kSymmetricFactorOk = 1,    // the factor is in p
};

// p = the symmetric positive-definite factor of s = R p, in single precision. Returns
// kSymmetricFactorOk, or kSymmetricFactorNone when s has no such factor here (a determinant that
// is not positive, a value that is not a number, or a matrix so far from a rotation that ten
// steps do not find R); p is then untouched. No side effects beyond p.
//
// Computed in double from the widened elements of s: R by ten steps of Newton's iteration
// X <- (X + X^-T) / 2 from X = s * sqrt(3 / sum of its squared elements) (each inverse by the
// adjugate over the determinant, the products and sums in the order written in the source),
// then p = R^T s with its two halves averaged so that it is symmetric to the bit, rounded to
// single. Only +, -, *, / and sqrt are used, so every machine gives the same bits. For the
// matrices the quality gate lets through (diagonal 0.9..1.1, off-diagonal at most 0.25) the
// iteration has converged to double precision long before the tenth step.
SymmetricFactorResult symmetric_factor(const Matrix3& s, Matrix3& p);
