// calib/cal_diag.cpp - the diagnostics record and its one-line text form.
#include "calib/cal_diag.h"

#include <cstdarg>
#include <cstdio>

#include "core/fp.h"

CalDiag cal_diag{};

namespace {

const char* code_name(int code) {
    switch (code) {
        case 0: return "success";
        case 4: return "sphere-failed";
        case 5: return "ellipsoid-failed";
        case 6: return "gate-refused";
        default: return "other";
    }
}

const char* change_name(int change) {
    switch (change) {
        case kCalChangeFull: return "full";
        case kCalChangeOffset: return "offset";
        default: return "none";
    }
}

const char* cause_name(int cause) {
    switch (cause) {
        case kAccuracyTooStrong: return "too-strong";
        case kAccuracyBand1: return "band-1";
        case kAccuracyBand2: return "band-2";
        default: return "other";
    }
}

// Name of a gate check and the relation its failed value has to its bound ("" when the check
// carries no value).
struct GateText {
    const char* name;
    const char* relation;
};

GateText gate_text(int check) {
    switch (check) {
        case kGatePassed: return {"passed", ""};
        case kGateCount: return {"count", "<="};
        case kGateCentre: return {"centre", "beyond"};
        case kGateMatrixMax: return {"matrix-max", ">"};
        case kGateMatrixMin: return {"matrix-min", "<"};
        case kGateMatrixZero: return {"matrix-zero", "!="};
        case kGateRadiusMax: return {"radius-max", ">"};
        case kGateRadiusMin: return {"radius-min", "<"};
        case kGateRadiusSpread: return {"radius-spread", ">"};
        case kGateFitAboveMax: return {"fit-above-largest", ">"};
        case kGateFitBelowMin: return {"fit-below-smallest", "<"};
        case kGateCoverage: return {"coverage", ""};
        default: return {"not-run", ""};
    }
}

// Appends to a caller buffer with snprintf, keeping the length the whole line needs so that the
// result means what snprintf's does.
class Line {
public:
    Line(char* buf, size_t size) : buf_(buf), size_(size) {
        if (size_ > 0) buf_[0] = '\0';
    }

    __attribute__((format(printf, 2, 3))) void add(const char* fmt, ...) {
        if (failed_) return;
        const size_t used = static_cast<size_t>(len_);
        char* at = used < size_ ? buf_ + used : nullptr;
        const size_t room = used < size_ ? size_ - used : 0;
        va_list args;
        va_start(args, fmt);
        const int n = std::vsnprintf(at, room, fmt, args);
        va_end(args);
        if (n < 0) {
            failed_ = true;
            return;
        }
        len_ += n;
    }

    void vec(const char* label, const Vector3& v) {
        add(" %s (%.7g %.7g %.7g)", label, wide(v.x), wide(v.y), wide(v.z));
    }

