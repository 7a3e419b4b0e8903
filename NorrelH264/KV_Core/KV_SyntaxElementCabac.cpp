#include "KV_SyntaxElementCabac.h"

#include <cstdlib>
#include <new>

#include "KV_Bitstream.h"
#include "KV_Macroblock.h"

namespace {

using Env = KV_EncodingEnvironment;

inline void bin(Env* e, int symbol, KV_BiContextType* ctx) { KV_EncodingEnvironment__biari_encode_symbol(e, symbol, ctx); }
inline void bypass(Env* e, int symbol) { KV_EncodingEnvironment__biari_encode_symbol_eq_prob(e, symbol); }

inline const KV_Macroblock* topOf(const KV_Macroblock* m) { return m->topOfPair ? m : m - 1; }

// Left neighbour of 4x4 luma block row `blockY` (ITU-T H.264 Table 6-4 for
// xN = -1): the record and the block row inside it; null without one.
const KV_Macroblock* leftLuma(const KV_Macroblock* mb, int blockY, int* row) {
    const KV_Macroblock* l = mb->left;
    *row = blockY;
    if (!l || !mb->mbaff) return l;
    if (mb->fieldMb && !l->fieldMb) {
        *row = (blockY % 2) * 2;
        return blockY < 2 ? topOf(l) : topOf(l) + 1;
    }
    if (!mb->fieldMb && l->fieldMb) {
        *row = mb->topOfPair ? blockY / 2 : 2 + blockY / 2;
        return topOf(l);
    }
    return l;
}

// The same for chroma 4x4 block row `blockY` (0..1) of a 2x2 grid.
const KV_Macroblock* leftChroma(const KV_Macroblock* mb, int blockY, int* row) {
    const KV_Macroblock* l = mb->left;
    *row = blockY;
    if (!l || !mb->mbaff) return l;
    if (mb->fieldMb && !l->fieldMb) {
        *row = 0;
        return blockY < 1 ? topOf(l) : topOf(l) + 1;
    }
    if (!mb->fieldMb && l->fieldMb) {
        *row = mb->topOfPair ? 0 : 1;
        return topOf(l);
    }
    return l;
}

// CodedBlockPatternLuma as a decoder sees it: I_16x16 codes all or none.
inline int lumaCbp(const KV_Macroblock* m) { return m->mbType == 10 ? ((m->cbp & 15) ? 15 : 0) : (m->cbp & 15); }

// |mvd| of a neighbour for the vertical component across frame/field pairs.
inline int scaledMvd(const KV_Macroblock* mb, const KV_Macroblock* n, int value, int component) {
    int a = std::abs(value);
    if (component == 1 && mb->mbaff) {
        if (!mb->fieldMb && n->fieldMb) a *= 2;
        else if (mb->fieldMb && !n->fieldMb) a /= 2;
    }
    return a;
}

// Block row of a neighbouring record in the reference-index rows: records
// and block rows are both indexed by macroblock row (2 x pair row + bottom
// with MBAFF).
int neighbourRow0(const KV_Macroblock* mb, const KV_Macroblock* n, int y0, bool above) {
    if (!mb->mbaff) return above ? y0 - 4 : y0;
    const int pairRow0 = y0 - (mb->topOfPair ? 0 : 4);
    if (!above) return pairRow0 + (n->topOfPair ? 0 : 4);
    if (n == mb - 1) return y0 - 4;  // frame bottom: the top of its own pair
    return pairRow0 - 8 + (n->topOfPair ? 0 : 4);
}

}  // namespace

KV_SyntaxElementCabac::KV_SyntaxElementCabac(KV_Bitstream* bitstream, signed char** rows)
    : KV_SyntaxElementCore(bitstream, rows) {
    m_cabac = new (std::nothrow) KV_Cabac();
    if (m_cabac && m_cabac->isValid()) {
        MotionInfoContexts = m_cabac->MotionInfoContexts;
        TextureInfoContexts = m_cabac->TextureInfoContexts;
    }
    m_env = KV_EncodingEnvironment__create(bitstream);
}

KV_SyntaxElementCabac::~KV_SyntaxElementCabac() {
    delete m_cabac;
    if (m_env) KV_EncodingEnvironment__delete(m_env);
}

void KV_SyntaxElementCabac::initSlice(KV_FrameType type, int sliceQp) {
    m_cabac->init_contexts(type, sliceQp);
    m_lastDquant = 0;
}

void KV_SyntaxElementCabac::startEncodingSliceData() { KV_EncodingEnvironment__arienco_start_encoding(m_env); }

