// tools/common/plot.cpp - the picture of a run (plot.h).
#include "tools/common/plot.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <string>

namespace toolplot {
namespace {

using toolsvg::Panel;

// The layout, in pixels. The legend's column is wide enough for its longest label; the map's
// discs leave room for their axis labels.
constexpr double kWidth = 1040.0;
constexpr double kLeft = 64.0;
constexpr double kLegendWidth = 196.0;
// 1040 - 64 - 16 - 196 leaves 764 pixels, so the panels end at x = 828 and the legend begins at
// 844.
constexpr double kPlotW = kWidth - kLeft - 16.0 - kLegendWidth;
constexpr double kLegendX = kLeft + kPlotW + 16.0;
constexpr double kMargin = 12.0;  // kept free at the right edge

constexpr double kHeadingTop = 66.0;
constexpr double kHeadingH = 230.0;
constexpr double kSecondH = 120.0;
constexpr double kAccuracyH = 110.0;
constexpr double kFieldH = 90.0;
constexpr double kFillH = 70.0;
constexpr double kGap = 32.0;  // between panels: room for the caption of the next

// The accuracy panel's values: levels 0..3, with room above 3 for two rows of attempt labels.
constexpr double kAccuracyLo = -0.25;
// 110 pixels for 5.25 units is about 21 a level, which puts level 3 some 42 pixels below the top,
// under both rows of labels.
constexpr double kAccuracyHi = 5.0;
constexpr double kLabelRow[2] = {19.0, 31.0};  // baselines below the panel's top
constexpr double kLabelPx = 10.0;

// The coverage map: two discs of this radius under the time axis, its text to their right.
constexpr double kDiscR = 110.0;
constexpr double kMapCaptionGap = 36.0;  // from the time axis' caption to the map's caption
// Comes to 650: the second disc ends at x = 594, and its "+x" label needs the room between.
constexpr double kMapTextX = kLeft + 4.0 * kDiscR + 146.0;

const char* const kGridStyle = "stroke:#dddddd;stroke-width:1";
const char* const kFrameStyle = "stroke:#555555;stroke-width:1;fill:none";
const char* const kTrueStyle = "stroke:#9a9a9a;stroke-width:4;stroke-linejoin:round";
const char* const kReportedStyle = "stroke:#1f5fbf;stroke-width:1.3";
const char* const kErrorStyle = "stroke:#c03030;stroke-width:1.2";
const char* const kPitchStyle = "stroke:#138a72;stroke-width:1.2";
const char* const kRollStyle = "stroke:#c2308a;stroke-width:1.2";
const char* const kFullStyle = "stroke:#2e9e44;stroke-width:1.5";
const char* const kOffsetStyle = "stroke:#e08a00;stroke-width:1.5;stroke-dasharray:4 3";
const char* const kAccuracyStyle = "stroke:#222222;stroke-width:2";
const char* const kStatusStyle = "stroke:#999999;stroke-width:1.5;stroke-dasharray:5 3";
const char* const kPassedStyle = "stroke:#2e9e44;stroke-width:1.5";
const char* const kRefusedStyle = "stroke:#c03030;stroke-width:1.5";
const char* const kFieldStyle = "stroke:#6a3d9a;stroke-width:1.2";
const char* const kBandStyle = "fill:#e3f3e3";
const char* const kHeldStyle = "stroke:#8c564b;stroke-width:1.5";
const char* const kCapacityStyle = "stroke:#555555;stroke-width:1;stroke-dasharray:4 3";
const char* const kCoveredStyle = "fill:#d5ecd5;stroke:none";
const char* const kUncoveredStyle = "fill:#f3f3f3;stroke:none";
const char* const kNoAttemptColour = "#9a9a9a";

// The colours of the attempts, first to last: a ramp from light green to dark violet that stays
// visible on white and on the octants' fills.
constexpr int kRampStops = 5;
constexpr unsigned char kRamp[kRampStops][3] = {
    {0xa6, 0xd8, 0x54}, {0x29, 0xaf, 0x7f}, {0x2a, 0x78, 0x8e}, {0x41, 0x44, 0x87}, {0x44, 0x01, 0x54},
};

// The format must take exactly one double; a result longer than 63 characters is cut, not overrun.
std::string num(const char* format, double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, format, v);
    return buf;
}

// The colour of attempt k of n (1-based), "#rrggbb".
std::string attempt_colour(int k, int n) {
    // Attempt 0 marks samples that no attempt followed, so they get a grey that is not on the
    // ramp.
    if (k <= 0) return kNoAttemptColour;
    // A single attempt gets the ramp's last colour, and the test also avoids a division by zero.
    const double f = n > 1 ? static_cast<double>(k - 1) / static_cast<double>(n - 1) : 1.0;
    const double at = f * (kRampStops - 1);
    // Held to the last but one stop because i + 1 is read below. For k = n, at is 4, i stays 3 and
    // w is 1, which gives the last stop exactly; for attempt 2 of 3, at is 2 and the colour is the
    // third stop, #2a788e.
    const int i = std::min(kRampStops - 2, static_cast<int>(at));
    const double w = at - i;
    char buf[8];
    int c[3];
    for (int j = 0; j < 3; ++j) {
        c[j] = static_cast<int>(std::lround(kRamp[i][j] * (1.0 - w) + kRamp[i + 1][j] * w));
    }
    std::snprintf(buf, sizeof buf, "#%02x%02x%02x", c[0], c[1], c[2]);
    return buf;
}

// The top of the field panel: 100 uT, or the strongest field drawn in steps of 50 (at most 1000).
double field_top(double strongest) {
    // Written as a negation so that a NaN also gives 100. A strongest field of 101 gives 150, and
    // 1234 rounds up to 1250 and is then held to 1000.
    if (!(strongest > 100.0)) return 100.0;
    return std::min(1000.0, std::ceil(strongest / 50.0) * 50.0);
}

// The panels from the top, each kGap below the last.
void layout(Panel (&p)[5], double field_hi, double fill_hi) {
    // One column for each panel, in the order that panels_[0] to panels_[4] are used: heading,
    // second, accuracy, field, fill. The second panel's range is left at 0..0 here, and the
    // constructor sets it from what that panel shows.
    const double heights[5] = {kHeadingH, kSecondH, kAccuracyH, kFieldH, kFillH};
    const double lo[5] = {0.0, 0.0, kAccuracyLo, 0.0, 0.0};
    const double hi[5] = {360.0, 0.0, kAccuracyHi, field_hi, fill_hi};
    double top = kHeadingTop;
    for (int k = 0; k < 5; ++k) {
        p[k] = Panel{kLeft, top, kPlotW, heights[k], lo[k], hi[k]};
        top += heights[k] + kGap;
    }
}

double axis_bottom() {
    // Must add up the same heights and gaps as layout() does, or the map would slide into the
    // panels. With these constants it is 66 + 620 + 128 = 814.
    return kHeadingTop + kHeadingH + kSecondH + kAccuracyH + kFieldH + kFillH + 4.0 * kGap;
}

double map_caption_y() { return axis_bottom() + 34.0 + kMapCaptionGap; }
double disc_cy() { return map_caption_y() + 26.0 + kDiscR; }
// The picture's height is fixed by the constants alone, 1164 pixels, so it can be given to svg_
// before any data is looked at.
double picture_height() { return disc_cy() + kDiscR + 34.0; }

}  // namespace

