// fuzz/fuzz_driver_texts.cpp - whatever the drivers write into the service's text buffer: the
// sample texts of both nodes and the chip text, through the service's own cycle code.
//
// The service has one 128-byte driver_text that all three text commands share and never
// clears, so a driver that writes a short text without a terminator leaves the rest of an
// earlier text behind it, and one that fills all 128 bytes leaves no terminator at all. The
// buffer here is a heap block of exactly 128 bytes, so that AddressSanitizer stops any read
// past it.
//
// Input: operations until the bytes run out.
//   op % 6 == 0: the magnetometer driver writes len (0..128) bytes, then ReadMag converts,
//                corrects and remaps them;  1: the accelerometer driver, then ReadAccel;
//           2: the chip driver, then chip_info is taken;
//           3: crosstalk registers 60, 61, 62 (three bytes);  4: the driver's layout (int32);
//           5: Process on the current samples, (op / 6) * 10 ms after the last one.
// Checks:
//   - every conversion terminates the buffer at its last byte and reads nothing beyond it;
//   - a sample position the text does not supply keeps the integer last parsed there, and the
//     counts are those integers (the accelerometer's with 65536 taken once from a value above
//     32767);
//   - chip_info is the first white-space-delimited word of the text (at most 127 characters,
//     terminated), or unchanged when the text holds none;
//   - Process gives an azimuth in [0, 360], pitch in [-180, 180], roll in [-90, 90], accuracy
//     0..3, and a record whose status is 1 until the accuracy has been nonzero, whose angle
//     fields are 200 times the angles (truncated) and whose accelerometer fields are the
//     scaled counts truncated; every conversion is watched by the sanitizers.
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "core/fp.h"
#include "fuzz/cycle_checks.h"
#include "fuzz/fuzz_support.h"
#include "service/crosstalk.h"
#include "service/driver.h"
#include "service/pipeline.h"

