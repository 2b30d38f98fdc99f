// fuzz/cycle_checks.h - what every service cycle must give, whatever the drivers wrote.
#pragma once

#include <cstdint>
#include <deque>
#include <utility>

#include "fuzz/fuzz_support.h"
#include "service/pipeline.h"

namespace fuzz {

// What the record's status depends on besides this cycle: whether the accuracy has once been
// nonzero, and the range test's verdicts on the samples of about the last second.
struct StatusLatch {
    bool accuracy_was_nonzero = false;
    std::deque<std::pair<uint64_t, bool>> verdicts;  // (sample clock, refused), oldest first
};

// The getters' outputs stay in their ranges and the record's status follows the accuracy latch
// (1 until the accuracy has once been nonzero), except that it reads 0 while more than half of
// the samples of the window were refused: those whose 100 ms slot of the sample clock is the
// current one or one of the nine before it. latch carries both from cycle to cycle; t_us is the
// sample clock the cycle was given, which never goes back.
inline void check_cycle(const CycleOutputs& out, const PostureRecord& r, uint64_t t_us,
                        StatusLatch& latch) {
    const float* o = out.orientation;
    FUZZ_CHECK(o[0] >= 0.0f && o[0] <= 360.0f, "azimuth %.9g", wide(o[0]));
    FUZZ_CHECK(o[1] >= -180.0f && o[1] <= 180.0f, "pitch %.9g", wide(o[1]));
    FUZZ_CHECK(o[2] >= -90.0f && o[2] <= 90.0f, "roll %.9g", wide(o[2]));
    FUZZ_CHECK(out.accuracy >= 0 && out.accuracy <= 3, "accuracy %d", out.accuracy);
    if (out.accuracy != 0) latch.accuracy_was_nonzero = true;
    latch.verdicts.emplace_back(t_us, !out.processed);
    const uint64_t slot = t_us / 100000u;
    while (slot - latch.verdicts.front().first / 100000u >= 10) latch.verdicts.pop_front();
    size_t refused = 0;
    for (const auto& v : latch.verdicts) refused += v.second ? 1 : 0;
    const bool most = 2 * refused > latch.verdicts.size();
    const int32_t want = most ? 0 : latch.accuracy_was_nonzero ? out.accuracy : 1;
    FUZZ_CHECK(r.status == want, "status %d, not %d (%zu of %zu refused)", r.status, want,
               refused, latch.verdicts.size());
}

}  // namespace fuzz
