// Comfort-noise constants of TS 26.193: the mean ISF vector of the SID
// quantiser (Hz) and the log-energy adjustment of each requested mode.
#include "WB_Tables.h"

namespace amrwb {

const float kMeanIsfNoise[16] = {
    186.6253f, 429.6134f, 864.5251f, 1276.01f,  1648.228f, 2039.999f, 2420.943f, 2828.022f,
    3214.585f, 3575.2f,   3944.685f, 4338.971f, 4743.657f, 5149.993f, 5533.081f, 1485.457f,
};

const float kEnergyAdjust[kModeCount] = {
    -1.7969f, -1.3984f, -1.1016f, -1.0f, -0.9531f, -0.8984f, -0.8984f, -0.8984f, -0.8984f,
};

}  // namespace amrwb
