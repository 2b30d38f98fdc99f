// tools/sim/model/svg_plot.cpp - a picture of a run, drawn as plain SVG.
//
// Four panels over the same time axis: true and reported heading (with the compass points
// marked), the heading error, the accuracy, and the field strength against the band a
// calibration accepts. Calibration installations are vertical lines through all panels, refused
// attempts are marked with the check that refused them, the time before the sensor opened and
// the magnet's stay are shaded. No plotting program is needed to make it, and any browser shows
// it. A long run is thinned to at most kPlotPointsMax points per line (every n-th record), so
// that an hour at 1 ms stays a picture of a few hundred kilobytes.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/fp.h"
#include "core/tuning.h"
#include "tools/common/svg.h"
#include "tools/sim/model/sim_report.h"

namespace simmodel {
namespace {

constexpr double kWidth = 980.0;
constexpr double kLeft = 64.0;
constexpr double kRight = 150.0;  // room for the legend
constexpr double kPlotW = kWidth - kLeft - kRight;
constexpr double kErrorClip = 45.0;  // degrees shown in the error panel
constexpr double kFieldTop = 100.0;  // uT shown in the field panel
// The band of sphere radii a calibration attempt accepts (radius_min, radius_max at start-up).
constexpr double kBandLow = wide(kTuning.radius_min);
constexpr double kBandHigh = wide(kTuning.radius_max);

std::string num(const char* format, double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, format, v);
    return buf;
}

}  // namespace

