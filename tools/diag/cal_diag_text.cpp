// tools/diag/cal_diag_text.cpp - the calibration diagnostics in words: one line per event, a
// line of the counts, and the sentence that names what kept a run from calibrating. The words
// for the codes are those of calib/cal_vocabulary.h.
#include "tools/diag/cal_diag_text.h"

#include <cinttypes>
#include <cstdarg>
#include <cstdio>

#include "calib/cal_obstacle.h"
#include "calib/cal_vocabulary.h"
#include "core/bounded_text.h"
#include "core/fp.h"

namespace {

// Turns the calibration's diagnostic records into text, from a single event line to the sentence
// naming what held a run back. The small lookup functions fetch the words for codes from the
// shared vocabulary. cal_diag_format chooses a layout by the event's kind and adds it piece by
// piece, through a Line, to the caller's buffer. Texts returned as std::string are put together
// with printf_string, or come from the calibration's own writers, which buffered supplies with a
// local buffer. No state is kept here between calls.
const char* outcome_name(int code) { return cal_term_name(CalTermKind::kOutcome, code, "other"); }

// An unknown change gets the word for kCalChangeNone: the inner lookup supplies the fallback of
// the outer one.
const char* change_name(int change) {
    return cal_term_name(CalTermKind::kInstallation, change,
                         cal_term_name(CalTermKind::kInstallation, kCalChangeNone, ""));
}

const char* cause_name(int cause) {
    return cal_term_name(CalTermKind::kAccuracyCause, cause, "other");
}

const char* refusal_name(int refusal) {
    return cal_term_name(CalTermKind::kRefusal, refusal, "");
}

const char* restart_name(int restart) {
    return cal_term_name(CalTermKind::kRestart, restart, "");
}

// Name of a gate check and the relation its failed value has to its bound ("" when the check
// carries no value).
struct GateText {
    const char* name;
    const char* relation;
};

// A check that the vocabulary does not hold gives a null term and so an empty relation, which
// makes format_attempt leave out the value and the bound.
GateText gate_text(int check) {
    const CalTerm* t = cal_term(CalTermKind::kGateCheck, check);
    return {cal_diag_gate_name(static_cast<uint8_t>(check)), t != nullptr ? t->relation : ""};
}

// An event line: the bounded text with the vector pieces the events use.
class Line : public BoundedText {
public:
    using BoundedText::BoundedText;

