// tests/loop/rate_wrap.cpp - watches the service's calls of algo_set_rate.
//
// The loop tests link with --wrap on the function's (mangled) symbol, so every call from the
// service's objects lands here first and then goes on to the real function. Calls the algorithm
// makes inside its own object are not seen, and the service makes none of those.
#include <cstdint>

#include "tests/loop/loop_fixture.h"

extern "C" void __real__Z13algo_set_rates(int16_t rate);

extern "C" void __wrap__Z13algo_set_rates(int16_t rate) {
    looptest::rate_calls().push_back(looptest::RateCall{vplat::now_us(), rate});
    __real__Z13algo_set_rates(rate);
}

namespace looptest {

std::vector<RateCall>& rate_calls() {
    static std::vector<RateCall> calls;
    return calls;
}

}  // namespace looptest
