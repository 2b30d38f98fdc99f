// calib/cal_vocabulary.h - the one vocabulary of the calibration diagnostics.
//
// Every word the diagnostics use for what happened to a sample or an attempt is defined here,
// once: each refusal of a sample, restart of the collection, stage and check of an attempt,
// outcome, installation, cause of an accuracy change and obstacle has a stable code (the value
// the diagnostics record holds, calib/cal_diag.h), a name (lower case, words joined by '-') and
// a short description. The events and counts of the tools (tools/diag/cal_diag_text.h),
// compass-sim's report and plot, and compassd's diagnostics block (service/diag_log.h) take
// their words from this table; docs/tools-reference.md ("The vocabulary") lists it, and a test
// holds the page to it (tests/calib/test_vocabulary.cpp).
//
// The table is constant data (nothing is allocated, nothing changes at run time), so the daemon
// can use it as freely as the tools. A code never changes meaning: a new item gets a new code.
#pragma once

#include <cstddef>
#include <cstdint>

#include "calib/cal_collect.h"
#include "calib/cal_diag.h"

enum class CalTermKind : uint8_t {
    kRefusal,         // why a sample did not join the collection (CalDiagRefusal)
    kRestart,         // what restarted the collection from empty (CalDiagRestart)
    kSphereCheck,     // the sphere stage of an attempt (CalSphereCheck)
    kGateCheck,       // a check of the quality gate (CalDiagGateCheck)
    kOutcome,         // what an attempt came to (CalResult 0, 4, 5, 6)
    kInstallation,    // what the sample step installed of an attempt (CalDiagChange)
    kAccuracyCause,   // why estimate_accuracy changed the level (CalDiagAccuracyCause)
    kObstacle,        // what kept a run from calibrating (CalObstacle)
};

// The two ways the sphere stage ends an attempt with kCalSphereFail (an attempt's
// sphere_result tells them apart: 0 the fit failed, 1 it succeeded and the radius did not hold).
enum CalSphereCheck : uint8_t {
    kSphereCheckFit = 1,     // fit_sphere failed
    kSphereCheckRadius = 2,  // the radius lay outside radius_min..radius_max
};

// The main obstacle to a calibration over a run, from the diagnostics' counts (the tools'
// cal_diag_obstacle says which applies and words it as a sentence).
enum CalObstacle : uint8_t {
    kObstacleNone = 0,           // a calibration was installed
    kObstacleNoSample = 1,       // no sample reached the calibration
    kObstacleNotGraded = 2,      // attempts succeeded, none graded high enough to install
    kObstacleAllRefused = 3,     // every attempt was refused
    kObstacleOutOfRange = 4,     // most samples refused by the range test
    kObstaclePauses = 5,         // restarts by pauses kept the collection small
    kObstacleRateChanges = 6,    // restarts by rate changes kept the collection small
    kObstacleTooSlow = 7,        // restarts after refusals in a row
    kObstacleBarelyTilted = 8,   // the tilt test refused most samples
    kObstacleBarelyChanged = 9,  // the spacing test refused most samples
    kObstacleRunEnded = 10,      // the run ended before the collection was full
};

struct CalTerm {
    CalTermKind kind;
    uint8_t code;             // the item's value in its enum
    const char* name;
    const char* description;
    // Checks only (sphere and gate): how a refused value stands to the bound it failed
    // (">" means the value was above the bound; "" where the events show no value), and the
    // bound, as a parameter of the algorithm or what the value was compared with.
    const char* relation;
    const char* bound;
};

