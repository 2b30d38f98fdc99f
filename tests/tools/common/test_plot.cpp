// The plot kit both of compass-sim's plots are drawn with (tools/common/plot.h): the coverage
// map puts each sample where its direction from the centre meets the sphere, in the octant the
// gate counts it in, and crowded or long texts are neither cut at an edge nor written over each
// other. The XML checker the plot tests use is held to what well-formed means first.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/svg_layout.h"
#include "tests/support/xml.h"
#include "tools/common/plot.h"

namespace {

TEST(Xml, TheCheckerRefusesWhatIsNotWellFormed) {
    std::vector<testxml::Element> e;
    std::string error;
    ASSERT_TRUE(testxml::parse("<?xml version=\"1.0\"?>\n<svg a=\"1\" b='x &amp; &#60;'>"
                               "<text>a &lt; b</text><!-- note --><g/></svg>\n",
                               e, error))
        << error;
    ASSERT_EQ(e.size(), 3u);
    EXPECT_EQ(e[0].attribute("b"), "x & <");
    EXPECT_EQ(e[1].text, "a < b");
    EXPECT_EQ(e[2].depth, 1);
    for (const char* bad : {
             "",                                // no root
             "<svg>",                           // never closed
             "<svg><g></svg></g>",              // crossed
             "<svg a=1/>",                      // unquoted
             "<svg a=\"1\" a=\"2\"/>",          // twice
             "<svg a=\"<\"/>",                  // '<' in a value
             "<svg>a & b</svg>",                // a bare '&'
             "<svg>&nbsp;</svg>",               // not a predefined entity
             "<svg>\x1b[31m</svg>",             // a control character
             "<svg/><svg/>",                    // two roots
             "<svg a=\"1\"b=\"2\"/>",           // no blank between attributes
         }) {
        EXPECT_FALSE(testxml::parse(bad, e, error)) << "accepted: " << bad;
    }
}

std::string draw(const toolplot::Frame& frame, const toolplot::Coverage& coverage) {
    FILE* f = std::tmpfile();
    if (f == nullptr) return "";
    {
        toolplot::Figure fig(f, frame, coverage);
        fig.calibration({});
        fig.finish_panels();
        fig.finish();
    }
    std::string s = testfiles::read_stream(f);
    std::fclose(f);
    return s;
}

toolplot::Frame frame() {
    toolplot::Frame fr;
    fr.title = "test";
    fr.duration_s = 100.0;
    fr.records = 1000;
    fr.band_low_ut = 25.0;
    fr.band_high_ut = 60.0;
    return fr;
}

struct Disc {
    double cx, cy, r;
};

Disc disc(const std::vector<testxml::Element>& elements, const char* id) {
    for (const testxml::Element& e : elements) {
        if (e.attribute("id") == id) {
            return {std::atof(e.attribute("cx").c_str()), std::atof(e.attribute("cy").c_str()),
                    std::atof(e.attribute("r").c_str())};
        }
    }
    ADD_FAILURE() << "no " << id;
    return {0.0, 0.0, 1.0};
}

// Samples in known directions from a centre that is not the origin, through a matrix that is
// not the identity: each lands where Lambert's equal-area projection of its hemisphere puts it,
// and the octant counts the gate made stand in the quadrants those samples fall into.
TEST(Plot, TheMapPutsEachSampleWhereItsDirectionMeetsTheSphere) {
    toolplot::Coverage cov;
    cov.centre.centre[0] = 10.0;
    cov.centre.centre[1] = -5.0;
    cov.centre.centre[2] = 3.0;
    cov.centre.matrix[0] = 2.0;  // u = (2 dx, dy, dz)
    cov.centre.from = "a test centre";
    const double s2 = std::sqrt(2.0);
    struct Case {
        double d[3];   // sample - centre
        bool upper;
        double r;      // distance from the disc's centre, in radii
        double angle;  // degrees from +x toward +y
    } cases[] = {
        {{0.0, 0.0, 40.0}, true, 0.0, 0.0},                    // straight up
        {{0.0, 0.0, -40.0}, false, 0.0, 0.0},                  // straight down
        {{5.0, 10.0, 0.0}, true, 1.0, 45.0},                   // on the equator: the rim
        {{-5.0, -10.0, -10.0 * s2}, false, std::sqrt(1.0 - 1.0 / s2), 225.0},  // 45 deg below
    };
    for (const Case& c : cases) {
        toolplot::StoredSample s;
        for (int k = 0; k < 3; ++k) s.field[k] = cov.centre.centre[k] + c.d[k];
        s.attempt = 1;
        cov.samples.push_back(s);
    }
    cov.attempts.push_back({50.0, true, "", 0.5, "50.0 s: installed"});
    cov.sections.counted = true;
    cov.sections.attempt = 1;
    cov.sections.n = 10;
    cov.sections.threshold = 3;
    cov.sections.covered = 1;
    cov.sections.octants[0] = 5;  // x, y, z >= 0: covered
    cov.sections.octants[7] = 1;  // x, y, z < 0

    std::vector<testxml::Element> elements;
    std::string error;
    ASSERT_TRUE(testxml::parse(draw(frame(), cov), elements, error)) << error;
    const Disc upper = disc(elements, "coverage-upper");
    const Disc lower = disc(elements, "coverage-lower");

    std::vector<const testxml::Element*> dots;
    for (const testxml::Element& e : elements) {
        if (e.name == "circle" && e.attribute("id").empty() && e.attribute("r") == "2.0")
            dots.push_back(&e);
    }
    ASSERT_EQ(dots.size(), std::size(cases));
    for (size_t i = 0; i < dots.size(); ++i) {
        const Case& c = cases[i];
        const Disc& d = c.upper ? upper : lower;
        const double a = c.angle * M_PI / 180.0;
        EXPECT_NEAR(std::atof(dots[i]->attribute("cx").c_str()), d.cx + c.r * d.r * std::cos(a), 0.06)
            << "sample " << i;
        EXPECT_NEAR(std::atof(dots[i]->attribute("cy").c_str()), d.cy - c.r * d.r * std::sin(a), 0.06)
            << "sample " << i;
    }

    // The counts: octant 0 in the upper disc's +x +y quarter, octant 7 in the lower one's -x -y.
    auto where = [&](const std::string& text, const Disc& d, int sx, int sy) {
        for (const testxml::Element& e : elements) {
            if (e.name != "text" || e.text != text) continue;
            const double x = std::atof(e.attribute("x").c_str()) - d.cx;
            const double y = d.cy - std::atof(e.attribute("y").c_str());
            if (x * sx > 0 && y * sy > 0 && std::hypot(x, y) < d.r) return true;
        }
        return false;
    };
    EXPECT_TRUE(where("5", upper, 1, 1));
    EXPECT_TRUE(where("1", lower, -1, -1));

    // One quarter is filled as covered, and it is octant 0's: the upper disc's +x +y quarter.
    std::map<std::string, std::vector<const testxml::Element*>> quarters;  // by style
    for (const testxml::Element& e : elements) {
        if (e.name == "path" && e.attribute("d").find(" A") != std::string::npos)
            quarters[e.attribute("style")].push_back(&e);
    }
    ASSERT_EQ(quarters.size(), 2u);
    const auto& covered = quarters.begin()->second.size() == 1 ? quarters.begin()->second
                                                                : quarters.rbegin()->second;
    ASSERT_EQ(covered.size(), 1u);
    double mx, my, lx, ly, ex, ey;
    ASSERT_EQ(std::sscanf(covered[0]->attribute("d").c_str(), "M%lf %lf L%lf %lf A%*f %*f 0 0 %*d %lf %lf",
                          &mx, &my, &lx, &ly, &ex, &ey),
              6);
    EXPECT_NEAR(mx, upper.cx, 0.06);
    EXPECT_GT(lx, upper.cx);  // out along +x
    EXPECT_LT(ey, upper.cy);  // round to +y
}

// A long title, a long file name and refused attempts crowded together, some at the right edge:
// the texts are shortened, moved to a second row or left of their mark, or left out, but none is
// cut or written over another.
TEST(Plot, CrowdedTextsStayInsideAndApart) {
    toolplot::Frame fr = frame();
    fr.title = "compass-sim --replay /a/very/long/folder/name/that/goes/on/and/on/" +
               std::string(200, 'x') + "/field.capture";
    fr.records = 1000000;
    fr.stride = toolplot::stride_for(fr.records);
    toolplot::Coverage cov;
    for (int k = 0; k < 40; ++k) {
        toolplot::AttemptMark a;
        a.t_s = k < 20 ? 10.0 + 0.3 * k : 99.0 + 0.05 * (k - 20);
        a.check = k % 2 ? "fit-below-smallest" : "matrix-max[3]";
        a.residual_ut = 0.123 * k;
        a.title = "refused";
        cov.attempts.push_back(a);
    }
    cov.obstacle = "every one of the 40 attempts was refused, the latest by the check "
                   "'fit-below-smallest' " + std::string(300, 'y');
    std::vector<testxml::Element> elements;
    std::string error;
    ASSERT_TRUE(testxml::parse(draw(fr, cov), elements, error)) << error;
    for (const std::string& t : testsvg::outside(elements)) ADD_FAILURE() << "cut: " << t;
    for (const std::string& t : testsvg::overlaps(elements)) ADD_FAILURE() << "overlap: " << t;
    size_t labels = 0;
    for (const testxml::Element& e : elements) {
        const bool label = e.text.rfind("fit-below-smallest, ", 0) == 0 ||
                           e.text.rfind("matrix-max[3], ", 0) == 0;
        if (e.name == "text" && label) ++labels;
    }
    EXPECT_GE(labels, 4u);  // both rows, on both sides of the marks
}

}  // namespace
