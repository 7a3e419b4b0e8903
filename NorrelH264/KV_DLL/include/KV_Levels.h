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
    int maxBitRate;       /* MaxBR, units of KV_CPB_BR_NAL_FACTOR bit/s */
    int maxCpbSize;       /* MaxCPB, units of KV_CPB_BR_NAL_FACTOR bits */
} KV_LevelLimits;

#define KV_LEVEL_COUNT 15

/* Each row allows at least what the row before it allows, so the last row
   bounds every stream the library takes. Level 4.2 keeps the limits of 4.1
   for rate and frame size; there is no 1b. The bit rate and buffer bounds
   are MaxBR and MaxCPB of Table A-1: a level is chosen for the stream's
   rate as well as for its pictures. */
static const KV_LevelLimits KV_levelTable[KV_LEVEL_COUNT] = {
    {10, 1485, 99, 64, 64, 175},              {11, 3000, 396, 128, 192, 500},
    {12, 6000, 396, 128, 384, 1000},          {13, 11880, 396, 128, 768, 2000},
    {20, 11880, 396, 128, 2000, 2000},        {21, 19800, 792, 256, 4000, 4000},
    {22, 20250, 1620, 256, 4000, 4000},       {30, 40500, 1620, 256, 10000, 10000},
    {31, 108000, 3600, 512, 14000, 14000},    {32, 216000, 5120, 512, 20000, 20000},
    {40, 245760, 8192, 512, 20000, 25000},    {41, 245760, 8192, 512, 50000, 62500},
    {42, 491520, 8192, 512, 50000, 62500},    {50, 589824, 22080, 512, 135000, 135000},
    {51, 983040, 36864, 512, 240000, 240000},
};

/* cpbBrNalFactor of ITU-T H.264 Table A-2 for the profiles the library
   codes (Baseline, Main and Extended): the library writes NAL HRD
   parameters, and its bit rate is that of the whole NAL unit stream. */
#define KV_CPB_BR_NAL_FACTOR 1200

/* The HRD parameters state the rate in units of 64 bit/s and the buffer in
   units of 1024 bits (bit_rate_scale 0, cpb_size_scale 6), both rounded
   up: what a level must hold is the rounded value. */
static inline int64_t KV_StatedBitRate(int64_t bitRate) { return (bitRate + 63) / 64 * 64; }
static inline int64_t KV_StatedCpbSize(int64_t bits) { return (bits + 1023) / 1024 * 1024; }

/* 1 when the level's MaxBR and MaxCPB hold a stream of bitRate bit/s with
   a buffer of cpbSize bits, else 0. */
static inline int KV_LevelHoldsRate(const KV_LevelLimits* level, int64_t bitRate, int64_t cpbSize)
{
    return KV_StatedBitRate(bitRate) <= (int64_t)KV_CPB_BR_NAL_FACTOR * level->maxBitRate &&
           KV_StatedCpbSize(cpbSize) <= (int64_t)KV_CPB_BR_NAL_FACTOR * level->maxCpbSize;
}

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