size_t stride_for(size_t count) {
    // Rounds the division up: one record over kPointsMax gives a stride of 2, so the records drawn
    // never exceed the limit.
    return count > kPointsMax ? (count + kPointsMax - 1) / kPointsMax : 1;
}

std::string band_text(double low, double high) {
    return num("%.4g", low) + ".." + num("%.4g", high) + " uT";
}

void Steps::add(double t_s, double v) {
    // Kept even when the value repeats and no corner is stored, because end() needs the time of
    // the last record, not of the last change.
    last_t_ = t_s;
    if (!corners_.empty() && corners_.back().v == v) return;
    corners_.push_back({t_s, v, true});
}

void Steps::end(double t_s) {
    if (corners_.empty()) return;
    // Repeats the last value at the end so that the line runs on to there. The later of the two
    // times is used, so it cannot turn back when a record lies past t_s.
    corners_.push_back({std::max(t_s, last_t_), corners_.back().v, true});
}

// SVG paints in the order of writing, so the background and the accepted band are written here,
// below everything the other methods draw. The duration is raised to at least a millisecond so
// that a run of no length still has a time axis.
Figure::Figure(FILE* f, const Frame& frame, const Coverage& coverage)
    : frame_(frame),
      coverage_(coverage),
      svg_(f, kWidth, picture_height()),
      axis_{kLeft, kPlotW, std::max(frame.duration_s, 1e-3)} {
    // Starts at 1 so that the fill panel has a range even with no steps, and counts the samples
    // held as well, so that a step holding more than its capacity stays inside the panel.
    int capacity = 1;
    for (const FillStep& s : coverage_.fill) capacity = std::max({capacity, s.capacity, s.held});
    layout(panels_, field_top(frame_.field_max_ut), capacity);
    // Decides the range of panels_[1] for good: the grid, the caption, the legend and the frame's
    // id all follow the same frame_.second.
    if (frame_.second == Second::kHeadingError) {
        panels_[1].lo = -kErrorClip;
        panels_[1].hi = kErrorClip;
    } else {
        panels_[1].lo = -180.0;
        panels_[1].hi = 180.0;
    }
    svg_.backdrop("fill:#ffffff");

    // The title: what ran, then what the panels show and whether every record is drawn.
    const double title_w = kWidth - kLeft - kMargin;
    svg_.text(kLeft, 22, toolsvg::fit(frame_.title, title_w, 15.0, true),
              "font-size:15px;font-weight:bold");
    std::string what = std::to_string(frame_.records) + " records over " +
                       num("%.1f", frame_.duration_s) + " s: " +
                       (frame_.truth ? "true and reported heading, heading error"
                                     : "reported heading, pitch and roll") +
                       ", accuracy and attempts, field strength, coverage";
    // The stride is only reported here: the drawing methods draw the points they are given and
    // thin nothing out themselves.
    what += frame_.stride > 1 ? " (1 record in " + std::to_string(frame_.stride) + " drawn)"
                              : " (every record drawn)";
    svg_.text(kLeft, 42, toolsvg::fit(what, title_w, 12.0));

    // The accepted band lies under the grid.
    const Panel& field = panels_[3];
    svg_.rect(field.left, field.y(frame_.band_high_ut), field.width,
              field.y(frame_.band_low_ut) - field.y(frame_.band_high_ut), kBandStyle);
}

