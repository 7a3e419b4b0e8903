#include "KV_Tmpbuff.h"

#include <emmintrin.h>

#include <cstdlib>
#include <cstring>

#include "KV_ClipTables.h"
#include "KV_IntraPred.h"
#include "KV_KernelBinding.h"
#include "KV_LoopFilterTables.h"
#include "KV_PixelCopy.h"
#include "KV_Quant.h"
#include "KV_RunLevel.h"
#include "KV_Transform.h"

namespace {

// Decoding-order index of the 4x4 block at column x, row y (in blocks).
inline int decodingIndex(int x, int y) { return (y / 2) * 8 + (x / 2) * 4 + (y % 2) * 2 + (x % 2); }

}  // namespace

KV_Tmpbuff::KV_Tmpbuff(int width, bool cavlc)
    : m_width(width), m_cavlc(cavlc), m_lumaPitch(width + 32), m_chromaPitch(width / 2 + 16),
      m_chromaInputPitch(width / 2) {
    std::memset(m_ac, 0, sizeof m_ac);
    std::memset(m_dc, 0, sizeof m_dc);
}

void KV_Tmpbuff::init_qp(int qp, int pictureType) {
    m_type = pictureType;
    m_qp = qp;
    m_qpDiv6 = qp / 6;
    m_qpMod6 = qp % 6;
    m_qbits = 15 + m_qpDiv6;
    m_f = (1 << m_qbits) / (pictureType == 0 ? 3 : 6);
    m_qpc = KV_chromaQpTable[qp];
    m_qpcDiv6 = m_qpc / 6;
    m_qpcMod6 = m_qpc % 6;
    m_qbitsC = 15 + m_qpcDiv6;
    m_fC = (1 << m_qbitsC) / (pictureType == 0 ? 3 : 6);
}

void KV_Tmpbuff::init_mb(KV_Macroblock* mb) {
    m_mb = mb;
    m_set = 0;
    m_fieldScan = false;
    m_lumaPitch = m_width + 32;
    m_chromaPitch = m_width / 2 + 16;
}

void KV_Tmpbuff::init_mb_MBAFF(int field, int top, KV_Macroblock* mb) {
    m_mb = mb;
    m_set = top ? 0 : 1;
    m_fieldScan = field != 0;
    m_lumaPitch = (m_width + 32) << (field ? 1 : 0);
    m_chromaPitch = (m_width / 2 + 16) << (field ? 1 : 0);
}

void KV_Tmpbuff::clampLevels(int16_t* levels) const {
    if (!m_cavlc) return;
    const __m128i limit = _mm_set1_epi16(kMaxCavlcLevel);
    __m128i* v = reinterpret_cast<__m128i*>(levels);
    _mm_storeu_si128(v, _mm_min_epi16(_mm_loadu_si128(v), limit));
    _mm_storeu_si128(v + 1, _mm_min_epi16(_mm_loadu_si128(v + 1), limit));
}

int KV_Tmpbuff::dct_luma(int x, int y, const uint8_t* src, uint8_t* rec, int* cost) {
    alignas(16) int16_t coef[16];
    alignas(16) int16_t levels[16];
    const KV_KernelTable& k = KV_boundKernels;
    uint8_t* pred = m_mpr + y * 16 + x;
    k.forwardQuantize4x4(coef, levels, src + y * 16 + x, 16, pred, quantizeScale[m_qpMod6], m_f, m_qbits);
    clampLevels(levels);
    KV_LevelRun& out = m_ac[m_set][(y / 8) * 2 + x / 8][((y / 4) % 2) * 2 + (x / 4) % 2];
    const int any = (m_fieldScan ? k.vlc_mbaff : k.vlc)(coef, levels, cost, out.levels, out.runs);
    uint8_t* dst = rec + y * m_lumaPitch + x;
    if (!any) {
        // No level: the dequantised block is zero, its inverse transform
        // rounds to zero, and the reconstruction is the prediction itself.
        for (int row = 0; row < 4; ++row) std::memcpy(dst + row * m_lumaPitch, pred + 16 * row, 4);
        return 0;
    }
    k.dequantize(coef, levels, dequantizeScale[m_qpMod6], m_qpDiv6);
    k.reconst16(dst, m_lumaPitch, coef, pred);
    m_mb->codedLumaMask |= 1u << ((y / 4) * 4 + x / 4);
    return any;
}

