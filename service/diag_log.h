// service/diag_log.h - the short diagnostics block compassd logs on request (--diag-signal):
// five info lines through the platform's log, from the calibration in force (algo/algo.h) and
// the calibration diagnostics, in the words of calib/cal_vocabulary.h, formatted into fixed
// buffers (nothing is allocated):
//
//   [tq5046w] diag: accuracy A; offset X Y Z uT; matrix a b c / d e f / g h i
//   [tq5046w] diag: attempts N: success S (installed I), sphere-failed F, ellipsoid-failed E,
//             gate-refused G
//   [tq5046w] diag: last refusal: attempt CHECK; sample REASON
//   [tq5046w] diag: collection H of C held (at most M); offered O, stored S
//   [tq5046w] diag: refused tilt T, spacing P, range R; restarts refusals A, pause B, rate D
#pragma once

// Side effects: the five log lines; reads the records, changes nothing.
void service_log_diagnostics();
