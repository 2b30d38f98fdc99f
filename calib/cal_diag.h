// calib/cal_diag.h - what the background calibration did, for tools and integrators.
//
// The question integrators ask most about a self-calibrating compass is "why does it not
// calibrate?". This record answers it without changing any behaviour: the calibration code fills
// a working record during every attempt (sphere fit, ellipsoid fit, quality gate), the sample step
// adds what it then did with the candidate and publishes it as an event, and estimate_accuracy
// publishes an event for every change of level it makes. Nothing here is read back by the
// algorithm, and nothing is allocated: events go into a small ring of the most recent ones.
//
// Besides the events, the record counts why samples were not collected (the tilt test, the
// spacing test, the range test, restarts of the collection) and how far the collection got, so
// that a run which never attempted a calibration still says what stood in its way.
//
// Reading it from a tool, after each algo_process call (the text forms are host-side, in
// tools/diag/cal_diag_text.h):
//
//     static uint32_t seen = 0;
//     char line[512];
//     for (; seen < cal_diag_event_count(); ++seen) {
//         const CalDiagEvent* e = cal_diag_event(seen);
//         if (e != nullptr && cal_diag_format(*e, sample_index, line, sizeof line) >= 0)
//             fprintf(events_file, "%s\n", line);
//     }
//
// One sample step publishes at most two events (an attempt, then an accuracy change), so a ring of
// kCalDiagRing events never loses one when it is polled after every step.
//
// The names and descriptions of the codes below (and of the attempts' outcomes, CalResult) are
// in one table, calib/cal_vocabulary.h.
#pragma once

#include <cstddef>
#include <cstdint>

#include "calib/cal_collect.h"
#include "core/types.h"

enum CalDiagKind : uint8_t {
    kCalDiagAttempt = 1,   // a calibration attempt ran (cal_result_is_attempt codes)
    kCalDiagAccuracy = 2,  // estimate_accuracy changed the level
};

// The first check of the quality gate that refused a candidate, in the order the gate runs them.
enum CalDiagGateCheck : uint8_t {
    kGateNotRun = 0,     // the attempt ended before the gate
    kGatePassed,         // accepted with a grade 1..3
    kGateCount,          // n <= 0
    kGateCentre,         // |centre[element]| > range_limit (element 0..2 = x, y, z)
    kGateMatrixMax,      // matrix[element] above its upper bound
    kGateMatrixMin,      // matrix[element] below its lower bound
    kGateMatrixZero,     // matrix[element] (1, 2 or 5) not exactly zero
    kGateRadiusMax,      // largest calibrated sample radius > radius_max
    kGateRadiusMin,      // smallest calibrated sample radius < radius_min
    kGateRadiusSpread,   // largest - smallest > radius_spread_max
    kGateFitAboveMax,    // fitted radius above the largest calibrated sample radius
    kGateFitBelowMin,    // fitted radius below the smallest calibrated sample radius
    kGateCoverage,       // no grade row holds for the octant counts
};

// What the sample step did with the attempt's result.
enum CalDiagChange : uint8_t {
    kCalChangeNone = 0,
    kCalChangeFull = 1,    // new matrix and offset installed and saved
    kCalChangeOffset = 2,  // only the sphere centre installed (accuracy was 0)
};

// Why estimate_accuracy changed the level.
enum CalDiagAccuracyCause : uint8_t {
    kAccuracyTooStrong = 1,  // field strength above norm_max: level 0 at once
    kAccuracyBand1 = 2,      // norm_count_1 passed norm_hold_1: level 1
    kAccuracyBand2 = 3,      // norm_count_2 passed norm_hold_2: level 2
};

// Which fit an attempt's residual describes: the last one that gave a centre and a radius.
enum CalDiagResidualFit : uint8_t {
    kResidualNone = 0,       // the sphere fit failed: no figure
    kResidualSphere = 1,     // the sphere (its radius implausible, or the ellipsoid fit failed)
    kResidualCandidate = 2,  // the candidate: sphere centre + correction, matrix, radius
};

struct CalDiagAttempt {
    int16_t code = 0;       // CalResult of the attempt: kCalSuccess, kCalSphereFail, ...
    int16_t n = 0;          // samples in the attempt (sample_capacity)
    int16_t kept = 0;       // sample_count when cal_update returned (0 after success)

    int8_t sphere_result = 0;   // fit_sphere result (1 ok)
    Vector3 sphere_centre;      // uT; as written by fit_sphere (0 when it wrote none)
    float sphere_radius = 0.0f;

    int8_t ellipsoid_result = -1;  // fit_ellipsoid result; -1 when it did not run
    Vector3 ellipsoid_centre;      // uT; centre correction relative to the sphere centre

    Vector3 candidate_centre;   // uT; sphere centre + correction
    Matrix3 candidate_matrix;   // as written by fit_ellipsoid (zero where it wrote nothing)
    float candidate_radius = 0.0f;

