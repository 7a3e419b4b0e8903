// Rate-constrained motion cost kernels, one member of each kind per H.264
// partition size: SAD plus costTable[bits(dx) + bits(dy)] of the vector's
// difference from its predictor (quarter samples).
//
// bits points at the centre entry of a bit-count table (entry d = length of
// the se(v) code of d); costTable holds 1024 16-bit entries lambda x b. Both
// belong to the motion estimator that calls: several encoders in one
// process each pass their own.
//
// Pattern kernels read candidate (cx, cy) at ref0 + (cx >> 2) + (cy >> 2) x
// pitch (arithmetic shifts), accept a point only when strictly cheaper than
// minCost, and return the index of the accepted point (the cheapest, the
// earliest among equals) or -1 with the four in-out values unchanged. They
// check no bounds: the caller keeps every point inside the padded plane.
#pragma once
#include <cstdint>

// Diamond (4 points, index i opposite 3 - i) and hexagon (6 points, i
// opposite (i + 3) mod 6), quarter-sample offsets before scaling by step.
extern const int diamondOffsetX[4], diamondOffsetY[4];
extern const int hexagonOffsetX[6], hexagonOffsetY[6];

using KV_ComputeCost = int (*)(const uint8_t* block, const uint8_t* candidate, int pitch, int mvx, int mvy, int predX,
                               int predY, int* mvCost, const uint16_t* costTable, const int* bits);
using KV_FindMmv = int (*)(const uint8_t* block, const uint8_t* ref0, int pitch, int* mvx, int* mvy, int predX,
                           int predY, int* minCost, const uint16_t* costTable, int* minMvCost, const int* bits);
using KV_FindStepMmv = int (*)(const uint8_t* block, const uint8_t* ref0, int pitch, int* mvx, int* mvy, int predX,
                               int predY, int* minCost, const uint16_t* costTable, int* minMvCost, int step,
                               const int* bits);

#define KV_MOTION_COST_MEMBERS(W, H)                                                                                 \
    int compute_cost_##W##_##H##_c(const uint8_t* block, const uint8_t* candidate, int pitch, int mvx, int mvy,    \
                                   int predX, int predY, int* mvCost, const uint16_t* costTable, const int* bits);   \
    int find_mmv_##W##_##H##_c(const uint8_t* block, const uint8_t* ref0, int pitch, int* mvx, int* mvy, int predX, \
                               int predY, int* minCost, const uint16_t* costTable, int* minMvCost, const int* bits); \
    int find_2_mmv_##W##_##H##_c(const uint8_t* block, const uint8_t* ref0, int pitch, int* mvx, int* mvy,          \
                                 int predX, int predY, int* minCost, const uint16_t* costTable, int* minMvCost,      \
                                 int step, const int* bits);                                                         \
    int find_hex_mmv_##W##_##H##_c(const uint8_t* block, const uint8_t* ref0, int pitch, int* mvx, int* mvy,        \
                                   int predX, int predY, int* minCost, const uint16_t* costTable, int* minMvCost,    \
                                   int step, const int* bits);

KV_MOTION_COST_MEMBERS(16, 16)
KV_MOTION_COST_MEMBERS(16, 8)
KV_MOTION_COST_MEMBERS(8, 16)
KV_MOTION_COST_MEMBERS(8, 8)
KV_MOTION_COST_MEMBERS(8, 4)
KV_MOTION_COST_MEMBERS(4, 8)
KV_MOTION_COST_MEMBERS(4, 4)
#undef KV_MOTION_COST_MEMBERS

// The four members of one partition, by mode 1..7 (16x16, 16x8, 8x16, 8x8,
// 8x4, 4x8, 4x4).
struct KV_MotionCostKernels {
    KV_ComputeCost cost;
    KV_FindMmv smallDiamond;
    KV_FindStepMmv diamond;
    KV_FindStepMmv hexagon;
};
const KV_MotionCostKernels& KV_motionCostKernels(int mode);
