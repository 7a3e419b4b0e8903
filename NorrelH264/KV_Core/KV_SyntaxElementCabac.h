// CABAC syntax-element writer: the binarisations and context selections of
// ITU-T H.264 clause 9.3 over KV_Cabac's context sets and the arithmetic
// coder of KV_EncodingEnvironment.
#pragma once
#include "KV_Cabac.h"
#include "KV_SyntaxElementCore.h"

class KV_SyntaxElementCabac : public KV_SyntaxElementCore {
public:
    KV_SyntaxElementCabac(KV_Bitstream* bitstream, signed char** refIdxRows);
    ~KV_SyntaxElementCabac() override;
    KV_SyntaxElementCabac(const KV_SyntaxElementCabac&) = delete;
    KV_SyntaxElementCabac& operator=(const KV_SyntaxElementCabac&) = delete;
    // False when the context sets or the coder could not be allocated.
    bool isValid() const { return m_cabac && m_cabac->isValid() && m_env; }

    void initSlice(KV_FrameType type, int sliceQp) override;
    void startEncodingSliceData() override;
    int stopEncodingSliceData(int macroblockCount) override;
    void writeMB_type(int mbTypeValue, KV_FrameType type) override;
    void writeB8_type(int subMbType) override;
    void writeMB_skip(int mbTypeValue) override;
    void writeMB_field_decoding_flag(int flag) override;
    void writeIntraPredMode(const signed char codedModes[16]) override;
    void writeCIPredMode(int mode) override;
    void writeMVD(int blockX, int blockY, int mvd, int component) override;
    void writeRefFrame(int x0, int y0, int blockX, int blockY, int refIdx, int maxRefIdx) override;
    void writeRefFrameMbaff(int x0, int y0, int blockX, int blockY, int refIdx, int maxRefIdx) override;
    void writeCBP(int cbp) override;
    void writeDquant(int deltaQp) override;
    void writeEndOfSlice(bool lastMacroblock) override;
    void writeRunLevel_LUMA_16AC(int blockX, int blockY, const int16_t* levels, const int16_t* runs) override;
    void writeRunLevel_LUMA_4x4(int blockX, int blockY, const int16_t* levels, const int16_t* runs) override;
    void writeRunLevel_CHROMA_AC(int blockX, int blockY, const int16_t* levels, const int16_t* runs,
                                 int uv) override;
    void writeRunLevel_LUMA_16DC(const int16_t* levels, const int16_t* runs) override;
    void writeRunLevel_CHROMA_DC(const int16_t* levels, const int16_t* runs, int uv) override;

    // cabac_init_idc of P slices.
    int getCtxModelNumber() const { return m_cabac ? m_cabac->modelNumber : 0; }
    int lastDquant() const { return m_lastDquant; }
    KV_Cabac* cabac() { return m_cabac; }
    KV_EncodingEnvironment* environment() { return m_env; }

private:
    // Block categories of clause 9.3.3.1.1.9.
    enum { kLuma16DC = 0, kLuma16AC = 1, kLuma4x4 = 2, kChromaDC = 3, kChromaAC = 4 };
    void writeResidual(int category, const int16_t* levels, const int16_t* runs, int maxCoeff, int position,
                       int condA, int condB);
    // coded_block_flag condition of a neighbouring block (absent: intra 1, inter 0).
    int codedBlockCondition(const KV_Macroblock* neighbour, int position) const;
    // The same for the left neighbour of luma block row blockY.
    int leftLumaCondition(int blockY) const;
    void writeRefIdx(int x0, int y0, int blockX, int blockY, int refIdx);

    KV_BiContextType* MotionInfoContexts = nullptr;
    KV_BiContextType* TextureInfoContexts = nullptr;
    KV_Cabac* m_cabac = nullptr;
    KV_EncodingEnvironment* m_env = nullptr;
    int m_lastDquant = 0;
};
