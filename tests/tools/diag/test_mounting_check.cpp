// The mounting check (tools/diag/mounting_check.h): its table is the service's layout table,
// samples of a device turned through many attitudes tell the layout the chip sits in, and a
// device that only turns flat cannot tell one.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "core/fp.h"
#include "service/layout.h"
#include "tests/support/fresh.h"
#include "tools/diag/mounting_check.h"

namespace {

// The table agrees with the service's remap for every layout, component for component.
TEST(MountingCheck, TheLayoutsAreTheServicesOwn) {
    fresh::algorithm();
    for (int layout = 0; layout < 8; ++layout) {
        SCOPED_TRACE(layout);
        Vector3 sample{1.0f, 2.0f, 3.0f};
        apply_layout(kSensorTypeMagnetometer, static_cast<int8_t>(layout), sample);
        const double chip[3] = {1.0, 2.0, 3.0};
        const mounting::LayoutMap& m = mounting::layout_map(layout);
        const double device[3] = {m.sign[0] * chip[m.from[0]], m.sign[1] * chip[m.from[1]],
                                  m.sign[2] * chip[m.from[2]]};
        EXPECT_EQ(device[0], wide(sample.x));
        EXPECT_EQ(device[1], wide(sample.y));
        EXPECT_EQ(device[2], wide(sample.z));
    }
    EXPECT_EQ(mounting::effective_layout(9), 0);
    EXPECT_EQ(mounting::effective_layout(-1), 6);
}

// A device in attitudes spread over the sphere (a turn about z, a tilt about x, a roll about y:
// gravity in every direction of the device, not only in one plane), with its
// chip mounted in layout `mounted`: up and the field in device axes, the chip's counts by the
// inverse of the mounting, plus a hard-iron offset.
std::vector<mounting::Sample> turned(int mounted, bool flat) {
    std::vector<mounting::Sample> out;
    const double dip = 60.0 * 3.14159265358979 / 180.0;
    const double world_field[3] = {0.0, 48.0 * std::cos(dip), -48.0 * std::sin(dip)};
    const double world_up[3] = {0.0, 0.0, 1.0};
    const double offset[3] = {30.0, -20.0, 45.0};
    for (int i = 0; i < 400; ++i) {
        const double tilt = flat ? 0.0 : 1.4 * std::sin(0.11 * i);
        const double roll = flat ? 0.0 : 0.9 * std::sin(0.07 * i);
        const double turn = 0.37 * i;
        // World to device: rotate by -turn about z, by -tilt about x, then by roll about y.
        auto to_device = [&](const double w[3], double d[3]) {
            const double x = std::cos(turn) * w[0] + std::sin(turn) * w[1];
            const double y = -std::sin(turn) * w[0] + std::cos(turn) * w[1];
            const double y2 = std::cos(tilt) * y + std::sin(tilt) * w[2];
            const double z2 = -std::sin(tilt) * y + std::cos(tilt) * w[2];
            d[0] = std::cos(roll) * x - std::sin(roll) * z2;
            d[1] = y2;
            d[2] = std::sin(roll) * x + std::cos(roll) * z2;
        };
        mounting::Sample s;
        double field[3];
        to_device(world_up, s.accel);
        to_device(world_field, field);
        for (double& a : s.accel) a *= 1000.0;
        // chip = L^T device: the inverse of a signed permutation.
        const mounting::LayoutMap& m = mounting::layout_map(mounted);
        for (int c = 0; c < 3; ++c) s.mag[m.from[c]] = m.sign[c] * field[c];
        for (int c = 0; c < 3; ++c) s.mag[c] = s.mag[c] + offset[c];
        out.push_back(s);
    }
    return out;
}

TEST(MountingCheck, TheSwingOfTheAngleTellsTheLayout) {
    for (int mounted : {1, 4, 6}) {
        SCOPED_TRACE(mounted);
        const std::vector<mounting::Sample> samples = turned(mounted, false);
        // Reported as mounted: consistent, the angle is 90 degrees plus the dip.
        mounting::Result r = mounting::check(samples, mounted);
        ASSERT_TRUE(r.evaluated) << r.why_not;
        EXPECT_TRUE(r.consistent);
        EXPECT_EQ(r.best, mounted);
        EXPECT_NEAR(r.angle_deg, 150.0, 0.1);
        EXPECT_LT(r.spread_deg[mounted], 0.1);
        // Reported as another layout: inconsistent, and the one it sits in fits best.
        const int wrong = (mounted + 3) % 8;
        r = mounting::check(samples, wrong);
        ASSERT_TRUE(r.evaluated) << r.why_not;
        EXPECT_FALSE(r.consistent);
        EXPECT_EQ(r.reported, wrong);
        EXPECT_EQ(r.best, mounted);
        EXPECT_GT(r.spread_deg[wrong], r.limit_deg);
    }
}

TEST(MountingCheck, WhatCannotTellTheLayoutIsNotEvaluated) {
    // Flat: every layout keeps the angle, so none can be told from another.
    mounting::Result r = mounting::check(turned(4, true), 1);
    EXPECT_FALSE(r.evaluated);
    EXPECT_FALSE(r.why_not.empty());
    // Too few samples.
    std::vector<mounting::Sample> few = turned(1, false);
    few.resize(20);
    r = mounting::check(few, 1);
    EXPECT_FALSE(r.evaluated);
    EXPECT_NE(r.why_not.find("too few samples"), std::string::npos) << r.why_not;
}

// Many samples are thinned evenly, not cut: the last attitudes count as the first do.
TEST(MountingCheck, TheCollectorThinsEvenly) {
    mounting::Collector c;
    const double a[3] = {0.0, 0.0, 1000.0};
    for (size_t i = 0; i < 3 * mounting::Collector::kMostKept; ++i) {
        const double m[3] = {static_cast<double>(i), 0.0, 0.0};
        c.add(a, m);
    }
    EXPECT_EQ(c.offered(), 3 * mounting::Collector::kMostKept);
    EXPECT_LE(c.samples().size(), mounting::Collector::kMostKept);
    EXPECT_GT(c.samples().size(), mounting::Collector::kMostKept / 2);
    EXPECT_EQ(c.samples().front().mag[0], 0.0);
    EXPECT_GT(c.samples().back().mag[0], 2.9 * mounting::Collector::kMostKept);
}

}  // namespace