    // The piece begins with a blank, so it can follow any other piece: label "centre" and (1, 2,
    // 3) give " centre (1 2 3)".
    void vec(const char* label, const Vector3& v) {
        add(" %s (%.7g %.7g %.7g)", label, wide(v.x), wide(v.y), wide(v.z));
    }
};

// Whether the fit's radius lies among the radii an attempt accepts (false for a NaN).
bool radius_accepted(const CalDiagAttempt& a) {
    // Both ends count as accepted.
    return a.radius_accept_min <= a.fit_radius && a.fit_radius <= a.radius_accept_max;
}

// The pieces follow the stages of an attempt, and a stage that did not run is left out, so the
// length of the line varies. Each piece brings its own leading blank, and a semicolon closes a
// stage.
void format_attempt(Line& line, const CalDiagAttempt& a) {
    line.add("attempt code %d %s n %d kept %d;", a.code, outcome_name(a.code), a.n, a.kept);
    line.add(" sphere %d", a.sphere_result);
    line.vec("centre", a.sphere_centre);
    line.add(" radius %.7g;", wide(a.sphere_radius));
    // A negative result marks an ellipsoid fit that did not run; the candidate's figures are left
    // out with it. Zero is a result and is printed.
    if (a.ellipsoid_result >= 0) {
        line.add(" ellipsoid %d", a.ellipsoid_result);
        line.vec("correction", a.ellipsoid_centre);
        line.add(";");
        line.vec("candidate centre", a.candidate_centre);
        // The nine entries appear in storage order, with a slash after each three.
        const float* m = a.candidate_matrix.m;
        line.add(" matrix (%.7g %.7g %.7g / %.7g %.7g %.7g / %.7g %.7g %.7g) radius %.7g;",
                 wide(m[0]), wide(m[1]), wide(m[2]), wide(m[3]), wide(m[4]), wide(m[5]),
                 wide(m[6]), wide(m[7]), wide(m[8]), wide(a.candidate_radius));
    }
    if (a.gate_check != kGateNotRun) {
        const GateText g = gate_text(a.gate_check);
        line.add(" gate %s", g.name);
        const char* element = cal_gate_element_name(a);
        if (element != nullptr) line.add("[%s]", element);
        if (g.relation[0] != '\0') {
            // Nine digits here against seven for the other figures, so that a value that barely
            // misses its bound is less likely to print as equal to it.
            line.add(" %.9g %s %.9g", wide(a.gate_value), g.relation, wide(a.gate_bound));
        }
        // The radii and octants exist only once the gate got past the matrix bounds.
        if (a.gate_check == kGatePassed || a.gate_check >= kGateRadiusMax) {
            // The condition above relies on the numeric order of the check codes: a check placed
            // before kGateRadiusMax is taken to have stopped before these figures were made.
            line.add(" radii %.7g..%.7g", wide(a.radius_seen_min), wide(a.radius_seen_max));
            line.add(" octants %d %d %d %d %d %d %d %d", a.octants[0], a.octants[1], a.octants[2],
                     a.octants[3], a.octants[4], a.octants[5], a.octants[6], a.octants[7]);
        }
        if (a.gate_check == kGatePassed || a.gate_check == kGateCoverage) {
            // The coverage figures appear when the gate passed or when coverage was the check that
            // failed; a refusal at another check leaves them out.
            line.add(" largest %d second %d filled %d threshold %d", a.largest, a.second,
                     a.filled, a.fill_threshold);
        }
        line.add(" grade %d;", a.grade);
    }
    if (a.residual_fit != kResidualNone) {
        line.add(" fit %s residual %.4g uT radius %.4g %s %.4g..%.4g;",
                 cal_diag_fit_name(a.residual_fit), wide(a.residual), wide(a.fit_radius),
                 radius_accepted(a) ? "within" : "outside", wide(a.radius_accept_min),
                 wide(a.radius_accept_max));
    }
    // Printed for every attempt, also when nothing changed, so each attempt line ends in the same
    // form.
    line.add(" change %s accuracy %d->%d", change_name(a.change), a.accuracy_before,
             a.accuracy_after);
}

void format_accuracy(Line& line, const CalDiagAccuracyChange& c) {
    line.add("accuracy %d->%d %s strength %.7g", c.before, c.after, cause_name(c.cause),
             wide(c.strength));
    // The count is left out for kAccuracyTooStrong, whose line ends with the strength.
    if (c.cause != kAccuracyTooStrong) line.add(" count %d", c.count);
}



// Declared apart from its definition because the attribute cannot stand in this place on a
// definition. It lets the compiler check the arguments against the format.
std::string printf_string(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// A result beyond 511 characters is cut, not refused: vsnprintf then returns the full length,
// which is not negative, and leaves a terminated text. Longer lines are therefore built from
// several calls.
std::string printf_string(const char* fmt, ...) {
    char buf[512];
    va_list args;
    va_start(args, fmt);
    const int n = std::vsnprintf(buf, sizeof buf, fmt, args);
    va_end(args);
    return n < 0 ? std::string() : std::string(buf);
}

}  // namespace

// A negative sample_index leaves out the prefix; 120 puts "sample 120 " before the event. An
// unknown kind still gives a line with its number, so no event passes silently.
int cal_diag_format(const CalDiagEvent& event, long sample_index, char* buf, size_t size) {
    Line line(buf, size);
    if (sample_index >= 0) line.add("sample %ld ", sample_index);
    if (event.kind == kCalDiagAttempt) {
        format_attempt(line, event.attempt);
    } else if (event.kind == kCalDiagAccuracy) {
        format_accuracy(line, event.accuracy);
    } else {
        line.add("unknown event %d", event.kind);
    }
    return line.result();
}

// Built in three calls, each with the 512-byte limit of printf_string to itself. The sample prefix
// follows the same rule as in cal_diag_format.
std::string cal_diag_counts_line(const CalDiagCounts& c, long sample_index) {
    std::string s = sample_index >= 0 ? printf_string("sample %ld ", sample_index) : "";
    s += printf_string("collection held %d of %d, at most %d; offered %" PRIu32 ", stored %" PRIu32
                       "; refused %s %" PRIu32 ", %s %" PRIu32 ", %s %" PRIu32 ";",
                       c.held, c.capacity, c.held_most, c.offered, c.stored,
                       refusal_name(kRefusalTilt), c.refused_tilt, refusal_name(kRefusalSpacing),
                       c.refused_spacing, refusal_name(kRefusalRange), c.refused_range);
    s += printf_string(" restarts %s %" PRIu32 ", %s %" PRIu32 ", %s %" PRIu32
                       ", samples lost %" PRIu32 ";",
                       restart_name(kRestartRefusals), c.restarts_refusals,
                       restart_name(kRestartPause), c.restarts_pause, restart_name(kRestartRate),
                       c.restarts_rate, c.lost_to_restarts);
    // The outcomes by a word of their own here ("sphere", not "sphere-failed"): the line's
    // established form.
    s += printf_string(" attempts success %" PRIu32 ", sphere %" PRIu32 ", ellipsoid %" PRIu32
                       ", gate %" PRIu32 "; installed %" PRIu32,
                       c.attempts[kCalSuccess], c.attempts[kCalSphereFail],
                       c.attempts[kCalEllipseFail], c.attempts[kCalGateFail], c.installed);
    return s;
}

// kResidualNone falls under the default and gives an empty name.
const char* cal_diag_fit_name(uint8_t fit) {
    switch (fit) {
        case kResidualSphere: return "sphere";
        case kResidualCandidate: return "candidate";
        default: return "";
    }
}

// Empty when no fit was measured. Otherwise, for example, "sphere residual 0.5 uT, radius 48 uT
// within 25..65"; the bounds are those stored in the attempt.
std::string cal_diag_fit_quality(const CalDiagAttempt& a) {
    if (a.residual_fit == kResidualNone) return "";
    return printf_string("%s residual %.4g uT, radius %.4g uT %s %.4g..%.4g",
                         cal_diag_fit_name(a.residual_fit), wide(a.residual), wide(a.fit_radius),
                         radius_accepted(a) ? "within" : "outside", wide(a.radius_accept_min),
                         wide(a.radius_accept_max));
}

namespace {

// A text of the calibration's floor (calib/cal_obstacle.h), which writes into a buffer.
template <typename F>
std::string buffered(F write) {
    // The writer is told the buffer's size and reports failure by a negative number, which becomes
    // an empty string here.
    char buf[512];
    return write(buf, sizeof buf) < 0 ? std::string() : std::string(buf);
}

}  // namespace

// The lambda puts the attempt in front of buffer and size, the order in which cal_refusal_ref
// takes them.
std::string cal_diag_refusal_name(const CalDiagAttempt& a) {
    return buffered([&](char* b, size_t n) { return cal_refusal_ref(a, b, n); });
}

std::string cal_diag_refusal_detail(const CalDiagAttempt& a) {
    return buffered([&](char* b, size_t n) { return cal_refusal_detail(a, b, n); });
}

// Labels serve as keys for counting, so the wording must stay the same for attempts with the same
// outcome. The offset text is separate because a refused attempt may still have had its sphere
// centre installed.
std::string cal_diag_outcome_label(const CalDiagAttempt& a) {
    const std::string offset =
        a.change == kCalChangeOffset ? "; its sphere centre installed" : "";
    switch (a.code) {
        case kCalSuccess:
            // Success alone does not mean installed: only kCalChangeFull does, and any other
            // change is reported as a grade below the accuracy.
            if (a.change == kCalChangeFull) return printf_string("installed, grade %d", a.grade);
            return printf_string("grade %d below the accuracy, not installed", a.grade);
        case kCalSphereFail:
        case kCalEllipseFail:
        case kCalGateFail: {
            // The check and its description, without the figures, so that attempts refused
            // alike are counted together; the sphere radius with the radii accepted.
            const CalTerm* t =
                a.code == kCalGateFail ? cal_term(CalTermKind::kGateCheck, a.gate_check) : nullptr;
            std::string what = a.code == kCalGateFail
                                   ? cal_term_description(CalTermKind::kOutcome, kCalGateFail, "")
                                   : "refused";
            std::string description =
                a.code == kCalSphereFail
                    ? cal_term_description(CalTermKind::kSphereCheck,
                                           cal_sphere_check(a.sphere_result), "")
                : a.code == kCalEllipseFail
                    ? cal_term_description(CalTermKind::kOutcome, kCalEllipseFail, "")
                    : (t != nullptr ? t->description : "");
            // For the gate the description comes from a writer that is given the whole attempt,
            // not just the code of the check.
            if (a.code == kCalGateFail) {
                description = buffered(
                    [&](char* b, size_t n) { return cal_gate_description(a, b, n); });
            }
            // Only the radius check has an accepted range to name; with bounds 25 and 65 it adds
            // ", outside the accepted 25..65 uT".
            if (a.code == kCalSphereFail &&
                cal_sphere_check(a.sphere_result) == kSphereCheckRadius) {
                description += printf_string(", outside the accepted %.4g..%.4g uT",
                                             wide(a.radius_accept_min), wide(a.radius_accept_max));
            }
            return what + " (" + cal_diag_refusal_name(a) + "): " + description + offset;
        }
        default: return "code " + std::to_string(a.code);
    }
}

// The counts alone decide which obstacle it is; the last refused attempt is handed on only for the
// wording of the sentence.
std::string cal_diag_obstacle(const CalDiagCounts& c, const CalDiagAttempt& last_refused) {
    const CalObstacle o = cal_obstacle(c);
    return buffered(
        [&](char* b, size_t n) { return cal_obstacle_sentence(o, c, last_refused, b, n); });
}

// Empty when nothing stood in the way, so a caller can leave the line out. The advice is added
// only where there is some; otherwise the line ends with the sentence.
std::string cal_diag_obstacle_line(const CalDiagCounts& c, const CalDiagAttempt& last_refused) {
    const CalObstacle o = cal_obstacle(c);
    if (o == kObstacleNone) return "";
    const std::string advice = cal_obstacle_advice(o, last_refused);
    return std::string("obstacle ") + cal_term_name(CalTermKind::kObstacle, o, "other") + ": " +
           cal_diag_obstacle(c, last_refused) + (advice.empty() ? "" : "; what to do: " + advice);
}

// The attempt has no influence on the code, which follows from the counts as in the two functions
// above.
CalObstacle cal_diag_obstacle_code(const CalDiagCounts& c, const CalDiagAttempt&) {
    return cal_obstacle(c);
}