int KV_SyntaxElementCabac::stopEncodingSliceData(int macroblockCount) {
    return KV_EncodingEnvironment__arienco_done_encoding(m_env, macroblockCount);
}

void KV_SyntaxElementCabac::writeMB_skip(int v) {
    const KV_Macroblock* a = mb->left;
    const KV_Macroblock* b = mb->up;
    if (mb->mbaff) {
        // Before mb_field_decoding_flag of the pair is known (the top, or the
        // bottom after a skipped top) a decoder selects neighbours with the
        // inferred flag: the left pair's, else the upper pair's, else frame.
        const bool topSkipped = !mb->topOfPair && (mb - 1)->mbType == 0;
        int field = mb->fieldMb;
        if (mb->topOfPair || topSkipped) field = mb->left ? mb->left->fieldMb : (mb->upperPair ? mb->upperPair->fieldMb : 0);
        if (field != mb->fieldMb) {
            const KV_Macroblock* leftTop = mb->left ? topOf(mb->left) : nullptr;
            const KV_Macroblock* aboveTop = mb->upperPair ? topOf(mb->upperPair) : nullptr;
            a = leftTop ? (mb->topOfPair ? leftTop : leftTop + 1) : nullptr;
            if (!field)
                b = mb->topOfPair ? (aboveTop ? aboveTop + 1 : nullptr) : mb - 1;
            else if (mb->topOfPair)
                b = aboveTop ? (aboveTop->fieldMb ? aboveTop : aboveTop + 1) : nullptr;
            else
                b = aboveTop ? aboveTop + 1 : nullptr;
        }
    }
    const int inc = (a && a->mbType != 0 ? 1 : 0) + (b && b->mbType != 0 ? 1 : 0);
    bin(m_env, v == 0 ? 1 : 0, &MotionInfoContexts[KV_Cabac::kMotionOffsetMbType + inc]);
    if (v == 0) m_lastDquant = 0;
}

void KV_SyntaxElementCabac::writeMB_field_decoding_flag(int flag) {
    const int inc = (mb->left && mb->left->fieldMb ? 1 : 0) + (mb->upperPair && mb->upperPair->fieldMb ? 1 : 0);
    bin(m_env, flag ? 1 : 0, &MotionInfoContexts[KV_Cabac::kMotionOffsetFieldFlag + inc]);
}

void KV_SyntaxElementCabac::writeMB_type(int v, KV_FrameType type) {
    KV_BiContextType* c = &MotionInfoContexts[KV_Cabac::kMotionOffsetMbType];
    int intraValue = v;
    // Contexts of the I_16x16 part: bin 0, luma cbp, chroma bins, mode bins.
    KV_BiContextType *cFirst, *cLuma, *cChroma0, *cChroma1, *cMode0, *cMode1;
    if (type == 0) {
        const int inc = (mb->left && mb->left->mbType != 9 ? 1 : 0) + (mb->up && mb->up->mbType != 9 ? 1 : 0);
        cFirst = &c[3 + inc];
        cLuma = &c[6];
        cChroma0 = &c[7];
        cChroma1 = &c[8];
        cMode0 = &c[9];
        cMode1 = &c[10];
    } else {
        // P prefix on ctxIdx 14..16 (set entries 4..6), the intra suffix on 17..20.
        switch (v) {
            case 0: return;
            case 1: bin(m_env, 0, &c[4]); bin(m_env, 0, &c[5]); bin(m_env, 0, &c[6]); return;
            case 2: bin(m_env, 0, &c[4]); bin(m_env, 1, &c[5]); bin(m_env, 1, &c[7]); return;
            case 3: bin(m_env, 0, &c[4]); bin(m_env, 1, &c[5]); bin(m_env, 0, &c[7]); return;
            case 4: bin(m_env, 0, &c[4]); bin(m_env, 0, &c[5]); bin(m_env, 1, &c[6]); return;
            default: break;
        }
        bin(m_env, 1, &c[4]);
        intraValue = v - 6;
        cFirst = &c[7];
        cLuma = &c[8];
        cChroma0 = cChroma1 = &c[9];
        cMode0 = cMode1 = &c[10];
    }
    if (intraValue == 0) {
        bin(m_env, 0, cFirst);
        return;
    }
    bin(m_env, 1, cFirst);
    KV_EncodingEnvironment__biari_encode_symbol_final(m_env, 0);
    const int u = intraValue - 1;
    bin(m_env, u / 12, cLuma);
    const int chroma = (u % 12) >> 2;
    if (chroma == 0) {
        bin(m_env, 0, cChroma0);
    } else {
        bin(m_env, 1, cChroma0);
        bin(m_env, chroma == 2 ? 1 : 0, cChroma1);
    }
    bin(m_env, (u >> 1) & 1, cMode0);
    bin(m_env, u & 1, cMode1);
}