    int result() const { return failed_ ? -1 : len_; }

private:
    char* buf_;
    size_t size_;
    int len_ = 0;
    bool failed_ = false;
};

void format_attempt(Line& line, const CalDiagAttempt& a) {
    line.add("attempt code %d %s n %d kept %d;", a.code, code_name(a.code), a.n, a.kept);
    line.add(" sphere %d", a.sphere_result);
    line.vec("centre", a.sphere_centre);
    line.add(" radius %.7g;", wide(a.sphere_radius));
    if (a.ellipsoid_result >= 0) {
        line.add(" ellipsoid %d", a.ellipsoid_result);
        line.vec("correction", a.ellipsoid_centre);
        line.add(";");
        line.vec("candidate centre", a.candidate_centre);
        const float* m = a.candidate_matrix.m;
        line.add(" matrix (%.7g %.7g %.7g / %.7g %.7g %.7g / %.7g %.7g %.7g) radius %.7g;",
                 wide(m[0]), wide(m[1]), wide(m[2]), wide(m[3]), wide(m[4]), wide(m[5]),
                 wide(m[6]), wide(m[7]), wide(m[8]), wide(a.candidate_radius));
    }
    if (a.gate_check != kGateNotRun) {
        const GateText g = gate_text(a.gate_check);
        line.add(" gate %s", g.name);
        if (a.gate_element >= 0) line.add("[%d]", a.gate_element);
        if (g.relation[0] != '\0') {
            line.add(" %.9g %s %.9g", wide(a.gate_value), g.relation, wide(a.gate_bound));
        }
        // The radii and octants exist only once the gate got past the matrix bounds.
        if (a.gate_check == kGatePassed || a.gate_check >= kGateRadiusMax) {
            line.add(" radii %.7g..%.7g", wide(a.radius_seen_min), wide(a.radius_seen_max));
            line.add(" octants %d %d %d %d %d %d %d %d", a.octants[0], a.octants[1], a.octants[2],
                     a.octants[3], a.octants[4], a.octants[5], a.octants[6], a.octants[7]);
        }
        if (a.gate_check == kGatePassed || a.gate_check == kGateCoverage) {
            line.add(" largest %d second %d filled %d threshold %d", a.largest, a.second,
                     a.filled, a.fill_threshold);
        }
        line.add(" grade %d;", a.grade);
    }
    line.add(" change %s accuracy %d->%d", change_name(a.change), a.accuracy_before,
             a.accuracy_after);
}

void format_accuracy(Line& line, const CalDiagAccuracyChange& c) {
    line.add("accuracy %d->%d %s strength %.7g", c.before, c.after, cause_name(c.cause),
             wide(c.strength));
    if (c.cause != kAccuracyTooStrong) line.add(" count %d", c.count);
}

CalDiagEvent& next_slot() {
    CalDiagEvent& e = cal_diag.ring[cal_diag.count % kCalDiagRing];
    e.seq = cal_diag.count;
    cal_diag.count = cal_diag.count + 1u;
    return e;
}

}  // namespace

uint32_t cal_diag_event_count() { return cal_diag.count; }

const CalDiagEvent* cal_diag_event(uint32_t seq) {
    // Unsigned distance back from the newest: also right across the wrap of the counter.
    const uint32_t back = cal_diag.count - seq;
    if (back == 0u || back > kCalDiagRing) return nullptr;
    return &cal_diag.ring[seq % kCalDiagRing];
}

const CalDiagAttempt& cal_diag_last_attempt() { return cal_diag.attempt; }

int cal_diag_format(const CalDiagEvent& event, long sample_index, char* buf, size_t size) {
    Line line(buf, size);
    if (sample_index >= 0) line.add("sample %ld ", sample_index);
    if (event.kind == kCalDiagAttempt) {
        format_attempt(line, event.attempt);
    } else if (event.kind == kCalDiagAccuracy) {
        format_accuracy(line, event.accuracy);
    } else {
        line.add("unknown event %d", event.kind);
    }
    return line.result();
}

void cal_diag_reset() { cal_diag = CalDiag{}; }

void cal_diag_begin_attempt(int16_t n) {
    cal_diag.attempt = CalDiagAttempt{};
    cal_diag.attempt.n = n;
}

void cal_diag_publish_attempt(uint8_t change, int16_t accuracy_before, int16_t accuracy_after) {
    CalDiagAttempt& a = cal_diag.attempt;
    a.change = change;
    a.accuracy_before = accuracy_before;
    a.accuracy_after = accuracy_after;
    CalDiagEvent& e = next_slot();
    e.kind = kCalDiagAttempt;
    e.attempt = a;
}

void cal_diag_publish_accuracy(int16_t before, int16_t after, uint8_t cause, float strength,
                               int16_t count) {
    CalDiagEvent& e = next_slot();
    e.kind = kCalDiagAccuracy;
    e.accuracy.before = before;
    e.accuracy.after = after;
    e.accuracy.cause = cause;
    e.accuracy.strength = strength;
    e.accuracy.count = count;
}
