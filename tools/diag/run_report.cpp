// tools/diag/run_report.cpp - the one report of a run (run_report.h).
#include "tools/diag/run_report.h"

#include <algorithm>
#include <cstdarg>
#include <map>

#include "calib/cal_obstacle.h"
#include "core/fp.h"
#include "service/version.h"
#include "tools/common/algo_options.h"
#include "tools/diag/cal_diag_text.h"

namespace runreport {
namespace {

// The limits of the checks of a run, as the vocabulary's "fails when" column states them.
constexpr double kRateMinPct = 90.0;
// Both rate limits are shares of the rate asked for and count as passing themselves. With 50 Hz
// requested, anything from 45 to 110 Hz is accepted, so a sensor that delivers at double the rate
// still passes.
constexpr double kRateMaxPct = 220.0;
// Below two periods on purpose of the arithmetic: at a 20 ms delay the bound is 36 ms, so one
// missing record, which leaves 40 ms between its neighbours, already counts as a gap.
constexpr double kGapPeriods = 1.8;
constexpr double kGapsShare = 0.01;
constexpr double kGapsMost = 10.0;
constexpr double kFirstRecordS = 0.4;
constexpr double kFirstRecordPeriods = 2.0;

// Formats into a fixed buffer, so the result is cut at 511 characters, and a formatting error
// gives an empty string. The attribute makes the compiler check the arguments against the format;
// strings must be passed with c_str().
__attribute__((format(printf, 1, 2))) std::string fmt(const char* format, ...) {
    char buf[512];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(buf, sizeof buf, format, args);
    va_end(args);
    return n < 0 ? std::string() : std::string(buf);
}

// How a check's figures are written in the text report.
const char* figure_format(RunCheck code) {
    // Gap counts and accuracies are whole numbers carried in a double, so they are written without
    // decimals.
    switch (code) {
        case kCheckGaps:
        case kCheckAccuracy: return "%.0f";
        case kCheckStillNoise: return "%.2f";
        default: return "%.1f";
    }
}

// Gives the number alone; callers test for a finite value first and add the unit through
// with_unit().
std::string figure(RunCheck code, double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, figure_format(code), v);
    return buf;
}

std::string with_unit(const std::string& number, const std::string& unit) {
    return unit.empty() ? number : number + " " + unit;
}

// The limit in words: "90..220 %", "<= 10", ">= 3".
std::string limit_text(const Check& c) {
    // A bound that is not finite means there is none on that side, the same test judged() makes,
    // so the text shows just the bounds that took part in the verdict.
    const bool lo = std::isfinite(c.limit_min);
    const bool hi = std::isfinite(c.limit_max);
    std::string text;
    if (lo && hi) {
        text = fmt("%.3g..%.3g", c.limit_min, c.limit_max);
    } else if (hi) {
        text = fmt("<= %.3g", c.limit_max);
    } else if (lo) {
        text = fmt(">= %.3g", c.limit_min);
    } else {
        return "-";
    }
    return with_unit(text, c.unit);
}

// Words wrapped at 96 columns: the first line indented by two, the others by four.
void print_wrapped(const std::string& text, FILE* out) {
    // Greedy wrapping: words gather in line until the next one would pass the limit. The indent
    // counts towards the 96 columns, and line_empty tells a line holding just its indent from one
    // holding words.
    std::string line = "  ";
    bool line_empty = true;
    size_t from = 0;
    while (from < text.size()) {
        size_t to = text.find(' ', from);
        if (to == std::string::npos) to = text.size();
        const std::string word = text.substr(from, to - from);
        // The added 1 is the space before the word. Testing line_empty first lets a word longer
        // than the limit stand whole on its own line instead of printing a bare indent before it.
        if (!line_empty && line.size() + 1 + word.size() > 96) {
            std::fprintf(out, "%s\n", line.c_str());
            line = "    ";
            line_empty = true;
        }
        if (!line_empty) line += ' ';
        line += word;
        line_empty = false;
        from = to + 1;
    }
    // The loop prints a line when the next word does not fit, so the last line is still pending
    // here.
    std::fprintf(out, "%s\n", line.c_str());
}

// The layout obstacle's sentence, from the mounting check.
std::string layout_sentence(const mounting::Result& m) {
    // Meant for a result that was evaluated and found inconsistent, as finish() ensures. The
    // applied layout's spread is then above 1.5 times the lowest plus 1 degree, so the two layouts
    // named are different ones.
    return fmt("%s: the angle between gravity and the field spread %.1f degrees as the device "
               "turned in layout %d, the one applied, where layout %d would keep it within "
               "%.1f degrees",
               cal_term_description(CalTermKind::kObstacle, kObstacleLayout, ""),
               m.spread_deg[m.reported], m.reported, m.best, m.spread_deg[m.best]);
}

}  // namespace

