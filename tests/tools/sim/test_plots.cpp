// compass-sim's two plots as a person and a program read them: every plot of every scenario and
// of every sample capture (docs/examples/*.capture) is well-formed XML with each of its panels,
// no text leaves the picture or lies on another, the coverage holds every sample the collection
// stored, and every refused attempt of a capture is a mark named by its check.
#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "calib/cal_diag.h"
#include "calib/cal_vocabulary.h"
#include "tests/support/files.h"
#include "tests/support/svg_layout.h"
#include "tests/support/xml.h"
#include "tools/sim/capture_replay.h"
#include "tools/sim/model/scenario_run.h"
#include "tools/sim/sim_run.h"

namespace {

std::string examples_dir() {
    const char* root = std::getenv("COMPASS_SOURCE_DIR");
    return std::string(root != nullptr ? root : ".") + "/docs/examples";
}

std::vector<std::string> sample_captures() {
    std::vector<std::string> out;
    DIR* d = opendir(examples_dir().c_str());
    if (d == nullptr) return out;
    while (const dirent* e = readdir(d)) {
        const std::string name = e->d_name;
        const std::string ext = ".capture";
        if (name.size() > ext.size() && name.compare(name.size() - ext.size(), ext.size(), ext) == 0)
            out.push_back(examples_dir() + "/" + name);
    }
    closedir(d);
    std::sort(out.begin(), out.end());
    return out;
}

// The elements of a plot; a failure names what is wrong with the document.
std::vector<testxml::Element> parse_plot(const std::string& svg, const std::string& what) {
    std::vector<testxml::Element> elements;
    std::string error;
    EXPECT_TRUE(testxml::parse(svg, elements, error)) << what << ": " << error;
    return elements;
}

void expect_readable(const std::vector<testxml::Element>& elements, const char* second,
                     const std::string& what) {
    std::set<std::string> ids;
    for (const testxml::Element& e : elements) ids.insert(e.attribute("id"));
    for (const char* id : {"panel-heading", second, "panel-accuracy", "panel-field",
                           "panel-coverage-fill", "coverage-upper", "coverage-lower"}) {
        EXPECT_EQ(ids.count(id), 1u) << what << ": no " << id;
    }
    for (const std::string& t : testsvg::outside(elements)) ADD_FAILURE() << what << ": cut: " << t;
    for (const std::string& t : testsvg::overlaps(elements))
        ADD_FAILURE() << what << ": overlap: " << t;
}

std::string written(void (*write)(FILE*, const void*), const void* context) {
    FILE* f = std::tmpfile();
    if (f == nullptr) return "";
    write(f, context);
    std::string s = testfiles::read_stream(f);
    std::fclose(f);
    return s;
}

TEST(Plots, EveryScenarioIsWellFormedWithEveryPanelAndEveryStoredSample) {
    for (const simmodel::ScenarioInfo& info : simmodel::scenario_list()) {
        simmodel::ModelParams p;
        p.scenario = info.name;
        simmodel::DeviceModel model(p);
        simmodel::SimRun run;
        ASSERT_TRUE(simmodel::simulate(model, simmodel::RunOptions{}, run)) << run.error;
        const simmodel::Report rep = simmodel::make_report(model, run);
        struct Args {
            const simmodel::DeviceModel& model;
            const simmodel::SimRun& run;
            const simmodel::Report& rep;
        } args{model, run, rep};
        const std::string svg = written(
            [](FILE* f, const void* c) {
                const Args& a = *static_cast<const Args*>(c);
                simmodel::write_svg(a.model, a.run, a.rep, f);
            },
            &args);
        const auto elements = parse_plot(svg, info.name);
        expect_readable(elements, "panel-heading-error", info.name);

        // The map holds every sample the collection stored, the marks every attempt, and the
        // fill reaches the capacity at each attempt.
        EXPECT_EQ(run.coverage.samples.size(), run.diag.stored) << info.name;
        EXPECT_EQ(run.coverage.attempts.size(), run.attempts.size()) << info.name;
        int most = 0;
        for (const toolplot::FillStep& s : run.coverage.fill) most = std::max(most, s.held);
        if (!run.attempts.empty()) {
            EXPECT_EQ(most, run.diag.capacity) << info.name;
        }
    }
}

struct Replayed {
    simcapture::ReplayRun run;
    std::string svg;
    uint32_t stored = 0;
};

Replayed replay(const std::string& path) {
    Replayed r;
    simcapture::Capture capture;
    simcapture::CaptureError error;
    EXPECT_TRUE(simcapture::parse_capture_file(path.c_str(), capture, error))
        << path << ": " << error.reason;
    FILE* out = std::tmpfile();
    simrun::FileSink sink(out);
    simrun::ScriptPrinter printer(sink);
    const simcapture::ReplayResult result = simcapture::play_capture(capture, printer, r.run);
    std::fclose(out);
    EXPECT_NE(result.end, simcapture::End::kError) << path << ": " << result.message;
    r.stored = cal_diag_counts().stored;
    struct Args {
        const simcapture::ReplayRun& run;
        const char* title;
    } args{r.run, path.c_str()};
    r.svg = written(
        [](FILE* f, const void* c) {
            const Args& a = *static_cast<const Args*>(c);
            simcapture::write_replay_svg(a.run, a.title, f);
        },
        &args);
    return r;
}

TEST(Plots, EverySampleCaptureIsWellFormedWithEveryPanelAndEveryStoredSample) {
    const std::vector<std::string> captures = sample_captures();
    ASSERT_FALSE(captures.empty()) << "no capture in " << examples_dir();
    for (const std::string& path : captures) {
        const Replayed r = replay(path);
        expect_readable(parse_plot(r.svg, path), "panel-pitch-roll", path);
        EXPECT_EQ(r.run.coverage.samples.size(), r.stored) << path;
    }
}

// The refused attempts of the sample capture, each a mark whose title says it was refused and
// whose label is the name of its check as the events name it.
TEST(Plots, ARefusedAttemptOfACaptureIsAMarkNamedByItsCheck) {
    const Replayed r = replay(examples_dir() + "/short.capture");
    size_t refused = 0;
    std::set<std::string> words;  // every word of the events: the checks' names among them
    for (const std::string& line : r.run.events) {
        if (line.find(" attempt code ") != std::string::npos &&
            line.find(" attempt code 0 ") == std::string::npos) {
            ++refused;
        }
        size_t from = 0;
        while (from < line.size()) {
            const size_t blank = line.find_first_of(" ;", from);
            words.insert(line.substr(from, blank == std::string::npos ? blank : blank - from));
            from = blank == std::string::npos ? line.size() : blank + 1;
        }
    }
    ASSERT_EQ(refused, 6u);

    const auto elements = parse_plot(r.svg, "short.capture");
    size_t marks = 0;
    size_t labels = 0;
    for (size_t i = 0; i + 1 < elements.size(); ++i) {
        const testxml::Element& e = elements[i];
        if (e.name == "line" && elements[i + 1].name == "title" &&
            elements[i + 1].text.find(" s: refused") != std::string::npos) {
            ++marks;
        }
        // A label: "CHECK, RESIDUAL uT".
        const size_t comma = e.text.find(", ");
        if (e.name == "text" && comma != std::string::npos &&
            e.text.compare(e.text.size() - 3, 3, " uT") == 0) {
            ++labels;
            // The check as the events write it ("ellipsoid-failed", "matrix-max[3]"), its
            // name one of the vocabulary's.
            const std::string check = e.text.substr(0, comma);
            EXPECT_EQ(words.count(check), 1u) << "not in the events: " << e.text;
            const std::string name = check.substr(0, check.find('['));
            bool named = false;
            for (const CalTerm& t : kCalTerms) named = named || name == t.name;
            EXPECT_TRUE(named) << "not a name of the vocabulary: " << e.text;
        }
    }
    EXPECT_EQ(marks, refused);
    EXPECT_GT(labels, 0u);
}

}  // namespace