void KV_SyntaxElementCabac::writeB8_type(int t) {
    KV_BiContextType* c = &MotionInfoContexts[KV_Cabac::kMotionOffsetSubMbType];
    if (t == 0) {
        bin(m_env, 1, &c[0]);
        return;
    }
    bin(m_env, 0, &c[0]);
    if (t == 1) {
        bin(m_env, 0, &c[1]);
        return;
    }
    bin(m_env, 1, &c[1]);
    bin(m_env, t == 2 ? 1 : 0, &c[2]);
}

void KV_SyntaxElementCabac::writeIntraPredMode(const signed char codedModes[16]) {
    KV_BiContextType* c = &TextureInfoContexts[KV_Cabac::kTextureOffsetIntraMode];
    for (int i = 0; i < 16; ++i) {
        if (codedModes[i] < 0) {
            bin(m_env, 1, &c[0]);
            continue;
        }
        bin(m_env, 0, &c[0]);
        for (int bit = 0; bit < 3; ++bit) bin(m_env, (codedModes[i] >> bit) & 1, &c[1]);
    }
}

void KV_SyntaxElementCabac::writeCIPredMode(int mode) {
    KV_BiContextType* c = &TextureInfoContexts[KV_Cabac::kTextureOffsetChromaMode];
    const int inc = (mb->left && mb->left->chromaPredMode != 0 ? 1 : 0) + (mb->up && mb->up->chromaPredMode != 0 ? 1 : 0);
    bin(m_env, mode > 0 ? 1 : 0, &c[inc]);
    if (mode == 0) return;
    KV_EncodingEnvironment__biari_encode_symbol_multi(m_env, 1, &c[3], mode - 1);
    if (mode < 3) bin(m_env, 0, &c[3]);
}

void KV_SyntaxElementCabac::writeMVD(int blockX, int blockY, int mvd, int component) {
    int sum = 0;
    if (blockX > 0) {
        sum += std::abs(mb->mvdStore[(blockY * 4 + blockX - 1) * 2 + component]);
    } else {
        int row = 0;
        const KV_Macroblock* l = leftLuma(mb, blockY, &row);
        if (l && l->mvdStore) sum += scaledMvd(mb, l, l->mvdStore[(row * 4 + 3) * 2 + component], component);
    }
    if (blockY > 0) {
        sum += std::abs(mb->mvdStore[((blockY - 1) * 4 + blockX) * 2 + component]);
    } else if (mb->up && mb->up->mvdStore) {
        sum += scaledMvd(mb, mb->up, mb->up->mvdStore[(12 + blockX) * 2 + component], component);
    }
    const int inc = sum < 3 ? 0 : (sum <= 32 ? 1 : 2);
    KV_BiContextType* c = &MotionInfoContexts[KV_Cabac::kMotionOffsetMvd + 7 * component];
    if (mvd == 0) {
        bin(m_env, 0, &c[inc]);
        return;
    }
    bin(m_env, 1, &c[inc]);
    KV_EncodingEnvironment__unary_exp_golomb_mv_encode(m_env, static_cast<unsigned>(std::abs(mvd) - 1), &c[3]);
    bypass(m_env, mvd < 0 ? 1 : 0);
}

void KV_SyntaxElementCabac::writeRefIdx(int x0, int y0, int blockX, int blockY, int refIdx) {
    int condA = 0, condB = 0;
    if (blockX > 0) {
        condA = refIdxRows[y0 + blockY][x0 + blockX - 1] > 0;
    } else {
        int row = 0;
        const KV_Macroblock* l = leftLuma(mb, blockY, &row);
        if (l) {
            const int limit = (mb->mbaff && !mb->fieldMb && l->fieldMb) ? 1 : 0;
            condA = refIdxRows[neighbourRow0(mb, l, y0, false) + row][x0 - 1] > limit;
        }
    }
    if (blockY > 0) {
        condB = refIdxRows[y0 + blockY - 1][x0 + blockX] > 0;
    } else if (mb->up) {
        const int limit = (mb->mbaff && !mb->fieldMb && mb->up->fieldMb) ? 1 : 0;
        condB = refIdxRows[neighbourRow0(mb, mb->up, y0, true) + 3][x0 + blockX] > limit;
    }
    KV_BiContextType* c = &MotionInfoContexts[KV_Cabac::kMotionOffsetRefIdx];
    if (refIdx == 0) {
        bin(m_env, 0, &c[condA + 2 * condB]);
        return;
    }
    bin(m_env, 1, &c[condA + 2 * condB]);
    KV_EncodingEnvironment__unary_bin_encode(m_env, static_cast<unsigned>(refIdx - 1), &c[4]);
}