void Figure::shade(double from_s, double to_s, const char* style) {
    const double a = x(std::max(0.0, from_s));
    const double b = x(std::min(axis_.duration, to_s));
    // Nothing is drawn for an empty span or one wholly outside the run. In a run of 60 s, a span
    // from 70 to 80 ends at 60 after the clamp, so b lies left of a.
    if (!(b > a)) return;
    for (const Panel& p : panels_) svg_.rect(a, p.top, b - a, p.height, style);
}

void Figure::phase(double t_s, double until_s, const std::string& name) {
    const Panel& head = panels_[0];
    // A phase that starts the run gets no divider, since the panel's left edge is already there.
    if (t_s > 0.0) svg_.across(x(t_s), head, "stroke:#b0b0b0;stroke-width:1;stroke-dasharray:2 3");
    const double width = toolsvg::text_width(name, 11.0);
    const double at = x(t_s) + 4;
    // The phase's own width less 4 pixels on each side, counted only up to the end of the run.
    const double room = x(std::min(until_s, axis_.duration)) - x(t_s) - 8.0;
    const char* style = "fill:#707070;font-size:11px";
    // The first row takes a name that fits within its phase and clears the name before it.
    // Otherwise the second row may let it run past the phase, though not past the panel, and if
    // that is taken too the name is left out. phase_end_ carries over between calls, so phases
    // have to be given in order of time.
    if (room > width && at >= phase_end_[0]) {
        svg_.text(at, head.top + 14, name, style);
        phase_end_[0] = at + width + 6.0;
    } else if (at >= phase_end_[1] && at + width <= head.right()) {
        svg_.text(at, head.top + 28, name, style);
        phase_end_[1] = at + width + 6.0;
    }
}

