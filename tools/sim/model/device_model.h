// tools/sim/model/device_model.h - a physical model of a phone for the simulator's main job.
//
// The model answers everything the two kernel drivers would: the magnetometer and accelerometer
// sample texts, the mounting layout, the chip's registers, the orientation sensor's open status
// and the sample delay the platform asks for. Behind the answers stands a device that moves along
// a scripted trajectory through the geomagnetic field, and the ground truth of that motion
// (azimuth, pitch, roll) against which the service's posture records are judged.
//
// Frames. The world is east-north-up with magnetic declination measured from the y (north) axis.
// The device frame is the service's: x to the right of the screen, y to its top, z out of the
// screen. The chip frame is the magnetometer die's; the layout index says how the service maps it
// to the device frame (apply_layout), so the model produces chip-frame samples with the inverse
// map. Hard- and soft-iron distortion are given in the chip frame, as a per-chip calibration
// would state them.
//
// A chip sample is formed as
//     f_chip = S * (M^T * B_device) + h           (uT; S soft iron, h hard iron, M the chip's
//                                                  mounting: the layout reported, or --mounting)
//     raw    = X^-1 * (f_chip / 0.036)            (counts, rounded to integers)
// where X = [1 xy 0; yx 1 0; zx zy 1] is the chip's axis crosstalk as its trim registers state
// it. The service's crosstalk correction multiplies the raw counts by exactly that X, so a chip
// whose identity the service recognises is corrected back to f_chip; a chip it does not recognise
// keeps its crosstalk, as real silicon would.
//
// Truth conventions (degrees): azimuth is the heading of the device's y axis, clockwise from
// magnetic north (0 with the horizontal field along +y, 90 with it along -x); pitch is the
// rotation about x, atan2(-u_y, u_z) of the up vector u in device axes (-90 upright, about +-180
// face down); roll is the rotation about y, asin(u_x) (+90 with the gravity reading along +x).
// The accelerometer reads u in g: +z = 1 g lying flat face up.
// These are the angles an ideal sensor would give under the service's own conventions (those of
// orient/orientation.h), so
// any difference in a posture record is the service's (its calibration, its filters, or the
// approximations of its tilt compensation).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/sim/model/model_math.h"

namespace simmodel {

inline constexpr double kMagCountUt = 0.036;     // uT per magnetometer count
inline constexpr double kAccelCountG = 0.001;    // g per accelerometer count

// Every knob of the model. The defaults are those of a typical phone.
struct ModelParams {
    std::string scenario = "figure8";
    double duration_s = 0.0;          // 0: the scenario's own length
    uint64_t seed = 1;

    double field_ut = 48.0;           // geomagnetic field strength
    double inclination_deg = 60.0;    // dip below the horizontal (northern hemisphere positive)
    double declination_deg = 0.0;     // magnetic north east of the world's y axis

    double hard_iron_ut[3] = {32.0, -21.5, 46.0};  // chip frame
    double soft_iron[9] = {1.04, 0.03, -0.02,      // chip frame, row-major
                           0.03, 0.95, 0.02,
                           -0.02, 0.02, 1.02};
    double mag_noise_ut = 0.4;        // standard deviation per axis
    double accel_noise_g = 0.004;     // standard deviation per axis

    int32_t layout = 1;               // what MSENSOR_LAYOUT_QUERY reports
    int32_t mounting = -1;            // how the chip truly sits, 0..7; -1: as layout reports (a
                                      // different one is a driver that reports a wrong layout)
    int32_t chip_id = 0x5E;           // register 0; the service corrects crosstalk for 94 and 96
    int32_t crosstalk_regs[3] = {0x1F, 0x03, 0xFE};  // registers 60, 61, 62

    int32_t delay_ms = 20;            // what ECOMPASS_IOC_GET_DELAY reports
    double open_at_s = 1.0037;        // the platform opens the orientation sensor at this time
                                      // (s; off the service's 10 ms polling grid on purpose)

