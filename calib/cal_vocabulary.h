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
// The obstacles and the checks that refuse an attempt also say what a person holding the device
// can do about them (the advice), so that every tool and the daemon end the same sentence the
// same way. The checks of a whole run (the simulator's Android compatibility checks, the
// mounting check, the accuracy a gate requires) and where the calibration in force came from
// are items too, so that --check, the report and the JSON name them alike.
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
    kCalibration,     // where the calibration in force at the end came from (CalSource)
    kRunCheck,        // a check of a whole run, as --check applies it (RunCheck)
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
    kObstacleLayout = 11,        // the magnetometer's layout looks wrong (the tools' mounting
                                 // check; the counts alone cannot tell)
};

// Where the calibration in force at the end of a run came from.
enum CalSource : uint8_t {
    kSourceIdentity = 0,   // none: the identity matrix and a zero offset
    kSourceFile = 1,       // loaded from the calibration file at start-up, nothing installed since
    kSourceOffset = 2,     // the offset alone, a refused attempt's sphere centre
    kSourceInstalled = 3,  // a full calibration installed during the run
};

// The checks of a whole run. A check whose figure a run does not have (no calibration, no
// still stretch, too little tilt) is not evaluated; --check reports it, and fails on it only
// when asked to.
enum RunCheck : uint8_t {
    kCheckRecordRate = 1,   // records per second against the rate requested
    kCheckGaps = 2,         // gaps between records
    kCheckFirstRecord = 3,  // the first record after the sensor opens
    kCheckFieldError = 4,   // the calibrated field strength against the true one (needs truth)
    kCheckStillNoise = 5,   // the field's noise while lying still (needs truth)
    kCheckMounting = 6,     // the angle between gravity and the field as the device turns
    kCheckAccuracy = 7,     // the accuracy reached against the level --require-accuracy asks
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
    // Obstacles and the checks that refuse an attempt: what a person holding the device can do
    // ("" for the others).
    const char* advice = "";
};

// In the description of a check with an element (the two soft-iron bounds), the word "element"
// stands for the element's name (cal_matrix_element_name).
//
// The advice of the checks that refuse an attempt; every gate check of a kind shares one.
inline constexpr char kAdviceFigure8[] =
    "turn the device through a slow figure-8 in the air, so that it points in every direction";
inline constexpr char kAdviceDistorted[] =
    "move away from magnets and metal (a magnetic case, a mount, a speaker) and turn it through "
    "a figure-8 again; if it persists, check the driver's scale per count and layout";
inline constexpr char kAdviceNoSphere[] =
    "keep the device away from magnets and metal while it turns through a figure-8; a field "
    "that changes as it turns is no earth field";
