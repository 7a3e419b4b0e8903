// Constant tables of the arithmetic coder (ITU-T H.264 clause 9.3): the
// context initialisation pairs (m, n) of Tables 9-12 to 9-33 by ctxIdx and
// laid out in the writer's two context sets, rangeTabLPS (Table 9-44) and
// the state transitions transIdxLPS / transIdxMPS (Table 9-45).
#pragma once
#include <cstdint>

struct KV_CabacInit {
    int32_t m;
    int32_t n;
};

// ctxIdx 0..398 (frame and field coding of 4:2:0 residuals).
constexpr int KV_CABAC_CTXIDX_COUNT = 399;
constexpr int KV_MOTION_CONTEXT_COUNT = 42;
constexpr int KV_TEXTURE_CONTEXT_COUNT = 388;

// Column 0: I slices; columns 1..3: P slices with cabac_init_idc 0, 1, 2.
// KV_cabacInitColumn: KV_CABAC_CTXIDX_COUNT pairs by ctxIdx; entries a
// column does not use carry (0, 64).
const KV_CabacInit* KV_cabacInitColumn(int column);
// The same pairs in the writer's context sets (see KV_Cabac.h for the
// layout): KV_MOTION_CONTEXT_COUNT and KV_TEXTURE_CONTEXT_COUNT pairs;
// entries that no bin selects carry (0, 64).
const KV_CabacInit* KV_motionInfoInit(int column);
const KV_CabacInit* KV_textureInfoInit(int column);

// Standard ctxIdx behind an entry of the two sets for I (sliceIsP 0) or P
// slices; -1 for an entry that is present and never used.
int KV_motionInfoCtxIdx(int sliceIsP, int index);
int KV_textureInfoCtxIdx(int index);

extern const uint8_t KV_rangeTabLPS[64][4];
extern const uint8_t KV_transIdxLPS[64];
extern const uint8_t KV_transIdxMPS[64];
