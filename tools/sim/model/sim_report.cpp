// tools/sim/model/sim_report.cpp - the report, the CSV rows and the SVG picture of a run.
//
// Heading error is the reported azimuth (record / 200) against the true heading of the y axis,
// folded into [-180, 180); records with the y axis within 10 degrees of vertical are left out,
// because no heading of that axis exists there. "Before" and "after" split the run at the first
// full installation (a new matrix and offset), the moment the service had a complete calibration;
// after it, the records in gestures (tumbles, figure-8s) and those with the magnet near are
// kept apart from those of the device lying or held in use, which is what a user sees.
//
// The soft-iron figure. The service corrects a field sample m as sfi * (m - hdi); the device
// distorts the true field B as m = D * B + offset. The fit can only recover D^-1 up to a scale
// (it normalises sfi to unit determinant) and a rotation (it forces sfi lower-triangular), so the
// comparable quantity is the shape of W = sfi * D: with a perfect fit W is a scaled rotation and
// W^T W a multiple of the identity. The report gives the square roots of the eigenvalues of
// W^T W scaled to a geometric mean of 1 (the axis scales the calibrated field still has), as the
// largest deviation from 1 in percent, next to the same figure for the identity matrix (no
// calibration).
//
// The soft-iron turn. Whatever a correction M scales, W = M * D should not rotate: the rotation
// R of the polar decomposition W = R P is how far the calibrated field is turned against the
// true one, and the report gives its angle. M is what the service applies: sfi followed by its
// skew rotation about z, or with symmetric_sfi the symmetric factor of sfi.
#include "tools/sim/model/sim_report.h"

#include <algorithm>
#include <cmath>
#include <map>

#include "calib/cal_vocabulary.h"
#include "calib/symmetric_factor.h"
#include "core/fp.h"
#include "tools/common/algo_options.h"

