// The calibration attempt and the sample step's use of it, with scripted fits (scripted_fits.h)
// and the real quality gate.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "algo/algo.h"
#include "core/algo_records.h"
#include "calib/cal_collect.h"
#include "calib/cal_diag.h"
#include "tests/calib/octant_samples.h"
#include "tests/calib/scripted_fits.h"
#include "tests/support/fresh.h"

namespace {

constexpr int kEven[8] = {3, 3, 3, 3, 2, 2, 2, 2};   // grade 3 for 20 samples
constexpr int kGrade2[8] = {8, 6, 2, 2, 1, 1, 0, 0};  // grade 2
constexpr int kOneOctant[8] = {20, 0, 0, 0, 0, 0, 0, 0};

const Vector3 kSphereCentre{5.0f, -3.0f, 2.0f};
const Vector3 kCorrection{0.5f, -0.25f, 0.125f};

bool same(const Matrix3& a, const Matrix3& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

class Driver : public ::testing::Test {
protected:
    void SetUp() override {
        fresh::algorithm();
        reset_scripted_fits();
        scripted_sphere.centre = kSphereCentre;
        scripted_ellipsoid.centre = kCorrection;
        scripted_ellipsoid.matrix.m[3] = 0.01f;
        installations_ = 0;
    }

    // Offers samples to cal_update with the pitch swinging +-10 degrees; every sample but the
    // last must be stored. Returns the last code.
    int offer(const std::vector<Vector3>& samples) {
        int code = -1;
        for (size_t i = 0; i < samples.size(); ++i) {
            const float o[3] = {0.0f, (i % 2) ? -10.0f : 10.0f, 0.0f};
            code = cal_update(samples[i], o, sfi_out_, hdi_out_);
            if (i + 1 < samples.size()) {
                EXPECT_EQ(code, kCalStored) << "sample " << i;
            }
        }
        return code;
    }
    int offer(const int (&counts)[8]) { return offer(octant_samples::make(counts, kSphereCentre)); }

    // The same through the sample step, the roll swinging +-10 degrees, counting the steps
    // that reported a full installation. Returns the code the last sample's attempt had (from
    // the diagnostics), -1 if none ran.
    int step(const std::vector<Vector3>& samples) {
        const uint32_t before = cal_diag_event_count();
        for (size_t i = 0; i < samples.size(); ++i) {
            const float s = (i % 2) ? -0.17364818f : 0.17364818f;  // sin 10 degrees
            Vector3 m = samples[i];
            const AlgoStep result = algo_process({s, 0.0f, 0.98480775f}, m);
            EXPECT_NE(result, kStepRefused);
            if (result == kStepInstalled) ++installations_;
        }
        for (uint32_t k = before; k < cal_diag_event_count(); ++k) {
            const CalDiagEvent* e = cal_diag_event(k);
            if (e != nullptr && e->kind == kCalDiagAttempt) return e->attempt.code;
        }
        return -1;
    }
    int step(const int (&counts)[8]) { return step(octant_samples::make(counts, kSphereCentre)); }

    Matrix3 sfi_out_ = kIdentity3;
    Vector3 hdi_out_{-1.0f, -1.0f, -1.0f};
    int installations_ = 0;  // steps that reported a full installation (the service saves them)
};

// ---- The attempt ----

TEST_F(Driver, AttemptRunsInTheCallThatStoresTheLastSample) {
    std::vector<Vector3> s = octant_samples::make(kEven, kSphereCentre);
    const Vector3 last = s.back();
    s.pop_back();
    offer(s);  // 19 samples, each returning 1
    EXPECT_EQ(algo_state.sample_count, 19);
    EXPECT_EQ(fit_calls.sphere, 0);

    const float o[3] = {0.0f, -10.0f, 0.0f};
    EXPECT_EQ(cal_update(last, o, sfi_out_, hdi_out_), kCalSuccess);
    EXPECT_EQ(fit_calls.sphere, 1);
    EXPECT_EQ(fit_calls.last_n, 20);
    // The ellipsoid fit sees the buffer centred on the sphere.
    EXPECT_EQ(fit_calls.centred_x0, s[0].x - kSphereCentre.x);
    EXPECT_EQ(fit_calls.centred_z0, s[0].z - kSphereCentre.z);
    for (int j = 0; j < 20; ++j) {
        EXPECT_EQ(algo_state.centered_y[j], algo_state.samples_y[j] - kSphereCentre.y) << j;
    }
    // The candidate: the sphere centre plus the correction, the ellipsoid's matrix, its grade.
    EXPECT_EQ(hdi_out_.x, 5.5f);
    EXPECT_EQ(hdi_out_.y, -3.25f);
    EXPECT_EQ(hdi_out_.z, 2.125f);
    EXPECT_TRUE(same(sfi_out_, scripted_ellipsoid.matrix));
    EXPECT_EQ(algo_state.fit_level, 3);
    // ... and the collection starts again.
    EXPECT_EQ(algo_state.sample_count, 0);
    EXPECT_EQ(algo_state.reject_count, 0);
    EXPECT_EQ(algo_state.last_pitch, 0.0f);
    EXPECT_EQ(algo_state.last_roll, 0.0f);
}

// The sphere radius must lie in [radius_min, radius_max]; outside it half the buffer goes, and all
// of it above 2 radius_max.
TEST_F(Driver, RadiusGate) {
    scripted_ellipsoid.result = 2;  // an attempt that gets past the gate ends with code 5
    struct Case {
        const char* why;
        int sphere_result;
        float radius;
        int code;
        int16_t kept;
    };
    const Case cases[] = {
        {"radius 25", 1, 25.0f, kCalEllipseFail, 16},
        {"radius 60", 1, 60.0f, kCalEllipseFail, 16},
        {"radius 70", 1, 70.0f, kCalSphereFail, 10},
        {"radius 120, not above twice the maximum", 1, 120.0f, kCalSphereFail, 10},
        {"radius 130", 1, 130.0f, kCalSphereFail, 0},
        {"radius 20", 1, 20.0f, kCalSphereFail, 10},
        {"radius not a number", 1, std::nanf(""), kCalSphereFail, 10},
        {"sphere fit failed", 0, 45.0f, kCalSphereFail, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        cal_reset_collection();
        fit_calls = FitCalls{};
        scripted_sphere.result = c.sphere_result;
        scripted_sphere.radius = c.radius;
        hdi_out_ = {-1.0f, -1.0f, -1.0f};
        EXPECT_EQ(offer(kEven), c.code);
        EXPECT_EQ(algo_state.sample_count, c.kept);
        EXPECT_EQ(fit_calls.ellipsoid, c.code == kCalEllipseFail ? 1 : 0);
        // After code 4 the caller reads neither output; they are left alone.
        if (c.code == kCalSphereFail) {
            EXPECT_EQ(hdi_out_.x, -1.0f);
        }
        const CalDiagAttempt& d = cal_diag_last_attempt();
        EXPECT_EQ(d.code, c.code);
        EXPECT_EQ(d.kept, c.kept);
        EXPECT_EQ(d.sphere_result, c.sphere_result);
    }
}

// Half the capacity is sample_capacity * 0.5 truncated: 10 also at 21.
TEST_F(Driver, HalfOfAnOddCapacity) {
    algo_params.sample_capacity = 21;
    scripted_sphere.radius = 70.0f;
    const int counts[8] = {3, 3, 3, 3, 3, 2, 2, 2};
    EXPECT_EQ(offer(counts), kCalSphereFail);
    EXPECT_EQ(algo_state.sample_count, 11);
}

// Codes 5 and 6: the hard-iron output holds the sphere centre (not the candidate), the soft-iron
// output is untouched, drop_after_fail samples go, and collection goes on from the thinned buffer.
TEST_F(Driver, FailedEllipsoidOrGateLeaveTheSphereCentre) {
    struct Case {
        const char* why;
        int ellipsoid_result;
        const int (*counts)[8];
        int code;
        uint8_t gate;
    };
    const Case cases[] = {
        {"ellipsoid fit failed", 3, &kEven, kCalEllipseFail, kGateNotRun},
        {"gate refused", 0, &kOneOctant, kCalGateFail, kGateCoverage},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        cal_reset_collection();
        scripted_ellipsoid.result = c.ellipsoid_result;
        sfi_out_ = kIdentity3;
        hdi_out_ = {-1.0f, -1.0f, -1.0f};
        const float pitch_before = 10.0f;  // the last sample's pitch (20 samples: -10)
        EXPECT_EQ(offer(*c.counts), c.code);
        EXPECT_EQ(hdi_out_.x, kSphereCentre.x);
        EXPECT_EQ(hdi_out_.y, kSphereCentre.y);
        EXPECT_EQ(hdi_out_.z, kSphereCentre.z);
        EXPECT_TRUE(same(sfi_out_, kIdentity3));
        EXPECT_EQ(algo_state.fit_level, 0);
        EXPECT_EQ(algo_state.sample_count, 16);
        EXPECT_EQ(algo_state.last_pitch, -pitch_before);  // reference angles stay
        EXPECT_EQ(cal_diag_last_attempt().gate_check, c.gate);

        // The next accepted sample goes to index 16.
        const Vector3 next{kSphereCentre.x, kSphereCentre.y - 45.0f, kSphereCentre.z};
        const float o[3] = {0.0f, pitch_before, 0.0f};
        EXPECT_EQ(cal_update(next, o, sfi_out_, hdi_out_), kCalStored);
        EXPECT_EQ(algo_state.sample_count, 17);
        EXPECT_EQ(algo_state.samples_y[16], next.y);
    }
}

// At the smallest capacities drop_after_fail (capacity div 5) and, at 1, half the capacity are 0:
// a failed attempt keeps a full buffer, the next accepted sample lands just past it, and the next
// attempt runs on the same first samples again. The buffer never grows past capacity + 1 within a
// call, and sample_count is back at capacity when the call returns.
TEST_F(Driver, SmallestCapacitiesStayWithinTheBuffer) {
    scripted_ellipsoid.result = 2;
    for (int16_t rate : {int16_t{0}, int16_t{2}}) {
        SCOPED_TRACE(rate);
        algo_set_rate(rate);
        const int16_t capacity = algo_params.sample_capacity;
        ASSERT_EQ(capacity, rate == 0 ? 1 : 4);
        ASSERT_EQ(algo_state.drop_after_fail, 0);
        scripted_sphere.result = capacity == 1 ? 0 : 1;  // half of 1 is 0 as well
        const std::vector<Vector3> s = octant_samples::make(kEven, kSphereCentre);
        for (size_t i = 0; i < 12; ++i) {
            const float o[3] = {0.0f, (i % 2) ? -10.0f : 10.0f, 0.0f};
            const int code = cal_update(s[i], o, sfi_out_, hdi_out_);
            EXPECT_LE(algo_state.sample_count, capacity) << i;
            if (static_cast<int>(i) + 1 >= capacity) {
                EXPECT_EQ(code, capacity == 1 ? kCalSphereFail : kCalEllipseFail) << i;
                EXPECT_EQ(algo_state.sample_count, capacity) << i;
            }
        }
    }
}

// ---- The sample step ----

TEST_F(Driver, FullInstallationIsReportedAndRestartsTheCollection) {
    EXPECT_EQ(step(kEven), kCalSuccess);
    EXPECT_EQ(algo_state.accuracy, 3);
    EXPECT_TRUE(same(algo_state.sfi_array, scripted_ellipsoid.matrix));
    EXPECT_EQ(algo_state.hdi_array.x, 5.5f);
    EXPECT_EQ(algo_state.hdi_array.y, -3.25f);
    EXPECT_EQ(algo_state.sample_count, 0);
    EXPECT_EQ(installations_, 1);
    // The calibration in force, the one to save, is the one installed.
    Matrix3 m;
    Vector3 h;
    algo_get_calibration(m, h);
    EXPECT_TRUE(same(m, scripted_ellipsoid.matrix));
    EXPECT_EQ(h.y, -3.25f);

    const CalDiagEvent* e = cal_diag_event(cal_diag_event_count() - 1);
    ASSERT_NE(e, nullptr);
    ASSERT_EQ(e->kind, kCalDiagAttempt);
    EXPECT_EQ(e->attempt.change, kCalChangeFull);
    EXPECT_EQ(e->attempt.accuracy_before, 0);
    EXPECT_EQ(e->attempt.accuracy_after, 3);
    EXPECT_EQ(e->attempt.grade, 3);
}

// A candidate as good as the current accuracy is installed; accuracy keeps its value.
TEST_F(Driver, InstallationAtTheCurrentAccuracy) {
    algo_state.accuracy = 2;
    EXPECT_EQ(step(kGrade2), kCalSuccess);
    EXPECT_EQ(algo_state.fit_level, 2);
    EXPECT_EQ(algo_state.accuracy, 2);
    EXPECT_EQ(algo_state.hdi_array.z, 2.125f);
    EXPECT_TRUE(same(algo_state.sfi_array, scripted_ellipsoid.matrix));
    EXPECT_EQ(installations_, 1);
    EXPECT_EQ(algo_state.sample_count, 0);
}

// One below it is dropped, and its samples are gone all the same.
TEST_F(Driver, CandidateBelowTheCurrentAccuracyIsDropped) {
    algo_state.accuracy = 3;
    EXPECT_EQ(step(kGrade2), kCalSuccess);
    EXPECT_EQ(algo_state.fit_level, 2);
    EXPECT_EQ(algo_state.accuracy, 3);
    EXPECT_TRUE(same(algo_state.sfi_array, kIdentity3));
    EXPECT_EQ(algo_state.hdi_array.x, 0.0f);
    EXPECT_EQ(installations_, 0);
    EXPECT_EQ(algo_state.sample_count, 0);
    const CalDiagEvent* e = cal_diag_event(cal_diag_event_count() - 1);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->attempt.change, kCalChangeNone);
    EXPECT_EQ(e->attempt.accuracy_after, 3);
}

// While uncalibrated, the sphere centre of a failed ellipsoid fit or gate is installed alone:
// accuracy 1, matrix unchanged, not reported for saving, no accuracy estimate, no restart.
TEST_F(Driver, OffsetOnlyInstallation) {
    for (int code : {kCalEllipseFail, kCalGateFail}) {
        SCOPED_TRACE(code);
        SetUp();
        scripted_ellipsoid.result = code == kCalEllipseFail ? 2 : 0;
        std::vector<Vector3> s =
            octant_samples::make(code == kCalEllipseFail ? kEven : kOneOctant, kSphereCentre);
        const std::vector<Vector3> last{s.back()};
        s.pop_back();
        step(s);
        algo_state.norm_count_1 = 5;  // estimate_accuracy would clear it at accuracy 0
        // The 20th sample (roll -10, as the odd ones of step()).
        Vector3 m = last[0];
        EXPECT_EQ(algo_process({-0.17364818f, 0.0f, 0.98480775f}, m), kStepProcessed);
        EXPECT_EQ(cal_diag_last_attempt().code, code);
        EXPECT_EQ(algo_state.accuracy, 1);
        EXPECT_EQ(algo_state.hdi_array.x, kSphereCentre.x);
        EXPECT_EQ(algo_state.hdi_array.y, kSphereCentre.y);
        EXPECT_EQ(algo_state.hdi_array.z, kSphereCentre.z);
        EXPECT_TRUE(same(algo_state.sfi_array, kIdentity3));
        EXPECT_EQ(installations_, 0);
        EXPECT_EQ(algo_state.norm_count_1, 5);
        EXPECT_EQ(algo_state.sample_count, 16);
        const CalDiagEvent* e = cal_diag_event(cal_diag_event_count() - 1);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->attempt.change, kCalChangeOffset);
        EXPECT_EQ(e->attempt.accuracy_before, 0);
        EXPECT_EQ(e->attempt.accuracy_after, 1);
    }
}

TEST_F(Driver, FailedAttemptOnceCalibratedChangesNothing) {
    algo_state.accuracy = 1;
    algo_state.hdi_array = {1.0f, 1.0f, 1.0f};
    scripted_ellipsoid.result = 2;
    EXPECT_EQ(step(kEven), kCalEllipseFail);
    EXPECT_EQ(algo_state.accuracy, 1);
    EXPECT_EQ(algo_state.hdi_array.x, 1.0f);
    EXPECT_EQ(algo_state.sample_count, 16);
}

// A level change by estimate_accuracy empties the collection in the same step.
TEST_F(Driver, AccuracyChangeRestartsTheCollection) {
    algo_state.accuracy = 3;
    std::vector<Vector3> s = octant_samples::make(kEven, kSphereCentre);
    s.resize(3);
    step(s);
    ASSERT_EQ(algo_state.sample_count, 3);
    ASSERT_EQ(algo_state.accuracy, 3);
    // A field of 1000 uT at the attitude of the last sample: refused by the tilt test, so only
    // the accuracy change can empty the collection.
    for (int i = 0; i < 40 && algo_state.accuracy == 3; ++i) {
        Vector3 m{0.0f, 1000.0f, 0.0f};
        algo_process({0.17364818f, 0.0f, 0.98480775f}, m);
        if (algo_state.accuracy == 3) {
            ASSERT_EQ(algo_state.sample_count, 3);
        }
    }
    EXPECT_EQ(algo_state.accuracy, 0);
    EXPECT_EQ(algo_state.sample_count, 0);
    const CalDiagEvent* e = cal_diag_event(cal_diag_event_count() - 1);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->kind, kCalDiagAccuracy);
    EXPECT_EQ(e->accuracy.before, 3);
    EXPECT_EQ(e->accuracy.after, 0);
}

