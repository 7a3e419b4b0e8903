// Default weighting matrices of ISO/IEC 14496-2 (clause 6.3.3, default
// intra and non-intra quantiser matrices), raster order.
#pragma once
#include <cstdint>

extern const int16_t JQ_defaultIntraMatrix[64];
extern const int16_t JQ_defaultInterMatrix[64];