namespace simmodel {
namespace {

constexpr double kAngleUnit = 200.0;   // posture angles are in 1/200 degree
constexpr double kStillSettleS = 1.0;  // filters settle this long after the device lies down
constexpr double kStillMinS = 1.0;     // shortest still stretch worth a standard deviation

// Eigenvalues of a symmetric 3 x 3 matrix by cyclic Jacobi rotations.
void sym_eigenvalues(Mat3d a, double ev[3]) {
    for (int sweep = 0; sweep < 50; ++sweep) {
        const double off = a(0, 1) * a(0, 1) + a(0, 2) * a(0, 2) + a(1, 2) * a(1, 2);
        if (off < 1e-30) break;
        for (int p = 0; p < 2; ++p) {
            for (int q = p + 1; q < 3; ++q) {
                if (a(p, q) == 0.0) continue;
                const double theta = (a(q, q) - a(p, p)) / (2.0 * a(p, q));
                const double t = (theta >= 0.0 ? 1.0 : -1.0) /
                                 (std::fabs(theta) + std::sqrt(theta * theta + 1.0));
                const double c = 1.0 / std::sqrt(t * t + 1.0);
                const double s = t * c;
                Mat3d j;
                j(p, p) = c;
                j(q, q) = c;
                j(p, q) = s;
                j(q, p) = -s;
                a = transpose(j) * a * j;
            }
        }
    }
    ev[0] = a(0, 0);
    ev[1] = a(1, 1);
    ev[2] = a(2, 2);
}

// Largest axis-scale deviation (percent) and the Frobenius distance of the normalised W^T W.
void shape_error(const Mat3d& w, double& pct, double& frob) {
    const Mat3d g = transpose(w) * w;
    const double d = det(g);
    pct = 0.0;
    frob = 0.0;
    if (!(d > 0.0)) {
        pct = 100.0;
        frob = 99.0;
        return;
    }
    const double k = 1.0 / std::cbrt(d);
    double ev[3];
    sym_eigenvalues(g, ev);
    for (double e : ev) pct = std::max(pct, std::fabs(std::sqrt(e * k) - 1.0) * 100.0);
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) {
            const double v = g(r, c) * k - (r == c ? 1.0 : 0.0);
            frob += v * v;
        }
    frob = std::sqrt(frob);
}

// The angle (degrees) of the rotation R of w = R P, by Newton's iteration X <- (X + X^-T) / 2.
double rotation_deg(const Mat3d& w) {
    if (!(det(w) > 0.0)) return 180.0;
    Mat3d x = w;
    for (int step = 0; step < 30; ++step) {
        const Mat3d it = transpose(inverse(x));
        for (int k = 0; k < 9; ++k) x.m[k] = 0.5 * (x.m[k] + it.m[k]);
    }
    const double c = 0.5 * (x(0, 0) + x(1, 1) + x(2, 2) - 1.0);
    return std::acos(std::max(-1.0, std::min(1.0, c))) * kRadToDeg;
}

// The soft-iron correction the service applied at the end of the run (algo/algo.cpp).
Mat3d correction_in_use(const SimRun& run) {
    Mat3d m;
    Matrix3 p;
    if (run.symmetric_sfi && symmetric_factor(run.final_sfi, p) == kSymmetricFactorOk) {
        for (int i = 0; i < 9; ++i) m.m[i] = wide(p.m[i]);
        return m;
    }
    for (int i = 0; i < 9; ++i) m.m[i] = wide(run.final_sfi.m[i]);
    const double yx = m.m[3];
    const double theta = (yx >= -1.0 && yx <= 1.0) ? (std::acos(yx) - 1.570796326795) * 0.5 : 0.0;
    return rot_z(theta) * m;
}

double reported_azimuth(const SimRecord& r) { return r.record.azimuth / kAngleUnit; }
double reported_pitch(const SimRecord& r) { return r.record.pitch / kAngleUnit; }
double reported_roll(const SimRecord& r) { return r.record.roll / kAngleUnit; }
Vec3d reported_field(const SimRecord& r) {
    return {r.record.mag_x * kMagCountUt, r.record.mag_y * kMagCountUt, r.record.mag_z * kMagCountUt};
}

std::string fmt(const char* format, double a, double b = 0.0, double c = 0.0) {
    char buf[160];
    std::snprintf(buf, sizeof buf, format, a, b, c);
    return buf;
}

void add_check(Report& rep, const char* name, const std::string& measured, const std::string& limit,
               Verdict v) {
    rep.checks.push_back({name, measured, limit, v});
}

void compatibility_checks(const SimRun& run, Report& rep) {
    const std::vector<SimRecord>& rs = run.records;
    const double period_s = run.delay_ms / 1000.0;
    const double requested_hz = run.delay_ms > 0 ? 1000.0 / run.delay_ms : 0.0;

    if (rs.size() >= 2 && requested_hz > 0.0) {
        const double span = rs.back().t_s - rs.front().t_s;
        const double rate = span > 0.0 ? (rs.size() - 1) / span : 0.0;
        const double pct = rate / requested_hz * 100.0;
        add_check(rep, "record rate 90-220 % of requested",
                  fmt("%.1f %% (%.2f Hz for %.2f Hz)", pct, rate, requested_hz), "",
                  pct >= 90.0 && pct <= 220.0 ? Verdict::kPass : Verdict::kFail);

        int gaps = 0;
        for (size_t i = 1; i < rs.size(); ++i)
            if (rs[i].t_s - rs[i - 1].t_s > 1.8 * period_s) ++gaps;
        const double limit = std::min(10.0, 0.01 * static_cast<double>(rs.size()));
        add_check(rep, "gaps longer than 1.8 periods", fmt("%.0f", gaps), fmt("at most %.1f", limit),
                  gaps <= limit ? Verdict::kPass : Verdict::kFail);
    } else {
        add_check(rep, "record rate 90-220 % of requested", "too few records", "",
                  Verdict::kFail);
        add_check(rep, "gaps longer than 1.8 periods", "too few records", "", Verdict::kFail);
    }

    const double first_limit = 0.4 + 2.0 * period_s;
    if (!rs.empty()) {
        const double first = rs.front().t_s - run.open_s;
        add_check(rep, "first record after the sensor opens", fmt("%.1f ms", first * 1000.0),
                  fmt("at most %.0f ms", first_limit * 1000.0),
                  first <= first_limit ? Verdict::kPass : Verdict::kFail);
    } else {
        add_check(rep, "first record after the sensor opens", "no record",
                  fmt("at most %.0f ms", first_limit * 1000.0), Verdict::kFail);
    }

    double sum_reported = 0.0, sum_true = 0.0;
    int n = 0;
    for (const SimRecord& r : rs) {
        if (rep.first_full_s < 0.0 || r.t_s < rep.first_full_s) continue;
        sum_reported += norm(reported_field(r));
        sum_true += r.truth.field_ut;
        ++n;
    }
    if (n > 0) {
        const double mr = sum_reported / n, mt = sum_true / n;
        add_check(rep, "calibrated field within 15 uT of true",
                  fmt("%.1f uT for %.1f uT", mr, mt), "",
                  std::fabs(mr - mt) <= 15.0 ? Verdict::kPass : Verdict::kFail);
    } else {
        add_check(rep, "calibrated field within 15 uT of true",
                  "never calibrated", "", Verdict::kNotApplicable);
    }

    // Standard deviation per axis over each still stretch, after the filters settled. A
    // stretch also ends where the field itself changes (a magnet coming or going).
    auto steady = [](const SimRecord& r) {
        return r.truth.still && (r.truth.magnet == 0.0 || r.truth.magnet == 1.0);
    };
    double worst = -1.0;
    size_t i = 0;
    while (i < rs.size()) {
        if (!steady(rs[i])) {
            ++i;
            continue;
        }
        size_t j = i;
        while (j < rs.size() && steady(rs[j]) && rs[j].truth.magnet == rs[i].truth.magnet) ++j;
        const double from = rs[i].t_s + kStillSettleS;
        std::vector<Vec3d> v;
        for (size_t k = i; k < j; ++k)
            if (rs[k].t_s >= from) v.push_back(reported_field(rs[k]));
        if (!v.empty() && rs[j - 1].t_s - from >= kStillMinS) {
            Vec3d mean;
            for (const Vec3d& f : v) mean = mean + f;
            mean = (1.0 / v.size()) * mean;
            double sx = 0.0, sy = 0.0, sz = 0.0;
            for (const Vec3d& f : v) {
                sx += (f.x - mean.x) * (f.x - mean.x);
                sy += (f.y - mean.y) * (f.y - mean.y);
                sz += (f.z - mean.z) * (f.z - mean.z);
            }
            const double k = 1.0 / v.size();
            worst = std::max({worst, std::sqrt(sx * k), std::sqrt(sy * k), std::sqrt(sz * k)});
        }
        i = j;
    }
    if (worst >= 0.0) {
        add_check(rep, "lying still: std dev per field axis", fmt("%.2f uT", worst), "at most 1.5 uT",
                  worst <= 1.5 ? Verdict::kPass : Verdict::kFail);
    } else {
        add_check(rep, "lying still: std dev per field axis", "never still", "",
                  Verdict::kNotApplicable);
    }
}

}  // namespace