void KV_SyntaxElementCabac::writeRefFrame(int x0, int y0, int blockX, int blockY, int refIdx, int) {
    writeRefIdx(x0, y0, blockX, blockY, refIdx);
}

void KV_SyntaxElementCabac::writeRefFrameMbaff(int x0, int y0, int blockX, int blockY, int refIdx, int) {
    writeRefIdx(x0, y0, blockX, blockY, refIdx);
}

void KV_SyntaxElementCabac::writeCBP(int cbp) {
    KV_BiContextType* c = &TextureInfoContexts[KV_Cabac::kTextureOffsetCbp];
    for (int b8 = 0; b8 < 4; ++b8) {
        const int bx = b8 & 1, by = b8 >> 1;
        int condA = 0, condB = 0;
        if (bx == 1) {
            condA = ((cbp >> (b8 - 1)) & 1) == 0;
        } else {
            int row = 0;
            const KV_Macroblock* l = leftLuma(mb, 2 * by, &row);
            if (l) condA = ((lumaCbp(l) >> (2 * (row / 2) + 1)) & 1) == 0;
        }
        if (by == 1)
            condB = ((cbp >> (b8 - 2)) & 1) == 0;
        else if (mb->up)
            condB = ((lumaCbp(mb->up) >> (2 + bx)) & 1) == 0;
        bin(m_env, (cbp >> b8) & 1, &c[condA + 2 * condB]);
    }
    const KV_Macroblock* a = mb->left;
    const KV_Macroblock* b = mb->up;
    const int chroma = cbp >> 4;
    const int inc0 = (a && (a->cbp >> 4) != 0 ? 1 : 0) + 2 * (b && (b->cbp >> 4) != 0 ? 1 : 0);
    bin(m_env, chroma != 0 ? 1 : 0, &c[4 + inc0]);
    if (chroma != 0) {
        const int inc1 = (a && (a->cbp >> 4) == 2 ? 1 : 0) + 2 * (b && (b->cbp >> 4) == 2 ? 1 : 0);
        bin(m_env, chroma == 2 ? 1 : 0, &c[8 + inc1]);
    }
    if (cbp == 0) m_lastDquant = 0;
}

void KV_SyntaxElementCabac::writeDquant(int dq) {
    KV_BiContextType* c = &MotionInfoContexts[KV_Cabac::kMotionOffsetDquant];
    const unsigned k = dq > 0 ? static_cast<unsigned>(2 * dq - 1) : static_cast<unsigned>(-2 * dq);
    bin(m_env, k > 0 ? 1 : 0, &c[m_lastDquant != 0 ? 1 : 0]);
    if (k > 0) KV_EncodingEnvironment__unary_bin_encode(m_env, k - 1, &c[2]);
    m_lastDquant = dq;
}

void KV_SyntaxElementCabac::writeEndOfSlice(bool lastMacroblock) {
    KV_EncodingEnvironment__biari_encode_symbol_final(m_env, lastMacroblock ? 1 : 0);
}

int KV_SyntaxElementCabac::codedBlockCondition(const KV_Macroblock* neighbour, int position) const {
    if (!neighbour) return intraMb ? 1 : 0;
    return (neighbour->codedBlockBits >> position) & 1;
}