void Figure::grids_and_captions() {
    auto caption = [&](const Panel& p, const std::string& text) {
        svg_.text(kLeft, p.top - 6, toolsvg::fit(text, kPlotW, 12.0));
    };
    caption(panels_[0], frame_.truth ? "heading (deg from magnetic north), true and reported"
                                     : "reported heading (deg from magnetic north)");
    caption(panels_[1], frame_.second == Second::kHeadingError
                            ? "heading error, reported - true (deg, clipped at +-45)"
                            : "pitch and roll (deg)");
    int passed = 0;
    std::map<std::string, int> by_check;
    for (const AttemptMark& a : coverage_.attempts) {
        if (a.accepted) ++passed;
        else by_check[a.check] += 1;
    }
    const int refused = static_cast<int>(coverage_.attempts.size()) - passed;
    std::string acc = "accuracy, status and ";
    if (coverage_.attempts.empty()) {
        acc += "attempts: none";
    } else {
        acc += "attempts: " + std::to_string(passed) + " passed, " + std::to_string(refused) +
               " refused";
    }
    if (refused > 0) {
        // The checks that refused, the most frequent first, as many as the line holds.
        std::vector<std::pair<std::string, int>> checks(by_check.begin(), by_check.end());
        // The map hands the checks over in alphabetical order and the sort is stable, so equally
        // frequent checks stay alphabetical and the caption does not vary between runs.
        std::stable_sort(checks.begin(), checks.end(),
                         [](const auto& a, const auto& b) { return a.second > b.second; });
        std::string list;
        for (size_t i = 0; i < checks.size(); ++i) {
            const std::string item = (i ? ", " : "") + checks[i].first + " " +
                                     std::to_string(checks[i].second);
            // Measured with the ", ...)" already added, so that when a later check does not fit
            // there is still room to say that the list was cut.
            if (toolsvg::text_width(acc + " (" + list + item + ", ...)", 12.0) > kPlotW) {
                list += ", ...";
                break;
            }
            list += item;
        }
        acc += " (" + list + ")";
    }
    caption(panels_[2], acc);
    caption(panels_[3], "strength of the reported field (uT) and the band a calibration accepts (" +
                            band_text(frame_.band_low_ut, frame_.band_high_ut) + ")");
    int most = 0;
    for (const FillStep& f : coverage_.fill) most = std::max(most, f.held);
    caption(panels_[4], "coverage over time: samples the collection held (at most " +
                            std::to_string(most) + "), of the capacity an attempt needs (dashed)");

    // Grids. A label closer than a line of text to the one below it is left out.
    const Panel& head = panels_[0];
    const char* points[] = {"N 0", "E 90", "S 180", "W 270", "N 360"};
    // The labels go with 0, 90, 180, 270 and 360 degrees, so north appears at both the bottom and
    // the top.
    for (int k = 0; k <= 4; ++k) svg_.grid(head, 90.0 * k, points[k], kGridStyle);
    const Panel& second = panels_[1];
    if (frame_.second == Second::kHeadingError) {
        for (double v : {-kErrorClip, -15.0, 0.0, 15.0, kErrorClip}) {
            // Zero is written apart because "%+.0f" would make it "+0"; its line is darker, as it
            // marks no error.
            svg_.grid(second, v, v == 0.0 ? std::string("0") : num("%+.0f", v),
                      v == 0.0 ? "stroke:#aaaaaa;stroke-width:1" : kGridStyle);
        }
    } else {
        for (int k = -2; k <= 2; ++k) svg_.grid(second, 90.0 * k, std::to_string(90 * k), kGridStyle);
    }
    for (int k = 0; k <= 3; ++k) svg_.grid(panels_[2], k, std::to_string(k), kGridStyle);
    auto spaced_grid = [&](const Panel& p, std::vector<double> values) {
        std::sort(values.begin(), values.end());
        // Starts far below any panel so that the lowest value always gets its label.
        double last_y = 1e9;
        for (double v : values) {
            const double y = p.y(v);
            // Sorted values climb the panel, so y falls from one to the next. The distance is
            // taken from the last label written, not the last line: with a 0..100 uT panel 90
            // pixels high and a labelled band edge at 90, the 100 is only 9 pixels above it and
            // gets a bare line.
            if (last_y - y >= 12.0) {
                svg_.grid(p, v, num("%.4g", v), kGridStyle);
                last_y = y;
            } else {
                svg_.line(p.left, y, p.right(), y, kGridStyle);
            }
        }
    };
    const Panel& field = panels_[3];
    spaced_grid(field, {0.0, frame_.band_low_ut, frame_.band_high_ut, field.hi});
    const Panel& fill = panels_[4];
    spaced_grid(fill, {0.0, fill.hi});
    svg_.time_axis(axis_, panels_, 5, frame_.time_caption, kGridStyle);
}

// The grids go first, so the installation lines, the ticks and the fill lines lie on top of them.
// Curves have to be drawn after this call for the same reason. Only the installations are passed
// in; the attempts and the fill come from the coverage given to the constructor.
void Figure::calibration(const std::vector<Installation>& installations) {
    grids_and_captions();
    for (const Installation& in : installations) {
        for (const Panel& p : panels_) svg_.across(x(in.t_s), p, in.full ? kFullStyle : kOffsetStyle);
    }
    attempts();
    fill_line();
}

