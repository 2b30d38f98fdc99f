// tools/diag/cal_diag_text.h - the text forms of the calibration diagnostics, for the host tools
// (compass-replay --events, compass-sim's report), their tests and the fuzz targets.
//
// The daemon keeps only the fixed record (calib/cal_diag.h); turning it into words, which
// allocates and needs room, is the tools' business.
#pragma once

#include <cstddef>
#include <string>

#include "calib/cal_diag.h"
#include "calib/cal_vocabulary.h"

// Formats one event as a single line without a newline into buf (size bytes, always terminated
// when size > 0). sample_index, when >= 0, is printed first as "sample N". Returns what snprintf
// returns: the length of the whole line (a value >= size means it was cut), or -1.
int cal_diag_format(const CalDiagEvent& event, long sample_index, char* buf, size_t size);

// One line of the counts, without a newline ("sample N " first when sample_index >= 0):
//   collection held H of C, at most M; offered O, stored S; refused tilt T, spacing P, range R;
//   restarts refusals A, pause B, rate D, samples lost L; attempts success a, sphere b,
//   ellipsoid e, gate g; installed i
std::string cal_diag_counts_line(const CalDiagCounts& counts, long sample_index);

// One sentence naming the main obstacle to a calibration, or "" when a calibration was
// installed (calib/cal_obstacle.h words it; the daemon's diagnostics block says the same).
// last_refused is the latest refused attempt (cal_diag_last_refused()).
std::string cal_diag_obstacle(const CalDiagCounts& counts, const CalDiagAttempt& last_refused);

// The obstacle as the events files end and compassd's diagnostics block words it:
// "obstacle NAME: SENTENCE; what to do: ADVICE"; "" when a calibration was installed.
std::string cal_diag_obstacle_line(const CalDiagCounts& counts, const CalDiagAttempt& last_refused);

// The code of that obstacle (kObstacleNone when a calibration was installed).
CalObstacle cal_diag_obstacle_code(const CalDiagCounts& counts, const CalDiagAttempt& last_refused);

// The fit an attempt's residual is of: "sphere", "candidate"; "" when none gave one.
const char* cal_diag_fit_name(uint8_t fit);

// The attempt's fit-quality figure in words, "candidate residual 0.8412 uT, radius 45.09 uT
// within 25..60" ("outside" when the radius is not among those accepted); "" without a fit.
std::string cal_diag_fit_quality(const CalDiagAttempt& attempt);

// The one short name of what refused an attempt (cal_refusal_ref): "sphere-fit",
// "sphere-radius", "ellipsoid-failed", "coverage", "matrix-max[yx]", ...; "" for kCalSuccess.
std::string cal_diag_refusal_name(const CalDiagAttempt& attempt);

// The refusal in words with its figures (cal_refusal_detail): "soft-iron yx above its bound
// (0.0912 > 0.085)", "sphere radius 136.6 uT outside the accepted 25..60 uT (...)".
std::string cal_diag_refusal_detail(const CalDiagAttempt& attempt);

// What an attempt came to, as compass-sim's report groups the attempts: "installed, grade 3",
// "grade 2 below the accuracy, not installed", "refused (sphere-fit): sphere fit failed",
// "refused by the gate (matrix-max[yx]): soft-iron yx above its bound", with "; its sphere
// centre installed" after a refusal whose sphere centre the sample step installed. No figures
// but the radii a sphere radius must lie within, so that attempts refused alike read alike.
std::string cal_diag_outcome_label(const CalDiagAttempt& attempt);
