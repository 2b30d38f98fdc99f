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
#include "tools/common/json_writer.h"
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

// The limits of the checks that need the truth, as the vocabulary's "fails when" column says.
constexpr double kFieldErrorMaxUt = 15.0;
constexpr double kStillNoiseMaxUt = 1.5;

void compatibility_checks(const SimRun& run, Report& rep) {
    const std::vector<SimRecord>& rs = run.records;
    std::vector<double> times;
    for (const SimRecord& r : rs) times.push_back(r.t_s);
    runreport::timing_checks(times, run.open_s, run.delay_ms, {}, rep.checks);

    // Once a calibration was in force (from the start, for one loaded from the file).
    const double from = rep.calibrated_from_s();
    double sum_reported = 0.0, sum_true = 0.0;
    int n = 0;
    for (const SimRecord& r : rs) {
        if (from < 0.0 || r.t_s < from) continue;
        sum_reported += norm(reported_field(r));
        sum_true += r.truth.field_ut;
        ++n;
    }
    if (n > 0) {
        const double mr = sum_reported / n, mt = sum_true / n;
        rep.checks.push_back(runreport::judged(kCheckFieldError, std::fabs(mr - mt), runreport::kNoValue,
                                               kFieldErrorMaxUt, "uT",
                                               fmt("%.1f uT calibrated for %.1f uT true", mr, mt)));
    } else {
        rep.checks.push_back(runreport::unevaluated(kCheckFieldError, runreport::kNoValue, kFieldErrorMaxUt, "uT",
                                                    "never calibrated"));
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
        rep.checks.push_back(runreport::judged(kCheckStillNoise, worst, runreport::kNoValue, kStillNoiseMaxUt, "uT",
                                               "the largest, per field axis, lying still"));
    } else {
        rep.checks.push_back(runreport::unevaluated(kCheckStillNoise, runreport::kNoValue, kStillNoiseMaxUt, "uT",
                                                    "never still"));
    }
    rep.checks.push_back(runreport::mounting_check(run.mounting));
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

Report make_report(const DeviceModel& model, const SimRun& run,
                   const std::string& calibration_file) {
    Report rep;
    rep.tool = "compass-sim";
    rep.mode = "scenario";
    rep.scenario = model.params().scenario;
    rep.heading = run.heading;
    rep.symmetric_sfi = run.symmetric_sfi;
    rep.duration_s = model.duration_s();
    rep.open_at_s = run.open_s;
    rep.records = static_cast<int>(run.records.size());
    rep.calibration_file = calibration_file;
    rep.calibration_refused = run.calibration_refused;

    for (const SimRecord& r : run.records) runreport::note_accuracy(rep, r.t_s, r.accuracy);
    for (const Installation& in : run.installations)
        runreport::note_installation(rep, in.t_s, in.full);
    rep.have_attempts = run.have_attempts;
    rep.attempts = run.attempts;
    rep.progress = run.progress;
    rep.have_mounting = true;
    rep.mounting = run.mounting;
    runreport::finish(rep, run.diag, run.last_refused, run.loaded_calibration);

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
    const double calibrated_from = rep.calibrated_from_s();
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
        else if (calibrated_from >= 0.0 && r.t_s >= calibrated_from)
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
    std::fprintf(out, "  %d posture records; times from the run's start, the orientation sensor "
                      "opened at %.3f s\n",
                 rep.records, p.open_at_s);
    std::fputc('\n', out);

    runreport::print_calibration(rep, out);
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

    runreport::print_checks(rep, "Android compatibility checks and the mounting check", out);
    runreport::print_obstacle(rep, out);
}

bool checks_pass(const Report& rep, bool strict) { return runreport::gate_passes(rep, strict); }

namespace {

// Statistics of a heading or angle error: null figures without records.
void json_stats(toolfiles::Json& j, const ErrorStats& s) {
    j.begin_object();
    j.key("count").integer(s.count);
    j.key("rms").number_or_null(s.rms, s.count > 0);
    j.key("p95").number_or_null(s.p95, s.count > 0);
    j.key("max").number_or_null(s.max, s.count > 0);
    j.end_object();
}

}  // namespace

void write_json(const Report& rep, const ModelParams& p, FILE* out) {
    toolfiles::Json j;
    j.begin_object(true);
    runreport::json_head(j, rep);
    j.key("scenario").string(rep.scenario);
    j.key("delay_ms").integer(p.delay_ms);
    j.key("seed").integer(static_cast<long long>(p.seed));
    runreport::json_body(j, rep);
    j.key("hard_iron_error_ut").number(rep.hard_iron_error_ut);
    j.key("hard_iron_uncalibrated_ut").number(rep.hard_iron_uncal_ut);
    j.key("soft_iron_error_pct").number(rep.soft_iron_error_pct);
    j.key("soft_iron_uncalibrated_pct").number(rep.soft_iron_uncal_pct);
    j.key("soft_iron_turn_deg").number(rep.soft_iron_turn_deg);
    j.key("heading_before");
    json_stats(j, rep.heading_before);
    j.key("heading_after");
    json_stats(j, rep.heading_after);
    j.key("heading_gesture");
    json_stats(j, rep.heading_gesture);
    j.key("heading_magnet");
    if (rep.magnet) {
        json_stats(j, rep.heading_magnet);
    } else {
        j.null();
    }
    j.key("heading_reference");
    if (rep.have_reference) {
        json_stats(j, rep.reference_after);
    } else {
        j.null();
    }
    j.key("pitch");
    json_stats(j, rep.pitch);
    j.key("roll");
    json_stats(j, rep.roll);
    j.key("heading_skipped").integer(rep.heading_skipped);
    j.key("magnet");
    if (rep.magnet) {
        j.begin_object();
        j.key("from_s").number(rep.magnet_from_s);
        j.key("to_s").number(rep.magnet_to_s);
        j.key("accuracy_before").integer(rep.accuracy_before_magnet);
        j.key("drop_s").number_or_null(rep.drop_s, rep.drop_s >= 0.0);
        j.key("drop_to").number_or_null(rep.drop_to, rep.drop_s >= 0.0);
        j.key("recover_s").number_or_null(rep.recover_s, rep.recover_s >= 0.0);
        j.key("accuracy_at_end").integer(rep.accuracy_at_end);
        j.end_object();
    } else {
        j.null();
    }
    j.end_object();
    std::fputs(j.text().c_str(), out);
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
