// STUB: replaced by the sensor-pipeline work.
#include "service/pipeline.h"