// A tick at the top of the accuracy panel for each attempt, whose title gives the outcome and
// the fit's quality: short and green when accepted; red and longer when refused, labelled with
// the check and the residual in the first of the two rows where the label fits.
void Figure::attempts() {
    const Panel& acc = panels_[2];
    // Where each row's last label ends, with a gap of 6 pixels added.
    double row_end[2] = {0.0, 0.0};
    for (const AttemptMark& a : coverage_.attempts) {
        const double ax = x(a.t_s);
        if (a.accepted) {
            svg_.line(ax, acc.top, ax, acc.top + 8.0, kPassedStyle, a.title);
            continue;
        }
        svg_.line(ax, acc.top, ax, acc.top + 12.0, kRefusedStyle, a.title);
        std::string label = a.check.empty() ? std::string("refused") : a.check;
        // A negative residual stands for none, and the label is then the check alone.
        if (a.residual_ut >= 0.0) label += ", " + num("%.2g", a.residual_ut) + " uT";
        const double width = toolsvg::text_width(label, kLabelPx);
        // Right of the tick, or left of it near the panel's right edge.
        const double at = ax + 3.0 + width <= acc.right() ? ax + 3.0 : ax - 3.0 - width;
        if (at < acc.left) continue;
        // With labels 50 pixels wide on ticks 10 pixels apart, the first takes the upper row, the
        // second the lower, and the third finds both taken and is left out. Its tick and title are
        // already written, so the attempt is still shown.
        for (int r = 0; r < 2; ++r) {
            if (at < row_end[r]) continue;
            svg_.text(at, acc.top + kLabelRow[r], label, "fill:#c03030;font-size:10px");
            row_end[r] = at + width + 6.0;
            break;
        }
    }
}

void Figure::fill_line() {
    Steps held, capacity;
    for (const FillStep& s : coverage_.fill) {
        // Steps keeps only the changes, so a long run at one count costs two corners, its start
        // and its end.
        held.add(s.t_s, s.held);
        capacity.add(s.t_s, s.capacity);
    }
    held.end(axis_.duration);
    capacity.end(axis_.duration);
    // The capacity is drawn first so that the held line stays visible where the two coincide.
    step_line(panels_[4], capacity.corners(), kCapacityStyle);
    step_line(panels_[4], held.corners(), kHeldStyle);
}

void Figure::angle_line(const Panel& p, const std::vector<Point>& points, const char* style) {
    toolsvg::Path path(svg_, style);
    double prev = 0.0;
    bool have = false;
    for (const Point& pt : points) {
        if (!pt.defined) {
            // Forgets the previous point, so the next defined one starts a new stretch and the gap
            // is not bridged.
            have = false;
            continue;
        }
        // A jump of 180 degrees or more is taken as a turn past the end of the scale. From 359 to
        // 1 the values differ by 358, so the line breaks there instead of crossing the whole
        // panel; from 10 to 30 it is joined.
        path.point(x(pt.t_s), p.y(pt.v), have && std::fabs(pt.v - prev) < 180.0);
        prev = pt.v;
        have = true;
    }
}

// A step line through its corners. Corners that fall into one pixel column are drawn as one
// vertical stroke through all their values, so that every change stays visible however many
// there are, and the path has at most a few points per column.
void Figure::step_line(const Panel& p, const std::vector<Point>& corners, const char* style) {
    toolsvg::Path path(svg_, style);
    bool have = false;
    double prev = 0.0;
    const size_t n = corners.size();
    for (size_t i = 0; i < n;) {
        // Corners are grouped by whole pixels, and a group is a run of neighbours, so they must
        // come in order of time.
        const double column = std::floor(x(corners[i].t_s));
        double lo = corners[i].v;
        double hi = corners[i].v;
        size_t j = i;
        while (j + 1 < n && std::floor(x(corners[j + 1].t_s)) == column) {
            ++j;
            lo = std::min(lo, corners[j].v);
            hi = std::max(hi, corners[j].v);
        }
        const double at = x(corners[i].t_s);
        // The flat part of the step: along at the old value up to the new column, before the line
        // moves to the new value. Without it the steps would become slopes.
        if (have) path.point(at, p.y(prev), true);
        if (j == i) {
            path.point(at, p.y(corners[i].v), have);
        } else {
            path.point(at, p.y(lo), have);
            path.point(at, p.y(hi), true);
            // Ends on the group's last value, from which the next flat part starts. Corners 3, 0,
            // 1 in one column are drawn as 0, 3, 1, so the full span shows and the line goes on at
            // 1.
            path.point(at, p.y(corners[j].v), true);
        }
        prev = corners[j].v;
        have = true;
        i = j + 1;
    }
}

void Figure::heading(const std::vector<Point>* truth, const std::vector<Point>& reported) {
    // The true heading is the wide line and goes first, so that the thin reported one can be seen
    // on top of it. It is null for a run without a truth.
    if (truth != nullptr) angle_line(panels_[0], *truth, kTrueStyle);
    angle_line(panels_[0], reported, kReportedStyle);
}

void Figure::heading_error(const std::vector<Point>& error) {
    angle_line(panels_[1], error, kErrorStyle);
}

