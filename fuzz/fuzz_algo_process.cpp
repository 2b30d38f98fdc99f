// fuzz/fuzz_algo_process.cpp - the sample step fed with anything: any float bit pattern in
// either sample (NaN, infinities, denormals, values at and beyond the range limit), rate
// changes of any value between steps, a stored calibration with any 16-bit values, and points
// on a distorted sphere so that calibrations are found, installed and saved.
//
// Input: one flags byte, then operations until the bytes run out.
//   flags bit 0: start from a calibration file holding the next 12 int16 values (checksum made
//                to fit, so that it loads), loaded as the service loads it; bit 1: offset the
//                sphere of operation 3 by the next three int8 values x 10 uT, scale its axes by
//                the next three bytes (0.9..1.1) and give it the radius 25 + next byte / 8 uT;
//                bit 2: the established heading instead of the exact one; bit 3: the soft-iron
//                correction by the symmetric factor.
//   op % 5 == 0: raw sample, 6 float bit patterns (accel x y z, mag x y z)
//           1: sample from 6 int16 counts (accel x 0.001, mag x 2300 / 32768 uT: beyond the
//              range limit at the ends)
//           2: algo_set_rate(int16)
//           3: a point of the sphere (two uint16 angles) with a tilt (two bytes)
//           4: the last sample again, 1..64 times
//
// After every step it checks, whatever the input:
//   - accuracy in 0..3; 1 <= sample_capacity <= 300; 0 <= sample_count <= sample_capacity;
//   - hdi_array and sfi_array finite (no NaN or infinity is ever installed);
//   - a step reports a full installation exactly when the diagnostics show one, which lies
//     within the quality gate's bounds, and the file that the service's save writes for it
//     loads back to it truncated to the file's resolution (0.001, 0.1 uT);
//   - the posture record is built from the getters without undefined behaviour (the build's
//     sanitizers watch every conversion), and so is every calibration diagnostics line;
// and while every sample so far has been finite (a NaN sample poisons the filters, which the
// drivers' integer texts can never produce):
//   - azimuth in [0, 360], pitch in [-180, 180], roll in [-90, 90], the field finite, and the
//     record's angles within 200 times those ranges.
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

#include "core/fp.h"
#include "fuzz/fuzz_support.h"
#include "service/cal_store.h"
#include "service/driver.h"
#include "tools/diag/cal_diag_text.h"

