// The tools' SVG writer: panels that keep their values inside, text that cannot break the
// document, paths that break where they are told, and the exact form both plots are written in.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>

#include "tests/support/files.h"
#include "tools/common/svg.h"

namespace {

// The panel spans x 10 to 110 and y 20 to 70 for values -10 to 10. SVG's y grows downward, so the
// highest value sits at the top edge: 0 is halfway, 20 + 50 * 10 / 20 = 45.
TEST(Svg, APanelClampsValuesToItsEdges) {
    const toolsvg::Panel p{10.0, 20.0, 100.0, 50.0, -10.0, 10.0};
    EXPECT_EQ(p.y(10.0), 20.0);
    EXPECT_EQ(p.y(-10.0), 70.0);
    EXPECT_EQ(p.y(0.0), 45.0);
    EXPECT_EQ(p.y(1e9), 20.0);
    EXPECT_EQ(p.y(-1e9), 70.0);
    // NaN fails every ordered comparison, so a plain min/max clamp may let it through; here it
    // must land on the top edge.
    EXPECT_EQ(p.y(std::nan("")), 20.0);  // never a NaN coordinate in the file
    EXPECT_EQ(p.right(), 110.0);
    EXPECT_EQ(p.bottom(), 70.0);
}

TEST(Svg, WritesTheDocumentBothPlotsShare) {
    FILE* f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    {
        toolsvg::Svg svg(f, 300, 120);
        svg.backdrop("fill:#ffffff");
        const toolsvg::Panel p{40.0, 10.0, 200.0, 80.0, 0.0, 4.0};
        // With a step of 2 over 0 to 4 only the inner line is expected, at 10 + 80 * 2 / 4 = 50;
        // neither edge gets one.
        svg.grid(p, 2.0, "2", "stroke:#ddd");
        svg.across(100.0, p, "stroke:green");
        // XML 1.0 forbids the escape byte even as a character reference, so it becomes '?', while
        // the markup characters become entities.
        svg.text(40, 8, "run <a & b>\x1b[31m", "font-weight:bold");
        {
            // The block ends the path's life before the frame is drawn, so its element is complete
            // before the next one starts.
            toolsvg::Path path(svg, "stroke:blue");
            path.point(40.0, p.y(0.0), false);
            path.point(50.0, p.y(1.0), true);
            // 9 is above the panel's 4, so this point is also clamped, to y 10.
            path.point(60.0, p.y(9.0), false);  // a break: the next segment starts anew
            path.point(70.0, p.y(3.0), true);
        }
        svg.frame(p, "fill:none");
        toolsvg::Legend legend(svg, 250, 20);
        legend.line("stroke:blue", "reported");
        legend.swatch("fill:#eee", "band");
        // Each entry moves down 20: rows at 20 and 40, the next at 60.
        EXPECT_EQ(legend.y(), 60.0);
        svg.finish();
    }
    // The comparison is byte for byte, so attribute order, spacing and the single decimal all
    // count. The stream still belongs to the test after the writer is gone.
    EXPECT_EQ(testfiles::read_stream(f),
              "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"300\" height=\"120\" "
              "viewBox=\"0 0 300 120\" font-family=\"sans-serif\" font-size=\"12\">\n"
              "<rect x=\"0\" y=\"0\" width=\"300\" height=\"120\" style=\"fill:#ffffff\"/>\n"
              "<line x1=\"40.0\" y1=\"50.0\" x2=\"240.0\" y2=\"50.0\" style=\"stroke:#ddd\"/>\n"
              "<text x=\"32.0\" y=\"54.0\" style=\"text-anchor:end\">2</text>\n"
              "<line x1=\"100.0\" y1=\"10.0\" x2=\"100.0\" y2=\"90.0\" style=\"stroke:green\"/>\n"
              "<text x=\"40.0\" y=\"8.0\" style=\"font-weight:bold\">run &lt;a &amp; b&gt;?[31m"
              "</text>\n"
              "<path style=\"fill:none;stroke:blue\" d=\" M40.0 90.0 L50.0 70.0 M60.0 10.0 L70.0 "
              "30.0\"/>\n"
              "<rect x=\"40.0\" y=\"10.0\" width=\"200.0\" height=\"80.0\" style=\"fill:none\"/>\n"
              "<line x1=\"250.0\" y1=\"20.0\" x2=\"274.0\" y2=\"20.0\" style=\"stroke:blue\"/>\n"
              "<text x=\"280.0\" y=\"24.0\" style=\"\">reported</text>\n"
              "<rect x=\"250.0\" y=\"34.0\" width=\"24.0\" height=\"12.0\" style=\"fill:#eee\"/>\n"
              "<text x=\"280.0\" y=\"44.0\" style=\"\">band</text>\n"
              "</svg>\n");
    std::fclose(f);
}

}  // namespace
