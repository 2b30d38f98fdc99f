// STUB: replaced by the service work.
#include "service/platform.h"
