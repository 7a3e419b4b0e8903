// Hadamard (SATD) distortion kernels, plain members.
#include "KV_Satd.h"

#include "KV_Transform.h"

namespace {

inline int16_t wrap16(int v) { return static_cast<int16_t>(v); }
inline int magnitude(int v) { return v < 0 ? -v : v; }

// Difference compact - picture of the 4x4 block at (column x, row y) of a
// compact block with pitch compactPitch, row by row.
void difference4x4(int16_t* d, const uint8_t* compact, int compactPitch, const uint8_t* picture, int pitch) {
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) d[4 * r + c] = static_cast<int16_t>(compact[r * compactPitch + c] - picture[r * pitch + c]);
}

int satdOfBlock(const uint8_t* compact, int compactPitch, const uint8_t* picture, int pitch) {
    int16_t d[16];
    difference4x4(d, compact, compactPitch, picture, pitch);
    return SATD4x4(d);
}

// A row of 4x4 blocks side by side in a compact block of the given pitch.
int satdRow(const uint8_t* compact, int compactPitch, const uint8_t* picture, int pitch, int blocks) {
    int sum = 0;
    for (int b = 0; b < blocks; ++b) sum += satdOfBlock(compact + 4 * b, compactPitch, picture + 4 * b, pitch);
    return sum;
}

// Sequency-ordered Hadamard butterfly on four values `step` apart, 16-bit.
inline void hadamard16Bit(int16_t* x, int step) {
    const int16_t s0 = wrap16(x[0] + x[3 * step]), s1 = wrap16(x[step] + x[2 * step]);
    const int16_t s2 = wrap16(x[step] - x[2 * step]), s3 = wrap16(x[0] - x[3 * step]);
    x[0] = wrap16(s0 + s1);
    x[step] = wrap16(s3 + s2);
    x[2 * step] = wrap16(s0 - s1);
    x[3 * step] = wrap16(s3 - s2);
}

}  // namespace

int SATD4x4(int16_t* difference) {
    for (int c = 0; c < 4; ++c) hadamard16Bit(difference + c, 4);  // vertical stage, written back
    int sum = 0;
    for (int r = 0; r < 4; ++r) {
        const int16_t* e = difference + 4 * r;
        const int16_t t0 = wrap16(e[0] + e[3]), t1 = wrap16(e[1] + e[2]);
        const int16_t t2 = wrap16(e[1] - e[2]), t3 = wrap16(e[0] - e[3]);
        sum += magnitude(t0 + t1) + magnitude(t0 - t1) + magnitude(t3 + t2) + magnitude(t3 - t2);
    }
    return sum >> 1;
}

int SATD(int16_t* difference, int16_t useHadamard) {
    if (useHadamard) return SATD4x4(difference);
    int sum = 0;
    for (int i = 0; i < 16; ++i) sum += magnitude(difference[i]);
    return sum;
}

int satd_4x4_c(const uint8_t* compact, const uint8_t* picture, int pitch) { return satdRow(compact, 4, picture, pitch, 1); }
int satd_4x8_c(const uint8_t* compact, const uint8_t* picture, int pitch) { return satdRow(compact, 8, picture, pitch, 2); }
int satd_4x16_c(const uint8_t* compact, const uint8_t* picture, int pitch) {
    return satdRow(compact, 16, picture, pitch, 4);
}
int satd_8x4_c(const uint8_t* compact, const uint8_t* picture, int pitch) {
    return satd_4x4_c(compact, picture, pitch) + satd_4x4_c(compact + 16, picture + 4 * pitch, pitch);
}
int satd_8x8_c(const uint8_t* compact, const uint8_t* picture, int pitch) {
    return satd_4x8_c(compact, picture, pitch) + satd_4x8_c(compact + 32, picture + 4 * pitch, pitch);
}
int satd_16x8_c(const uint8_t* compact, const uint8_t* picture, int pitch) {
    return satd_8x8_c(compact, picture, pitch) + satd_8x8_c(compact + 64, picture + 8 * pitch, pitch);
}
int satd_8x16_c(const uint8_t* compact, const uint8_t* picture, int pitch) {
    return satd_4x16_c(compact, picture, pitch) + satd_4x16_c(compact + 64, picture + 4 * pitch, pitch);
}
int satd_16x16_c(const uint8_t* compact, const uint8_t* picture, int pitch) {
    return satd_8x16_c(compact, picture, pitch) + satd_8x16_c(compact + 128, picture + 8 * pitch, pitch);
}

int satdMpr_c(const uint8_t* picture, int pitch, const uint8_t* prediction, int16_t useHadamard) {
    int16_t d[16];
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) d[4 * r + c] = static_cast<int16_t>(picture[r * pitch + c] - prediction[8 * r + c]);
    return SATD(d, useHadamard);
}

int fsad16x16_c(int16_t* blocks) {
    int sum = 0;
    for (int b = 0; b < 16; ++b) {
        int16_t* block = blocks + 16 * b;
        for (int r = 0; r < 4; ++r) hadamard16Bit(block + 4 * r, 1);  // along each row (horizontal u)
        for (int c = 0; c < 4; ++c) hadamard16Bit(block + c, 4);      // down each column (vertical v)
        // Magnitudes kept in 16 bits: -32768 stays -32768 (the plain member wraps).
        for (int i = 1; i < 16; ++i) sum += wrap16(magnitude(block[i]));
    }
    return sum;
}

int intra16x16Satd_c(const uint8_t* src, int srcPitch, const uint8_t* pred, int) {
    int16_t dcs[16];
    int cost = 0;
    for (int by = 0; by < 4; ++by) {
        for (int bx = 0; bx < 4; ++bx) {
            int16_t blk[16];
            for (int r = 0; r < 4; ++r)
                for (int c = 0; c < 4; ++c)
                    blk[4 * r + c] = static_cast<int16_t>(src[(4 * by + r) * srcPitch + 4 * bx + c] -
                                                          pred[(4 * by + r) * 16 + 4 * bx + c]);
            hadamard16_c(blk, 4);
            for (int i = 1; i < 16; ++i) cost += magnitude(blk[i]);
            dcs[bx * 4 + by] = static_cast<int16_t>(blk[0] / 4);
        }
    }
    hadamard16_c(dcs, 4);
    for (int i = 0; i < 16; ++i) cost += magnitude(dcs[i]);
    return cost;
}
