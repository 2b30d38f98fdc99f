// tools/sim/model/svg_plot.cpp - a picture of a run, drawn as plain SVG.
//
// The panels of tools/common/plot.h, with what only a scenario has: the true heading beside the
// reported one, the heading error against it, the scenario's phases named along the top, the
// time before the sensor opened and the magnet's stay shaded, and the headline figures under
// the legend. No plotting program is needed to make it, and any browser shows it.
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "tools/common/plot.h"
#include "tools/sim/model/sim_report.h"
#include "tools/sim/plot_trace.h"

namespace simmodel {
namespace {

std::string num(const char* format, double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, format, v);
    return buf;
}

const char* phase_name(const Phase& ph) {
    switch (ph.motion) {
        case Motion::kTable:
            return ph.magnet                                     ? "table, magnet"
                   : (ph.pitch_deg != 0.0 || ph.roll_deg != 0.0) ? "held still"
                                                                 : "table";
        case Motion::kSpin: return "flat spin";
        case Motion::kTumble: return "tumble";
        case Motion::kFigure8: return "figure-8";
        case Motion::kUse: return "in use";
    }
    return "";
}

double field_ut(const PostureRecord& r) {
    return std::sqrt(static_cast<double>(r.mag_x) * r.mag_x +
                     static_cast<double>(r.mag_y) * r.mag_y +
                     static_cast<double>(r.mag_z) * r.mag_z) *
           kMagCountUt;
}

}  // namespace

void write_svg(const DeviceModel& model, const SimRun& run, const Report& rep, FILE* f) {
    const size_t count = run.records.size();
    const size_t stride = toolplot::stride_for(count);
    auto drawn = [&](size_t i) { return i % stride == 0 || i + 1 == count; };

    // The lines: every stride-th record; the step lines every change.
    std::vector<toolplot::Point> truth, reported, error, strength;
    toolplot::Steps level, status;
    double strongest = 0.0;
    for (size_t i = 0; i < count; ++i) {
        const SimRecord& r = run.records[i];
        level.add(r.t_s, r.accuracy);
        status.add(r.t_s, r.record.status);
        if (!drawn(i)) continue;
        const double heading = r.record.azimuth / 200.0;
        const bool defined = r.truth.heading_defined;
        truth.push_back({r.t_s, r.truth.azimuth, defined});
        reported.push_back({r.t_s, heading, true});
        error.push_back({r.t_s, wrap180(heading - r.truth.azimuth), defined});
        const double b = field_ut(r.record);
        strength.push_back({r.t_s, b, true});
        if (b > strongest) strongest = b;
    }
    const double duration = std::max(model.duration_s(), 1e-3);
    level.end(duration);
    status.end(duration);

    toolplot::Frame frame;
    frame.title = "compass-sim " + rep.scenario + ", seed " +
                  std::to_string(static_cast<unsigned long long>(model.params().seed));
    frame.duration_s = duration;
    frame.records = count;
    frame.stride = stride;
    frame.second = toolplot::Second::kHeadingError;
    frame.truth = true;
    frame.magnet = rep.magnet;
    frame.band_low_ut = simplot::kBandLowUt;
    frame.band_high_ut = simplot::kBandHighUt;
    frame.field_max_ut = strongest;
    frame.time_caption = "time (s)";

    toolplot::Figure fig(f, frame, run.coverage);
    if (run.open_s > 0.0) fig.shade(0.0, run.open_s, toolplot::kClosedStyle);
    if (rep.magnet) fig.shade(rep.magnet_from_s, rep.magnet_to_s, toolplot::kMagnetStyle);
    std::vector<toolplot::Installation> installations;
    for (const Installation& in : run.installations) installations.push_back({in.t_s, in.full});
    fig.calibration(installations);
    for (const Phase& ph : model.phases()) fig.phase(ph.start_s, ph.start_s + ph.length_s, phase_name(ph));
    fig.heading(&truth, reported);
    fig.heading_error(error);
    fig.accuracy(level, status);
    fig.field_strength(strength);

    // The headline numbers under the legend, so that the picture stands on its own.
    double y = fig.finish_panels();
    toolsvg::Svg& s = fig.svg();
    const double x = fig.heading_panel().right() + 16.0;
    auto stat = [&](const char* label, const ErrorStats& st) {
        s.text(x, y, label, "font-weight:bold");
        y += 16;
        s.text(x, y, st.count ? num("RMS %.1f deg", st.rms) : std::string("no records"));
        y += 16;
        if (st.count) {
            s.text(x, y, num("p95 %.1f deg", st.p95));
            y += 20;
        }
    };
    stat("heading before calibration", rep.heading_before);
    stat("after, lying or in use", rep.heading_after);
    fig.finish();
}

}  // namespace simmodel
