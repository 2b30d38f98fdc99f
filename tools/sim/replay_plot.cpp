// tools/sim/replay_plot.cpp - a picture of a replayed capture, as plain SVG.
//
// The panels of tools/common/plot.h, as a scenario's plot has them. A capture has no ground
// truth, so the heading panel shows the reported heading alone and the second panel pitch and
// roll in place of the heading error; the cycles in which the orientation sensor was not open
// are shaded.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "core/constants.h"
#include "core/fp.h"
#include "tools/common/plot.h"
#include "tools/sim/capture_replay.h"
#include "tools/sim/plot_trace.h"

namespace simcapture {
namespace {

struct Span {
    uint64_t from_us;
    uint64_t to_us;
};

// The spans in which the sensor was not open: each closed cycle lasts until the next cycle,
// which is the next closed one or the one that wrote the next record.
std::vector<Span> closed_spans(const ReplayRun& run) {
    std::vector<Span> spans;
    size_t r = 0;
    const std::vector<uint64_t>& closed = run.closed_cycles;
    for (size_t i = 0; i < closed.size(); ++i) {
        const uint64_t t = closed[i];
        while (r < run.records.size() && run.records[r].t_us <= t) ++r;
        const uint64_t next_record = r < run.records.size() ? run.records[r].t_us : run.end_us;
        const uint64_t next_closed = i + 1 < closed.size() ? closed[i + 1] : run.end_us;
        const uint64_t end = std::max(t, std::min(next_record, next_closed));
        if (!spans.empty() && spans.back().to_us == t) {
            spans.back().to_us = end;
        } else {
            spans.push_back({t, end});
        }
    }
    return spans;
}

}  // namespace

void write_replay_svg(const ReplayRun& run, const char* title, FILE* f) {
    const double duration =
        std::max(static_cast<double>(run.end_us - run.start_us) / 1e6, 1e-3);
    auto seconds = [&](uint64_t t_us) { return static_cast<double>(t_us - run.start_us) / 1e6; };
    const size_t count = run.records.size();
    const size_t stride = toolplot::stride_for(count);
    const double ut_per_count = wide(kMagUtPerCount);

    std::vector<toolplot::Point> heading, pitch, roll, strength;
    toolplot::Steps level, status;
    double strongest = 0.0;
    for (size_t i = 0; i < count; ++i) {
        const Record& r = run.records[i];
        const double t = seconds(r.t_us);
        level.add(t, r.accuracy);
        status.add(t, r.record.status);
        if (i % stride != 0 && i + 1 != count) continue;
        heading.push_back({t, r.record.azimuth / 200.0, true});
        pitch.push_back({t, r.record.pitch / 200.0, true});
        roll.push_back({t, r.record.roll / 200.0, true});
        const double m = std::sqrt(std::pow(r.record.mag_x * ut_per_count, 2) +
                                   std::pow(r.record.mag_y * ut_per_count, 2) +
                                   std::pow(r.record.mag_z * ut_per_count, 2));
        strength.push_back({t, m, true});
        if (m > strongest) strongest = m;
    }
    level.end(duration);
    status.end(duration);

    toolplot::Frame frame;
    frame.title = std::string("compass-sim --replay ") + title;
    frame.duration_s = duration;
    frame.records = count;
    frame.stride = stride;
    frame.second = toolplot::Second::kPitchRoll;
    frame.band_low_ut = simplot::kBandLowUt;
    frame.band_high_ut = simplot::kBandHighUt;
    frame.field_max_ut = strongest;
    frame.time_caption = "time since the capture began (s)";

    toolplot::Figure fig(f, frame, run.coverage);
    for (const Span& s : closed_spans(run)) {
        fig.shade(seconds(s.from_us), seconds(s.to_us), toolplot::kClosedStyle);
    }
    std::vector<toolplot::Installation> installations;
    for (const Installation& in : run.installations) {
        installations.push_back({seconds(in.t_us), in.full});
    }
    fig.calibration(installations);
    fig.heading(nullptr, heading);
    fig.pitch_roll(pitch, roll);
    fig.accuracy(level, status);
    fig.field_strength(strength);
    fig.finish_panels();
    fig.finish();
}

}  // namespace simcapture
