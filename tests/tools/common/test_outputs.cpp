// Outputs replaced only when a run succeeded, all of a run's outputs together, and bad text
// quoted short.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/files.h"
#include "tests/tools/sim/process.h"
#include "tools/common/tool_files.h"

namespace {

// A run whose second output cannot be written replaces none of them: the first is not renamed
// into place, and neither leaves a temporary file beside its target.
TEST(Outputs, ARunReplacesAllItsOutputsOrNone) {
    simtest::TempDir dir;
    const std::string a = dir.file("a.csv");
    const std::string b = dir.file("b.csv");
    ASSERT_TRUE(testfiles::write_file(a, "old a\n"));

    toolfiles::Output failing[2];
    std::string error;
    ASSERT_TRUE(failing[0].open(a, error)) << error;
    ASSERT_TRUE(failing[1].open("/dev/full", error)) << error;  // written in place, and full
    std::fputs("new a\n", failing[0].file());
    std::fputs("new b\n", failing[1].file());
    size_t failed = 99;
    EXPECT_FALSE(toolfiles::commit_together(failing, 2, failed, error));
    EXPECT_EQ(failed, 1u);
    EXPECT_EQ(error, "cannot write '/dev/full': No space left on device");
    EXPECT_EQ(testfiles::read_file(a), "old a\n");
    EXPECT_EQ(simtest::list_dir(dir.path()), std::vector<std::string>{"a.csv"});

    toolfiles::Output outputs[3];
    ASSERT_TRUE(outputs[0].open(a, error)) << error;
    ASSERT_TRUE(outputs[2].open(b, error)) << error;  // [1] is an output not asked for
    EXPECT_EQ(simtest::list_dir(dir.path()).size(), 3u);  // a.csv and two temporary files
    std::fputs("new a\n", outputs[0].file());
    std::fputs("new b\n", outputs[2].file());
    EXPECT_TRUE(toolfiles::commit_together(outputs, 3, failed, error)) << error;
    EXPECT_EQ(testfiles::read_file(a), "new a\n");
    EXPECT_EQ(testfiles::read_file(b), "new b\n");
    EXPECT_EQ(simtest::list_dir(dir.path()).size(), 2u);
}

TEST(Outputs, AnOutputNotCommittedLeavesItsTargetAsItWas) {
    simtest::TempDir dir;
    const std::string a = dir.file("a.csv");
    ASSERT_TRUE(testfiles::write_file(a, "old a\n"));
    {
        toolfiles::Output out;
        std::string error;
        ASSERT_TRUE(out.open(a, error)) << error;
        std::fputs("half a run", out.file());
    }
    EXPECT_EQ(testfiles::read_file(a), "old a\n");
    EXPECT_EQ(simtest::list_dir(dir.path()), std::vector<std::string>{"a.csv"});
}

TEST(QuoteToken, ShortAndEscaped) {
    EXPECT_EQ(toolfiles::quote_token("plain"), "plain");
    EXPECT_EQ(toolfiles::quote_token(std::string(100, 'x')), std::string(40, 'x') + "...");
    EXPECT_EQ(toolfiles::quote_token("a\x1b[2J\\b\x7f\xff"), "a\\x1b[2J\\x5cb\\x7f\\xff");
    EXPECT_EQ(toolfiles::quote_token(std::string("a\0b", 3), 2), "a\\x00...");
}

}  // namespace