// Turns the fixed diagnostic record into the words and figures both reports use. The texts are
// made once here, and outcome_groups() later groups attempts by comparing the outcome string.
Attempt attempt_of(const CalDiagAttempt& a, double t_s) {
    Attempt at;
    at.t_s = t_s;
    // Accepted means the attempt's code is success. What was installed is a separate matter, kept
    // in change: a refused attempt may still have had its sphere centre installed.
    at.accepted = a.code == kCalSuccess;
    at.code = a.code;
    at.change = a.change;
    at.outcome = cal_diag_outcome_label(a);
    at.check = cal_diag_refusal_name(a);
    at.detail = cal_diag_refusal_detail(a);
    at.fit = cal_diag_fit_name(a.residual_fit);
    at.residual_ut = wide(a.residual);
    at.radius_ut = wide(a.fit_radius);
    at.radius_min_ut = wide(a.radius_accept_min);
    at.radius_max_ut = wide(a.radius_accept_max);
    return at;
}

// Samples the notes at ten evenly spaced times, each taking the latest note at or before it. In a
// 60 s run with notes at 5 s and 20 s, the third entry (18 s) repeats the note of 5 s. The notes
// must be in time order. Ten entries come back even when there are no notes.
std::vector<Progress> tenths(const std::vector<Progress>& notes, double duration_s) {
    std::vector<Progress> out;
    // Carries on from one tenth to the next without going back, which works because the times rise
    // and the notes are sorted.
    size_t next = 0;
    Progress latest;
    for (int k = 1; k <= 10; ++k) {
        const double t = duration_s * k / 10.0;
        while (next < notes.size() && notes[next].t_s <= t) latest = notes[next++];
        Progress p = latest;
        p.t_s = t;
        // Before the first note there is nothing held yet, but the capacity is borrowed from that
        // note so the entry does not read as 0 of 0.
        if (p.capacity == 0 && !notes.empty()) p.capacity = notes.front().capacity;
        out.push_back(p);
    }
    return out;
}

const char* verdict_name(Verdict v) {
    switch (v) {
        case Verdict::kPass: return "pass";
        case Verdict::kFail: return "fail";
        case Verdict::kNotEvaluated: return "not-evaluated";
    }
    // Reached just for a value outside the enumeration. Leaving out a default case lets the
    // compiler warn when a new verdict is not handled above.
    return "";
}

const char* check_name(RunCheck code) { return cal_term_name(CalTermKind::kRunCheck, code, "?"); }

// Judges a figure against inclusive bounds, either of which may be absent (not finite). With
// 90..220, a measured 90.0 passes and 89.9 fails. A measured value that is not finite fails
// whatever the bounds are, which timing_checks() uses for figures it could not take.
Check judged(RunCheck code, double measured, double limit_min, double limit_max,
             const char* unit, const std::string& detail) {
    Check c;
    c.code = code;
    c.measured = measured;
    c.limit_min = limit_min;
    c.limit_max = limit_max;
    c.unit = unit;
    c.detail = detail;
    const bool ok = std::isfinite(measured) &&
                    !(std::isfinite(limit_min) && measured < limit_min) &&
                    !(std::isfinite(limit_max) && measured > limit_max);
    c.verdict = ok ? Verdict::kPass : Verdict::kFail;
    return c;
}

// Builds a check that has limits and a reason but no measurement. Unlike a judged() check without
// a value, it fails the gate only in strict mode.
Check unevaluated(RunCheck code, double limit_min, double limit_max, const char* unit,
                  const std::string& why) {
    Check c;
    c.code = code;
    c.limit_min = limit_min;
    c.limit_max = limit_max;
    c.unit = unit;
    c.detail = why;
    c.verdict = Verdict::kNotEvaluated;
    return c;
}

