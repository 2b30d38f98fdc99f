// fuzz/fuzz_cal_file.cpp - the calibration file: any bytes read, any calibration written, on
// real files through the POSIX platform's file calls.
//
// Input: a mode byte, then
//   mode even: the file's bytes (any length: a file longer than 128 bytes has a tail that is
//              never looked at);
//   mode odd:  a calibration to save, 9 + 3 float bit patterns (or, with bit 1 set, values
//              within what the quality gate passes), saved over a file of the remaining bytes.
// Checks, for a file read:
//   - cal_inspect agrees with a parser written here from the file's rules (13 decimal numbers
//     separated by white space within the first 128 bytes up to the first zero byte, each
//     within 16 bits, value 12 the 16-bit sum of the others, values 0..11 within the bounds of
//     an installed calibration), number by number;
//   - cal_load_from gives exactly the decoded values when the file is taken, the identity and
//     a zero offset otherwise; they are always finite;
//   - a calibration that loads, saved again and loaded, stays within one step of the
//     resolution of what it was (0.001, 0.1 uT);
// and for a calibration saved:
//   - a value that does not fit in 16 bits (or NaN) or lies beyond the bounds writes nothing,
//     leaves the old file and is reported as a failed save;
//   - otherwise the file is replaced by exactly the 128-byte record, no temporary file stays,
//     and it loads back to each value truncated toward zero to the resolution: exactly
//     value * scale truncated, then divided by the scale, never more than one resolution step
//     away.
// (Saving under cuts and failed calls: fuzz_cal_replace.cpp.)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

#include "core/fp.h"
#include "fuzz/fuzz_support.h"
#include "service/cal_store.h"

namespace {

void write_file(const std::string& path, const uint8_t* data, size_t size) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    FUZZ_CHECK(fd >= 0, "cannot write %s", path.c_str());
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd, data + done, size - done);
        FUZZ_CHECK(n > 0, "short write");
        done += static_cast<size_t>(n);
    }
    ::close(fd);
}

std::string read_file(const std::string& path) {
    std::string s;
    const int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0) return s;
    char buf[512];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) break;
        s.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    return s;
}