// In the description of a check with an element (the two soft-iron bounds), the word "element"
// stands for the element's name (cal_matrix_element_name).
inline constexpr CalTerm kCalTerms[] = {
    {CalTermKind::kRefusal, kRefusalNone, "none", "no sample was refused yet", "", ""},
    {CalTermKind::kRefusal, kRefusalTilt, "tilt",
     "the tilt test: pitch plus roll changed less than tilt_step_min since the last stored sample",
     "", ""},
    {CalTermKind::kRefusal, kRefusalSpacing, "spacing",
     "the spacing test: closer than sample_spacing_min to a sample already held", "", ""},
    {CalTermKind::kRefusal, kRefusalRange, "range",
     "the range test: a field component beyond range_limit (refused before the collection)", "",
     ""},

    {CalTermKind::kRestart, kRestartPause, "pause",
     "more than 200 ms between two cycles of the service", "", ""},
    {CalTermKind::kRestart, kRestartRate, "rate", "a new rate", "", ""},
    {CalTermKind::kRestart, kRestartRefusals, "refusals",
     "sample_capacity + 2 samples refused in a row", "", ""},

    {CalTermKind::kSphereCheck, kSphereCheckFit, "sphere-fit", "sphere fit failed", "", ""},
    {CalTermKind::kSphereCheck, kSphereCheckRadius, "sphere-radius", "sphere radius implausible",
     "outside", "radius_min..radius_max"},

    {CalTermKind::kGateCheck, kGateNotRun, "not-run", "the attempt ended before the gate", "", ""},
    {CalTermKind::kGateCheck, kGatePassed, "passed", "every check held", "", ""},
    {CalTermKind::kGateCheck, kGateCount, "count", "no samples", "<=", "0"},
    {CalTermKind::kGateCheck, kGateCentre, "centre", "centre beyond the range limit", "beyond",
     "range_limit"},
    {CalTermKind::kGateCheck, kGateMatrixMax, "matrix-max", "soft-iron element above its bound",
     ">",
     "the element's upper bound (sfi_xx_max, sfi_yy_max, sfi_zz_max, sfi_yx_max, sfi_zx_max, "
     "sfi_zy_max)"},
    {CalTermKind::kGateCheck, kGateMatrixMin, "matrix-min", "soft-iron element below its bound",
     "<",
     "the element's lower bound (sfi_xx_min, sfi_yy_min, sfi_zz_min, sfi_yx_min, sfi_zx_min, "
     "sfi_zy_min)"},
    {CalTermKind::kGateCheck, kGateMatrixZero, "matrix-zero", "matrix not lower-triangular", "!=",
     "0 (the elements xy, xz, yz)"},
    {CalTermKind::kGateCheck, kGateRadiusMax, "radius-max",
     "a calibrated radius above the maximum", ">", "radius_max"},
    {CalTermKind::kGateCheck, kGateRadiusMin, "radius-min",
     "a calibrated radius below the minimum", "<", "radius_min"},
    {CalTermKind::kGateCheck, kGateRadiusSpread, "radius-spread",
     "calibrated radii spread too wide", ">", "radius_spread_max"},
    {CalTermKind::kGateCheck, kGateFitAboveMax, "fit-above-largest",
     "fitted radius outside the sample radii", ">", "the largest calibrated radius"},
    {CalTermKind::kGateCheck, kGateFitBelowMin, "fit-below-smallest",
     "fitted radius outside the sample radii", "<", "the smallest calibrated radius"},
    {CalTermKind::kGateCheck, kGateCoverage, "coverage", "too few octants covered", "",
     "no grade row holds for the octant counts"},

    {CalTermKind::kOutcome, kCalSuccess, "success", "a candidate passed every check and was graded",
     "", ""},
    {CalTermKind::kOutcome, kCalSphereFail, "sphere-failed",
     "the sphere stage refused the attempt (sphere-fit or sphere-radius)", "", ""},
    {CalTermKind::kOutcome, kCalEllipseFail, "ellipsoid-failed", "ellipsoid fit failed", "", ""},
    {CalTermKind::kOutcome, kCalGateFail, "gate-refused", "refused by the gate", "", ""},

    {CalTermKind::kInstallation, kCalChangeNone, "none", "nothing installed", "", ""},
    {CalTermKind::kInstallation, kCalChangeFull, "full",
     "the candidate's matrix and offset installed and saved", "", ""},
    {CalTermKind::kInstallation, kCalChangeOffset, "offset",
     "only the sphere centre installed, while the accuracy was 0", "", ""},

    {CalTermKind::kAccuracyCause, kAccuracyTooStrong, "too-strong",
     "field strength above norm_max: level 0 at once", "", ""},
    {CalTermKind::kAccuracyCause, kAccuracyBand1, "band-1",
     "field strength outside band 1 for longer than norm_hold_1: level 1", "", ""},
    {CalTermKind::kAccuracyCause, kAccuracyBand2, "band-2",
     "field strength outside band 2 for longer than norm_hold_2: level 2", "", ""},

    {CalTermKind::kObstacle, kObstacleNone, "none", "a calibration was installed", "", ""},
    {CalTermKind::kObstacle, kObstacleNoSample, "no-sample", "no sample reached the calibration",
     "", ""},
    {CalTermKind::kObstacle, kObstacleNotGraded, "not-graded",
     "attempts succeeded, but none graded as high as the accuracy already held", "", ""},
    {CalTermKind::kObstacle, kObstacleAllRefused, "all-refused", "every attempt was refused", "",
     ""},
    {CalTermKind::kObstacle, kObstacleOutOfRange, "out-of-range", "the field was out of range", "",
     ""},
    {CalTermKind::kObstacle, kObstaclePauses, "pauses",
     "the collection was restarted by pauses between cycles", "", ""},
    {CalTermKind::kObstacle, kObstacleRateChanges, "rate-changes",
     "the collection was restarted by rate changes", "", ""},
    {CalTermKind::kObstacle, kObstacleTooSlow, "too-slow", "the device turned too slowly", "", ""},
    {CalTermKind::kObstacle, kObstacleBarelyTilted, "barely-tilted", "the device barely tilted",
     "", ""},
    {CalTermKind::kObstacle, kObstacleBarelyChanged, "barely-changed", "the field barely changed",
     "", ""},
    {CalTermKind::kObstacle, kObstacleRunEnded, "run-ended", "the run ended first", "", ""},
};