void Figure::pitch_roll(const std::vector<Point>& pitch, const std::vector<Point>& roll) {
    // Shares its panel with heading_error(), whose narrower range would not suit these angles, so
    // the frame's second panel has to be the pitch and roll one.
    angle_line(panels_[1], pitch, kPitchStyle);
    angle_line(panels_[1], roll, kRollStyle);
}

void Figure::accuracy(const Steps& level, const Steps& status) {
    // The dashed status goes beneath the level, which stays readable where both have the same
    // value.
    step_line(panels_[2], status.corners(), kStatusStyle);
    step_line(panels_[2], level.corners(), kAccuracyStyle);
}

void Figure::field_strength(const std::vector<Point>& strength) {
    toolsvg::Path path(svg_, kFieldStyle);
    bool have = false;
    for (const Point& pt : strength) {
        // Strength does not wrap as an angle does, so only undefined points break the line:
        // neither such a point nor the one after it is joined to its predecessor.
        path.point(x(pt.t_s), panels_[3].y(pt.v), have && pt.defined);
        have = pt.defined;
    }
}

void Figure::legend() {
    toolsvg::Legend legend(svg_, kLegendX, panels_[0].top + 10);
    if (frame_.truth) legend.line(kTrueStyle, "true heading");
    legend.line(kReportedStyle, "reported heading");
    // The same choice as in the constructor, so that the legend names only curves the second panel
    // has a range for.
    if (frame_.second == Second::kHeadingError) {
        legend.line(kErrorStyle, "heading error");
    } else {
        legend.line(kPitchStyle, "pitch");
        legend.line(kRollStyle, "roll");
    }
    legend.line(kFullStyle, "calibration");
    legend.line(kOffsetStyle, "offset only");
    legend.line(kAccuracyStyle, "accuracy");
    legend.line(kStatusStyle, "record status");
    legend.line(kPassedStyle, "attempt passed");
    legend.line(kRefusedStyle, "attempt refused");
    legend.line(kFieldStyle, "field strength");
    legend.swatch(kBandStyle, "accepted band");
    legend.line(kHeldStyle, "samples held");
    legend.line(kCapacityStyle, "capacity");
    legend.swatch(kClosedStyle, "sensor closed");
    if (frame_.magnet) legend.swatch(kMagnetStyle, "magnet near");
    // Kept for finish_panels(), which returns it once the map is drawn as well.
    legend_end_ = legend.y() + 10.0;
}

namespace {

// A quarter of a disc: the quadrant whose x and y have the signs sx, sy (screen y points down).
std::string quadrant(double cx, double cy, double r, int sx, int sy) {
    const double ex = cx + sx * r;
    // Minus, because sy counts upwards while the screen's y grows downwards.
    const double ny = cy - sy * r;
    // From the centre out along x, round to y, and back; the sweep follows the quadrant.
    const int sweep = sx * sy > 0 ? 0 : 1;
    char d[160];
    std::snprintf(d, sizeof d, "M%.1f %.1f L%.1f %.1f A%.1f %.1f 0 0 %d %.1f %.1f Z", cx, cy, ex,
                  cy, r, r, sweep, cx, ny);
    return d;
}

}  // namespace