bool is_space(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// The file's rules, independently of cal_file.cpp.
struct Expected {
    int count = 0;
    long long values[13] = {};
    bool out_of_range = false;
    bool checksum_ok = false;
    bool out_of_bounds = false;
};

// The bounds of stored values 0..11 that the quality gate allows: diagonal 0.9..1.1, yx
// +-0.085, zx and zy +-0.25, zero above the diagonal, offsets +-2200 uT; times 1000 and 10.
constexpr long long kMin[12] = {900, 0, 0, -85, 900, 0, -250, -250, 900, -22000, -22000, -22000};
constexpr long long kMax[12] = {1100, 0, 0, 85, 1100, 0, 250, 250, 1100, 22000, 22000, 22000};
bool in_bounds(const long long v[12]) {
    for (int i = 0; i < 12; ++i) {
        if (v[i] < kMin[i] || v[i] > kMax[i]) return false;
    }
    return true;
}

Expected parse_reference(const std::string& bytes) {
    Expected e;
    const size_t end = std::min<size_t>(bytes.size(), kCalFileBytes);
    size_t len = 0;
    while (len < end && bytes[len] != '\0') ++len;
    const std::string text = bytes.substr(0, len);
    size_t p = 0;
    while (e.count < 13) {
        size_t q = p;
        while (q < text.size() && is_space(text[q])) ++q;
        bool negative = false;
        if (q < text.size() && (text[q] == '+' || text[q] == '-')) negative = text[q++] == '-';
        if (q >= text.size() || !std::isdigit(static_cast<unsigned char>(text[q]))) break;
        long long v = 0;
        while (q < text.size() && std::isdigit(static_cast<unsigned char>(text[q]))) {
            if (v < 100000000000LL) v = v * 10 + (text[q] - '0');  // far beyond 16 bits either way
            ++q;
        }
        e.values[e.count++] = negative ? -v : v;
        p = q;
    }
    if (e.count < 13) return e;
    for (long long v : e.values) {
        if (v < -32768 || v > 32767) e.out_of_range = true;
    }
    if (e.out_of_range) return e;
    uint32_t sum = 0;
    for (int i = 0; i < 12; ++i) {
        sum = (sum + static_cast<uint16_t>(static_cast<int16_t>(e.values[i]))) & 0xFFFFu;
    }
    e.checksum_ok = sum == static_cast<uint16_t>(static_cast<int16_t>(e.values[12]));
    e.out_of_bounds = !in_bounds(e.values);
    return e;
}

bool is_identity(const Matrix3& m, const Vector3& h) {
    for (int i = 0; i < 9; ++i) {
        if (m.m[i] != kIdentity3.m[i]) return false;
    }
    return h.x == 0.0f && h.y == 0.0f && h.z == 0.0f;
}

// Saved s, loaded l: l is s truncated toward zero to the resolution of the scale.
void check_quantised(const char* what, int i, float s, float l, float scale) {
    const float want = fuzz::quantised(s, scale);
    FUZZ_CHECK(l == want, "%s %d: saved %.9g loads as %.9g, not %.9g", what, i, wide(s), wide(l),
               wide(want));
    const double step = 1.0 / wide(scale);
    FUZZ_CHECK(std::fabs(wide(l) - wide(s)) <= step * 1.0001 + 1e-6 * std::fabs(wide(s)),
               "%s %d: saved %.9g loads as %.9g, more than one step away", what, i, wide(s),
               wide(l));
    FUZZ_CHECK(std::fabs(l) <= std::fabs(s) * (1.0f + 1e-6f) + 1e-6f,
               "%s %d: saved %.9g loads as %.9g, away from zero", what, i, wide(s), wide(l));
}

void check_read(const std::string& path, const std::string& bytes) {
    CalFileReport report;
    cal_inspect(path.c_str(), report);
    const Expected e = parse_reference(bytes);

    FUZZ_CHECK(report.bytes_read == static_cast<int>(std::min<size_t>(bytes.size(), 128)),
               "bytes_read %d of %zu", report.bytes_read, bytes.size());
    FUZZ_CHECK(report.count == e.count, "cal_inspect found %d numbers, the rules %d", report.count,
               e.count);
    for (int i = 0; i < e.count; ++i) {
        const bool both_big = (report.values[i] > 32767 || report.values[i] < -32768) &&
                              (e.values[i] > 32767 || e.values[i] < -32768);
        FUZZ_CHECK(both_big || report.values[i] == e.values[i], "value %d: %ld, the rules %lld", i,
                   report.values[i], e.values[i]);
    }
    CalFileStatus want = kCalFileTooFewNumbers;
    if (e.count == 13) {
        want = e.out_of_range     ? kCalFileOutOfRange
               : !e.checksum_ok   ? kCalFileChecksumMismatch
               : e.out_of_bounds  ? kCalFileOutOfBounds
                                  : kCalFileOk;
    }
    FUZZ_CHECK(report.status == want, "status %d, the rules %d", static_cast<int>(report.status),
               static_cast<int>(want));

    Matrix3 m;
    Vector3 h;
    cal_load_from(path.c_str(), m, h);
    FUZZ_CHECK(fuzz::all_finite(m.m, 9) && fuzz::finite3(h.x, h.y, h.z), "a load that is not finite");
    if (want != kCalFileOk) {
        FUZZ_CHECK(is_identity(m, h), "a refused file did not give the identity");
        return;
    }
    for (int i = 0; i < 9; ++i) {
        const float v = static_cast<float>(e.values[i]) / 1000.0f;
        FUZZ_CHECK(m.m[i] == v, "element %d loads as %.9g, not %.9g", i, wide(m.m[i]), wide(v));
    }
    const float hv[3] = {h.x, h.y, h.z};
    for (int i = 0; i < 3; ++i) {
        const float v = static_cast<float>(e.values[9 + i]) / 10.0f;
        FUZZ_CHECK(hv[i] == v, "offset %d loads as %.9g, not %.9g", i, wide(hv[i]), wide(v));
    }

    // Loaded, saved, loaded: each value within one resolution step.
    static const std::string again = fuzz::scratch_path("again");
    ::unlink(again.c_str());
    cal_save_to(again.c_str(), m, h);
    Matrix3 m2;
    Vector3 h2;
    cal_inspect(again.c_str(), report);
    FUZZ_CHECK(report.status == kCalFileOk, "a loaded calibration saved does not load: %d",
               static_cast<int>(report.status));
    cal_load_from(again.c_str(), m2, h2);
    for (int i = 0; i < 9; ++i) check_quantised("reloaded matrix element", i, m.m[i], m2.m[i], 1000.0f);
    const float h2v[3] = {h2.x, h2.y, h2.z};
    for (int i = 0; i < 3; ++i) check_quantised("reloaded offset", i, hv[i], h2v[i], 10.0f);
}

bool fits16(float value, float scale) {
    const float scaled = value * scale;
    if (std::isnan(scaled)) return false;
    const int32_t w = trunc_i32(wide(scaled));
    return w >= -32768 && w <= 32767;
}

void check_save(fuzz::Input& in, bool plausible) {
    static const std::string path = fuzz::scratch_path("saved");
    Matrix3 m;
    Vector3 h;
    if (plausible) {
        // What the gate passes: diagonal 0.9..1.1, lower elements within their bounds, zeros
        // above, the centre within +-2200.
        const float lo[9] = {0.9f, 0.0f, 0.0f, -0.085f, 0.9f, 0.0f, -0.25f, -0.25f, 0.9f};
        const float hi[9] = {1.1f, 0.0f, 0.0f, 0.085f, 1.1f, 0.0f, 0.25f, 0.25f, 1.1f};
        for (int i = 0; i < 9; ++i) {
            const float t = static_cast<float>(in.u16()) / 65535.0f;
            m.m[i] = lo[i] + (hi[i] - lo[i]) * t;
        }
        h = Vector3{static_cast<float>(in.i16()) * (2200.0f / 32767.0f),
                    static_cast<float>(in.i16()) * (2200.0f / 32767.0f),
                    static_cast<float>(in.i16()) * (2200.0f / 32767.0f)};
    } else {
        for (float& v : m.m) v = in.bits();
        h = Vector3{in.bits(), in.bits(), in.bits()};
    }
    // The file saved over: whatever bytes are left (none: no file yet).
    uint8_t old[300];
    const size_t old_size = in.bytes(old, sizeof old);
    ::unlink(path.c_str());
    if (old_size > 0) write_file(path, old, old_size);
    const std::string before = read_file(path);

    const CalSaveResult saved = cal_save_to(path.c_str(), m, h);
    const std::string after = read_file(path);

    bool storable = true;
    long long stored[12] = {};
    for (int i = 0; i < 9; ++i) {
        storable = storable && fits16(m.m[i], 1000.0f);
        if (storable) stored[i] = trunc_i32(wide(m.m[i] * 1000.0f));
    }
    const float hv[3] = {h.x, h.y, h.z};
    for (int i = 0; i < 3; ++i) {
        storable = storable && fits16(hv[i], 10.0f);
        if (storable) stored[9 + i] = trunc_i32(wide(hv[i] * 10.0f));
    }
    storable = storable && in_bounds(stored);
    if (plausible) FUZZ_CHECK(storable, "a calibration the gate passes cannot be stored");
    FUZZ_CHECK((saved.step == kCalSaveNoFailure) == storable, "save step %d, errno %d",
               saved.step, saved.error);
    FUZZ_CHECK(storable || (saved.step == kCalSaveEncode && saved.error == ERANGE),
               "an unstorable calibration failed at step %d, errno %d", saved.step, saved.error);
    FUZZ_CHECK(::access((path + ".tmp").c_str(), F_OK) != 0, "a temporary file stayed");
    if (!storable) {
        FUZZ_CHECK(after == before, "an unstorable calibration changed the file");
        FUZZ_CHECK(old_size > 0 || ::access(path.c_str(), F_OK) != 0, "... or created it");
        return;
    }
    FUZZ_CHECK(after.size() == 128, "file of %zu bytes over %zu", after.size(), before.size());
    FUZZ_CHECK(after.find('\0') < 91 && after.find_first_not_of('\0', after.find('\0')) == std::string::npos,
               "the record is not a text of at most 90 characters and zero bytes up to 128");

    Matrix3 ml;
    Vector3 hl;
    cal_load_from(path.c_str(), ml, hl);
    CalFileReport report;
    cal_inspect(path.c_str(), report);
    FUZZ_CHECK(report.status == kCalFileOk, "a saved calibration does not load: %d",
               static_cast<int>(report.status));
    for (int i = 0; i < 9; ++i) check_quantised("matrix element", i, m.m[i], ml.m[i], 1000.0f);
    const float hlv[3] = {hl.x, hl.y, hl.z};
    for (int i = 0; i < 3; ++i) check_quantised("offset", i, hv[i], hlv[i], 10.0f);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const uint8_t mode = data[0];
    if ((mode & 1u) == 0) {
        static const std::string path = fuzz::scratch_path("read");
        write_file(path, data + 1, size - 1);
        check_read(path, std::string(reinterpret_cast<const char*>(data + 1), size - 1));
        return 0;
    }
    fuzz::Input in(data + 1, size - 1);
    check_save(in, (mode & 2u) != 0);
    return 0;
}
