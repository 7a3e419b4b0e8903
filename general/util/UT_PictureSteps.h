/* The steps between pictures, from their own time stamps: the rate the
 * pictures come at, and the jumps in their times. A recording paused and
 * resumed, or a broken capture, leaves a jump: averaged over the whole time
 * line such a file looks like a slide show, and a frame-rate converter told
 * that rate keeps only a picture or two of every second it really holds.
 * Irregular steps (pictures a phone drops in low light, an editor's cuts)
 * belong to the rate; a jump does not. */
#ifndef UT_PICTURESTEPS_H
#define UT_PICTURESTEPS_H

#include <stddef.h>
#include <stdint.h>

/* A step shorter than this (seconds) is never a jump: a player shows the
 * picture before it a moment longer, which nobody needs to be told. */
constexpr double UT_kShortestJump = 1.0;
/* Nor is a step of at most this many usual steps. */
constexpr double UT_kJumpSteps = 5.0;

/* Whether a step between two pictures (seconds) is a jump, for pictures
 * that usually come usualStep seconds apart (0 or less: not known). */
bool UT_IsTimeJump(double step, double usualStep);

/* The mean step, in the units of the times, between the pictures shown at
 * times (count of them, ascending and distinct, unitsPerSecond units a
 * second), leaving out the jumps against the median step. 0 for fewer than
 * two pictures. *jumps, when given, counts the steps left out. */
double UT_MeanPictureStep(const int64_t* times, size_t count, double unitsPerSecond, size_t* jumps);

#endif /* UT_PICTURESTEPS_H */
