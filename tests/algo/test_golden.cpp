// Golden runs: long, varied sequences through the sample step and the solvers, every bit of the
// records folded into a hash after every step and pinned. The hashes were taken from the plain
// implementation before any speed work; a faster form of any step must reproduce them exactly.
// The sample step's run is pinned in both heading forms: the established form's hashes are
// those of the established service, the exact form's were taken when it was written. The pinned
// values are in golden_values.h, which these tests write themselves in record mode
// (tests/support/golden_record.h): after a deliberate change of results, scripts/regen_goldens.sh.
//
// The trajectory exercises every path of the step: calibration attempts at the capacities 20,
// 100 and 300 (rates 10, 50, 150) that succeed, fail at the sphere, the ellipsoid or the gate;
// offset-only installations while uncalibrated; demotions by the field strength (a magnet
// appears); rate changes and restarts of the collection; refused samples; a calibration written
// directly into the record (also one with a skew element outside [-1, 1]); and a fresh process
// in the middle. Its inputs use +, -, *, / and sqrt only, so they are the same on every machine.
#include <gtest/gtest.h>

#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>

#include "algo/algo.h"
#include "core/algo_records.h"
#include "algo/cal_file.h"
#include "calib/assess_fit.h"
#include "calib/cal_diag.h"
#include "calib/fit_ellipsoid.h"
#include "calib/fit_sphere.h"
#include "calib/invert_matrix.h"
#include "tests/algo/golden_values.h"
#include "tests/support/golden_hash.h"
#include "tests/support/golden_record.h"
#include "tests/support/field_samples.h"
#include "tests/support/motion.h"
#include "tests/support/fresh.h"

namespace {

using field_samples::to_float;

using motion::product;
using motion::Quat;
using motion::to_device;
using motion::uniform;
using motion::unit;

const double kEarth[3] = {0.0, 22.5, -38.97114317029974};  // 45 uT, 60 degrees dip
const double kUp[3] = {0.0, 0.0, 1.0};
const double kSoftIron[9] = {1.04, 0.02, -0.01, 0.02, 0.97, 0.015, -0.01, 0.015, 1.0};

enum class Motion {
    kTumble,  // brisk turns about an axis that changes every three samples
    kPlanar,  // the field turns in the device's xy plane only, while the device rocks
    kStill,   // lying flat, nothing changes
};

enum class Setup {
    kNone,
    kFresh,         // a new process: records reset, algo_init, algo_set_rate(10)
    kHandCal,       // a calibration written straight into the record
    kBadSkew,       // ... whose skew element lies outside [-1, 1]
};

struct Segment {
    const char* name;
    int steps;
    int16_t rate;  // algo_set_rate at the start of the segment; 0 keeps the rate
    Motion motion;
    Setup setup;
    double hard_iron[3];
    double noise;  // uT, uniform +-
};

const Segment kSegments[] = {
    {"tumble at 10 Hz", 500, 10, Motion::kTumble, Setup::kNone, {12.0, -25.0, 8.0}, 0.1},
    {"magnet appears", 200, 0, Motion::kTumble, Setup::kNone, {52.0, -25.0, 8.0}, 0.1},
    {"lying still", 60, 0, Motion::kStill, Setup::kNone, {52.0, -25.0, 8.0}, 0.0},
    {"tumble at 50 Hz", 700, 50, Motion::kTumble, Setup::kNone, {12.0, -25.0, 8.0}, 0.3},
    {"planar at 50 Hz", 400, 0, Motion::kPlanar, Setup::kNone, {12.0, -25.0, 8.0}, 0.1},
    {"hand calibration", 200, 10, Motion::kTumble, Setup::kHandCal, {12.0, -25.0, 8.0}, 0.1},
    {"bad skew element", 60, 0, Motion::kTumble, Setup::kBadSkew, {12.0, -25.0, 8.0}, 0.1},
    {"tumble at 150 Hz", 2400, 150, Motion::kTumble, Setup::kNone, {-30.0, 14.0, 21.0}, 0.2},
    {"fresh, planar", 300, 0, Motion::kPlanar, Setup::kFresh, {5.0, 7.0, -9.0}, 0.1},
    {"fresh, tumble", 400, 0, Motion::kTumble, Setup::kNone, {5.0, 7.0, -9.0}, 0.1},
};
constexpr int kSegmentCount = sizeof kSegments / sizeof kSegments[0];

struct SegmentResult {
    uint64_t hash;
    int attempts[7];  // by attempt code; 0, 4, 5, 6 are used
    int accuracy;
};

class Trajectory {
public:
    Trajectory(HeadingForm form, bool symmetric_sfi) : form_(form), symmetric_sfi_(symmetric_sfi) {
        restart();
    }

