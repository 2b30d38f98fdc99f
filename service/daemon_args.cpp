// service/daemon_args.cpp - compassd's command line (daemon_args.h).
#include "service/daemon_args.h"

#include <cstdio>
#include <cstring>

bool parse_daemon_args(int argc, char** argv, DaemonArgs& args, char* error, size_t size) {
    args = DaemonArgs{};
    bool limit_given = false;
    bool overwrite_given = false;
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        const char* eq = std::strchr(arg, '=');
        const size_t name_len = eq != nullptr ? static_cast<size_t>(eq - arg) : std::strlen(arg);
        auto is = [&](const char* name) {
            return std::strlen(name) == name_len && std::strncmp(arg, name, name_len) == 0;
        };
        const bool takes_value = is("--capture") || is("--capture-limit");
        if (is("--capture-overwrite") && eq == nullptr) {
            args.capture.overwrite = true;
            overwrite_given = true;
            continue;
        }
        if (!takes_value || arg[0] != '-') {
            std::snprintf(error, size, "unknown argument '%s'", arg);
            return false;
        }
        const char* value = eq != nullptr ? eq + 1 : (i + 1 < argc ? argv[++i] : nullptr);
        if (value == nullptr || value[0] == '\0') {
            std::snprintf(error, size, "%.*s needs a value", static_cast<int>(name_len), arg);
            return false;
        }
        if (is("--capture")) {
            args.capture.path = value;
        } else if (!capture_parse_size(value, args.capture.limit) ||
                   args.capture.limit < kCaptureMinLimit || args.capture.limit > kCaptureMaxLimit) {
            std::snprintf(error, size,
                          "--capture-limit: '%s' is not a size from %llu to %llu bytes (K, M, G "
                          "allowed)",
                          value, static_cast<unsigned long long>(kCaptureMinLimit),
                          static_cast<unsigned long long>(kCaptureMaxLimit));
            return false;
        } else {
            limit_given = true;
        }
    }
    if ((limit_given || overwrite_given) && args.capture.path == nullptr) {
        std::snprintf(error, size, "%s without --capture FILE",
                      limit_given ? "--capture-limit" : "--capture-overwrite");
        return false;
    }
    return true;
}
