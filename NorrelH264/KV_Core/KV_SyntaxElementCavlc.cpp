#include "KV_SyntaxElementCavlc.h"

#include <cstdlib>

#include "KV_Bitstream.h"
#include "KV_CavlcTables.h"
#include "KV_Macroblock.h"

void KV_EncodingEnvironmentCavlc::uvlc_start_encoding() { m_startPos = KV_Bitstream__getBytePos(m_bitstream); }

int KV_EncodingEnvironmentCavlc::uvlc_done_encoding() {
    KV_Bitstream__SODBtoRBSP(m_bitstream);
    return KV_Bitstream__getBytePos(m_bitstream) - m_startPos;
}

KV_SyntaxElementCavlc::KV_SyntaxElementCavlc(KV_Bitstream* bitstream, signed char** rows)
    : KV_SyntaxElementCore(bitstream, rows), m_env(bitstream) {}

void KV_SyntaxElementCavlc::initSlice(KV_FrameType, int) { m_skipRun = 0; }

void KV_SyntaxElementCavlc::startEncodingSliceData() { m_env.uvlc_start_encoding(); }

int KV_SyntaxElementCavlc::stopEncodingSliceData(int) {
    if (m_skipRun > 0) writeMB_skip(1);
    return m_env.uvlc_done_encoding();
}

void KV_SyntaxElementCavlc::writeMB_type(int v, KV_FrameType type) {
    KV_Bitstream__ue_v(m_bitstream, static_cast<unsigned>(type == 1 ? v - 1 : v));
}

void KV_SyntaxElementCavlc::writeB8_type(int subMbType) { KV_Bitstream__ue_v(m_bitstream, static_cast<unsigned>(subMbType)); }

void KV_SyntaxElementCavlc::writeMB_skip(int v) {
    if (v == 0) {
        ++m_skipRun;
        return;
    }
    KV_Bitstream__ue_v(m_bitstream, static_cast<unsigned>(m_skipRun));
    m_skipRun = 0;
}

void KV_SyntaxElementCavlc::writeMB_field_decoding_flag(int flag) { KV_Bitstream__u_1(m_bitstream, flag ? 1u : 0u); }

void KV_SyntaxElementCavlc::writeIntraPredMode(const signed char codedModes[16]) {
    for (int i = 0; i < 16; ++i) {
        if (codedModes[i] < 0)
            KV_Bitstream__u_1(m_bitstream, 1);
        else
            KV_Bitstream__u_v(m_bitstream, 4, static_cast<uint32_t>(codedModes[i]));  // 0 then three bits
    }
}

void KV_SyntaxElementCavlc::writeCIPredMode(int mode) { KV_Bitstream__ue_v(m_bitstream, static_cast<unsigned>(mode)); }

void KV_SyntaxElementCavlc::writeMVD(int, int, int mvd, int) { KV_Bitstream__se_v(m_bitstream, mvd); }

void KV_SyntaxElementCavlc::writeRefFrame(int, int, int, int, int refIdx, int maxRefIdx) {
    if (maxRefIdx > 1)
        KV_Bitstream__ue_v(m_bitstream, static_cast<unsigned>(refIdx));
    else
        KV_Bitstream__u_1(m_bitstream, refIdx == 0 ? 1u : 0u);
}

void KV_SyntaxElementCavlc::writeRefFrameMbaff(int x0, int y0, int bx, int by, int refIdx, int maxRefIdx) {
    writeRefFrame(x0, y0, bx, by, refIdx, maxRefIdx);
}

void KV_SyntaxElementCavlc::writeCBP(int cbp) {
    KV_Bitstream__ue_v(m_bitstream, intraMb ? KV_cbpCodeIntra[cbp] : KV_cbpCodeInter[cbp]);
}

void KV_SyntaxElementCavlc::writeDquant(int deltaQp) { KV_Bitstream__se_v(m_bitstream, deltaQp); }

void KV_SyntaxElementCavlc::writeEndOfSlice(bool) {}

