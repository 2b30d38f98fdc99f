// service/diag_log.h - the short diagnostics block compassd logs on request (--diag-signal):
// seven info lines through the platform's log, from the algorithm's state (algo/algo.h) and the
// calibration diagnostics, in the words of calib/cal_vocabulary.h, formatted into fixed buffers
// (nothing is allocated). A status line first, for
// the N signals the block answers (service/daemon.h paces the blocks):
//
//   [tq5046w] diag: status for N signals: accuracy A; samples H of C held; sections F of 8
//             covered; last obstacle: sample TEST | restart WHY | attempt CHECK | none
//
// H of C: the samples held of the sample_capacity an attempt needs; F: the octants filled at the
// latest attempt whose quality gate counted them ("not counted yet" before), of which an
// accepted fit needs at least 2 (3 for grade 2 or 3); the last obstacle: whichever came last of
// a refused sample (its test), a restart of the collection (pause, rate, refusals: the
// vocabulary's names of the causes) and a refused attempt (the check that refused it, by the
// short name the tools give it: "sphere-radius", "matrix-max[yx]"). Then:
//
//   [tq5046w] diag: accuracy A; offset X Y Z uT; matrix a b c / d e f / g h i
//   [tq5046w] diag: attempts N: success S (installed I), sphere-failed F, ellipsoid-failed E,
//             gate-refused G
//   [tq5046w] diag: last refusal: attempt CHECK; sample REASON
//   [tq5046w] diag: collection H of C held (at most M); offered O, stored S
//   [tq5046w] diag: refused tilt T, spacing P, range R; restarts refusals A, pause B, rate D
//   [tq5046w] diag: obstacle NAME: SENTENCE; what to do: ADVICE
//
// The last line names the main obstacle to a calibration ("none: a calibration was installed"
// once one was) in the very sentence and advice of the host tools (calib/cal_obstacle.h).
#pragma once

#include <cstdint>

// Side effects: the seven log lines; reads the algorithm's state, changes nothing.
void service_log_diagnostics(uint32_t signals);