    SegmentResult run(const Segment& seg) {
        SegmentResult res{};
        if (seg.rate != 0) {
            rate_ = seg.rate;
            algo_set_rate(rate_);
        }
        if (seg.setup == Setup::kFresh) restart();
        if (seg.setup == Setup::kHandCal || seg.setup == Setup::kBadSkew) {
            const float skew = seg.setup == Setup::kBadSkew ? 1.5f : 0.03f;
            algo_state.sfi_array = Matrix3{{1.02f, 0.0f, 0.0f, skew, 0.98f, 0.0f, -0.02f, 0.01f, 1.0f}};
            algo_state.hdi_array = Vector3{11.5f, -24.0f, 8.5f};
        }
        for (int i = 0; i < seg.steps; ++i, ++step_) {
            if (step_ % 1000 == 999) algo_set_rate(rate_);  // a pause of the service
            Vector3 accel;
            Vector3 mag;
            sample(seg, accel, mag);
            if (step_ % 97 == 96) mag.y = 2300.0f;  // beyond the range: refused
            // 1 processed, 0 refused: the hash holds what the step returned before it also
            // reported its installations.
            const int ret = algo_process(accel, mag) == kStepRefused ? 0 : 1;
            hash_.add(ret);
            hash_.add(mag);
            Vector3 field;
            float o[3];
            int16_t acc_a = 0;
            int16_t acc_b = 0;
            algo_get_mag(field, acc_a);
            algo_get_orientation(o, acc_b);
            hash_.add(field);
            hash_.add(o);
            hash_.add(acc_a);
            hash_.add(acc_b);
            golden::add_state(hash_, algo_state);
            golden::add_params(hash_, algo_params);
            for (; seen_ < cal_diag_event_count(); ++seen_) {
                const CalDiagEvent* e = cal_diag_event(seen_);
                if (e == nullptr) continue;
                golden::add_event(hash_, *e);
                if (e->kind == kCalDiagAttempt && e->attempt.code >= 0 && e->attempt.code < 7) {
                    ++res.attempts[e->attempt.code];
                }
            }
        }
        res.hash = hash_.value();
        res.accuracy = algo_state.accuracy;
        return res;
    }

private:
    void restart() {
        fresh::algorithm();
        algo_set_heading_form(form_);
        algo_set_symmetric_sfi(symmetric_sfi_);
        seen_ = 0;
        rate_ = 10;
    }

