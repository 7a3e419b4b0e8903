// CAVLC syntax-element writer: ue(v), se(v), te(v) and the residual coding
// of ITU-T H.264 clause 9.2.
#pragma once
#include "KV_SyntaxElementCore.h"

class KV_EncodingEnvironmentCavlc {
public:
    explicit KV_EncodingEnvironmentCavlc(KV_Bitstream* bitstream) : m_bitstream(bitstream) {}
    void uvlc_start_encoding();
    // Trailing bits; bytes since uvlc_start_encoding.
    int uvlc_done_encoding();

private:
    KV_Bitstream* m_bitstream;
    int m_startPos = 0;
};

class KV_SyntaxElementCavlc : public KV_SyntaxElementCore {
public:
    KV_SyntaxElementCavlc(KV_Bitstream* bitstream, signed char** refIdxRows);
    ~KV_SyntaxElementCavlc() override = default;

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

    int skipRun() const { return m_skipRun; }
    // nC of a luma (or Intra16x16 AC) block, clause 9.2.1 with the MBAFF row rules.
    int predictLumaNc(int blockX, int blockY) const;
    int predictChromaNc(int blockX, int blockY, int uv) const;

private:
    // Writes one residual block; returns TotalCoeff.
    int writeResidualBlock(const int16_t* levels, const int16_t* runs, int maxCoeff, int position, int nC);

    KV_EncodingEnvironmentCavlc m_env;
    int m_skipRun = 0;
};
