// tools/sim/model/sim_report.h - what a simulated run produced, and the report made from it.
//
// A run hands over every posture record the virtual driver accepted, each with the ground truth
// of its instant, plus what happened to the calibration. Everything the report says about
// headings, angles and the field is computed from those records; the calibration figures compare
// the service's final hdi_array / sfi_array with the model's true distortion.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "calib/cal_diag.h"
#include "core/types.h"
#include "tools/common/plot.h"
#include "tools/diag/run_report.h"
#include "tools/sim/model/device_model.h"

namespace simmodel {

struct SimRecord {
    double t_s = 0.0;        // virtual time since the run started
    PostureRecord record{};  // exactly as the service wrote it
    Truth truth;
    int16_t accuracy = 0;    // the algorithm's accuracy when the record was written (the record's
                             // status reads 1 instead until the accuracy was first nonzero)
};

// A change of the calibration in use, seen between two records.
struct Installation {
    double t_s = 0.0;
    bool full = false;       // a new matrix and offset; otherwise only the offset
    int16_t accuracy = 0;    // accuracy right after it
};

// One calibration attempt, and the collection at one instant, as every report has them.
using Attempt = runreport::Attempt;
using Progress = runreport::Progress;

struct SimRun {
    std::vector<SimRecord> records;
    std::vector<Installation> installations;
    std::vector<Attempt> attempts;
    bool have_attempts = false;  // the calibration diagnostics were available
    bool loaded_calibration = false;  // the service started from a stored calibration
    std::string calibration_refused;  // why the calibration file given did not load ("": it
                                      // did, or there was none)
    HeadingForm heading = HeadingForm::kExact;  // the azimuth's formula the service ran with
    bool symmetric_sfi = false;  // it corrected with the symmetric factor of sfi_array
    double open_s = 0.0;         // when the orientation sensor opened
    int32_t delay_ms = 0;        // the delay the platform requested
    Matrix3 final_sfi = kIdentity3;
    Vector3 final_hdi;
    Mat3d mount;                 // the algorithm's mount matrix
    CalDiagCounts diag;          // why samples were (not) collected, at the end of the run
    CalDiagAttempt last_refused; // the latest refused attempt
    std::vector<Progress> progress;  // the collection at each tenth of the run
    mounting::Result mounting;   // the mounting check of the drivers' samples
    toolplot::Coverage coverage; // the attempts' marks, the stored samples and the fill, for
                                 // the plot
    std::string error;           // why the run did not happen, when it did not
};

struct ErrorStats {
    int count = 0;
    double rms = 0.0;
    double p95 = 0.0;
    double max = 0.0;
};

using runreport::Check;
using runreport::Verdict;

// The summary every path shares (tools/diag/run_report.h), and what only the model's truth
// gives: the calibration's error, the heading against the true one, the disturbance.
struct Report : runreport::Summary {
    std::string scenario;

    double hard_iron_error_ut = 0.0;    // |hdi_array - true offset|, device frame
    double hard_iron_uncal_ut = 0.0;    // |true offset|: the error with no calibration at all
    double soft_iron_error_pct = 0.0;   // largest axis-scale deviation left by sfi_array
    double soft_iron_uncal_pct = 0.0;   // the same with the identity matrix
    double soft_iron_frobenius = 0.0;   // |(W^T W)/det^(2/3) - I|_F, W = sfi * D
    double soft_iron_turn_deg = 0.0;    // the rotation left in M * D, M the correction in use
                                        // (sfi and its skew rotation, or its symmetric factor)

    ErrorStats heading_before;          // before a calibration was in force
    ErrorStats heading_after;           // after it, lying or held in use (magnet away)
    ErrorStats heading_gesture;         // after it, during tumbles and figure-8s (magnet away)
    ErrorStats heading_magnet;          // while the magnet was near
    int heading_skipped = 0;            // records with the y axis near vertical
    bool have_reference = false;        // a second run on an ideal device along the same path
    ErrorStats reference_after;         // its heading lying or in use over the window of
                                        // heading_after (or the whole run when nothing was
                                        // calibrated): what the service's own filters and tilt
                                        // compensation leave on this path
    ErrorStats pitch;
    ErrorStats roll;

    bool magnet = false;                // the run had a disturbance
    double magnet_from_s = 0.0, magnet_to_s = 0.0;
    int accuracy_before_magnet = 0;
    double drop_s = -1.0;               // when the accuracy fell, -1 when it did not
    int drop_to = 0;
    double recover_s = -1.0;            // when it was back at its level before, -1 never
    int accuracy_at_end = 0;
};

// Builds the report. model gives the truth of the calibration and the scenario; calibration_file
// is the file given on the command line ("" for the private one).
Report make_report(const DeviceModel& model, const SimRun& run,
                   const std::string& calibration_file = "");

// A few lines for a person.
void print_report(const Report& report, const ModelParams& params, FILE* out);

// Heading error over the records from from_s on in which the device lay or was held in use
// (no gesture, no magnet, a defined heading).
ErrorStats heading_in_use(const SimRun& run, double from_s);

// Error statistics of a list of absolute errors (RMS, 95th percentile, maximum).
ErrorStats error_stats(std::vector<double> abs_errors);

// True when no check failed (with strict, and none was left unevaluated).
bool checks_pass(const Report& report, bool strict = false);

// Every figure of the text report as one JSON object (the keys of tools/diag/run_report.h, and
// the scenario's own).
void write_json(const Report& report, const ModelParams& params, FILE* out);

// One row per record: t_us,true_azimuth,true_pitch,true_roll,azimuth,pitch,roll,mag_x,mag_y,
// mag_z,accuracy,status: accuracy is the algorithm's level, status the record's (1 until the
// accuracy was first nonzero). The stream stays open: the tool writes its files through
// tools/common/tool_files.h, which replaces a file only when the run succeeded.
void write_csv(const SimRun& run, FILE* out);

// At most this many points per line of the plot: a long run at a short delay is thinned (every
// n-th record) so that the picture stays small enough for a browser or an SVG renderer.
inline constexpr size_t kPlotPointsMax = toolplot::kPointsMax;

// True against reported heading, the heading error, the accuracy with the attempts, the field
// strength and the collection's fill over time, and the coverage map of the stored samples, as
// a self-contained SVG (tools/common/plot.h).
void write_svg(const DeviceModel& model, const SimRun& run, const Report& report, FILE* out);

}  // namespace simmodel
