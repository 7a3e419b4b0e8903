// Frame layout of the nine speech modes: speech bits and parameter counts of
// TS 26.201 (frame structure) with their bit-order, width and homing tables.
#include "WB_Tables.h"

namespace amrwb {

const ModeLayout kModeLayouts[kModeCount] = {
    {132, 18, kBitOrderMode0, kParamWidthsMode0, kHomingParamsMode0},
    {177, 32, kBitOrderMode1, kParamWidthsMode1, kHomingParamsMode1},
    {253, 36, kBitOrderMode2, kParamWidthsMode2, kHomingParamsMode2},
    {285, 36, kBitOrderMode3, kParamWidthsMode3, kHomingParamsMode3},
    {317, 36, kBitOrderMode4, kParamWidthsMode4, kHomingParamsMode4},
    {365, 52, kBitOrderMode5, kParamWidthsMode5, kHomingParamsMode5},
    {397, 52, kBitOrderMode6, kParamWidthsMode6, kHomingParamsMode6},
    {461, 52, kBitOrderMode7, kParamWidthsMode7, kHomingParamsMode7},
    {477, 56, kBitOrderMode8, kParamWidthsMode8, kHomingParamsMode8},
};

}  // namespace amrwb
