// service/rate_handoff.cpp - nothing else may live in this file (see rate_handoff.h).
#include "service/rate_handoff.h"

#include "algo/algo.h"

void service_set_rate(int16_t rate) { algo_set_rate(rate); }
