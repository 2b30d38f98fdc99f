// docs/capture.md, run: every command of its shell blocks that a host can run (compass-sim) runs
// here as written, in order, in one folder, and gives what the text says; the device's commands
// (adb) are the only others allowed there. The capture "pulled from the device" is the real
// daemon's capture kept in tests/tools/sim/data (test_compassd.cpp takes it anew).
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/tools/sim/process.h"

namespace {

std::vector<std::string> split(const std::string& text, char sep) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find(sep, start);
        if (end == std::string::npos) end = text.size();
        if (sep != ' ' || end > start) out.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

// The lines of the ```sh blocks, without their indentation.
std::vector<std::string> shell_lines(const std::string& doc) {
    std::vector<std::string> out;
    bool in_block = false;
    for (std::string line : split(doc, '\n')) {
        const size_t first = line.find_first_not_of(' ');
        line = first == std::string::npos ? "" : line.substr(first);
        if (line.rfind("```", 0) == 0) {
            in_block = !in_block && line == "```sh";
            continue;
        }
        if (in_block && !line.empty()) out.push_back(line);
    }
    return out;
}

// The scenario CSV's columns without the true angles (2 to 4).
std::string without_truth(const std::string& csv) {
    std::string out;
    for (const std::string& row : split(csv, '\n')) {
        const std::vector<std::string> cells = split(row, ',');
        for (size_t k = 0; k < cells.size(); ++k) {
            if (k >= 1 && k <= 3) continue;
            out += cells[k] + (k + 1 < cells.size() ? "," : "\n");
        }
    }
    return out;
}

TEST(CaptureDocs, EveryHostCommandRunsAsShown) {
    const char* root = std::getenv("COMPASS_SOURCE_DIR");
    ASSERT_NE(root, nullptr);
    const std::string doc = simtest::read_file(std::string(root) + "/docs/capture.md");
    ASSERT_FALSE(doc.empty());
    simtest::TempDir dir;
    const std::string data = std::string(root) + "/tests/tools/sim/data/";
    ASSERT_TRUE(simtest::write_file(dir.file("compassd.capture"),
                                    simtest::read_file(data + "daemon.capture")));
    for (const char* f : {"compassd.csv", "compassd.svg", "compassd.events", "figure8.capture",
                          "figure8-sim.csv", "figure8.csv", "figure8.svg", "figure8.events"}) {
        dir.file(f);
    }

    int device = 0;
    int host = 0;
    std::string compassd_replay;
    for (const std::string& line : shell_lines(doc)) {
        SCOPED_TRACE(line);
        if (line.rfind("adb ", 0) == 0) {
            ++device;
            continue;
        }
        ASSERT_EQ(line.rfind("compass-sim ", 0), 0u) << "a command this test cannot run";
        std::vector<std::string> argv = simtest::command_line(COMPASS_TOOL_EMULATOR, COMPASS_SIM_PATH);
        const std::vector<std::string> words = split(line, ' ');
        argv.insert(argv.end(), words.begin() + 1, words.end());
        const simtest::ProcessResult p =
            simtest::run_process(argv, {"TMPDIR=" + dir.path()}, dir.path(), 300, dir.path());
        ASSERT_FALSE(p.timed_out);
        EXPECT_EQ(p.status, 0) << p.err;
        ++host;
        if (line.find("--replay compassd.capture") != std::string::npos) compassd_replay = p.out;
    }
    EXPECT_GE(device, 6);
    EXPECT_EQ(host, 3);

    // The device's capture replays to the daemon's own lines, in the heading form of this build.
    EXPECT_EQ(compassd_replay,
              simtest::read_file(data + (COMPASSD_ESTABLISHED_HEADING ? "daemon.transcript"
                                                                       : "daemon.exact.transcript")));
    // The sample capture replays to the scenario's records, row for row.
    const std::string sim_csv = simtest::read_file(dir.path() + "/figure8-sim.csv");
    const std::string replay_csv = simtest::read_file(dir.path() + "/figure8.csv");
    EXPECT_GT(split(replay_csv, '\n').size(), 29000u);  // ten minutes at 50 Hz
    EXPECT_EQ(replay_csv, without_truth(sim_csv));
    for (const char* name : {"figure8", "compassd"}) {
        SCOPED_TRACE(name);
        const std::string base = dir.path() + "/" + name;
        EXPECT_EQ(simtest::read_file(base + ".svg").rfind("<svg ", 0), 0u);
        EXPECT_NE(simtest::read_file(base + ".svg").find("</svg>"), std::string::npos);
        EXPECT_NE(simtest::read_file(base + ".events").find("change full"), std::string::npos);
        EXPECT_NE(simtest::read_file(base + ".csv").find("t_us,azimuth,pitch,roll"), std::string::npos);
    }
}

}  // namespace
