// SSE2 members of the run-level conversion: one vector compare finds the
// nonzero levels (none, the common case, ends the block at once), and only
// those are visited.
#include <emmintrin.h>

#include "KV_RunLevel.h"

namespace {

inline int16_t wrap16(int v) { return static_cast<int16_t>(static_cast<uint16_t>(v)); }

// A scan order as two byte tables: the scan positions of a set of elements
// 0..7 (first table) or 8..15 (second), so that the mask of nonzero elements
// turns into the mask of nonzero scan positions with two look-ups.
struct ScanMasks {
    explicit ScanMasks(const uint8_t* scan) {
        for (int half = 0; half < 2; ++half)
            for (unsigned set = 0; set < 256; ++set) {
                uint16_t positions = 0;
                for (int p = 0; p < 16; ++p) {
                    const int element = scan[p] - 8 * half;
                    if (element >= 0 && element < 8 && (set >> element & 1u))
                        positions |= static_cast<uint16_t>(1u << p);
                }
                byHalf[half][set] = positions;
            }
    }
    unsigned positions(unsigned elements) const { return byHalf[0][elements & 0xFF] | byHalf[1][elements >> 8]; }
    uint16_t byHalf[2][256];
};

const ScanMasks frameMasks(KV_frameScan4x4);
const ScanMasks fieldMasks(KV_fieldScan4x4);

// The plain conversion's result from a mask of the nonzero magnitudes: one
// vector compare finds them, and only they are visited, in scan order.
int runLevelByMask(const uint8_t* scan, const ScanMasks& masks, int first, const int16_t* coef,
                   const int16_t* magnitude, int* cost, int16_t* levels, int16_t* runs) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(magnitude));
    const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(magnitude + 8));
    const __m128i zeros = _mm_packs_epi16(_mm_cmpeq_epi16(lo, zero), _mm_cmpeq_epi16(hi, zero));
    const unsigned nonzero = ~static_cast<unsigned>(_mm_movemask_epi8(zeros)) & 0xFFFFu;  // by element
    if (nonzero == 0) {
        levels[0] = 0;
        return 0;
    }
    unsigned inScan = masks.positions(nonzero) & (0xFFFFu << first);  // by scan position
    int count = 0, blockCost = 0, previous = first - 1;
    while (inScan != 0) {
        const int p = __builtin_ctz(inScan);
        inScan &= inScan - 1;
        const int run = p - previous - 1;
        previous = p;
        const int element = scan[p];
        const int m = magnitude[element];
        blockCost += m == 1 ? KV_coefficientCostByRun[run] : 4095;
        levels[count] = coef[element] < 0 ? wrap16(-m) : static_cast<int16_t>(m);
        runs[count] = static_cast<int16_t>(run);
        ++count;
    }
    levels[count] = 0;
    *cost += blockCost;
    return count != 0;
}

}  // namespace

int vlc_sse(const int16_t* coef, const int16_t* magnitude, int* cost, int16_t* levels, int16_t* runs) {
    return runLevelByMask(KV_frameScan4x4, frameMasks, 0, coef, magnitude, cost, levels, runs);
}

int vlc_mbaff_sse(const int16_t* coef, const int16_t* magnitude, int* cost, int16_t* levels, int16_t* runs) {
    return runLevelByMask(KV_fieldScan4x4, fieldMasks, 0, coef, magnitude, cost, levels, runs);
}

int vlcAC_sse(const int16_t* coef, const int16_t* magnitude, int* cost, int16_t* levels, int16_t* runs) {
    return runLevelByMask(KV_frameScan4x4, frameMasks, 1, coef, magnitude, cost, levels, runs);
}

int vlcAC_mbaff_sse(const int16_t* coef, const int16_t* magnitude, int* cost, int16_t* levels, int16_t* runs) {
    return runLevelByMask(KV_fieldScan4x4, fieldMasks, 1, coef, magnitude, cost, levels, runs);
}