void KV_SyntaxElementCabac::writeResidual(int category, const int16_t* levels, const int16_t* runs, int maxCoeff,
                                          int position, int condA, int condB) {
    KV_BiContextType* t = TextureInfoContexts;
    const int coded = levels[0] != 0 ? 1 : 0;
    bin(m_env, coded, &t[KV_Cabac::kTextureOffsetCodedBlockFlag + 4 * category + condA + 2 * condB]);
    if (!coded) return;
    mb->codedBlockBits |= 1u << position;

    int count = 0;
    int positions[16];
    int scan = -1;
    while (count < maxCoeff && levels[count] != 0) {
        scan += runs[count] + 1;
        positions[count] = scan;
        ++count;
    }
    const bool field = mb->mbaff && mb->fieldMb;
    KV_BiContextType* sig = &t[(field ? KV_Cabac::kTextureOffsetSignificantField : KV_Cabac::kTextureOffsetSignificant) +
                               15 * category];
    KV_BiContextType* last =
        &t[(field ? KV_Cabac::kTextureOffsetLastField : KV_Cabac::kTextureOffsetLast) + 15 * category];
    const int lastPosition = positions[count - 1];
    int next = 0;
    for (int p = 0; p < maxCoeff - 1 && p <= lastPosition; ++p) {
        if (p == positions[next]) {
            bin(m_env, 1, &sig[p]);
            bin(m_env, p == lastPosition ? 1 : 0, &last[p]);
            ++next;
        } else {
            bin(m_env, 0, &sig[p]);
        }
    }

    KV_BiContextType* first = &t[KV_Cabac::kTextureOffsetLevelFirst + 5 * category];
    KV_BiContextType* other = &t[KV_Cabac::kTextureOffsetLevelOther + 5 * category];
    const int otherLimit = category == kChromaDC ? 3 : 4;
    int c1 = 1, c2 = 0;
    for (int i = count - 1; i >= 0; --i) {
        const int magnitude = std::abs(levels[i]);
        bin(m_env, magnitude > 1 ? 1 : 0, &first[c1 < 4 ? c1 : 4]);
        if (magnitude > 1) {
            KV_EncodingEnvironment__unary_exp_golomb_level_encode(m_env, static_cast<unsigned>(magnitude - 2),
                                                                  &other[c2 < otherLimit ? c2 : otherLimit]);
            ++c2;
            c1 = 0;
        } else if (c1 != 0) {
            ++c1;
        }
        bypass(m_env, levels[i] < 0 ? 1 : 0);
    }
}

int KV_SyntaxElementCabac::leftLumaCondition(int blockY) const {
    int row = 0;
    const KV_Macroblock* l = leftLuma(mb, blockY, &row);
    return codedBlockCondition(l, 4 + 4 * row);
}

void KV_SyntaxElementCabac::writeRunLevel_LUMA_16AC(int x, int y, const int16_t* levels, const int16_t* runs) {
    const int p = 1 + x + 4 * y;
    const int condA = x > 0 ? (mb->codedBlockBits >> (p - 1)) & 1 : leftLumaCondition(y);
    const int condB = y > 0 ? (mb->codedBlockBits >> (p - 4)) & 1 : codedBlockCondition(mb->up, p + 12);
    writeResidual(kLuma16AC, levels, runs, 15, p, condA, condB);
}

void KV_SyntaxElementCabac::writeRunLevel_LUMA_4x4(int x, int y, const int16_t* levels, const int16_t* runs) {
    const int p = 1 + x + 4 * y;
    const int condA = x > 0 ? (mb->codedBlockBits >> (p - 1)) & 1 : leftLumaCondition(y);
    const int condB = y > 0 ? (mb->codedBlockBits >> (p - 4)) & 1 : codedBlockCondition(mb->up, p + 12);
    writeResidual(kLuma4x4, levels, runs, 16, p, condA, condB);
}

void KV_SyntaxElementCabac::writeRunLevel_CHROMA_AC(int x, int y, const int16_t* levels, const int16_t* runs,
                                                    int uv) {
    const int base = uv == 0 ? 19 : 23;
    const int p = base + x + 2 * y;
    int condA = (mb->codedBlockBits >> (p - 1)) & 1;
    if (x == 0) {
        int row = 0;
        const KV_Macroblock* l = leftChroma(mb, y, &row);
        condA = codedBlockCondition(l, base + 1 + 2 * row);
    }
    const int condB = y > 0 ? (mb->codedBlockBits >> (p - 2)) & 1 : codedBlockCondition(mb->up, p + 2);
    writeResidual(kChromaAC, levels, runs, 15, p, condA, condB);
}

void KV_SyntaxElementCabac::writeRunLevel_LUMA_16DC(const int16_t* levels, const int16_t* runs) {
    int row = 0;
    const KV_Macroblock* l = leftLuma(mb, 0, &row);
    const int condA = codedBlockCondition(l, 0);
    const int condB = codedBlockCondition(mb->up, 0);
    writeResidual(kLuma16DC, levels, runs, 16, 0, condA, condB);
}

void KV_SyntaxElementCabac::writeRunLevel_CHROMA_DC(const int16_t* levels, const int16_t* runs, int uv) {
    const int p = 17 + uv;
    writeResidual(kChromaDC, levels, runs, 4, p, codedBlockCondition(mb->left, p), codedBlockCondition(mb->up, p));
}
