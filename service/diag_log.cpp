// service/diag_log.cpp - the diagnostics block of compassd --diag-signal.
#include "service/diag_log.h"

#include <cstdint>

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

}  // namespace

void service_log_diagnostics() {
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
