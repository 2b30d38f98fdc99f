// Calibration file tests (filled in with the calibration-file work).
#include <gtest/gtest.h>
