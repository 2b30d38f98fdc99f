// service/main.cpp - compassd's entry. Without arguments this is the service exactly as init
// has always started it: start-up, then the loop for the rest of the process's life.
#include <cstdio>

#include "service/cal_store.h"
#include "service/daemon.h"

int main(int argc, char** argv) {
    DaemonOptions options;
    int status = 0;
    if (!daemon_start(argc, argv, kCalibrationPath, options, stdout, stderr, status)) return status;
    for (;;) daemon_step(options);
}
