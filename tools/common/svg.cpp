// tools/common/svg.cpp - the tools' SVG writer (svg.h).
#include "tools/common/svg.h"

#include <algorithm>

namespace toolsvg {

// Writes a picture as SVG text straight to an open FILE, one element per call, so what is written
// later covers what came before. The Svg constructor writes the opening tag and finish the closing
// one; everything drawn has to come between them. Panel::y turns a value into a height, holding
// values outside lo..hi at the panel's edge, and the grid lines go through it. Titles and text
// pass through escape, while styles, ids and path data are written as given. text_width estimates
// a string's width from a table, and fit and wrap build on it to shorten or break text.
double Panel::y(double v) const {
    const double c = std::max(lo, std::min(hi, v));
    return top + height * (hi - c) / (hi - lo);
}

// The result suits element content only: quotes pass unchanged, so it must not be used for an
// attribute value. Bytes from 0x80 up also pass, which keeps UTF-8 whole.
std::string escape(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (const char ch : text) {
        // Where char is signed, a UTF-8 byte would be negative and would pass for a control
        // character in the test below.
        const unsigned char c = static_cast<unsigned char>(ch);
        if (c == '<') out += "&lt;";
        else if (c == '>') out += "&gt;";
        else if (c == '&') out += "&amp;";
        else if ((c < 0x20 && c != '\t' && c != '\n' && c != '\r') || c == 0x7f) out += '?';
        else out += ch;
    }
    return out;
}

namespace {

// Advance widths of DejaVu Sans, in thousandths of an em, for the printable ASCII characters
// from the blank (0x20) to the tilde (0x7e).
constexpr short kAdvance[95] = {
    318, 401, 460, 838, 636, 950, 780, 275, 390, 390, 500, 838, 318, 361, 318, 337,  // ' '../
    636, 636, 636, 636, 636, 636, 636, 636, 636, 636, 337, 337, 838, 838, 838, 531,  // 0..?
    1000, 684, 686, 698, 770, 632, 575, 775, 752, 295, 295, 656, 557, 863, 748, 787,  // @..O
    603, 787, 695, 635, 611, 732, 684, 989, 685, 611, 685, 390, 337, 390, 838, 500,   // P.._
    500, 613, 635, 550, 635, 615, 352, 635, 634, 278, 278, 579, 278, 974, 634, 612,   // `..o
    635, 635, 411, 521, 392, 634, 592, 818, 592, 592, 525, 636, 337, 636, 838,        // p..~
};
// The bold face is this much wider, near enough for every character.
constexpr double kBoldFactor = 1.12;
// A character outside ASCII (the lead byte of its UTF-8 form; the bytes after it take nothing).
constexpr double kOtherAdvance = 0.8;

}  // namespace

// An estimate, since the viewer picks the actual sans-serif font. "A" at 12 px gives 0.684 * 12 =
// 8.2 px, or 9.2 px in bold.
double text_width(const std::string& text, double px, bool bold) {
    double em = 0.0;
    for (const char ch : text) {
        const unsigned char c = static_cast<unsigned char>(ch);
        if (c >= 0x20 && c < 0x7f) em += kAdvance[c - 0x20] / 1000.0;
        else if (c >= 0xc0) em += kOtherAdvance;
        else if (c < 0x80) em += kAdvance[0] / 1000.0;  // a control character, written as '?'
    }
    return em * px * (bold ? kBoldFactor : 1.0);
}

std::string fit(const std::string& text, double width, double px, bool bold) {
    if (text_width(text, px, bold) <= width) return text;
    // Keep as much of the start and the end as fits around the dots, the start first.
    const std::string dots = "...";
    // The tail gives way on a tie, so the head is never the shorter before the UTF-8 adjustment:
    // "abcdef" is tried as "abc...ef", then "ab...ef", then "ab...f".
    size_t head = text.size() / 2;
    size_t tail = text.size() - head;
    while (head + tail > 0) {
        if (tail >= head && tail > 0) --tail;
        else --head;
        // Never cut inside a UTF-8 sequence.
        while (head > 0 && (static_cast<unsigned char>(text[head]) & 0xc0) == 0x80) --head;
        // Here the tail's first byte is tested: if it continues a sequence, the tail shrinks until
        // it starts on a whole character.
        while (tail > 0 &&
               (static_cast<unsigned char>(text[text.size() - tail]) & 0xc0) == 0x80) {
            --tail;
        }
        const std::string s = text.substr(0, head) + dots + text.substr(text.size() - tail);
        if (text_width(s, px, bold) <= width) return s;
    }
    // Reached with nothing left to keep; the result is empty when even the dots are too wide.
    return text_width(dots, px, bold) <= width ? dots : "";
}

std::vector<std::string> wrap(const std::string& text, double width, double px, bool bold) {
    std::vector<std::string> lines;
    std::string line;
    size_t i = 0;
    while (i < text.size()) {
        const size_t blank = text.find(' ', i);
        const std::string word = text.substr(i, blank == std::string::npos ? std::string::npos
                                                                           : blank - i);
        i = blank == std::string::npos ? text.size() : blank + 1;
        // Runs of blanks yield empty words, which are dropped, so they collapse to one blank and a
        // text of blanks alone gives no lines.
        if (word.empty()) continue;
        const std::string longer = line.empty() ? word : line + " " + word;
        // An empty line takes its word however wide it is, so each word is placed; fit shortens an
        // overlong one when the line is stored.
        if (text_width(longer, px, bold) <= width || line.empty()) {
            line = longer;
        } else {
            lines.push_back(fit(line, width, px, bold));
            line = word;
        }
    }
    if (!line.empty()) lines.push_back(fit(line, width, px, bold));
    return lines;
}

Svg::Svg(FILE* f, double width, double height) : f_(f), width_(width), height_(height) {
    std::fprintf(f_, "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%.0f\" height=\"%.0f\" "
                     "viewBox=\"0 0 %.0f %.0f\" font-family=\"sans-serif\" font-size=\"12\">\n",
                 width_, height_, width_, height_);
}

void Svg::backdrop(const char* style) {
    std::fprintf(f_, "<rect x=\"0\" y=\"0\" width=\"%.0f\" height=\"%.0f\" style=\"%s\"/>\n",
                 width_, height_, style);
}

void Svg::line(double x1, double y1, double x2, double y2, const char* style) {
    std::fprintf(f_, "<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" style=\"%s\"/>\n", x1, y1,
                 x2, y2, style);
}

void Svg::line(double x1, double y1, double x2, double y2, const char* style,
               const std::string& title) {
    std::fprintf(f_,
                 "<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" style=\"%s\">"
                 "<title>%s</title></line>\n",
                 x1, y1, x2, y2, style, escape(title).c_str());
}

void Svg::rect(double x, double y, double w, double h, const char* style) {
    std::fprintf(f_, "<rect x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"%.1f\" style=\"%s\"/>\n", x,
                 y, w, h, style);
}

void Svg::circle(double cx, double cy, double r, const char* style) {
    // Without a style attribute the circle inherits from the enclosing group, which saves
    // repeating the style for many dots.
    if (style == nullptr) {
        std::fprintf(f_, "<circle cx=\"%.1f\" cy=\"%.1f\" r=\"%.1f\"/>\n", cx, cy, r);
        return;
    }
    std::fprintf(f_, "<circle cx=\"%.1f\" cy=\"%.1f\" r=\"%.1f\" style=\"%s\"/>\n", cx, cy, r,
                 style);
}

void Svg::begin_group(const char* style) { std::fprintf(f_, "<g style=\"%s\">\n", style); }

void Svg::end_group() { std::fprintf(f_, "</g>\n"); }

void Svg::shape(const std::string& d, const char* style) {
    std::fprintf(f_, "<path d=\"%s\" style=\"%s\"/>\n", d.c_str(), style);
}

void Svg::text(double x, double y, const std::string& s, const char* style) {
    std::fprintf(f_, "<text x=\"%.1f\" y=\"%.1f\" style=\"%s\">%s</text>\n", x, y, style,
                 escape(s).c_str());
}

void Svg::grid(const Panel& p, double v, const std::string& label, const char* style) {
    const double y = p.y(v);
    line(p.left, y, p.right(), y, style);
    // The label ends 8 px left of the panel, and its baseline sits 4 px below the line so that the
    // digits look centred on it.
    text(p.left - 8, y + 4, label, "text-anchor:end");
}

void Svg::across(double x, const Panel& p, const char* style) { line(x, p.top, x, p.bottom(), style); }

void Svg::frame(const Panel& p, const char* style, const char* id) {
    // An empty id leaves the attribute out; id must not be null, as its first character is read.
    if (id[0] == '\0') {
        rect(p.left, p.top, p.width, p.height, style);
        return;
    }
    std::fprintf(f_,
                 "<rect id=\"%s\" x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"%.1f\" "
                 "style=\"%s\"/>\n",
                 id, p.left, p.top, p.width, p.height, style);
}

// Needs at least one panel, with the lowest last, because the labels hang under panels[n - 1].
void Svg::time_axis(const TimeAxis& axis, const Panel* panels, int n, const char* caption,
                    const char* style) {
    const double below = panels[n - 1].bottom();
    // The step doubles until at most 14 steps fit: 100 s gives 20 steps of 5, so it becomes 10;
    // 3600 s ends at 320.
    double step = 5.0;
    while (axis.duration / step > 14.0) step *= 2.0;
    // The small margin keeps the last mark when the duration falls short of a multiple of the step
    // by rounding.
    for (double t = 0.0; t <= axis.duration + 1e-9; t += step) {
        const double x = axis.x(t);
        for (int k = 0; k < n; ++k) across(x, panels[k], style);
        char label[32];
        std::snprintf(label, sizeof label, "%.0f", t);
        text(x, below + 16, label, "text-anchor:middle");
    }
    text(axis.left + axis.width / 2, below + 34, caption, "text-anchor:middle");
}

void Svg::finish() { std::fprintf(f_, "</svg>\n"); }

// Leaves the d attribute open until the destructor closes it, so nothing else may be written to
// the file while a Path lives.
Path::Path(Svg& svg, const char* style) : f_(svg.file()) {
    std::fprintf(f_, "<path style=\"fill:none;%s\" d=\"", style);
}

Path::~Path() { std::fprintf(f_, "\"/>\n"); }

void Path::point(double x, double y, bool connect) {
    // Without connect the pen moves instead of drawing, which leaves a gap in the line within one
    // path element.
    std::fprintf(f_, "%s%.1f %.1f", (connect && open_) ? " L" : " M", x, y);
    open_ = true;
}

void Legend::line(const char* style, const std::string& label) {
    svg_.line(x_, y_, x_ + 24, y_, style);
    svg_.text(x_ + 30, y_ + 4, label);
    y_ += 20;
}

// The box reaches 6 px either side of y_, so it is centred on the height where line draws its
// stroke, and both kinds of row can be mixed.
void Legend::swatch(const char* style, const std::string& label) {
    svg_.rect(x_, y_ - 6, 24, 12, style);
    svg_.text(x_ + 30, y_ + 4, label);
    y_ += 20;
}

}  // namespace toolsvg
