// STUB: replaced by the sensor-pipeline work.
#include "service/crosstalk.h"
