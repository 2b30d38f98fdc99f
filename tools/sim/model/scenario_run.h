// tools/sim/model/scenario_run.h - the simulator's main job: the real service on the virtual
// platform, fed by the device model, measured against the model's truth.
//
// The service runs exactly as the daemon does (service_start, then service_step until the
// scenario's end), with the model answering every driver command and every posture record the
// magnetometer driver accepts collected with its virtual time. After the run each record gets
// the ground truth of its instant, and the report is made from those records.
#pragma once

#include "service/capture.h"
#include "tools/sim/model/device_model.h"
#include "tools/sim/model/sim_report.h"

namespace simmodel {

// Called after every accepted posture record, inside the service's cycle, with the virtual time
// since the run started. Tests use it to tamper with the algorithm (a wrong calibration, a
// disabled installation) and see what the report then says.
using RecordHook = void (*)(double t_s, void* context);

struct RunOptions {
    const char* calibration_path = nullptr;  // the file the service loads and saves; nullptr: a
                                             // private temporary file, absent at the start
    CaptureOptions capture;                  // capture.path: a field capture of the run into
                                             // that file (service/capture.h); nullptr: none
    RecordHook hook = nullptr;
    void* hook_context = nullptr;
};

// One run of the service against the model from a fresh process state. Returns false, with
// run.error saying why, when no calibration file could be had or the service's start-up
// failed (run then holds no records).
bool simulate(DeviceModel& model, const RunOptions& options, SimRun& run);

// compass-sim without --script: options, the run, the report, the CSV, the plot and the JSON.
// Returns the process exit status: 0; 1 with --check when a compatibility check failed or the
// required accuracy was never reached; 2 for a bad command line, a failed run, files that
// clash or an unwritable file.
int run_scenario(int argc, char** argv);

}  // namespace simmodel