void write_svg(const DeviceModel& model, const SimRun& run, const Report& rep, FILE* f) {
    const double duration = std::max(model.duration_s(), 1e-3);
    auto x = [&](double t) { return kLeft + kPlotW * t / duration; };
    // Every stride-th record is drawn (the first and the last always).
    const size_t count = run.records.size();
    const size_t stride = count > kPlotPointsMax ? (count + kPlotPointsMax - 1) / kPlotPointsMax : 1;
    auto drawn = [&](size_t i) { return i % stride == 0 || i + 1 == count; };

    using toolsvg::Panel;
    const Panel head{kLeft, 48.0, kPlotW, 300.0, 0.0, 360.0};
    const Panel err{kLeft, 380.0, kPlotW, 110.0, -kErrorClip, kErrorClip};
    const Panel acc{kLeft, 522.0, kPlotW, 80.0, 0.0, 3.0};
    const Panel field{kLeft, 650.0, kPlotW, 90.0, 0.0, kFieldTop};
    const double height = field.bottom() + 48.0;

    toolsvg::Svg s(f, kWidth, height);
    s.rect(0, 0, kWidth, height, "fill:#ffffff");
    s.text(kLeft, 24,
           "compass-sim " + rep.scenario + ", seed " +
               std::to_string(static_cast<unsigned long long>(model.params().seed)) +
               ": true and reported heading, heading error, accuracy, field strength" +
               (stride > 1 ? " (1 record in " + std::to_string(stride) + " drawn)" : ""),
           "font-size:15px;font-weight:bold");

    const Panel panels[4] = {head, err, acc, field};
    // The accepted band of field strengths.
    s.rect(x(0), field.y(kBandHigh), kPlotW, field.y(kBandLow) - field.y(kBandHigh),
           "fill:#e3f3e3");
    // Shading: sensor closed, magnet near.
    for (const Panel& p : panels) {
        if (run.open_s > 0.0)
            s.rect(x(0.0), p.top, x(std::min(run.open_s, duration)) - x(0.0), p.height,
                   "fill:#e8e8e8");
        if (rep.magnet)
            s.rect(x(rep.magnet_from_s), p.top, x(rep.magnet_to_s) - x(rep.magnet_from_s), p.height,
                   "fill:#fbe3e3");
    }

    // Grids and axes.
    const char* grid = "stroke:#dddddd;stroke-width:1";
    const char* frame = "stroke:#555555;stroke-width:1;fill:none";
    const char* points[] = {"N 0", "E 90", "S 180", "W 270", "N 360"};
    for (int k = 0; k <= 4; ++k) s.grid(head, 90.0 * k, points[k], grid);
    for (double v : {-kErrorClip, -15.0, 0.0, 15.0, kErrorClip}) {
        s.grid(err, v, v == 0.0 ? std::string("0") : num("%+.0f", v),
               v == 0.0 ? "stroke:#aaaaaa;stroke-width:1" : grid);
    }
    for (int k = 0; k <= 3; ++k) s.grid(acc, k, std::to_string(k), grid);
    for (double v : {0.0, kBandLow, 45.0, kBandHigh, kFieldTop}) s.grid(field, v, num("%.0f", v), grid);
    s.time_axis({kLeft, kPlotW, duration}, panels, 4, "time (s)", grid);
    s.text(kLeft, head.top - 6, "heading (deg from magnetic north)");
    s.text(kLeft, err.top - 6, "heading error, reported - true (deg, clipped at +-45)");
    s.text(kLeft, acc.top - 6,
           "accuracy; attempts marked, the refused ones with their check and fit residual");
    s.text(kLeft, field.top - 6, "reported field strength (uT) and the band a calibration accepts");

    // The scenario's phases, named along the top of the heading panel.
    double row_end[2] = {0.0, 0.0};
    for (const Phase& ph : model.phases()) {
        const char* name = "";
        switch (ph.motion) {
            case Motion::kTable:
                name = ph.magnet                                 ? "table, magnet"
                       : (ph.pitch_deg != 0.0 || ph.roll_deg != 0.0) ? "held still"
                                                                     : "table";
                break;
            case Motion::kSpin: name = "flat spin"; break;
            case Motion::kTumble: name = "tumble"; break;
            case Motion::kFigure8: name = "figure-8"; break;
            case Motion::kUse: name = "in use"; break;
        }
        if (ph.start_s > 0.0)
            s.across(x(ph.start_s), head, "stroke:#b0b0b0;stroke-width:1;stroke-dasharray:2 3");
        // About 6 px a character at this size. A label that does not fit its phase goes to a
        // second row when that row is free there, and is left out only when neither is.
        const double width = 6.0 * static_cast<double>(std::strlen(name));
        const double at = x(ph.start_s) + 4;
        const double room = x(ph.start_s + ph.length_s) - x(ph.start_s) - 8.0;
        if (room > width && at >= row_end[0]) {
            s.text(at, head.top + 14, name, "fill:#707070;font-size:11px");
            row_end[0] = at + width + 6.0;
        } else if (at >= row_end[1]) {
            s.text(at, head.top + 28, name, "fill:#707070;font-size:11px");
            row_end[1] = at + width + 6.0;
        }
    }

    // Installations: full ones green, offset-only ones orange.
    for (const Installation& in : run.installations) {
        const char* style = in.full ? "stroke:#2e9e44;stroke-width:1.5"
                                    : "stroke:#e08a00;stroke-width:1.5;stroke-dasharray:4 3";
        for (const Panel& p : panels) s.across(x(in.t_s), p, style);
    }

    // Attempts: a tick at the top of the accuracy panel whose title gives the fit's residual,
    // short and green when accepted; a refused one red, with the check that refused it and the
    // residual where there is room for the label.
    double label_end = 0.0;
    for (const Attempt& a : run.attempts) {
        const double ax = x(a.t_s);
        const std::string quality =
            a.fit.empty() ? std::string("no fit")
                          : a.fit + " residual " + num("%.3g", a.residual_ut) + " uT, radius " +
                                num("%.4g", a.radius_ut) + " uT (accepted " +
                                num("%.4g", a.radius_min_ut) + ".." +
                                num("%.4g", a.radius_max_ut) + ")";
        if (a.accepted) {
            s.line(ax, acc.top, ax, acc.top + 6.0, "stroke:#2e9e44;stroke-width:1.5",
                   num("%.1f s: ", a.t_s) + a.outcome + "; " + quality);
            continue;
        }
        s.line(ax, acc.top, ax, acc.top + 12.0, "stroke:#c03030;stroke-width:1.5",
               num("%.1f s: ", a.t_s) + a.outcome + "; " + quality);
        std::string label = a.check.empty() ? std::string("refused") : a.check;
        if (!a.fit.empty()) label += ", " + num("%.2g", a.residual_ut) + " uT";
        const double width = 5.5 * static_cast<double>(label.size());
        if (ax + 3.0 >= label_end && ax + 3.0 + width <= x(duration)) {
            s.text(ax + 3.0, acc.top + 22.0, label, "fill:#c03030;font-size:10px");
            label_end = ax + 3.0 + width + 6.0;
        }
    }

    // True heading (wide grey), reported heading (blue); a jump across north breaks the line.
    auto heading_path = [&](bool truth, const char* style) {
        toolsvg::Path path(s, style);
        double prev = 0.0;
        bool have = false;
        for (size_t i = 0; i < count; ++i) {
            if (!drawn(i)) continue;
            const SimRecord& r = run.records[i];
            const double v = truth ? r.truth.azimuth : r.record.azimuth / 200.0;
            const bool ok = !truth || r.truth.heading_defined;
            if (!ok) {
                have = false;
                continue;
            }
            path.point(x(r.t_s), head.y(v), have && std::fabs(v - prev) < 180.0);
            prev = v;
            have = true;
        }
    };
    heading_path(true, "stroke:#9a9a9a;stroke-width:4;stroke-linejoin:round");
    heading_path(false, "stroke:#1f5fbf;stroke-width:1.3");

    {
        // An error that flips across +-180 between two records breaks the line too; the panel
        // clips it at +-45 degrees.
        toolsvg::Path path(s, "stroke:#c03030;stroke-width:1.2");
        bool have = false;
        double prev = 0.0;
        for (size_t i = 0; i < count; ++i) {
            if (!drawn(i)) continue;
            const SimRecord& r = run.records[i];
            if (!r.truth.heading_defined) {
                have = false;
                continue;
            }
            const double e = wrap180(r.record.azimuth / 200.0 - r.truth.azimuth);
            path.point(x(r.t_s), err.y(e), have && std::fabs(e - prev) < 180.0);
            prev = e;
            have = true;
        }
    }

    // Accuracy: the algorithm's level (solid) and the record's status (dashed) where they differ.
    // A step line needs its corners only, so every change is drawn however long the run.
    auto step_path = [&](bool status, const char* style) {
        toolsvg::Path path(s, style);
        bool have = false;
        double prev = 0.0;
        for (size_t i = 0; i < count; ++i) {
            const SimRecord& r = run.records[i];
            const double v = status ? r.record.status : r.accuracy;
            if (have && v == prev && i + 1 != count) continue;
            if (have && v != prev) path.point(x(r.t_s), acc.y(prev), true);
            path.point(x(r.t_s), acc.y(v), have);
            prev = v;
            have = true;
        }
    };
    step_path(true, "stroke:#999999;stroke-width:1.5;stroke-dasharray:5 3");
    step_path(false, "stroke:#222222;stroke-width:2");

    // Field strength of the reported (calibrated) field, clipped to the panel.
    {
        toolsvg::Path path(s, "stroke:#6a3d9a;stroke-width:1.2");
        for (size_t i = 0; i < count; ++i) {
            if (!drawn(i)) continue;
            const SimRecord& r = run.records[i];
            const double b = std::sqrt(static_cast<double>(r.record.mag_x) * r.record.mag_x +
                                       static_cast<double>(r.record.mag_y) * r.record.mag_y +
                                       static_cast<double>(r.record.mag_z) * r.record.mag_z) *
                             kMagCountUt;
            path.point(x(r.t_s), field.y(b), true);
        }
    }

    for (const Panel& p : panels) s.frame(p, frame);

    toolsvg::Legend legend(s, kLeft + kPlotW + 14, head.top + 10);
    legend.line("stroke:#9a9a9a;stroke-width:4", "true");
    legend.line("stroke:#1f5fbf;stroke-width:1.3", "reported");
    legend.line("stroke:#c03030;stroke-width:1.2", "error");
    legend.line("stroke:#2e9e44;stroke-width:1.5", "calibration");
    legend.line("stroke:#e08a00;stroke-width:1.5;stroke-dasharray:4 3", "offset only");
    legend.line("stroke:#222222;stroke-width:2", "accuracy");
    legend.line("stroke:#999999;stroke-width:1.5;stroke-dasharray:5 3", "record status");
    legend.line("stroke:#2e9e44;stroke-width:1.5", "attempt passed");
    legend.line("stroke:#c03030;stroke-width:1.5", "attempt refused");
    legend.line("stroke:#6a3d9a;stroke-width:1.2", "field strength");
    legend.swatch("fill:#e3f3e3", "accepted band");
    legend.swatch("fill:#e8e8e8", "sensor closed");
    if (rep.magnet) legend.swatch("fill:#fbe3e3", "magnet near");

    // The headline numbers under the legend, so the picture stands on its own.
    legend.skip(10);
    auto stat = [&](const char* label, const ErrorStats& st) {
        s.text(legend.x(), legend.y(), label, "font-weight:bold");
        legend.skip(16);
        s.text(legend.x(), legend.y(),
               st.count ? num("RMS %.1f deg", st.rms) : std::string("no records"));
        legend.skip(16);
        if (st.count) {
            s.text(legend.x(), legend.y(), num("p95 %.1f deg", st.p95));
            legend.skip(20);
        }
    };
    stat("before calibration", rep.heading_before);
    stat("after, in use", rep.heading_after);
    s.finish();
}

}  // namespace simmodel
