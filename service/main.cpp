#include "algo/cal_file.h"
#include "service/service.h"

int main() {
    const int rc = service_start(kCalibrationPath);
    if (rc != 0) return rc;
    for (;;) service_step();
}