// Appends three checks in a fixed order, record rate, gaps and first record, whatever the input
// lacks, so readers find the same rows in each report. The times are in seconds on one time base,
// and both rs and closed_s must be in ascending order.
void timing_checks(const std::vector<double>& rs, double open_s, int delay_ms,
                   const std::vector<double>& closed_s, std::vector<Check>& out) {
    const double period_s = delay_ms / 1000.0;
    // A delay of zero or less gives 0 Hz, which stands for no request: it avoids the division here
    // and sends the rate and gap checks to the branch without a value.
    const double requested_hz = delay_ms > 0 ? 1000.0 / delay_ms : 0.0;
    if (rs.size() >= 2 && requested_hz > 0.0) {
        const double span = rs.back() - rs.front();
        // Counts the intervals, not the records: 101 records over 2 s are 100 intervals, or 50 Hz.
        // Records that all bear the same time give a rate of 0, which fails the check, instead of
        // a division by zero.
        const double rate = span > 0.0 ? static_cast<double>(rs.size() - 1) / span : 0.0;
        out.push_back(judged(kCheckRecordRate, rate / requested_hz * 100.0, kRateMinPct,
                             kRateMaxPct, "%",
                             fmt("%.2f Hz for the %.2f Hz requested", rate, requested_hz)));
        int gaps = 0;
        // Index of the next closing not yet passed. It moves forward together with the records, so
        // both lists are walked once. A closing excuses the interval it falls strictly inside; one
        // before the earlier record is passed over without effect.
        size_t closed = 0;
        for (size_t i = 1; i < rs.size(); ++i) {
            // A stretch with the sensor closed between two records is no gap.
            bool across_closed = false;
            while (closed < closed_s.size() && closed_s[closed] < rs[i]) {
                if (closed_s[closed] > rs[i - 1]) across_closed = true;
                ++closed;
            }
            if (!across_closed && rs[i] - rs[i - 1] > kGapPeriods * period_s) ++gaps;
        }
        // The share rules up to 1000 records and the fixed count above that: 500 records allow 5
        // gaps, 5000 allow 10. With fewer than 100 records the limit is below 1, so a single gap
        // fails.
        const double limit = std::min(kGapsMost, kGapsShare * static_cast<double>(rs.size()));
        out.push_back(judged(kCheckGaps, gaps, kNoValue, limit, "",
                             fmt("longer than %g periods, in %zu records", kGapPeriods,
                                 rs.size())));
    } else {
        const std::string why = requested_hz > 0.0 ? "too few records" : "no delay requested";
        // These go through judged() without a value, so they come out as failures and not as
        // unevaluated: a run with too few records must not pass the gate.
        out.push_back(judged(kCheckRecordRate, kNoValue, kRateMinPct, kRateMaxPct, "%", why));
        // There is no record count worth taking a share of, so the fixed maximum is shown as the
        // limit.
        out.push_back(judged(kCheckGaps, kNoValue, kNoValue, kGapsMost, "", why));
    }
    // A fixed start-up allowance plus two periods, in milliseconds: for a 20 ms delay, (0.4 + 2 *
    // 0.02) * 1000 = 440 ms.
    const double first_limit_ms = (kFirstRecordS + kFirstRecordPeriods * period_s) * 1000.0;
    // A negative opening time means it is not known. Without it, or without a record, the check
    // fails and its detail says which was missing; the missing record is named first.
    if (!rs.empty() && open_s >= 0.0) {
        out.push_back(judged(kCheckFirstRecord, (rs.front() - open_s) * 1000.0, kNoValue,
                             first_limit_ms, "ms",
                             fmt("after the sensor opened at %.3f s", open_s)));
    } else {
        out.push_back(judged(kCheckFirstRecord, kNoValue, kNoValue, first_limit_ms, "ms",
                             rs.empty() ? "no record" : "the sensor's opening is not known"));
    }
}

