// tools/sim/plot_trace.cpp - the plots' view of the calibration diagnostics (plot_trace.h).
#include "tools/sim/plot_trace.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "calib/fit_ellipsoid.h"
#include "calib/fit_sphere.h"
#include "core/fp.h"
#include "tools/diag/cal_diag_text.h"

namespace simplot {
namespace {

// Writes the centre, the nine matrix elements and the caption in one go, so the caption names the
// source of exactly the numbers stored beside it. A later call replaces all three.
void set_centre(toolplot::Centre& c, const Vector3& centre, const Matrix3& matrix,
                const std::string& from) {
    c.centre[0] = wide(centre.x);
    c.centre[1] = wide(centre.y);
    c.centre[2] = wide(centre.z);
    for (int k = 0; k < 9; ++k) c.matrix[k] = wide(matrix.m[k]);
    c.from = from;
}

}  // namespace

toolplot::AttemptMark attempt_mark(const CalDiagAttempt& a, double t_s) {
    toolplot::AttemptMark m;
    m.t_s = t_s;
    m.accepted = a.code == kCalSuccess;
    m.check = cal_diag_refusal_name(a);
    // -1 stands for "no residual", so that an attempt without one cannot be taken for a perfect
    // fit with residual 0.
    m.residual_ut = a.residual_fit == kResidualNone ? -1.0 : wide(a.residual);
    char at[32];
    std::snprintf(at, sizeof at, "%.1f s: ", t_s);
    const std::string quality = cal_diag_fit_quality(a);
    // At t_s = 12.34 the title starts "12.3 s: ", then come the outcome's label, "; " and the
    // fit's quality, or "no fit" when the quality text is empty.
    m.title = at + cal_diag_outcome_label(a) + "; " + (quality.empty() ? "no fit" : quality);
    return m;
}

// Must run before the first step(): it takes the present event and stored counts as already seen,
// so step() reports only what comes after them.
void CoverageTracer::baseline() {
    coverage_ = toolplot::Coverage{};
    have_fit_ = false;
    seen_ = cal_diag_event_count();
    stored_ = cal_diag_counts().stored;
}

// Adds a point only when held or capacity differs from the last point, so a long stretch without
// change costs one entry. The first call has nothing to compare with and adds its point.
void CoverageTracer::fill(double t_s, int held, int capacity) {
    if (!coverage_.fill.empty() && coverage_.fill.back().held == held &&
        coverage_.fill.back().capacity == capacity) {
        return;
    }
    coverage_.fill.push_back({t_s, held, capacity});
}

void CoverageTracer::step(double t_s) {
    const CalDiagCounts& c = cal_diag_counts();
    // One step stores at most one sample; it belongs to the next attempt, which may be this
    // step's own (the sample that filled the buffer).
    if (c.stored != stored_) {
        stored_ = c.stored;
        toolplot::StoredSample s;
        s.t_s = t_s;
        s.field[0] = wide(c.last_stored.x);
        s.field[1] = wide(c.last_stored.y);
        s.field[2] = wide(c.last_stored.z);
        // Attempts are numbered from 1: with two attempts recorded, a sample stored now gets 3.
        // The number is provisional until that attempt happens; finish() clears it if it never
        // does.
        s.attempt = static_cast<int>(coverage_.attempts.size()) + 1;
        coverage_.samples.push_back(s);
    }
    // Runs after the sample above was stored, because an attempt made in this same step must not
    // be counted yet when that sample gets its number.
    for (; seen_ != cal_diag_event_count(); ++seen_) {
        const CalDiagEvent* e = cal_diag_event(seen_);
        if (e == nullptr || e->kind != kCalDiagAttempt) continue;
        const CalDiagAttempt& a = e->attempt;
        // The full buffer the attempt ran on, before it was thinned or emptied.
        fill(t_s, a.n, c.capacity);
        // Pushed before k is taken, so k is the 1-based number that the samples of this attempt
        // already carry.
        coverage_.attempts.push_back(attempt_mark(a, t_s));
        const int k = static_cast<int>(coverage_.attempts.size());
        const std::string name = "attempt " + std::to_string(k);
        if (a.gate_check == kGatePassed || a.gate_check == kGateCoverage) {
            toolplot::Sections& s = coverage_.sections;
            // Once set, the branch for plain fits below is no longer entered: only another attempt
            // that got as far as the coverage check can replace the sections and the centre.
            s.counted = true;
            s.attempt = k;
            s.t_s = t_s;
            s.n = a.n;
            s.threshold = a.fill_threshold;
            s.covered = a.filled;
            for (int o = 0; o < 8; ++o) s.octants[o] = a.octants[o];
            // Its samples fall into the octants it counted only from its own centre.
            set_centre(coverage_.centre, a.candidate_centre, a.candidate_matrix,
                       "the centre of " + name + "'s candidate fit");
            have_fit_ = true;
        } else if (!coverage_.sections.counted) {
            // Until an attempt counts the octants, the latest fit is the best centre there is.
            if (a.ellipsoid_result == kEllipsoidOk) {
                set_centre(coverage_.centre, a.candidate_centre, a.candidate_matrix,
                           "the centre of " + name + "'s candidate fit");
                have_fit_ = true;
            } else if (a.sphere_result == kSphereOk) {
                // A sphere fit gives a centre but no shape correction, hence the identity matrix.
                // It is used only when the ellipsoid fit did not succeed.
                set_centre(coverage_.centre, a.sphere_centre, kIdentity3,
                           "the centre of " + name + "'s sphere fit");
                have_fit_ = true;
            }
        }
    }
    // The fill after the attempts. If an attempt ran on 100 samples and left none, the same t_s
    // gets two points, 100 and then 0, which show the drop.
    fill(t_s, c.held, c.capacity);
}

toolplot::Coverage CoverageTracer::finish(const Matrix3& sfi, const Vector3& hdi) {
    const int attempts = static_cast<int>(coverage_.attempts.size());
    for (toolplot::StoredSample& s : coverage_.samples) {
        // Samples stored after the last attempt belong to none: with two attempts, those numbered
        // 3 become 0.
        if (s.attempt > attempts) s.attempt = 0;
    }
    if (!have_fit_) {
        const Vector3 zero{};
        // An exact comparison: a matrix other than the identity, or an offset other than zero, is
        // enough to count as a calibration in force.
        const bool calibrated = std::memcmp(&sfi, &kIdentity3, sizeof sfi) != 0 ||
                                std::memcmp(&hdi, &zero, sizeof hdi) != 0;
        set_centre(coverage_.centre, hdi, sfi,
                   calibrated ? "the calibration in force (no attempt gave a fit)"
                              : "zero: no fit and no calibration, the raw field");
    }
    coverage_.obstacle = cal_diag_obstacle(cal_diag_counts(), cal_diag_last_refused());
    return coverage_;
}

}  // namespace simplot
