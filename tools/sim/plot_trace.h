// tools/sim/plot_trace.h - what the calibration did over a run, gathered for the plots.
//
// Both of compass-sim's plots (a scenario, a replayed capture) show the attempts with their
// checks, the collection's fill and where the stored samples lie on the sphere. The tracer reads
// them from the calibration diagnostics (calib/cal_diag.h) after every step of the algorithm:
// each sample the collection stored (CalDiagCounts::last_stored, whenever `stored` grew), each
// attempt's event, and the fill. It only reads the record, so the run is the same with it.
#pragma once

#include <cstdint>

#include "calib/cal_diag.h"
#include "core/fp.h"
#include "core/tuning.h"
#include "core/types.h"
#include "tools/common/plot.h"

namespace simplot {

// The field strengths a calibration accepts, in uT, drawn as a band in both plots: the radii
// radius_min..radius_max that algo_init gives the sphere fit and the quality gate
// (algo_set_radius_limits in algo/algo.cpp).
inline constexpr double kBandLowUt = wide(kTuning.radius_min);
inline constexpr double kBandHighUt = wide(kTuning.radius_max);

// An attempt's mark: refused ones by the check's name in the vocabulary (cal_diag_refusal_name),
// the title with the time, the outcome and the fit's quality.
toolplot::AttemptMark attempt_mark(const CalDiagAttempt& attempt, double t_s);

class CoverageTracer {
public:
    // After the service's start-up: what the diagnostics hold then is not the run's.
    void baseline();
    // After a step of the algorithm, t_s its time since the run began.
    void step(double t_s);
    // The coverage of the run, with the main obstacle when nothing was installed. When no
    // attempt gave a centre the map's directions are taken from the calibration in force (sfi,
    // hdi: the one at the end of the run).
    toolplot::Coverage finish(const Matrix3& sfi, const Vector3& hdi);

private:
    void fill(double t_s, int held, int capacity);

    toolplot::Coverage coverage_;
    uint32_t seen_ = 0;
    uint32_t stored_ = 0;
    bool have_fit_ = false;  // coverage_.centre holds an attempt's fit
};

}  // namespace simplot
