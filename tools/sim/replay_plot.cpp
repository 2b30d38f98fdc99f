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

#include "tools/common/svg.h"
#include "tools/sim/capture_replay.h"

namespace simcapture {
namespace {

constexpr double kWidth = 980.0;
constexpr double kLeft = 64.0;
constexpr double kRight = 150.0;
constexpr double kPlotW = kWidth - kLeft - kRight;

}  // namespace

void write_replay_svg(const ReplayRun& run, const char* title, FILE* f) {
    using toolsvg::Panel;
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
    const Panel head{kLeft, 48.0, kPlotW, 220.0, 0.0, 360.0};
    const Panel tilt{kLeft, 300.0, kPlotW, 150.0, -180.0, 180.0};
    const Panel field{kLeft, 482.0, kPlotW, 110.0, 0.0, field_max};
    const Panel acc{kLeft, 624.0, kPlotW, 70.0, 0.0, 3.0};
    const Panel panels[4] = {head, tilt, field, acc};
    toolsvg::Svg svg(f, kWidth, acc.bottom() + 48.0);
    svg.backdrop("fill:#ffffff");
    svg.text(kLeft, 24, std::string("compass-sim --replay ") + title + ": " +
                            std::to_string(run.records.size()) + " records",
             "font-size:15px;font-weight:bold");

    const char* grid = "stroke:#dddddd;stroke-width:1";
    const char* compass_points[] = {"N 0", "E 90", "S 180", "W 270", "N 360"};
    for (int k = 0; k <= 4; ++k) svg.grid(head, 90.0 * k, compass_points[k], grid);
    for (int k = -2; k <= 2; ++k) svg.grid(tilt, 90.0 * k, std::to_string(90 * k), grid);
    char half[16], full[16];
    std::snprintf(half, sizeof half, "%.0f", field_max / 2.0);
    std::snprintf(full, sizeof full, "%.0f", field_max);
    svg.grid(field, 0.0, "0", grid);
    svg.grid(field, field_max / 2.0, half, grid);
    svg.grid(field, field_max, full, grid);
    for (int k = 0; k <= 3; ++k) svg.grid(acc, k, std::to_string(k), grid);
    svg.time_axis({kLeft, kPlotW, duration}, panels, 4, "time since the capture began (s)", grid);
    svg.text(kLeft, head.top - 6, "reported heading (deg)");
    svg.text(kLeft, tilt.top - 6, "pitch (blue) and roll (purple), deg");
    svg.text(kLeft, field.top - 6, "calibrated field strength (uT)");
    svg.text(kLeft, acc.top - 6, "accuracy (solid) and record status (dashed)");

    for (uint64_t t : run.closed_cycles) {
        svg.line(x(t), head.top, x(t), head.top + 6, "stroke:#999999;stroke-width:1");
    }
    for (const Installation& in : run.installations) {
        const char* style = in.full ? "stroke:#2e9e44;stroke-width:1.5"
                                    : "stroke:#e08a00;stroke-width:1.5;stroke-dasharray:4 3";
        for (const Panel& p : panels) svg.across(x(in.t_us), p, style);
    }

    auto angle_path = [&](const Panel& p, int which, const char* style, double wrap) {
        toolsvg::Path path(svg, style);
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
        toolsvg::Path path(svg, "stroke:#c03030;stroke-width:1.2");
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
        toolsvg::Path path(svg, style);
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
    for (const Panel& p : panels) svg.frame(p, "stroke:#555555;stroke-width:1;fill:none");

    toolsvg::Legend legend(svg, kLeft + kPlotW + 14, head.top + 10);
    legend.line("stroke:#1f5fbf;stroke-width:1.3", "heading, pitch");
    legend.line("stroke:#8e44ad;stroke-width:1.1", "roll");
    legend.line("stroke:#c03030;stroke-width:1.2", "field strength");
    legend.line("stroke:#2e9e44;stroke-width:1.5", "calibration");
    legend.line("stroke:#e08a00;stroke-width:1.5;stroke-dasharray:4 3", "offset only");
    legend.line("stroke:#222222;stroke-width:2", "accuracy");
    legend.line("stroke:#999999;stroke-width:1.5;stroke-dasharray:5 3", "record status");
    legend.line("stroke:#999999;stroke-width:1", "sensor not open");
    svg.finish();
}

}  // namespace simcapture
