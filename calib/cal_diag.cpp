// calib/cal_diag.cpp - the diagnostics record, its event ring and its counts. Their text forms
// are the host tools' (tools/diag/cal_diag_text.cpp): the daemon keeps only fixed records.
#include "calib/cal_diag.h"

#include <cmath>

#include "calib/cal_vocabulary.h"
#include "core/algo_records.h"
#include "core/fp.h"

// Keeps one global record of how calibration is going: a working record of the current attempt,
// running counts, and a ring of numbered events. Collection code reports refusals, restarts and
// stored samples here as they happen, and each report updates the counts. An attempt starts with
// cal_diag_begin_attempt, is filled in by the fits and the gate, and enters the ring only through
// cal_diag_publish_attempt. Accuracy changes take slots from the same ring, so one sequence orders
// both kinds of event. Readers get pointers and references into the live record, not copies.
CalDiag cal_diag{};

namespace {

void note_obstacle(uint8_t kind, uint8_t code) {
    cal_diag.counts.last_obstacle = kind;
    cal_diag.counts.last_obstacle_code = code;
}

// The slot is handed out with its old contents apart from seq, so the caller must set kind and the
// part that belongs to it.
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
    // With count 5, seq 4 is the newest event (back 1), seq 5 is not yet published (back 0), and
    // seq 6 wraps to 4294967295 and is refused as too far back.
    if (back == 0u || back > kCalDiagRing) return nullptr;
    return &cal_diag.ring[seq % kCalDiagRing];
}

// This is the working record itself, so it changes while an attempt runs and is cleared when the
// next one begins.
const CalDiagAttempt& cal_diag_last_attempt() { return cal_diag.attempt; }

const CalDiagCounts& cal_diag_counts() { return cal_diag.counts; }

const char* cal_diag_gate_name(uint8_t check) {
    return cal_term_name(CalTermKind::kGateCheck, check,
                         cal_term_name(CalTermKind::kGateCheck, kGateNotRun, ""));
}

const CalDiagAttempt& cal_diag_last_refused() { return cal_diag.last_refused; }

void cal_diag_note_restart(uint8_t reason) {
    CalDiagCounts& c = cal_diag.counts;
    // A restart before any sample was offered or refused for range loses nothing, so it counts as
    // a startup handoff and leaves the last obstacle alone.
    if (c.offered == 0u && c.refused_range == 0u) {
        c.startup_handoffs += 1u;
        return;
    }
    if (reason == kRestartPause) c.restarts_pause += 1u;
    if (reason == kRestartRate) c.restarts_rate += 1u;
    note_obstacle(kLastObstacleRestart, reason);
    // What the restart is about to discard.
    const int16_t held = algo_state.sample_count;
    // Must run before the collection is emptied, or sample_count is already 0 and the loss goes
    // uncounted.
    if (held > 0) c.lost_to_restarts += static_cast<uint32_t>(held);
}

void cal_diag_note_refusal(uint8_t refusal) {
    CalDiagCounts& c = cal_diag.counts;
    if (refusal == kRefusalTilt) c.refused_tilt += 1u;
    if (refusal == kRefusalSpacing) c.refused_spacing += 1u;
    c.last_refusal = refusal;
    note_obstacle(kLastObstacleSample, refusal);
}

void cal_diag_note_range(float limit) {
    CalDiagCounts& c = cal_diag.counts;
    // offered is not raised here, which is why the startup test in cal_diag_note_restart checks
    // both counters.
    c.refused_range += 1u;
    c.range_limit = limit;
    c.last_refusal = kRefusalRange;
    note_obstacle(kLastObstacleSample, kRefusalRange);
}

void cal_diag_note_collection(const Vector3& field, bool stored, bool restarted, int16_t held,
                              int16_t capacity, float tilt_step, float spacing) {
    CalDiagCounts& c = cal_diag.counts;
    c.offered += 1u;
    if (stored) {
        c.stored += 1u;
        c.last_stored = field;
    }
    if (restarted) {
        c.restarts_refusals += 1u;
        // Replaces the tilt or spacing obstacle that cal_accept_sample noted for this same sample.
        note_obstacle(kLastObstacleRestart, kLastObstacleRefusalsInARow);
    }
    // cal_update calls this after any attempt, so held is what thinning or emptying left, not the
    // full buffer.
    c.held = held;
    if (held > c.held_most) c.held_most = held;
    c.capacity = capacity;
    c.tilt_step = tilt_step;
    c.spacing = spacing;
}

void cal_diag_reset() { cal_diag = CalDiag{}; }

void cal_diag_begin_attempt(int16_t n) {
    // Clearing first keeps an attempt that stops early from showing the previous one's figures.
    cal_diag.attempt = CalDiagAttempt{};
    cal_diag.attempt.n = n;
    cal_diag.attempt.radius_accept_min = algo_params.radius_min;
    cal_diag.attempt.radius_accept_max = algo_params.radius_max;
}

void cal_diag_note_fit(uint8_t fit, const float* xs, const float* ys, const float* zs, int n,
                       const Vector3& centre, const Matrix3& matrix, float radius) {
    CalDiagAttempt& a = cal_diag.attempt;
    if (n <= 0) return;
    const float* m = matrix.m;
    // Each corrected sample exactly as the gate corrects it (the same terms in the same order),
    // so that its radius is the one the gate measured; the squares are summed in double.
    double sum = 0.0;
    for (int i = 0; i < n; ++i) {
        const float dx = xs[i] - centre.x;
        const float dy = ys[i] - centre.y;
        const float dz = zs[i] - centre.z;
        const float ux = m[1] * dy + m[0] * dx + m[2] * dz;
        const float uy = m[4] * dy + m[3] * dx + m[5] * dz;
        const float uz = m[7] * dy + m[6] * dx + m[8] * dz;
        const float r = narrow(std::sqrt(wide(uy * uy + ux * ux + uz * uz)));
        const double off = wide(r - radius);
        sum += off * off;
    }
    a.residual_fit = fit;
    // Root mean square of the radius errors: radii 49 and 51 against radius 50 give a sum of 2, a
    // mean of 1 and a residual of 1.
    a.residual = narrow(std::sqrt(sum / static_cast<double>(n)));
    a.fit_radius = radius;
}

void cal_diag_publish_attempt(uint8_t change, int16_t accuracy_before, int16_t accuracy_after) {
    CalDiagAttempt& a = cal_diag.attempt;
    a.change = change;
    a.accuracy_before = accuracy_before;
    a.accuracy_after = accuracy_after;
    CalDiagCounts& c = cal_diag.counts;
    // The code indexes the table, so one outside 0..6 is left uncounted, though its event is still
    // published.
    if (a.code >= 0 && a.code < kCalResultCodes) c.attempts[a.code] += 1u;
    if (change == kCalChangeFull) c.installed += 1u;
    if (change == kCalChangeOffset) c.installed_offset += 1u;
    // The gate works out filled only once the radius checks have held; after an earlier refusal
    // sections keeps its previous value.
    if (a.gate_check == kGatePassed || a.gate_check == kGateCoverage) c.sections = a.filled;
    if (a.code != kCalSuccess) {
        // Copied after change and the accuracies are set, so the kept refusal carries them too.
        cal_diag.last_refused = a;
        note_obstacle(kLastObstacleAttempt, 0);
    }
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
