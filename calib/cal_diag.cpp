// calib/cal_diag.cpp - the diagnostics record, its event ring and its counts. Their text forms
// are the host tools' (tools/diag/cal_diag_text.cpp): the daemon keeps only fixed records.
#include "calib/cal_diag.h"

#include "calib/cal_vocabulary.h"
#include "core/algo_records.h"

CalDiag cal_diag{};

namespace {

CalDiagEvent& next_slot() {
    CalDiagEvent& e = cal_diag.ring[cal_diag.count % kCalDiagRing];
    e.seq = cal_diag.count;
    cal_diag.count = cal_diag.count + 1u;
    return e;
}

}  // namespace

uint32_t cal_diag_event_count() { return cal_diag.count; }

const CalDiagEvent* cal_diag_event(uint32_t seq) {
    // Unsigned distance back from the newest: also right across the wrap of the counter.
    const uint32_t back = cal_diag.count - seq;
    if (back == 0u || back > kCalDiagRing) return nullptr;
    return &cal_diag.ring[seq % kCalDiagRing];
}

const CalDiagAttempt& cal_diag_last_attempt() { return cal_diag.attempt; }

const CalDiagCounts& cal_diag_counts() { return cal_diag.counts; }

const char* cal_diag_gate_name(uint8_t check) {
    return cal_term_name(CalTermKind::kGateCheck, check,
                         cal_term_name(CalTermKind::kGateCheck, kGateNotRun, ""));
}

const CalDiagAttempt& cal_diag_last_refused() { return cal_diag.last_refused; }

void cal_diag_note_restart(uint8_t reason) {
    CalDiagCounts& c = cal_diag.counts;
    if (reason == kRestartPause) c.restarts_pause += 1u;
    if (reason == kRestartRate) c.restarts_rate += 1u;
    // What the restart is about to discard.
    const int16_t held = algo_state.sample_count;
    if (held > 0) c.lost_to_restarts += static_cast<uint32_t>(held);
}

void cal_diag_note_refusal(uint8_t refusal) {
    CalDiagCounts& c = cal_diag.counts;
    if (refusal == kRefusalTilt) c.refused_tilt += 1u;
    if (refusal == kRefusalSpacing) c.refused_spacing += 1u;
    c.last_refusal = refusal;
}

void cal_diag_note_range(float limit) {
    CalDiagCounts& c = cal_diag.counts;
    c.refused_range += 1u;
    c.range_limit = limit;
    c.last_refusal = kRefusalRange;
}

void cal_diag_note_collection(bool stored, bool restarted, int16_t held, int16_t capacity,
                              float tilt_step, float spacing) {
    CalDiagCounts& c = cal_diag.counts;
    c.offered += 1u;
    if (stored) c.stored += 1u;
    if (restarted) c.restarts_refusals += 1u;
    c.held = held;
    if (held > c.held_most) c.held_most = held;
    c.capacity = capacity;
    c.tilt_step = tilt_step;
    c.spacing = spacing;
}

void cal_diag_reset() { cal_diag = CalDiag{}; }

void cal_diag_begin_attempt(int16_t n) {
    cal_diag.attempt = CalDiagAttempt{};
    cal_diag.attempt.n = n;
}

void cal_diag_publish_attempt(uint8_t change, int16_t accuracy_before, int16_t accuracy_after) {
    CalDiagAttempt& a = cal_diag.attempt;
    a.change = change;
    a.accuracy_before = accuracy_before;
    a.accuracy_after = accuracy_after;
    CalDiagCounts& c = cal_diag.counts;
    if (a.code >= 0 && a.code < kCalResultCodes) c.attempts[a.code] += 1u;
    if (change == kCalChangeFull) c.installed += 1u;
    if (a.code != kCalSuccess) cal_diag.last_refused = a;
    CalDiagEvent& e = next_slot();
    e.kind = kCalDiagAttempt;
    e.attempt = a;
}

void cal_diag_publish_accuracy(int16_t before, int16_t after, uint8_t cause, float strength,
                               int16_t count) {
    CalDiagEvent& e = next_slot();
    e.kind = kCalDiagAccuracy;
    e.accuracy.before = before;
    e.accuracy.after = after;
    e.accuracy.cause = cause;
    e.accuracy.strength = strength;
    e.accuracy.count = count;
}
