// tools/diag/cal_diag_text.cpp - the calibration diagnostics in words: one line per event, a
// line of the counts, and the sentence that names what kept a run from calibrating. The words
// for the codes are those of calib/cal_vocabulary.h.
#include "tools/diag/cal_diag_text.h"

#include <cinttypes>
#include <cstdarg>
#include <cstdio>

#include "calib/cal_vocabulary.h"
#include "core/fp.h"

namespace {

const char* outcome_name(int code) { return cal_term_name(CalTermKind::kOutcome, code, "other"); }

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

GateText gate_text(int check) {
    const CalTerm* t = cal_term(CalTermKind::kGateCheck, check);
    return {cal_diag_gate_name(static_cast<uint8_t>(check)), t != nullptr ? t->relation : ""};
}

// Appends to a caller buffer with snprintf, keeping the length the whole line needs so that the
// result means what snprintf's does.
class Line {
public:
    Line(char* buf, size_t size) : buf_(buf), size_(size) {
        if (size_ > 0) buf_[0] = '\0';
    }

    __attribute__((format(printf, 2, 3))) void add(const char* fmt, ...) {
        if (failed_) return;
        const size_t used = static_cast<size_t>(len_);
        char* at = used < size_ ? buf_ + used : nullptr;
        const size_t room = used < size_ ? size_ - used : 0;
        va_list args;
        va_start(args, fmt);
        const int n = std::vsnprintf(at, room, fmt, args);
        va_end(args);
        if (n < 0) {
            failed_ = true;
            return;
        }
        len_ += n;
    }

    void vec(const char* label, const Vector3& v) {
        add(" %s (%.7g %.7g %.7g)", label, wide(v.x), wide(v.y), wide(v.z));
    }

