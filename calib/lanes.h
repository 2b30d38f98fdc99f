// calib/lanes.h - four float lanes for the calibration's loops over samples and matrix rows.
//
// Each lane performs exactly the IEEE single-precision operation a scalar line would (add,
// subtract, multiply, divide, each rounded; never a fused multiply-add), so four independent
// computations done side by side give the same bits as done one after another. Nothing here
// reorders an operation within a lane: a sum stays in the order it is written.
//
// SSE2 on x86-64 and NEON on aarch64 (both part of the base instruction set), and a plain
// array of four floats elsewhere (32-bit ARM's NEON has no vector division), or when
// COMPASS_SCALAR_LANES is defined: the CMake option of that name, which the test command's
// "scalar" leg turns on so that the golden and plain-form tests prove the vector forms and the
// scalar form agree bit for bit.
#pragma once

#include <cstdint>

#if !defined(COMPASS_SCALAR_LANES) && defined(__SSE2__)
#define COMPASS_LANES_SSE2 1
#include <emmintrin.h>
#elif !defined(COMPASS_SCALAR_LANES) && defined(__aarch64__) && defined(__ARM_NEON)
#define COMPASS_LANES_NEON 1
#include <arm_neon.h>
#endif

namespace lanes {

#if defined(COMPASS_LANES_SSE2)

struct F4 {
    __m128 v;
};
inline F4 load(const float* p) { return {_mm_loadu_ps(p)}; }
inline void store(float* p, F4 a) { _mm_storeu_ps(p, a.v); }
inline F4 splat(float x) { return {_mm_set1_ps(x)}; }
inline F4 set(float a, float b, float c, float d) { return {_mm_setr_ps(a, b, c, d)}; }
// Lane K of a in every lane.
template <int K>
inline F4 broadcast(F4 a) {
    return {_mm_shuffle_ps(a.v, a.v, _MM_SHUFFLE(K, K, K, K))};
}
inline F4 add(F4 a, F4 b) { return {_mm_add_ps(a.v, b.v)}; }
inline F4 sub(F4 a, F4 b) { return {_mm_sub_ps(a.v, b.v)}; }
inline F4 mul(F4 a, F4 b) { return {_mm_mul_ps(a.v, b.v)}; }
inline F4 div(F4 a, F4 b) { return {_mm_div_ps(a.v, b.v)}; }
// Bit k set when lane k of a is less than lane k of b (clear when either is NaN).
inline unsigned less_mask(F4 a, F4 b) {
    return static_cast<unsigned>(_mm_movemask_ps(_mm_cmplt_ps(a.v, b.v)));
}
// Lane by lane: b where a < b, else a (a NaN b never replaces a).
inline F4 keep_greater(F4 a, F4 b) {
    const __m128 m = _mm_cmplt_ps(a.v, b.v);
    return {_mm_or_ps(_mm_and_ps(m, b.v), _mm_andnot_ps(m, a.v))};
}
// Lane by lane: b where a > b, else a.
inline F4 keep_smaller(F4 a, F4 b) {
    const __m128 m = _mm_cmpgt_ps(a.v, b.v);
    return {_mm_or_ps(_mm_and_ps(m, b.v), _mm_andnot_ps(m, a.v))};
}

#elif defined(COMPASS_LANES_NEON)

struct F4 {
    float32x4_t v;
};
inline F4 load(const float* p) { return {vld1q_f32(p)}; }
inline void store(float* p, F4 a) { vst1q_f32(p, a.v); }
inline F4 splat(float x) { return {vdupq_n_f32(x)}; }
inline F4 set(float a, float b, float c, float d) { return {float32x4_t{a, b, c, d}}; }
template <int K>
inline F4 broadcast(F4 a) {
    return {vdupq_laneq_f32(a.v, K)};
}
inline F4 add(F4 a, F4 b) { return {vaddq_f32(a.v, b.v)}; }
inline F4 sub(F4 a, F4 b) { return {vsubq_f32(a.v, b.v)}; }
inline F4 mul(F4 a, F4 b) { return {vmulq_f32(a.v, b.v)}; }
inline F4 div(F4 a, F4 b) { return {vdivq_f32(a.v, b.v)}; }
inline unsigned less_mask(F4 a, F4 b) {
    const uint32x4_t m = vcltq_f32(a.v, b.v);
    const uint32x4_t bit = {1u, 2u, 4u, 8u};
    return vaddvq_u32(vandq_u32(m, bit));
}
inline F4 keep_greater(F4 a, F4 b) { return {vbslq_f32(vcltq_f32(a.v, b.v), b.v, a.v)}; }
inline F4 keep_smaller(F4 a, F4 b) { return {vbslq_f32(vcgtq_f32(a.v, b.v), b.v, a.v)}; }

#else

struct F4 {
    float f[4];
};
inline F4 load(const float* p) { return {{p[0], p[1], p[2], p[3]}}; }
inline void store(float* p, F4 a) {
    for (int k = 0; k < 4; ++k) p[k] = a.f[k];
}
inline F4 splat(float x) { return {{x, x, x, x}}; }
inline F4 set(float a, float b, float c, float d) { return {{a, b, c, d}}; }
template <int K>
inline F4 broadcast(F4 a) {
    return splat(a.f[K]);
}
inline F4 add(F4 a, F4 b) {
    for (int k = 0; k < 4; ++k) a.f[k] = a.f[k] + b.f[k];
    return a;
}
inline F4 sub(F4 a, F4 b) {
    for (int k = 0; k < 4; ++k) a.f[k] = a.f[k] - b.f[k];
    return a;
}
inline F4 mul(F4 a, F4 b) {
    for (int k = 0; k < 4; ++k) a.f[k] = a.f[k] * b.f[k];
    return a;
}
inline F4 div(F4 a, F4 b) {
    for (int k = 0; k < 4; ++k) a.f[k] = a.f[k] / b.f[k];
    return a;
}
inline unsigned less_mask(F4 a, F4 b) {
    unsigned m = 0;
    for (int k = 0; k < 4; ++k) m |= (a.f[k] < b.f[k] ? 1u : 0u) << k;
    return m;
}
inline F4 keep_greater(F4 a, F4 b) {
    for (int k = 0; k < 4; ++k) a.f[k] = a.f[k] < b.f[k] ? b.f[k] : a.f[k];
    return a;
}
inline F4 keep_smaller(F4 a, F4 b) {
    for (int k = 0; k < 4; ++k) a.f[k] = a.f[k] > b.f[k] ? b.f[k] : a.f[k];
    return a;
}

#endif

}  // namespace lanes