namespace {

// Count of the block at `position` of a neighbour; 0 when it was skipped or
// the block carries no coefficient.
int neighbourCount(const KV_Macroblock* m, int position) {
    if (!m || !(m->codedBlockBits & (1u << position))) return 0;
    return m->totalCoeff[position];
}

int combine(bool availableA, int nA, bool availableB, int nB) {
    if (availableA && availableB) return (nA + nB + 1) >> 1;
    return (availableA ? nA : 0) + (availableB ? nB : 0);
}

}  // namespace

int KV_SyntaxElementCavlc::predictLumaNc(int blockX, int blockY) const {
    const int p = 1 + blockX + 4 * blockY;
    bool availB = true, availA = true;
    int nB = 0, nA = 0;
    if (blockY > 0) {
        nB = mb->totalCoeff[p - 4];
    } else if (mb->up) {
        nB = neighbourCount(mb->up, p + 12);
    } else {
        availB = false;
    }
    if (blockX > 0) {
        nA = mb->totalCoeff[p - 1];
    } else if (mb->left) {
        const KV_Macroblock* l = mb->left;
        int row = blockY;
        if (mb->mbaff && mb->fieldMb && !l->fieldMb) {
            const KV_Macroblock* topL = l->topOfPair ? l : l - 1;
            l = blockY < 2 ? topL : topL + 1;
            row = (blockY % 2) * 2;
        } else if (mb->mbaff && !mb->fieldMb && l->fieldMb) {
            l = l->topOfPair ? l : l - 1;
            row = mb->topOfPair ? blockY / 2 : 2 + blockY / 2;
        }
        nA = neighbourCount(l, 1 + 3 + 4 * row);
    } else {
        availA = false;
    }
    return combine(availA, nA, availB, nB);
}

int KV_SyntaxElementCavlc::predictChromaNc(int blockX, int blockY, int uv) const {
    const int base = uv == 0 ? 19 : 23;
    const int p = base + blockX + 2 * blockY;
    bool availB = true, availA = true;
    int nB = 0, nA = 0;
    if (blockY > 0) {
        nB = mb->totalCoeff[p - 2];
    } else if (mb->up) {
        nB = neighbourCount(mb->up, p + 2);
    } else {
        availB = false;
    }
    if (blockX > 0) {
        nA = mb->totalCoeff[p - 1];
    } else if (mb->left) {
        const KV_Macroblock* l = mb->left;
        int row = blockY;
        if (mb->mbaff && mb->fieldMb && !l->fieldMb) {
            const KV_Macroblock* topL = l->topOfPair ? l : l - 1;
            l = blockY < 1 ? topL : topL + 1;
            row = 0;
        } else if (mb->mbaff && !mb->fieldMb && l->fieldMb) {
            l = l->topOfPair ? l : l - 1;
            row = mb->topOfPair ? 0 : 1;
        }
        nA = neighbourCount(l, base + 1 + 2 * row);
    } else {
        availA = false;
    }
    return combine(availA, nA, availB, nB);
}

