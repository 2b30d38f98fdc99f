// tools/diag/run_report.h - the one report of a run, whichever path it came by.
//
// compass-sim's scenario mode, compass-sim --replay (a field capture) and compass-replay (a
// trace) answer the same question, "how did it calibrate, and what stood in the way?", with the
// same summary: the accuracy over time, the calibration in force and where it came from, the
// attempts by outcome, the collection's counts and progress, the mounting check, the checks of
// the run and the main obstacle with what to do about it. Each path fills a Summary (the
// scenario adds the figures that need the model's truth) and prints, writes and gates it with
// the functions here, so that a figure that exists on two paths has one name, one form and one
// JSON key on both. Every name and description comes from calib/cal_vocabulary.h.
//
// Times are seconds from the run's start (the scenario's virtual time 0, the capture's start
// line, a trace's first sample); the time the orientation sensor opened is given beside them.
#pragma once

#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "calib/cal_diag.h"
#include "calib/cal_vocabulary.h"
#include "core/types.h"
#include "tools/common/json_writer.h"
#include "tools/diag/mounting_check.h"

namespace runreport {

// A figure a check does not have, and an open side of its limit.
inline constexpr double kNoValue = std::numeric_limits<double>::quiet_NaN();

// The version of the JSON's layout: a key that changes meaning or goes away makes a new one.
inline constexpr int kSchemaVersion = 1;

// One calibration attempt, as the calibration diagnostics described it.
struct Attempt {
    double t_s = 0.0;        // from the run's start
    bool accepted = false;   // passed every check and got a grade
    int code = 0;            // the outcome's code (CalResult)
    int change = kCalChangeNone;  // what the sample step installed of it (CalDiagChange)
    std::string outcome;     // cal_diag_outcome_label: "installed, grade 3", "refused (...): ..."
    std::string check;       // what refused it, short ("matrix-max[yx]"); "" when accepted
    std::string detail;      // the refusal with its figures; "" when accepted
    // The fit-quality figure (calib/cal_diag.h): the residual of the attempt's last fit, its
    // radius and the radii an attempt accepts, all in uT. fit is "sphere", "candidate" or ""
    // when no fit gave one (residual -1).
    std::string fit;
    double residual_ut = -1.0;
    double radius_ut = 0.0;
    double radius_min_ut = 0.0;
    double radius_max_ut = 0.0;
};

Attempt attempt_of(const CalDiagAttempt& attempt, double t_s);

// How far the collection had got at one instant.
struct Progress {
    double t_s = 0.0;
    int held = 0;            // samples held
    int capacity = 0;        // of sample_capacity
};

// The collection at each tenth of a run of duration_s, from notes taken as it went (in time
// order): at each tenth, the latest note at or before it (nothing held before the first).
std::vector<Progress> tenths(const std::vector<Progress>& notes, double duration_s);

enum class Verdict { kPass, kFail, kNotEvaluated };
const char* verdict_name(Verdict v);  // "pass", "fail", "not-evaluated"

// One check of a run: its figure against its limit, in the unit beside it.
struct Check {
    RunCheck code = kCheckRecordRate;
    Verdict verdict = Verdict::kNotEvaluated;
    double measured = kNoValue;   // NaN when not evaluated
    double limit_min = kNoValue;  // the figure passes from here (NaN: no lower limit)
    double limit_max = kNoValue;  // up to here (NaN: no upper limit)
    std::string unit;         // "%", "ms", "uT", "deg"; "" for a count or a level
    std::string detail;       // what the figure is of, or why the check could not be evaluated
};

const char* check_name(RunCheck code);

// A check judged on its figure (a NaN figure fails), or one that could not be evaluated.
Check judged(RunCheck code, double measured, double limit_min, double limit_max,
             const char* unit, const std::string& detail);
Check unevaluated(RunCheck code, double limit_min, double limit_max, const char* unit,
                  const std::string& why);

// The checks of the records' times: record-rate (records per second over the span of the
// records, against 1000 / delay_ms), gaps (records more than 1.8 periods apart, except across a
// stretch with the sensor closed, given by the times of the cycles that found it closed) and
// first-record (the first record after open_s).
void timing_checks(const std::vector<double>& record_s, double open_s, int delay_ms,
                   const std::vector<double>& closed_s, std::vector<Check>& out);
Check mounting_check(const mounting::Result& m);
// The highest accuracy reached against the level required (1..3).
Check accuracy_check(int highest, int required);

struct Obstacle {
    CalObstacle code = kObstacleNone;
    std::string sentence;    // "" for kObstacleNone
    std::string advice;
};

struct Summary {
    std::string tool;               // "compass-sim", "compass-replay"
    std::string mode;               // "scenario", "replay", "trace"
    std::string input;              // the capture or trace file ("" for a scenario)
    HeadingForm heading = HeadingForm::kExact;  // the azimuth's formula the service ran with
    bool symmetric_sfi = false;     // it corrected with the symmetric factor of sfi_array
    double duration_s = 0.0;
    double open_at_s = -1.0;        // when the sensor opened; -1 when not known
    int records = 0;
    double accuracy_at_s[4] = {-1.0, -1.0, -1.0, -1.0};  // each level first reached; -1 never
    int final_accuracy = 0;
    int highest_accuracy = 0;

