// STUB: replaced by the sensor-pipeline work.
#include "service/layout.h"
