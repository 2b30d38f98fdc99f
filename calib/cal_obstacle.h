// calib/cal_obstacle.h - what kept a run from calibrating, in one sentence, and what to do.
//
// The main obstacle is read from the diagnostics' counts and the latest refused attempt
// (calib/cal_diag.h) alone, so that the daemon's diagnostics block and the host tools name the
// same obstacle in the same sentence: the words come from the vocabulary (calib/cal_vocabulary.h),
// the figures from the counts, and each sentence is written into the caller's buffer (nothing is
// allocated). Only the obstacle kObstacleLayout needs more than the counts (the tools' mounting
// check); cal_obstacle never gives it.
//
// The order of the tests is the order in which a person would want to hear of them: nothing at
// all, attempts that were made and refused, a field out of range, a run too short for an attempt
// or one that ended while its collection was filling, restarts that kept the collection small,
// then the tests that refused the samples.
#pragma once

#include <cstddef>

#include "calib/cal_diag.h"
#include "calib/cal_vocabulary.h"

// The main obstacle (kObstacleNone when a calibration was installed in full).
CalObstacle cal_obstacle(const CalDiagCounts& counts);

// The sentence that names obstacle o with the run's figures, without a final full stop, into buf
// (always terminated when size > 0; "" for kObstacleNone and kObstacleLayout, whose figures the
// counts do not hold). Returns what snprintf returns: the length the whole sentence needs.
// Side effects: none besides buf.
int cal_obstacle_sentence(CalObstacle o, const CalDiagCounts& counts,
                          const CalDiagAttempt& last_refused, char* buf, size_t size);

// What a person holding the device can do about obstacle o: the vocabulary's advice, and for
// kObstacleAllRefused that of the check that refused the latest attempt. "" for kObstacleNone.
const char* cal_obstacle_advice(CalObstacle o, const CalDiagAttempt& last_refused);

// The one short name of what refused an attempt, as every tool shows it: the sphere check
// ("sphere-fit", "sphere-radius"), the outcome "ellipsoid-failed", or the gate check with the
// element it tested ("matrix-max[yx]", "centre[z]", "coverage"); "" for an accepted attempt.
// Into buf as cal_obstacle_sentence writes.
int cal_refusal_ref(const CalDiagAttempt& attempt, char* buf, size_t size);

// The refusal in words with the figures it failed on, as the check's description reads:
// "sphere radius 136.6 uT outside the accepted 25..60 uT (3.04 times the nominal field of
// 45 uT)", "soft-iron yx above its bound (0.0912 > 0.085)", "too few octants covered (4 of 8
// filled)"; "" for an accepted attempt.
int cal_refusal_detail(const CalDiagAttempt& attempt, char* buf, size_t size);

// The description of the gate check an attempt stopped at, with the element it tested named
// ("soft-iron yx above its bound"); "" when the attempt holds no gate check.
int cal_gate_description(const CalDiagAttempt& attempt, char* buf, size_t size);

// The name of the element a gate check tested: "x", "y", "z" for the centre check, "xx" ... "zz"
// for the matrix checks; nullptr for a check without one.
const char* cal_gate_element_name(const CalDiagAttempt& attempt);

// The advice of the check that refused an attempt ("" for an accepted one).
const char* cal_refusal_advice(const CalDiagAttempt& attempt);