// ---- Diagnostics ----

// The fit-quality figure is of the last fit that gave a centre and a radius: RMS of the corrected
// samples' radii (44 and 46 around the sphere centre, in turn) from that fit's radius.
TEST_F(Driver, TheResidualIsOfTheLastFitThatRan) {
    const struct {
        const char* name;
        int sphere_result;
        float sphere_radius;
        int ellipsoid_result;
        const int (&counts)[8];
        int code;
        uint8_t fit;
        float residual;  // -1: none
        float radius;
    } cases[] = {
        {"sphere fit failed", 0, 45.0f, 0, kEven, kCalSphereFail, kResidualNone, -1.0f, 0.0f},
        {"sphere radius implausible", 1, 70.0f, 0, kEven, kCalSphereFail, kResidualSphere,
         25.019992f, 70.0f},
        {"ellipsoid fit failed", 1, 45.0f, 2, kEven, kCalEllipseFail, kResidualSphere, 1.0f,
         45.0f},
        {"accepted", 1, 45.0f, 0, kEven, kCalSuccess, kResidualCandidate, 1.4142135f, 44.0f},
        {"refused by the gate", 1, 45.0f, 0, kOneOctant, kCalGateFail, kResidualCandidate,
         1.4142135f, 44.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        scripted_sphere.result = c.sphere_result;
        scripted_sphere.radius = c.sphere_radius;
        scripted_ellipsoid.result = c.ellipsoid_result;
        scripted_ellipsoid.centre = Vector3{};
        scripted_ellipsoid.matrix = kIdentity3;
        scripted_ellipsoid.radius = 44.0f;
        EXPECT_EQ(offer(c.counts), c.code);
        const CalDiagAttempt& a = cal_diag_last_attempt();
        EXPECT_EQ(a.residual_fit, c.fit);
        EXPECT_NEAR(a.residual, c.residual, 1e-4f);
        EXPECT_EQ(a.fit_radius, c.radius);
        EXPECT_EQ(a.radius_accept_min, 25.0f);
        EXPECT_EQ(a.radius_accept_max, 60.0f);
    }
}

// The published event holds what the text form of compass-replay --events shows (the text
// itself is tested with the host tools, tools/diag).
TEST_F(Driver, OneEventPerAttempt) {
    scripted_sphere.radius = 45.5f;
    scripted_ellipsoid.radius = 45.25f;
    EXPECT_EQ(step(kOneOctant), kCalGateFail);
    ASSERT_EQ(cal_diag_event_count(), 1u);
    const CalDiagEvent* e = cal_diag_event(0);
    ASSERT_NE(e, nullptr);
    ASSERT_EQ(e->kind, kCalDiagAttempt);
    const CalDiagAttempt& a = e->attempt;
    EXPECT_EQ(a.code, kCalGateFail);
    EXPECT_EQ(a.n, 20);
    EXPECT_EQ(a.kept, 16);
    EXPECT_EQ(a.sphere_result, 1);
    EXPECT_EQ(a.sphere_radius, 45.5f);
    EXPECT_EQ(a.ellipsoid_result, 0);
    EXPECT_EQ(a.candidate_centre.x, 5.5f);
    EXPECT_EQ(a.candidate_centre.y, -3.25f);
    EXPECT_EQ(a.candidate_centre.z, 2.125f);
    EXPECT_EQ(a.gate_check, kGateCoverage);
    EXPECT_EQ(a.octants[0], 20);
    EXPECT_EQ(a.largest, 20);
    EXPECT_EQ(a.filled, 1);
    EXPECT_EQ(a.fill_threshold, 2);
    EXPECT_EQ(a.change, kCalChangeOffset);
    EXPECT_EQ(a.accuracy_before, 0);
    EXPECT_EQ(a.accuracy_after, 1);
    EXPECT_EQ(cal_diag_last_refused().code, kCalGateFail);
    EXPECT_EQ(cal_diag_counts().attempts[kCalGateFail], 1u);

    // A refused check with a bound names the element, its value and the bound.
    cal_reset_collection();
    scripted_ellipsoid.matrix.m[3] = 0.09f;
    EXPECT_EQ(step(kEven), kCalGateFail);
    e = cal_diag_event(cal_diag_event_count() - 1);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->attempt.gate_check, kGateMatrixMax);
    EXPECT_EQ(e->attempt.gate_element, 3);
    EXPECT_EQ(e->attempt.gate_value, 0.09f);
    EXPECT_EQ(e->attempt.gate_bound, 0.085f);
    EXPECT_EQ(e->attempt.change, kCalChangeNone);
    EXPECT_EQ(cal_diag_counts().attempts[kCalGateFail], 2u);
    EXPECT_EQ(cal_diag_counts().installed, 0u);
}

TEST_F(Driver, EventRingKeepsTheLatest) {
    for (int i = 0; i < 20; ++i) cal_diag_publish_accuracy(3, 1, kAccuracyBand1, 70.0f, 31);
    EXPECT_EQ(cal_diag_event_count(), 20u);
    EXPECT_EQ(cal_diag_event(3), nullptr);   // overwritten
    EXPECT_EQ(cal_diag_event(20), nullptr);  // not yet published
    ASSERT_NE(cal_diag_event(4), nullptr);
    EXPECT_EQ(cal_diag_event(4)->seq, 4u);
    EXPECT_EQ(cal_diag_event(19)->seq, 19u);
}

}  // namespace
