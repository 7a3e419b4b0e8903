// LP analysis constants of TS 26.190 clause 5.2: the lag window of the
// autocorrelation, the mean ISF vector (Hz, and in ISF units of 1/2.56 Hz)
// and the ISP interpolation factors of the four subframes.
#include "WB_Tables.h"

namespace amrwb {

const float kLagWindow[16] = {
    0.9994664f, 0.9981668f, 0.9960045f, 0.9929851f, 0.9891165f, 0.9844088f,
    0.978874f,  0.9725262f, 0.9653819f, 0.957459f,  0.948778f,  0.9393604f,
    0.9292299f, 0.9184116f, 0.9069321f, 0.8948197f,
};

const float kMeanIsf[16] = {
    288.4118f, 518.1494f, 912.3521f, 1397.744f, 1795.419f, 2211.536f, 2621.461f, 3019.68f,
    3417.99f,  3809.701f, 4181.547f, 4581.065f, 5012.82f,  5457.521f, 5876.145f, 1576.906f,
};

const int16_t kMeanIsfInt[16] = {
    738, 1326, 2336, 3578, 4596, 5662, 6711, 7730,
    8750, 9753, 10705, 11728, 12833, 13971, 15043, 4037,
};

const float kInterpolationFactors[4] = {0.45f, 0.8f, 0.96f, 1.0f};
const int16_t kInterpolationFactorsQ15[3] = {14746, 26214, 31457};

}  // namespace amrwb
