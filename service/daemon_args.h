// service/daemon_args.h - compassd's command line.
//
//   compassd                                   the service, exactly as init starts it
//   compassd --capture FILE [--capture-limit BYTES] [--capture-overwrite]
//                                              the service with a field capture into FILE
//                                              (service/capture.h, docs/capture.md)
//
// Options take their value as the next argument or after '=' (--capture-limit=8M). BYTES is a
// whole number, optionally followed by K, M or G (times 1024, 1024^2, 1024^3).
#pragma once

#include <cstddef>

#include "service/capture.h"

struct DaemonArgs {
    CaptureOptions capture;  // capture.path stays nullptr without --capture
};

inline constexpr const char* kDaemonUsage =
    "usage: compassd [--capture FILE [--capture-limit BYTES] [--capture-overwrite]]";

// Reads argv into args. False on a bad command line, with a one-line reason in error.
bool parse_daemon_args(int argc, char** argv, DaemonArgs& args, char* error, size_t size);
