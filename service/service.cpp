// STUB: replaced by the service work.
#include "service/service.h"

int service_start() { return -1; }
void service_step() {}
void get_algo_version(char*, char*) {}
void get_lib_version(char*, char*) {}
