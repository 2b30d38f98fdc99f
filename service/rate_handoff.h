// service/rate_handoff.h - the one place where the loop hands a rate to the algorithm.
//
// Each hand-off restarts the algorithm's calibration sample collection, so when the loop makes
// one (start-up, a new rate, a pause of more than 200 ms) is part of the loop's behaviour. The
// function is alone in its translation unit (rate_handoff.cpp): a test program that defines it
// itself never pulls that object from the service library, and so sees every hand-off without
// any linker option that depends on how the compiler names symbols.
#pragma once

#include <cstdint>

// algo_set_rate(rate).
void service_set_rate(int16_t rate);
