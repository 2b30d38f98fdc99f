// Tests of the simulator report: the figures come from the records and the final calibration
// handed to it, the compatibility checks apply their limits, and the CSV has its fixed header.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>

#include "tests/support/files.h"
#include "tools/sim/model/sim_report.h"

using namespace simmodel;

namespace {

// A run of records every period_ms from open_s on, each reporting the truth plus an error.
SimRun synthetic_run(const DeviceModel& m, double open_s, int period_ms, double azimuth_error) {
    SimRun run;
    run.open_s = open_s;
    run.delay_ms = period_ms;
    for (double t = open_s + period_ms / 1000.0; t < m.duration_s(); t += period_ms / 1000.0) {
        SimRecord r;
        r.t_s = t;
        r.truth = m.truth(t);
        r.record.azimuth = static_cast<int32_t>(std::lround(wrap360(r.truth.azimuth + azimuth_error) * 200.0));
        r.record.pitch = static_cast<int32_t>(std::lround(r.truth.pitch * 200.0));
        r.record.roll = static_cast<int32_t>(std::lround(r.truth.roll * 200.0));
        const Vec3d b = m.field_device(t);
        r.record.mag_x = static_cast<int32_t>(std::lround(b.x / kMagCountUt));
        r.record.mag_y = static_cast<int32_t>(std::lround(b.y / kMagCountUt));
        r.record.mag_z = static_cast<int32_t>(std::lround(b.z / kMagCountUt));
        r.record.status = 1;
        run.records.push_back(r);
    }
    return run;
}

ModelParams flat_params() {
    ModelParams p;
    p.scenario = "flat-spin";
    p.duration_s = 20.0;
    return p;
}

const Check* find_check(const Report& r, RunCheck code) {
    for (const Check& c : r.checks)
        if (c.code == code) return &c;
    return nullptr;
}

}  // namespace

TEST(SimReportStats, NearestRankPercentile) {
    std::vector<double> e;
    for (int i = 1; i <= 20; ++i) e.push_back(i);
    const ErrorStats s = error_stats(e);
    EXPECT_EQ(s.count, 20);
    EXPECT_EQ(s.p95, 19.0);
    EXPECT_EQ(s.max, 20.0);
    EXPECT_NEAR(s.rms, std::sqrt(2870.0 / 20.0), 1e-12);
    EXPECT_EQ(error_stats({}).count, 0);
}

// The heading figures are the records' own errors, split where a calibration was first in
// force: at the first full installation, or from the start for one loaded from the file.
TEST(SimReportHeading, SplitWhereACalibrationWasFirstInForce) {
    const DeviceModel m(flat_params());
    SimRun run = synthetic_run(m, 0.0, 20, 10.0);
    for (SimRecord& r : run.records)
        if (r.t_s >= 8.0)
            r.record.azimuth = static_cast<int32_t>(std::lround(wrap360(r.truth.azimuth - 1.0) * 200.0));
    run.installations.push_back({3.0, false, 1});  // an offset alone does not split
    run.installations.push_back({8.0, true, 3});
    Report rep = make_report(m, run);
    EXPECT_EQ(rep.first_full_s, 8.0);
    EXPECT_EQ(rep.calibrated_from_s(), 8.0);
    EXPECT_EQ(rep.full_installations, 1);
    EXPECT_EQ(rep.offset_installations, 1);
    EXPECT_EQ(rep.source, kSourceInstalled);
    EXPECT_NEAR(rep.heading_before.rms, 10.0, 0.01);
    EXPECT_NEAR(rep.heading_before.max, 10.0, 0.01);
    EXPECT_NEAR(rep.heading_after.rms, 1.0, 0.01);
    EXPECT_EQ(rep.heading_before.count + rep.heading_after.count, rep.records);

    // The same records from a calibration loaded at start-up: all of them are calibrated.
    run.loaded_calibration = true;
    rep = make_report(m, run, "stored.cal");
    EXPECT_EQ(rep.calibrated_from_s(), 0.0);
    EXPECT_EQ(rep.heading_before.count, 0);
    EXPECT_EQ(rep.heading_after.count, rep.records);
    // Without a later installation the calibration in force is the file's, and with an offset
    // alone installed over no file it is that offset.
    run.installations = {{3.0, false, 1}};
    EXPECT_EQ(make_report(m, run, "stored.cal").source, kSourceFile);
    run.loaded_calibration = false;
    EXPECT_EQ(make_report(m, run).source, kSourceOffset);
    run.installations.clear();
    EXPECT_EQ(make_report(m, run).source, kSourceIdentity);
}