    void sample(const Segment& seg, Vector3& accel, Vector3& mag) {
        double b[3];
        double g[3];
        const uint32_t s = static_cast<uint32_t>(step_);
        if (seg.motion == Motion::kTumble) {
            if (step_ % 3 == 0) {
                const uint32_t k = 0x10000u + 3u * s;
                double ax = uniform(k), ay = uniform(k + 1u), az = uniform(k + 2u);
                const double len = std::sqrt(ax * ax + ay * ay + az * az);
                axis_[0] = ax / len;
                axis_[1] = ay / len;
                axis_[2] = az / len;
            }
            constexpr double kTurn = 0.22;  // tan of half the turn: about 25 degrees
            attitude_ = unit(product(attitude_, {1.0, kTurn * axis_[0], kTurn * axis_[1],
                                                 kTurn * axis_[2]}));
            to_device(attitude_, kEarth, b);
            to_device(attitude_, kUp, g);
        } else if (seg.motion == Motion::kPlanar) {
            // The field turns about the device's z axis by about 17 degrees a step; the
            // accelerometer rocks by itself, so the tilt test passes.
            planar_ = unit(product(planar_, {1.0, 0.0, 0.0, 0.15}));
            to_device(planar_, kEarth, b);
            g[0] = 0.35 * uniform(0x20000u + 2u * s);
            g[1] = 0.35 * uniform(0x20001u + 2u * s);
            g[2] = 1.0;
        } else {
            to_device(attitude_, kEarth, b);
            to_device(attitude_, kUp, g);
        }
        double raw[3];
        for (int r = 0; r < 3; ++r) {
            raw[r] = kSoftIron[3 * r] * b[0] + kSoftIron[3 * r + 1] * b[1] +
                     kSoftIron[3 * r + 2] * b[2] + seg.hard_iron[r] +
                     seg.noise * uniform(3u * s + static_cast<uint32_t>(r));
        }
        accel = {to_float(g[0]), to_float(g[1]), to_float(g[2])};
        mag = {to_float(raw[0]), to_float(raw[1]), to_float(raw[2])};
    }

    HeadingForm form_;
    bool symmetric_sfi_;
    golden::Hash hash_;
    Quat attitude_{1.0, 0.0, 0.0, 0.0};
    Quat planar_{1.0, 0.0, 0.0, 0.0};
    double axis_[3] = {1.0, 0.0, 0.0};
    int step_ = 0;
    int16_t rate_ = 10;
    uint32_t seen_ = 0;
};

std::string hex64(uint64_t v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "0x%016" PRIX64 "ull", v);
    return buf;
}

// A trajectory section of golden_values.h for these results: the array named array.
std::string trajectory_section(const char* array, const SegmentResult (&results)[kSegmentCount]) {
    std::string s = "inline constexpr Segment " + std::string(array) + "[] = {\n";
    for (int i = 0; i < kSegmentCount; ++i) {
        const SegmentResult& r = results[i];
        s += "    {\"" + std::string(kSegments[i].name) + "\", " + hex64(r.hash) + ", {";
        for (int c = 0; c < 7; ++c) s += (c ? ", " : "") + std::to_string(r.attempts[c]);
        s += "}, " + std::to_string(r.accuracy) + "},\n";
    }
    return s + "};\n";
}

// Records the section name of golden_values.h, or says why it could not.
void record_section(const char* name, const std::string& body) {
    const std::string path = golden::source_file("tests/algo/golden_values.h");
    ASSERT_FALSE(path.empty()) << "COMPASS_SOURCE_DIR is not set: nowhere to record";
    const std::string error = golden::write_section(path, name, body);
    EXPECT_EQ(error, "");
}

constexpr char kDeliberate[] = " (for a deliberate change: scripts/regen_goldens.sh)";

// One pinned run of the trajectory: how the algorithm computes, and its section of
// golden_values.h (the section's name and its array's).
struct TrajectoryGolden {
    HeadingForm form;
    bool symmetric_sfi;
    const char* section;
    const char* array;
    const golden_values::Segment* values;
    int count;
};

template <int N>
TrajectoryGolden trajectory_golden(HeadingForm form, bool symmetric_sfi, const char* section,
                                   const char* array, const golden_values::Segment (&values)[N]) {
    return {form, symmetric_sfi, section, array, values, N};
}

