// service/diag_log.cpp - the diagnostics block of compassd --diag-signal.
#include "service/diag_log.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "algo/algo.h"
#include "calib/cal_diag.h"
#include "calib/cal_obstacle.h"
#include "calib/cal_vocabulary.h"
#include "core/fp.h"
#include "service/platform.h"

namespace {

// The test that refused the latest sample: its name and " test" ("tilt test"), or "none" and
// "" before any.
struct RefusalText {
    const char* name;
    const char* suffix;
};

RefusalText refusal_text(uint8_t refusal) {
    const CalTerm* t = cal_term(CalTermKind::kRefusal, refusal);
    if (t == nullptr || refusal == kRefusalNone)
        return {cal_term_name(CalTermKind::kRefusal, kRefusalNone, ""), ""};
    return {t->name, " test"};
}

// What refused the latest refused attempt, by the one short name every tool gives it
// ("sphere-radius", "matrix-max[yx]"), or "none" before any.
struct AttemptName {
    char text[48];
};

AttemptName attempt_name(const CalDiagAttempt& a) {
    AttemptName n;
    if (a.code == kCalSuccess || cal_refusal_ref(a, n.text, sizeof n.text) <= 0)
        std::snprintf(n.text, sizeof n.text, "none");
    return n;
}

const char* outcome_name(CalResult code) { return cal_term_name(CalTermKind::kOutcome, code, ""); }

// The latest thing that stood in the calibration's way: a refused sample, a restart of the
// collection or a refused attempt, whichever came last.
void last_obstacle(char* buf, size_t size) {
    const CalDiagCounts& c = cal_diag_counts();
    switch (c.last_obstacle) {
        case kLastObstacleSample: {
            const RefusalText r = refusal_text(c.last_obstacle_code);
            std::snprintf(buf, size, "sample %s%s", r.name, r.suffix);
            break;
        }
        case kLastObstacleRestart:
            // kLastObstacleRefusalsInARow is kRestartRefusals.
            std::snprintf(buf, size, "restart %s",
                          cal_term_name(CalTermKind::kRestart, c.last_obstacle_code, "other"));
            break;
        case kLastObstacleAttempt:
            std::snprintf(buf, size, "attempt %s", attempt_name(cal_diag_last_refused()).text);
            break;
        default: std::snprintf(buf, size, "none"); break;
    }
}

// The status line that begins the block: the accuracy, the samples held of those an attempt
// needs, the octants filled at the latest attempt that counted them, and the last obstacle.
void log_status(uint32_t signals) {
    const CalDiagCounts& c = cal_diag_counts();
    char sections[32];
    if (c.sections >= 0) {
        std::snprintf(sections, sizeof sections, "%d of 8 covered", c.sections);
    } else {
        std::snprintf(sections, sizeof sections, "not counted yet");
    }
    char obstacle[64];
    last_obstacle(obstacle, sizeof obstacle);
    int16_t held = 0;
    int16_t capacity = 0;
    algo_get_collection(held, capacity);
    plat_log(kLogInfo,
             "[tq5046w] diag: status for %u signal%s: accuracy %d; samples %d of %d held; "
             "sections %s; last obstacle: %s\n",
             static_cast<unsigned>(signals), signals == 1u ? "" : "s", algo_get_accuracy(),
             held, capacity, sections, obstacle);
}

// The main obstacle in the sentence the host tools print for a run (calib/cal_obstacle.h), and
// what a person holding the device can do about it.
void log_obstacle() {
    const CalDiagCounts& c = cal_diag_counts();
    const CalDiagAttempt& last = cal_diag_last_refused();
    const CalObstacle o = cal_obstacle(c);
    char sentence[320];
    if (cal_obstacle_sentence(o, c, last, sentence, sizeof sentence) <= 0) {
        std::snprintf(sentence, sizeof sentence, "%s",
                      cal_term_description(CalTermKind::kObstacle, o, ""));
    }
    const char* advice = cal_obstacle_advice(o, last);
    plat_log(kLogInfo, "[tq5046w] diag: obstacle %s: %s%s%s\n",
             cal_term_name(CalTermKind::kObstacle, o, "other"), sentence,
             advice[0] != '\0' ? "; what to do: " : "", advice);
}

}  // namespace

void service_log_diagnostics(uint32_t signals) {
    log_status(signals);
    const CalDiagCounts& c = cal_diag_counts();
    Matrix3 sfi;
    Vector3 h;
    algo_get_calibration(sfi, h);
    const float* m = sfi.m;
    plat_log(kLogInfo,
             "[tq5046w] diag: accuracy %d; offset %.3f %.3f %.3f uT; matrix %.4f %.4f %.4f / "
             "%.4f %.4f %.4f / %.4f %.4f %.4f\n",
             algo_get_accuracy(), wide(h.x), wide(h.y), wide(h.z), wide(m[0]), wide(m[1]),
             wide(m[2]), wide(m[3]), wide(m[4]), wide(m[5]), wide(m[6]), wide(m[7]), wide(m[8]));
    const uint32_t attempts = c.attempts[kCalSuccess] + c.attempts[kCalSphereFail] +
                              c.attempts[kCalEllipseFail] + c.attempts[kCalGateFail];
    plat_log(kLogInfo,
             "[tq5046w] diag: attempts %u: %s %u (installed %u), %s %u, %s %u, %s %u\n",
             static_cast<unsigned>(attempts), outcome_name(kCalSuccess),
             static_cast<unsigned>(c.attempts[kCalSuccess]), static_cast<unsigned>(c.installed),
             outcome_name(kCalSphereFail), static_cast<unsigned>(c.attempts[kCalSphereFail]),
             outcome_name(kCalEllipseFail), static_cast<unsigned>(c.attempts[kCalEllipseFail]),
             outcome_name(kCalGateFail), static_cast<unsigned>(c.attempts[kCalGateFail]));
    const CalDiagAttempt& last = cal_diag_last_refused();
    const RefusalText sample = refusal_text(c.last_refusal);
    plat_log(kLogInfo, "[tq5046w] diag: last refusal: attempt %s; sample %s%s\n",
             attempt_name(last).text, sample.name, sample.suffix);
    plat_log(kLogInfo,
             "[tq5046w] diag: collection %d of %d held (at most %d); offered %u, stored %u\n",
             c.held, c.capacity, c.held_most, static_cast<unsigned>(c.offered),
             static_cast<unsigned>(c.stored));
    plat_log(kLogInfo,
             "[tq5046w] diag: refused %s %u, %s %u, %s %u; restarts %s %u, %s %u, %s %u\n",
             cal_term_name(CalTermKind::kRefusal, kRefusalTilt, ""),
             static_cast<unsigned>(c.refused_tilt),
             cal_term_name(CalTermKind::kRefusal, kRefusalSpacing, ""),
             static_cast<unsigned>(c.refused_spacing),
             cal_term_name(CalTermKind::kRefusal, kRefusalRange, ""),
             static_cast<unsigned>(c.refused_range),
             cal_term_name(CalTermKind::kRestart, kRestartRefusals, ""),
             static_cast<unsigned>(c.restarts_refusals),
             cal_term_name(CalTermKind::kRestart, kRestartPause, ""),
             static_cast<unsigned>(c.restarts_pause),
             cal_term_name(CalTermKind::kRestart, kRestartRate, ""),
             static_cast<unsigned>(c.restarts_rate));
    log_obstacle();
}
