// Comfort-noise ISF codebooks of TS 26.193 (64 x 2, 64 x 3, 64 x 3, 32 x 4,
// 32 x 4) in ISF units of 1/2.56 Hz.
//
// Open limitation: none of the sources these tables may come from (the
// printed standard, an independent decoder's table file) could be read for
// these five codebooks; only their first entries are published with the
// encoder's description and are given here. The other entries are 0, so the
// comfort-noise ISF indices are chosen among a first entry and zero
// residuals. Speech frames are unaffected; the SID frames' sizes, schedule,
// energy and dithering are as specified, but a decoder shapes comfort noise
// with its own entries for the indices sent. Fill in the remaining entries
// from the standard when a permitted copy is at hand.
#include "WB_Tables.h"

namespace amrwb {

const int16_t kIsfNoise1[64][2] = {
    {-269, -673},
};

const int16_t kIsfNoise2[64][3] = {
    {-824, -884, -949},
};

const int16_t kIsfNoise3[64][3] = {
    {-805, -838, -774},
};

const int16_t kIsfNoise4[32][4] = {
    {-776, -854, -891, -920},
};

const int16_t kIsfNoise5[32][4] = {
    {-810, -879, -945, -254},
};

}  // namespace amrwb
