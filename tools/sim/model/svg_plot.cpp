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

struct Panel {
    double top;
    double height;
    double lo;
    double hi;
    double y(double v) const { return top + height * (hi - v) / (hi - lo); }
};

class Svg {
public:
    explicit Svg(FILE* f) : f_(f) {}
    void line(double x1, double y1, double x2, double y2, const char* style) {
        std::fprintf(f_, "<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" style=\"%s\"/>\n", x1,
                     y1, x2, y2, style);
    }
    void rect(double x, double y, double w, double h, const char* style) {
        std::fprintf(f_, "<rect x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"%.1f\" style=\"%s\"/>\n",
                     x, y, w, h, style);
    }
    void text(double x, double y, const std::string& s, const char* style = "") {
        std::fprintf(f_, "<text x=\"%.1f\" y=\"%.1f\" style=\"%s\">%s</text>\n", x, y, style,
                     s.c_str());
    }
    // A polyline that breaks wherever the caller says a segment must not be drawn.
    void begin_path(const char* style) {
        std::fprintf(f_, "<path style=\"fill:none;%s\" d=\"", style);
        open_ = false;
    }
    void point(double x, double y, bool connect) {
        std::fprintf(f_, "%s%.1f %.1f", (connect && open_) ? " L" : " M", x, y);
        open_ = true;
    }
    void end_path() { std::fprintf(f_, "\"/>\n"); }

private:
    FILE* f_;
    bool open_ = false;
};

std::string num(const char* format, double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, format, v);
    return buf;
}

}  // namespace

bool write_svg(const DeviceModel& model, const SimRun& run, const Report& rep, const char* path) {
    FILE* f = std::fopen(path, "w");
    if (f == nullptr) return false;
    write_svg(model, run, rep, f);
    const bool ok = std::ferror(f) == 0;
    return std::fclose(f) == 0 && ok;
}

