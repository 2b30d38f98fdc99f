// tests/support/svg_layout.h - where the texts of a picture lie, by the writer's own estimate of
// their width (toolsvg::text_width), for tests that a label is neither cut at an edge nor
// written over another.
//
//   testsvg::boxes(elements)          the box of every <text> (tests/support/xml.h elements):
//                                     its extent from x by its anchor, and from the ascent
//                                     above its baseline to the descent below it
//   testsvg::outside(elements)        the texts whose box leaves the picture (the root's
//                                     width and height)
//   testsvg::overlaps(elements)       each pair of texts whose boxes overlap, "a / b"
#pragma once

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/xml.h"
#include "tools/common/svg.h"

namespace testsvg {

struct Box {
    std::string text;
    double left, right, top, bottom;
};

// The value of "name:VALUE" in a CSS style, "" when it is not there.
inline std::string style_value(const std::string& style, const std::string& name) {
    size_t at = 0;
    while ((at = style.find(name + ":", at)) != std::string::npos) {
        if (at == 0 || style[at - 1] == ';') {
            const size_t from = at + name.size() + 1;
            return style.substr(from, style.find(';', from) - from);
        }
        at += 1;
    }
    return "";
}

inline std::vector<Box> boxes(const std::vector<testxml::Element>& elements) {
    std::vector<Box> out;
    for (const testxml::Element& e : elements) {
        if (e.name != "text") continue;
        const std::string style = e.attribute("style");
        const std::string size = style_value(style, "font-size");
        const double px = size.empty() ? 12.0 : std::atof(size.c_str());
        const double w = toolsvg::text_width(e.text, px, style_value(style, "font-weight") == "bold");
        const std::string anchor = style_value(style, "text-anchor");
        const double x = std::atof(e.attribute("x").c_str());
        const double y = std::atof(e.attribute("y").c_str());
        const double left = anchor == "end" ? x - w : anchor == "middle" ? x - w / 2 : x;
        // The face rises about 0.76 em above the baseline and descends 0.24 em below it.
        out.push_back({e.text, left, left + w, y - 0.76 * px, y + 0.24 * px});
    }
    return out;
}

inline std::vector<std::string> outside(const std::vector<testxml::Element>& elements) {
    std::vector<std::string> out;
    if (elements.empty()) return out;
    const double width = std::atof(elements[0].attribute("width").c_str());
    const double height = std::atof(elements[0].attribute("height").c_str());
    for (const Box& b : boxes(elements)) {
        if (b.left < 0.0 || b.right > width || b.top < 0.0 || b.bottom > height) {
            out.push_back(b.text);
        }
    }
    return out;
}

inline std::vector<std::string> overlaps(const std::vector<testxml::Element>& elements) {
    std::vector<std::string> out;
    const std::vector<Box> all = boxes(elements);
    for (size_t i = 0; i < all.size(); ++i) {
        for (size_t j = i + 1; j < all.size(); ++j) {
            const Box& a = all[i];
            const Box& b = all[j];
            // A pixel of slack: neighbours that touch are not written over each other.
            if (a.left < b.right - 1 && b.left < a.right - 1 && a.top < b.bottom - 1 &&
                b.top < a.bottom - 1) {
                out.push_back(a.text + " / " + b.text);
            }
        }
    }
    return out;
}

}  // namespace testsvg