namespace {

struct Sphere {
    float centre[3] = {0.0f, 0.0f, 0.0f};
    float scale[3] = {1.0f, 1.0f, 1.0f};
    float radius = 45.0f;
};

// Writes a calibration file that loads: values 0..11 as given, value 12 their checksum.
void write_calibration(const std::string& path, const int16_t values[12]) {
    uint32_t sum = 0;
    for (int i = 0; i < 12; ++i) sum = (sum + static_cast<uint16_t>(values[i])) & 0xFFFFu;
    char text[kCalFileBytes] = {};
    int n = 0;
    for (int i = 0; i < 12; ++i) {
        n += std::snprintf(text + n, sizeof text - static_cast<size_t>(n), "%d ", values[i]);
    }
    std::snprintf(text + n, sizeof text - static_cast<size_t>(n), "%d",
                  static_cast<int>(low16(static_cast<int32_t>(sum))));
    FILE* f = std::fopen(path.c_str(), "wb");
    FUZZ_CHECK(f != nullptr, "cannot write %s", path.c_str());
    std::fwrite(text, 1, sizeof text, f);
    std::fclose(f);
}

bool file_exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

bool within(float v, float lo, float hi) { return v >= lo && v <= hi; }

// A full installation must be one that the quality gate accepts.
void check_installed(const AlgoParams& p, const AlgoState& st) {
    const float* m = st.sfi_array.m;
    FUZZ_CHECK(within(m[0], p.sfi_xx_min, p.sfi_xx_max) && within(m[4], p.sfi_yy_min, p.sfi_yy_max) &&
                   within(m[8], p.sfi_zz_min, p.sfi_zz_max) &&
                   within(m[3], p.sfi_yx_min, p.sfi_yx_max) &&
                   within(m[6], p.sfi_zx_min, p.sfi_zx_max) &&
                   within(m[7], p.sfi_zy_min, p.sfi_zy_max) && m[1] == 0.0f && m[2] == 0.0f &&
                   m[5] == 0.0f,
               "installed matrix outside the gate: %g %g %g / %g %g %g / %g %g %g", wide(m[0]),
               wide(m[1]), wide(m[2]), wide(m[3]), wide(m[4]), wide(m[5]), wide(m[6]),
               wide(m[7]), wide(m[8]));
    const Vector3& h = st.hdi_array;
    FUZZ_CHECK(std::fabs(h.x) <= st.range_limit && std::fabs(h.y) <= st.range_limit &&
                   std::fabs(h.z) <= st.range_limit,
               "installed centre beyond the range: %g %g %g", wide(h.x), wide(h.y), wide(h.z));
}

// The file written in this step loads back to the calibration in memory, truncated.
void check_saved(const std::string& path, const AlgoState& st) {
    Matrix3 m;
    Vector3 h;
    CalFileReport report;
    cal_inspect(path.c_str(), report);
    FUZZ_CHECK(report.status == kCalFileOk, "the saved file does not load: status %d",
               static_cast<int>(report.status));
    cal_load_from(path.c_str(), m, h);
    for (int i = 0; i < 9; ++i) {
        const float want = fuzz::quantised(st.sfi_array.m[i], 1000.0f);
        FUZZ_CHECK(m.m[i] == want, "matrix element %d saved %.9g loads as %.9g, not %.9g", i,
                   wide(st.sfi_array.m[i]), wide(m.m[i]), wide(want));
        FUZZ_CHECK(std::fabs(m.m[i] - st.sfi_array.m[i]) <= 0.001f + 1e-6f,
                   "matrix element %d: %.9g loads as %.9g", i, wide(st.sfi_array.m[i]),
                   wide(m.m[i]));
    }
    const float saved[3] = {st.hdi_array.x, st.hdi_array.y, st.hdi_array.z};
    const float loaded[3] = {h.x, h.y, h.z};
    for (int i = 0; i < 3; ++i) {
        const float want = fuzz::quantised(saved[i], 10.0f);
        FUZZ_CHECK(loaded[i] == want, "offset %d saved %.9g loads as %.9g, not %.9g", i,
                   wide(saved[i]), wide(loaded[i]), wide(want));
        FUZZ_CHECK(std::fabs(loaded[i] - saved[i]) <= 0.1f + 1e-3f, "offset %d: %.9g loads as %.9g",
                   i, wide(saved[i]), wide(loaded[i]));
    }
}

// What a run reached, printed with COMPASS_FUZZ_VERBOSE set (to see what a seed exercises).
struct Tally {
    int steps = 0;
    int attempts = 0;
    int full = 0;
    int offset = 0;
};

void check_step(const Vector3& accel, bool finite_history, const std::string& path,
                uint32_t& events_seen, Tally& tally) {
    const AlgoParams& p = algo_params;
    const AlgoState& st = algo_state;

    FUZZ_CHECK(st.accuracy >= 0 && st.accuracy <= 3, "accuracy %d", st.accuracy);
    FUZZ_CHECK(p.sample_capacity >= 1 && p.sample_capacity <= kSampleColumns,
               "sample_capacity %d at odr %d", p.sample_capacity, p.odr);
    FUZZ_CHECK(st.sample_count >= 0 && st.sample_count <= p.sample_capacity,
               "sample_count %d, capacity %d", st.sample_count, p.sample_capacity);
    FUZZ_CHECK(fuzz::all_finite(st.sfi_array.m, 9) &&
                   fuzz::finite3(st.hdi_array.x, st.hdi_array.y, st.hdi_array.z),
               "a calibration that is not a number is in force: hdi %g %g %g, sfi[0] %g",
               wide(st.hdi_array.x), wide(st.hdi_array.y), wide(st.hdi_array.z),
               wide(st.sfi_array.m[0]));

    // Installations of this step, from the diagnostics the step publishes.
    bool full = false;
    for (; events_seen < cal_diag_event_count(); ++events_seen) {
        const CalDiagEvent* e = cal_diag_event(events_seen);
        if (e == nullptr) continue;
        // The diagnostics line of every event, whole and cut short (as compass-replay --events
        // writes it): always terminated within the buffer, whatever values the event holds.
        char line[1024];
        char cut[12];
        const int length = cal_diag_format(*e, tally.steps, line, sizeof line);
        const int cut_length = cal_diag_format(*e, -1, cut, sizeof cut);
        FUZZ_CHECK(length >= 0 && static_cast<size_t>(length) < sizeof line &&
                       std::strlen(line) == static_cast<size_t>(length),
                   "diagnostics line of %d characters", length);
        FUZZ_CHECK(cut_length >= 0 && std::strlen(cut) == std::min<size_t>(sizeof cut - 1, cut_length),
                   "cut diagnostics line: %d", cut_length);
        if (std::getenv("COMPASS_FUZZ_VERBOSE") != nullptr) std::fprintf(stderr, "%s\n", line);
        if (e->kind != kCalDiagAttempt) continue;
        ++tally.attempts;
        if (e->attempt.change == kCalChangeFull) {
            full = true;
            ++tally.full;
        } else if (e->attempt.change == kCalChangeOffset) {
            ++tally.offset;
        }
    }
    const bool saved = file_exists(path);
    FUZZ_CHECK(saved == full, "a full installation %s, the file %s", full ? "happened" : "did not happen",
               saved ? "was written" : "was not written");
    if (full) {
        check_installed(p, st);
        check_saved(path, st);
        ::unlink(path.c_str());
    }

    Vector3 field;
    float o[3];
    int16_t accuracy = 0;
    algo_get_mag(field, accuracy);
    algo_get_orientation(o, accuracy);
    const PostureRecord r = make_posture(o, field, accel, accuracy);
    FUZZ_CHECK(r.status >= 0 && r.status <= 3, "record status %d", r.status);
    if (!finite_history) return;

    FUZZ_CHECK(o[0] >= 0.0f && o[0] <= 360.0f, "azimuth %.9g", wide(o[0]));
    FUZZ_CHECK(o[1] >= -180.0f && o[1] <= 180.0f, "pitch %.9g", wide(o[1]));
    FUZZ_CHECK(o[2] >= -90.0f && o[2] <= 90.0f, "roll %.9g", wide(o[2]));
    FUZZ_CHECK(fuzz::finite3(field.x, field.y, field.z), "field %g %g %g", wide(field.x),
               wide(field.y), wide(field.z));
    FUZZ_CHECK(r.azimuth >= 0 && r.azimuth <= 72000, "record azimuth %d", r.azimuth);
    FUZZ_CHECK(r.pitch >= -36000 && r.pitch <= 36000, "record pitch %d", r.pitch);
    FUZZ_CHECK(r.roll >= -18000 && r.roll <= 18000, "record roll %d", r.roll);
}

// A point of the (distorted) sphere in the direction of two angles, with an accelerometer
// vector tilted by two more.
void sphere_sample(const Sphere& s, uint16_t a, uint16_t b, uint8_t pitch, uint8_t roll,
                   Vector3& accel, Vector3& mag) {
    const double az = static_cast<double>(a) * (6.283185307179586 / 65536.0);
    const double el = (static_cast<double>(b) / 65535.0 - 0.5) * 3.141592653589793;
    const double dir[3] = {std::cos(el) * std::cos(az), std::cos(el) * std::sin(az),
                           std::sin(el)};
    float out[3];
    for (int k = 0; k < 3; ++k) {
        out[k] = s.centre[k] + narrow(wide(s.radius) * wide(s.scale[k]) * dir[k]);
    }
    mag = Vector3{out[0], out[1], out[2]};
    const double p = (static_cast<double>(pitch) / 255.0 - 0.5) * 6.283185307179586;
    const double q = (static_cast<double>(roll) / 255.0 - 0.5) * 3.141592653589793;
    accel = Vector3{narrow(std::sin(q)), narrow(-std::sin(p) * std::cos(q)),
                    narrow(std::cos(p) * std::cos(q))};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input in(data, size);
    static const std::string path = fuzz::scratch_path("calibration");
    ::unlink(path.c_str());

    const uint8_t flags = in.u8();
    if (flags & 1u) {
        int16_t values[12];
        for (int16_t& v : values) v = in.i16();
        write_calibration(path, values);
    }
    // Start-up as the service's: the file's calibration handed to the algorithm.
    Matrix3 stored;
    Vector3 stored_offset;
    cal_load_from(path.c_str(), stored, stored_offset);
    fuzz::fresh_algorithm(stored, stored_offset);
    ::unlink(path.c_str());  // from here on the file exists only when a step saved it
    algo_set_heading_form((flags & 4u) ? HeadingForm::kEstablished : HeadingForm::kExact);
    algo_set_symmetric_sfi((flags & 8u) != 0);

    Sphere sphere;
    if (flags & 2u) {
        for (float& c : sphere.centre) c = static_cast<float>(static_cast<int8_t>(in.u8())) * 10.0f;
        for (float& k : sphere.scale) k = 0.9f + static_cast<float>(in.u8()) * (0.2f / 255.0f);
        sphere.radius = 25.0f + static_cast<float>(in.u8()) * 0.125f;
    }

    uint32_t events_seen = cal_diag_event_count();
    bool finite_history = true;
    Vector3 accel{0.0f, 0.0f, 1.0f};
    Vector3 mag{0.0f, 20.0f, -40.0f};
    Tally tally;
    int& steps = tally.steps;
    while (!in.done() && steps < 4000) {
        const uint8_t op = in.u8() % 5;
        int repeat = 1;
        switch (op) {
            case 0:
                accel = Vector3{in.bits(), in.bits(), in.bits()};
                mag = Vector3{in.bits(), in.bits(), in.bits()};
                break;
            case 1:
                accel = Vector3{static_cast<float>(in.i16()) * 0.001f,
                                static_cast<float>(in.i16()) * 0.001f,
                                static_cast<float>(in.i16()) * 0.001f};
                mag = Vector3{static_cast<float>(in.i16()) * (2300.0f / 32768.0f),
                              static_cast<float>(in.i16()) * (2300.0f / 32768.0f),
                              static_cast<float>(in.i16()) * (2300.0f / 32768.0f)};
                break;
            case 2:
                algo_set_rate(in.i16());
                continue;
            case 3: {
                const uint16_t a = in.u16();
                const uint16_t b = in.u16();
                const uint8_t pitch = in.u8();
                const uint8_t roll = in.u8();
                sphere_sample(sphere, a, b, pitch, roll, accel, mag);
                break;
            }
            case 4:
                repeat = 1 + in.u8() % 64;
                break;
        }
        if (!fuzz::finite3(accel.x, accel.y, accel.z) || !fuzz::finite3(mag.x, mag.y, mag.z)) {
            finite_history = false;
        }
        for (int k = 0; k < repeat; ++k, ++steps) {
            Vector3 m = mag;
            if (algo_process(accel, m) == kStepInstalled) {
                // As the service saves a full installation.
                Matrix3 matrix;
                Vector3 offset;
                algo_get_calibration(matrix, offset);
                cal_save_to(path.c_str(), matrix, offset);
            }
            check_step(accel, finite_history, path, events_seen, tally);
        }
    }
    if (std::getenv("COMPASS_FUZZ_VERBOSE") != nullptr) {
        std::fprintf(stderr, "steps %d, attempts %d, full installations %d, offset %d, accuracy %d\n",
                     tally.steps, tally.attempts, tally.full, tally.offset, algo_state.accuracy);
    }
    return 0;
}
