// calib/cal_obstacle.cpp - the main obstacle to a calibration, its sentence and its advice.
#include "calib/cal_obstacle.h"

#include <cinttypes>
#include <cstdarg>
#include <cstdio>

#include "core/bounded_text.h"
#include "core/constants.h"
#include "core/fp.h"

namespace {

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

uint32_t attempt_total(const CalDiagCounts& c) {
    uint32_t n = 0;
    for (uint32_t a : c.attempts) n += a;
    return n;
}

uint64_t samples_seen(const CalDiagCounts& c) {
    return static_cast<uint64_t>(c.offered) + c.refused_range;
}

uint32_t restart_total(const CalDiagCounts& c) { return c.restarts_pause + c.restarts_rate; }

const char* describe(CalObstacle o) { return cal_term_description(CalTermKind::kObstacle, o, ""); }

// The collection ended the run as its fullest: it holds most of the samples ever stored, and
// at least a quarter of what an attempt needs. Restarts keep a collection small and spread the
// stored samples over many collections; a device that barely tilts stores next to nothing.
bool still_filling(const CalDiagCounts& c) {
    return c.held > 0 && 2 * static_cast<uint32_t>(c.held) > c.stored &&
           4 * static_cast<int32_t>(c.held) >= static_cast<int32_t>(c.capacity);
}

}  // namespace

CalObstacle cal_obstacle(const CalDiagCounts& c) {
    if (c.installed > 0) return kObstacleNone;
    const uint64_t total = samples_seen(c);
    if (total == 0) return kObstacleNoSample;
    if (attempt_total(c) > 0) {
        return c.attempts[kCalSuccess] > 0 ? kObstacleNotGraded : kObstacleAllRefused;
    }
    if (percent(c.refused_range, total) >= 50) return kObstacleOutOfRange;
    // Fewer samples than one attempt needs, or a collection that was on its way: the run was
    // too short, whatever refused the samples before.
    if (c.offered < static_cast<uint32_t>(c.capacity > 0 ? c.capacity : 0) || still_filling(c))
        return kObstacleRunEnded;
    // Restarts through algo_set_rate that come about as often as samples do keep the
    // collection from ever growing.
    if (restart_total(c) > 0 && static_cast<uint64_t>(restart_total(c)) * 4 >= c.offered)
        return c.restarts_pause >= c.restarts_rate ? kObstaclePauses : kObstacleRateChanges;
    // Refusals in a row that restart a collection which had begun: the motion is there (after
    // most restarts a first sample was stored again), but too slow for the next samples to pass
    // the tests before the count runs out. A device that never tilts stores next to nothing.
    if (c.restarts_refusals > 0 && static_cast<uint64_t>(c.stored) * 2 >= c.restarts_refusals)
        return kObstacleTooSlow;
    const unsigned tilt = percent(c.refused_tilt, total);
    const unsigned spacing = percent(c.refused_spacing, total);
    if (tilt > 0 && tilt >= spacing) return kObstacleBarelyTilted;
    if (spacing > 0) return kObstacleBarelyChanged;
    return kObstacleRunEnded;
}

int cal_obstacle_sentence(CalObstacle o, const CalDiagCounts& c, const CalDiagAttempt& last,
                          char* buf, size_t size) {
    BoundedText t(buf, size);
    const uint64_t total = samples_seen(c);
    const unsigned tilt = percent(c.refused_tilt, total);
    const unsigned spacing = percent(c.refused_spacing, total);
    switch (o) {
        case kObstacleNone:
        case kObstacleLayout: break;
        case kObstacleNoSample:
            t.add("%s: the orientation sensor was never open, or no cycle read both samples",
                  describe(o));
            break;
        case kObstacleNotGraded:
            t.add("%" PRIu32 " of %" PRIu32 " attempts succeeded, but none graded as high as the "
                  "accuracy already held",
                  c.attempts[kCalSuccess], attempt_total(c));
            break;
        case kObstacleAllRefused: {
            char ref[48];
            char detail[192];
            cal_refusal_ref(last, ref, sizeof ref);
            cal_refusal_detail(last, detail, sizeof detail);
            const uint32_t n = attempt_total(c);
            if (n == 1) {
                t.add("the one attempt was refused, by %s: %s", ref, detail);
            } else {
                t.add("every one of the %" PRIu32 " attempts was refused, the latest by %s: %s",
                      n, ref, detail);
            }
            break;
        }
        case kObstacleOutOfRange:
            t.add("%s: %u %% of samples were refused by the range test (a component beyond "
                  "%.0f uT)",
                  describe(o), percent(c.refused_range, total), wide(c.range_limit));
            break;
        case kObstacleRunEnded:
            if (c.offered < static_cast<uint32_t>(c.capacity > 0 ? c.capacity : 0)) {
                t.add("%s: only %" PRIu32 " sample%s reached the collection, and an attempt "
                      "needs %d",
                      describe(o), c.offered, c.offered == 1 ? "" : "s", c.capacity);
            } else if (still_filling(c)) {
                t.add("%s, while the collection was filling: it held %d of the %d samples an "
                      "attempt needs",
                      describe(o), c.held, c.capacity);
            } else {
                t.add("%s: the collection held %d of the %d samples an attempt needs",
                      describe(o), c.held, c.capacity);
            }
            break;
        case kObstaclePauses:
            t.add("the collection was restarted by %" PRIu32 " pause%s of more than 200 ms "
                  "between cycles (a delay above 200 ms makes every cycle one), so it never held "
                  "more than %d of %d samples",
                  c.restarts_pause, c.restarts_pause == 1 ? "" : "s", c.held_most, c.capacity);
            break;
        case kObstacleRateChanges:
            t.add("the collection was restarted by %" PRIu32 " rate change%s, so it never held "
                  "more than %d of %d samples",
                  c.restarts_rate, c.restarts_rate == 1 ? "" : "s", c.held_most, c.capacity);
            break;
        case kObstacleTooSlow:
            t.add("%s: the collection was restarted ", describe(o));
            if (c.restarts_refusals == 1) {
                t.add("once");
            } else {
                t.add("%" PRIu32 " times", c.restarts_refusals);
            }
            t.add(" after %d refusals in a row (%u %% of samples refused by the tilt test, %u %% "
                  "by the spacing test), so it never held more than %d of %d samples",
                  c.capacity + 2, tilt, spacing, c.held_most, c.capacity);
            break;
        case kObstacleBarelyTilted:
            t.add("%s: %u %% of samples were refused by the tilt test (needs %g degrees of pitch "
                  "plus roll between samples)",
                  describe(o), tilt, wide(c.tilt_step));
            break;
        case kObstacleBarelyChanged:
            t.add("%s: %u %% of samples were refused by the spacing test (needs %.2f uT between "
                  "stored samples)",
                  describe(o), spacing, wide(c.spacing));
            break;
    }
    return t.result();
}

