// tools/common/plot.h - the picture of a run, as compass-sim draws it for a scenario and for a
// replayed field capture: one layout, one legend and the panels both share.
//
// From the top, over one time axis: the heading; the heading error against the truth (a
// scenario) or pitch and roll (a capture, which has no truth); the accuracy and the record's
// status, with every calibration attempt marked; the strength of the reported field against the
// band a calibration accepts; and the collection's fill against its capacity. Under the time axis
// the coverage map: the direction of every stored sample on an equal-area map of the sphere, in
// the eight octants the quality gate counts. Calibration installations are vertical lines
// through every time panel. A plot adds what only it has (the true heading, the scenario's
// phases, the magnet's stay) through the panels and the writer this class hands out.
//
// A long run is thinned to at most kPointsMax points per line (every n-th record, which the
// title says), step lines keep every change that a pixel can show, and the map draws at most
// kSamplesMax samples, so that an hour at 1 ms stays a picture of a few hundred kilobytes.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

#include "tools/common/svg.h"

namespace toolplot {

inline constexpr size_t kPointsMax = 4000;
inline constexpr size_t kSamplesMax = 5000;

// Every stride-th of count records is drawn (the first and the last always): at most kPointsMax.
size_t stride_for(size_t count);

// A calibration attempt, as its mark in the accuracy panel shows it.
struct AttemptMark {
    double t_s = 0.0;
    bool accepted = false;
    std::string check;         // refused: the check that refused it, by its vocabulary name
    double residual_ut = -1.0; // the fit's residual; below 0: no fit gave one
    std::string title;         // shown when the pointer rests on the mark: time, outcome, fit
};

// A change of the calibration in use.
struct Installation {
    double t_s = 0.0;
    bool full = false;  // matrix and offset; otherwise the offset alone
};

// A sample the collection stored, in uT as the collection took it (before calibration).
struct StoredSample {
    double t_s = 0.0;
    double field[3] = {0.0, 0.0, 0.0};
    int attempt = 0;  // the attempt that followed it, 1-based; 0: none followed
};

// The collection's fill from t_s on.
struct FillStep {
    double t_s = 0.0;
    int held = 0;
    int capacity = 0;
};

// The octants of the latest attempt whose quality gate counted them.
struct Sections {
    bool counted = false;  // false: no attempt got that far
    int attempt = 0;       // 1-based
    double t_s = 0.0;
    int n = 0;             // samples of the attempt
    int threshold = 0;     // an octant is covered with at least this many (octant_fill_min of n)
    int covered = 0;       // octants covered
    int octants[8] = {};   // samples per octant: 4 when x < 0, plus 2 when y < 0, plus 1 when z < 0
};

// What the directions of the map are taken from: u = matrix (sample - centre).
struct Centre {
    double centre[3] = {0.0, 0.0, 0.0};
    double matrix[9] = {1.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 1.0};
    std::string from;  // in words, for the map's caption
};

// What the calibration did over a run, as the plot shows it.
struct Coverage {
    std::vector<AttemptMark> attempts;
    std::vector<StoredSample> samples;
    std::vector<FillStep> fill;
    Sections sections;
    Centre centre;
    std::string obstacle;  // what kept the run from calibrating, one sentence; "" when nothing did
};

// One value of a line at a time; an undefined one breaks the line.
struct Point {
    double t_s = 0.0;
    double v = 0.0;
    bool defined = true;
};

// The corners of a step line: every change of the value, and the last value at the end.
class Steps {
public:
    void add(double t_s, double v);
    void end(double t_s);
    const std::vector<Point>& corners() const { return corners_; }

private:
    std::vector<Point> corners_;
    double last_t_ = 0.0;
};

// The second panel.
enum class Second { kHeadingError, kPitchRoll };

struct Frame {
    std::string title;           // what ran: "compass-sim figure8, seed 1"
    double duration_s = 1.0;
    size_t records = 0;
    size_t stride = 1;           // stride_for(records)
    Second second = Second::kPitchRoll;
    bool truth = false;          // the true heading is drawn
    bool magnet = false;         // the stay of a magnet is shaded
    double band_low_ut = 0.0;    // the field strengths a calibration accepts
    double band_high_ut = 0.0;
    double field_max_ut = 0.0;   // the strongest field drawn (the panel's top follows it)
    const char* time_caption = "time (s)";
};

// Shading of the time panels.
inline constexpr const char* kClosedStyle = "fill:#e8e8e8";
inline constexpr const char* kMagnetStyle = "fill:#fbe3e3";

// The heading error panel shows this many degrees either way.
inline constexpr double kErrorClip = 45.0;

class Figure {
public:
    // Writes the opening of the picture: the backdrop, the title and the accepted band
    // (whatever is drawn next lies on them). coverage must outlive the Figure.
    Figure(FILE* f, const Frame& frame, const Coverage& coverage);
    Figure(const Figure&) = delete;
    Figure& operator=(const Figure&) = delete;

    toolsvg::Svg& svg() { return svg_; }
    double x(double t_s) const { return axis_.x(t_s); }
    const toolsvg::Panel& heading_panel() const { return panels_[0]; }

    // The calls come in this order, each drawing over what came before.
    // A span of time shaded through every time panel (clamped to the run).
    void shade(double from_s, double to_s, const char* style);
    // The grids, the time axis and the panels' captions; installations through every time
    // panel, the attempts' marks and the collection's fill.
    void calibration(const std::vector<Installation>& installations);
    // A dotted line through the heading panel at t (a phase begins), and its name along the
    // panel's top: in the first row where it fits, in the second where the first is taken,
    // left out only when neither has room.
    void phase(double t_s, double until_s, const std::string& name);

    // The lines of the panels. An angle breaks where it jumps by half a turn (across north) and
    // where it is undefined; the heading error breaks the same way across +-180.
    void heading(const std::vector<Point>* truth, const std::vector<Point>& reported);
    void heading_error(const std::vector<Point>& error);
    void pitch_roll(const std::vector<Point>& pitch, const std::vector<Point>& roll);
    void accuracy(const Steps& level, const Steps& status);
    void field_strength(const std::vector<Point>& strength);

    // The panels' borders, the legend and the coverage map. Returns the height under the
    // legend from which a plot may add lines of its own (they must end above the fill panel).
    double finish_panels();
    // The closing tag.
    void finish() { svg_.finish(); }

private:
    void grids_and_captions();
    void attempts();
    void fill_line();
    void legend();
    void coverage_map();
    void angle_line(const toolsvg::Panel& p, const std::vector<Point>& points, const char* style);
    void step_line(const toolsvg::Panel& p, const std::vector<Point>& corners, const char* style);

    const Frame frame_;
    const Coverage& coverage_;
    toolsvg::Svg svg_;
    toolsvg::TimeAxis axis_;
    toolsvg::Panel panels_[5];
    double phase_end_[2] = {0.0, 0.0};
    double legend_end_ = 0.0;
};

// The accepted band in words, "25..60 uT".
std::string band_text(double low, double high);

}  // namespace toolplot
