// service/diag_log.cpp - the diagnostics block of compassd --diag-signal.
#include "service/diag_log.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "core/algo_records.h"
#include "core/fp.h"
#include "calib/cal_diag.h"
#include "service/platform.h"

namespace {

const char* refusal_name(uint8_t refusal) {
    switch (refusal) {
        case kRefusalTilt: return "tilt test";
        case kRefusalSpacing: return "spacing test";
        case kRefusalRange: return "range test";
        default: return "none";
    }
}

const char* attempt_name(const CalDiagAttempt& a) {
    switch (a.code) {
        case 4: return a.sphere_result ? "sphere radius implausible" : "sphere fit failed";
        case 5: return "ellipsoid fit failed";
        case 6: return cal_diag_gate_name(a.gate_check);
        default: return "none";
    }
}

// The latest thing that stood in the calibration's way: a refused sample, a restart of the
// collection or a refused attempt, whichever came last.
void last_obstacle(char* buf, size_t size) {
    const CalDiagCounts& c = cal_diag_counts();
    switch (c.last_obstacle) {
        case kLastObstacleSample:
            std::snprintf(buf, size, "sample %s", refusal_name(c.last_obstacle_code));
            break;
        case kLastObstacleRestart:
            std::snprintf(buf, size, "restart %s",
                          c.last_obstacle_code == kRestartPause  ? "after a pause"
                          : c.last_obstacle_code == kRestartRate ? "for a new rate"
                                                                 : "after refusals in a row");
            break;
        case kLastObstacleAttempt:
            std::snprintf(buf, size, "attempt %s", attempt_name(cal_diag_last_refused()));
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
    plat_log(kLogInfo,
             "[tq5046w] diag: status for %u signal%s: accuracy %d; samples %d of %d held; "
             "sections %s; last obstacle: %s\n",
             static_cast<unsigned>(signals), signals == 1u ? "" : "s", algo_state.accuracy,
             algo_state.sample_count, algo_params.sample_capacity, sections, obstacle);
}

}  // namespace

void service_log_diagnostics(uint32_t signals) {
    log_status(signals);
    const AlgoState& st = algo_state;
    const CalDiagCounts& c = cal_diag_counts();
    const Vector3& h = st.hdi_array;
    const float* m = st.sfi_array.m;
    plat_log(kLogInfo,
             "[tq5046w] diag: accuracy %d; offset %.3f %.3f %.3f uT; matrix %.4f %.4f %.4f / "
             "%.4f %.4f %.4f / %.4f %.4f %.4f\n",
             st.accuracy, wide(h.x), wide(h.y), wide(h.z), wide(m[0]), wide(m[1]), wide(m[2]),
             wide(m[3]), wide(m[4]), wide(m[5]), wide(m[6]), wide(m[7]), wide(m[8]));
    const uint32_t attempts = c.attempts[0] + c.attempts[4] + c.attempts[5] + c.attempts[6];
    plat_log(kLogInfo,
             "[tq5046w] diag: attempts %u: success %u (installed %u), sphere-failed %u, "
             "ellipsoid-failed %u, gate-refused %u\n",
             static_cast<unsigned>(attempts), static_cast<unsigned>(c.attempts[0]),
             static_cast<unsigned>(c.installed), static_cast<unsigned>(c.attempts[4]),
             static_cast<unsigned>(c.attempts[5]), static_cast<unsigned>(c.attempts[6]));
    const CalDiagAttempt& last = cal_diag_last_refused();
    plat_log(kLogInfo, "[tq5046w] diag: last refusal: attempt %s; sample %s\n",
             attempt_name(last), refusal_name(c.last_refusal));
    plat_log(kLogInfo,
             "[tq5046w] diag: collection %d of %d held (at most %d); offered %u, stored %u\n",
             c.held, c.capacity, c.held_most, static_cast<unsigned>(c.offered),
             static_cast<unsigned>(c.stored));
    plat_log(kLogInfo,
             "[tq5046w] diag: refused tilt %u, spacing %u, range %u; restarts refusals %u, "
             "pause %u, rate %u\n",
             static_cast<unsigned>(c.refused_tilt), static_cast<unsigned>(c.refused_spacing),
             static_cast<unsigned>(c.refused_range), static_cast<unsigned>(c.restarts_refusals),
             static_cast<unsigned>(c.restarts_pause), static_cast<unsigned>(c.restarts_rate));
}
