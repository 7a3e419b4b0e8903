// ISF quantiser codebook, 46-bit stage 2, coefficients 9..11 (32 x 3): TS 26.190 clause 5.2.5
// (ISF split-VQ codebooks), in ISF units of 1/2.56 Hz as a decoder adds them.
// Values from an independent open-source decoder's table file (data only).
#include "WB_Tables.h"

namespace amrwb {

const int16_t kIsfStage2Sub4[32][3] = {
    {-79, -89, -4},
    {-171, 77, -211},
    {160, -193, 98},
    {120, -103, 323},
    {32, -22, -129},
    {72, 78, -268},
    {182, -76, -66},
    {309, 99, -145},
    {-229, -157, -84},
    {-383, 98, -71},
    {-90, -352, 12},
    {-284, -178, 178},
    {-65, -125, -166},
    {-87, -175, -351},
    {42, -198, -48},
    {154, -140, -243},
    {-77, 18, 108},
    {-39, 355, 91},
    {87, 8, 155},
    {-4, 158, 239},
    {128, 95, -54},
    {7, 246, -124},
    {258, 15, 89},
    {206, 216, 98},
    {-201, 9, 18},
    {-312, 233, 204},
    {-39, -174, 155},
    {-144, -9, 284},
    {-57, 70, -69},
    {-157, 187, 18},
    {54, -30, 23},
    {24, 135, 55},
};

}  // namespace amrwb
