// tools/common/svg.cpp - the tools' SVG writer (svg.h).
#include "tools/common/svg.h"

#include <algorithm>

namespace toolsvg {

double Panel::y(double v) const {
    const double c = std::max(lo, std::min(hi, v));
    return top + height * (hi - c) / (hi - lo);
}

std::string escape(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (const char ch : text) {
        const unsigned char c = static_cast<unsigned char>(ch);
        if (c == '<') out += "&lt;";
        else if (c == '>') out += "&gt;";
        else if (c == '&') out += "&amp;";
        else if ((c < 0x20 && c != '\t' && c != '\n' && c != '\r') || c == 0x7f) out += '?';
        else out += ch;
    }
    return out;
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

void Svg::text(double x, double y, const std::string& s, const char* style) {
    std::fprintf(f_, "<text x=\"%.1f\" y=\"%.1f\" style=\"%s\">%s</text>\n", x, y, style,
                 escape(s).c_str());
}

void Svg::grid(const Panel& p, double v, const std::string& label, const char* style) {
    const double y = p.y(v);
    line(p.left, y, p.right(), y, style);
    text(p.left - 8, y + 4, label, "text-anchor:end");
}

void Svg::across(double x, const Panel& p, const char* style) { line(x, p.top, x, p.bottom(), style); }

void Svg::frame(const Panel& p, const char* style) { rect(p.left, p.top, p.width, p.height, style); }

void Svg::time_axis(const TimeAxis& axis, const Panel* panels, int n, const char* caption,
                    const char* style) {
    const double below = panels[n - 1].bottom();
    double step = 5.0;
    while (axis.duration / step > 14.0) step *= 2.0;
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

Path::Path(Svg& svg, const char* style) : f_(svg.file()) {
    std::fprintf(f_, "<path style=\"fill:none;%s\" d=\"", style);
}

Path::~Path() { std::fprintf(f_, "\"/>\n"); }

void Path::point(double x, double y, bool connect) {
    std::fprintf(f_, "%s%.1f %.1f", (connect && open_) ? " L" : " M", x, y);
    open_ = true;
}

void Legend::line(const char* style, const std::string& label) {
    svg_.line(x_, y_, x_ + 24, y_, style);
    svg_.text(x_ + 30, y_ + 4, label);
    y_ += 20;
}

void Legend::swatch(const char* style, const std::string& label) {
    svg_.rect(x_, y_ - 6, 24, 12, style);
    svg_.text(x_ + 30, y_ + 4, label);
    y_ += 20;
}

}  // namespace toolsvg
