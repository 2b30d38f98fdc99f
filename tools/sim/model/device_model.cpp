// tools/sim/model/device_model.cpp - trajectories, field, sensor imperfections and driver texts.
//
// A trajectory is a list of phases (lying on a table, a slow spin, a tumble, the figure-8
// gesture, hand-held use). Each phase gives the attitude as three generating angles
// (heading A, pitch P, roll R, degrees) composed as
//     device-to-world = Rz(-A) * Rx(-P) * Ry(-R)
// which for moderate angles are close to the truth angles, but the truth is always taken from
// the resulting attitude itself (device_model.h), never from the generating angles. At the
// start of every phase after the first, the attitude is blended from where the previous phase
// ended, so the device never jumps.
#include "tools/sim/model/device_model.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>

#include "core/fp.h"

namespace simmodel {
namespace {

constexpr double kBlendS = 1.5;        // s; turning from one phase's motion into the next
constexpr double kMagnetRampS = 2.0;   // s; the magnet comes near and goes away this fast
constexpr double kVerticalYDeg = 10.0; // heading undefined with the y axis this close to vertical

// Where the disturbing magnet sits relative to the device: a fixed direction in the world.
const Vec3d kMagnetDirection{0.3, 0.4, -0.87};

const std::vector<ScenarioInfo> kScenarios = {
    {"figure8", "lying on a table, the figure-8 gesture, hand-held use, on the table, use", 60.0},
    {"tumble", "slow continuous turns through many attitudes, then hand-held use", 60.0},
    {"flat-spin", "lying flat on a table, turned slowly through all headings", 64.0},
    {"disturbance",
     "a figure-8 and use, 14 s lying by a strong magnet, then a tumble and use", 
     90.0},
};

double smoothstep(double u) {
    if (u <= 0.0) return 0.0;
    if (u >= 1.0) return 1.0;
    return u * u * (3.0 - 2.0 * u);
}

double sine(double amplitude, double period_s, double tau, double phase = 0.0) {
    return amplitude * std::sin(2.0 * kPi * tau / period_s + phase);
}

struct Angles {
    double a, p, r;  // generating heading, pitch, roll in degrees
};

// The generating angles of a phase, tau seconds into it.
Angles phase_angles(const Phase& ph, double tau) {
    const double h = ph.heading_deg;
    switch (ph.motion) {
        case Motion::kTable:
            return {h, ph.pitch_deg, ph.roll_deg};
        case Motion::kSpin:
            return {h + 12.0 * tau, 0.0, 0.0};  // 30 s per turn
        case Motion::kTumble:
            return {h + 9.0 * tau + sine(40.0, 17.0, tau),
                    sine(110.0, 23.0, tau) + sine(35.0, 9.1, tau, 1.0),
                    sine(55.0, 13.7, tau, 0.5) + sine(20.0, 6.3, tau)};
        case Motion::kFigure8:
            // One loop in 5 s: the wrist dips and rises once and rolls left and right twice
            // while the hand traces the eight; the user turns 60 degrees per loop.
            return {h + 12.0 * tau + sine(30.0, 5.0, tau),
                    -10.0 + sine(75.0, 5.0, tau),
                    sine(70.0, 2.5, tau)};
        case Motion::kUse:
            // Held like a map while walking: a full turn in 50 s, small hand wobble.
            return {h + 7.2 * tau + sine(20.0, 11.0, tau),
                    -30.0 + sine(6.0, 3.7, tau) + sine(4.0, 8.9, tau),
                    sine(6.0, 5.3, tau) + sine(3.0, 12.1, tau)};
    }
    return {h, 0.0, 0.0};
}

Mat3d attitude_of(const Angles& g) {
    return rot_z(-g.a * kDegToRad) * rot_x(-g.p * kDegToRad) * rot_y(-g.r * kDegToRad);
}

struct Step {
    Motion motion;
    double length;  // s; the last step runs to the end of the run
    double heading;
    bool magnet;
};

std::vector<Step> scenario_steps(const std::string& scenario) {
    if (scenario == "flat-spin")
        return {{Motion::kTable, 4.0, 0.0, false}, {Motion::kSpin, 0.0, 0.0, false}};
    if (scenario == "tumble")
        return {{Motion::kTable, 3.0, 30.0, false},
                {Motion::kTumble, 40.0, 30.0, false},
                {Motion::kUse, 0.0, 200.0, false}};
    if (scenario == "disturbance")
        return {{Motion::kTable, 3.0, 20.0, false},   {Motion::kFigure8, 17.0, 20.0, false},
                {Motion::kUse, 15.0, 250.0, false},   {Motion::kTable, 14.0, 10.0, true},
                {Motion::kTumble, 20.0, 120.0, false}, {Motion::kUse, 0.0, 60.0, false}};
    return {{Motion::kTable, 4.0, 20.0, false}, {Motion::kFigure8, 20.0, 20.0, false},
            {Motion::kUse, 26.0, 280.0, false}, {Motion::kTable, 6.0, 130.0, false},
            {Motion::kUse, 0.0, 150.0, false}};
}

std::vector<Phase> build_phases(const std::string& scenario, double duration) {
    const std::vector<Step> steps = scenario_steps(scenario);
    std::vector<Phase> phases;
    double t = 0.0;
    for (size_t i = 0; i < steps.size() && t < duration; ++i) {
        const bool last = i + 1 == steps.size();
        const double length = last ? duration - t : std::min(steps[i].length, duration - t);
        phases.push_back({steps[i].motion, t, length, steps[i].heading, steps[i].magnet});
        t += length;
    }
    if (!phases.empty()) phases.back().length_s = duration - phases.back().start_s;
    return phases;
}

}  // namespace

void make_ideal(ModelParams& p) {
    for (double& h : p.hard_iron_ut) h = 0.0;
    for (int i = 0; i < 9; ++i) p.soft_iron[i] = (i % 4 == 0) ? 1.0 : 0.0;
    p.mag_noise_ut = 0.0;
    p.accel_noise_g = 0.0;
    p.crosstalk_regs[0] = 0;
    p.crosstalk_regs[1] = 0;
    p.crosstalk_regs[2] = 0;
}

const std::vector<ScenarioInfo>& scenario_list() { return kScenarios; }

bool scenario_known(const std::string& name) {
    for (const ScenarioInfo& s : kScenarios)
        if (name == s.name) return true;
    return false;
}

Mat3d DeviceModel::layout_matrix(int32_t layout) {
    // The service replaces a reported layout above 7 by 0; a negative one leaves samples as
    // they are.
    if (layout > 7) layout = 0;
    switch (layout) {
        case 0: return Mat3d{{0, -1, 0, -1, 0, 0, 0, 0, -1}};
        case 1: return Mat3d{{1, 0, 0, 0, -1, 0, 0, 0, -1}};
        case 2: return Mat3d{{-1, 0, 0, 0, 1, 0, 0, 0, -1}};
        case 3: return Mat3d{{0, 1, 0, 1, 0, 0, 0, 0, -1}};
        case 4: return Mat3d{{0, 1, 0, -1, 0, 0, 0, 0, 1}};
        case 5: return Mat3d{{-1, 0, 0, 0, -1, 0, 0, 0, 1}};
        case 7: return Mat3d{{0, -1, 0, 1, 0, 0, 0, 0, 1}};
        default: return Mat3d{};
    }
}

Mat3d DeviceModel::crosstalk_matrix(int32_t reg60, int32_t reg61, int32_t reg62) {
    // The registers hold half-degree counts of the angles between the chip's sensing axes: two
    // 4-bit fields in register 60, one 8-bit field each in 61 and 62, two's complement.
    auto nibble = [](int32_t v) { return (v & 0x8) ? (v & 0xF) - 16 : (v & 0xF); };
    auto byte = [](int32_t v) { return (v & 0x80) ? (v & 0xFF) - 256 : (v & 0xFF); };
    auto share = [](int32_t half_degrees) { return std::sin(0.5 * half_degrees * kDegToRad); };
    const double xy = share(nibble(reg60));
    const double yx = share(nibble(reg60 >> 4));
    const double zx = share(byte(reg61));
    const double zy = share(byte(reg62));
    return Mat3d{{1.0, xy, 0.0, yx, 1.0, 0.0, zx, zy, 1.0}};
}

DeviceModel::DeviceModel(const ModelParams& params) : params_(params) {
    double default_length = 60.0;
    for (const ScenarioInfo& s : kScenarios)
        if (params_.scenario == s.name) default_length = s.default_duration_s;
    duration_s_ = params_.duration_s > 0.0 ? params_.duration_s : default_length;
    phases_ = build_phases(params_.scenario, duration_s_);
    layout_ = layout_matrix(params_.layout);
    mounted_ = params_.mounting >= 0 ? layout_matrix(params_.mounting) : layout_;
    for (int i = 0; i < 9; ++i) soft_.m[i] = params_.soft_iron[i];
    hard_ = {params_.hard_iron_ut[0], params_.hard_iron_ut[1], params_.hard_iron_ut[2]};
    xtalk_inv_ = inverse(crosstalk_matrix(params_.crosstalk_regs[0], params_.crosstalk_regs[1],
                                          params_.crosstalk_regs[2]));
    rng_ = params_.seed;
}

DeviceModel::DeviceModel(const ModelParams& params, std::vector<Phase> phases)
    : DeviceModel(params) {
    double t = 0.0;
    for (Phase& ph : phases) {
        ph.start_s = t;
        t += ph.length_s;
    }
    phases_ = std::move(phases);
    duration_s_ = t;
}

Mat3d DeviceModel::attitude(double t) const {
    size_t k = 0;
    while (k + 1 < phases_.size() && t >= phases_[k + 1].start_s) ++k;
    const Phase& ph = phases_[k];
    const double tau = t - ph.start_s;
    const Mat3d here = attitude_of(phase_angles(ph, tau));
    if (k == 0) return here;
    const double blend = std::min(kBlendS, 0.5 * ph.length_s);
    if (tau >= blend) return here;
    const Phase& prev = phases_[k - 1];
    const Mat3d from = attitude_of(phase_angles(prev, ph.start_s - prev.start_s));
    return to_matrix(slerp(to_quat(from), to_quat(here), smoothstep(tau / blend)));
}

double DeviceModel::magnet_level(double t) const {
    // The magnet comes near once the device has settled into the phase and is gone again by
    // the phase's end, so it never acts while the device is turned into or out of the phase.
    double level = 0.0;
    for (const Phase& ph : phases_) {
        if (!ph.magnet) continue;
        const double from = ph.start_s + kBlendS;
        const double to = ph.start_s + ph.length_s;
        const double in = smoothstep((t - from) / kMagnetRampS);
        const double out = 1.0 - smoothstep((t - (to - kMagnetRampS)) / kMagnetRampS);
        level = std::max(level, in * out);
    }
    return level;
}

Vec3d DeviceModel::world_field(double t) const {
    const double inc = params_.inclination_deg * kDegToRad;
    const double dec = params_.declination_deg * kDegToRad;
    const double f = params_.field_ut;
    const Vec3d geo{f * std::cos(inc) * std::sin(dec), f * std::cos(inc) * std::cos(dec),
                    -f * std::sin(inc)};
    const double level = magnet_level(t);
    if (level == 0.0) return geo;
    const double k = level * params_.magnet_ut / norm(kMagnetDirection);
    return geo + k * kMagnetDirection;
}

Vec3d DeviceModel::field_device(double t) const { return transpose(attitude(t)) * world_field(t); }

Vec3d DeviceModel::up_device(double t) const { return transpose(attitude(t)) * Vec3d{0.0, 0.0, 1.0}; }

Truth DeviceModel::angles_of(const Mat3d& a, double declination_deg) {
    const Vec3d up{a(2, 0), a(2, 1), a(2, 2)};  // world z in device axes: the third row
    const Vec3d y_world{a(0, 1), a(1, 1), a(2, 1)};
    Truth tr;
    tr.azimuth = wrap360(std::atan2(y_world.x, y_world.y) * kRadToDeg - declination_deg);
    tr.pitch = std::atan2(-up.y, up.z) * kRadToDeg;
    tr.roll = std::asin(std::max(-1.0, std::min(1.0, up.x))) * kRadToDeg;
    tr.heading_defined = std::fabs(y_world.z) < std::cos(kVerticalYDeg * kDegToRad);
    return tr;
}

Truth DeviceModel::truth(double t) const {
    Truth tr = angles_of(attitude(t), params_.declination_deg);
    size_t k = 0;
    while (k + 1 < phases_.size() && t >= phases_[k + 1].start_s) ++k;
    const Phase& ph = phases_[k];
    const double settle = k == 0 ? 0.0 : std::min(kBlendS, 0.5 * ph.length_s);
    tr.still = ph.motion == Motion::kTable && t >= ph.start_s + settle;
    // Turning out of a gesture into the next phase still counts as the gesture.
    auto gesture = [](Motion m) { return m == Motion::kTumble || m == Motion::kFigure8; };
    tr.gesture = gesture(ph.motion) ||
                 (k > 0 && gesture(phases_[k - 1].motion) && t < ph.start_s + settle);
    tr.magnet = magnet_level(t);
    tr.field_ut = norm(world_field(t));
    return tr;
}

Vec3d DeviceModel::mag_counts_ideal(double t) const {
    const Vec3d chip_field = soft_ * (transpose(mounted_) * field_device(t)) + hard_;
    return xtalk_inv_ * ((1.0 / kMagCountUt) * chip_field);
}

Vec3d DeviceModel::true_offset_device(const Mat3d& mount) const {
    // What the service's crosstalk correction leaves of the chip's own crosstalk: nothing for a
    // chip identity it recognises, all of it otherwise.
    const bool corrected = params_.chip_id == 94 || params_.chip_id == 96;
    const Mat3d residual = corrected ? Mat3d{} : xtalk_inv_;
    return mount * (layout_ * (residual * hard_));
}

Mat3d DeviceModel::true_distortion_device(const Mat3d& mount) const {
    const bool corrected = params_.chip_id == 94 || params_.chip_id == 96;
    const Mat3d residual = corrected ? Mat3d{} : xtalk_inv_;
    return mount * layout_ * residual * soft_ * transpose(mounted_);
}

int32_t DeviceModel::register_value(int32_t address) const {
    switch (address) {
        case 0: return params_.chip_id & 0xFF;
        case 60: return params_.crosstalk_regs[0] & 0xFF;
        case 61: return params_.crosstalk_regs[1] & 0xFF;
        case 62: return params_.crosstalk_regs[2] & 0xFF;
        default: return 0;
    }
}

// splitmix64: small, fast and the same on every platform, unlike the standard distributions.
double DeviceModel::gauss() {
    if (have_spare_) {
        have_spare_ = false;
        return spare_;
    }
    auto next = [this]() {
        uint64_t z = (rng_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        z ^= z >> 31;
        return (static_cast<double>(z >> 11) + 0.5) / 9007199254740992.0;  // (0, 1)
    };
    const double u1 = next();
    const double u2 = next();
    const double r = std::sqrt(-2.0 * std::log(u1));
    spare_ = r * std::sin(2.0 * kPi * u2);
    have_spare_ = true;
    return r * std::cos(2.0 * kPi * u2);
}

namespace {
int32_t round_count(double v, double lo, double hi) {
    return trunc_i32(std::floor(std::max(lo, std::min(hi, v)) + 0.5));
}
}  // namespace

void DeviceModel::mag_text(double t, char* buf, int size) {
    Vec3d c = mag_counts_ideal(t);
    if (params_.mag_noise_ut > 0.0) {
        const double k = params_.mag_noise_ut / kMagCountUt;
        c.x += k * gauss();
        c.y += k * gauss();
        c.z += k * gauss();
    }
    // The driver prints the chip's signed 32-bit counts with %x: a negative count appears as its
    // two's complement in eight hex digits.
    const double lim = 2147483647.0;
    std::snprintf(buf, static_cast<size_t>(size), "%x %x %x",
                  static_cast<uint32_t>(round_count(c.x, -lim, lim)),
                  static_cast<uint32_t>(round_count(c.y, -lim, lim)),
                  static_cast<uint32_t>(round_count(c.z, -lim, lim)));
}

void DeviceModel::accel_text(double t, char* buf, int size) {
    Vec3d g = (1.0 / kAccelCountG) * up_device(t);
    if (params_.accel_noise_g > 0.0) {
        const double k = params_.accel_noise_g / kAccelCountG;
        g.x += k * gauss();
        g.y += k * gauss();
        g.z += k * gauss();
    }
    // 16-bit chip registers: a negative count is printed as its low 16 bits (8000..ffff).
    auto reg = [](double v) {
        return static_cast<uint32_t>(round_count(v, -32768.0, 32767.0)) & 0xFFFFu;
    };
    std::snprintf(buf, static_cast<size_t>(size), "%x %x %x", reg(g.x), reg(g.y), reg(g.z));
}

}  // namespace simmodel
