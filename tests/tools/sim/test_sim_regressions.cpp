// Faults of the simulator's script mode that the fuzz target found.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tools/sim/script.h"
#include "tools/sim/sim_run.h"
#include "tools/sim/virtual_platform.h"

namespace {

// The line formatters wrote before the buffer when given one byte (size - 2 wrapped around),
// and one byte past it when the log line's prefix exactly filled it.
TEST(SimRegression, LineFormattersStayWithinBuffersOfEverySize) {
    const PostureRecord r{INT32_MIN, -1, 0, 1, INT32_MAX, 2, 3, 4, 5, 6};
    for (size_t size = 0; size <= 80; ++size) {
        SCOPED_TRACE(size);
        for (int which = 0; which < 3; ++which) {
            char block[100];
            std::memset(block, '#', sizeof block);
            char* out = block + 8;  // guard bytes on both sides
            const size_t len =
                which == 0 ? simscript::format_log(out, size, UINT64_MAX, 6, "a\nlonger message\n")
                : which == 1 ? simscript::format_posture(out, size, 12345, r)
                             : simscript::format_exit(out, size, 0, -1);
            for (size_t i = 0; i < sizeof block; ++i) {
                if (i < 8 || i >= 8 + size) {
                    EXPECT_EQ(block[i], '#') << "byte " << i;
                }
            }
            if (size == 0) {
                EXPECT_EQ(len, 0u);
                continue;
            }
            ASSERT_LT(len, size);
            EXPECT_EQ(out[len], '\0');
            if (size >= 2) {
                EXPECT_EQ(out[len - 1], '\n');  // a cut line still ends in its newline
                EXPECT_EQ(std::strlen(out), len);
            }
        }
    }
}

// A clock set near the end of the 64-bit range wrapped to 0 during a run, and the run then went
// on for 2^64 us. The clock now stops at its largest value, and the run ends there.
TEST(SimRegression, ARunPastTheEndOfTheClockEnds) {
    simscript::Script script;
    simscript::ScriptError error;
    ASSERT_TRUE(simscript::parse_script("clock 18446744073709351615\nrun 1s\nrun 5ms\n", script,
                                        error));
    simrun::CalibrationFile cal;
    std::string cal_error;
    ASSERT_TRUE(cal.open(nullptr, cal_error)) << cal_error;

    struct Last : simrun::LineSink {
        uint64_t last = 0;
        bool back = false;
        long lines = 0;
        void line(const char* text, size_t) override {
            const uint64_t t = std::strtoull(text, nullptr, 10);
            back = back || t < last;
            last = t;
            ++lines;
        }
    } sink;
    simrun::ScriptPrinter printer(sink);
    const simrun::ScriptResult result = simrun::play_script(script, printer, cal.path());
    EXPECT_TRUE(result.started);
    EXPECT_FALSE(sink.back);
    EXPECT_GT(sink.lines, 2);
    EXPECT_EQ(vplat::now_us(), UINT64_MAX);

    vplat::reset(UINT64_MAX - 10);
    vplat::advance(100);
    EXPECT_EQ(vplat::now_us(), UINT64_MAX);
    vplat::sleep_for(1);
    EXPECT_EQ(vplat::now_us(), UINT64_MAX);
    vplat::reset();
}

}  // namespace