    uint8_t gate_check = kGateNotRun;
    int8_t gate_element = -1;   // centre component or matrix element of a bound check, else -1
    float gate_value = 0.0f;    // the value that failed the check (count checks: largest count)
    float gate_bound = 0.0f;    // the bound it failed
    float radius_seen_max = 0.0f;  // uT; calibrated sample radii, when the gate got that far
    float radius_seen_min = 0.0f;
    int16_t octants[8] = {};
    int16_t largest = 0;
    int16_t second = 0;
    int16_t filled = 0;
    int16_t fill_threshold = 0;
    int16_t grade = 0;          // fit_level written by the gate

    uint8_t change = kCalChangeNone;
    int16_t accuracy_before = 0;
    int16_t accuracy_after = 0;

    // How well the attempt's last fit matches its samples, a figure a person can compare across
    // attempts and devices: the root mean square of |u_i| - radius over the n samples, where u_i
    // is sample i corrected by that fit (sphere: s_i - centre; ellipsoid: matrix (s_i - centre),
    // as the gate corrects them), and the fitted radius against the radii an attempt accepts.
    // The golden tests' fingerprint of this record leaves these fields out: it was taken before
    // they existed, and an unchanged fingerprint shows that working them out changed nothing.
    uint8_t residual_fit = kResidualNone;  // CalDiagResidualFit: which fit the figure is of
    float residual = -1.0f;      // uT; -1 with kResidualNone
    float fit_radius = 0.0f;     // uT; that fit's radius (sphere_radius or candidate_radius)
    float radius_accept_min = 0.0f;  // uT; radius_min, radius_max of the attempt
    float radius_accept_max = 0.0f;
};

struct CalDiagAccuracyChange {
    int16_t before = 0;
    int16_t after = 0;
    uint8_t cause = 0;        // CalDiagAccuracyCause
    float strength = 0.0f;    // uT; the field strength of the call
    int16_t count = 0;        // the counter value that passed its hold (0 for kAccuracyTooStrong)
};

struct CalDiagEvent {
    uint32_t seq = 0;     // 0, 1, 2, ... in publication order
    uint8_t kind = 0;     // CalDiagKind
    CalDiagAttempt attempt;          // valid for kCalDiagAttempt
    CalDiagAccuracyChange accuracy;  // valid for kCalDiagAccuracy
};

inline constexpr uint32_t kCalDiagRing = 16;

// Why a sample did not join the collection (the latest one is kept).
enum CalDiagRefusal : uint8_t {
    kRefusalNone = 0,
    kRefusalTilt = 1,     // pitch plus roll changed less than tilt_step_min since the last one
    kRefusalSpacing = 2,  // closer than sample_spacing_min to a buffered sample
    kRefusalRange = 3,    // a field component beyond range_limit: the step refused the sample
};

// What restarted the collection from empty. The first two come through algo_set_rate, and
// whoever calls it notes them (cal_diag_note_restart); the collection restarts itself after
// refusals in a row, which cal_update counts (CalDiagCounts::restarts_refusals). A hand-off
// through algo_set_rate before any sample reached the calibration (the service's first cycle is
// a pause, the sensor's opening brings its rate) empties a collection that never held anything:
// cal_diag_note_restart counts it as kRestartStartup, not as a restart.
enum CalDiagRestart : uint8_t {
    kRestartPause = 1,     // the service: more than 200 ms between two cycles
    kRestartRate = 2,      // a new rate (the service's delay, or a tool's rate command)
    kRestartRefusals = 3,  // sample_capacity + 2 refusals in a row
    kRestartStartup = 4,   // a pause or a rate before the first sample: restarts nothing
};

// The kind of the latest thing that stood in the calibration's way (CalDiagCounts::last_obstacle).
enum CalDiagLastObstacle : uint8_t {
    kLastObstacleNone = 0,
    kLastObstacleSample = 1,    // a sample refused; last_obstacle_code is its CalDiagRefusal
    kLastObstacleRestart = 2,   // the collection restarted: kRestartPause, kRestartRate, or
                                // kLastObstacleRefusalsInARow
    kLastObstacleAttempt = 3,   // an attempt refused: see cal_diag_last_refused()
};
inline constexpr uint8_t kLastObstacleRefusalsInARow = 3;  // sample_capacity + 2 refusals

