// The one vocabulary of the calibration diagnostics (calib/cal_vocabulary.h): every code of the
// diagnostics' enums has its item, every name is a plain kebab-case word, and the table of
// docs/tools-reference.md is exactly the code's.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "calib/cal_vocabulary.h"

namespace {

// The documentation's row of an item.
std::string doc_row(const CalTerm& t) {
    // Without a relation the bound stands alone in the column. With one it becomes a condition:
    // relation ">" and bound "5" give "value > 5". The row must match the page to the byte, blanks
    // and backquotes included.
    std::string fails = t.bound;
    if (t.relation[0] != '\0') fails = std::string("value ") + t.relation + " " + t.bound;
    return std::string("| ") + cal_term_kind_name(t.kind) + " | " + std::to_string(t.code) +
           " | `" + t.name + "` | " + t.description + " | " + fails + " | " + t.advice + " |";
}

// The body rows of the table under the heading row `header` in text.
std::vector<std::string> table_rows(const std::string& text, const std::string& header) {
    // The heading row must match as a whole line. The rows then run up to the first line that does
    // not start with '|', so only the first such table is read, and a page without the heading
    // gives an empty list.
    std::vector<std::string> rows;
    std::istringstream in(text);
    std::string line;
    bool inside = false;
    while (std::getline(in, line)) {
        if (!inside) {
            inside = line == header;
            if (inside) std::getline(in, line);  // the separator row
            continue;
        }
        if (line.empty() || line[0] != '|') break;
        rows.push_back(line);
    }
    return rows;
}

TEST(Vocabulary, EveryCodeOfTheDiagnosticsHasOneItem) {
    // Both ends belong to the range, and each value between them is taken as a code, so the enums
    // must number their codes without gaps.
    struct Range {
        CalTermKind kind;
        int first, last;
    };
    const Range ranges[] = {
        {CalTermKind::kRefusal, kRefusalNone, kRefusalRange},
        {CalTermKind::kRestart, kRestartPause, kRestartStartup},
        {CalTermKind::kSphereCheck, kSphereCheckFit, kSphereCheckRadius},
        {CalTermKind::kGateCheck, kGateNotRun, kGateCoverage},
        {CalTermKind::kInstallation, kCalChangeNone, kCalChangeOffset},
        {CalTermKind::kAccuracyCause, kAccuracyTooStrong, kAccuracyBand2},
        {CalTermKind::kObstacle, kObstacleNone, kObstacleLayout},
        {CalTermKind::kCalibration, kSourceIdentity, kSourceInstalled},
        {CalTermKind::kRunCheck, kCheckRecordRate, kCheckAccuracy},
    };
    size_t expected = 0;
    for (const Range& r : ranges) {
        for (int code = r.first; code <= r.last; ++code)
            EXPECT_NE(cal_term(r.kind, code), nullptr) << cal_term_kind_name(r.kind) << " " << code;
        // A code just past the end must have no item, so an enum that grows together with the
        // table has to be extended in the list above too.
        EXPECT_EQ(cal_term(r.kind, r.last + 1), nullptr) << cal_term_kind_name(r.kind);
        expected += static_cast<size_t>(r.last - r.first + 1);
    }
    // The outcomes are the attempt-ending codes of cal_update.
    for (int code = 0; code < kCalResultCodes; ++code) {
        EXPECT_EQ(cal_term(CalTermKind::kOutcome, code) != nullptr, cal_result_is_attempt(code))
            << code;
        // Once every expected code is known to have an item, an equal total leaves no room for a
        // second item with the same code or for one outside the ranges.
        expected += cal_result_is_attempt(code) ? 1 : 0;
    }
    EXPECT_EQ(kCalTermCount, expected) << "an item whose code no enum holds";

    for (const CalTerm& t : kCalTerms) {
        const std::string name = t.name;
        EXPECT_FALSE(name.empty());
        EXPECT_EQ(name.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789-"),
                  std::string::npos)
            << name;
        EXPECT_TRUE(name.front() != '-' && name.back() != '-') << name;
        EXPECT_NE(t.description[0], '\0') << name;
        const bool check = t.kind == CalTermKind::kGateCheck ||
                           t.kind == CalTermKind::kSphereCheck || t.kind == CalTermKind::kRunCheck;
        const bool gate_verdict = t.kind == CalTermKind::kGateCheck &&
                                  (t.code == kGateNotRun || t.code == kGatePassed);
        // A refusing check names what it was compared with.
        const bool refuses = check && !gate_verdict &&
                             !(t.kind == CalTermKind::kSphereCheck && t.code == kSphereCheckFit);
        // This holds both ways: a check that compares a value must name its bound, and anything
        // else must leave it empty. A failed sphere fit compares nothing, so it has no bound, yet
        // it still needs advice below.
        EXPECT_EQ(t.bound[0] != '\0', refuses) << name;
        if (!check) {
            EXPECT_EQ(t.relation[0], '\0') << name;
        }
        // What can refuse an attempt, and every obstacle but none, says what to do about it.
        const bool refuses_attempt = (t.kind == CalTermKind::kGateCheck && !gate_verdict) ||
                                     t.kind == CalTermKind::kSphereCheck ||
                                     (t.kind == CalTermKind::kOutcome && t.code == kCalEllipseFail);
        const bool obstacle = t.kind == CalTermKind::kObstacle && t.code != kObstacleNone;
        // Any sphere check, any gate check other than the two verdicts, and the outcome
        // kCalEllipseFail can stop an attempt, so the user needs to be told what to change.
        if (refuses_attempt || obstacle) {
            EXPECT_NE(t.advice[0], '\0') << name;
        }
    }
}

TEST(Vocabulary, TheDocumentationListsExactlyTheTable) {
    const char* root = std::getenv("COMPASS_SOURCE_DIR");
    // The check must stop the test here, because building a std::string from a null pointer is
    // undefined.
    ASSERT_NE(root, nullptr);
    std::ifstream in(std::string(root) + "/docs/tools-reference.md");
    ASSERT_TRUE(in.good());
    std::stringstream text;
    text << in.rdbuf();
    std::vector<std::string> expected;
    std::string all;
    for (const CalTerm& t : kCalTerms) {
        expected.push_back(doc_row(t));
        all += doc_row(t) + "\n";
    }
    // Comparing the lists covers order and number as well as text. On a difference the message
    // prints the whole table, ready to be pasted into the page.
    EXPECT_EQ(table_rows(text.str(), "| kind | code | name | description | fails when | what to do |"),
              expected)
        << "the rows the table needs:\n"
        << all;
}

}  // namespace
