/* The levels the H.264 library codes, in the order of its level requests
   (0..14, levels 1 to 5.1): ITU-T H.264 Table A-1 as the library applies
   it. Shared with the host, which refuses a picture no level takes before
   it sets the library up and names the limit the picture breaks. */
#ifndef KV_LEVELS_H
#define KV_LEVELS_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* One row of the level table. */
typedef struct KV_LevelLimits {
    int level_idc;
    int maxMacroblocksPerSecond;
    int maxFrameSize;     /* macroblocks */
    int searchRangeLimit; /* vertical motion-vector range */
} KV_LevelLimits;

#define KV_LEVEL_COUNT 15

/* Each row allows at least what the row before it allows, so the last row
   bounds every picture the library takes. Level 4.2 keeps the limits of 4.1
   for rate and frame size; there is no 1b. */
static const KV_LevelLimits KV_levelTable[KV_LEVEL_COUNT] = {
    {10, 1485, 99, 64},      {11, 3000, 396, 128},    {12, 6000, 396, 128},     {13, 11880, 396, 128},
    {20, 11880, 396, 128},   {21, 19800, 792, 256},   {22, 20250, 1620, 256},   {30, 40500, 1620, 256},
    {31, 108000, 3600, 512}, {32, 216000, 5120, 512}, {40, 245760, 8192, 512},  {41, 245760, 8192, 512},
    {42, 491520, 8192, 512}, {50, 589824, 22080, 512}, {51, 983040, 36864, 512},
};

/* Pictures per second above which the library takes a picture at no level. */
#define KV_MAX_FRAME_RATE 172

/* 1 when a picture side of `macroblocks` fits the level, else 0: the
   standard bounds each side by the square root of 8 frames' worth of
   macroblocks, so a long thin picture needs a higher level than its area. */
static inline int KV_LevelSideFits(const KV_LevelLimits* level, int64_t macroblocks)
{
    return macroblocks * macroblocks <= 8 * (int64_t)level->maxFrameSize;
}

#ifdef __cplusplus
}
#endif

#endif /* KV_LEVELS_H */