int KV_Tmpbuff::intrapred_luma(int block, uint8_t* rec, const uint8_t* src, int leftMode, int upMode, int upRight,
                               int modeCost, int* cbp) {
    const int x = (block & 4) * 2 + (block & 1) * 4;
    const int y = (block & 8) + (block & 2) * 2;
    const uint8_t* s = src + y * 16 + x;
    const uint8_t* r = rec + y * m_lumaPitch + x;
    const int p = m_lumaPitch;
    const bool up = upMode >= 0, left = leftMode >= 0, ur = upRight >= 0;
    const int predicted = (up && left) ? (leftMode < upMode ? leftMode : upMode) : 2;
    auto extra = [&](int m) { return m == predicted ? 0 : modeCost; };

    // All predictions come from one pass over the neighbours; the modes are
    // then weighed in the order that settles ties.
    alignas(16) uint8_t preds[9][16];
    int sads[9];
    KV_boundKernels.intra4x4Predictions(s, 16, r, p, up, left, ur, preds, sads);
    int best = 1048576, bestMode = 2;
    auto consider = [&](int m) {
        const int c = sads[m] + extra(m);
        if (c < best) {
            best = c;
            bestMode = m;
        }
    };
    if (up) consider(0);
    if (left) consider(1);
    consider(2);
    if (up) consider(3);
    if (up && left) {
        consider(4);
        consider(5);
        consider(6);
    }
    if (up) consider(7);
    if (left) consider(8);

    uint8_t* pred = m_mpr + y * 16 + x;
    for (int row = 0; row < 4; ++row) std::memcpy(pred + 16 * row, preds[bestMode] + 4 * row, 4);
    int cost = 0;
    if (dct_luma(x, y, src, rec, &cost)) *cbp |= 1 << (block / 4);
    m_mb->setIntraPredMode(block, static_cast<signed char>(bestMode), static_cast<signed char>(predicted));
    return best;
}

int KV_Tmpbuff::Mode_Decision_for_Intra4x4Macroblock(KV_Macroblock* mb, int cost24, int cost2, int* cost, int bound,
                                                     const uint8_t* src, uint8_t* rec) {
    signed char leftModes[4], upModes[5];
    mb->getSurroundingIntra4x4PredModes(leftModes, upModes);
    int cbp = 0;
    int total = cost24;
    for (int block = 0; block < 16; ++block) {
        const int bx = ((block & 4) >> 1) + (block & 1);
        const int by = ((block & 8) >> 2) + ((block & 2) >> 1);
        const int leftMode = bx > 0 ? mb->intraPredModes[decodingIndex(bx - 1, by)] : leftModes[by];
        const int upMode = by > 0 ? mb->intraPredModes[decodingIndex(bx, by - 1)] : upModes[bx];
        int upRight;
        switch (block) {
            case 3: case 7: case 11: case 13: case 15: upRight = -1; break;
            case 5: upRight = upModes[4]; break;
            case 0: case 1: case 4: upRight = upModes[bx + 1 < 4 ? bx + 1 : 3]; break;
            default: upRight = 0; break;
        }
        total += intrapred_luma(block, rec, src, leftMode, upMode, upRight, cost2, &cbp);
        // No block costs less than nothing (the mode cost is not negative), so
        // once the sum passes the bound the macroblock cannot be chosen: the
        // caller then codes it otherwise, rewriting everything this wrote.
        if (total > bound && cost2 >= 0) break;
    }
    *cost = total;
    return cbp;
}

void KV_Tmpbuff::intrapred_luma_16x16(const uint8_t* rec, bool left, bool up) {
    const int p = m_lumaPitch;
    const uint8_t* above = rec - p;
    m_i16Available[0] = up;
    m_i16Available[1] = left;
    m_i16Available[2] = true;
    m_i16Available[3] = up && left;
    int sumUp = 0, sumLeft = 0;
    for (int i = 0; i < 16; ++i) {
        if (up) sumUp += above[i];
        if (left) sumLeft += rec[i * p - 1];
    }
    const int dc = (up && left) ? (sumUp + sumLeft + 16) >> 5
                   : up         ? (sumUp + 8) >> 4
                   : left       ? (sumLeft + 8) >> 4
                                : 128;
    for (int y = 0; y < 16; ++y) {
        if (up) std::memcpy(m_i16Pred[0] + y * 16, above, 16);
        if (left) std::memset(m_i16Pred[1] + y * 16, rec[y * p - 1], 16);
    }
    std::memset(m_i16Pred[2], dc, 256);
    if (up && left) {
        int h = 0, v = 0;
        for (int i = 0; i < 8; ++i) {
            h += (i + 1) * (above[8 + i] - above[6 - i]);
            v += (i + 1) * (rec[(8 + i) * p - 1] - rec[(6 - i) * p - 1]);
        }
        const int b = (5 * h + 32) >> 6;
        const int c = (5 * v + 32) >> 6;
        const int a = 16 * (rec[15 * p - 1] + above[15]);
        KV_boundKernels.planePredict16x16(m_i16Pred[3], a, b, c);
    }
}

