// End-to-end tests of the simulator's main job: the real service on the virtual platform
// against the device model. An ideal device must come out at the true heading, up to what the
// service's own smoothing and snapping do to it; and the report's figures must follow from
// what the service actually did, so a service whose calibration is broken must be reported
// worse.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "core/algo_records.h"
#include "orient/snap.h"
#include "service/service_internal.h"
#include "tools/sim/model/scenario_run.h"
#include "tests/orient/plain_entries.h"
#include "tests/tools/sim/process.h"
#include "tools/sim/model/scenario_run.h"

using namespace simmodel;

namespace {

// What snap_azimuth makes of a settled azimuth at this pitch and roll.
double snapped(double azimuth, double pitch, double roll) {
    Vector3 field{0.0f, 20.0f, -40.0f};
    float orientation[3] = {static_cast<float>(azimuth), static_cast<float>(pitch),
                            static_cast<float>(roll)};
    snap_azimuth(field, orientation);
    return static_cast<double>(orientation[0]);
}

}  // namespace

// Held still at each attitude long enough for the smoothing to settle, a noiseless device
// without hard or soft iron (its layout and corrected crosstalk still in place) reads the true
// heading after snapping, tilted about one axis or both, and the true pitch and roll where it
// is tilted about one axis (tilted both ways the service's pitch, atan2(-ny, nx sin(roll) +
// nz cos(roll)), is not the truth's atan2(-uy, uz)).
TEST(ScenarioRun, IdealDeviceReadsTheTrueHeadingOnceSettled) {
    ModelParams p;
    p.mag_noise_ut = 0.0;
    p.accel_noise_g = 0.0;
    for (double& h : p.hard_iron_ut) h = 0.0;
    for (int i = 0; i < 9; ++i) p.soft_iron[i] = (i % 4 == 0) ? 1.0 : 0.0;
    p.open_at_s = 0.5;
    struct Hold {
        double heading, pitch, roll;
    };
    // The snap factor changes at every whole degree of deviation from a compass point, so the
    // headings keep clear of those steps: count rounding must not pick the neighbouring factor.
    const Hold holds[] = {{0, 0, 0},       {30.5, 0, 0},   {45, 0, 0},       {100.4, 0, 0},
                          {200.5, -40, 0}, {315, 0, 25},   {251.5, 35, 0},   {170.6, 0, -50},
                          {130.4, 30, 40}, {59.5, -45, 60}, {280.5, 50, -35}};
    std::vector<Phase> phases;
    for (const Hold& h : holds) {
        Phase ph;
        ph.motion = Motion::kTable;
        ph.length_s = 8.0;
        ph.heading_deg = h.heading;
        ph.pitch_deg = h.pitch;
        ph.roll_deg = h.roll;
        phases.push_back(ph);
    }
    DeviceModel model(p, phases);
    SimRun run;
    ASSERT_TRUE(simulate(model, RunOptions{}, run));
    ASSERT_FALSE(run.records.empty());

    for (const Phase& ph : model.phases()) {
        SCOPED_TRACE("hold at heading " + std::to_string(ph.heading_deg));
        const double from = ph.start_s + ph.length_s - 0.5;
        int checked = 0;
        for (const SimRecord& r : run.records) {
            if (r.t_s < from || r.t_s >= ph.start_s + ph.length_s) continue;
            const double want = snapped(r.truth.azimuth, r.truth.pitch, r.truth.roll);
            EXPECT_NEAR(wrap180(r.record.azimuth / 200.0 - want), 0.0, 0.1) << "t=" << r.t_s;
            if (ph.pitch_deg == 0.0 || ph.roll_deg == 0.0) {
                EXPECT_NEAR(r.record.pitch / 200.0, r.truth.pitch, 0.1) << "t=" << r.t_s;
                EXPECT_NEAR(r.record.roll / 200.0, r.truth.roll, 0.1) << "t=" << r.t_s;
            }
            ++checked;
        }
        EXPECT_GT(checked, 20);
    }
    // Nothing was calibrated along the way: the heading is the uncalibrated field's.
    EXPECT_TRUE(run.installations.empty());
}

