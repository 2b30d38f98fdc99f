// tests/algo/golden_values.h - the values that tests/algo/test_golden.cpp pins.
//
// Each section between its "begin" and "end" lines is written by the test it belongs to when it
// runs in record mode (COMPASS_WRITE_GOLDEN=1): scripts/regen_goldens.sh rewrites them all after
// a deliberate change of results, and `git diff` shows what changed (docs/goldens.md). The hashes
// fold the fields by the explicit lists of tests/support/golden_hash.h.
#pragma once

#include <cstdint>

namespace golden_values {

struct Segment {
    const char* name;
    uint64_t hash;    // after the segment, over the whole run so far
    int attempts[7];  // attempts in the segment by code (0, 4, 5, 6 are used)
    int accuracy;     // at the end of the segment
};

// The sample step's trajectory with the established heading (the established service's hashes),
// with the exact heading, and with the exact heading and the symmetric soft-iron factor.
// begin trajectory
inline constexpr Segment kTrajectory[] = {
    {"tumble at 10 Hz", 0xA78DAEC4264C9A1Eull, {23, 0, 0, 0, 0, 0, 7}, 3},
    {"magnet appears", 0xA89168281C032B9Cull, {8, 0, 0, 0, 0, 0, 6}, 3},
    {"lying still", 0x794EE197E641A3F4ull, {0, 0, 0, 0, 0, 0, 0}, 3},
    {"tumble at 50 Hz", 0x2A69A3E56BB2FE46ull, {6, 0, 0, 0, 0, 0, 0}, 3},
    {"planar at 50 Hz", 0x3DBFA1664ED8E3AEull, {1, 0, 0, 0, 2, 0, 3}, 3},
    {"hand calibration", 0x5C2FE07475D475E9ull, {8, 0, 0, 0, 0, 0, 4}, 3},
    {"bad skew element", 0xC9FC2812C543A882ull, {3, 0, 0, 0, 0, 0, 0}, 3},
    {"tumble at 150 Hz", 0x9B101D0737C3535Full, {5, 0, 0, 0, 0, 0, 0}, 3},
    {"fresh, planar", 0x490C77017BA76E6Dull, {0, 0, 0, 0, 17, 2, 21}, 1},
    {"fresh, tumble", 0xCB365D5ED7408EAEull, {18, 0, 0, 0, 0, 0, 4}, 3},
};
// end trajectory

// begin trajectory exact
inline constexpr Segment kTrajectoryExact[] = {
    {"tumble at 10 Hz", 0x1AEEBB3864BC6708ull, {23, 0, 0, 0, 0, 0, 7}, 3},
    {"magnet appears", 0xB05A676115DC693Cull, {8, 0, 0, 0, 0, 0, 6}, 3},
    {"lying still", 0xB9B0BFEEF03EE8C4ull, {0, 0, 0, 0, 0, 0, 0}, 3},
    {"tumble at 50 Hz", 0x2DCA43E6284F873Dull, {6, 0, 0, 0, 0, 0, 0}, 3},
    {"planar at 50 Hz", 0x2ED23D2C60B31B23ull, {1, 0, 0, 0, 2, 0, 3}, 3},
    {"hand calibration", 0xE213F03875271E8Dull, {8, 0, 0, 0, 0, 0, 4}, 3},
    {"bad skew element", 0xE4A591F9EBEC6A81ull, {3, 0, 0, 0, 0, 0, 0}, 3},
    {"tumble at 150 Hz", 0x585AECD5F38FFDE4ull, {6, 0, 0, 0, 0, 0, 0}, 3},
    {"fresh, planar", 0x545014C6FB958767ull, {0, 0, 0, 0, 17, 2, 21}, 1},
    {"fresh, tumble", 0xC64EC708051F9BDFull, {18, 0, 0, 0, 0, 0, 4}, 3},
};
// end trajectory exact

// begin trajectory exact symmetric sfi
inline constexpr Segment kTrajectoryExactSymmetricSfi[] = {
    {"tumble at 10 Hz", 0xBA1D7803283FC11Aull, {23, 0, 0, 0, 0, 0, 7}, 3},
    {"magnet appears", 0x87AC04DF163F85BFull, {8, 0, 0, 0, 0, 0, 6}, 3},
    {"lying still", 0xD199B105B2F9F8B3ull, {0, 0, 0, 0, 0, 0, 0}, 3},
    {"tumble at 50 Hz", 0xB7D934B0FAB26505ull, {6, 0, 0, 0, 0, 0, 0}, 3},
    {"planar at 50 Hz", 0x248009FF0C2B1000ull, {1, 0, 0, 0, 2, 0, 3}, 3},
    {"hand calibration", 0x0A7ADFF3A0FB7E5Cull, {8, 0, 0, 0, 0, 0, 4}, 3},
    {"bad skew element", 0xB762AF7A756B0549ull, {3, 0, 0, 0, 0, 0, 0}, 3},
    {"tumble at 150 Hz", 0xAA8FD1D1BC5DDB04ull, {6, 0, 0, 0, 0, 0, 0}, 3},
    {"fresh, planar", 0x9C23609A84245F07ull, {0, 0, 0, 0, 17, 2, 21}, 1},
    {"fresh, tumble", 0x42BFFADAA7BF65D6ull, {18, 0, 0, 0, 0, 0, 4}, 3},
};
// end trajectory exact symmetric sfi

// begin solvers
inline constexpr uint64_t kSolvers = 0x749457E58B8B9D0Bull;
// end solvers

}  // namespace golden_values