// An evaluated result is judged by the same comparison that sets its consistent flag, so the two
// agree. A device that was not tilted enough yields an unevaluated check with the reason from the
// mounting check, not a failure.
Check mounting_check(const mounting::Result& m) {
    if (!m.evaluated) return unevaluated(kCheckMounting, kNoValue, kNoValue, "deg", m.why_not);
    return judged(kCheckMounting, m.spread_deg[m.reported], kNoValue, m.limit_deg, "deg",
                  fmt("in layout %d, the one applied; layout %d fits best (%.1f deg)", m.reported,
                      m.best, m.spread_deg[m.best]));
}

// Judges the highest accuracy of the run, not the last one: a run that reached 3 and ended at 2
// still meets a required 3.
Check accuracy_check(int highest, int required) {
    return judged(kCheckAccuracy, highest, required, kNoValue, "",
                  fmt("the highest accuracy reached, of %d required", required));
}

// A loaded file counts from the run's start. Otherwise it is the first full installation, negative
// when there was none; an offset alone does not make the run calibrated.
double Summary::calibrated_from_s() const {
    return loaded_from_file ? 0.0 : first_full_s;
}

// Call it in time order, since the final accuracy is simply the last one noted and a level keeps
// the first time it was reached.
void note_accuracy(Summary& s, double t_s, int accuracy) {
    // A jump fills in the levels it skips: going from 0 straight to 3 at 12 s sets all three times
    // to 12 s. A negative time means not reached yet, so a later drop and return changes nothing.
    for (int k = 1; k <= 3; ++k)
        if (s.accuracy_at_s[k] < 0.0 && accuracy >= k) s.accuracy_at_s[k] = t_s;
    s.final_accuracy = accuracy;
    s.highest_accuracy = std::max(s.highest_accuracy, accuracy);
}

// Counts full and offset installations apart, because finish() picks the calibration's source from
// the two counts. The first times start negative and are set once.
void note_installation(Summary& s, double t_s, bool full) {
    if (full) {
        ++s.full_installations;
        if (s.first_full_s < 0.0) s.first_full_s = t_s;
    } else {
        ++s.offset_installations;
        if (s.first_offset_s < 0.0) s.first_offset_s = t_s;
    }
}

// Closes the summary. It reads the installation counts and the mounting result, so it must come
// after the last note_installation() and after the mounting result is stored.
void finish(Summary& s, const CalDiagCounts& counts, const CalDiagAttempt& last_refused,
            bool loaded_from_file) {
    s.diag = counts;
    s.loaded_from_file = loaded_from_file;
    // The order is a ranking: a full installation replaces whatever a file brought, a file
    // outranks offsets, and identity remains when none of these happened.
    if (s.full_installations > 0) {
        s.source = kSourceInstalled;
    } else if (loaded_from_file) {
        // An offset installed over a stored calibration keeps its matrix: still the file's.
        s.source = kSourceFile;
    } else if (s.offset_installations > 0) {
        s.source = kSourceOffset;
    } else {
        s.source = kSourceIdentity;
    }
    // The layout comes before the collection's obstacles and is reported even after a calibration
    // was installed, because a good fit does not make the heading right when the axes are turned.
    // A check that was not evaluated, or a layout within its limit, falls through to the counts.
    if (s.have_mounting && s.mounting.evaluated && !s.mounting.consistent) {
        s.obstacle.code = kObstacleLayout;
        s.obstacle.sentence = layout_sentence(s.mounting);
        s.obstacle.advice = cal_obstacle_advice(kObstacleLayout, last_refused);
        return;
    }
    s.obstacle.code = cal_obstacle(counts);
    char sentence[512];
    // The buffer is used only when something was written to it; a result of 0 or less leaves the
    // sentence empty, which the JSON turns into null.
    s.obstacle.sentence =
        cal_obstacle_sentence(s.obstacle.code, counts, last_refused, sentence, sizeof sentence) > 0
            ? sentence
            : "";
    s.obstacle.advice = cal_obstacle_advice(s.obstacle.code, last_refused);
}