inline constexpr size_t kCalTermCount = sizeof kCalTerms / sizeof kCalTerms[0];

// The kind in words ("refusal", "gate check", ...), as the documentation's table names it.
constexpr const char* cal_term_kind_name(CalTermKind kind) {
    switch (kind) {
        case CalTermKind::kRefusal: return "refusal";
        case CalTermKind::kRestart: return "restart";
        case CalTermKind::kSphereCheck: return "sphere check";
        case CalTermKind::kGateCheck: return "gate check";
        case CalTermKind::kOutcome: return "outcome";
        case CalTermKind::kInstallation: return "installation";
        case CalTermKind::kAccuracyCause: return "accuracy cause";
        case CalTermKind::kObstacle: return "obstacle";
    }
    return "";
}

// The item of a kind and code, or nullptr when there is none.
constexpr const CalTerm* cal_term(CalTermKind kind, int code) {
    for (const CalTerm& t : kCalTerms) {
        if (t.kind == kind && t.code == code) return &t;
    }
    return nullptr;
}

// Its name and its description, or fallback when there is no such item.
constexpr const char* cal_term_name(CalTermKind kind, int code, const char* fallback) {
    const CalTerm* t = cal_term(kind, code);
    return t != nullptr ? t->name : fallback;
}
constexpr const char* cal_term_description(CalTermKind kind, int code, const char* fallback) {
    const CalTerm* t = cal_term(kind, code);
    return t != nullptr ? t->description : fallback;
}

// The names of the soft-iron matrix's elements by index (row-major): "xx", "xy", ... "zz";
// nullptr outside 0..8.
constexpr const char* cal_matrix_element_name(int element) {
    constexpr const char* kNames[9] = {"xx", "xy", "xz", "yx", "yy", "yz", "zx", "zy", "zz"};
    return element >= 0 && element < 9 ? kNames[element] : nullptr;
}

// The sphere check that ended an attempt of code kCalSphereFail, from its sphere_result.
constexpr CalSphereCheck cal_sphere_check(int8_t sphere_result) {
    return sphere_result != 0 ? kSphereCheckRadius : kSphereCheckFit;
}

// Each item once: no kind holds a code or a name twice.
constexpr bool cal_terms_unique() {
    for (size_t i = 0; i < kCalTermCount; ++i) {
        for (size_t j = i + 1; j < kCalTermCount; ++j) {
            if (kCalTerms[i].kind != kCalTerms[j].kind) continue;
            if (kCalTerms[i].code == kCalTerms[j].code) return false;
            const char* a = kCalTerms[i].name;
            const char* b = kCalTerms[j].name;
            while (*a != '\0' && *a == *b) {
                ++a;
                ++b;
            }
            if (*a == *b) return false;
        }
    }
    return true;
}
static_assert(cal_terms_unique(), "a code or a name given twice within one kind");
