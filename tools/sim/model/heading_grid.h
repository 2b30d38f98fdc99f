// tools/sim/model/heading_grid.h - compass-sim --grid: the azimuth on static poses against the
// truth, the measurement of docs/heading.md.
//
// The grid: pitch and roll each -60..60 degrees in 15-degree steps, as the simulator composes a
// pose (device_model.h: the pitch about x, then the roll about the device's own y axis), and for
// each the 24 headings of the y axis 7.5, 22.5, ..., 352.5, between the compass points; a field
// of 44.7 uT dipping 63 degrees; ideal sensors. Each pose's gravity and field vectors, rounded to float, go 80 times through the
// algorithm's sample step (algo_process, started as the daemon starts it, at 10 Hz: the
// smoothing has settled well before the 80th sample), one pose after the other, pitch outermost
// and heading innermost. The error of a pose is the published azimuth after its 80th sample
// against the heading of the y axis computed in double from the same float vectors
// (north = field minus its vertical part, east = north x up, atan2(y.east, y.north)).
#pragma once

#include <cstdio>
#include <vector>

#include "core/types.h"

namespace simmodel {

inline constexpr int kGridAngles = 9;     // -60..60 in 15-degree steps
inline constexpr int kGridHeadings = 24;  // 0..345 in 15-degree steps

struct GridResult {
    std::vector<double> errors;                   // |error| of every pose, degrees, in run order
    double cell_median[kGridAngles][kGridAngles];  // [pitch][roll], median over the headings
    double median = 0.0;
    double p95 = 0.0;  // nearest rank, as the scenario report's
    double max = 0.0;
};

// Runs the grid with the algorithm computing as heading and symmetric_sfi say.
GridResult run_grid(HeadingForm heading, bool symmetric_sfi);

// The grid's pitch or roll k (0..8) and heading k (0..23), degrees.
inline double grid_angle(int k) { return -60.0 + 15.0 * k; }
inline double grid_heading(int k) { return 7.5 + 15.0 * k; }

// The summary and the table of cell medians, as compass-sim --grid prints them.
void print_grid(const GridResult& result, HeadingForm heading, bool symmetric_sfi, FILE* out);

// compass-sim --grid: options (--help, --version; --heading and --symmetric-sfi are taken by
// main), the run, the printout. Returns the exit status: 0, or 2 for a bad command line.
int run_grid_mode(int argc, char** argv, HeadingForm heading, bool symmetric_sfi);

}  // namespace simmodel