void check_trajectory(const TrajectoryGolden& g) {
    Trajectory t(g.form, g.symmetric_sfi);
    int total[7] = {};
    SegmentResult results[kSegmentCount] = {};
    for (int i = 0; i < kSegmentCount; ++i) {
        results[i] = t.run(kSegments[i]);
        for (int c = 0; c < 7; ++c) total[c] += results[i].attempts[c];
    }
    // The run means something only if it reaches every outcome of an attempt.
    for (int c : {0, 4, 5, 6}) EXPECT_GT(total[c], 0) << "no attempt ended with code " << c;

    if (golden::recording()) {
        record_section(g.section, trajectory_section(g.array, results));
        return;
    }
    ASSERT_EQ(g.count, kSegmentCount) << "golden_values.h is not this run's: regenerate it";
    for (int i = 0; i < kSegmentCount; ++i) {
        const SegmentResult& r = results[i];
        const golden_values::Segment& want = g.values[i];
        SCOPED_TRACE(kSegments[i].name);
        EXPECT_STREQ(want.name, kSegments[i].name);
        EXPECT_EQ(r.hash, want.hash) << "got " << hex64(r.hash) << kDeliberate;
        for (int c = 0; c < 7; ++c) EXPECT_EQ(r.attempts[c], want.attempts[c]) << "code " << c;
        EXPECT_EQ(r.accuracy, want.accuracy);
    }
}

// The established form's hashes are the established service's.
TEST(Golden, SampleStepTrajectoryEstablishedHeading) {
    check_trajectory(trajectory_golden(HeadingForm::kEstablished, false, "trajectory",
                                       "kTrajectory", golden_values::kTrajectory));
}

TEST(Golden, SampleStepTrajectoryExactHeading) {
    check_trajectory(trajectory_golden(HeadingForm::kExact, false, "trajectory exact",
                                       "kTrajectoryExact", golden_values::kTrajectoryExact));
}

// With the symmetric factor of the soft-iron matrix: the same attempts and installations, other
// outputs.
TEST(Golden, SampleStepTrajectoryExactHeadingSymmetricSfi) {
    check_trajectory(trajectory_golden(HeadingForm::kExact, true,
                                       "trajectory exact symmetric sfi",
                                       "kTrajectoryExactSymmetricSfi",
                                       golden_values::kTrajectoryExactSymmetricSfi));
}

// The solvers on their own at their largest sizes, with every output and the solver arrays
// pinned through the hash.
TEST(Golden, SolversAtThreeHundredSamples) {
    fresh::algorithm();
    algo_set_rate(150);
    const field_samples::FieldTruth truths[] = {
        {{4.0f, -3.0f, 2.0f},
         field_samples::rotated_axes(field_samples::rotation(0.9, 0.3, -0.2, 0.25), 55.0f, 45.0f,
                                     38.0f),
         1.0, 0.4},
        {{-12.0f, 20.0f, 31.0f},
         Matrix3{{1.03f, 0.02f, -0.01f, 0.02f, 0.96f, 0.015f, -0.01f, 0.015f, 1.01f}}, 47.0,
         0.2},
    };
    golden::Hash h;
    for (const auto& truth : truths) {
        for (int n : {20, 100, 300}) {
            const field_samples::SampleSet s = field_samples::make_samples(truth, n);
            Vector3 c{};
            float r = 0.0f;
            h.add(fit_sphere(s.xs(), s.ys(), s.zs(), n, c, r));
            h.add(c);
            h.add(r);
            float cx[300], cy[300], cz[300];
            for (int i = 0; i < n; ++i) {
                cx[i] = s.x[i] - c.x;
                cy[i] = s.y[i] - c.y;
                cz[i] = s.z[i] - c.z;
            }
            Vector3 e{};
            Matrix3 m{};
            float rho = 0.0f;
            h.add(fit_ellipsoid(cx, cy, cz, n, e, m, rho));
            h.add(e);
            h.add(m);
            h.add(rho);
            const Vector3 centre{e.x + c.x, e.y + c.y, e.z + c.z};
            h.add(assess_fit(s.xs(), s.ys(), s.zs(), n, centre, m, rho));
            h.add(algo_state.fit_level);
            float inv[81];
            for (float& v : inv) v = -1.0f;
            h.add(invert_matrix(algo_state.solve_matrix, inv, 9));
            h.add(inv);
            golden::add_state(h, algo_state);
        }
    }
    if (golden::recording()) {
        record_section("solvers", "inline constexpr uint64_t kSolvers = " + hex64(h.value()) + ";\n");
        return;
    }
    EXPECT_EQ(h.value(), golden_values::kSolvers) << "got " << hex64(h.value()) << kDeliberate;
}

}  // namespace
