// tools/common/svg.h - the tools' pictures, written as plain SVG that any browser shows.
//
// A picture is a stack of panels over one time axis: each panel maps its value range onto its
// pixels and clamps what lies outside, so a line never leaves its panel; lines, rectangles and
// paths take a CSS style; text is escaped, so a file name or a label can never break the
// document. Coordinates are written with one decimal, which is finer than a screen shows and
// keeps the files small and the same on every machine.
//
// Text is laid out by an estimate of its width (text_width), taken from the wide sans-serif
// face that desktops and renderers commonly use, so that text placed by it fits in any
// narrower face too.
//
//   toolsvg::Svg svg(f, width, height);     the <svg> element
//   svg.backdrop("fill:#ffffff");            the whole picture filled
//   toolsvg::Panel p{left, top, width, height, lo, hi};
//   svg.grid(p, v, "label", style);          a horizontal line at value v, labelled at the left
//   svg.across(x, p, style);                 a vertical marker through a panel
//   svg.frame(p, style, "id");               the panel's border, named for whoever reads the file
//   toolsvg::Path path(svg, style);          a polyline that may break
//   path.point(x, p.y(v), connect);
//   toolsvg::Legend legend(svg, x, y);       samples and labels in a column
//   legend.line(style, "label"); legend.swatch(style, "label");
//   svg.finish();                            the closing tag
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace toolsvg {

// A panel: a rectangle of the picture and the values its bottom and top edges stand for.
struct Panel {
    double left;
    double top;
    double width;
    double height;
    double lo;  // the value at the bottom edge
    double hi;  // the value at the top edge

    // The pixel row of value v, clamped to the panel (a value beyond lo or hi lies on that edge).
    double y(double v) const;
    double right() const { return left + width; }
    double bottom() const { return top + height; }
};

// A time axis: seconds from 0 to duration across [left, left + width] (not clamped: the caller
// draws only times inside the run).
struct TimeAxis {
    double left;
    double width;
    double duration;  // seconds, above zero
    double x(double t) const { return left + width * t / duration; }
};

// The text as SVG character data: &, < and > as entities, control characters (which XML does
// not allow) as '?'.
std::string escape(const std::string& text);

// The width in pixels that text takes at font size px (bold: in the bold face), by the advance
// widths of a wide sans-serif face (DejaVu Sans, which most Linux desktops and renderers use);
// narrower faces take less.
double text_width(const std::string& text, double px, bool bold = false);

// The text, shortened in the middle with "..." where it is wider than width at px (a long file
// name keeps its start and its end).
std::string fit(const std::string& text, double width, double px, bool bold = false);

// The text in lines of at most width at px, broken at blanks (a word wider than the width is
// shortened by fit).
std::vector<std::string> wrap(const std::string& text, double width, double px, bool bold = false);

class Svg {
public:
    // Writes the opening element of a width x height picture (sans-serif, 12 px text) to f.
    Svg(FILE* f, double width, double height);
    Svg(const Svg&) = delete;
    Svg& operator=(const Svg&) = delete;

    FILE* file() const { return f_; }
    double width() const { return width_; }
    double height() const { return height_; }

    // The whole picture filled with style.
    void backdrop(const char* style);
    void line(double x1, double y1, double x2, double y2, const char* style);
    // The same with a title (escaped), which a browser shows when the pointer rests on the line.
    void line(double x1, double y1, double x2, double y2, const char* style,
              const std::string& title);
    void rect(double x, double y, double w, double h, const char* style);
    // A circle; without a style it takes its group's.
    void circle(double cx, double cy, double r, const char* style = nullptr);
    // A group of elements sharing a style (many dots of one colour are written once each).
    void begin_group(const char* style);
    void end_group();
    // A closed shape from SVG path data (d is written as given: numbers and commands only).
    void shape(const std::string& d, const char* style);
    // Text at (x, y), escaped; style adds to the picture's font (text-anchor, size, weight).
    void text(double x, double y, const std::string& s, const char* style = "");

    // A horizontal line across the panel at value v, and its label right-aligned left of it.
    void grid(const Panel& p, double v, const std::string& label, const char* style);
    // A vertical line through the whole height of the panel at x.
    void across(double x, const Panel& p, const char* style);
    // The panel's border; id (when not empty) names the element, so that a reader of the file
    // (or a test) finds the panel.
    void frame(const Panel& p, const char* style, const char* id = "");
    // The time axis under the panels: a vertical grid line through each panel every step
    // seconds (5 s, doubled until at most 14 steps fit), each labelled under the bottom panel,
    // and the axis' caption under the labels. panels: the first and n of them.
    void time_axis(const TimeAxis& axis, const Panel* panels, int n, const char* caption,
                   const char* style);

    // The closing tag.
    void finish();

private:
    FILE* f_;
    double width_;
    double height_;
};

// A path through points, broken wherever the caller says a segment must not be drawn (a heading
// that jumps across north, a gap in the data). The element is closed when the Path goes.
class Path {
public:
    Path(Svg& svg, const char* style);
    ~Path();
    Path(const Path&) = delete;
    Path& operator=(const Path&) = delete;

    // The next point; connect: joined to the point before (when there is one).
    void point(double x, double y, bool connect);

private:
    FILE* f_;
    bool open_ = false;
};

// A legend: one row per entry, a sample of the line or fill and its label, 20 px apart.
class Legend {
public:
    Legend(Svg& svg, double x, double y) : svg_(svg), x_(x), y_(y) {}

    void line(const char* style, const std::string& label);
    void swatch(const char* style, const std::string& label);
    // Room below the last entry, for text that follows the legend.
    void skip(double dy) { y_ += dy; }
    double x() const { return x_; }
    double y() const { return y_; }

private:
    Svg& svg_;
    double x_;
    double y_;
};

}  // namespace toolsvg
