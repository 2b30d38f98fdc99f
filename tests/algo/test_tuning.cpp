// The tuning table (core/tuning.h), pinned: the one place outside the table that spells its
// values. Every other test reads them from kTuning, so a deliberate change of a value is the
// table, this test and the regenerated golden values (docs/goldens.md).
#include <gtest/gtest.h>

#include "algo/cal_file.h"
#include "core/tuning.h"

namespace {

TEST(Tuning, TheTableHoldsTheReferenceValues) {
    const AlgoTuning& t = kTuning;
    const float range[7] = {1200.0f, 1600.0f, 1600.0f, 2200.0f, 2200.0f, 2200.0f, 2200.0f};
    for (int i = 0; i < 7; ++i) EXPECT_EQ(t.range_limit[i], range[i]) << "range_limit " << i;
    EXPECT_EQ(t.range_limit_default, 2200.0f);

    EXPECT_EQ(t.capacity_seconds, 2.0);
    EXPECT_EQ(t.drop_share, 0.2);
    EXPECT_EQ(t.thin_share, 0.5);
    EXPECT_EQ(t.radius_far_factor, 2.0f);
    EXPECT_EQ(t.tilt_step_min, 4.0f);
    EXPECT_EQ(t.spacing_scale, 6.0);
    EXPECT_EQ(t.spacing_mean_gain, 0.8);

    EXPECT_EQ(t.radius_max, 60.0f);
    EXPECT_EQ(t.radius_min, 25.0f);
    EXPECT_EQ(t.radius_spread_max, 15.0f);
    EXPECT_EQ(t.radius_spread_least, 5.0f);

    EXPECT_EQ(t.sfi_xx_min, 0.9f);
    EXPECT_EQ(t.sfi_xx_max, 1.1f);
    EXPECT_EQ(t.sfi_yy_min, 0.9f);
    EXPECT_EQ(t.sfi_yy_max, 1.1f);
    EXPECT_EQ(t.sfi_zz_min, 0.9f);
    EXPECT_EQ(t.sfi_zz_max, 1.1f);
    EXPECT_EQ(t.sfi_yx_min, -0.085f);
    EXPECT_EQ(t.sfi_yx_max, 0.085f);
    EXPECT_EQ(t.sfi_zx_min, -0.25f);
    EXPECT_EQ(t.sfi_zx_max, 0.25f);
    EXPECT_EQ(t.sfi_zy_min, -0.25f);
    EXPECT_EQ(t.sfi_zy_max, 0.25f);

    EXPECT_EQ(t.octant_fill_min, 0.1f);
    const GradeRow grades[3] = {{3, 0.4, 0.65, 3}, {2, 0.5, 0.75, 3}, {1, 0.6, 0.85, 2}};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(t.grades[i].grade, grades[i].grade);
        EXPECT_EQ(t.grades[i].largest_share, grades[i].largest_share);
        EXPECT_EQ(t.grades[i].pair_share, grades[i].pair_share);
        EXPECT_EQ(t.grades[i].filled_min, grades[i].filled_min);
    }

    EXPECT_EQ(t.norm_max, 500.0f);
    EXPECT_EQ(t.norm_tol_1, 20.0f);
    EXPECT_EQ(t.norm_tol_2, 30.0f);
    EXPECT_EQ(t.norm_hold_seconds, 3);

    EXPECT_EQ(t.flip_pitch_low, 90.0f);
    EXPECT_EQ(t.flip_pitch_high, 140.0f);
    EXPECT_EQ(t.kf_a, 1.0f);
    EXPECT_EQ(t.kf_q, 0.02f);
    EXPECT_EQ(t.kf_r, 0.1f);
    EXPECT_EQ(t.kf_p, 1.0f);
    EXPECT_EQ(t.kf_warmup, 10);
    EXPECT_EQ(t.azimuth_step_small, 2.0f);
    EXPECT_EQ(t.gain_large_seconds, 0.3);
}

// The calibration file's stored bounds, worked out from the table at compile time, are the
// integers the writer stores for the gate's bounds (0.9f * 1000 rounds to 900, not 899).
TEST(Tuning, TheStoredBoundsAreTheGatesAsTheWriterStoresThem) {
    const int want_min[12] = {900, 0, 0, -85, 900, 0, -250, -250, 900, -22000, -22000, -22000};
    const int want_max[12] = {1100, 0, 0, 85, 1100, 0, 250, 250, 1100, 22000, 22000, 22000};
    for (int i = 0; i < 12; ++i) {
        int min = 0;
        int max = 0;
        cal_stored_bounds(i, min, max);
        EXPECT_EQ(min, want_min[i]) << "value " << i;
        EXPECT_EQ(max, want_max[i]) << "value " << i;
    }
}

}  // namespace
