// The text forms of the calibration diagnostics (tools/diag): the one-line event of
// compass-replay --events, the line of counts, and the sentence that names what kept a run from
// calibrating, one case per obstacle.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "algo/algo.h"
#include "core/algo_records.h"
#include "algo/cal_file.h"
#include "tests/support/motion.h"
#include "calib/cal_obstacle.h"
#include "tools/diag/cal_diag_text.h"
#include "tests/support/fresh.h"

namespace {

// Pins the exact wording of the calibration diagnostics: event lines, the counts line, and the
// obstacle code, sentence and advice drawn from a run's counts. gate_refused_attempt builds one
// filled-in attempt that the first two tests copy and alter, so changing a number here changes the
// strings expected there. The obstacle test starts from hand-made counts and goes on altering some
// of them in order. The last test drives the real algorithm, whose counters are global, and so
// resets it before each run.
CalDiagEvent gate_refused_attempt() {
    CalDiagEvent e;
    e.kind = kCalDiagAttempt;
    CalDiagAttempt& a = e.attempt;
    a.code = 6;
    a.n = 20;
    a.kept = 16;
    a.sphere_result = 1;
    a.sphere_centre = {5.0f, -3.0f, 2.0f};
    a.sphere_radius = 45.5f;
    a.ellipsoid_result = 0;
    a.ellipsoid_centre = {0.5f, -0.25f, 0.125f};
    // The candidate centre is the sphere centre plus the ellipsoid's correction: 5 + 0.5 = 5.5, -3
    // - 0.25 = -3.25, 2 + 0.125 = 2.125. Keep the three in step when editing one.
    a.candidate_centre = {5.5f, -3.25f, 2.125f};
    a.candidate_matrix = kIdentity3;
    // The matrix is stored row by row, so index 3 is row y, column x; it prints as the first
    // number of the second row.
    a.candidate_matrix.m[3] = 0.01f;
    a.candidate_radius = 45.25f;
    a.gate_check = kGateCoverage;
    a.radius_seen_min = 45.0f;
    a.radius_seen_max = 46.0f;
    a.octants[0] = 20;
    a.largest = 20;
    a.filled = 1;
    a.fill_threshold = 2;
    a.change = kCalChangeOffset;
    a.accuracy_after = 1;
    a.residual_fit = kResidualCandidate;
    a.residual = 0.8412f;
    a.fit_radius = 45.25f;
    a.radius_accept_min = 25.0f;
    a.radius_accept_max = 60.0f;
    return e;
}

TEST(DiagText, OneLinePerEvent) {
    char line[1024];
    CalDiagEvent e = gate_refused_attempt();
    const int len = cal_diag_format(e, 19, line, sizeof line);
    ASSERT_GT(len, 0);
    EXPECT_EQ(static_cast<size_t>(len), std::strlen(line));
    EXPECT_STREQ(line,
                 "sample 19 attempt code 6 gate-refused n 20 kept 16; sphere 1 centre (5 -3 2) "
                 "radius 45.5; ellipsoid 0 correction (0.5 -0.25 0.125); candidate centre "
                 "(5.5 -3.25 2.125) matrix (1 0 0 / 0.01 1 0 / 0 0 1) radius 45.25; gate "
                 "coverage radii 45..46 octants 20 0 0 0 0 0 0 0 largest 20 second 0 filled 1 "
                 "threshold 2 grade 0; fit candidate residual 0.8412 uT radius 45.25 within "
                 "25..60; change offset accuracy 0->1");
    EXPECT_EQ(cal_diag_fit_quality(e.attempt),
              "candidate residual 0.8412 uT, radius 45.25 uT within 25..60");

    // The fit's radius outside the accepted radii (a NaN too); no figure without a fit.
    for (float radius : {70.2f, std::nanf("")}) {
        // A copy, since e.attempt must stay a candidate fit for the checks further down. 70.2 lies
        // above 60; a NaN compares false with both bounds, so it has to be counted as outside on
        // purpose.
        CalDiagAttempt sphere = e.attempt;
        sphere.residual_fit = kResidualSphere;
        sphere.fit_radius = radius;
        EXPECT_NE(cal_diag_fit_quality(sphere).find("sphere residual 0.8412 uT, radius "),
                  std::string::npos);
        EXPECT_NE(cal_diag_fit_quality(sphere).find(" uT outside 25..60"), std::string::npos);
    }
    CalDiagEvent none = e;
    none.attempt.residual_fit = kResidualNone;
    // With a sample number of -1 the line starts without the "sample N" words, as the last exact
    // line of this test shows.
    ASSERT_GT(cal_diag_format(none, -1, line, sizeof line), 0);
    EXPECT_EQ(std::string(line).find(" fit "), std::string::npos) << line;
    EXPECT_EQ(cal_diag_fit_quality(none.attempt), "");

    // A refused check with a bound names the element, its value and the bound.
    e.attempt.gate_check = kGateMatrixMax;
    // Element 3 is row y, column x, hence [yx]. The event line prints value and bound with nine
    // significant digits, enough to tell any two floats apart (0.09f gives 0.0900000036), while
    // the detail text uses the short 0.09.
    e.attempt.gate_element = 3;
    e.attempt.gate_value = 0.09f;
    e.attempt.gate_bound = 0.085f;
    e.attempt.change = kCalChangeNone;
    e.attempt.accuracy_before = 1;
    ASSERT_GT(cal_diag_format(e, -1, line, sizeof line), 0);
    EXPECT_NE(std::string(line).find(" gate matrix-max[yx] 0.0900000036 > 0.0850000009 grade 0;"
                                     " fit candidate residual 0.8412 uT radius 45.25 within "
                                     "25..60; change none accuracy 1->1"),
              std::string::npos)
        << line;
    // One short name of the check, the same in the report, the plot, the JSON and the obstacle.
    EXPECT_EQ(cal_diag_refusal_name(e.attempt), "matrix-max[yx]");
    EXPECT_EQ(cal_diag_refusal_detail(e.attempt), "soft-iron yx above its bound (0.09 > 0.085)");
    EXPECT_EQ(cal_diag_outcome_label(e.attempt),
              "refused by the gate (matrix-max[yx]): soft-iron yx above its bound");

    // A short buffer is cut and terminated; the result is the length the whole line needs.
    char small[16];
    // line still holds the full text of this same event from the last call above, so its length is
    // the one expected here. Formatting anything else into line in between would break the
    // comparison.
    EXPECT_EQ(cal_diag_format(e, -1, small, sizeof small), static_cast<int>(std::strlen(line)));
    EXPECT_EQ(std::strlen(small), 15u);

    CalDiagEvent acc;
    acc.kind = kCalDiagAccuracy;
    // The values are the accuracy before and after, the reason, the field strength and a count. A
    // count of 0 is left out of the line, while the 31 of the next case is printed.
    acc.accuracy = {3, 0, kAccuracyTooStrong, 501.0f, 0};
    ASSERT_GT(cal_diag_format(acc, 12, line, sizeof line), 0);
    EXPECT_STREQ(line, "sample 12 accuracy 3->0 too-strong strength 501");
    acc.accuracy = {2, 1, kAccuracyBand1, 70.0f, 31};
    ASSERT_GT(cal_diag_format(acc, -1, line, sizeof line), 0);
    EXPECT_STREQ(line, "accuracy 2->1 band-1 strength 70 count 31");
}

// The plot marks a refused attempt with the name of its check as the events give it: each
// stage that can refuse, and the element of a bound check.
TEST(DiagText, TheCheckOfAnAttemptByItsVocabularyName) {
    const CalDiagAttempt gate = gate_refused_attempt().attempt;
    // The code alone does not settle the name: kCalSphereFail gives sphere-fit when the sphere
    // result is 0 and sphere-radius when it is 1, and kCalGateFail needs the gate's check as well.
    // Element -1 means no matrix element, so no bracket follows; 7 is row z, column y.
    struct Case {
        int16_t code;
        int8_t sphere_result;
        uint8_t gate_check;
        int8_t element;
        const char* name;
    } cases[] = {
        {kCalSuccess, 1, kGatePassed, -1, ""},
        {kCalSphereFail, 0, kGateNotRun, -1, "sphere-fit"},
        {kCalSphereFail, 1, kGateNotRun, -1, "sphere-radius"},
        {kCalEllipseFail, 1, kGateNotRun, -1, "ellipsoid-failed"},
        {kCalGateFail, 1, kGateCoverage, -1, "coverage"},
        {kCalGateFail, 1, kGateMatrixMin, 7, "matrix-min[zy]"},
        {kCalGateFail, 1, kGateFitBelowMin, -1, "fit-below-smallest"},
    };
    for (const Case& c : cases) {
        CalDiagAttempt a = gate;
        a.code = c.code;
        a.sphere_result = c.sphere_result;
        a.gate_check = c.gate_check;
        a.gate_element = c.element;
        EXPECT_EQ(cal_diag_refusal_name(a), c.name) << "code " << c.code;
    }
}

// Stored samples and the tilt and spacing refusals add up to the offered ones, 3 + 590 + 7 = 600;
// the 2 range refusals are counted apart. attempts is indexed by result code: slot 0 is printed as
// success, slot 6 as gate.
TEST(DiagText, CountsLine) {
    CalDiagCounts c;
    c.offered = 600;
    c.stored = 3;
    c.refused_tilt = 590;
    c.refused_spacing = 7;
    c.refused_range = 2;
    c.restarts_refusals = 26;
    c.restarts_pause = 1;
    c.restarts_rate = 4;
    c.lost_to_restarts = 9;
    c.attempts[0] = 1;
    c.attempts[6] = 2;
    c.installed = 1;
    c.held = 5;
    c.capacity = 20;
    c.held_most = 19;
    EXPECT_EQ(cal_diag_counts_line(c, 599),
              "sample 599 collection held 5 of 20, at most 19; offered 600, stored 3; refused "
              "tilt 590, spacing 7, range 2; restarts refusals 26, pause 1, rate 4, samples lost "
              "9; attempts success 1, sphere 0, ellipsoid 0, gate 2; installed 1");
}

// One case per obstacle, with the counts of a run that meets it: its code and its sentence.
TEST(DiagText, TheMainObstacleInOneSentence) {
    // Fills what the cases share. The capacity, tilt step and spacing are quoted in the sentences
    // (20 samples, 4 degrees, 1.90 uT); restarts, held samples and attempts keep their defaults
    // until a case sets them.
    auto counts = [](uint32_t offered, uint32_t stored, uint32_t tilt, uint32_t spacing) {
        CalDiagCounts c;
        c.offered = offered;
        c.stored = stored;
        c.refused_tilt = tilt;
        c.refused_spacing = spacing;
        c.capacity = 20;
        c.tilt_step = 4.0f;
        c.spacing = 1.8973666f;
        return c;
    };
    const CalDiagAttempt none;

    // Flat spin: hardly a sample passes the tilt test.
    CalDiagCounts flat = counts(1000, 3, 970, 27);
    // Forty restarts alone do not make this a slow turn: with 3 of 1000 samples stored the tilt is
    // named, whereas the slow tumble below, with 40 of 900 stored, is called too slow.
    flat.restarts_refusals = 40;
    EXPECT_EQ(cal_diag_obstacle_code(flat, none), kObstacleBarelyTilted);
    EXPECT_EQ(cal_diag_obstacle(flat, none),
              "the device barely tilted: 97 % of samples were refused by the tilt test (needs 4 "
              "degrees of pitch plus roll between samples)");

    // A delay above 200 ms: every cycle restarts the collection.
    CalDiagCounts slow_delay = counts(2600, 2560, 40, 0);
    slow_delay.restarts_pause = 2600;
    slow_delay.held_most = 1;
    EXPECT_EQ(cal_diag_obstacle_code(slow_delay, none), kObstaclePauses);
    EXPECT_EQ(cal_diag_obstacle(slow_delay, none),
              "the collection was restarted by 2600 pauses of more than 200 ms between cycles (a "
              "delay above 200 ms makes every cycle one), so it never held more than 1 of 20 "
              "samples");
    slow_delay.restarts_rate = 2601;
    slow_delay.restarts_pause = 0;
    EXPECT_EQ(cal_diag_obstacle_code(slow_delay, none), kObstacleRateChanges);
    EXPECT_EQ(cal_diag_obstacle(slow_delay, none).rfind("the collection was restarted by 2601 rate "
                                                        "changes",
                                                        0),
              0u);

    // A slow tumble: samples are stored, but refusals in a row keep restarting the collection.
    CalDiagCounts slow_tumble = counts(900, 40, 855, 5);
    // Shares are rounded to whole percents of the offered samples: 855 of 900 is 95 %, and 5 of
    // 900, about 0.56 %, becomes 1 %.
    slow_tumble.restarts_refusals = 38;
    slow_tumble.held_most = 2;
    EXPECT_EQ(cal_diag_obstacle_code(slow_tumble, none), kObstacleTooSlow);
    EXPECT_EQ(cal_diag_obstacle(slow_tumble, none),
              "the device turned too slowly: the collection was restarted 38 times after 22 "
              "refusals in a row (95 % of samples refused by the tilt test, 1 % by the spacing "
              "test), so it never held more than 2 of 20 samples");

    CalDiagCounts still_field = counts(1000, 10, 100, 890);
    EXPECT_EQ(cal_diag_obstacle_code(still_field, none), kObstacleBarelyChanged);
    EXPECT_EQ(cal_diag_obstacle(still_field, none),
              "the field barely changed: 89 % of samples were refused by the spacing test (needs "
              "1.90 uT between stored samples)");

    CalDiagCounts range = counts(100, 10, 90, 0);
    // Range refusals are not among the 100 offered, so the share is taken of both together: 900 /
    // (100 + 900) = 90 %. The 90 tilt refusals, though 90 % of the offered samples, do not win
    // over that.
    range.refused_range = 900;
    range.range_limit = 2000.0f;
    EXPECT_EQ(cal_diag_obstacle_code(range, none), kObstacleOutOfRange);
    EXPECT_EQ(cal_diag_obstacle(range, none),
              "the field was out of range: 90 % of samples were refused by the range test (a "
              "component beyond 2000 uT)");

    CalDiagCounts gate = counts(1000, 400, 500, 100);
    gate.attempts[6] = 7;
    CalDiagAttempt coverage;
    coverage.code = 6;
    coverage.gate_check = kGateCoverage;
    EXPECT_EQ(cal_diag_obstacle_code(gate, coverage), kObstacleAllRefused);
    EXPECT_EQ(cal_diag_obstacle(gate, coverage),
              "every one of the 7 attempts was refused, the latest by coverage: too few octants "
              "covered (0 of 8 filled)");
    // When all attempts were refused, the advice comes from the vocabulary entry of the check that
    // refused last, not from one general text for the obstacle.
    EXPECT_EQ(cal_obstacle_advice(kObstacleAllRefused, coverage),
              cal_term(CalTermKind::kGateCheck, kGateCoverage)->advice);

    // A radius far from any earth field's: the radii accepted and what to suspect.
    CalDiagAttempt radius;
    radius.code = kCalSphereFail;
    radius.sphere_result = 1;
    radius.sphere_radius = 136.6f;
    radius.radius_accept_min = 25.0f;
    radius.radius_accept_max = 60.0f;
    // A copy, since gate must keep its 7 refusals for the checks at the end. A single attempt in
    // the sphere's slot also switches the wording to "the one attempt".
    CalDiagCounts strong = gate;
    strong.attempts[6] = 0;
    strong.attempts[kCalSphereFail] = 1;
    EXPECT_EQ(cal_diag_obstacle(strong, radius),
              "the one attempt was refused, by sphere-radius: sphere radius 136.6 uT outside the "
              "accepted 25..60 uT (3.04 times the nominal field of 45 uT)");
    EXPECT_NE(std::string(cal_obstacle_advice(kObstacleAllRefused, radius)).find("scale per count"),
              std::string::npos);

    // The run too short for one attempt, a collection still filling at the end, or neither.
    EXPECT_EQ(cal_diag_obstacle_code(counts(12, 12, 0, 0), none), kObstacleRunEnded);
    EXPECT_EQ(cal_diag_obstacle(counts(12, 12, 0, 0), none),
              "the run ended first: only 12 samples reached the collection, and an attempt needs "
              "20");
    CalDiagCounts filling = counts(100, 15, 80, 5);
    filling.held = 15;
    filling.restarts_refusals = 1;  // earlier, before the turning began
    EXPECT_EQ(cal_diag_obstacle(filling, none),
              "the run ended first, while the collection was filling: it held 15 of the 20 "
              "samples an attempt needs");
    CalDiagCounts ended = counts(40, 30, 0, 0);
    ended.held = 5;
    EXPECT_EQ(cal_diag_obstacle(ended, none),
              "the run ended first: the collection held 5 of the 20 samples an attempt needs");
    EXPECT_EQ(cal_diag_obstacle_code(CalDiagCounts{}, none), kObstacleNoSample);
    EXPECT_EQ(cal_diag_obstacle(CalDiagCounts{}, none).rfind("no sample reached the calibration", 0),
              0u);

    // Something installed: no obstacle.
    gate.attempts[kCalSuccess] = 2;
    // Seven refusals from above plus two successes make the 9 attempts. installed is still 0, so
    // success alone does not clear the obstacle; it may be set only after this check.
    EXPECT_EQ(cal_diag_obstacle_code(gate, coverage), kObstacleNotGraded);
    EXPECT_EQ(cal_diag_obstacle(gate, coverage),
              "2 of 9 attempts succeeded, but none graded as high as the accuracy already held");
    gate.installed = 1;
    EXPECT_EQ(cal_diag_obstacle_code(gate, coverage), kObstacleNone);
    EXPECT_EQ(cal_diag_obstacle(gate, coverage), "");
    EXPECT_EQ(cal_diag_obstacle_line(gate, coverage), "");

    // Every obstacle a run can meet ends with what to do, in the events and the daemon alike.
    for (const CalDiagCounts& c : {flat, slow_delay, slow_tumble, still_field, range, filling}) {
        const std::string line = cal_diag_obstacle_line(c, none);
        EXPECT_EQ(line.rfind("obstacle ", 0), 0u) << line;
        EXPECT_NE(line.find("; what to do: "), std::string::npos) << line;
    }
}

// The real algorithm on a slow tumble: the sentence names the slowness, and ten times faster
// the same turn collects a full buffer.
TEST(DiagText, SlowTumbleEndToEnd) {
    // Turns the device 900 times by the same small step and returns the obstacle. The step is the
    // quaternion (1, half_tan * axis) and axis is almost a unit vector, so half_tan is the tangent
    // of half the angle: 0.0013 gives about 0.15 degrees a sample, some 3.3 degrees over 22
    // samples, and 0.013 about 1.5 degrees a sample.
    auto tumble = [](double half_tan) {
        fresh::algorithm();
        // A field of 45 uT dipping 60 degrees below the horizontal, with z up: 22.5 = 45 cos 60
        // and 38.97 = 45 sin 60.
        const double earth[3] = {0.0, 22.5, -38.97114317029974};
        const double up[3] = {0.0, 0.0, 1.0};
        const double axis[3] = {0.8, 0.5, 0.33};
        motion::Quat q = motion::unit({1.0, 0.1, 0.05, 0.0});
        for (int i = 0; i < 900; ++i) {
            q = motion::unit(motion::product(
                q, {1.0, half_tan * axis[0], half_tan * axis[1], half_tan * axis[2]}));
            double b[3], g[3];
            motion::to_device(q, earth, b);
            motion::to_device(q, up, g);
            Vector3 mag{static_cast<float>(b[0]), static_cast<float>(b[1]),
                        static_cast<float>(b[2])};
            algo_process({static_cast<float>(g[0]), static_cast<float>(g[1]),
                          static_cast<float>(g[2])},
                         mag);
        }
        return cal_diag_obstacle(cal_diag_counts(), cal_diag_last_refused());
    };
    const std::string slow = tumble(0.0013);
    EXPECT_EQ(slow.rfind("the device turned too slowly: the collection was restarted ", 0), 0u)
        << slow;
    EXPECT_NE(slow.find(" times after 22 refusals in a row ("), std::string::npos) << slow;
    // The returned sentence is not needed: the run is made for the global counters it leaves
    // behind, which the next line reads.
    tumble(0.013);
    // The peak is 19 and not 20 because the twentieth sample sets off an attempt.
    EXPECT_EQ(cal_diag_counts().held_most, 19);
}

}  // namespace
