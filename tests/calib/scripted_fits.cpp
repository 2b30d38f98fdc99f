/*
 * Both fits log their call in fit_calls, then return the result set in the scripted globals, which
 * persist between tests until reset_scripted_fits restores the defaults.
 */
#include "tests/calib/scripted_fits.h"

#include "calib/fit_ellipsoid.h"
#include "calib/fit_sphere.h"

ScriptedSphere scripted_sphere;
ScriptedEllipsoid scripted_ellipsoid;
FitCalls fit_calls;

void reset_scripted_fits() {
    scripted_sphere = ScriptedSphere{};
    scripted_ellipsoid = ScriptedEllipsoid{};
    fit_calls = FitCalls{};
}

SphereFit fit_sphere(const float*, const float*, const float*, int n, Vector3& centre,
                     float& radius) {
    ++fit_calls.sphere;
    fit_calls.last_n = n;
    // Nonzero means success here; on 0 the caller's centre and radius stay untouched.
    if (scripted_sphere.result) {
        centre = scripted_sphere.centre;
        radius = scripted_sphere.radius;
    }
    return static_cast<SphereFit>(scripted_sphere.result);
}

EllipsoidFit fit_ellipsoid(const float* xs, const float* ys, const float* zs, int n,
                           Vector3& centre, Matrix3& matrix, float& radius) {
    ++fit_calls.ellipsoid;
    fit_calls.last_n = n;
    // Element 0 is read whatever n says, so the arrays must hold at least one sample.
    fit_calls.centred_x0 = xs[0];
    fit_calls.centred_y0 = ys[0];
    fit_calls.centred_z0 = zs[0];
    // Here 0 is success, the reverse of the sphere; any other code leaves all three outputs
    // unwritten.
    if (scripted_ellipsoid.result == 0) {
        centre = scripted_ellipsoid.centre;
        matrix = scripted_ellipsoid.matrix;
        radius = scripted_ellipsoid.radius;
    }
    return static_cast<EllipsoidFit>(scripted_ellipsoid.result);
}
