#include "KV_Macroblock.h"

#include <cstdlib>
#include <cstring>

namespace {

// 4x4 steps (columns, rows) of a partition kind 1..7.
constexpr int kStepX[8] = {4, 4, 4, 2, 2, 2, 1, 1};
constexpr int kStepY[8] = {4, 4, 2, 4, 2, 1, 2, 1};

}  // namespace

KV_Macroblock::~KV_Macroblock() {
    std::free(totalCoeff);
    std::free(mvdStore);
    std::free(intraPredModes);
}

bool KV_Macroblock::init(int entropyMode, KV_SyntaxElementCore* syntaxWriter, signed char* codedModes) {
    writer = syntaxWriter;
    codedIntraModes = codedModes;
    if (entropyMode != 0) {
        totalCoeff = static_cast<uint8_t*>(std::calloc(27, 1));
        if (!totalCoeff) return false;
    } else {
        mvdStore = static_cast<int16_t*>(std::calloc(64, sizeof(int16_t)));
        if (!mvdStore) return false;
    }
    intraPredModes = static_cast<uint8_t*>(std::calloc(16, 1));
    if (!intraPredModes) return false;
    resetIntraPredModes();
    return true;
}

void KV_Macroblock::set_parameters(int qpValue, int mbaffFlag, int fieldFlag, int top, int delta) {
    qp = qpValue;
    mbaff = mbaffFlag;
    fieldMb = fieldFlag;
    topOfPair = top;
    deltaQp = delta;
    chromaPredMode = 0;
    codedLumaMask = 0;
    mbType = 0;
    cbp = 0;
    codedBlockBits = 0;
    i16Offset = 0;
    if (totalCoeff) std::memset(totalCoeff, 0, 27);
}

void KV_Macroblock::setI16Offset(int predMode) {
    i16Offset = 1 + predMode + 4 * (cbp >> 4) + ((cbp & 15) != 0 ? 12 : 0);
}

void KV_Macroblock::setIntraPredMode(int block, signed char mode, signed char predicted) {
    intraPredModes[block] = static_cast<uint8_t>(mode);
    codedIntraModes[block] = mode == predicted ? -1 : (mode < predicted ? mode : static_cast<signed char>(mode - 1));
}

void KV_Macroblock::resetIntraPredModes() { std::memset(intraPredModes, 2, 16); }

void KV_Macroblock::getSurroundingIntra4x4PredModes(signed char leftModes[4], signed char upModes[5]) const {
    for (int i = 0; i < 4; ++i) leftModes[i] = -1;
    for (int i = 0; i < 5; ++i) upModes[i] = -1;
    if (left) {
        const KV_Macroblock* l = left;
        if (mbaff && fieldMb && !l->fieldMb) {
            // Field macroblock beside a frame pair: rows alternate between the pair's members.
            const KV_Macroblock* topL = l->topOfPair ? l : l - 1;
            const KV_Macroblock* botL = topL + 1;
            leftModes[0] = static_cast<signed char>(topL->intraPredModes[5]);
            leftModes[1] = static_cast<signed char>(topL->intraPredModes[13]);
            leftModes[2] = static_cast<signed char>(botL->intraPredModes[5]);
            leftModes[3] = static_cast<signed char>(botL->intraPredModes[13]);
        } else if (mbaff && !fieldMb && l->fieldMb) {
            const KV_Macroblock* topL = l->topOfPair ? l : l - 1;
            static const int kTop[4] = {5, 5, 7, 7};
            static const int kBottom[4] = {13, 13, 15, 15};
            for (int i = 0; i < 4; ++i)
                leftModes[i] = static_cast<signed char>(topL->intraPredModes[topOfPair ? kTop[i] : kBottom[i]]);
        } else {
            static const int kRight[4] = {5, 7, 13, 15};
            for (int i = 0; i < 4; ++i) leftModes[i] = static_cast<signed char>(l->intraPredModes[kRight[i]]);
        }
    }
    if (up) {
        static const int kBottom[4] = {10, 11, 14, 15};
        for (int i = 0; i < 4; ++i) upModes[i] = static_cast<signed char>(up->intraPredModes[kBottom[i]]);
        const bool bottomFrameOfPair = mbaff && !fieldMb && !topOfPair;
        upModes[4] = (upRight && !bottomFrameOfPair) ? static_cast<signed char>(up->intraPredModes[15]) : -1;
    }
}

