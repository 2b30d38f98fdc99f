// The azimuth the sample step publishes, in both heading forms: the static grid of
// docs/heading.md against the true heading of the y axis, and the poses where the y axis nears
// vertical, through which the published azimuth must stay continuous.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

#include "algo/algo.h"
#include "core/algo_records.h"
#include "tests/support/fresh.h"
#include "tests/support/motion.h"
#include "tests/support/pose.h"

namespace {

// The 45-degree pull moves a settled azimuth by at most 8 * 0.286 degrees (snap_table), and by
// 2.14 at the grid's headings, 7.5 degrees from a compass point.
constexpr double kPull = 2.3;

void start(HeadingForm form) {
    fresh::algorithm();
    algo_params.heading_form = form;
}

float published_azimuth() {
    float o[3];
    int16_t accuracy = 0;
    algo_get_orientation(o, accuracy);
    return o[0];
}

float step(const pose::Readings& r) {
    Vector3 mag = r.field;
    algo_process(r.accel, mag);
    return published_azimuth();
}

// Every pose of the grid (pitch and roll -60..60 in 15-degree steps, 24 headings between the
// compass points, 80 samples each, one run): the exact form is the true heading of the y axis
// but for the pull; the established form is tens of degrees off where both angles are large.
TEST(SampleStepHeading, StaticGridWithinThePull) {
    for (HeadingForm form : {HeadingForm::kExact, HeadingForm::kEstablished}) {
        start(form);
        double worst_exact = 0.0;
        double worst_tilted_both_ways = 0.0;
        for (int p = -60; p <= 60; p += 15) {
            for (int r = -60; r <= 60; r += 15) {
                for (int k = 0; k < 24; ++k) {
                    const double heading = 7.5 + 15.0 * k;
                    const pose::Readings readings = pose::readings(heading, p, r);
                    float az = 0.0f;
                    for (int s = 0; s < 80; ++s) az = step(readings);
                    const double e = pose::angle_between(az, heading);
                    if (form == HeadingForm::kExact) {
                        EXPECT_LT(e, kPull) << heading << " " << p << " " << r;
                        worst_exact = std::max(worst_exact, e);
                    } else if (std::abs(p) >= 45 && std::abs(r) >= 45) {
                        worst_tilted_both_ways = std::max(worst_tilted_both_ways, e);
                    }
                }
            }
        }
        if (form == HeadingForm::kExact) {
            EXPECT_GT(worst_exact, 2.0) << "the pull is there";
        } else {
            EXPECT_GT(worst_tilted_both_ways, 40.0);
        }
    }
}

// Pitched through upright and on until the screen faces the ground, at any roll about its own
// y axis: the y axis passes vertical, where its heading turns by 180 degrees, which the turn of
// the azimuth for pitches of 90..140 gives back. The published azimuth stays on the heading the
// device's top faced, without a jump, also at exactly upright, where it is held.
TEST(SampleStepHeading, ContinuousThroughUpright) {
    for (double roll : {0.0, 25.0, -40.0}) {
        SCOPED_TRACE(roll);
        start(HeadingForm::kExact);
        const double heading = 50.0;
        float previous = 0.0f;
        for (int s = 0; s < 80; ++s) previous = step(pose::readings(heading, -60.0, roll));
        for (int k = 0; k <= 140; ++k) {  // -60 to -130 degrees in half-degree steps
            const double pitch = -60.0 - 0.5 * k;
            for (int s = 0; s < 3; ++s) {
                const float az = step(pose::readings(heading, pitch, roll));
                EXPECT_LT(pose::angle_between(az, previous), 0.5) << pitch;
                EXPECT_LT(pose::angle_between(az, heading), kPull) << pitch;
                previous = az;
            }
        }
    }
}

// Within 10 degrees of vertical the y axis's heading is noise: a reading that wobbles by a
// degree there swings it by tens of degrees. The azimuth is held at the last one published, to
// the bit, while pitch and roll follow the device; once the y axis has left the band the azimuth
// follows its heading again, through the smoothing.
TEST(SampleStepHeading, HeldWhileTheYAxisIsNearVertical) {
    start(HeadingForm::kExact);
    for (int s = 0; s < 80; ++s) step(pose::readings(200.0, -75.0, 10.0));
    const float held = published_azimuth();
    float last_pitch = 0.0f;
    int pitch_changes = 0;
    for (int s = 0; s < 60; ++s) {
        // About -88 degrees with a wobble of up to 1.5 degrees, and turning about the vertical.
        const double wobble = 1.5 * motion::uniform(static_cast<uint32_t>(s));
        const pose::Readings r = pose::readings(200.0 + 2.0 * s, -88.0 + wobble, 10.0 - wobble);
        EXPECT_EQ(step(r), held) << s;
        float o[3];
        int16_t accuracy = 0;
        algo_get_orientation(o, accuracy);
        if (o[1] != last_pitch) ++pitch_changes;
        last_pitch = o[1];
    }
    EXPECT_GT(pitch_changes, 50);
    // Out of the band, facing 320 now: the smoothing brings the azimuth there.
    float az = 0.0f;
    for (int s = 0; s < 80; ++s) az = step(pose::readings(320.0, -70.0, 10.0));
    EXPECT_LT(pose::angle_between(az, 320.0), kPull);

    // The established form has no such band: the same wobble moves its azimuth.
    start(HeadingForm::kEstablished);
    for (int s = 0; s < 80; ++s) step(pose::readings(200.0, -75.0, 10.0));
    const float before = published_azimuth();
    int moved = 0;
    for (int s = 0; s < 20; ++s) {
        const double wobble = 1.5 * motion::uniform(static_cast<uint32_t>(s));
        moved += step(pose::readings(200.0 + 2.0 * s, -88.0 + wobble, 10.0 - wobble)) != before;
    }
    EXPECT_GT(moved, 10);
}

}  // namespace