    int result() const { return failed_ ? -1 : len_; }

private:
    char* buf_;
    size_t size_;
    int len_ = 0;
    bool failed_ = false;
};

// Whether the fit's radius lies among the radii an attempt accepts (false for a NaN).
bool radius_accepted(const CalDiagAttempt& a) {
    return a.radius_accept_min <= a.fit_radius && a.fit_radius <= a.radius_accept_max;
}

void format_attempt(Line& line, const CalDiagAttempt& a) {
    line.add("attempt code %d %s n %d kept %d;", a.code, outcome_name(a.code), a.n, a.kept);
    line.add(" sphere %d", a.sphere_result);
    line.vec("centre", a.sphere_centre);
    line.add(" radius %.7g;", wide(a.sphere_radius));
    if (a.ellipsoid_result >= 0) {
        line.add(" ellipsoid %d", a.ellipsoid_result);
        line.vec("correction", a.ellipsoid_centre);
        line.add(";");
        line.vec("candidate centre", a.candidate_centre);
        const float* m = a.candidate_matrix.m;
        line.add(" matrix (%.7g %.7g %.7g / %.7g %.7g %.7g / %.7g %.7g %.7g) radius %.7g;",
                 wide(m[0]), wide(m[1]), wide(m[2]), wide(m[3]), wide(m[4]), wide(m[5]),
                 wide(m[6]), wide(m[7]), wide(m[8]), wide(a.candidate_radius));
    }
    if (a.gate_check != kGateNotRun) {
        const GateText g = gate_text(a.gate_check);
        line.add(" gate %s", g.name);
        if (a.gate_element >= 0) line.add("[%d]", a.gate_element);
        if (g.relation[0] != '\0') {
            line.add(" %.9g %s %.9g", wide(a.gate_value), g.relation, wide(a.gate_bound));
        }
        // The radii and octants exist only once the gate got past the matrix bounds.
        if (a.gate_check == kGatePassed || a.gate_check >= kGateRadiusMax) {
            line.add(" radii %.7g..%.7g", wide(a.radius_seen_min), wide(a.radius_seen_max));
            line.add(" octants %d %d %d %d %d %d %d %d", a.octants[0], a.octants[1], a.octants[2],
                     a.octants[3], a.octants[4], a.octants[5], a.octants[6], a.octants[7]);
        }
        if (a.gate_check == kGatePassed || a.gate_check == kGateCoverage) {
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
    line.add(" change %s accuracy %d->%d", change_name(a.change), a.accuracy_before,
             a.accuracy_after);
}

void format_accuracy(Line& line, const CalDiagAccuracyChange& c) {
    line.add("accuracy %d->%d %s strength %.7g", c.before, c.after, cause_name(c.cause),
             wide(c.strength));
    if (c.cause != kAccuracyTooStrong) line.add(" count %d", c.count);
}



std::string printf_string(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string printf_string(const char* fmt, ...) {
    char buf[512];
    va_list args;
    va_start(args, fmt);
    const int n = std::vsnprintf(buf, sizeof buf, fmt, args);
    va_end(args);
    return n < 0 ? std::string() : std::string(buf);
}

// Share of part in whole, in whole percent, never 100 unless it is all and never 0 unless
// it is none.
unsigned percent(uint64_t part, uint64_t whole) {
    if (whole == 0 || part == 0) return 0;
    if (part >= whole) return 100;
    uint64_t p = (part * 100 + whole / 2) / whole;
    if (p >= 100) p = 99;
    if (p == 0) p = 1;
    return static_cast<unsigned>(p);
}

uint32_t restart_total(const CalDiagCounts& c) { return c.restarts_pause + c.restarts_rate; }

}  // namespace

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

const char* cal_diag_fit_name(uint8_t fit) {
    switch (fit) {
        case kResidualSphere: return "sphere";
        case kResidualCandidate: return "candidate";
        default: return "";
    }
}

std::string cal_diag_fit_quality(const CalDiagAttempt& a) {
    if (a.residual_fit == kResidualNone) return "";
    return printf_string("%s residual %.4g uT, radius %.4g uT %s %.4g..%.4g",
                         cal_diag_fit_name(a.residual_fit), wide(a.residual), wide(a.fit_radius),
                         radius_accepted(a) ? "within" : "outside", wide(a.radius_accept_min),
                         wide(a.radius_accept_max));
}

std::string cal_diag_refusal_name(const CalDiagAttempt& a) {
    switch (a.code) {
        case kCalSuccess: return "";
        case kCalSphereFail:
            if (cal_sphere_check(a.sphere_result) == kSphereCheckFit)
                return cal_term_description(CalTermKind::kSphereCheck, kSphereCheckFit, "");
            return printf_string("sphere radius %.1f uT implausible", wide(a.sphere_radius));
        case kCalEllipseFail:
            return cal_term_description(CalTermKind::kOutcome, kCalEllipseFail, "");
        case kCalGateFail: {
            std::string s = std::string("gate: ") + gate_text(a.gate_check).name;
            if (a.gate_element >= 0) s += printf_string("[%d]", a.gate_element);
            return s;
        }
        default: return printf_string("code %d", a.code);
    }
}

std::string cal_diag_check_name(const CalDiagAttempt& a) {
    switch (a.code) {
        case kCalSuccess: return "";
        case kCalSphereFail:
            return cal_term_name(CalTermKind::kSphereCheck, cal_sphere_check(a.sphere_result), "");
        case kCalEllipseFail: return outcome_name(a.code);
        case kCalGateFail: {
            std::string s = gate_text(a.gate_check).name;
            if (a.gate_element >= 0) s += printf_string("[%d]", a.gate_element);
            return s;
        }
        default: return printf_string("code %d", a.code);
    }
}

std::string cal_diag_gate_description(const CalDiagAttempt& a) {
    const CalTerm* t = cal_term(CalTermKind::kGateCheck, a.gate_check);
    if (t == nullptr || a.gate_check == kGateNotRun || a.gate_check == kGatePassed)
        return "gate check " + std::to_string(a.gate_check);
    std::string s = t->description;
    if (a.gate_check == kGateMatrixMax || a.gate_check == kGateMatrixMin) {
        const char* element = cal_matrix_element_name(a.gate_element);
        const size_t at = s.find("element");
        if (at != std::string::npos) s.replace(at, 7, element != nullptr ? element : "?");
    }
    return s;
}

std::string cal_diag_outcome_label(const CalDiagAttempt& a) {
    const std::string offset =
        a.change == kCalChangeOffset ? "; its sphere centre installed" : "";
    switch (a.code) {
        case kCalSuccess:
            if (a.change == kCalChangeFull) return printf_string("installed, grade %d", a.grade);
            return printf_string("grade %d below the accuracy, not installed", a.grade);
        case kCalSphereFail:
            return std::string("refused: ") +
                   cal_term_description(CalTermKind::kSphereCheck,
                                        cal_sphere_check(a.sphere_result), "");
        case kCalEllipseFail:
            return std::string("refused: ") +
                   cal_term_description(CalTermKind::kOutcome, kCalEllipseFail, "") + offset;
        case kCalGateFail:
            return std::string(cal_term_description(CalTermKind::kOutcome, kCalGateFail, "")) +
                   ": " + cal_diag_gate_description(a) + offset;
        default: return "code " + std::to_string(a.code);
    }
}

namespace {

// The obstacle's description from the vocabulary, as the sentences that begin with it do.
std::string opening(CalObstacle o) { return cal_term_description(CalTermKind::kObstacle, o, ""); }

struct Obstacle {
    CalObstacle code;
    std::string sentence;
};

Obstacle obstacle_of(const CalDiagCounts& c, const CalDiagAttempt& last_refused) {
    if (c.installed > 0) return {kObstacleNone, ""};
    const uint64_t total = static_cast<uint64_t>(c.offered) + c.refused_range;
    if (total == 0) {
        return {kObstacleNoSample, opening(kObstacleNoSample) +
                                       ": the orientation sensor was never open, or no cycle "
                                       "read both samples"};
    }
    uint32_t attempts = 0;
    for (uint32_t n : c.attempts) attempts += n;
    if (attempts > 0) {
        if (c.attempts[kCalSuccess] > 0) {
            return {kObstacleNotGraded,
                    printf_string("%" PRIu32 " of %" PRIu32 " attempts succeeded, but none "
                                  "graded as high as the accuracy already held",
                                  c.attempts[kCalSuccess], attempts)};
        }
        return {kObstacleAllRefused,
                printf_string("every one of the %" PRIu32 " attempts was refused, the latest by "
                              "the check '%s'",
                              attempts, cal_diag_refusal_name(last_refused).c_str())};
    }
    const unsigned range = percent(c.refused_range, total);
    if (range >= 50) {
        return {kObstacleOutOfRange,
                opening(kObstacleOutOfRange) +
                    printf_string(": %u %% of samples were refused by the range test (a "
                                  "component beyond %.0f uT)",
                                  range, wide(c.range_limit))};
    }
    const unsigned tilt = percent(c.refused_tilt, total);
    const unsigned spacing = percent(c.refused_spacing, total);
    // Restarts through algo_set_rate that come about as often as samples do keep the
    // collection from ever growing.
    if (restart_total(c) > 0 && static_cast<uint64_t>(restart_total(c)) * 4 >= c.offered) {
        if (c.restarts_pause >= c.restarts_rate) {
            return {kObstaclePauses,
                    printf_string("the collection was restarted by %" PRIu32 " pauses of more "
                                  "than 200 ms between cycles (a delay above 200 ms makes every "
                                  "cycle one), so it never held more than %d of %d samples",
                                  c.restarts_pause, c.held_most, c.capacity)};
        }
        return {kObstacleRateChanges,
                printf_string("the collection was restarted by %" PRIu32 " rate changes, so it "
                              "never held more than %d of %d samples",
                              c.restarts_rate, c.held_most, c.capacity)};
    }
    // Refusals in a row that restart a collection which had begun: the motion is there (after
    // most restarts a first sample was stored again), but too slow for the next samples to pass
    // the tests before the count runs out. A device that never tilts stores next to nothing.
    if (c.restarts_refusals > 0 && static_cast<uint64_t>(c.stored) * 2 >= c.restarts_refusals) {
        return {kObstacleTooSlow,
                opening(kObstacleTooSlow) +
                    printf_string(": the collection was restarted %" PRIu32
                                  " times after %d refusals in a row (%u %% of samples refused "
                                  "by the tilt test, %u %% by the spacing test), so it never "
                                  "held more than %d of %d samples",
                                  c.restarts_refusals, c.capacity + 2, tilt, spacing, c.held_most,
                                  c.capacity)};
    }
    if (tilt > 0 && tilt >= spacing) {
        return {kObstacleBarelyTilted,
                opening(kObstacleBarelyTilted) +
                    printf_string(": %u %% of samples were refused by the tilt test (needs %g "
                                  "degrees of pitch plus roll between samples)",
                                  tilt, wide(c.tilt_step))};
    }
    if (spacing > 0) {
        return {kObstacleBarelyChanged,
                opening(kObstacleBarelyChanged) +
                    printf_string(": %u %% of samples were refused by the spacing test (needs "
                                  "%.2f uT between stored samples)",
                                  spacing, wide(c.spacing))};
    }
    return {kObstacleRunEnded,
            opening(kObstacleRunEnded) +
                printf_string(": the collection held %d of the %d samples an attempt needs",
                              c.held, c.capacity)};
}

}  // namespace

std::string cal_diag_obstacle(const CalDiagCounts& c, const CalDiagAttempt& last_refused) {
    return obstacle_of(c, last_refused).sentence;
}

CalObstacle cal_diag_obstacle_code(const CalDiagCounts& c, const CalDiagAttempt& last_refused) {
    return obstacle_of(c, last_refused).code;
}
