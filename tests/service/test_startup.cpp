// The service's start-up on the virtual platform: its order, its failures, the chip text, the
// layout and the version tags.
#include <cstring>
#include <functional>

#include "core/algo_records.h"
#include "service/driver.h"
#include "service/version_tags.h"
#include "tests/service/loop_fixture.h"

namespace looptest {
namespace {

using StartUp = Loop;

const char kStartLine[] = "[tq5046w] service start!!!";

TEST_F(StartUp, OpensBothNodesReadsLayoutAndChipThenInitialisesAtTenHertz) {
    start_ok();
    EXPECT_EQ(messages(), (std::vector<std::string>{kStartLine, "[tq5046w] layout = 6\n"}));

    ASSERT_EQ(recorder_.opens.size(), 2u);
    EXPECT_EQ(recorder_.opens[0].node, vplat::Node::kGsensor);
    EXPECT_EQ(recorder_.opens[1].node, vplat::Node::kMsensor);
    for (const OpenCall& o : recorder_.opens) {
        EXPECT_EQ(o.flags, 2);  // read-write
        EXPECT_GE(o.result, 0);
    }

    ASSERT_EQ(recorder_.commands.size(), 2u);
    EXPECT_EQ(recorder_.commands[0].code, MSENSOR_LAYOUT_QUERY);
    EXPECT_EQ(recorder_.commands[1].code, MSENSOR_IOCTL_READ_CHIPINFO);
    for (const CommandCall& c : recorder_.commands) EXPECT_EQ(c.node, vplat::Node::kMsensor);

    // algo_init ran (the range limit is its work), then the rate was set to 10.
    EXPECT_EQ(algo_state.range_limit, 2200.0f);
    ASSERT_EQ(rate_calls().size(), 1u);
    EXPECT_EQ(rate_calls()[0].rate, 10);
    EXPECT_EQ(algo_params.odr, 10);
    // Start-up takes no virtual time and reads no clock.
    EXPECT_EQ(vplat::now_us(), vplat::kDefaultStartUs);
    EXPECT_EQ(vplat::stats().clock_reads, 0u);
}

struct StartFailure {
    const char* name;
    std::function<void()> arrange;
    const char* error_line;
    bool gsensor_left_open;
    bool msensor_left_open;
};

TEST_F(StartUp, EachFailureLogsItsLineAndReturnsMinusOne) {
    const StartFailure cases[] = {
        {"no gsensor", [] { vplat::set_present(vplat::Node::kGsensor, false); },
         "[tq5046w] Cannot open gsensor!!!\n", false, false},
        // The accelerometer node is closed again before the error line.
        {"no msensor", [] { vplat::set_present(vplat::Node::kMsensor, false); },
         "[tq5046w] Cannot open msensor!!!\n", false, false},
        // Both nodes stay open for the end of the process to release.
        {"layout query fails", [] { vplat::fail(MSENSOR_LAYOUT_QUERY, 1); },
         "[tq5046w] Cannot get msensor layout!!!\n", true, true},
    };
    for (const StartFailure& c : cases) {
        SCOPED_TRACE(c.name);
        fresh(vplat::kDefaultStartUs);
        c.arrange();
        EXPECT_EQ(start(), -1);
        EXPECT_EQ(messages(), (std::vector<std::string>{kStartLine, c.error_line}));
        EXPECT_EQ(logs().back().priority, 6);
        EXPECT_EQ(logs().front().priority, 4);
        // Nothing of the algorithm was started, and no command beyond the layout query was sent.
        EXPECT_TRUE(rate_calls().empty());
        EXPECT_LE(recorder_.commands.size(), 1u);
        const bool g = vplat::node_of_descriptor(100) == vplat::Node::kGsensor;
        const bool m = vplat::node_of_descriptor(101) == vplat::Node::kMsensor;
        EXPECT_EQ(g, c.gsensor_left_open);
        EXPECT_EQ(m, c.msensor_left_open);
    }
}

TEST_F(StartUp, ChipWordIsTheFirstWordOfTheTextAndAFailedReadIsOnlyLogged) {
    text(drivers().chip, "  AB1234 rev 2");
    start_ok();
    EXPECT_EQ(step_until_message("[tq5046w] version-date: "),
              "[tq5046w] version-date: AB1234\n");

    fresh(vplat::kDefaultStartUs);
    vplat::fail(MSENSOR_IOCTL_READ_CHIPINFO, 1);
    start_ok();
    EXPECT_EQ(messages(),
              (std::vector<std::string>{kStartLine, "[tq5046w] layout = 6\n",
                                        "[tq5046w] ioctl fail: MSENSOR_IOCTL_READ_CHIPINFO!!!\n"}));
    EXPECT_EQ(logs().back().priority, 6);
    // The loop runs; the status block shows an empty chip word.
    EXPECT_EQ(step_until_message("[tq5046w] version-date: "),
              "[tq5046w] version-date: \n");
}

TEST_F(StartUp, LayoutIsLoggedAsReportedAndReplacedAboveSeven) {
    // A layout's records: odr 10, so that the status block comes on cycle 12.
    auto records_for = [this](int32_t layout) {
        fresh(vplat::kDefaultStartUs);
        drivers().layout_answer = layout;
        drivers().delay_answer = 100;
        text(drivers().mag, "64 c8 12c");  // 100, 200, 300
        text(drivers().accel, "0 0 3e8");
        start_ok();
        run_records(12);
        std::vector<PostureRecord> r;
        for (const Event& e : postures()) r.push_back(e.record);
        return r;
    };
    auto same = [](const std::vector<PostureRecord>& a, const std::vector<PostureRecord>& b) {
        return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof a[0]) == 0;
    };
    struct Case {
        int32_t reported;
        int32_t shown;       // in the status block
        int32_t remap_like;  // the layout whose records it gives
    };
    const Case cases[] = {{9, 0, 0}, {8, 0, 0}, {-1, -1, 6}, {7, 7, 7}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reported);
        const std::vector<PostureRecord> got = records_for(c.reported);
        ASSERT_GE(messages().size(), 2u);
        EXPECT_EQ(messages()[1], "[tq5046w] layout = " + std::to_string(c.reported) + "\n");
        EXPECT_EQ(count_message("[tq5046w] zrn odr: 10, layout: " + std::to_string(c.shown) + "\n"),
                  1u);
        EXPECT_TRUE(same(got, records_for(c.remap_like)));
    }
    // The comparison can tell layouts apart at all.
    EXPECT_FALSE(same(records_for(0), records_for(6)));
}

TEST_F(StartUp, VersionTagsAreEightCharactersWithoutTerminator) {
    char name[10];
    char date[10];
    std::memset(name, '#', sizeof name);
    std::memset(date, '#', sizeof date);
    get_algo_version(name, date);
    EXPECT_EQ(std::string(name, 9), "ECB10004#");
    EXPECT_EQ(std::string(date, 9), "20170504#");
    std::memset(name, '#', sizeof name);
    std::memset(date, '#', sizeof date);
    get_lib_version(name, date);
    EXPECT_EQ(std::string(name, 9), "ZRNSTD04#");
    EXPECT_EQ(std::string(date, 9), "20170504#");
}

}  // namespace
}  // namespace looptest
