// tools/sim/replay_plot.cpp - a picture of a replayed capture, as plain SVG.
//
// A capture has no ground truth, so the picture shows what the service published and why:
// the reported heading, pitch and roll, the strength of the calibrated field (where a magnet or
// a speaker shows first), and the accuracy with the record's status. Calibration changes are
// vertical lines through all panels (full ones green, offset-only ones orange); cycles in which
// the orientation sensor was not open are ticks along the top.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "tools/sim/capture_replay.h"

namespace simcapture {
namespace {

constexpr double kWidth = 980.0;
constexpr double kLeft = 64.0;
constexpr double kRight = 150.0;
constexpr double kPlotW = kWidth - kLeft - kRight;

struct Panel {
    double top;
    double height;
    double lo;
    double hi;
    double y(double v) const {
        const double c = std::max(lo, std::min(hi, v));
        return top + height * (hi - c) / (hi - lo);
    }
};

// A path that breaks where the caller says a segment must not be drawn.
class Path {
public:
    Path(FILE* f, const char* style) : f_(f) {
        std::fprintf(f_, "<path style=\"fill:none;%s\" d=\"", style);
    }
    void point(double x, double y, bool connect) {
        std::fprintf(f_, "%s%.1f %.1f", (connect && open_) ? " L" : " M", x, y);
        open_ = true;
    }
    ~Path() { std::fprintf(f_, "\"/>\n"); }

private:
    FILE* f_;
    bool open_ = false;
};

void line(FILE* f, double x1, double y1, double x2, double y2, const char* style) {
    std::fprintf(f, "<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" style=\"%s\"/>\n", x1, y1,
                 x2, y2, style);
}

void text(FILE* f, double x, double y, const std::string& s, const char* style = "") {
    std::string escaped;
    for (char c : s) {
        if (c == '<') escaped += "&lt;";
        else if (c == '>') escaped += "&gt;";
        else if (c == '&') escaped += "&amp;";
        else escaped += c;
    }
    std::fprintf(f, "<text x=\"%.1f\" y=\"%.1f\" style=\"%s\">%s</text>\n", x, y, style,
                 escaped.c_str());
}

}  // namespace

void write_replay_svg(const ReplayRun& run, const char* title, FILE* f) {
    const double duration =
        std::max(static_cast<double>(run.end_us - run.start_us) / 1e6, 1e-3);
    auto x = [&](uint64_t t_us) {
        return kLeft + kPlotW * (static_cast<double>(t_us - run.start_us) / 1e6) / duration;
    };
    double field_max = 100.0;
    for (const Record& r : run.records) {
        const double m = std::sqrt(std::pow(r.record.mag_x * 0.036, 2) +
                                   std::pow(r.record.mag_y * 0.036, 2) +
                                   std::pow(r.record.mag_z * 0.036, 2));
        if (m > field_max) field_max = std::min(1000.0, std::ceil(m / 50.0) * 50.0);
    }
    const Panel head{48.0, 220.0, 0.0, 360.0};
    const Panel tilt{300.0, 150.0, -180.0, 180.0};
    const Panel field{482.0, 110.0, 0.0, field_max};
    const Panel acc{624.0, 70.0, 0.0, 3.0};
    const Panel panels[4] = {head, tilt, field, acc};
    const double height = acc.top + acc.height + 48.0;
    std::fprintf(f, "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%.0f\" height=\"%.0f\" "
                    "viewBox=\"0 0 %.0f %.0f\" font-family=\"sans-serif\" font-size=\"12\">\n",
                 kWidth, height, kWidth, height);
    std::fprintf(f, "<rect x=\"0\" y=\"0\" width=\"%.0f\" height=\"%.0f\" style=\"fill:#ffffff\"/>\n",
                 kWidth, height);
    text(f, kLeft, 24, std::string("compass-sim --replay ") + title + ": " +
                           std::to_string(run.records.size()) + " records",
         "font-size:15px;font-weight:bold");

    const char* grid = "stroke:#dddddd;stroke-width:1";
    auto grid_lines = [&](const Panel& p, const double* values, int n, const char* const* labels) {
        for (int k = 0; k < n; ++k) {
            line(f, kLeft, p.y(values[k]), kLeft + kPlotW, p.y(values[k]), grid);
            text(f, kLeft - 8, p.y(values[k]) + 4, labels[k], "text-anchor:end");
        }
    };
    const double hv[] = {0, 90, 180, 270, 360};
    const char* hl[] = {"N 0", "E 90", "S 180", "W 270", "N 360"};
    grid_lines(head, hv, 5, hl);
    const double tv[] = {-180, -90, 0, 90, 180};
    const char* tl[] = {"-180", "-90", "0", "90", "180"};
    grid_lines(tilt, tv, 5, tl);
    char f0[16], f1[16], f2[16];
    std::snprintf(f0, sizeof f0, "0");
    std::snprintf(f1, sizeof f1, "%.0f", field_max / 2.0);
    std::snprintf(f2, sizeof f2, "%.0f", field_max);
    const double fv[] = {0.0, field_max / 2.0, field_max};
    const char* fl[] = {f0, f1, f2};
    grid_lines(field, fv, 3, fl);
    const double av[] = {0, 1, 2, 3};
    const char* al[] = {"0", "1", "2", "3"};
    grid_lines(acc, av, 4, al);
    double step = 5.0;
    while (duration / step > 14.0) step *= 2.0;
    for (double t = 0.0; t <= duration + 1e-9; t += step) {
        const double xx = kLeft + kPlotW * t / duration;
        for (const Panel& p : panels) line(f, xx, p.top, xx, p.top + p.height, grid);
        char label[32];
        std::snprintf(label, sizeof label, "%.0f", t);
        text(f, xx, acc.top + acc.height + 16, label, "text-anchor:middle");
    }
    text(f, kLeft + kPlotW / 2, acc.top + acc.height + 34, "time since the capture began (s)",
         "text-anchor:middle");
    text(f, kLeft, head.top - 6, "reported heading (deg)");
    text(f, kLeft, tilt.top - 6, "pitch (blue) and roll (purple), deg");
    text(f, kLeft, field.top - 6, "calibrated field strength (uT)");
    text(f, kLeft, acc.top - 6, "accuracy (solid) and record status (dashed)");

    for (uint64_t t : run.closed_cycles) {
        line(f, x(t), head.top, x(t), head.top + 6, "stroke:#999999;stroke-width:1");
    }
    for (const Installation& in : run.installations) {
        const char* style = in.full ? "stroke:#2e9e44;stroke-width:1.5"
                                    : "stroke:#e08a00;stroke-width:1.5;stroke-dasharray:4 3";
        for (const Panel& p : panels) line(f, x(in.t_us), p.top, x(in.t_us), p.top + p.height, style);
    }

    auto angle_path = [&](const Panel& p, int which, const char* style, double wrap) {
        Path path(f, style);
        double prev = 0.0;
        bool have = false;
        for (const Record& r : run.records) {
            const int32_t raw = which == 0 ? r.record.azimuth : which == 1 ? r.record.pitch
                                                                           : r.record.roll;
            const double v = raw / 200.0;
            path.point(x(r.t_us), p.y(v), have && std::fabs(v - prev) < wrap / 2.0);
            prev = v;
            have = true;
        }
    };
    angle_path(head, 0, "stroke:#1f5fbf;stroke-width:1.3", 360.0);
    angle_path(tilt, 1, "stroke:#1f5fbf;stroke-width:1.1", 360.0);
    angle_path(tilt, 2, "stroke:#8e44ad;stroke-width:1.1", 360.0);
    {
        Path path(f, "stroke:#c03030;stroke-width:1.2");
        bool have = false;
        for (const Record& r : run.records) {
            const double m = std::sqrt(std::pow(r.record.mag_x * 0.036, 2) +
                                       std::pow(r.record.mag_y * 0.036, 2) +
                                       std::pow(r.record.mag_z * 0.036, 2));
            path.point(x(r.t_us), field.y(m), have);
            have = true;
        }
    }
    auto step_path = [&](bool status, const char* style) {
        Path path(f, style);
        bool have = false;
        double prev = 0.0;
        for (const Record& r : run.records) {
            const double v = status ? r.record.status : r.accuracy;
            if (have && v != prev) path.point(x(r.t_us), acc.y(prev), true);
            path.point(x(r.t_us), acc.y(v), have);
            prev = v;
            have = true;
        }
    };
    step_path(true, "stroke:#999999;stroke-width:1.5;stroke-dasharray:5 3");
    step_path(false, "stroke:#222222;stroke-width:2");
    for (const Panel& p : panels) {
        std::fprintf(f, "<rect x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"%.1f\" "
                        "style=\"stroke:#555555;stroke-width:1;fill:none\"/>\n",
                     kLeft, p.top, kPlotW, p.height);
    }

    const double lx = kLeft + kPlotW + 14;
    double ly = head.top + 10;
    auto legend = [&](const char* style, const char* label) {
        line(f, lx, ly, lx + 24, ly, style);
        text(f, lx + 30, ly + 4, label);
        ly += 20;
    };
    legend("stroke:#1f5fbf;stroke-width:1.3", "heading, pitch");
    legend("stroke:#8e44ad;stroke-width:1.1", "roll");
    legend("stroke:#c03030;stroke-width:1.2", "field strength");
    legend("stroke:#2e9e44;stroke-width:1.5", "calibration");
    legend("stroke:#e08a00;stroke-width:1.5;stroke-dasharray:4 3", "offset only");
    legend("stroke:#222222;stroke-width:2", "accuracy");
    legend("stroke:#999999;stroke-width:1.5;stroke-dasharray:5 3", "record status");
    legend("stroke:#999999;stroke-width:1", "sensor not open");
    std::fprintf(f, "</svg>\n");
}

}  // namespace simcapture