const char* cal_obstacle_advice(CalObstacle o, const CalDiagAttempt& last_refused) {
    if (o == kObstacleNone) return "";
    if (o == kObstacleAllRefused) return cal_refusal_advice(last_refused);
    const CalTerm* t = cal_term(CalTermKind::kObstacle, o);
    return t != nullptr ? t->advice : "";
}

namespace {

const char* element_name(const CalDiagAttempt& a) { return cal_gate_element_name(a); }

// The vocabulary item of what refused an attempt.
const CalTerm* refusing_term(const CalDiagAttempt& a) {
    switch (a.code) {
        case kCalSphereFail:
            return cal_term(CalTermKind::kSphereCheck, cal_sphere_check(a.sphere_result));
        case kCalEllipseFail: return cal_term(CalTermKind::kOutcome, kCalEllipseFail);
        case kCalGateFail: return cal_term(CalTermKind::kGateCheck, a.gate_check);
        default: return nullptr;
    }
}

}  // namespace

const char* cal_gate_element_name(const CalDiagAttempt& a) {
    if (a.gate_element < 0) return nullptr;
    if (a.gate_check == kGateCentre) {
        constexpr const char* kAxes[3] = {"x", "y", "z"};
        return a.gate_element < 3 ? kAxes[a.gate_element] : nullptr;
    }
    if (a.gate_check == kGateMatrixMax || a.gate_check == kGateMatrixMin ||
        a.gate_check == kGateMatrixZero)
        return cal_matrix_element_name(a.gate_element);
    return nullptr;
}

int cal_refusal_ref(const CalDiagAttempt& a, char* buf, size_t size) {
    BoundedText t(buf, size);
    if (a.code == kCalSuccess) return t.result();
    const CalTerm* term = refusing_term(a);
    if (term == nullptr) {
        t.add("code %d", a.code);
        return t.result();
    }
    t.add("%s", term->name);
    const char* element = a.code == kCalGateFail ? element_name(a) : nullptr;
    if (element != nullptr) t.add("[%s]", element);
    return t.result();
}

namespace {

// A check's description with the element's name for its first word "element" (the text as it
// stands when element is nullptr).
void add_description(BoundedText& t, const char* description, const char* element) {
    static constexpr char kWord[] = "element";
    for (const char* d = description; *d != '\0'; ++d) {
        bool is_word = element != nullptr;
        for (size_t k = 0; is_word && kWord[k] != '\0'; ++k) is_word = d[k] == kWord[k];
        if (is_word) {
            t.add("%s", element);
            d += sizeof kWord - 2;
            element = nullptr;
        } else {
            t.add("%c", *d);
        }
    }
}

}  // namespace

int cal_gate_description(const CalDiagAttempt& a, char* buf, size_t size) {
    BoundedText t(buf, size);
    const CalTerm* term = cal_term(CalTermKind::kGateCheck, a.gate_check);
    if (term != nullptr) add_description(t, term->description, element_name(a));
    return t.result();
}

int cal_refusal_detail(const CalDiagAttempt& a, char* buf, size_t size) {
    BoundedText t(buf, size);
    if (a.code == kCalSuccess) return t.result();
    const CalTerm* term = refusing_term(a);
    if (term == nullptr) {
        t.add("code %d", a.code);
        return t.result();
    }
    if (a.code == kCalSphereFail && cal_sphere_check(a.sphere_result) == kSphereCheckRadius) {
        // The accepted radii are the attempt's own (radius_min..radius_max when it ran); the
        // ratio to the nominal field shows a scale per count that is off by a factor.
        t.add("sphere radius %.1f uT outside the accepted %.4g..%.4g uT (%.2f times the nominal "
              "field of %.4g uT)",
              wide(a.sphere_radius), wide(a.radius_accept_min), wide(a.radius_accept_max),
              wide(a.sphere_radius) / wide(kNominalFieldUt), wide(kNominalFieldUt));
        return t.result();
    }
    add_description(t, term->description, a.code == kCalGateFail ? element_name(a) : nullptr);
    if (a.code == kCalGateFail) {
        if (a.gate_check == kGateCoverage) {
            t.add(" (%d of 8 filled)", a.filled);
        } else if (term->relation[0] != '\0') {
            t.add(" (%.4g %s %.4g)", wide(a.gate_value), term->relation, wide(a.gate_bound));
        }
    }
    return t.result();
}

const char* cal_refusal_advice(const CalDiagAttempt& a) {
    const CalTerm* term = refusing_term(a);
    return term != nullptr ? term->advice : "";
}
