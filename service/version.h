// service/version.h - the release of the daemon and its tools, as --version prints it. Keep it
// in step with project(compass VERSION ...) in CMakeLists.txt (tests/replay checks the two).
#pragma once

inline constexpr char kCompassVersion[] = "1.0";