int KV_Tmpbuff::find_sad_16x16(int* mode, const uint8_t* src, bool left, bool up, int bound) {
    int best = 999999;
    *mode = 2;
    // A halved measure below bound is a measure below twice the bound; a mode
    // must also beat the best so far. Measures that cannot do either are cut
    // short (the kernel then answers at or above the limit).
    const long long twice = 2LL * bound;
    const int measureBound = twice > 0x7FFFFFFF ? 0x7FFFFFFF : (twice < 0 ? 0 : static_cast<int>(twice));
    for (int m = 0; m < 4; ++m) {
        if ((m == 0 && !up) || (m == 1 && !left) || (m == 3 && !(up && left))) continue;
        const int limit = best < measureBound ? best : measureBound;
        const int cost = KV_boundKernels.intra16x16Satd(src, 16, m_i16Pred[m], limit);
        if (cost < best) {
            best = cost;
            *mode = m;
        }
    }
    return best / 2;
}

int KV_Tmpbuff::find_sad_16x16_fast(int* mode, const uint8_t* src, bool left, bool up) {
    int best = 999999;
    *mode = 2;
    for (int m = 0; m < 4; ++m) {
        if ((m == 0 && !up) || (m == 1 && !left) || (m == 3 && !(up && left))) continue;
        // The 4x4 block sums stand for the DC terms; the SAD without the mean
        // difference for the rest.
        alignas(16) int16_t sums[16];
        setm4_c(sums, src, 16, m_i16Pred[m]);
        int cost = 0, total = 0;
        for (int i = 0; i < 16; ++i) {
            cost += std::abs(sums[i]);
            total += sums[i];
        }
        cost += KV_boundKernels.sad16x16minusdc(src, 16, m_i16Pred[m], 16, (total + 128) >> 8);
        if (cost < best) {
            best = cost;
            *mode = m;
        }
    }
    return best / 2;
}

int KV_Tmpbuff::dct_luma_16x16(int mode, const uint8_t* src, uint8_t* rec) {
    const KV_KernelTable& k = KV_boundKernels;
    std::memcpy(m_mpr, m_i16Pred[mode], 256);
    alignas(16) int16_t coef[16][16];  // [4 * bx + by][coefficient]
    alignas(16) int16_t dc[16];
    for (int by = 0; by < 4; ++by) {
        for (int bx = 0; bx < 4; ++bx) {
            int16_t* c = coef[4 * bx + by];
            k.setm7(c, src + by * 64 + bx * 4, m_mpr + by * 64 + bx * 4, 16);
            k.itrans16(c);
            dc[4 * bx + by] = c[0];
        }
    }
    k.itrans16_dc(dc);
    // Luma DC: twice the offset at half the scale (clause 8.5.10's extra factor).
    alignas(16) int16_t dcMagnitude[16];
    alignas(16) int16_t dcLevels[16];
    for (int i = 0; i < 16; ++i) {
        int level = (std::abs(dc[i]) * quantizeScale[m_qpMod6][0] + 2 * m_f) >> (m_qbits + 1);
        if (m_cavlc && level > kMaxCavlcLevel) level = kMaxCavlcLevel;
        dcMagnitude[i] = static_cast<int16_t>(level);
        dcLevels[i] = static_cast<int16_t>(dc[i] < 0 ? -level : level);
    }
    int dummyCost = 0;
    KV_LevelRun& dcOut = m_dc[m_set][0];
    (m_fieldScan ? k.vlc_mbaff : k.vlc)(dc, dcMagnitude, &dummyCost, dcOut.levels, dcOut.runs);
    k.hadamard16(dcLevels, 4);
    int dcRecon[16];
    for (int i = 0; i < 16; ++i)
        dcRecon[i] = ((dcLevels[i] * dequantizeScale[m_qpMod6][0]) * (1 << m_qpDiv6) + 2) >> 2;

    int anyAc = 0;
    for (int by = 0; by < 4; ++by) {
        for (int bx = 0; bx < 4; ++bx) {
            int16_t* c = coef[4 * bx + by];
            alignas(16) int16_t levels[16];
            k.quantize(levels, c, quantizeScale[m_qpMod6], m_f, m_qbits);
            levels[0] = 0;
            clampLevels(levels);
            KV_LevelRun& out = m_ac[m_set][(by / 2) * 2 + bx / 2][(by % 2) * 2 + bx % 2];
            int cost = 0;
            if ((m_fieldScan ? vlcAC_mbaff_sse : vlcAC_sse)(c, levels, &cost, out.levels, out.runs)) {
                anyAc = 1;
                m_mb->codedLumaMask |= 1u << (by * 4 + bx);
            }
            dequantizeAC_mmx(c, levels, m_qpMod6, m_qpDiv6);
            c[0] = static_cast<int16_t>(dcRecon[4 * bx + by]);
            k.reconst16(rec + by * 4 * m_lumaPitch + bx * 4, m_lumaPitch, c, m_mpr + by * 64 + bx * 4);
        }
    }
    return anyAc ? 15 : 0;
}