// Calibration error against the truth: a perfect inverse leaves nothing, the identity leaves
// the whole distortion. An axis scale of 1.1 against 1 / 1.1 is 10 % after normalisation.
TEST(SimReportCalibration, HardAndSoftIronAgainstTheTruth) {
    ModelParams p = flat_params();
    p.layout = 6;
    p.chip_id = 94;
    const double soft[9] = {1.1, 0, 0, 0, 1.0, 0, 0, 0, 1.0 / 1.1};
    for (int i = 0; i < 9; ++i) p.soft_iron[i] = soft[i];
    const DeviceModel m(p);
    SimRun run = synthetic_run(m, 0.0, 20, 0.0);

    run.final_sfi = kIdentity3;
    run.final_hdi = Vector3{};
    Report rep = make_report(m, run);
    EXPECT_NEAR(rep.soft_iron_error_pct, 10.0, 1e-9);
    EXPECT_NEAR(rep.soft_iron_uncal_pct, 10.0, 1e-9);
    EXPECT_NEAR(rep.hard_iron_error_ut, std::sqrt(32.0 * 32.0 + 21.5 * 21.5 + 46.0 * 46.0), 1e-9);

    // A scaled rotation of the inverse is as good as the inverse itself.
    const double c = std::cos(0.3), s = std::sin(0.3);
    const Mat3d rot{{c, -s, 0, s, c, 0, 0, 0, 1}};
    const Mat3d fix = rot * inverse(m.true_distortion_device(Mat3d{}));
    for (int i = 0; i < 9; ++i) run.final_sfi.m[i] = static_cast<float>(0.97 * fix.m[i]);
    run.final_hdi = Vector3{32.0f, -21.5f, 46.0f};
    run.final_hdi.x += 0.5f;
    rep = make_report(m, run);
    EXPECT_LT(rep.soft_iron_error_pct, 1e-4);
    EXPECT_NEAR(rep.hard_iron_error_ut, 0.5, 1e-5);
}

TEST(SimReportChecks, LimitsOfTheCompatibilityChecks) {
    const DeviceModel m(flat_params());

    // A clean run at the requested rate passes everything that applies.
    SimRun run = synthetic_run(m, 1.0, 20, 0.0);
    run.installations.push_back({2.0, true, 3});
    Report rep = make_report(m, run);
    for (const Check& c : rep.checks) {
        if (c.code == kCheckMounting) continue;  // synthetic records carry no raw samples
        EXPECT_EQ(c.verdict, Verdict::kPass) << runreport::check_name(c.code) << ": " << c.measured;
    }

    // Records at half the requested rate: the rate fails, and every interval is a gap.
    run = synthetic_run(m, 1.0, 40, 0.0);
    run.delay_ms = 20;
    rep = make_report(m, run);
    EXPECT_EQ(find_check(rep, kCheckRecordRate)->verdict, Verdict::kFail);
    EXPECT_NEAR(find_check(rep, kCheckRecordRate)->measured, 50.0, 0.1);
    EXPECT_EQ(find_check(rep, kCheckRecordRate)->unit, "%");
    EXPECT_EQ(find_check(rep, kCheckGaps)->verdict, Verdict::kFail);
    // Never calibrated: the field check has no figure, and says why.
    const Check* field = find_check(rep, kCheckFieldError);
    EXPECT_EQ(field->verdict, Verdict::kNotEvaluated);
    EXPECT_TRUE(std::isnan(field->measured));
    EXPECT_EQ(field->limit_max, 15.0);
    EXPECT_EQ(field->detail, "never calibrated");

    // Two gaps among ~950 records are within 1 %; twelve are not (the limit caps at 10).
    for (int gaps : {2, 12}) {
        run = synthetic_run(m, 1.0, 20, 0.0);
        for (int g = 0; g < gaps; ++g) run.records.erase(run.records.begin() + 50 + 40 * g);
        rep = make_report(m, run);
        EXPECT_EQ(find_check(rep, kCheckGaps)->verdict, gaps <= 9 ? Verdict::kPass : Verdict::kFail)
            << gaps;
    }

    // The first record 400 ms + two periods after opening passes, later fails.
    for (double late : {0.40, 0.46}) {
        run = synthetic_run(m, 1.0, 20, 0.0);
        while (run.records.front().t_s < 1.0 + late - 1e-9) run.records.erase(run.records.begin());
        rep = make_report(m, run);
        EXPECT_EQ(find_check(rep, kCheckFirstRecord)->verdict,
                  late < 0.44 ? Verdict::kPass : Verdict::kFail)
            << late;
    }

    // A field 20 uT too strong once calibrated fails; a noisy field while still fails.
    run = synthetic_run(m, 1.0, 20, 0.0);
    run.installations.push_back({2.0, true, 3});
    int i = 0;
    for (SimRecord& r : run.records) {
        r.record.mag_z -= static_cast<int32_t>(20.0 / kMagCountUt);  // z is down: stronger
        if (r.truth.still) r.record.mag_x += (i++ % 2 ? 1 : -1) * static_cast<int32_t>(2.0 / kMagCountUt);
    }
    rep = make_report(m, run);
    EXPECT_EQ(find_check(rep, kCheckFieldError)->verdict, Verdict::kFail);
    // 20 uT along a field dipping 60 degrees lengthens it by 18 uT.
    EXPECT_NEAR(find_check(rep, kCheckFieldError)->measured, 18.08, 0.05);
    EXPECT_EQ(find_check(rep, kCheckStillNoise)->verdict, Verdict::kFail);
    EXPECT_NEAR(find_check(rep, kCheckStillNoise)->measured, 2.0, 0.03);
}