void write_svg(const DeviceModel& model, const SimRun& run, const Report& rep, FILE* f) {
    const double duration = std::max(model.duration_s(), 1e-3);
    auto x = [&](double t) { return kLeft + kPlotW * t / duration; };
    // Every stride-th record is drawn (the first and the last always).
    const size_t count = run.records.size();
    const size_t stride = count > kPlotPointsMax ? (count + kPlotPointsMax - 1) / kPlotPointsMax : 1;
    auto drawn = [&](size_t i) { return i % stride == 0 || i + 1 == count; };

    const Panel head{48.0, 300.0, 0.0, 360.0};
    const Panel err{380.0, 110.0, -kErrorClip, kErrorClip};
    const Panel acc{522.0, 80.0, 0.0, 3.0};
    const Panel field{650.0, 90.0, 0.0, kFieldTop};
    const double height = field.top + field.height + 48.0;

    std::fprintf(f, "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%.0f\" height=\"%.0f\" "
                    "viewBox=\"0 0 %.0f %.0f\" font-family=\"sans-serif\" font-size=\"12\">\n",
                 kWidth, height, kWidth, height);
    Svg s(f);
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
    for (int k = 0; k <= 4; ++k) {
        const double yy = head.y(90.0 * k);
        s.line(x(0), yy, x(duration), yy, grid);
        s.text(kLeft - 8, yy + 4, points[k], "text-anchor:end");
    }
    for (double v : {-kErrorClip, -15.0, 0.0, 15.0, kErrorClip}) {
        const double yy = err.y(v);
        s.line(x(0), yy, x(duration), yy, v == 0.0 ? "stroke:#aaaaaa;stroke-width:1" : grid);
        s.text(kLeft - 8, yy + 4, v == 0.0 ? std::string("0") : num("%+.0f", v), "text-anchor:end");
    }
    for (int k = 0; k <= 3; ++k) {
        const double yy = acc.y(k);
        s.line(x(0), yy, x(duration), yy, grid);
        s.text(kLeft - 8, yy + 4, std::to_string(k), "text-anchor:end");
    }
    for (double v : {0.0, kBandLow, 45.0, kBandHigh, kFieldTop}) {
        const double yy = field.y(v);
        s.line(x(0), yy, x(duration), yy, grid);
        s.text(kLeft - 8, yy + 4, num("%.0f", v), "text-anchor:end");
    }
    double step = 5.0;
    while (duration / step > 14.0) step *= 2.0;
    for (double t = 0.0; t <= duration + 1e-9; t += step) {
        for (const Panel& p : panels) s.line(x(t), p.top, x(t), p.top + p.height, grid);
        s.text(x(t), field.top + field.height + 16, num("%.0f", t), "text-anchor:middle");
    }
    s.text(kLeft + kPlotW / 2, field.top + field.height + 34, "time (s)", "text-anchor:middle");
    s.text(kLeft, head.top - 6, "heading (deg from magnetic north)");
    s.text(kLeft, err.top - 6, "heading error, reported - true (deg, clipped at +-45)");
    s.text(kLeft, acc.top - 6, "accuracy; refused attempts marked with their check");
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
            s.line(x(ph.start_s), head.top, x(ph.start_s), head.top + head.height,
                   "stroke:#b0b0b0;stroke-width:1;stroke-dasharray:2 3");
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
        for (const Panel& p : panels) s.line(x(in.t_s), p.top, x(in.t_s), p.top + p.height, style);
    }

    // Refused attempts: a red tick at the top of the accuracy panel, with the check that
    // refused it where there is room for the label.
    double label_end = 0.0;
    for (const Attempt& a : run.attempts) {
        if (a.accepted) continue;
        const double ax = x(a.t_s);
        s.line(ax, acc.top, ax, acc.top + 12.0, "stroke:#c03030;stroke-width:1.5");
        const std::string label = a.check.empty() ? std::string("refused") : a.check;
        const double width = 5.5 * static_cast<double>(label.size());
        if (ax + 3.0 >= label_end && ax + 3.0 + width <= x(duration)) {
            s.text(ax + 3.0, acc.top + 22.0, label, "fill:#c03030;font-size:10px");
            label_end = ax + 3.0 + width + 6.0;
        }
    }

    // True heading (wide grey), reported heading (blue); a jump across north breaks the line.
    auto heading_path = [&](bool truth, const char* style) {
        s.begin_path(style);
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
            s.point(x(r.t_s), head.y(v), have && std::fabs(v - prev) < 180.0);
            prev = v;
            have = true;
        }
        s.end_path();
    };
    heading_path(true, "stroke:#9a9a9a;stroke-width:4;stroke-linejoin:round");
    heading_path(false, "stroke:#1f5fbf;stroke-width:1.3");

    s.begin_path("stroke:#c03030;stroke-width:1.2");
    {
        // An error that flips across +-180 between two records breaks the line too.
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
            s.point(x(r.t_s), err.y(std::max(-kErrorClip, std::min(kErrorClip, e))),
                    have && std::fabs(e - prev) < 180.0);
            prev = e;
            have = true;
        }
    }
    s.end_path();

    // Accuracy: the algorithm's level (solid) and the record's status (dashed) where they differ.
    // A step line needs its corners only, so every change is drawn however long the run.
    auto step_path = [&](bool status, const char* style) {
        s.begin_path(style);
        bool have = false;
        double prev = 0.0;
        for (size_t i = 0; i < count; ++i) {
            const SimRecord& r = run.records[i];
            const double v = status ? r.record.status : r.accuracy;
            if (have && v == prev && i + 1 != count) continue;
            if (have && v != prev) s.point(x(r.t_s), acc.y(prev), true);
            s.point(x(r.t_s), acc.y(v), have);
            prev = v;
            have = true;
        }
        s.end_path();
    };
    step_path(true, "stroke:#999999;stroke-width:1.5;stroke-dasharray:5 3");
    step_path(false, "stroke:#222222;stroke-width:2");

    // Field strength of the reported (calibrated) field, clipped to the panel.
    s.begin_path("stroke:#6a3d9a;stroke-width:1.2");
    for (size_t i = 0; i < count; ++i) {
        if (!drawn(i)) continue;
        const SimRecord& r = run.records[i];
        const double b = std::sqrt(static_cast<double>(r.record.mag_x) * r.record.mag_x +
                                   static_cast<double>(r.record.mag_y) * r.record.mag_y +
                                   static_cast<double>(r.record.mag_z) * r.record.mag_z) *
                         kMagCountUt;
        s.point(x(r.t_s), field.y(std::min(b, kFieldTop)), true);
    }
    s.end_path();

    for (const Panel& p : panels) s.rect(x(0), p.top, kPlotW, p.height, frame);

    // Legend.
    const double lx = kLeft + kPlotW + 14;
    double ly = head.top + 10;
    auto legend = [&](const char* style, const char* label) {
        s.line(lx, ly, lx + 24, ly, style);
        s.text(lx + 30, ly + 4, label);
        ly += 20;
    };
    legend("stroke:#9a9a9a;stroke-width:4", "true");
    legend("stroke:#1f5fbf;stroke-width:1.3", "reported");
    legend("stroke:#c03030;stroke-width:1.2", "error");
    legend("stroke:#2e9e44;stroke-width:1.5", "calibration");
    legend("stroke:#e08a00;stroke-width:1.5;stroke-dasharray:4 3", "offset only");
    legend("stroke:#222222;stroke-width:2", "accuracy");
    legend("stroke:#999999;stroke-width:1.5;stroke-dasharray:5 3", "record status");
    legend("stroke:#c03030;stroke-width:1.5", "attempt refused");
    legend("stroke:#6a3d9a;stroke-width:1.2", "field strength");
    s.rect(lx, ly - 6, 24, 12, "fill:#e3f3e3");
    s.text(lx + 30, ly + 4, "accepted band");
    ly += 20;
    s.rect(lx, ly - 6, 24, 12, "fill:#e8e8e8");
    s.text(lx + 30, ly + 4, "sensor closed");
    ly += 20;
    if (rep.magnet) {
        s.rect(lx, ly - 6, 24, 12, "fill:#fbe3e3");
        s.text(lx + 30, ly + 4, "magnet near");
        ly += 20;
    }

    // The headline numbers, so the picture stands on its own.
    ly += 10;
    auto stat = [&](const char* label, const ErrorStats& st) {
        s.text(lx, ly, label, "font-weight:bold");
        ly += 16;
        s.text(lx, ly, st.count ? num("RMS %.1f deg", st.rms) : std::string("no records"));
        ly += 16;
        if (st.count) {
            s.text(lx, ly, num("p95 %.1f deg", st.p95));
            ly += 20;
        }
    };
    stat("before calibration", rep.heading_before);
    stat("after, in use", rep.heading_after);

    std::fprintf(f, "</svg>\n");
}

}  // namespace simmodel