void KV_Tmpbuff::intrapred_luma_16x16_overscan(uint8_t* rec, bool left, bool up, int mode) {
    intrapred_luma_16x16(rec, left, up);
    const uint8_t* pred = m_i16Pred[mode == 2 ? 2 : mode];
    for (int y = 0; y < 16; ++y) std::memcpy(rec + y * m_lumaPitch, pred + y * 16, 16);
    m_dc[m_set][0].levels[0] = 0;
    m_dc[m_set][0].runs[0] = 0;
}

void KV_Tmpbuff::predictions_chroma(bool up, bool left, const uint8_t* rec, int component) {
    const int p = m_chromaPitch;
    const uint8_t* above = rec - p;
    uint8_t (*out)[64] = m_chromaPred[component];
    m_chromaAvailable[0] = true;
    m_chromaAvailable[1] = left;
    m_chromaAvailable[2] = up;
    m_chromaAvailable[3] = up && left;
    int su0 = 0, su1 = 0, sl0 = 0, sl1 = 0;
    for (int i = 0; i < 4; ++i) {
        if (up) {
            su0 += above[i];
            su1 += above[4 + i];
        }
        if (left) {
            sl0 += rec[i * p - 1];
            sl1 += rec[(4 + i) * p - 1];
        }
    }
    int v0, v1, v2, v3;
    if (up && left) {
        v0 = (su0 + sl0 + 4) >> 3;
        v1 = (su1 + 2) >> 2;
        v2 = (sl1 + 2) >> 2;
        v3 = (su1 + sl1 + 4) >> 3;
    } else if (up) {
        v0 = v2 = (su0 + 2) >> 2;
        v1 = v3 = (su1 + 2) >> 2;
    } else if (left) {
        v0 = v1 = (sl0 + 2) >> 2;
        v2 = v3 = (sl1 + 2) >> 2;
    } else {
        v0 = v1 = v2 = v3 = 128;
    }
    KV_boundKernels.set_mpr(out[0], v0, v1, v2, v3);
    for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 8; ++x) {
            if (left) out[1][y * 8 + x] = rec[y * p - 1];
            if (up) out[2][y * 8 + x] = above[x];
        }
    }
    if (up && left) {
        int h = 0, v = 0;
        for (int i = 0; i < 4; ++i) {
            h += (i + 1) * (above[4 + i] - above[2 - i]);
            v += (i + 1) * (rec[(4 + i) * p - 1] - rec[(2 - i) * p - 1]);
        }
        const int b = (17 * h + 16) >> 5;
        const int c = (17 * v + 16) >> 5;
        const int a = 16 * (rec[7 * p - 1] + above[7]);
        KV_boundKernels.planePredict8x8(out[3], a, b, c);
    }
}

void KV_Tmpbuff::predictions_chroma_overscan(bool up, bool left, uint8_t* rec, int mode) {
    predictions_chroma(up, left, rec, 0);
    const int index = mode == 2 ? 2 : (mode == 1 ? 1 : 0);
    for (int y = 0; y < 8; ++y) std::memcpy(rec + y * m_chromaPitch, m_chromaPred[0][index] + y * 8, 8);
}

int KV_Tmpbuff::setDiff_cr(const uint8_t* srcU, const uint8_t* srcV, int mode) const {
    return KV_boundKernels.sad8x8(m_chromaPred[0][mode], srcU, m_chromaInputPitch) +
           KV_boundKernels.sad8x8(m_chromaPred[1][mode], srcV, m_chromaInputPitch);
}

void KV_Tmpbuff::useChromaIntraPrediction(int component, int mode) {
    for (int y = 0; y < 8; ++y) std::memcpy(m_mpr + y * 16, m_chromaPred[component][mode] + y * 8, 8);
}