int KV_Macroblock::MBType2Value(KV_FrameType type) const {
    if (type == 2 || type == 4) {
        static const int kT[3][3] = {{0, 4, 8}, {6, 2, 10}, {12, 14, 16}};
        switch (mbType) {
            case 0: return 0;
            case 9: return 23;
            case 10: return 23 + i16Offset;
            case 8: return 22;
            case 1: return 1 + predDir[0];
            case 2: return 4 + kT[predDir[0]][predDir[3]];
            case 3: return 5 + kT[predDir[0]][predDir[3]];
            default: return 0;
        }
    }
    if (mbType == 9) return type == 0 ? 0 : 6;
    if (mbType == 10) return type == 0 ? i16Offset : 6 + i16Offset;
    if (mbType == 8) return 4;
    return mbType;
}

void KV_Macroblock::write_header(KV_FrameType type, bool* topSkipped, int v) {
    writer->set_parameters(mbType == 9 || mbType == 10, this);
    if (type != 0) {
        writer->writeMB_skip(v);
        if (v == 0) {
            qp = 0;
            deltaQp = 0;
        }
    }
    const bool skipped = type != 0 && v == 0;
    if (mbaff && !skipped && (topOfPair || *topSkipped)) writer->writeMB_field_decoding_flag(fieldMb);
    *topSkipped = type != 0 && v == 0 && topOfPair;
    if (type == 0 || v != 0) writer->writeMB_type(v, type);
    if (mbType == 8) {
        for (int i = 0; i < 4; ++i) writer->writeB8_type(subMbType[i] - 4);
    } else if (mbType == 9) {
        writer->writeIntraPredMode(codedIntraModes);
        writer->writeCIPredMode(chromaPredMode);
    } else if (mbType == 10) {
        writer->writeCIPredMode(chromaPredMode);
    } else {
        chromaPredMode = 0;
    }
}

void KV_Macroblock::writeMotionInfo2NAL(int numRefIdxMinus1, int blockX0, int blockY0, signed char** refIdxRows,
                                        KV_MotionVectorSet vectors, KV_MotionVectorSet predictions) {
    const int maxRefIdx = (mbaff && fieldMb) ? 2 * numRefIdxMinus1 + 1 : numRefIdxMinus1;
    // Partitions of the macroblock: the areas of its kind, or the four 8x8 areas.
    const int kind = mbType == 8 ? 4 : mbType;
    const int stepX = kStepX[kind], stepY = kStepY[kind];
    if (maxRefIdx != 0) {
        for (int y = 0; y < 4; y += stepY) {
            for (int x = 0; x < 4; x += stepX) {
                if (predDir[(y / 2) * 2 + x / 2] == 1) continue;
                const int ref = refIdxRows[blockY0 + y][blockX0 + x];
                if (mbaff)
                    writer->writeRefFrameMbaff(blockX0, blockY0, x, y, ref, maxRefIdx);
                else
                    writer->writeRefFrame(blockX0, blockY0, x, y, ref, maxRefIdx);
            }
        }
    }
    for (int y = 0; y < 4; y += stepY) {
        for (int x = 0; x < 4; x += stepX) {
            const int area = (y / 2) * 2 + x / 2;
            if (predDir[area] == 1) continue;
            // The vector memories are indexed by frame reference; a field
            // macroblock's index 2r names the same-parity field of frame r.
            int ref = refIdxRows[blockY0 + y][blockX0 + x];
            if (ref < 0) ref = 0;
            if (mbaff && fieldMb) ref >>= 1;
            const int k = subMbType[area];
            const int subX = mbType == 8 ? kStepX[k] : stepX;
            const int subY = mbType == 8 ? kStepY[k] : stepY;
            const int areaW = mbType == 8 ? 2 : stepX, areaH = mbType == 8 ? 2 : stepY;
            for (int sy = y; sy < y + areaH; sy += subY) {
                for (int sx = x; sx < x + areaW; sx += subX) {
                    const int mvdX = vectors[ref][k][sy][sx][0] - predictions[ref][k][sy][sx][0];
                    const int mvdY = vectors[ref][k][sy][sx][1] - predictions[ref][k][sy][sx][1];
                    if (mvdStore) {
                        for (int j = sy; j < sy + subY; ++j) {
                            for (int i = sx; i < sx + subX; ++i) {
                                mvdStore[(j * 4 + i) * 2] = static_cast<int16_t>(mvdX);
                                mvdStore[(j * 4 + i) * 2 + 1] = static_cast<int16_t>(mvdY);
                            }
                        }
                    }
                    writer->writeMVD(sx, sy, mvdX, 0);
                    writer->writeMVD(sx, sy, mvdY, 1);
                }
            }
        }
    }
}

