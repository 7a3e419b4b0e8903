// 1/4-sample interpolation filter of the normalised correlation in the
// fractional pitch search: TS 26.190 clause 5.7 (17 taps, 4 on each side).
#include "WB_Tables.h"

namespace amrwb {

const float kCorrelationInterpolation[17] = {
    0.9f,       0.818959f,  0.60485f,   0.331379f,  0.083958f,  -0.075795f,
    -0.130717f, -0.105685f, -0.046774f, 0.004467f,  0.027789f,  0.025642f,
    0.012571f,  0.001927f,  -0.001571f, -0.000753f, 0.0f,
};

}  // namespace amrwb