namespace {

struct Tamper {
    bool disable_installation = false;
    float hdi_push_x = 0.0f;  // uT added to hdi_array.x after every full installation
    Matrix3 seen = kIdentity3;
};

void tamper(double, void* context) {
    Tamper& t = *static_cast<Tamper*>(context);
    if (t.disable_installation) {
        // No sphere radius is ever plausible: nothing is installed, not even an offset.
        algo_params.radius_min = 45.0f;
        algo_params.radius_max = 45.0f;
    }
    if (t.hdi_push_x != 0.0f &&
        std::memcmp(&t.seen, &algo_state.sfi_array, sizeof t.seen) != 0) {
        algo_state.hdi_array.x += t.hdi_push_x;
        t.seen = algo_state.sfi_array;
    }
}

Report run_figure8(Tamper* t) {
    ModelParams p;  // the default scenario and device
    DeviceModel model(p);
    RunOptions options;
    if (t != nullptr) {
        options.hook = tamper;
        options.hook_context = t;
    }
    SimRun run;
    EXPECT_TRUE(simulate(model, options, run));
    return make_report(model, run);
}

}  // namespace

TEST(ScenarioRun, BrokenCalibrationIsReportedWorse) {
    const Report good = run_figure8(nullptr);
    ASSERT_GE(good.full_installations, 1);
    ASSERT_GT(good.heading_after.count, 500);

    Tamper none;
    none.disable_installation = true;
    const Report uncalibrated = run_figure8(&none);
    EXPECT_EQ(uncalibrated.full_installations, 0);
    EXPECT_EQ(uncalibrated.offset_installations, 0);
    EXPECT_LT(uncalibrated.accuracy_at_s[1], 0.0);
    EXPECT_EQ(uncalibrated.heading_after.count, 0);
    EXPECT_NEAR(uncalibrated.hard_iron_error_ut, uncalibrated.hard_iron_uncal_ut, 1e-9);
    EXPECT_GT(uncalibrated.heading_before.rms, 3.0 * good.heading_after.rms);

    Tamper off;
    off.hdi_push_x = 12.0f;
    const Report wrong = run_figure8(&off);
    EXPECT_GE(wrong.full_installations, 1);
    EXPECT_GT(wrong.hard_iron_error_ut, good.hard_iron_error_ut + 8.0);
    EXPECT_GT(wrong.heading_after.rms, 2.0 * good.heading_after.rms);
    EXPECT_GT(wrong.heading_after.p95, good.heading_after.p95 + 5.0);
}

// The same seed gives the same run, record for record.
TEST(ScenarioRun, DeterministicForASeed) {
    ModelParams p;
    p.duration_s = 15.0;
    DeviceModel a(p), b(p);
    SimRun ra, rb;
    ASSERT_TRUE(simulate(a, RunOptions{}, ra));
    ASSERT_TRUE(simulate(b, RunOptions{}, rb));
    ASSERT_EQ(ra.records.size(), rb.records.size());
    for (size_t i = 0; i < ra.records.size(); ++i) {
        ASSERT_EQ(ra.records[i].t_s, rb.records[i].t_s);
        ASSERT_EQ(std::memcmp(&ra.records[i].record, &rb.records[i].record, sizeof(PostureRecord)), 0);
    }
}

