// 1/4-sample interpolation filter of the adaptive codebook, 128 taps in Q14
// (32 taps of each of the four phases): TS 26.190 clause 5.7. Built from the
// one-sided float filter of an independent open-source decoder's table file
// (data only) times 16384, mirrored about its peak 15401 at entry 63.
#include "WB_Tables.h"

namespace amrwb {

const int16_t kExcitationInterpolation[128] = {
    0, 1, 2, 1, -2, -7, -10, -7, 4, 19, 28, 22, -2, -33, -55, -49,
    -10, 47, 91, 92, 38, -52, -133, -153, -88, 43, 175, 231, 165, -9, -209, -325,
    -275, -60, 226, 431, 424, 175, -213, -544, -619, -355, 153, 656, 871, 626, -16, -762,
    -1207, -1044, -249, 853, 1699, 1749, 780, -923, -2598, -3267, -2147, 968, 5531, 10359, 14031, 15401,
    14031, 10359, 5531, 968, -2147, -3267, -2598, -923, 780, 1749, 1699, 853, -249, -1044, -1207, -762,
    -16, 626, 871, 656, 153, -355, -619, -544, -213, 175, 424, 431, 226, -60, -275, -325,
    -209, -9, 165, 231, 175, 43, -88, -153, -133, -52, 38, 92, 91, 47, -10, -49,
    -55, -33, -2, 22, 28, 19, 4, -7, -10, -7, -2, 1, 2, 1, 0, 0,
};

}  // namespace amrwb