// Groups attempts whose outcome labels are equal, the most frequent first. Labels A, B, A, B, B
// give B with 3, then A with 2. Each group points at its first attempt inside s.attempts, so the
// result is valid only while the summary lives and its attempts are left unchanged.
std::vector<OutcomeGroup> outcome_groups(const Summary& s) {
    // Maps a label to its position in groups. Positions hold while groups are only appended, and
    // the map is no longer used once the sort below moves them.
    std::map<std::string, size_t> index;
    std::vector<OutcomeGroup> groups;
    for (const Attempt& a : s.attempts) {
        auto it = index.find(a.outcome);
        if (it == index.end()) {
            index[a.outcome] = groups.size();
            groups.push_back({a.outcome, 1, &a});
        } else {
            ++groups[it->second].count;
        }
    }
    // Equal counts are ordered by label, which is unique among the groups, so the same attempts
    // give the same listing however they were ordered in the run.
    std::stable_sort(groups.begin(), groups.end(),
                     [](const OutcomeGroup& a, const OutcomeGroup& b) {
                         if (a.count != b.count) return a.count > b.count;
                         return a.label < b.label;
                     });
    return groups;
}

void print_calibration(const Summary& s, FILE* out) {
    std::fprintf(out, "  accuracy          ");
    for (int k = 1; k <= 3; ++k) {
        if (s.accuracy_at_s[k] >= 0.0)
            std::fprintf(out, "%d at %.1f s%s", k, s.accuracy_at_s[k], k < 3 ? ", " : "");
        else
            std::fprintf(out, "%d never%s", k, k < 3 ? ", " : "");
    }
    std::fprintf(out, "; %d at the end\n", s.final_accuracy);

    std::fprintf(out, "  calibration       %s",
                 cal_term_description(CalTermKind::kCalibration, s.source, ""));
    // A file that was given but not loaded is not named as the calibration; a refusal gets its own
    // line below.
    if (!s.calibration_file.empty() && s.loaded_from_file)
        std::fprintf(out, " ('%s')", s.calibration_file.c_str());
    std::fputc('\n', out);
    if (!s.calibration_refused.empty()) {
        std::fprintf(out, "                    the calibration file was refused: %s\n",
                     s.calibration_refused.c_str());
    }
    std::fprintf(out, "                    %d full installation%s", s.full_installations,
                 s.full_installations == 1 ? "" : "s");
    if (s.first_full_s >= 0.0) std::fprintf(out, ", the first at %.1f s", s.first_full_s);
    std::fprintf(out, "; %d of the offset alone", s.offset_installations);
    if (s.first_offset_s >= 0.0) std::fprintf(out, ", the first at %.1f s", s.first_offset_s);
    std::fputc('\n', out);

    // Missing diagnostics are said to be missing, so they are not mistaken for a run that made no
    // attempts.
    if (s.have_attempts) {
        int accepted = 0;
        for (const Attempt& a : s.attempts) accepted += a.accepted ? 1 : 0;
        const int total = static_cast<int>(s.attempts.size());
        std::fprintf(out, "  attempts          %d: %d accepted, %d refused\n", total, accepted,
                     total - accepted);
        for (const OutcomeGroup& g : outcome_groups(s))
            std::fprintf(out, "                    %3d  %s\n", g.count, g.label.c_str());
        const CalDiagCounts& d = s.diag;
        std::fprintf(out,
                     "  collection        %u samples offered, %u stored; refused: %s test %u, "
                     "%s %u, %s %u\n",
                     d.offered, d.stored, cal_term_name(CalTermKind::kRefusal, kRefusalTilt, ""),
                     d.refused_tilt, cal_term_name(CalTermKind::kRefusal, kRefusalSpacing, ""),
                     d.refused_spacing, cal_term_name(CalTermKind::kRefusal, kRefusalRange, ""),
                     d.refused_range);
        std::fprintf(out,
                     "                    restarts: %u after refusals in a row, %u by pauses, %u "
                     "by rate changes; %u samples lost\n",
                     d.restarts_refusals, d.restarts_pause, d.restarts_rate, d.lost_to_restarts);
        // The capacity is read from the last entry, which needs the list to be non-empty.
        if (!s.progress.empty()) {
            std::fprintf(out, "                    held of %d at each tenth of the run:",
                         s.progress.back().capacity);
            for (const Progress& g : s.progress) std::fprintf(out, " %d", g.held);
            std::fprintf(out, "; at most %d\n", d.held_most);
        }
    } else {
        std::fprintf(out, "  attempts          (calibration diagnostics not available)\n");
    }
    if (s.have_mounting) {
        const mounting::Result& m = s.mounting;
        if (m.evaluated && m.best == m.reported) {
            std::fprintf(out,
                         "  mounting          layout %d applied and fits best: the angle between "
                         "up and the field %.1f deg, spread %.1f deg\n",
                         m.reported, m.angle_deg, m.spread_deg[m.reported]);
        } else if (m.evaluated) {
            // This wording also covers a layout that passes the check. With spreads of 2.4 degrees
            // applied and 2.0 at best, the limit is 1.5 * 2.0 + 1.0 = 4.0, so the applied layout
            // is consistent though another fits slightly better.
            std::fprintf(out,
                         "  mounting          layout %d applied, layout %d fits best: the angle "
                         "between up and the field spread %.1f deg, in layout %d %.1f deg\n",
                         m.reported, m.best, m.spread_deg[m.reported], m.best,
                         m.spread_deg[m.best]);
        } else {
            std::fprintf(out, "  mounting          not evaluated: %s\n", m.why_not.c_str());
        }
    }
}