int KV_SyntaxElementCavlc::writeResidualBlock(const int16_t* levels, const int16_t* runs, int maxCoeff, int position,
                                              int nC) {
    KV_Bitstream* b = m_bitstream;
    int totalCoeff = 0, totalZeros = 0;
    while (totalCoeff < 16 && levels[totalCoeff] != 0) {
        totalZeros += runs[totalCoeff];
        ++totalCoeff;
    }
    int trailingOnes = 0;
    for (int i = totalCoeff - 1; i >= 0 && trailingOnes < 3; --i) {
        if (std::abs(levels[i]) != 1) break;
        ++trailingOnes;
    }
    if (levels[0] != 0) mb->codedBlockBits |= 1u << position;
    mb->totalCoeff[position] = static_cast<uint8_t>(totalCoeff);

    const int column = KV_coeffTokenColumnByNc[nC + 1 > 17 ? 17 : nC + 1];
    const KV_VlcCode token = KV_coeffTokenTable[column][totalCoeff][trailingOnes];
    KV_Bitstream__u_v(b, static_cast<int>(token.length), token.code);
    if (totalCoeff == 0) return 0;

    for (int i = totalCoeff - 1; i >= totalCoeff - trailingOnes; --i) KV_Bitstream__u_1(b, levels[i] < 0 ? 1u : 0u);

    int suffixLength = (totalCoeff > 10 && trailingOnes < 3) ? 1 : 0;
    bool first = true;
    for (int i = totalCoeff - trailingOnes - 1; i >= 0; --i) {
        const int level = levels[i];
        const int magnitude = std::abs(level);
        int levelCode = level > 0 ? 2 * level - 2 : -2 * level - 1;
        if (first && trailingOnes < 3) levelCode -= 2;
        first = false;
        if (suffixLength == 0) {
            if (levelCode < 14) {
                KV_Bitstream__u_v(b, levelCode + 1, 1);
            } else if (levelCode < 30) {
                KV_Bitstream__u_v(b, 15, 1);
                KV_Bitstream__u_v(b, 4, static_cast<uint32_t>(levelCode - 14));
            } else {
                KV_Bitstream__u_v(b, 16, 1);
                KV_Bitstream__u_v(b, 12, static_cast<uint32_t>(levelCode - 30));
            }
            suffixLength = magnitude > 3 ? 2 : 1;
        } else {
            const int prefix = levelCode >> suffixLength;
            if (prefix < 15) {
                KV_Bitstream__u_v(b, prefix + 1, 1);
                KV_Bitstream__u_v(b, suffixLength, static_cast<uint32_t>(levelCode - (prefix << suffixLength)));
            } else {
                KV_Bitstream__u_v(b, 16, 1);
                KV_Bitstream__u_v(b, 12, static_cast<uint32_t>(levelCode - (15 << suffixLength)));
            }
            if (suffixLength < 6 && magnitude > KV_suffixLengthThreshold[suffixLength]) ++suffixLength;
        }
    }

    if (totalCoeff < maxCoeff) {
        const KV_VlcCode tz = maxCoeff == 4 ? KV_totalZerosChromaDcTable[totalCoeff - 1][totalZeros]
                                            : KV_totalZerosTable[totalCoeff - 1][totalZeros];
        KV_Bitstream__u_v(b, static_cast<int>(tz.length), tz.code);
    }
    int zerosLeft = totalZeros;
    for (int i = totalCoeff - 1; i >= 1 && zerosLeft > 0; --i) {
        const KV_VlcCode rb = KV_runBeforeTable[(zerosLeft > 7 ? 7 : zerosLeft) - 1][runs[i]];
        KV_Bitstream__u_v(b, static_cast<int>(rb.length), rb.code);
        zerosLeft -= runs[i];
    }
    return totalCoeff;
}

void KV_SyntaxElementCavlc::writeRunLevel_LUMA_16AC(int x, int y, const int16_t* levels, const int16_t* runs) {
    writeResidualBlock(levels, runs, 15, 1 + x + 4 * y, predictLumaNc(x, y));
}

void KV_SyntaxElementCavlc::writeRunLevel_LUMA_4x4(int x, int y, const int16_t* levels, const int16_t* runs) {
    writeResidualBlock(levels, runs, 16, 1 + x + 4 * y, predictLumaNc(x, y));
}

void KV_SyntaxElementCavlc::writeRunLevel_CHROMA_AC(int x, int y, const int16_t* levels, const int16_t* runs, int uv) {
    writeResidualBlock(levels, runs, 15, (uv == 0 ? 19 : 23) + x + 2 * y, predictChromaNc(x, y, uv));
}

void KV_SyntaxElementCavlc::writeRunLevel_LUMA_16DC(const int16_t* levels, const int16_t* runs) {
    // nC of block 0; its neighbours' stored counts are those of their AC or 4x4 blocks.
    writeResidualBlock(levels, runs, 16, 0, predictLumaNc(0, 0));
}

void KV_SyntaxElementCavlc::writeRunLevel_CHROMA_DC(const int16_t* levels, const int16_t* runs, int uv) {
    writeResidualBlock(levels, runs, 4, uv == 0 ? 17 : 18, -1);
}
