// fuzz/fuzz_capture_replay.cpp - field captures (service/capture.h): any text parsed, and any
// capture that parses replayed through the real service on the virtual platform.
//
// Input: the capture text.
// Checks:
//   - a refused capture names a line of the text and gives a one-line reason;
//   - an accepted one holds its answers in line order, texts of at most 127 bytes without a
//     terminator inside;
//   - replayed (when it holds at most a few thousand answers), the replay either names a line
//     of the text at fault or says how the capture ended; every output line is one line;
//   - replaying it a second time gives the same output lines and the same result;
//   - when the replay used every answer (it did not stop inside a cycle), a capture taken of the
//     replay holds exactly the same answers.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "tools/sim/capture_replay.h"

namespace {

constexpr size_t kPlayLimit = 4000;  // answers replayed per input at most

class Lines : public simrun::LineSink {
public:
    std::vector<std::string> lines;
    void line(const char* text, size_t length) override {
        FUZZ_CHECK(length > 0 && text[length - 1] == '\n', "output line without its newline");
        const std::string s(text, length - 1);
        FUZZ_CHECK(s.find('\n') == std::string::npos, "two lines in one: %s", s.c_str());
        if (s.find("[tq5046w] capture: ") == std::string::npos) lines.push_back(s);
    }
};

std::string answer(const simcapture::Entry& e) {
    std::string s = std::to_string(static_cast<int>(e.kind)) + " " + std::to_string(e.us) + " " +
                    std::to_string(e.value) + " " + std::to_string(e.address) + " " +
                    std::to_string(e.code) + " " + std::to_string(static_cast<int>(e.node)) + " " +
                    std::to_string(e.has_calibration) + " " + e.text;
    for (int32_t v : e.calibration) s += " " + std::to_string(v);
    return s;
}

std::vector<std::string> answers(const simcapture::Capture& c) {
    std::vector<std::string> out;
    for (const simcapture::Entry& e : c.entries)
        if (e.kind != simcapture::Kind::kEnd) out.push_back(answer(e));
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    size_t lines = 0;
    for (char c : text) lines += c == '\n';
    if (!text.empty() && text.back() != '\n') ++lines;

    simcapture::Capture capture;
    simcapture::CaptureError error;
    if (!simcapture::parse_capture(text, capture, error)) {
        FUZZ_CHECK(error.line >= 1 && static_cast<size_t>(error.line) <= (lines == 0 ? 1 : lines),
                   "error at line %d of %zu", error.line, lines);
        FUZZ_CHECK(!error.reason.empty() && error.reason.find('\n') == std::string::npos,
                   "reason '%s'", error.reason.c_str());
        return 0;
    }
    int last = 0;
    for (const simcapture::Entry& e : capture.entries) {
        FUZZ_CHECK(e.line > last && static_cast<size_t>(e.line) <= lines, "answer at line %d", e.line);
        last = e.line;
        FUZZ_CHECK(e.text.size() <= 127 && e.text.find('\0') == std::string::npos,
                   "text of %zu bytes", e.text.size());
    }
    if (capture.entries.size() > kPlayLimit) return 0;

    static const std::string again = fuzz::scratch_path("again.capture");
    simcapture::ReplayResult results[2];
    std::vector<std::string> outputs[2];
    for (int round = 0; round < 2; ++round) {
        ::unlink(again.c_str());
        CaptureOptions recapture;
        recapture.path = again.c_str();
        Lines sink;
        simrun::ScriptPrinter printer(sink);
        simcapture::ReplayRun run;
        results[round] = simcapture::play_capture(capture, printer, run, round == 1 ? &recapture : nullptr);
        outputs[round] = sink.lines;
    }
    const simcapture::ReplayResult& r = results[0];
    FUZZ_CHECK(!r.message.empty() || r.end == simcapture::End::kComplete, "no word on the end");
    if (r.end == simcapture::End::kError) {
        FUZZ_CHECK(r.line >= 1 && r.line <= capture.last_line, "fault at line %d of %d", r.line,
                   capture.last_line);
    }
    FUZZ_CHECK(results[1].end == r.end && results[1].line == r.line, "a second replay ends elsewhere");
    FUZZ_CHECK(outputs[0] == outputs[1], "a second replay prints other lines");

    const bool used_all = r.end == simcapture::End::kComplete || r.end == simcapture::End::kLimit ||
                          (r.end == simcapture::End::kCut && !r.inside_cycle &&
                           r.message.find("start") == std::string::npos);
    if (used_all) {
        simcapture::Capture second;
        simcapture::CaptureError e2;
        FUZZ_CHECK(simcapture::parse_capture_file(again.c_str(), second, e2),
                   "the capture of the replay does not parse: line %d: %s", e2.line, e2.reason.c_str());
        FUZZ_CHECK(answers(second) == answers(capture), "the capture of the replay holds other answers");
    }
    return 0;
}