ErrorStats error_stats(std::vector<double> e) {
    ErrorStats s;
    s.count = static_cast<int>(e.size());
    if (e.empty()) return s;
    std::sort(e.begin(), e.end());
    double sq = 0.0;
    for (double v : e) sq += v * v;
    s.rms = std::sqrt(sq / e.size());
    // Nearest-rank percentile: the smallest value with at least 95 % of the errors at or below it.
    const size_t rank = static_cast<size_t>(std::ceil(0.95 * e.size()));
    s.p95 = e[std::max<size_t>(rank, 1) - 1];
    s.max = e.back();
    return s;
}

ErrorStats heading_in_use(const SimRun& run, double from_s) {
    std::vector<double> e;
    for (const SimRecord& r : run.records) {
        if (r.t_s < from_s || r.truth.gesture || r.truth.magnet > 0.0 || !r.truth.heading_defined)
            continue;
        e.push_back(std::fabs(wrap180(reported_azimuth(r) - r.truth.azimuth)));
    }
    return error_stats(e);
}

Report make_report(const DeviceModel& model, const SimRun& run) {
    Report rep;
    rep.scenario = model.params().scenario;
    rep.heading = run.heading;
    rep.symmetric_sfi = run.symmetric_sfi;
    rep.duration_s = model.duration_s();
    rep.records = static_cast<int>(run.records.size());
    rep.loaded_calibration = run.loaded_calibration;

    for (const SimRecord& r : run.records)
        for (int k = 1; k <= 3; ++k)
            if (rep.time_to_accuracy[k] < 0.0 && r.accuracy >= k)
                rep.time_to_accuracy[k] = r.t_s - run.open_s;
    for (const Installation& in : run.installations) {
        if (in.full) {
            ++rep.full_installations;
            if (rep.first_full_s < 0.0) rep.first_full_s = in.t_s;
        } else {
            ++rep.offset_installations;
        }
    }
    rep.final_accuracy = run.records.empty() ? 0 : run.records.back().accuracy;

    // Calibration against the truth, in the frame the service calibrates in.
    const Vec3d true_offset = model.true_offset_device(run.mount);
    const Vec3d hdi{wide(run.final_hdi.x), wide(run.final_hdi.y), wide(run.final_hdi.z)};
    rep.hard_iron_error_ut = norm(hdi - true_offset);
    rep.hard_iron_uncal_ut = norm(true_offset);
    const Mat3d d = model.true_distortion_device(run.mount);
    Mat3d sfi;
    for (int i = 0; i < 9; ++i) sfi.m[i] = wide(run.final_sfi.m[i]);
    double unused = 0.0;
    shape_error(sfi * d, rep.soft_iron_error_pct, rep.soft_iron_frobenius);
    shape_error(d, rep.soft_iron_uncal_pct, unused);
    rep.soft_iron_turn_deg = rotation_deg(correction_in_use(run) * d);

    // Heading, pitch and roll against the truth.
    std::vector<double> before, after, gesture, magnet, pitch, roll;
    for (const SimRecord& r : run.records) {
        pitch.push_back(std::fabs(wrap180(reported_pitch(r) - r.truth.pitch)));
        roll.push_back(std::fabs(reported_roll(r) - r.truth.roll));
        if (!r.truth.heading_defined) {
            ++rep.heading_skipped;
            continue;
        }
        const double e = std::fabs(wrap180(reported_azimuth(r) - r.truth.azimuth));
        if (r.truth.magnet > 0.0)
            magnet.push_back(e);
        else if (rep.first_full_s >= 0.0 && r.t_s >= rep.first_full_s)
            (r.truth.gesture ? gesture : after).push_back(e);
        else
            before.push_back(e);
    }
    rep.heading_before = error_stats(before);
    rep.heading_after = error_stats(after);
    rep.heading_gesture = error_stats(gesture);
    rep.heading_magnet = error_stats(magnet);
    rep.pitch = error_stats(pitch);
    rep.roll = error_stats(roll);

    // Calibration attempts, grouped by what became of them.
    rep.have_attempts = run.have_attempts;
    std::map<std::string, int> by_outcome;
    for (const Attempt& a : run.attempts) {
        ++rep.attempts;
        if (a.accepted) ++rep.attempts_accepted;
        ++by_outcome[a.outcome];
    }
    rep.outcomes.assign(by_outcome.begin(), by_outcome.end());
    rep.attempt_list = run.attempts;
    rep.diag = run.diag;
    rep.progress = run.progress;
    rep.obstacle = run.obstacle;
    std::stable_sort(rep.outcomes.begin(), rep.outcomes.end(),
                     [](const auto& a, const auto& b) { return a.second > b.second; });

    // The disturbance: when the magnet came and went, what the accuracy did.
    for (size_t i = 0; i < run.records.size(); ++i) {
        const SimRecord& r = run.records[i];
        if (r.truth.magnet <= 0.0) continue;
        if (!rep.magnet) {
            rep.magnet = true;
            rep.magnet_from_s = r.t_s;
            rep.accuracy_before_magnet = i > 0 ? run.records[i - 1].accuracy : r.accuracy;
        }
        rep.magnet_to_s = r.t_s;
    }
    if (rep.magnet) {
        for (const SimRecord& r : run.records) {
            if (r.t_s < rep.magnet_from_s) continue;
            if (rep.drop_s < 0.0) {
                if (r.accuracy < rep.accuracy_before_magnet) {
                    rep.drop_s = r.t_s;
                    rep.drop_to = r.accuracy;
                }
                continue;
            }
            if (r.t_s > rep.magnet_to_s && r.accuracy >= rep.accuracy_before_magnet) {
                rep.recover_s = r.t_s;
                break;
            }
        }
        rep.accuracy_at_end = rep.final_accuracy;
    }

    compatibility_checks(run, rep);
    return rep;
}

