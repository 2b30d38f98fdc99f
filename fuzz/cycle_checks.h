// fuzz/cycle_checks.h - what every service cycle must give, whatever the drivers wrote.
#pragma once

#include "fuzz/fuzz_support.h"
#include "service/pipeline.h"

namespace fuzz {

// The getters' outputs stay in their ranges and the record's status follows the accuracy latch
// (1 until the accuracy has once been nonzero). accuracy_was_nonzero carries the latch from
// cycle to cycle.
inline void check_cycle(const CycleOutputs& out, const PostureRecord& r,
                        bool& accuracy_was_nonzero) {
    const float* o = out.orientation;
    FUZZ_CHECK(o[0] >= 0.0f && o[0] <= 360.0f, "azimuth %.9g", wide(o[0]));
    FUZZ_CHECK(o[1] >= -180.0f && o[1] <= 180.0f, "pitch %.9g", wide(o[1]));
    FUZZ_CHECK(o[2] >= -90.0f && o[2] <= 90.0f, "roll %.9g", wide(o[2]));
    FUZZ_CHECK(out.accuracy >= 0 && out.accuracy <= 3, "accuracy %d", out.accuracy);
    if (out.accuracy != 0) accuracy_was_nonzero = true;
    FUZZ_CHECK(r.status == (accuracy_was_nonzero ? out.accuracy : 1), "status %d", r.status);
}

}  // namespace fuzz
