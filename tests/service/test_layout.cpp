/*
 * Checks apply_layout, which swaps and negates the axes of a sample in place according to a
 * mounting index and also sets range_limit in the global algo_state from the sensor type. Because
 * that state is shared, the fixture resets it before each test.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <set>

#include "core/algo_records.h"
#include "service/layout.h"
#include "tests/support/fresh.h"

namespace {

class Layout : public ::testing::Test {
protected:
    void SetUp() override { fresh::reset(); }
    // apply_layout on (1, 2, 3); range_limit is cleared first to show that it is set again.
    Vector3 remap(int8_t layout) {
        // Without this, a 2200 left by an earlier call would hide a missing write.
        algo_state.range_limit = 0.0f;
        // Three different magnitudes, so each swap and sign change shows: layout 0 yields (-y, -x,
        // -z), here (-2, -1, -3).
        Vector3 v{1.0f, 2.0f, 3.0f};
        apply_layout(kSensorTypeMagnetometer, layout, v);
        // The int conversion prints a number; a stream would show an int8_t as a character.
        EXPECT_EQ(algo_state.range_limit, 2200.0f) << "layout " << int{layout};
        return v;
    }
};

TEST_F(Layout, EveryMountingOfTheTable) {
    struct Case {
        int8_t layout;
        Vector3 want;
    };
    const Case cases[] = {
        {0, {-2.0f, -1.0f, -3.0f}}, {1, {1.0f, -2.0f, -3.0f}}, {2, {-1.0f, 2.0f, -3.0f}},
        {3, {2.0f, 1.0f, -3.0f}},   {4, {2.0f, -1.0f, 3.0f}},  {5, {-1.0f, -2.0f, 3.0f}},
        {6, {1.0f, 2.0f, 3.0f}},    {7, {-2.0f, 1.0f, 3.0f}},
    };
    std::set<int> covered;
    for (const Case& c : cases) {
        SCOPED_TRACE(int{c.layout});
        covered.insert(c.layout);
        const Vector3 v = remap(c.layout);
        EXPECT_EQ(v.x, c.want.x);
        EXPECT_EQ(v.y, c.want.y);
        EXPECT_EQ(v.z, c.want.z);
    }
    EXPECT_EQ(covered, (std::set<int>{0, 1, 2, 3, 4, 5, 6, 7}));
}

TEST_F(Layout, OutOfRangeIndexesLeaveTheSample) {
    // Tested as unsigned: every negative index is out of range too.
    for (int8_t layout : {int8_t{-1}, int8_t{8}, int8_t{127}, int8_t{-128}}) {
        SCOPED_TRACE(int{layout});
        // Read as unsigned, -1 is 255 and -128 is 128. remap still expects the range limit to be
        // set.
        const Vector3 v = remap(layout);
        EXPECT_EQ(v.x, 1.0f);
        EXPECT_EQ(v.y, 2.0f);
        EXPECT_EQ(v.z, 3.0f);
    }
}

TEST_F(Layout, RangeLimitFollowsTheSensorType) {
    Vector3 v{1.0f, 2.0f, 3.0f};
    apply_layout(0, 6, v);
    EXPECT_EQ(algo_state.range_limit, 1200.0f);
    // The limit is set even though index -1 leaves the sample alone.
    apply_layout(9, -1, v);
    EXPECT_EQ(algo_state.range_limit, 2200.0f);
}

TEST_F(Layout, InversePairsRestoreTheSample) {
    // Swaps and sign changes do not round, so exact equality holds. The z of 1e6 exceeds the 2200
    // limit and must come back unclamped.
    const Vector3 start{3.5f, -7.25f, 1e6f};
    Vector3 v = start;
    apply_layout(kSensorTypeMagnetometer, 5, v);
    apply_layout(kSensorTypeMagnetometer, 5, v);
    EXPECT_EQ(v.x, start.x);
    EXPECT_EQ(v.y, start.y);
    EXPECT_EQ(v.z, start.z);
    // Layout 4 gives (y, -x, z), and 7 turns that back into (x, y, z).
    apply_layout(kSensorTypeMagnetometer, 4, v);
    apply_layout(kSensorTypeMagnetometer, 7, v);
    EXPECT_EQ(v.x, start.x);
    EXPECT_EQ(v.y, start.y);
    EXPECT_EQ(v.z, start.z);
}

}  // namespace