namespace {

void print_row(FILE* out, const char* label, const ErrorStats& s, const char* note) {
    if (s.count == 0) {
        std::fprintf(out, "    %-30s     -      -      -   no records\n", label);
        return;
    }
    std::fprintf(out, "    %-30s %5.1f  %5.1f  %5.1f", label, s.rms, s.p95, s.max);
    if (note == nullptr)
        std::fprintf(out, "   %d records\n", s.count);
    else if (note[0] != '\0')
        std::fprintf(out, "   %s\n", note);
    else
        std::fputc('\n', out);
}

}  // namespace

void print_report(const Report& rep, const ModelParams& p, FILE* out) {
    const double hz = p.delay_ms > 0 ? 1000.0 / p.delay_ms : 0.0;
    std::fprintf(out,
                 "compass-sim: scenario %s (%.1f s), delay %d ms (%.0f Hz), seed %llu, %s "
                 "heading\n",
                 rep.scenario.c_str(), rep.duration_s, static_cast<int>(p.delay_ms), hz,
                 static_cast<unsigned long long>(p.seed), toolalgo::heading_name(rep.heading));
    std::fprintf(out, "  %d posture records; the orientation sensor opened at %.3f s\n",
                 rep.records, p.open_at_s);
    if (rep.loaded_calibration)
        std::fprintf(out, "  the service started from the calibration stored in its file\n");
    std::fputc('\n', out);

    std::fprintf(out, "  accuracy          ");
    for (int k = 1; k <= 3; ++k) {
        if (rep.time_to_accuracy[k] >= 0.0)
            std::fprintf(out, "%d after %.1f s, ", k, rep.time_to_accuracy[k]);
        else
            std::fprintf(out, "%d never, ", k);
    }
    std::fprintf(out, "from the opening; %d at the end\n", rep.final_accuracy);

    if (rep.first_full_s >= 0.0)
        std::fprintf(out, "  calibration       %d full installation%s, the first at %.1f s",
                     rep.full_installations, rep.full_installations == 1 ? "" : "s",
                     rep.first_full_s);
    else
        std::fprintf(out, "  calibration       no full installation");
    std::fprintf(out, "; %d of the offset alone\n", rep.offset_installations);
    if (rep.have_attempts) {
        std::fprintf(out, "  attempts          %d: %d accepted, %d refused\n", rep.attempts,
                     rep.attempts_accepted, rep.attempts - rep.attempts_accepted);
        for (const auto& o : rep.outcomes)
            std::fprintf(out, "                    %3d  %s\n", o.second, o.first.c_str());
        const CalDiagCounts& d = rep.diag;
        std::fprintf(out,
                     "  collection        %u samples offered, %u stored; refused: %s test %u, "
                     "%s %u, %s %u\n",
                     d.offered, d.stored, cal_term_name(CalTermKind::kRefusal, kRefusalTilt, ""),
                     d.refused_tilt, cal_term_name(CalTermKind::kRefusal, kRefusalSpacing, ""),
                     d.refused_spacing, cal_term_name(CalTermKind::kRefusal, kRefusalRange, ""),
                     d.refused_range);
        std::fprintf(out,
                     "                    restarts: %u after refusals in a row, %u by pauses, %u "
                     "by rate changes; %u samples lost\n",
                     d.restarts_refusals, d.restarts_pause, d.restarts_rate, d.lost_to_restarts);
        if (!rep.progress.empty()) {
            std::fprintf(out, "                    held of %d at each tenth of the run:",
                         rep.progress.back().capacity);
            for (const Progress& g : rep.progress) std::fprintf(out, " %d", g.held);
            std::fprintf(out, "; at most %d\n", d.held_most);
        }
    } else {
        std::fprintf(out, "  attempts          (calibration diagnostics not available)\n");
    }
    std::fprintf(out, "  hard-iron error   %.2f uT  (uncalibrated %.1f uT)\n", rep.hard_iron_error_ut,
                 rep.hard_iron_uncal_ut);
    std::fprintf(out,
                 "  soft-iron error   %.2f %%  (uncalibrated %.2f %%), the largest deviation of an "
                 "axis scale\n",
                 rep.soft_iron_error_pct, rep.soft_iron_uncal_pct);
    std::fprintf(out,
                 "  soft-iron turn    %.2f deg of the calibrated field against the true one (%s)\n\n",
                 rep.soft_iron_turn_deg,
                 rep.symmetric_sfi ? "symmetric factor" : "matrix as stored");

    std::fprintf(out, "  error against the truth, deg      RMS    p95    max\n");
    print_row(out, "heading before calibration", rep.heading_before, nullptr);
    print_row(out, "heading after, lying or in use", rep.heading_after, nullptr);
    print_row(out, "heading after, in gestures", rep.heading_gesture, nullptr);
    if (rep.magnet) print_row(out, "heading with the magnet near", rep.heading_magnet, nullptr);
    if (rep.have_reference)
        print_row(out, "heading of an ideal device", rep.reference_after,
                  "same path and time, lying or in use");
    print_row(out, "pitch", rep.pitch, "");
    print_row(out, "roll", rep.roll, "");
    if (rep.heading_skipped > 0)
        std::fprintf(out, "    (%d records with the y axis near vertical have no heading)\n",
                     rep.heading_skipped);

    if (rep.magnet) {
        std::fprintf(out, "\n  magnet            near from %.1f to %.1f s, accuracy %d before it\n",
                     rep.magnet_from_s, rep.magnet_to_s, rep.accuracy_before_magnet);
        if (rep.drop_s >= 0.0)
            std::fprintf(out, "  accuracy dropped  to %d at %.1f s, %.1f s after the magnet came\n",
                         rep.drop_to, rep.drop_s, rep.drop_s - rep.magnet_from_s);
        else
            std::fprintf(out, "  accuracy dropped  no\n");
        if (rep.drop_s >= 0.0 && rep.recover_s >= 0.0)
            std::fprintf(out, "  recovered         back to %d at %.1f s, %.1f s after it left\n",
                         rep.accuracy_before_magnet, rep.recover_s,
                         rep.recover_s - rep.magnet_to_s);
        else if (rep.drop_s >= 0.0)
            std::fprintf(out, "  recovered         no, accuracy %d at the end\n",
                         rep.accuracy_at_end);
    }

    std::fprintf(out, "\n  Android compatibility checks\n");
    for (const Check& c : rep.checks) {
        const char* v = c.verdict == Verdict::kPass ? "PASS"
                        : c.verdict == Verdict::kFail ? "FAIL"
                                                      : "n/a ";
        std::fprintf(out, "    %s  %-38s %s", v, c.name.c_str(), c.measured.c_str());
        if (!c.limit.empty()) std::fprintf(out, " (%s)", c.limit.c_str());
        std::fputc('\n', out);
    }
    if (!rep.obstacle.empty()) {
        // Wrapped at 96 columns, continued with an indent of four.
        const std::string text = "No calibration was installed: " + rep.obstacle + ".";
        std::fputc('\n', out);
        std::string line = "  ";
        bool line_empty = true;
        size_t from = 0;
        while (from < text.size()) {
            size_t to = text.find(' ', from);
            if (to == std::string::npos) to = text.size();
            const std::string word = text.substr(from, to - from);
            if (!line_empty && line.size() + 1 + word.size() > 96) {
                std::fprintf(out, "%s\n", line.c_str());
                line = "    ";
                line_empty = true;
            }
            if (!line_empty) line += ' ';
            line += word;
            line_empty = false;
            from = to + 1;
        }
        std::fprintf(out, "%s\n", line.c_str());
    }
}

