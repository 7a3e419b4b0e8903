// Macroblock texture coder: transform, quantisation and reconstruction of
// intra and inter macroblocks, the frame/field DCT choice, the motion
// filter, intra DC/AC prediction and the vector differences of video
// packets (both depend on the packet's first macroblock, held here).
#pragma once
#include <cstdint>

#include "JQ_Macroblock.h"
#include "JQ_Picture.h"

class JQ_QuantMatrices {
 public:
  JQ_QuantMatrices() = default;
  virtual ~JQ_QuantMatrices() = default;
  void set(const int16_t* intra, const int16_t* inter)
  {
    intraMatrix = intra;
    interMatrix = inter;
    useMatrices = 1;
  }

  int32_t useMatrices = 0;
  const int16_t* intraMatrix = nullptr;
  const int16_t* interMatrix = nullptr;
};

// dc_scaler of ISO/IEC 14496-2 Table 7-1 (QP 1..31; entry 0 is 0).
uint32_t JQ_lumaDcScaler(uint32_t qp);
uint32_t JQ_chromaDcScaler(uint32_t qp);

// Six 8x8 blocks: luma 0..3 (top-left, top-right, bottom-left,
// bottom-right), U, V.
typedef int16_t JQ_Blocks[6][64];

class JQ_TextureCoder {
 public:
  JQ_TextureCoder(int32_t quantType, const int16_t* intraMatrix, const int16_t* interMatrix,
                  bool interlaced, bool motionFiltering);
  ~JQ_TextureCoder();

  void setMacroblocks(JQ_Macroblock* array) { macroblocks = array; }
  void setPacketStart(uint32_t column, uint32_t row)
  {
    packetStartColumn = column;
    packetStartRow = row;
  }

  // Intra: the picture's samples in, levels out, reconstruction back.
  void codeIntra(uint32_t qp, uint32_t column, uint32_t row, JQ_Picture& picture, JQ_Blocks& work,
                 JQ_Blocks& levels);
  uint32_t codeIntraShortHeader(uint32_t qp, uint32_t column, uint32_t row, JQ_Picture& picture,
                                JQ_Blocks& work, JQ_Blocks& levels);
  // Inter: the picture holds the prediction, `residual` the source minus
  // it; returns the coded-block pattern (bit 5 = block 0).
  uint32_t codeInter(uint32_t qp, uint32_t column, uint32_t row, JQ_Picture& picture,
                     JQ_Blocks& residual, JQ_Blocks& levels);
  uint32_t codeInterShortHeader(uint32_t qp, uint32_t column, uint32_t row, JQ_Picture& picture,
                                JQ_Blocks& residual, JQ_Blocks& levels);
  // Luma blocks 0..3 as one 16x16 area: 1 (rows permuted into fields) when
  // the frame difference exceeds the field difference, else 0.
  static int32_t decideFieldDct(JQ_Blocks& blocks);
  // Motion-filter zone of a macroblock: 0 inactive, else 2..5.
  int32_t motionFilterZone(const JQ_Macroblock& mb) const;

  // Intra DC/AC prediction of ISO/IEC 14496-2 clause 7.4.3 inside the
  // current video packet; nothing for a macroblock that is not intra.
  void predictIntra(uint32_t qp, uint32_t column, uint32_t row, uint32_t columns, JQ_Blocks& levels);
  // Vector differences with candidates restricted to the current packet.
  void computeMotionDifferences(uint32_t column, uint32_t row, uint32_t columns);

  JQ_Macroblock* macroblocks = nullptr;
  uint8_t codeThreshold = 1;
  int8_t quantType = 0;
  const int16_t* intraMatrix = nullptr;
  const int16_t* interMatrix = nullptr;
  JQ_QuantMatrices matrices;
  bool interlaced = false;
  bool motionFiltering = false;
  uint32_t packetStartColumn = 0;
  uint32_t packetStartRow = 0;

 private:
  JQ_Macroblock& record(JQ_Picture& picture, uint32_t column, uint32_t row);
};