void KV_Macroblock::writeCBPandLumaCoeff(KV_LevelRun* dcLevelRun, KV_LevelRun (*acLevelRun)[4]) {
    if (mbType != 10) writer->writeCBP(cbp);
    if (cbp != 0 || mbType == 10) {
        writer->writeDquant(deltaQp);
    } else {
        qp = 0;
        deltaQp = 0;
    }
    static const int kOrderX[4] = {0, 1, 0, 1};
    static const int kOrderY[4] = {0, 0, 1, 1};
    if (mbType == 10) {
        writer->writeRunLevel_LUMA_16DC(dcLevelRun[0].levels, dcLevelRun[0].runs);
        if (cbp & 15) {
            for (int b = 0; b < 4; ++b)
                for (int k = 0; k < 4; ++k)
                    writer->writeRunLevel_LUMA_16AC((b & 1) * 2 + kOrderX[k], (b >> 1) * 2 + kOrderY[k],
                                                    acLevelRun[b][k].levels, acLevelRun[b][k].runs);
        }
        return;
    }
    for (int b = 0; b < 4; ++b) {
        if (!(cbp & (1 << b))) continue;
        for (int k = 0; k < 4; ++k)
            writer->writeRunLevel_LUMA_4x4((b & 1) * 2 + kOrderX[k], (b >> 1) * 2 + kOrderY[k],
                                           acLevelRun[b][k].levels, acLevelRun[b][k].runs);
    }
}

void KV_Macroblock::writeChromaCoeff(KV_LevelRun* dcLevelRun, KV_LevelRun (*acLevelRun)[4]) {
    if (cbp > 15) {
        writer->writeRunLevel_CHROMA_DC(dcLevelRun[1].levels, dcLevelRun[1].runs, 0);
        writer->writeRunLevel_CHROMA_DC(dcLevelRun[2].levels, dcLevelRun[2].runs, 1);
    }
    if ((cbp >> 4) == 2) {
        for (int uv = 0; uv < 2; ++uv)
            for (int k = 0; k < 4; ++k)
                writer->writeRunLevel_CHROMA_AC(k & 1, k >> 1, acLevelRun[4 + uv][k].levels,
                                                acLevelRun[4 + uv][k].runs, uv);
    }
}

void KV_Macroblock::write_one_macroblock(KV_LevelRun* dcLevelRun, KV_LevelRun (*acLevelRun)[4], bool writeEndFlag,
                                         bool lastOfSlice, int numRefIdxMinus1, int, KV_FrameType type,
                                         bool* topSkipped, int blockX0, int blockY0, signed char** refIdxRows,
                                         KV_MotionVectorSet vectors, KV_MotionVectorSet predictions) {
    const int v = MBType2Value(type);
    write_header(type, topSkipped, v);
    if (type != 0 && mvdStore && (v == 0 || mbType == 9 || mbType == 10)) std::memset(mvdStore, 0, 128);
    if (v == 0 && type != 0) {
        qp -= deltaQp;
        deltaQp = 0;
    } else {
        if (mbType != 9 && mbType != 10)
            writeMotionInfo2NAL(numRefIdxMinus1, blockX0, blockY0, refIdxRows, vectors, predictions);
        writeCBPandLumaCoeff(dcLevelRun, acLevelRun);
        writeChromaCoeff(dcLevelRun, acLevelRun);
    }
    if (writeEndFlag) writer->writeEndOfSlice(lastOfSlice);
}