void print_checks(const Summary& s, const char* title, FILE* out) {
    std::fprintf(out, "\n  %s\n", title);
    for (const Check& c : s.checks) {
        // The third text is padded to four characters so that the columns after it line up.
        const char* v = c.verdict == Verdict::kPass   ? "PASS"
                        : c.verdict == Verdict::kFail ? "FAIL"
                                                      : "n/a ";
        const std::string measured =
            std::isfinite(c.measured) ? with_unit(figure(c.code, c.measured), c.unit) : "-";
        std::fprintf(out, "    %s  %-13s %10s   limit %-12s %s\n", v, check_name(c.code),
                     measured.c_str(), limit_text(c).c_str(), c.detail.c_str());
    }
}

void print_obstacle(const Summary& s, FILE* out) {
    // Returns before the blank line, so a run without an obstacle leaves no trace of this section.
    if (s.obstacle.code == kObstacleNone) return;
    std::fputc('\n', out);
    // The sentence and the advice come without a closing full stop; it is added here, and the JSON
    // carries them without one.
    print_wrapped(fmt("Obstacle %s: %s.",
                      cal_term_name(CalTermKind::kObstacle, s.obstacle.code, "other"),
                      s.obstacle.sentence.c_str()),
                  out);
    if (!s.obstacle.advice.empty())
        print_wrapped("What to do: " + s.obstacle.advice + ".", out);
}

// Writes members into an object the caller has already opened and must close; json_body() works
// the same way, so other members can be put around or between them.
void json_head(toolfiles::Json& j, const Summary& s) {
    j.key("schema").string("compass-run-report");
    j.key("schema_version").integer(kSchemaVersion);
    j.key("tool").string(s.tool);
    j.key("tool_version").string(kCompassVersion);
    j.key("mode").string(s.mode);
    j.key("input").string_or_null(s.input, !s.input.empty());
    j.key("heading").string(toolalgo::heading_name(s.heading));
    j.key("symmetric_sfi").boolean(s.symmetric_sfi);
    j.key("time_base").string("seconds from the run's start");
    j.key("duration_s").number(s.duration_s);
    j.key("open_at_s").number_or_null(s.open_at_s, s.open_at_s >= 0.0);
    j.key("records").integer(s.records);
}

namespace {

void json_term(toolfiles::Json& j, CalTermKind kind, int code) {
    j.key("code").integer(code);
    j.key("name").string(cal_term_name(kind, code, ""));
}

// Writes one attempt as an object of its own. Without a fit the fit's name, residual and radius
// become null, so that a zero left in the record does not read as a perfect residual; the accepted
// radius range is written either way.
void json_attempt(toolfiles::Json& j, const Attempt& a) {
    const bool fit = !a.fit.empty();
    j.begin_object();
    j.key("t_s").number(a.t_s);
    j.key("accepted").boolean(a.accepted);
    j.key("outcome").string(cal_term_name(CalTermKind::kOutcome, a.code, "other"));
    j.key("code").integer(a.code);
    j.key("check").string_or_null(a.check, !a.check.empty());
    j.key("detail").string_or_null(a.detail, !a.detail.empty());
    j.key("installed").string(cal_term_name(CalTermKind::kInstallation, a.change, "none"));
    j.key("fit").string_or_null(a.fit, fit);
    j.key("residual_ut").number_or_null(a.residual_ut, fit);
    j.key("radius_ut").number_or_null(a.radius_ut, fit);
    j.key("radius_accepted_ut").begin_array().number(a.radius_min_ut).number(a.radius_max_ut)
        .end_array();
    j.end_object();
}

}  // namespace

