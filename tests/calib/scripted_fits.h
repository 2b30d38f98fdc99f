// tests/calib/scripted_fits.h - fits that return what a test scripts.
//
// The driver tests link scripted_fits.cpp, whose fit_sphere and fit_ellipsoid take the place of
// the real ones (the linker then never pulls them from the calib library), so a test can put the
// driver into every branch - a radius of exactly 25, a failed ellipsoid fit - without crafting
// samples for it. The quality gate stays the real one. This file must therefore never share an
// executable with tests of the real fits.
#pragma once

#include "core/types.h"

struct ScriptedSphere {
    int result = 1;
    Vector3 centre;
    float radius = 45.0f;
};

struct ScriptedEllipsoid {
    int result = 0;
    Vector3 centre;  // correction relative to the sphere centre
    Matrix3 matrix = kIdentity3;
    float radius = 45.0f;
};

struct FitCalls {
    int sphere = 0;
    int ellipsoid = 0;
    int last_n = 0;
    // The first centred sample the ellipsoid fit saw.
    float centred_x0 = 0.0f;
    float centred_y0 = 0.0f;
    float centred_z0 = 0.0f;
};

extern ScriptedSphere scripted_sphere;
extern ScriptedEllipsoid scripted_ellipsoid;
extern FitCalls fit_calls;

// Back to a sphere and an ellipsoid that succeed at the origin with radius 45, and no calls.
void reset_scripted_fits();