// What stood in the way, by the kind of run an integrator brings: each gives its obstacle (and
// says where the calibration in force came from), with the figures that tell it apart.
TEST(ScenarioRun, EachKindOfRunNamesItsObstacle) {
    simtest::TempDir dir;
    const std::string stored = dir.file("stored.cal");
    {
        // A good calibration, stored as the device stores it.
        DeviceModel figure8(ModelParams{});
        RunOptions options;
        options.calibration_path = stored.c_str();
        SimRun run;
        ASSERT_TRUE(simulate(figure8, options, run));
        ASSERT_FALSE(run.installations.empty());
    }
    struct Case {
        const char* name;
        void (*set)(ModelParams&);
        bool from_file;
        CalObstacle obstacle;
        CalSource source;
        const char* sentence;  // a part of the obstacle's sentence
    };
    const Case cases[] = {
        // 0.1 s after the opening: the sensor's opening and the start-up rate are no restarts.
        {"short", [](ModelParams& p) { p.duration_s = 1.1; }, false, kObstacleRunEnded,
         kSourceIdentity, "only 5 samples reached the collection, and an attempt needs 100"},
        {"filling", [](ModelParams& p) { p.duration_s = 8.0; }, false, kObstacleRunEnded,
         kSourceIdentity, "while the collection was filling: it held 80 of the 100 samples"},
        {"flat", [](ModelParams& p) { p.scenario = "flat-spin"; }, false, kObstacleBarelyTilted,
         kSourceIdentity, "100 % of samples were refused by the tilt test"},
        {"stored calibration", [](ModelParams& p) { p.scenario = "flat-spin"; }, true,
         kObstacleBarelyTilted, kSourceFile, "refused by the tilt test"},
        {"offset only", [](ModelParams& p) { p.mag_noise_ut = 8.0; }, false, kObstacleAllRefused,
         kSourceOffset, "every one of the 23 attempts was refused"},
        // A field far stronger than the nominal one is what a wrong scale per count gives.
        {"wrong scale", [](ModelParams& p) { p.field_ut = 130.0; }, false, kObstacleAllRefused,
         kSourceIdentity, "by sphere-radius: sphere radius 125.0 uT outside the accepted 25..60 uT"},
        {"wrong layout", [](ModelParams& p) { p.mounting = 4; }, false, kObstacleLayout,
         kSourceInstalled, "in layout 1, the one applied, where layout 4 would keep it within"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ModelParams p;
        c.set(p);
        DeviceModel model(p);
        RunOptions options;
        options.calibration_path = c.from_file ? stored.c_str() : nullptr;
        SimRun run;
        ASSERT_TRUE(simulate(model, options, run));
        const Report rep = make_report(model, run, c.from_file ? stored : "");
        EXPECT_EQ(rep.obstacle.code, c.obstacle) << rep.obstacle.sentence;
        EXPECT_EQ(rep.source, c.source);
        EXPECT_NE(rep.obstacle.sentence.find(c.sentence), std::string::npos) << rep.obstacle.sentence;
        EXPECT_FALSE(rep.obstacle.advice.empty());
        // The opening's pause and rate hand-off restart nothing.
        EXPECT_EQ(rep.diag.restarts_pause + rep.diag.restarts_rate, 0u);
        EXPECT_EQ(rep.diag.startup_handoffs, 2u);
        if (c.from_file) {
            // In force from the start: every record counts as calibrated.
            EXPECT_EQ(rep.calibrated_from_s(), 0.0);
            EXPECT_EQ(rep.heading_before.count, 0);
            EXPECT_GT(rep.heading_after.count, 1000);
        }
        if (c.obstacle == kObstacleLayout) {
            EXPECT_EQ(rep.mounting.best, 4);
            EXPECT_GT(rep.mounting.spread_deg[1], 10.0 * rep.mounting.spread_deg[4]);
        }
    }
}

// The symmetric factor of the soft-iron matrix takes the turn out of the calibrated field and
// changes nothing of the calibration: the same attempts, installations (so the same file) and
// accuracy, record for record; the heading in use comes closer to the truth.
TEST(ScenarioRun, SymmetricSoftIronFactorTakesOutTheTurnAndNothingElse) {
    ModelParams p;
    p.scenario = "tumble";
    Report reports[2];
    SimRun runs[2];
    for (int k = 0; k < 2; ++k) {
        service_use_symmetric_sfi(k == 1);
        DeviceModel model(p);
        ASSERT_TRUE(simulate(model, RunOptions{}, runs[k]));
        reports[k] = make_report(model, runs[k]);
    }
    service_use_symmetric_sfi(false);
    ASSERT_GE(reports[0].full_installations, 1);
    ASSERT_EQ(runs[0].records.size(), runs[1].records.size());
    for (size_t i = 0; i < runs[0].records.size(); ++i) {
        ASSERT_EQ(runs[0].records[i].accuracy, runs[1].records[i].accuracy) << i;
    }
    ASSERT_EQ(runs[0].installations.size(), runs[1].installations.size());
    for (size_t i = 0; i < runs[0].installations.size(); ++i) {
        EXPECT_EQ(runs[0].installations[i].t_s, runs[1].installations[i].t_s);
        EXPECT_EQ(runs[0].installations[i].full, runs[1].installations[i].full);
    }
    ASSERT_EQ(runs[0].attempts.size(), runs[1].attempts.size());
    for (size_t i = 0; i < runs[0].attempts.size(); ++i) {
        EXPECT_EQ(runs[0].attempts[i].outcome, runs[1].attempts[i].outcome);
    }
    EXPECT_EQ(std::memcmp(&runs[0].final_sfi, &runs[1].final_sfi, sizeof runs[0].final_sfi), 0);
    EXPECT_GT(reports[0].soft_iron_turn_deg, 1.0);
    EXPECT_LT(reports[1].soft_iron_turn_deg, 0.1);
    EXPECT_LT(reports[1].heading_after.rms, reports[0].heading_after.rms - 1.0);
}
