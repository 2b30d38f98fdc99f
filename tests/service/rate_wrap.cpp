// tests/service/rate_wrap.cpp - watches the service's hand-offs of a rate to the algorithm.
//
// This definition of service_set_rate takes the place of the service library's
// (service/rate_handoff.h), so every hand-off is recorded here and then made as the service
// would make it.
#include <cstdint>

#include "algo/algo.h"
#include "service/rate_handoff.h"
#include "tests/service/loop_fixture.h"

void service_set_rate(int16_t rate) {
    looptest::rate_calls().push_back(looptest::RateCall{vplat::now_us(), rate});
    algo_set_rate(rate);
}

namespace looptest {

std::vector<RateCall>& rate_calls() {
    static std::vector<RateCall> calls;
    return calls;
}

}  // namespace looptest