// Counts since start-up (or cal_diag_reset). They wrap after 2^32; a tool that reads them keeps
// far below that.
struct CalDiagCounts {
    uint32_t offered = 0;           // samples handed to the collection (cal_update calls)
    uint32_t stored = 0;            // samples it stored
    uint32_t refused_tilt = 0;      // refused by the tilt test
    uint32_t refused_spacing = 0;   // refused by the spacing test
    uint32_t refused_range = 0;     // refused by the step's range test before the collection
    uint32_t restarts_refusals = 0; // collections restarted after sample_capacity + 2 refusals
                                    // in a row
    uint32_t restarts_pause = 0;    // algo_set_rate calls after a pause (kRestartPause)
    uint32_t restarts_rate = 0;     // algo_set_rate calls for a new rate (kRestartRate)
    uint32_t lost_to_restarts = 0;  // samples held when one of those restarts discarded them
    uint32_t attempts[kCalResultCodes] = {};  // attempts by CalResult (cal_result_is_attempt
                                              // codes occur)
    uint32_t installed = 0;         // attempts whose candidate the step installed in full
    uint32_t installed_offset = 0;  // attempts whose sphere centre alone the step installed
    uint32_t startup_handoffs = 0;  // algo_set_rate calls before the first sample
                                    // (kRestartStartup), in neither restart count
    int16_t held = 0;               // samples held after the latest cal_update
    int16_t held_most = 0;          // the most held at any time
    int16_t capacity = 0;           // sample_capacity at the latest cal_update
    uint8_t last_refusal = kRefusalNone;  // CalDiagRefusal of the latest refused sample
    float tilt_step = 0.0f;         // degrees; tilt_step_min at the latest cal_update
    float spacing = 0.0f;           // uT; sample_spacing_min at the latest cal_update
    float range_limit = 0.0f;       // uT; range_limit at the latest range refusal
    int16_t sections = -1;          // octants filled (CalDiagAttempt::filled) at the latest
                                    // attempt whose gate counted them; -1 before the first
    uint8_t last_obstacle = kLastObstacleNone;  // CalDiagLastObstacle
    uint8_t last_obstacle_code = 0;
    // uT: the latest sample the collection stored, as it was offered (after mount_matrix, before
    // calibration). A tool that reads it whenever `stored` has grown by one has every stored
    // sample, which is where the collection's coverage of the sphere shows.
    Vector3 last_stored;
};

// The process-wide diagnostics record. The calibration code writes `attempt` while an attempt
// runs; the ring holds the published events.
struct CalDiag {
    CalDiagAttempt attempt;           // working record of the latest attempt
    CalDiagEvent ring[kCalDiagRing];  // event seq is at ring[seq % kCalDiagRing]
    uint32_t count = 0;               // events published so far
    CalDiagCounts counts;
    CalDiagAttempt last_refused;      // the latest attempt with a code other than 0
};

extern CalDiag cal_diag;

// ---- For tools ----
// These read the record and change nothing, apart from cal_diag_note_restart and
// cal_diag_reset, which say what they change.

// Number of events published since start-up (or the last cal_diag_reset); their sequence numbers
// are 0 .. count - 1. Wraps after 2^32 events.
uint32_t cal_diag_event_count();

// The event with sequence number seq, or nullptr when it is not yet published or has already been
// overwritten (older than the last kCalDiagRing events). The pointer stays valid until
// kCalDiagRing further events are published.
const CalDiagEvent* cal_diag_event(uint32_t seq);

// The working record of the latest attempt, also when cal_update ran without the sample step
// (its change and accuracy fields then stay at none and 0).
const CalDiagAttempt& cal_diag_last_attempt();

// The counts of why samples were (not) collected.
const CalDiagCounts& cal_diag_counts();

// The name of a gate check in calib/cal_vocabulary.h ("coverage", "matrix-max", ...; "not-run"
// for kGateNotRun and for a value that is no check).
const char* cal_diag_gate_name(uint8_t check);

// The latest refused attempt (code 0 and n 0 while there was none).
const CalDiagAttempt& cal_diag_last_refused();

// Notes that algo_set_rate is about to restart the collection for the given reason
// (kRestartPause, kRestartRate); called by whoever calls algo_set_rate after start-up, just
// before the call. Counts the restart and the samples it is about to discard; before any sample
// reached the calibration (none offered, none refused by the range test) it counts a start-up
// hand-off instead, which discards nothing and is no obstacle.
void cal_diag_note_restart(uint8_t reason);

// Forgets every event and the working record (tests, or a tool that replays several traces).
void cal_diag_reset();

// ---- For the calibration code ----
// Each writes the record only (the working attempt, the counts, the ring), never the
// algorithm's records.

// Starts the working record of a new attempt over n samples (the record is cleared first).
void cal_diag_begin_attempt(int16_t n);

// Works out the attempt's residual over the samples 0..n-1 of the columns xs, ys, zs for the fit
// (centre, matrix, radius) of kind fit; the sphere passes the identity matrix. Reads the samples
// only, before the attempt thins them: one pass, nothing allocated.
void cal_diag_note_fit(uint8_t fit, const float* xs, const float* ys, const float* zs, int n,
                       const Vector3& centre, const Matrix3& matrix, float radius);

// Completes the working record with what the sample step did and publishes it as an event; counts
// the attempt by its code, a full or an offset installation, and keeps a refused attempt as the
// last refused.
void cal_diag_publish_attempt(uint8_t change, int16_t accuracy_before, int16_t accuracy_after);

// Counts one sample that the collection refused (kRefusalTilt, kRefusalSpacing), the step's
// range test refused (kRefusalRange; limit is range_limit), and the state after cal_update
// (field: the sample offered, kept as last_stored when it was stored).
void cal_diag_note_refusal(uint8_t refusal);
void cal_diag_note_range(float limit);
void cal_diag_note_collection(const Vector3& field, bool stored, bool restarted, int16_t held,
                              int16_t capacity, float tilt_step, float spacing);

// Publishes a change of the accuracy level by estimate_accuracy as an event.
void cal_diag_publish_accuracy(int16_t before, int16_t after, uint8_t cause, float strength,
                               int16_t count);