int KV_Tmpbuff::preQuantifDequantif(const uint8_t* src, int x, int y, int* cost, int, uint8_t* rec) {
    return dct_luma(x, y, src, rec, cost);
}

int KV_Tmpbuff::setM7imgUV(uint8_t* rec, const uint8_t* src, int* chromaCbp, int component) {
    const KV_KernelTable& k = KV_boundKernels;
    alignas(16) int16_t coef[4][16];  // blocks (0,0), (1,0), (0,1), (1,1)
    for (int b = 0; b < 4; ++b) {
        const int x = (b & 1) * 4, y = (b >> 1) * 4;
        k.setm7(coef[b], src + y * m_chromaInputPitch + x, m_mpr + y * 16 + x, m_chromaInputPitch);
        k.itrans16(coef[b]);
    }
    const int16_t originalDc[4] = {coef[0][0], coef[1][0], coef[2][0], coef[3][0]};
    KV_LevelRun& dcOut = m_dc[m_set][1 + component];
    int anyDc = transVlcDCchroma_opt_c(&coef[0][0], dcOut.levels, dcOut.runs, quantizeScale[m_qpcMod6][0], m_fC,
                                       m_qbitsC + 1, dequantizeScale[m_qpcMod6][0], m_qpcDiv6);
    bool tooLarge = false;
    for (int i = 0; i < 4 && dcOut.levels[i] != 0; ++i)
        if (std::abs(dcOut.levels[i]) > kMaxCavlcLevel) tooLarge = true;
    if (m_cavlc && tooLarge) {
        // Redo the DC path with limited levels so that what is sent is what is reconstructed.
        int16_t t[4];
        const int a = originalDc[0], b = originalDc[1], c = originalDc[2], d = originalDc[3];
        const int f[4] = {a + b + c + d, a - b + c - d, a + b - c - d, a - b - c + d};
        int n = 0, run = 0;
        anyDc = 0;
        for (int i = 0; i < 4; ++i) {
            int level = (std::abs(f[i]) * quantizeScale[m_qpcMod6][0] + 2 * m_fC) >> (m_qbitsC + 1);
            if (level > kMaxCavlcLevel) level = kMaxCavlcLevel;
            const int s = f[i] < 0 ? -level : level;
            t[i] = static_cast<int16_t>(s * dequantizeScale[m_qpcMod6][0] * (1 << m_qpcDiv6));
            if (level) {
                dcOut.levels[n] = static_cast<int16_t>(s);
                dcOut.runs[n] = static_cast<int16_t>(run);
                ++n;
                run = 0;
                anyDc = 1;
            } else {
                ++run;
            }
        }
        dcOut.levels[n] = 0;
        coef[0][0] = static_cast<int16_t>((t[0] + t[1] + t[2] + t[3]) >> 1);
        coef[1][0] = static_cast<int16_t>((t[0] - t[1] + t[2] - t[3]) >> 1);
        coef[2][0] = static_cast<int16_t>((t[0] + t[1] - t[2] - t[3]) >> 1);
        coef[3][0] = static_cast<int16_t>((t[0] - t[1] - t[2] + t[3]) >> 1);
    }
    int cbp = anyDc ? 1 : 0;
    if (anyDc) m_mb->codedLumaMask |= 0xFu << (16 + 4 * component);

    int cost = 0, anyAc = 0;
    for (int b = 0; b < 4; ++b) {
        alignas(16) int16_t levels[16];
        k.quantize(levels, coef[b], quantizeScale[m_qpcMod6], m_fC, m_qbitsC);
        levels[0] = 0;
        clampLevels(levels);
        KV_LevelRun& out = m_ac[m_set][4 + component][b];
        if ((m_fieldScan ? vlcAC_mbaff_sse : vlcAC_sse)(coef[b], levels, &cost, out.levels, out.runs)) anyAc = 1;
        dequantizeAC_mmx(coef[b], levels, m_qpcMod6, m_qpcDiv6);
    }
    for (int b = 0; b < 4; ++b) {
        const int x = (b & 1) * 4, y = (b >> 1) * 4;
        if (cost >= 4) {
            k.reconst16(rec + y * m_chromaPitch + x, m_chromaPitch, coef[b], m_mpr + y * 16 + x);
        } else {
            m_ac[m_set][4 + component][b].levels[0] = 0;
            k.reconst16DC(rec + y * m_chromaPitch + x, m_chromaPitch, coef[b][0], m_mpr + y * 16 + x);
        }
    }
    if (cost >= 4 && anyAc) cbp = 2;
    if (cbp > *chromaCbp) *chromaCbp = cbp;
    return *chromaCbp;
}