namespace {

using Text = char[kDriverTextSize];

// The values sscanf finds in a copy of the text, as the conversion sees it (0 for none).
int values_found(const Text& text) {
    char copy[kDriverTextSize];
    std::memcpy(copy, text, sizeof copy);
    unsigned int v[3];
    const int n = std::sscanf(copy, "%x %x %x", &v[0], &v[1], &v[2]);
    return n < 0 ? 0 : n;
}

float accel_rule(int32_t v) { return static_cast<float>(v > 32767 ? v - 65536 : v); }

bool is_space(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

void check_sample(const SampleParser& before, const SampleParser& after, int found,
                  const Vector3& counts, bool accel) {
    for (int i = found; i < 3; ++i) {
        FUZZ_CHECK(after.last[i] == before.last[i], "position %d not in the text changed: %d -> %d",
                   i, before.last[i], after.last[i]);
    }
    if (!accel) return;  // the magnetometer's counts are corrected and remapped at once
    const float c[3] = {counts.x, counts.y, counts.z};
    for (int i = 0; i < 3; ++i) {
        FUZZ_CHECK(c[i] == accel_rule(after.last[i]), "accelerometer %d: %d gives %.9g", i,
                   after.last[i], wide(c[i]));
    }
}

void check_chip(const Text& text, const char* before, const char* chip) {
    FUZZ_CHECK(std::memchr(chip, '\0', kDriverTextSize) != nullptr, "chip_info is not terminated");
    size_t p = 0;
    while (p < kDriverTextSize && text[p] != '\0' && is_space(text[p])) ++p;
    if (p >= kDriverTextSize || text[p] == '\0') {
        FUZZ_CHECK(std::strcmp(chip, before) == 0, "a text without a word changed chip_info");
        return;
    }
    size_t q = p;
    while (q < kDriverTextSize && text[q] != '\0' && !is_space(text[q]) && q - p < 127) ++q;
    FUZZ_CHECK(std::strlen(chip) == q - p && std::memcmp(chip, text + p, q - p) == 0,
               "chip_info '%s' is not the first word", chip);
}

int32_t trunc_record(float v) { return trunc_i32(wide(v)); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input in(data, size);
    fuzz::fresh_algorithm();

    // Exactly 128 bytes each, on the heap: AddressSanitizer guards both ends.
    char* text_block = new char[kDriverTextSize]();
    char* chip_block = new char[kDriverTextSize]();
    Text& text = *reinterpret_cast<Text*>(text_block);
    Text& chip = *reinterpret_cast<Text*>(chip_block);

    PipelineState state;
    pipeline_set_layout(state, 6);
    Vector3 mag;
    Vector3 accel;
    fuzz::StatusLatch latch;
    uint64_t t_us = 0;  // the sample clock of Process
    int ops = 0;
    while (!in.done() && ops++ < 2000) {
        const uint8_t byte = in.u8();
        const uint8_t op = byte % 6;
        if (op <= 2) {
            const size_t len = in.u8() % (kDriverTextSize + 1);
            in.bytes(reinterpret_cast<uint8_t*>(text_block), len);
        }
        switch (op) {
            case 0: {
                const SampleParser before = state.mag_parser;
                mag = pipeline_mag(state, text);
                FUZZ_CHECK(text[kDriverTextSize - 1] == '\0', "the text was not terminated");
                check_sample(before, state.mag_parser, values_found(text), mag, false);
                FUZZ_CHECK(fuzz::finite3(mag.x, mag.y, mag.z), "magnetometer counts not finite");
                break;
            }
            case 1: {
                const SampleParser before = state.accel_parser;
                accel = pipeline_accel(state, text);
                FUZZ_CHECK(text[kDriverTextSize - 1] == '\0', "the text was not terminated");
                check_sample(before, state.accel_parser, values_found(text), accel, true);
                break;
            }
            case 2: {
                char before[kDriverTextSize];
                std::memcpy(before, chip, sizeof before);
                chip_info_from_text(text, chip);
                FUZZ_CHECK(text[kDriverTextSize - 1] == '\0', "the text was not terminated");
                check_chip(text, before, chip);
                break;
            }
            case 3: {
                const int32_t a = in.u8();
                const int32_t b = in.u8();
                const int32_t c = in.u8();
                state.crosstalk = crosstalk_from_registers(a, b, c);
                break;
            }
            case 4:
                pipeline_set_layout(state, in.i32());
                break;
            case 5: {
                // The rest of the op byte is the gap since the last Process: 0 to 420 ms, so
                // that samples share a slot of the refusal window, fill it or skip it.
                t_us += static_cast<uint64_t>(byte / 6) * 10000u;
                CycleOutputs out;
                const PostureRecord r = pipeline_process(state, accel, mag, t_us, out);
                fuzz::check_cycle(out, r, t_us, latch);
                const float* o = out.orientation;
                FUZZ_CHECK(r.azimuth == trunc_record(o[0] * 200.0f) &&
                               r.pitch == trunc_record(o[1] * 200.0f) &&
                               r.roll == trunc_record(o[2] * 200.0f),
                           "record angles %d %d %d", r.azimuth, r.pitch, r.roll);
                FUZZ_CHECK(r.acc_x == trunc_record(accel.x * 0.001f) &&
                               r.acc_y == trunc_record(accel.y * 0.001f) &&
                               r.acc_z == trunc_record(accel.z * 0.001f),
                           "record accelerometer %d %d %d", r.acc_x, r.acc_y, r.acc_z);
                FUZZ_CHECK(fuzz::finite3(out.field.x, out.field.y, out.field.z), "field not finite");
                break;
            }
        }
    }
    if (std::getenv("COMPASS_FUZZ_VERBOSE") != nullptr) {
        std::fprintf(stderr, "ops %d, accuracy %d, calibration events %u, chip '%s'\n", ops,
                     algo_state.accuracy, cal_diag_event_count(), chip);
    }
    delete[] text_block;
    delete[] chip_block;
    return 0;
}
