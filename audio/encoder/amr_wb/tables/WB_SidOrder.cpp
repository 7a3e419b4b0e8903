// Bit order of the comfort-noise (SID) frame: TS 26.201 (SID frame
// structure): the five ISF indices, the energy index and the dithering flag,
// each most significant bit first, in parameter order.
#include "WB_Tables.h"

namespace amrwb {

const BitOrderEntry kBitOrderSid[kSidBits] = {
    {0, 32}, {0, 16}, {0, 8}, {0, 4}, {0, 2}, {0, 1}, {1, 32}, {1, 16},
    {1, 8}, {1, 4}, {1, 2}, {1, 1}, {2, 32}, {2, 16}, {2, 8}, {2, 4},
    {2, 2}, {2, 1}, {3, 16}, {3, 8}, {3, 4}, {3, 2}, {3, 1}, {4, 16},
    {4, 8}, {4, 4}, {4, 2}, {4, 1}, {5, 32}, {5, 16}, {5, 8}, {5, 4},
    {5, 2}, {5, 1}, {6, 1},
};

const int16_t kParamWidthsSid[7] = {6, 6, 6, 5, 5, 6, 1};

}  // namespace amrwb