// Works in layers: the octants' fills, the axes, the sample dots and then the counts, so that the
// dots do not hide the numbers. The text on the right comes last and flows downwards, each part
// starting where the one before it ended.
void Figure::coverage_map() {
    const Sections& sec = coverage_.sections;
    const Centre& c = coverage_.centre;
    const std::vector<StoredSample>& samples = coverage_.samples;
    const double top = map_caption_y();
    svg_.text(kLeft, top,
              toolsvg::fit("coverage of the sphere: where each stored sample points, on an "
                           "equal-area map of the two hemispheres",
                           kWidth - kLeft - kMargin, 13.0, true),
              "font-size:13px;font-weight:bold");

    const double cy = disc_cy();
    const double cxs[2] = {kLeft + 20.0 + kDiscR, kLeft + 90.0 + 3.0 * kDiscR};
    const char* names[2] = {"upper hemisphere, z >= 0", "lower hemisphere, z < 0"};
    const char* ids[2] = {"coverage-upper", "coverage-lower"};
    for (int h = 0; h < 2; ++h) {
        const double cx = cxs[h];
        // The octants: covered ones green where the gate counted them.
        for (int sx : {1, -1}) {
            for (int sy : {1, -1}) {
                // The octant's number has one bit for each sign: 4 for negative x, 2 for negative
                // y, 1 for the lower hemisphere. So -x, +y, z < 0 is octant 5. The loop that
                // writes the counts uses the same formula, and the two must stay alike.
                const int octant = (sx < 0 ? 4 : 0) + (sy < 0 ? 2 : 0) + h;
                const bool covered = sec.counted && sec.octants[octant] >= sec.threshold;
                svg_.shape(quadrant(cx, cy, kDiscR, sx, sy), covered ? kCoveredStyle : kUncoveredStyle);
            }
        }
        svg_.line(cx - kDiscR, cy, cx + kDiscR, cy, "stroke:#bbbbbb;stroke-width:1");
        svg_.line(cx, cy - kDiscR, cx, cy + kDiscR, "stroke:#bbbbbb;stroke-width:1");
        std::fprintf(svg_.file(),
                     "<circle id=\"%s\" cx=\"%.1f\" cy=\"%.1f\" r=\"%.1f\" style=\"%s\"/>\n", ids[h],
                     cx, cy, kDiscR, kFrameStyle);
        svg_.text(cx + kDiscR + 4, cy + 4, "+x", "fill:#555555;font-size:11px");
        svg_.text(cx - kDiscR - 4, cy + 4, "-x", "fill:#555555;font-size:11px;text-anchor:end");
        svg_.text(cx + 4, cy - kDiscR - 3, "+y", "fill:#555555;font-size:11px");
        svg_.text(cx + 4, cy + kDiscR + 12, "-y", "fill:#555555;font-size:11px");
        svg_.text(cx, cy + kDiscR + 28, names[h], "text-anchor:middle");
    }

    // The samples, each where its direction from the centre meets the sphere: Lambert's
    // azimuthal projection of each hemisphere onto a disc, seen from +z, keeps areas, so a patch
    // of the sphere covered by a motion looks as large as it is.
    const int attempts = static_cast<int>(coverage_.attempts.size());
    // Rounded up as in stride_for(), so that no more than kSamplesMax dots are drawn.
    const size_t every = samples.size() > kSamplesMax
                             ? (samples.size() + kSamplesMax - 1) / kSamplesMax
                             : 1;
    // The samples of one attempt come one after another: each attempt's dots are one group.
    int group = -1;
    for (size_t i = 0; i < samples.size(); i += every) {
        const StoredSample& s = samples[i];
        if (s.attempt != group) {
            if (group >= 0) svg_.end_group();
            group = s.attempt;
            const std::string style = "fill:" + attempt_colour(group, attempts) + ";fill-opacity:0.85";
            svg_.begin_group(style.c_str());
        }
        // The offset from the centre is multiplied by the matrix, stored row by row, before its
        // direction is taken. Field strength drops out in the division by the norm, so only the
        // direction decides where the dot goes.
        const double d[3] = {s.field[0] - c.centre[0], s.field[1] - c.centre[1],
                             s.field[2] - c.centre[2]};
        double u[3];
        for (int r = 0; r < 3; ++r) {
            u[r] = c.matrix[3 * r] * d[0] + c.matrix[3 * r + 1] * d[1] + c.matrix[3 * r + 2] * d[2];
        }
        const double norm = std::sqrt(u[0] * u[0] + u[1] * u[1] + u[2] * u[2]);
        // A sample exactly at the centre has no direction, and one that is not finite would put an
        // unusable coordinate into the picture.
        if (!(norm > 0.0) || !std::isfinite(norm)) continue;
        const double z = u[2] / norm;
        const double horizontal = std::hypot(u[0], u[1]);
        const int h = u[2] < 0.0 ? 1 : 0;
        // A pole falls on the disc's centre and the equator on its rim. At z = 0.5 the radius is
        // 110 times the root of 0.5, about 78, which encloses half the disc, just as the cap above
        // z = 0.5 is half the hemisphere's area.
        const double r = kDiscR * std::sqrt(std::max(0.0, 1.0 - std::fabs(z)));
        // At a pole there is no horizontal direction to divide by, so the dot is put on the
        // centre.
        const double px = horizontal > 0.0 ? cxs[h] + r * u[0] / horizontal : cxs[h];
        const double py = horizontal > 0.0 ? cy - r * u[1] / horizontal : cy;
        svg_.circle(px, py, 2.0);
    }
    // Closes the last group, which the loop leaves open; with no samples there is none to close.
    if (group >= 0) svg_.end_group();

    // The counts of the octants the gate counted, over the samples.
    if (sec.counted) {
        for (int h = 0; h < 2; ++h) {
            for (int sx : {1, -1}) {
                for (int sy : {1, -1}) {
                    const int octant = (sx < 0 ? 4 : 0) + (sy < 0 ? 2 : 0) + h;
                    // 0.62 of the radius along both axes is about 96 pixels from the centre,
                    // inside the rim of 110. The 5 added to y lowers the baseline so that the
                    // digits sit around the point.
                    const double qx = cxs[h] + sx * kDiscR * 0.62;
                    const double qy = cy - sy * kDiscR * 0.62 + 5.0;
                    svg_.text(qx, qy, std::to_string(sec.octants[octant]),
                              "text-anchor:middle;font-weight:bold;fill:#333333");
                }
            }
        }
    }

    // What the map says, in words, right of the discs.
    const double text_w = kWidth - kMargin - kMapTextX;
    double y = cy - kDiscR + 6.0;
    // Moves y on by 16 for each wrapped line and 6 after the paragraph, so what follows never
    // needs to know how many lines there were. The weight is passed to wrap() because bold text is
    // wider.
    auto para = [&](const std::string& text, const char* style, bool bold) {
        for (const std::string& line : toolsvg::wrap(text, text_w, 12.0, bold)) {
            svg_.text(kMapTextX, y, line, style);
            y += 16.0;
        }
        y += 6.0;
    };
    if (sec.counted) {
        para("sections covered: " + std::to_string(sec.covered) + " of 8", "font-weight:bold", true);
        para("at attempt " + std::to_string(sec.attempt) + " (" + num("%.1f", sec.t_s) +
                 " s), the latest whose gate counted them: an octant is covered (green) when it "
                 "holds at least " + std::to_string(sec.threshold) + " of the attempt's " +
                 std::to_string(sec.n) + " samples; the numbers are its counts",
             "", false);
    } else {
        para("sections covered: not counted yet", "font-weight:bold", true);
        para("no attempt reached the quality gate's count of the octants", "", false);
    }
    if (samples.empty()) {
        para("no sample was stored", "", false);
    } else {
        para("directions from " + c.from + "; " + std::to_string(samples.size()) +
                 " samples stored" + (every > 1 ? ", 1 in " + std::to_string(every) + " drawn" : ""),
             "", false);
    }
    if (!coverage_.obstacle.empty()) para(coverage_.obstacle, "fill:#c03030", false);

    // The colours of the attempts: a bar from the first to the last, and the samples that no
    // attempt followed.
    const double bar_w = std::min(200.0, text_w - 10.0);
    if (attempts > 0) {
        const int cells = std::min(attempts, 20);
        for (int k = 0; k < cells; ++k) {
            // Spreads the cells over the attempts so that the first and last cells are exactly the
            // first and last attempts. With 50 attempts and 20 cells, cell 0 is attempt 1, cell 10
            // is attempt 26 and cell 19 is attempt 50. A single cell would divide by zero, hence
            // the test.
            const int attempt = cells > 1 ? 1 + (attempts - 1) * k / (cells - 1) : 1;
            const std::string style = "fill:" + attempt_colour(attempt, attempts);
            svg_.rect(kMapTextX + bar_w * k / cells, y - 10.0, bar_w / cells, 12.0, style.c_str());
        }
        y += 16.0;
        svg_.text(kMapTextX, y, "attempt 1", "font-size:11px");
        svg_.text(kMapTextX + bar_w, y, "attempt " + std::to_string(attempts),
                  "font-size:11px;text-anchor:end");
        y += 22.0;
    }
    // The grey entry is added only when such samples were stored, and it uses the colour
    // attempt_colour() gives them.
    const bool after_last = std::any_of(samples.begin(), samples.end(),
                                        [](const StoredSample& s) { return s.attempt == 0; });
    if (after_last) {
        svg_.circle(kMapTextX + 5.0, y - 4.0, 4.0,
                    (std::string("fill:") + kNoAttemptColour).c_str());
        svg_.text(kMapTextX + 16.0, y,
                  attempts > 0 ? "stored after the last attempt" : "stored, no attempt yet",
                  "font-size:11px");
    }
}

// Called after the curves, so that the frames lie over the ends of their lines. legend() has to
// run before the return because it sets legend_end_, the height below which the legend's column is
// free.
double Figure::finish_panels() {
    svg_.frame(panels_[0], kFrameStyle, "panel-heading");
    svg_.frame(panels_[1], kFrameStyle,
               frame_.second == Second::kHeadingError ? "panel-heading-error" : "panel-pitch-roll");
    svg_.frame(panels_[2], kFrameStyle, "panel-accuracy");
    svg_.frame(panels_[3], kFrameStyle, "panel-field");
    svg_.frame(panels_[4], kFrameStyle, "panel-coverage-fill");
    legend();
    coverage_map();
    return legend_end_;
}

}  // namespace toolplot
