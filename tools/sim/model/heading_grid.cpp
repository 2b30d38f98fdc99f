// tools/sim/model/heading_grid.cpp - compass-sim --grid.
//
// A pose is the simulator's (device_model.h): device-to-world = Rz(-A) Rx(-P) Ry(-R), the
// heading A of the y axis, the pitch P about x, then the roll R about the device's own y axis,
// which leaves the y axis (and so the true heading A) where it is. Gravity and the field in
// device axes are the world's up and field taken through the transpose.
#include "tools/sim/model/heading_grid.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "algo/algo.h"
#include "calib/cal_diag.h"
#include "core/fp.h"
#include "service/version.h"
#include "core/usage.h"
#include "tools/common/algo_options.h"
#include "tools/common/cli.h"
#include "tools/sim/model/model_math.h"

namespace simmodel {
namespace {

// Measures how far the algorithm's azimuth strays from the true heading when the device is held
// still. run_grid_mode reads the command line, run_grid turns each pose into gravity and field
// vectors, feeds them repeatedly to the algorithm and compares the result with true_heading, and
// print_grid writes out the figures. The algorithm keeps its state between calls, so it is reset
// and configured before the first pose, and each pose starts from whatever the previous one left
// behind.
constexpr double kFieldUt = 44.7;
constexpr double kDipDeg = 63.0;
// 80 samples at 10 Hz stand for 8 s. Nothing is reset between poses, so this must outlast the
// settling after each jump.
constexpr int kSamplesPerPose = 80;
constexpr int16_t kRateHz = 10;

// Right-handed: north (0,1,0) cross up (0,0,1) gives east (1,0,0).
Vec3d cross(const Vec3d& a, const Vec3d& b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

// The vector must not be zero, since its length is the divisor.
Vec3d unit(const Vec3d& v) { return (1.0 / norm(v)) * v; }

Vec3d widen(const Vector3& v) { return {wide(v.x), wide(v.y), wide(v.z)}; }

// The heading of the y axis, degrees in [0, 360), from a gravity reading and a field.
double true_heading(const Vec3d& accel, const Vec3d& field) {
    const Vec3d u = unit(accel);
    const Vec3d north = field - dot(field, u) * u;
    const Vec3d east = cross(north, u);
    // North and east have equal length because u is a unit vector at right angles to north, so
    // neither needs normalising. Lying flat with the field's horizontal part along -x, north.y is
    // 0 and east.y is positive, giving 90. The field must not be parallel to gravity.
    return wrap360(std::atan2(east.y, north.y) * kRadToDeg);
}

// Takes a copy, so the caller's order survives the sort. The input must not be empty. A cell's 24
// errors give the mean of sorted elements 11 and 12.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 == 1 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

}  // namespace

GridResult run_grid(HeadingForm heading, bool symmetric_sfi) {
    // A fresh process's algorithm, started as the daemon starts it without a calibration file:
    // the identity and no offset.
    algo_reset_records();
    cal_diag_reset();
    algo_init(kIdentity3, Vector3{});
    algo_set_heading_form(heading);
    algo_set_symmetric_sfi(symmetric_sfi);
    algo_set_rate(kRateHz);

    // cell_median has no initialiser; the loops below fill every cell.
    GridResult result;
    result.errors.reserve(kGridAngles * kGridAngles * kGridHeadings);
    // East-north-up without declination: about 20.3 uT north and 39.8 uT down, so world north is
    // also magnetic north.
    const Vec3d world_field{0.0, kFieldUt * std::cos(kDipDeg * kDegToRad),
                            -kFieldUt * std::sin(kDipDeg * kDegToRad)};
    for (int pi = 0; pi < kGridAngles; ++pi) {
        for (int ri = 0; ri < kGridAngles; ++ri) {
            std::vector<double> cell;
            for (int k = 0; k < kGridHeadings; ++k) {
                const Mat3d to_device = transpose(rot_z(-grid_heading(k) * kDegToRad) *
                                                  rot_x(-grid_angle(pi) * kDegToRad) *
                                                  rot_y(-grid_angle(ri) * kDegToRad));
                const Vec3d u = to_device * Vec3d{0.0, 0.0, 1.0};
                const Vec3d b = to_device * world_field;
                const Vector3 accel{narrow(u.x), narrow(u.y), narrow(u.z)};
                const Vector3 field{narrow(b.x), narrow(b.y), narrow(b.z)};
                for (int s = 0; s < kSamplesPerPose; ++s) {
                    // A fresh copy for each sample keeps any change made to mag out of the next
                    // sample and out of the truth, which is computed from field.
                    Vector3 mag = field;
                    algo_process(accel, mag);
                }
                float o[3];
                int16_t accuracy = 0;
                algo_get_orientation(o, accuracy);
                const double truth = true_heading(widen(accel), widen(field));
                // Wrapping comes before the absolute value so that errors across north stay small:
                // 1.5 published against 352.5 true differs by -351, which wraps to 9.
                const double e = std::fabs(wrap180(wide(o[0]) - truth));
                cell.push_back(e);
                // The error of pose (pi, ri, k) lands at index (pi * 9 + ri) * 24 + k.
                result.errors.push_back(e);
            }
            result.cell_median[pi][ri] = median(cell);
        }
    }
    // Sorting a copy leaves result.errors in run order.
    std::vector<double> sorted = result.errors;
    std::sort(sorted.begin(), sorted.end());
    result.median = median(sorted);
    // The nearest-rank 95th percentile; the grid has a few thousand poses, well inside int32.
    const int32_t rank = trunc_i32(std::ceil(0.95 * static_cast<double>(sorted.size())));
    // With 1944 poses the rank is ceil(1846.8) = 1847, counted from one, hence index 1846.
    result.p95 = sorted[static_cast<size_t>(std::max<int32_t>(rank, 1) - 1)];
    result.max = sorted.back();
    return result;
}

void print_grid(const GridResult& g, HeadingForm heading, bool symmetric_sfi, FILE* out) {
    std::fprintf(out, "compass-sim: static grid, %s heading%s\n", toolalgo::heading_name(heading),
                 symmetric_sfi ? ", symmetric soft-iron factor" : "");
    // The angle ranges are literal text here, while the sample count, rate and field come from the
    // constants; a change to the grid must be repeated here and in the help text.
    std::fprintf(out,
                 "  %zu poses: pitch and roll -60..60 in 15-degree steps, each with the y axis's\n"
                 "  heading 7.5..352.5 in 15-degree steps; %d samples a pose at %d Hz; %.1f uT "
                 "dipping %.0f\n  degrees; ideal sensors\n",
                 g.errors.size(), kSamplesPerPose, static_cast<int>(kRateHz), kFieldUt, kDipDeg);
    std::fprintf(out, "  error against the truth, deg: median %.2f, p95 %.2f, max %.2f\n\n",
                 g.median, g.p95, g.max);
    std::fprintf(out, "  median error by pitch and roll, deg\n");
    std::fprintf(out, "  pitch \\ roll");
    for (int ri = 0; ri < kGridAngles; ++ri) std::fprintf(out, " %5.0f", grid_angle(ri));
    std::fputc('\n', out);
    for (int pi = 0; pi < kGridAngles; ++pi) {
        // Two spaces and a width of 12 match the 14 characters of the corner label, keeping the
        // columns aligned.
        std::fprintf(out, "  %12.0f", grid_angle(pi));
        for (int ri = 0; ri < kGridAngles; ++ri) std::fprintf(out, " %5.1f", g.cell_median[pi][ri]);
        std::fputc('\n', out);
    }
}

int run_grid_mode(int argc, char** argv, HeadingForm heading, bool symmetric_sfi) {
    static constexpr toolcli::OptionRule kOptions[] = {
        {"-h", false}, {"--help", false}, {"--version", false}, {"--grid", false}};
    bool help = false;
    bool version = false;
    toolcli::ArgReader args("compass-sim", argc, argv, stderr);
    // The whole command line is read before anything is acted on, so a bad option after --help
    // still ends in a usage error, and help wins over version.
    for (;;) {
        const toolcli::ArgReader::Kind kind = args.next(kOptions);
        if (kind == toolcli::ArgReader::Kind::kEnd) break;
        if (kind == toolcli::ArgReader::Kind::kError) return kUsageExit;
        if (kind == toolcli::ArgReader::Kind::kOperand) return args.refuse_operand();
        if (args.is("-h") || args.is("--help")) help = true;
        if (args.is("--version")) version = true;
    }
    if (help) {
        std::printf(
            "usage: compass-sim --grid [--heading FORM] [--symmetric-sfi]\n"
            "\n"
            "Measures the azimuth on static poses against the truth: pitch and roll each\n"
            "-60..60 degrees in 15-degree steps (the pitch about x, then the roll about the\n"
            "device's y axis), each with the y axis's heading 7.5..352.5 in 15-degree steps,\n"
            "80 identical samples a pose through the algorithm's sample step at 10 Hz, a field\n"
            "of 44.7 uT dipping 63 degrees, ideal sensors. Prints the median, 95th percentile\n"
            "and largest error, and the median of each pitch and roll.\n"
            "\n"
            "  --grid              run the grid\n"
            "%s"
            "  -h, --help          show this text\n"
            "  --version           print the version and exit\n"
            "\n"
            "Exit status: 0 when the grid ran, 2 for a usage error.\n",
            toolalgo::kHelp22);
        return 0;
    }
    if (version) {
        std::printf("compass-sim %s\n", kCompassVersion);
        return 0;
    }
    print_grid(run_grid(heading, symmetric_sfi), heading, symmetric_sfi, stdout);
    return 0;
}

}  // namespace simmodel
