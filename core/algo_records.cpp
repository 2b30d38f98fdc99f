#include "core/algo_records.h"

// Constant-initialised: the records exist, with their static values, before any code runs.
AlgoParams algo_params{};
AlgoState algo_state{};