bool checks_pass(const Report& rep) {
    for (const Check& c : rep.checks)
        if (c.verdict == Verdict::kFail) return false;
    return true;
}

namespace {

// A JSON string: quotes, backslashes and control characters escaped.
std::string jstr(const std::string& s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

// A number, or null where the text report says "never" (negative times).
std::string jnum(double v) {
    if (!std::isfinite(v)) return "null";
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.6g", v);
    return buf;
}
std::string jtime(double v) { return v < 0.0 ? "null" : jnum(v); }

std::string jstats(const ErrorStats& s) {
    return "{\"count\": " + std::to_string(s.count) + ", \"rms\": " + jnum(s.rms) +
           ", \"p95\": " + jnum(s.p95) + ", \"max\": " + jnum(s.max) + "}";
}

}  // namespace

void write_json(const Report& rep, const ModelParams& p, FILE* out) {
    const CalDiagCounts& d = rep.diag;
    std::string j = "{\n";
    j += "  \"scenario\": " + jstr(rep.scenario) + ",\n";
    j += std::string("  \"heading\": ") + jstr(toolalgo::heading_name(rep.heading)) + ",\n";
    j += "  \"duration_s\": " + jnum(rep.duration_s) + ",\n";
    j += "  \"delay_ms\": " + std::to_string(p.delay_ms) + ",\n";
    j += "  \"seed\": " + std::to_string(static_cast<unsigned long long>(p.seed)) + ",\n";
    j += "  \"open_at_s\": " + jnum(p.open_at_s) + ",\n";
    j += "  \"records\": " + std::to_string(rep.records) + ",\n";
    j += std::string("  \"loaded_calibration\": ") + (rep.loaded_calibration ? "true" : "false") + ",\n";
    j += "  \"time_to_accuracy_s\": {\"1\": " + jtime(rep.time_to_accuracy[1]) + ", \"2\": " +
         jtime(rep.time_to_accuracy[2]) + ", \"3\": " + jtime(rep.time_to_accuracy[3]) + "},\n";
    j += "  \"final_accuracy\": " + std::to_string(rep.final_accuracy) + ",\n";
    j += "  \"full_installations\": " + std::to_string(rep.full_installations) + ",\n";
    j += "  \"first_full_s\": " + jtime(rep.first_full_s) + ",\n";
    j += "  \"offset_installations\": " + std::to_string(rep.offset_installations) + ",\n";
    j += "  \"attempts\": {\"total\": " + std::to_string(rep.attempts) + ", \"accepted\": " +
         std::to_string(rep.attempts_accepted) + ", \"refused\": " +
         std::to_string(rep.attempts - rep.attempts_accepted) + ", \"outcomes\": [";
    for (size_t i = 0; i < rep.outcomes.size(); ++i)
        j += std::string(i ? ", " : "") + "{\"outcome\": " + jstr(rep.outcomes[i].first) +
             ", \"count\": " + std::to_string(rep.outcomes[i].second) + "}";
    // Each attempt with its fit-quality figure (null without a fit).
    j += "], \"each\": [";
    for (size_t i = 0; i < rep.attempt_list.size(); ++i) {
        const Attempt& a = rep.attempt_list[i];
        const bool fit = !a.fit.empty();
        j += std::string(i ? ",\n    " : "\n    ") + "{\"t_s\": " + jnum(a.t_s) +
             ", \"accepted\": " + (a.accepted ? "true" : "false") +
             ", \"check\": " + (a.check.empty() ? std::string("null") : jstr(a.check)) +
             ", \"fit\": " + (fit ? jstr(a.fit) : std::string("null")) +
             ", \"residual_ut\": " + (fit ? jnum(a.residual_ut) : std::string("null")) +
             ", \"radius_ut\": " + (fit ? jnum(a.radius_ut) : std::string("null")) +
             ", \"radius_accepted_ut\": [" + jnum(a.radius_min_ut) + ", " +
             jnum(a.radius_max_ut) + "]}";
    }
    j += "]},\n";
    j += "  \"collection\": {\"offered\": " + std::to_string(d.offered) + ", \"stored\": " +
         std::to_string(d.stored) + ", \"refused_tilt\": " + std::to_string(d.refused_tilt) +
         ", \"refused_spacing\": " + std::to_string(d.refused_spacing) +
         ", \"refused_range\": " + std::to_string(d.refused_range) +
         ", \"restarts_refusals\": " + std::to_string(d.restarts_refusals) +
         ", \"restarts_pause\": " + std::to_string(d.restarts_pause) +
         ", \"restarts_rate\": " + std::to_string(d.restarts_rate) +
         ", \"samples_lost\": " + std::to_string(d.lost_to_restarts) +
         ", \"capacity\": " + std::to_string(d.capacity) +
         ", \"held_most\": " + std::to_string(d.held_most) + ", \"held_by_tenth\": [";
    for (size_t i = 0; i < rep.progress.size(); ++i)
        j += std::string(i ? ", " : "") + std::to_string(rep.progress[i].held);
    j += "]},\n";
    j += "  \"obstacle\": " + (rep.obstacle.empty() ? std::string("null") : jstr(rep.obstacle)) + ",\n";
    j += "  \"hard_iron_error_ut\": " + jnum(rep.hard_iron_error_ut) + ",\n";
    j += "  \"hard_iron_uncalibrated_ut\": " + jnum(rep.hard_iron_uncal_ut) + ",\n";
    j += "  \"soft_iron_error_pct\": " + jnum(rep.soft_iron_error_pct) + ",\n";
    j += "  \"soft_iron_uncalibrated_pct\": " + jnum(rep.soft_iron_uncal_pct) + ",\n";
    j += "  \"soft_iron_turn_deg\": " + jnum(rep.soft_iron_turn_deg) + ",\n";
    j += std::string("  \"symmetric_sfi\": ") + (rep.symmetric_sfi ? "true" : "false") + ",\n";
    j += "  \"heading_before\": " + jstats(rep.heading_before) + ",\n";
    j += "  \"heading_after\": " + jstats(rep.heading_after) + ",\n";
    j += "  \"heading_gesture\": " + jstats(rep.heading_gesture) + ",\n";
    if (rep.magnet) j += "  \"heading_magnet\": " + jstats(rep.heading_magnet) + ",\n";
    j += "  \"heading_reference\": " +
         (rep.have_reference ? jstats(rep.reference_after) : std::string("null")) + ",\n";
    j += "  \"pitch\": " + jstats(rep.pitch) + ",\n";
    j += "  \"roll\": " + jstats(rep.roll) + ",\n";
    j += "  \"heading_skipped\": " + std::to_string(rep.heading_skipped) + ",\n";
    if (rep.magnet) {
        j += "  \"magnet\": {\"from_s\": " + jnum(rep.magnet_from_s) + ", \"to_s\": " +
             jnum(rep.magnet_to_s) + ", \"accuracy_before\": " +
             std::to_string(rep.accuracy_before_magnet) + ", \"drop_s\": " + jtime(rep.drop_s) +
             ", \"drop_to\": " + std::to_string(rep.drop_to) + ", \"recover_s\": " +
             jtime(rep.recover_s) + ", \"accuracy_at_end\": " +
             std::to_string(rep.accuracy_at_end) + "},\n";
    }
    j += "  \"checks\": [";
    for (size_t i = 0; i < rep.checks.size(); ++i) {
        const Check& c = rep.checks[i];
        const char* v = c.verdict == Verdict::kPass ? "pass"
                        : c.verdict == Verdict::kFail ? "fail"
                                                      : "n/a";
        j += std::string(i ? ",\n    " : "\n    ") + "{\"name\": " + jstr(c.name) +
             ", \"verdict\": " + jstr(v) + ", \"measured\": " + jstr(c.measured) +
             ", \"limit\": " + jstr(c.limit) + "}";
    }
    j += "\n  ],\n";
    j += std::string("  \"checks_pass\": ") + (checks_pass(rep) ? "true" : "false") + "\n}\n";
    std::fputs(j.c_str(), out);
}

void write_csv(const SimRun& run, FILE* f) {
    std::fprintf(f, "t_us,true_azimuth,true_pitch,true_roll,azimuth,pitch,roll,mag_x,mag_y,mag_z,"
                    "accuracy,status\n");
    for (const SimRecord& r : run.records) {
        const Vec3d m = reported_field(r);
        // Adding 0.0 turns a negative zero into zero, so "-0.000" never appears.
        std::fprintf(f, "%lld,%.3f,%.3f,%.3f,%.3f,%.3f,%.3f,%.3f,%.3f,%.3f,%d,%d\n",
                     static_cast<long long>(std::llround(r.t_s * 1e6)), r.truth.azimuth + 0.0,
                     r.truth.pitch + 0.0, r.truth.roll + 0.0, reported_azimuth(r) + 0.0,
                     reported_pitch(r) + 0.0, reported_roll(r) + 0.0, m.x + 0.0, m.y + 0.0,
                     m.z + 0.0, static_cast<int>(r.accuracy), static_cast<int>(r.record.status));
    }
}

}  // namespace simmodel
