// Tests of the simulator's device model: its angle conventions, and that its driver texts, once
// the service's own sample conversion, crosstalk correction and layout remap have run on them,
// give back the field the model says the service should see.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "algo/algo.h"
#include "core/algo_records.h"
#include "core/fp.h"
#include "service/crosstalk.h"
#include "service/pipeline.h"
#include "tools/sim/model/device_model.h"
#include "tests/support/fresh.h"

using namespace simmodel;

namespace {

// An attitude from the world directions (east, north, up) of the device's x, y and z axes.
Mat3d axes(Vec3d x, Vec3d y, Vec3d z) { return Mat3d{{x.x, y.x, z.x, x.y, y.y, z.y, x.z, y.z, z.z}}; }

const Vec3d kE{1, 0, 0}, kW{-1, 0, 0}, kN{0, 1, 0}, kS{0, -1, 0}, kU{0, 0, 1}, kD{0, 0, -1};

struct AttitudeCase {
    const char* name;
    Mat3d attitude;
    double declination;
    double azimuth, pitch, roll;
    bool heading_defined;
};

}  // namespace

TEST(DeviceModelTruth, AnglesFollowTheServiceConventions) {
    const AttitudeCase cases[] = {
        {"FlatFacingNorth", axes(kE, kN, kU), 0.0, 0.0, 0.0, 0.0, true},
        {"FlatYEast", axes(kS, kE, kU), 0.0, 90.0, 0.0, 0.0, true},
        {"FlatYWest", axes(kN, kW, kU), 0.0, 270.0, 0.0, 0.0, true},
        {"UprightGravityAlongY", axes(kE, kU, kS), 0.0, 0.0, -90.0, 0.0, false},
        {"XUpGravityAlongX", axes(kU, kN, kW), 0.0, 0.0, 0.0, 90.0, true},
        {"FaceDownYNorth", axes(kW, kN, kD), 0.0, 0.0, 180.0, 0.0, true},
        {"DeclinationTenEast", axes(kE, kN, kU), 10.0, 350.0, 0.0, 0.0, true},
    };
    for (const AttitudeCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Truth t = DeviceModel::angles_of(c.attitude, c.declination);
        EXPECT_EQ(t.heading_defined, c.heading_defined);
        if (c.heading_defined) {
            EXPECT_NEAR(wrap180(t.azimuth - c.azimuth), 0.0, 1e-9);
        }
        EXPECT_NEAR(wrap180(t.pitch - c.pitch), 0.0, 1e-9);
        EXPECT_NEAR(t.roll, c.roll, 1e-9);
    }
}

// The true azimuth is the heading of the y axis from the horizontal field: 0 with the field's
// horizontal part along +y, 90 with it along -x. Checked on every scenario's whole path against
// the direct construction from the field and the up vector in device axes.
TEST(DeviceModelTruth, AzimuthIsTheHeadingOfYFromTheHorizontalField) {
    for (const ScenarioInfo& s : scenario_list()) {
        SCOPED_TRACE(s.name);
        ModelParams p;
        p.scenario = s.name;
        p.declination_deg = 7.0;
        p.magnet_ut = 0.0;
        const DeviceModel m(p);
        for (double t = 0.0; t < m.duration_s(); t += 0.25) {
            const Truth tr = m.truth(t);
            if (!tr.heading_defined) continue;
            const Vec3d u = m.up_device(t);
            const Vec3d b = m.field_device(t);
            const Vec3d nh = b - dot(b, u) * u;
            const Vec3d yh = Vec3d{0, 1, 0} - u.y * u;
            const Vec3d c{nh.y * yh.z - nh.z * yh.y, nh.z * yh.x - nh.x * yh.z,
                          nh.x * yh.y - nh.y * yh.x};
            const double az = std::atan2(-dot(u, c), dot(nh, yh)) * kRadToDeg;
            ASSERT_NEAR(wrap180(tr.azimuth - az), 0.0, 1e-6) << "t=" << t;
        }
    }
}

namespace {

class DeviceModelChain : public ::testing::Test {
protected:
    void SetUp() override {
        fresh::algorithm();
    }
};

}  // namespace

