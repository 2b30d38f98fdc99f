// fuzz/cycle_checks.h - what every service cycle must give, whatever the drivers wrote.
#pragma once

#include "fuzz/fuzz_support.h"
#include "service/pipeline.h"

namespace fuzz {

// What the record's status depends on besides this cycle: whether the accuracy has once been
// nonzero, and how many samples in a row the range test has refused.
struct StatusLatch {
    bool accuracy_was_nonzero = false;
    int32_t refused_run = 0;
};

// The getters' outputs stay in their ranges and the record's status follows the accuracy latch
// (1 until the accuracy has once been nonzero), except that it reads 0 from the odr-th sample
// in a row that the range test refused (odr as in force, at least 1). latch carries both from
// cycle to cycle.
inline void check_cycle(const CycleOutputs& out, const PostureRecord& r, StatusLatch& latch) {
    const float* o = out.orientation;
    FUZZ_CHECK(o[0] >= 0.0f && o[0] <= 360.0f, "azimuth %.9g", wide(o[0]));
    FUZZ_CHECK(o[1] >= -180.0f && o[1] <= 180.0f, "pitch %.9g", wide(o[1]));
    FUZZ_CHECK(o[2] >= -90.0f && o[2] <= 90.0f, "roll %.9g", wide(o[2]));
    FUZZ_CHECK(out.accuracy >= 0 && out.accuracy <= 3, "accuracy %d", out.accuracy);
    if (out.accuracy != 0) latch.accuracy_was_nonzero = true;
    latch.refused_run = out.processed ? 0 : latch.refused_run + 1;
    const int32_t limit = algo_params.odr > 1 ? algo_params.odr : 1;
    const int32_t want = latch.refused_run >= limit ? 0
                         : latch.accuracy_was_nonzero ? out.accuracy
                                                      : 1;
    FUZZ_CHECK(r.status == want, "status %d, not %d (%d refused in a row)", r.status, want,
               latch.refused_run);
}

}  // namespace fuzz
