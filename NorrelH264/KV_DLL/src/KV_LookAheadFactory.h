// The engine's look-ahead: an LA_Filter built from the checked record.
#pragma once
#include "KV_EngineSeams.h"
#include "LA_Types.h"

// Fills the look-ahead parameter record from the encoding parameters.
void KV_FillLookAheadParameters(const KV_EncodingParams& params, bool doubleEncoding,
                                _LA_MotionFilterParameter* out);
// Builds and initialises the look-ahead; null when its set-up fails.
std::unique_ptr<KV_LookAheadPort> KV_CreateLookAhead(const KV_EncodingParams& params, bool doubleEncoding);
