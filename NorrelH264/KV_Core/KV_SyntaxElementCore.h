// The syntax-element writer interface the macroblock writer calls in syntax
// order; CAVLC and CABAC implement it.
#pragma once
#include <cstdint>

#include "KV_PC.h"

struct KV_Bitstream;
struct KV_Macroblock;

// Picture type as the core codes it: 0 I, 1 P, 2 B non-reference, 3 P with
// slice_type 0, 4 B.
using KV_FrameType = int;

class KV_SyntaxElementCore {
public:
    KV_SyntaxElementCore(KV_Bitstream* bitstream, signed char** refIdxRows)
        : m_bitstream(bitstream), refIdxRows(refIdxRows) {}
    virtual ~KV_SyntaxElementCore() = default;

    void set_parameters(bool intra, KV_Macroblock* macroblock) {
        intraMb = intra;
        mb = macroblock;
    }

    virtual void initSlice(KV_FrameType type, int sliceQp) = 0;
    virtual void startEncodingSliceData() = 0;
    // Minimum NAL payload size in bytes.
    virtual int stopEncodingSliceData(int macroblockCount) = 0;
    virtual void writeMB_type(int mbTypeValue, KV_FrameType type) = 0;
    virtual void writeB8_type(int subMbType) = 0;
    virtual void writeMB_skip(int mbTypeValue) = 0;
    virtual void writeMB_field_decoding_flag(int flag) = 0;
    virtual void writeIntraPredMode(const signed char codedModes[16]) = 0;
    virtual void writeCIPredMode(int mode) = 0;
    virtual void writeMVD(int blockX, int blockY, int mvd, int component) = 0;
    virtual void writeRefFrame(int x0, int y0, int blockX, int blockY, int refIdx, int maxRefIdx) = 0;
    virtual void writeRefFrameMbaff(int x0, int y0, int blockX, int blockY, int refIdx, int maxRefIdx) = 0;
    virtual void writeCBP(int cbp) = 0;
    virtual void writeDquant(int deltaQp) = 0;
    virtual void writeEndOfSlice(bool lastMacroblock) = 0;
    virtual void writeRunLevel_LUMA_16AC(int blockX, int blockY, const int16_t* levels, const int16_t* runs) = 0;
    virtual void writeRunLevel_LUMA_4x4(int blockX, int blockY, const int16_t* levels, const int16_t* runs) = 0;
    virtual void writeRunLevel_CHROMA_AC(int blockX, int blockY, const int16_t* levels, const int16_t* runs,
                                         int uv) = 0;
    virtual void writeRunLevel_LUMA_16DC(const int16_t* levels, const int16_t* runs) = 0;
    virtual void writeRunLevel_CHROMA_DC(const int16_t* levels, const int16_t* runs, int uv) = 0;

protected:
    KV_Bitstream* m_bitstream;

public:
    signed char** refIdxRows;
    bool intraMb = false;
    KV_Macroblock* mb = nullptr;
};
