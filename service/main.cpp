#include "service/service.h"

int main() {
    const int rc = service_start();
    if (rc != 0) return rc;
    for (;;) service_step();
}