// Keeps the keys the same for each run and writes null where a value is lacking, so a reader need
// not test for missing keys. Times use the summary's rule that a negative value means it never
// happened.
void json_body(toolfiles::Json& j, const Summary& s) {
    j.key("accuracy").begin_object();
    j.key("reached_s").begin_object();
    // The temporary string behind the key lives until the end of the whole chained statement, so
    // its pointer is still valid while key() runs.
    for (int k = 1; k <= 3; ++k)
        j.key(std::to_string(k).c_str())
            .number_or_null(s.accuracy_at_s[k], s.accuracy_at_s[k] >= 0.0);
    j.end_object();
    j.key("final").integer(s.final_accuracy);
    j.key("highest").integer(s.highest_accuracy);
    j.end_object();

    j.key("calibration").begin_object();
    j.key("source").string(cal_term_name(CalTermKind::kCalibration, s.source, ""));
    j.key("source_code").integer(s.source);
    j.key("file").string_or_null(s.calibration_file, !s.calibration_file.empty());
    j.key("file_refused").string_or_null(s.calibration_refused, !s.calibration_refused.empty());
    j.key("calibrated_from_s").number_or_null(s.calibrated_from_s(), s.calibrated_from_s() >= 0.0);
    j.key("full_installations").integer(s.full_installations);
    j.key("first_full_s").number_or_null(s.first_full_s, s.first_full_s >= 0.0);
    j.key("offset_installations").integer(s.offset_installations);
    j.key("first_offset_s").number_or_null(s.first_offset_s, s.first_offset_s >= 0.0);
    j.end_object();

    int accepted = 0;
    for (const Attempt& a : s.attempts) accepted += a.accepted ? 1 : 0;
    j.key("attempts").begin_object();
    j.key("total").integer(static_cast<long long>(s.attempts.size()));
    j.key("accepted").integer(accepted);
    j.key("refused").integer(static_cast<long long>(s.attempts.size()) - accepted);
    j.key("by_outcome").begin_array();
    for (const OutcomeGroup& g : outcome_groups(s)) {
        j.begin_object();
        // The group's first attempt supplies the code and the check name for the whole group; the
        // members share their label, not necessarily their figures, which are listed per attempt
        // under "each".
        j.key("outcome").string(cal_term_name(CalTermKind::kOutcome, g.first->code, "other"));
        j.key("code").integer(g.first->code);
        j.key("check").string_or_null(g.first->check, !g.first->check.empty());
        j.key("label").string(g.label);
        j.key("count").integer(g.count);
        j.end_object();
    }
    j.end_array();
    j.key("each").begin_array(true);
    for (const Attempt& a : s.attempts) json_attempt(j, a);
    j.end_array();
    j.end_object();

    const CalDiagCounts& d = s.diag;
    j.key("collection").begin_object();
    j.key("offered").integer(d.offered);
    j.key("stored").integer(d.stored);
    j.key("refused_tilt").integer(d.refused_tilt);
    j.key("refused_spacing").integer(d.refused_spacing);
    j.key("refused_range").integer(d.refused_range);
    j.key("restarts_refusals").integer(d.restarts_refusals);
    j.key("restarts_pause").integer(d.restarts_pause);
    j.key("restarts_rate").integer(d.restarts_rate);
    j.key("startup_handoffs").integer(d.startup_handoffs);
    j.key("samples_lost").integer(d.lost_to_restarts);
    j.key("capacity").integer(d.capacity);
    j.key("held").integer(d.held);
    j.key("held_most").integer(d.held_most);
    j.key("held_by_tenth").begin_array();
    for (const Progress& p : s.progress) j.integer(p.held);
    j.end_array();
    j.end_object();

    j.key("mounting");
    if (!s.have_mounting) {
        j.null();
    } else {
        const mounting::Result& m = s.mounting;
        j.begin_object();
        j.key("evaluated").boolean(m.evaluated);
        j.key("reason").string_or_null(m.why_not, !m.evaluated);
        j.key("layout_applied").integer(m.reported);
        j.key("best_layout").integer(m.best);
        // The consistent flag starts out true and stays so when the check gives up early, so it
        // counts only together with evaluated.
        j.key("consistent").boolean(m.evaluated && m.consistent);
        // A check that stopped before it selected its samples leaves the count at 0, and its
        // figures then go out as null and not as zeros.
        j.key("angle_deg").number_or_null(m.angle_deg, m.samples > 0);
        j.key("spread_deg").number_or_null(m.spread_deg[m.reported], m.samples > 0);
        j.key("limit_deg").number_or_null(m.limit_deg, m.samples > 0);
        j.key("spread_by_layout_deg").begin_array();
        for (double v : m.spread_deg) j.number_or_null(v, m.samples > 0);
        j.end_array();
        j.key("samples").integer(static_cast<long long>(m.samples));
        j.end_object();
    }

    j.key("obstacle").begin_object();
    // Written even when there is no obstacle, with that code and its name, so the object is
    // present in each report.
    json_term(j, CalTermKind::kObstacle, s.obstacle.code);
    j.key("description").string(cal_term_description(CalTermKind::kObstacle, s.obstacle.code, ""));
    j.key("sentence").string_or_null(s.obstacle.sentence, !s.obstacle.sentence.empty());
    j.key("advice").string_or_null(s.obstacle.advice, !s.obstacle.advice.empty());
    j.end_object();

    j.key("checks").begin_array(true);
    for (const Check& c : s.checks) {
        j.begin_object();
        json_term(j, CalTermKind::kRunCheck, c.code);
        j.key("verdict").string(verdict_name(c.verdict));
        j.key("measured").number_or_null(c.measured, std::isfinite(c.measured));
        j.key("unit").string(c.unit);
        j.key("limit").begin_object();
        j.key("min").number_or_null(c.limit_min, std::isfinite(c.limit_min));
        j.key("max").number_or_null(c.limit_max, std::isfinite(c.limit_max));
        j.end_object();
        j.key("detail").string_or_null(c.detail, !c.detail.empty());
        j.end_object();
    }
    j.end_array();
    // This is the lenient verdict: unevaluated checks do not count against it. A tool run with
    // --strict can therefore fail its gate while this reads true.
    j.key("checks_pass").boolean(gate_passes(s, false));
}