inline constexpr char kAdviceLayout[] =
    "check the layout the magnetometer's driver reports (MSENSOR_LAYOUT_QUERY) against how the "
    "chip sits on the board";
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
    {CalTermKind::kRestart, kRestartStartup, "start-up",
     "a rate handed to the algorithm before the collection's first sample (the first cycle, the "
     "sensor's opening): it restarts nothing and is not counted as a restart",
     "", ""},

    {CalTermKind::kSphereCheck, kSphereCheckFit, "sphere-fit", "sphere fit failed", "", "",
     kAdviceFigure8},
    {CalTermKind::kSphereCheck, kSphereCheckRadius, "sphere-radius", "sphere radius implausible",
     "outside", "radius_min..radius_max",
     "a field of that strength is no earth field: check the driver's scale per count (likely "
     "when every radius is a like multiple of the nominal field), and move away from magnets "
     "and metal"},

    {CalTermKind::kGateCheck, kGateNotRun, "not-run", "the attempt ended before the gate", "", ""},
    {CalTermKind::kGateCheck, kGatePassed, "passed", "every check held", "", ""},
    {CalTermKind::kGateCheck, kGateCount, "count", "no samples", "<=", "0", kAdviceFigure8},
    {CalTermKind::kGateCheck, kGateCentre, "centre", "centre beyond the range limit", "beyond",
     "range_limit",
     "the hard-iron offset lies beyond the sensor's range: move the device away from magnets, or "
     "check the driver's scale per count"},
    {CalTermKind::kGateCheck, kGateMatrixMax, "matrix-max", "soft-iron element above its bound",
     ">",
     "the element's upper bound (sfi_xx_max, sfi_yy_max, sfi_zz_max, sfi_yx_max, sfi_zx_max, "
     "sfi_zy_max)", kAdviceDistorted},
    {CalTermKind::kGateCheck, kGateMatrixMin, "matrix-min", "soft-iron element below its bound",
     "<",
     "the element's lower bound (sfi_xx_min, sfi_yy_min, sfi_zz_min, sfi_yx_min, sfi_zx_min, "
     "sfi_zy_min)", kAdviceDistorted},
    {CalTermKind::kGateCheck, kGateMatrixZero, "matrix-zero", "matrix not lower-triangular", "!=",
     "0 (the elements xy, xz, yz)", kAdviceDistorted},
    {CalTermKind::kGateCheck, kGateRadiusMax, "radius-max",
     "a calibrated radius above the maximum", ">", "radius_max", kAdviceNoSphere},
    {CalTermKind::kGateCheck, kGateRadiusMin, "radius-min",
     "a calibrated radius below the minimum", "<", "radius_min", kAdviceNoSphere},
    {CalTermKind::kGateCheck, kGateRadiusSpread, "radius-spread",
     "calibrated radii spread too wide", ">", "radius_spread_max", kAdviceNoSphere},
    {CalTermKind::kGateCheck, kGateFitAboveMax, "fit-above-largest",
     "fitted radius outside the sample radii", ">", "the largest calibrated radius",
     kAdviceNoSphere},
    {CalTermKind::kGateCheck, kGateFitBelowMin, "fit-below-smallest",
     "fitted radius outside the sample radii", "<", "the smallest calibrated radius",
     kAdviceNoSphere},
    {CalTermKind::kGateCheck, kGateCoverage, "coverage", "too few octants covered", "",
     "no grade row holds for the octant counts",
     "turn the device through a figure-8 that points it in every direction, so that more octants "
     "are covered"},

    {CalTermKind::kOutcome, kCalSuccess, "success", "a candidate passed every check and was graded",
     "", ""},
    {CalTermKind::kOutcome, kCalSphereFail, "sphere-failed",
     "the sphere stage refused the attempt (sphere-fit or sphere-radius)", "", ""},
    {CalTermKind::kOutcome, kCalEllipseFail, "ellipsoid-failed", "ellipsoid fit failed", "", "",
     kAdviceFigure8},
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
     "", "",
     "open the orientation sensor (start an app that shows the compass) and check that both "
     "drivers answer their sample commands"},
    {CalTermKind::kObstacle, kObstacleNotGraded, "not-graded",
     "attempts succeeded, but none graded as high as the accuracy already held", "", "",
     "keep turning the device through a figure-8, pointing it in every direction, until an "
     "attempt is graded higher"},
    {CalTermKind::kObstacle, kObstacleAllRefused, "all-refused", "every attempt was refused", "",
     "", "what the check that refused the latest attempt advises"},
    {CalTermKind::kObstacle, kObstacleOutOfRange, "out-of-range", "the field was out of range", "",
     "",
     "move the device away from magnets and metal; if the field stays out of range, check the "
     "driver's scale per count"},
    {CalTermKind::kObstacle, kObstaclePauses, "pauses",
     "the collection was restarted by pauses between cycles", "", "",
     "have the platform ask for a delay of 200 ms or less while the device calibrates"},
    {CalTermKind::kObstacle, kObstacleRateChanges, "rate-changes",
     "the collection was restarted by rate changes", "", "",
     "keep the requested delay steady while the device calibrates"},
    {CalTermKind::kObstacle, kObstacleTooSlow, "too-slow", "the device turned too slowly", "", "",
     "turn the device faster, about a turn a second, through a figure-8"},
    {CalTermKind::kObstacle, kObstacleBarelyTilted, "barely-tilted", "the device barely tilted",
     "", "",
     "tilt the device while it turns: trace a figure-8 in the air instead of turning it flat"},
    {CalTermKind::kObstacle, kObstacleBarelyChanged, "barely-changed", "the field barely changed",
     "", "",
     "turn the device through a figure-8; a field that never changes as it turns means a stuck "
     "sensor or a driver that repeats one sample"},
    {CalTermKind::kObstacle, kObstacleRunEnded, "run-ended", "the run ended first", "", "",
     "keep turning the device through a figure-8 for a few seconds longer"},
    {CalTermKind::kObstacle, kObstacleLayout, "layout",
     "the magnetometer's layout looks inconsistent with the accelerometer's", "", "",
     kAdviceLayout},

    {CalTermKind::kCalibration, kSourceIdentity, "identity",
     "none: the identity matrix and a zero offset", "", ""},
    {CalTermKind::kCalibration, kSourceFile, "file",
     "the calibration stored in the file, loaded at start-up and in force from the start", "",
     ""},
    {CalTermKind::kCalibration, kSourceOffset, "offset",
     "the hard-iron offset alone, the sphere centre of a refused attempt", "", ""},
    {CalTermKind::kCalibration, kSourceInstalled, "installed",
     "a full calibration installed during the run", "", ""},

    {CalTermKind::kRunCheck, kCheckRecordRate, "record-rate",
     "the record rate, as a share of the rate requested", "outside", "90..220 %"},
    {CalTermKind::kRunCheck, kCheckGaps, "gaps", "gaps longer than 1.8 periods between records",
     ">", "1 % of the records, at most 10"},
    {CalTermKind::kRunCheck, kCheckFirstRecord, "first-record",
     "the first record after the sensor opens", ">", "400 ms + 2 periods"},
    {CalTermKind::kRunCheck, kCheckFieldError, "field-error",
     "the mean calibrated field strength against the true one, once calibrated", ">", "15 uT"},
    {CalTermKind::kRunCheck, kCheckStillNoise, "still-noise",
     "the standard deviation per field axis while the device lies still", ">", "1.5 uT"},
    {CalTermKind::kRunCheck, kCheckMounting, "mounting",
     "the spread of the angle between gravity and the field as the device turns, in the layout "
     "reported",
     ">", "1.5 times that of the best-fitting layout + 1 degree",
     kAdviceLayout},
    {CalTermKind::kRunCheck, kCheckAccuracy, "accuracy",
     "the highest accuracy reached, against the level --require-accuracy asks", "<",
     "the level required"},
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
        case CalTermKind::kCalibration: return "calibration";
        case CalTermKind::kRunCheck: return "run check";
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

