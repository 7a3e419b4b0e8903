// The per-macroblock record of a slice and the writer of one macroblock's
// syntax (ITU-T H.264 clause 7.3.5 for P_Skip, P 16x16 / 16x8 / 8x16 / 8x8
// with one list, I_NxN and I_16x16). Neighbours read the record afterwards:
// coding contexts, intra mode prediction and deblocking.
#pragma once
#include <cstdint>

#include "KV_SyntaxElementCore.h"

// Run-level form of one block: levels ended by a 0, runs in scan order.
struct KV_LevelRun {
    int16_t levels[18];
    int16_t runs[18];
};

// Vectors [reference][partition kind 1..7][block row][block column] -> (x, y).
using KV_MotionVectorSet = int16_t (*)[8][4][4][2];

struct KV_Macroblock {
    int chromaPredMode = 0;
    uint32_t codedLumaMask = 0;
    int mbType = 0;
    int cbp = 0;
    int qp = 0;
    KV_Macroblock* left = nullptr;
    KV_Macroblock* up = nullptr;
    KV_Macroblock* upLeft = nullptr;
    KV_Macroblock* upRight = nullptr;
    KV_Macroblock* upperPair = nullptr;
    int mbaff = 0;
    int fieldMb = 0;
    int topOfPair = 1;
    int8_t subMbType[4] = {};
    int16_t predDir[4] = {};
    uint32_t codedBlockBits = 0;
    uint8_t* totalCoeff = nullptr;
    int deltaQp = 0;
    int i16Offset = 0;
    int16_t* mvdStore = nullptr;
    uint8_t* intraPredModes = nullptr;
    signed char* codedIntraModes = nullptr;
    KV_SyntaxElementCore* writer = nullptr;

    KV_Macroblock() = default;
    ~KV_Macroblock();
    KV_Macroblock(const KV_Macroblock&) = delete;
    KV_Macroblock& operator=(const KV_Macroblock&) = delete;

    // False when an array cannot be allocated.
    bool init(int entropyMode, KV_SyntaxElementCore* syntaxWriter, signed char* codedModes);
    void set_parameters(int qpValue, int mbaffFlag, int fieldFlag, int top, int delta);
    void setI16Offset(int predMode);
    void setIntraPredMode(int block, signed char mode, signed char predicted);
    void getSurroundingIntra4x4PredModes(signed char leftModes[4], signed char upModes[5]) const;
    void resetIntraPredModes();
    void resetMBAvailable() { left = up = upLeft = upRight = nullptr; }
    int MBType2Value(KV_FrameType type) const;
    static int BType2CtxRef(int subMbType) { return subMbType >= 4 ? 1 : 0; }

    // dcLevelRun[3]: I16 luma DC, Cb DC, Cr DC; acLevelRun[6][4]: four luma
    // 8x8 blocks, Cb, Cr. vectors and predictions as KV_MotionVectorSet.
    void write_one_macroblock(KV_LevelRun* dcLevelRun, KV_LevelRun (*acLevelRun)[4], bool writeEndFlag,
                              bool lastOfSlice, int numRefIdxMinus1, int unused, KV_FrameType type,
                              bool* topSkipped, int blockX0, int blockY0, signed char** refIdxRows,
                              KV_MotionVectorSet vectors, KV_MotionVectorSet predictions);

private:
    void write_header(KV_FrameType type, bool* topSkipped, int v);
    void writeMotionInfo2NAL(int numRefIdxMinus1, int blockX0, int blockY0, signed char** refIdxRows,
                             KV_MotionVectorSet vectors, KV_MotionVectorSet predictions);
    void writeCBPandLumaCoeff(KV_LevelRun* dcLevelRun, KV_LevelRun (*acLevelRun)[4]);
    void writeChromaCoeff(KV_LevelRun* dcLevelRun, KV_LevelRun (*acLevelRun)[4]);
};