// Passes when no check failed, which includes a summary without checks. Strict mode also demands
// that each check was evaluated.
bool gate_passes(const Summary& s, bool strict) {
    for (const Check& c : s.checks) {
        if (c.verdict == Verdict::kFail) return false;
        if (strict && c.verdict == Verdict::kNotEvaluated) return false;
    }
    return true;
}

// Names the checks that did not pass on err and returns the gate's decision. Unevaluated checks
// are mentioned in lenient mode too, where they do not change the result.
bool report_gate(const Summary& s, bool strict, FILE* err) {
    for (const Check& c : s.checks) {
        if (c.verdict == Verdict::kFail) {
            // Without a measured value the detail takes its place, as in "none (no record)", since
            // it holds the reason for the failure.
            const std::string measured =
                std::isfinite(c.measured) ? with_unit(figure(c.code, c.measured), c.unit)
                                          : "none (" + c.detail + ")";
            std::fprintf(err, "%s: check failed: %s: measured %s, limit %s\n", s.tool.c_str(),
                         check_name(c.code), measured.c_str(), limit_text(c).c_str());
        } else if (c.verdict == Verdict::kNotEvaluated) {
            std::fprintf(err, "%s: check not evaluated%s: %s: %s\n", s.tool.c_str(),
                         strict ? " (a failure with --strict)" : "", check_name(c.code),
                         c.detail.c_str());
        }
    }
    // The decision comes from gate_passes() and not from what was printed, so the messages and the
    // result written to the JSON follow one rule.
    return gate_passes(s, strict);
}

}  // namespace runreport