// With noise off but every distortion on, the magnetometer text of each layout, parsed,
// crosstalk-corrected and remapped by the service's pipeline, is D * B + offset in the device
// frame to within the rounding to counts. A chip identity the service does not know keeps the
// chip's crosstalk, which the model's truth then includes.
TEST_F(DeviceModelChain, ServicePipelineRecoversTheDistortedDeviceField) {
    for (int32_t chip : {94, 95}) {
        for (int32_t layout : {0, 1, 2, 3, 4, 5, 6, 7, 9, -1}) {
            SCOPED_TRACE("chip " + std::to_string(chip) + " layout " + std::to_string(layout));
            ModelParams p;
            p.scenario = "tumble";
            p.mag_noise_ut = 0.0;
            p.accel_noise_g = 0.0;
            p.layout = layout;
            p.chip_id = chip;
            p.crosstalk_regs[0] = 0x9F;  // -0.5 and -3.5 degrees: large enough to matter
            p.crosstalk_regs[1] = 0x0C;
            p.crosstalk_regs[2] = 0xF0;
            DeviceModel m(p);
            PipelineState st;
            pipeline_set_layout(st, m.layout());
            if (chip == 94 || chip == 96)
                st.crosstalk = crosstalk_from_registers(m.register_value(60), m.register_value(61),
                                                        m.register_value(62));
            const Mat3d d = m.true_distortion_device(Mat3d{});
            const Vec3d h = m.true_offset_device(Mat3d{});
            for (double t = 0.0; t < 40.0; t += 0.5) {
                char text[kDriverTextSize];
                m.mag_text(t, text, kDriverTextSize);
                const Vector3 raw = pipeline_mag(st, text);
                const Vec3d want = d * m.field_device(t) + h;
                // Half a count per axis, mixed by a crosstalk of a few percent.
                ASSERT_NEAR(wide(raw.x) * kMagCountUt, want.x, 0.03) << "t=" << t;
                ASSERT_NEAR(wide(raw.y) * kMagCountUt, want.y, 0.03) << "t=" << t;
                ASSERT_NEAR(wide(raw.z) * kMagCountUt, want.z, 0.03) << "t=" << t;
            }
        }
    }
}

TEST_F(DeviceModelChain, AccelerometerTextIsTheUpVectorInMilliG) {
    ModelParams p;
    p.scenario = "tumble";
    p.accel_noise_g = 0.0;
    DeviceModel m(p);
    PipelineState st;
    bool saw_negative = false;
    for (double t = 0.0; t < 40.0; t += 0.5) {
        char text[kDriverTextSize];
        m.accel_text(t, text, kDriverTextSize);
        // Negative counts are 16-bit two's complement, four hex digits, as the chip registers
        // hold them.
        for (const char* w = text; *w != '\0';) {
            const size_t len = std::strcspn(w, " ");
            if (len == 4 && w[0] >= '8') saw_negative = true;
            EXPECT_LE(len, 4u);
            w += len;
            if (*w == ' ') ++w;
        }
        const Vector3 a = pipeline_accel(st, text);
        const Vec3d u = m.up_device(t);
        ASSERT_NEAR(wide(a.x), 1000.0 * u.x, 0.5) << "t=" << t;
        ASSERT_NEAR(wide(a.y), 1000.0 * u.y, 0.5) << "t=" << t;
        ASSERT_NEAR(wide(a.z), 1000.0 * u.z, 0.5) << "t=" << t;
    }
    EXPECT_TRUE(saw_negative);
}

TEST(DeviceModelNoise, SeededAndOfTheRequestedSize) {
    ModelParams p;
    p.scenario = "flat-spin";  // lying still for the first 4 s: the texts vary by noise only
    DeviceModel a(p), b(p);
    p.seed = 2;
    DeviceModel c(p);
    bool differs = false;
    double sum = 0.0, sum_sq = 0.0;
    const int n = 2000;
    const double ideal = a.mag_counts_ideal(0.0).x;
    for (int i = 0; i < n; ++i) {
        char ta[kDriverTextSize], tb[kDriverTextSize], tc[kDriverTextSize];
        a.mag_text(0.0, ta, kDriverTextSize);
        b.mag_text(0.0, tb, kDriverTextSize);
        c.mag_text(0.0, tc, kDriverTextSize);
        ASSERT_STREQ(ta, tb);
        if (std::strcmp(ta, tc) != 0) differs = true;
        unsigned x = 0;
        ASSERT_EQ(std::sscanf(ta, "%x", &x), 1);
        const double e = (static_cast<int32_t>(x) - ideal) * kMagCountUt;
        sum += e;
        sum_sq += e * e;
    }
    EXPECT_TRUE(differs);
    const double sd = std::sqrt(sum_sq / n - (sum / n) * (sum / n));
    EXPECT_NEAR(sd, p.mag_noise_ut, 0.05 * p.mag_noise_ut + 0.01);  // plus the count rounding
}