    double magnet_ut = 80.0;          // strength of the disturbing magnet (disturbance scenario)
};

// Clears the sensor imperfections: no noise, no hard or soft iron, no crosstalk. The layout and
// the crosstalk registers' existence stay, so the frames are still exercised.
void make_ideal(ModelParams& params);

// One scripted stretch of motion. kTable holds the device still: lying flat, or at the pitch
// and roll of the phase (a phone propped up or held still).
enum class Motion { kTable, kSpin, kTumble, kFigure8, kUse };

struct Phase {
    Motion motion = Motion::kTable;
    double start_s = 0.0;
    double length_s = 0.0;
    double heading_deg = 0.0;   // starting heading of the stretch (its own parameter)
    bool magnet = false;        // the disturbing magnet is near during this stretch
    double pitch_deg = 0.0;     // kTable only: the attitude it is held at
    double roll_deg = 0.0;
};

struct ScenarioInfo {
    const char* name;
    const char* summary;
    double default_duration_s;
};

// The scenarios the model knows, in the order --list shows them.
const std::vector<ScenarioInfo>& scenario_list();
bool scenario_known(const std::string& name);

// What the device really did at one instant.
struct Truth {
    double azimuth = 0.0;   // degrees [0, 360), heading of the y axis from magnetic north
    double pitch = 0.0;     // degrees [-180, 180]
    double roll = 0.0;      // degrees [-90, 90]
    bool heading_defined = true;  // false while the y axis is within 10 degrees of vertical
    bool still = false;           // held still, and settled after turning into the phase
    bool gesture = false;         // in a tumble or figure-8 (or turning out of one) rather than
                                  // lying or held in use
    double magnet = 0.0;          // 0..1: how near the disturbing magnet is
    double field_ut = 0.0;        // strength of the local field the device sits in
};

class DeviceModel {
public:
    explicit DeviceModel(const ModelParams& params);
    // The same device along a trajectory of one's own (tests): phases back to back from 0 s,
    // their start times are filled in; the run lasts as long as they do.
    DeviceModel(const ModelParams& params, std::vector<Phase> phases);

    const ModelParams& params() const { return params_; }
    double duration_s() const { return duration_s_; }
    const std::vector<Phase>& phases() const { return phases_; }

    // Ground truth at t seconds after the start of the run.
    Truth truth(double t) const;
    // The angles of an attitude (columns: device axes in world coordinates); only azimuth,
    // pitch, roll and heading_defined are filled.
    static Truth angles_of(const Mat3d& attitude, double declination_deg);

    // The driver's answers at t seconds. The sample texts draw fresh noise on every call, in
    // call order, from the seeded generator: the same calls give the same texts.
    int32_t open_status(double t) const { return t >= params_.open_at_s ? 1 : 0; }
    int32_t delay_ms(double) const { return params_.delay_ms; }
    int32_t layout() const { return params_.layout; }
    int32_t register_value(int32_t address) const;  // 0..255; 0 for an unknown register
    void mag_text(double t, char* buf, int size);    // "%x %x %x", 32-bit two's complement
    void accel_text(double t, char* buf, int size);  // "%x %x %x", 16-bit two's complement

    // The magnetometer counts before rounding and noise (for tests of the chain).
    Vec3d mag_counts_ideal(double t) const;

    // Where the model stands in the frame the service calibrates in (after the layout remap and
    // the mount matrix): the true offset, the true distortion D (calibrated field = D * B_device
    // up to the offset), and the local field in device axes.
    Vec3d true_offset_device(const Mat3d& mount) const;
    Mat3d true_distortion_device(const Mat3d& mount) const;

    // Device attitude at t: the matrix whose columns are the device axes in world coordinates.
    Mat3d attitude(double t) const;
    // Field (uT) and up vector in device axes at t, without any sensor imperfection.
    Vec3d field_device(double t) const;
    Vec3d up_device(double t) const;

    // The layout as a matrix L: device = L * chip (identity for an index the service ignores).
    static Mat3d layout_matrix(int32_t layout);
    // The crosstalk matrix X of the registers: corrected = X * raw.
    static Mat3d crosstalk_matrix(int32_t reg60, int32_t reg61, int32_t reg62);

private:
    double gauss();
    Vec3d world_field(double t) const;
    double magnet_level(double t) const;

    ModelParams params_;
    double duration_s_ = 0.0;
    std::vector<Phase> phases_;
    Mat3d layout_;      // the service's remap: its device frame = layout_ * chip
    Mat3d mounted_;     // the chip's true mounting: device = mounted_ * chip
    Mat3d soft_;        // chip frame
    Vec3d hard_;        // chip frame, uT
    Mat3d xtalk_inv_;   // raw = xtalk_inv_ * chip counts
    uint64_t rng_ = 0;
    bool have_spare_ = false;
    double spare_ = 0.0;
};

}  // namespace simmodel
