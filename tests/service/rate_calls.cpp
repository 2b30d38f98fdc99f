// tests/service/rate_calls.cpp - watches the service's hand-offs of a rate to the algorithm
// through the loop's rate observer (service/service_internal.h), which the fixture sets.
#include <cstdint>

#include "tests/service/loop_fixture.h"

namespace looptest {

std::vector<RateCall>& rate_calls() {
    static std::vector<RateCall> calls;
    return calls;
}

void record_rate_call(int16_t rate) { rate_calls().push_back(RateCall{vplat::now_us(), rate}); }

}  // namespace looptest