TEST(SimReportCsv, HeaderAndOneRowPerRecord) {
    const DeviceModel m(flat_params());
    const SimRun run = synthetic_run(m, 0.0, 20, 0.0);
    FILE* f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    write_csv(run, f);
    std::istringstream in(testfiles::read_stream(f));
    std::fclose(f);
    std::string line;
    std::getline(in, line);
    EXPECT_EQ(line, "t_us,true_azimuth,true_pitch,true_roll,azimuth,pitch,roll,mag_x,mag_y,mag_z,"
                    "accuracy,status");
    size_t rows = 0;
    std::string first;
    while (std::getline(in, line)) {
        if (rows == 0) first = line;
        ++rows;
    }
    EXPECT_EQ(rows, run.records.size());
    EXPECT_EQ(first.substr(0, first.find(',')), "20000");
}

namespace {

// A long run at a short delay is thinned: every line of the plot has at most kPlotPointsMax
// points, and the collection's fill, which changes with nearly every record here, a few per
// pixel column, so that an hour at 1 ms stays a picture a browser opens; refused attempts are
// marked with their check and their fit's residual, and every attempt's mark tells its fit
// quality.
TEST(SimReportSvg, LongRunsAreThinnedAndRefusalsMarked) {
    ModelParams p = flat_params();
    p.duration_s = 300.0;
    const DeviceModel m(p);
    SimRun run = synthetic_run(m, 0.0, 1, 0.0);
    ASSERT_GT(run.records.size(), 299000u);
    toolplot::AttemptMark refused;
    refused.t_s = 100.0;
    refused.check = "coverage";
    refused.residual_ut = 0.8412;
    refused.title = "100.0 s: refused by the gate (coverage): too few octants covered; candidate "
                    "residual 0.8412 uT, radius 45.09 uT within 25..60";
    run.coverage.attempts.push_back(refused);
    toolplot::AttemptMark accepted;
    accepted.t_s = 200.0;
    accepted.accepted = true;
    accepted.residual_ut = 0.125;
    accepted.title = "200.0 s: installed, grade 3; candidate residual 0.125 uT";
    run.coverage.attempts.push_back(accepted);
    for (size_t i = 0; i < run.records.size(); ++i) {
        run.coverage.fill.push_back({run.records[i].t_s, static_cast<int>(i % 100), 100});
    }
    const Report rep = make_report(m, run);
    FILE* f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    write_svg(m, run, rep, f);
    const std::string svg = testfiles::read_stream(f);
    std::fclose(f);
    EXPECT_LT(svg.size(), 1000000u) << "bytes";
    size_t paths = 0;
    for (size_t at = svg.find("<path style="); at != std::string::npos;
         at = svg.find("<path style=", at + 1)) {
        const size_t end = svg.find("/>", at);
        const std::string d = svg.substr(at, end - at);
        const size_t points = static_cast<size_t>(std::count(d.begin(), d.end(), 'L') +
                                                  std::count(d.begin(), d.end(), 'M'));
        EXPECT_LE(points, kPlotPointsMax + 1);
        ++paths;
    }
    // true, reported, error, status, accuracy, field strength, capacity, samples held
    EXPECT_EQ(paths, 8u);
    EXPECT_NE(svg.find(">coverage, 0.84 uT</text>"), std::string::npos);
    EXPECT_NE(svg.find("<title>100.0 s: refused by the gate (coverage): too few octants covered; "
                       "candidate residual 0.8412 uT, radius 45.09 uT within 25..60</title>"),
              std::string::npos);
    EXPECT_NE(svg.find("<title>200.0 s: installed, grade 3; candidate residual 0.125 uT"),
              std::string::npos);
    EXPECT_NE(svg.find(" (1 record in 75 drawn)</text>"), std::string::npos);
}

}  // namespace
