// fuzz/fuzz_support.h - what every fuzz target shares: a reader over the fuzzer's bytes, a check
// that stops the run with a message, a fresh algorithm, and a private scratch directory.
//
// A check that fails prints what it found and aborts, which libFuzzer reports as a crash and
// saves the input that caused it (run the target on that file to reproduce it).
#pragma once

#include <dirent.h>
#include <unistd.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "algo/algo.h"
#include "core/algo_records.h"
#include "algo/cal_file.h"
#include "core/fp.h"
#include "calib/cal_diag.h"
#include "tests/support/fresh.h"

#define FUZZ_CHECK(cond, ...)                                                   \
    do {                                                                        \
        if (!(cond)) {                                                          \
            std::fprintf(stderr, "%s:%d: check failed: %s\n  ", __FILE__,       \
                         __LINE__, #cond);                                      \
            std::fprintf(stderr, __VA_ARGS__);                                  \
            std::fputc('\n', stderr);                                           \
            std::abort();                                                       \
        }                                                                       \
    } while (0)

namespace fuzz {

// Reads the fuzzer's bytes front to back. Past the end every read gives zeros, so a target
// never has to check the length before each field; done() tells when to stop.
class Input {
public:
    Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}

    bool done() const { return pos_ >= size_; }
    size_t left() const { return pos_ < size_ ? size_ - pos_ : 0; }

    uint8_t u8() { return pos_ < size_ ? data_[pos_++] : 0; }
    uint16_t u16() {
        const uint16_t lo = u8();
        return static_cast<uint16_t>(lo | static_cast<uint16_t>(u8() << 8));
    }
    uint32_t u32() {
        const uint32_t lo = u16();
        return lo | (static_cast<uint32_t>(u16()) << 16);
    }
    int16_t i16() {
        const uint16_t u = u16();
        return static_cast<int16_t>(u < 0x8000u ? static_cast<int32_t>(u)
                                                : static_cast<int32_t>(u) - 0x10000);
    }
    int32_t i32() {
        const uint32_t u = u32();
        if (u <= static_cast<uint32_t>(INT32_MAX)) return static_cast<int32_t>(u);
        return static_cast<int32_t>(u - 0x80000000u) + INT32_MIN;
    }
    // Any float bit pattern: NaNs, infinities, denormals, negative zero.
    float bits() {
        const uint32_t u = u32();
        float f;
        std::memcpy(&f, &u, sizeof f);
        return f;
    }
    // Up to n bytes into out; returns how many there were.
    size_t bytes(uint8_t* out, size_t n) {
        const size_t k = n < left() ? n : left();
        if (k > 0) std::memcpy(out, data_ + pos_, k);
        pos_ += k;
        return k;
    }

private:
    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
};

inline bool finite3(float a, float b, float c) {
    return std::isfinite(a) && std::isfinite(b) && std::isfinite(c);
}

inline bool all_finite(const float* v, int n) {
    for (int i = 0; i < n; ++i) {
        if (!std::isfinite(v[i])) return false;
    }
    return true;
}

// A private directory under $TMPDIR (or /tmp), made once and removed with its files at exit.
inline const std::string& scratch_dir() {
    static std::string dir;
    if (dir.empty()) {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") +
                              "/compass-fuzz-XXXXXX";
        if (mkdtemp(&pattern[0]) == nullptr) {
            std::perror("compass fuzz: mkdtemp");
            std::abort();
        }
        dir = pattern;
        std::atexit([] {
            // Only plain files are ever made in it.
            if (DIR* d = opendir(dir.c_str())) {
                while (const dirent* e = readdir(d)) {
                    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) {
                        unlink((dir + "/" + e->d_name).c_str());
                    }
                }
                closedir(d);
            }
            rmdir(dir.c_str());
        });
    }
    return dir;
}

inline std::string scratch_path(const char* name) { return scratch_dir() + "/" + name; }

// A fresh process: zeroed records and diagnostics, then start-up as the service does it, with
// the calibration that its file held (the identity and a zero offset: none).
inline void fresh_algorithm(const Matrix3& matrix = kIdentity3, const Vector3& offset = Vector3{}) {
    fresh::algorithm(matrix, offset);
}

// What cal_save stores and cal_load gives back for one value: value * scale truncated toward
// zero into 16 bits, then divided by the scale.
inline float quantised(float value, float scale) {
    return static_cast<float>(trunc_i16(wide(value * scale))) / scale;
}

}  // namespace fuzz