    CalSource source = kSourceIdentity;   // the calibration in force at the end
    bool loaded_from_file = false;        // the run started from a stored calibration
    std::string calibration_file;         // the file given (--calibration), "" for none
    std::string calibration_refused;      // why that file did not load ("" when it did)
    int full_installations = 0;
    int offset_installations = 0;
    double first_full_s = -1.0;           // -1: none
    double first_offset_s = -1.0;

    bool have_attempts = false;     // the calibration diagnostics were available
    std::vector<Attempt> attempts;
    CalDiagCounts diag;             // the collection's counts at the end
    std::vector<Progress> progress; // at each tenth of the run

    bool have_mounting = false;
    mounting::Result mounting;
    Obstacle obstacle;
    std::vector<Check> checks;

    // When a calibration was first in force: the start for one loaded from the file, the first
    // full installation otherwise; -1 when none was.
    double calibrated_from_s() const;
};

// Per record, in time order: the accuracy the algorithm held when it was written.
void note_accuracy(Summary& s, double t_s, int accuracy);
// A change of the calibration in force (full: a new matrix; otherwise the offset alone).
void note_installation(Summary& s, double t_s, bool full);

// Completes the summary at the end of a run: the counts, where the calibration in force came
// from (loaded_from_file: the run started from a stored calibration), and the main obstacle
// (a layout that the mounting check found inconsistent comes first: a calibration in a wrong
// layout gives a wrong heading however well it fits).
void finish(Summary& s, const CalDiagCounts& counts, const CalDiagAttempt& last_refused,
            bool loaded_from_file);

// The attempts grouped by outcome label, the most frequent first.
struct OutcomeGroup {
    std::string label;
    int count = 0;
    const Attempt* first = nullptr;  // the first attempt of the group
};
std::vector<OutcomeGroup> outcome_groups(const Summary& s);

// The summary's lines, as compass-sim's report prints them:
//   accuracy, calibration, attempts (by outcome), collection, mounting
void print_calibration(const Summary& s, FILE* out);
//   the checks, one per line: verdict, name, figure, limit, what the figure is of
void print_checks(const Summary& s, const char* title, FILE* out);
//   the obstacle and what to do, wrapped at 96 columns (nothing for kObstacleNone)
void print_obstacle(const Summary& s, FILE* out);

// The JSON's keys that every path writes: the head (schema, tool, version, mode, input, how the
// heading was computed, the time base) and the body (accuracy, calibration, attempts, collection, mounting, obstacle, checks).
void json_head(toolfiles::Json& j, const Summary& s);
void json_body(toolfiles::Json& j, const Summary& s);

// Whether the gate passes: no check failed, and with strict none was left unevaluated.
bool gate_passes(const Summary& s, bool strict);
// --check: one line on err per failed check ("TOOL: check failed: NAME: measured M UNIT, limit
// L") and per check not evaluated ("TOOL: check not evaluated: NAME: WHY", which fails the gate
// with strict); returns gate_passes.
bool report_gate(const Summary& s, bool strict, FILE* err);

}  // namespace runreport
