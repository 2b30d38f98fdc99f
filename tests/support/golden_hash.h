// tests/support/golden_hash.h - a fingerprint of every bit the algorithm keeps.
//
// The speed work on the sample step and the fits must not change a single result bit. These
// helpers fold every field of both records (and the calibration diagnostics) into one 64-bit
// FNV-1a hash, field by field so that padding bytes never count, and the golden tests pin the
// hashes of long runs that were taken before any of that work began.
//
// Each record is folded by an explicit list of its fields, by name. The order of a list is the
// hash's own and has nothing to do with the order in which the record declares its fields: the
// records may be reordered, split or regrouped without changing a hash. A field added to a
// record is added to its list here (at the end, say), which changes every hash: the goldens are
// then regenerated with scripts/regen_goldens.sh (docs/goldens.md).
#pragma once

#include <cstdint>
#include <cstring>
#include <type_traits>

#include "core/algo_records.h"
#include "core/types.h"
#include "calib/cal_diag.h"

namespace golden {

class Hash {
public:
    uint64_t value() const { return h_; }

    void bytes(const void* p, std::size_t n) {
        const unsigned char* b = static_cast<const unsigned char*>(p);
        for (std::size_t i = 0; i < n; ++i) {
            h_ ^= b[i];
            h_ *= 0x100000001B3ull;
        }
    }

    template <typename T>
    void add(const T& v) {
        // A result enum folds as its underlying integer (CalResult, SphereFit, ...: all int).
        static_assert(std::is_arithmetic<T>::value || std::is_enum<T>::value, "scalars only");
        bytes(&v, sizeof v);
    }
    template <typename T, std::size_t N>
    void add(const T (&a)[N]) {
        for (const T& v : a) add(v);
    }
    void add(const Vector3& v) {
        add(v.x);
        add(v.y);
        add(v.z);
    }
    void add(const Matrix3& m) { add(m.m); }

private:
    uint64_t h_ = 0xCBF29CE484222325ull;
};

// Every field of AlgoState (its derived caches left out: they hold nothing that is not
// already here), in the hash's order.
inline void add_state(Hash& h, const AlgoState& s) {
    h.add(s.accuracy);
    h.add(s.norm_count_2);
    h.add(s.norm_count_1);
    h.add(s.reject_count);
    h.add(s.fit_level);
    h.add(s.sample_count);
    h.add(s.drop_after_fail);
    h.add(s.last_roll);
    h.add(s.last_pitch);
    h.add(s.kf_warmup);
    h.add(s.kf_state);
    h.add(s.smooth_mag);
    h.add(s.smooth_azimuth);
    h.add(s.samples_x);
    h.add(s.samples_y);
    h.add(s.samples_z);
    h.add(s.centered_x);
    h.add(s.centered_y);
    h.add(s.centered_z);
    h.add(s.solve_matrix);
    h.add(s.solve_inverse);
    h.add(s.sfi_array);
    h.add(s.sample_mean);
    h.add(s.hdi_array);
    h.add(s.out_mag);
    h.add(s.out_azimuth);
    h.add(s.out_pitch);
    h.add(s.out_roll);
    h.add(s.kf_gain);
    h.add(s.kf_p_pred);
    h.add(s.range_limit);
}

// Every field of AlgoParams, in the hash's order, except heading_form and symmetric_sfi: each
// golden run is taken in one form, which its test and its section of golden_values.h name, and
// the established form's hashes are those taken before the fields existed.
inline void add_params(Hash& h, const AlgoParams& p) {
    h.add(p.mount_matrix);
    h.add(p.norm_max);
    h.add(p.norm_hold_2);
    h.add(p.norm_hold_1);
    h.add(p.norm_tol_2);
    h.add(p.norm_tol_1);
    h.add(p.range_limit_table);
    h.add(p.tilt_step_min);
    h.add(p.sfi_xx_min);
    h.add(p.radius_spread_max);
    h.add(p.octant_fill_min);
    h.add(p.odr);
    h.add(p.sfi_xx_max);
    h.add(p.sample_capacity);
    h.add(p.sfi_yy_max);
    h.add(p.radius_max);
    h.add(p.sfi_yx_max);
    h.add(p.sfi_yy_min);
    h.add(p.radius_min);
    h.add(p.sfi_yx_min);
    h.add(p.sfi_zz_max);
    h.add(p.sfi_zx_max);
    h.add(p.sample_spacing_min);
    h.add(p.sfi_zy_max);
    h.add(p.sfi_zz_min);
    h.add(p.sfi_zx_min);
    h.add(p.sfi_zy_min);
    h.add(p.kf_a);
    h.add(p.azimuth_step_small);
    h.add(p.azimuth_gain_large);
    h.add(p.mag_gain_large);
    h.add(p.kf_q);
    h.add(p.kf_r);
    h.add(p.kf_p);
    h.add(p.snap_table_a);
    h.add(p.azimuth_gain_small);
    h.add(p.snap_table);
    h.add(p.mag_gain_small);
}

// Everything the diagnostics record of an attempt held when the golden hashes were taken. The
// fit-quality fields added since (residual_fit, residual, fit_radius, radius_accept_min/max) are
// left out, so that the pinned hashes still show that working them out changed no other bit;
// tests/calib/test_cal_driver.cpp checks them.
inline void add_attempt(Hash& h, const CalDiagAttempt& a) {
    h.add(a.code);
    h.add(a.n);
    h.add(a.kept);
    h.add(a.sphere_result);
    h.add(a.sphere_centre);
    h.add(a.sphere_radius);
    h.add(a.ellipsoid_result);
    h.add(a.ellipsoid_centre);
    h.add(a.candidate_centre);
    h.add(a.candidate_matrix);
    h.add(a.candidate_radius);
    h.add(a.gate_check);
    h.add(a.gate_element);
    h.add(a.gate_value);
    h.add(a.gate_bound);
    h.add(a.radius_seen_max);
    h.add(a.radius_seen_min);
    h.add(a.octants);
    h.add(a.largest);
    h.add(a.second);
    h.add(a.filled);
    h.add(a.fill_threshold);
    h.add(a.grade);
    h.add(a.change);
    h.add(a.accuracy_before);
    h.add(a.accuracy_after);
}

inline void add_event(Hash& h, const CalDiagEvent& e) {
    h.add(e.seq);
    h.add(e.kind);
    if (e.kind == kCalDiagAttempt) add_attempt(h, e.attempt);
    if (e.kind == kCalDiagAccuracy) {
        h.add(e.accuracy.before);
        h.add(e.accuracy.after);
        h.add(e.accuracy.cause);
        h.add(e.accuracy.strength);
        h.add(e.accuracy.count);
    }
}

}  // namespace golden
