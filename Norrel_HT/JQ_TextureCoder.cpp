// Macroblock texture coder.
#include "JQ_TextureCoder.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "JQ_DefaultQuantMatrices.h"
#include "JQ_KernelTable.h"

uint32_t JQ_lumaDcScaler(uint32_t qp)
{
  if (qp == 0) return 0;
  if (qp <= 4) return 8;
  if (qp <= 8) return 2 * qp;
  if (qp <= 24) return qp + 8;
  return 2 * qp - 16;
}

uint32_t JQ_chromaDcScaler(uint32_t qp)
{
  if (qp == 0) return 0;
  if (qp <= 4) return 8;
  if (qp <= 24) return (qp + 13) / 2;
  return qp - 6;
}

namespace {

// Top-left sample of block k and the store pitch.
struct BlockPlace {
  uint8_t* origin;
  int32_t stride;
};

BlockPlace place(JQ_Picture& p, uint32_t column, uint32_t row, int k, bool field)
{
  const int32_t P = p.pitch;
  if (k < 4) {
    uint8_t* mb = p.planeY + static_cast<ptrdiff_t>(16 * row) * P + 16 * column;
    const int32_t x = (k & 1) * 8;
    if (field) return {mb + x + ((k >> 1) ? P : 0), 2 * P};
    return {mb + x + ((k >> 1) ? 8 * P : 0), P};
  }
  uint8_t* plane = k == 4 ? p.planeU : p.planeV;
  return {plane + static_cast<ptrdiff_t>(8 * row) * (P / 2) + 8 * column, P / 2};
}

uint32_t dcScaler(uint32_t qp, int k) { return k < 4 ? JQ_lumaDcScaler(qp) : JQ_chromaDcScaler(qp); }

int16_t clip127(int v) { return static_cast<int16_t>(std::clamp(v, -127, 127)); }

// x // d: division to the nearest integer, halves away from zero.
int32_t roundedDivide(int32_t x, int32_t d)
{
  const int32_t half = d / 2;
  return (x + (x > 0 ? half : x < 0 ? -half : 0)) / d;
}

int32_t median3(int32_t a, int32_t b, int32_t c) { return std::max(std::min(a, b), std::min(std::max(a, b), c)); }

}  // namespace

JQ_TextureCoder::JQ_TextureCoder(int32_t qt, const int16_t* intra, const int16_t* inter, bool il,
                                 bool filter)
    : quantType(static_cast<int8_t>(qt)), interlaced(il), motionFiltering(filter)
{
  if (quantType == 1) {
    intraMatrix = intra ? intra : JQ_defaultIntraMatrix;
    interMatrix = inter ? inter : JQ_defaultInterMatrix;
    matrices.set(intraMatrix, interMatrix);
  }
}

JQ_TextureCoder::~JQ_TextureCoder()
{
  macroblocks = nullptr;
  intraMatrix = interMatrix = nullptr;
}

JQ_Macroblock& JQ_TextureCoder::record(JQ_Picture& picture, uint32_t column, uint32_t row)
{
  const uint32_t columns = picture.grid->columns;
  JQ_Macroblock* array = macroblocks ? macroblocks : picture.grid->macroblocks;
  return array[row * columns + column];
}

int32_t JQ_TextureCoder::decideFieldDct(JQ_Blocks& b)
{
  // Lines of the 16x16 area: line y, column x.
  auto sample = [&](int y, int x) -> int { return b[(y >> 3) * 2 + (x >> 3)][(y & 7) * 8 + (x & 7)]; };
  int32_t frame = 0, field = 0;
  for (int k = 0; k < 4; ++k)
    for (int r = 0; r < 7; ++r)
      for (int c = 0; c < 8; ++c) frame += std::abs(b[k][r * 8 + c] - b[k][(r + 1) * 8 + c]);
  for (int x = 0; x < 16; ++x)
    for (int k = 0; k < 7; ++k)
      field += std::abs(sample(2 * k, x) - sample(2 * k + 2, x)) +
               std::abs(sample(2 * k + 1, x) - sample(2 * k + 3, x));
  if (!(frame > field)) return 0;
  int16_t area[16][16];
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) area[y][x] = static_cast<int16_t>(sample(y, x));
  // Blocks 0/1: even lines; blocks 2/3: odd lines.
  for (int j = 0; j < 8; ++j)
    for (int x = 0; x < 16; ++x) {
      b[x >> 3][j * 8 + (x & 7)] = area[2 * j][x];
      b[2 + (x >> 3)][j * 8 + (x & 7)] = area[2 * j + 1][x];
    }
  return 1;
}

void JQ_TextureCoder::codeIntra(uint32_t qp, uint32_t column, uint32_t row, JQ_Picture& picture,
                                JQ_Blocks& work, JQ_Blocks& levels)
{
  JQ_Macroblock& mb = record(picture, column, row);
  for (int k = 0; k < 6; ++k) {
    const BlockPlace p = place(picture, column, row, k, false);
    JQ_kernels.copy8to16(work[k], p.origin, p.stride);
  }
  mb.dctType = interlaced ? decideFieldDct(work) : 0;
  for (int k = 0; k < 6; ++k) {
    const uint32_t scaler = dcScaler(qp, k);
    JQ_kernels.fdct(work[k]);
    if (matrices.useMatrices) {
      JQ_kernels.quantMpegIntra(levels[k], work[k], qp, scaler, intraMatrix);
      JQ_kernels.dequantMpegIntra(work[k], levels[k], qp, scaler, intraMatrix);
    } else {
      JQ_kernels.quantH263Intra(levels[k], work[k], qp, scaler);
      JQ_kernels.dequantH263Intra(work[k], levels[k], qp, scaler);
    }
    JQ_kernels.idct(work[k]);
  }
  for (int k = 0; k < 6; ++k) {
    const BlockPlace p = place(picture, column, row, k, mb.dctType != 0);
    JQ_kernels.copy16to8(p.origin, work[k], p.stride);
  }
}

uint32_t JQ_TextureCoder::codeIntraShortHeader(uint32_t qp, uint32_t column, uint32_t row,
                                               JQ_Picture& picture, JQ_Blocks& work, JQ_Blocks& levels)
{
  JQ_Macroblock& mb = record(picture, column, row);
  mb.dctType = 0;
  for (int k = 0; k < 6; ++k) {
    const BlockPlace p = place(picture, column, row, k, false);
    JQ_kernels.copy8to16(work[k], p.origin, p.stride);
    JQ_kernels.fdct(work[k]);
    JQ_kernels.quantH263Intra(levels[k], work[k], qp, 8);
    // INTRADC has no code for 0 and 255: the level sent is the level
    // reconstructed.
    levels[k][0] = static_cast<int16_t>(std::clamp<int>(levels[k][0], 1, 254));
    for (int i = 1; i < 64; ++i) levels[k][i] = clip127(levels[k][i]);
    JQ_kernels.dequantH263Intra(work[k], levels[k], qp, 8);
    JQ_kernels.idct(work[k]);
    JQ_kernels.copy16to8(p.origin, work[k], p.stride);
  }
  const uint32_t pattern = JQ_kernels.codedBlockPattern(&levels[0][0]) & 63u;
  mb.cbp = static_cast<uint8_t>(pattern);
  return pattern;
}

int32_t JQ_TextureCoder::motionFilterZone(const JQ_Macroblock& mb) const
{
  static const int32_t kThreshold[4] = {5, 10, 15, 20};
  static const int32_t kZone[4] = {5, 4, 3, 2};
  const int count = mb.mode == JQ_MB_INTER4V ? 4 : 1;
  int32_t zone = 0;
  for (int v = 0; v < count; ++v)
    for (int t = 0; t < 4; ++t) {
      const int32_t th = kThreshold[t];
      const JQ_Vector& m = mb.vector[v];
      if (m.x > th || m.x < -th || m.y > th || m.y < -th) zone = kZone[t];
    }
  return zone;
}

uint32_t JQ_TextureCoder::codeInter(uint32_t qp, uint32_t column, uint32_t row, JQ_Picture& picture,
                                    JQ_Blocks& residual, JQ_Blocks& levels)
{
  JQ_Macroblock& mb = record(picture, column, row);
  mb.dctType = 0;
  if (interlaced) mb.dctType = decideFieldDct(residual);
  const bool field = mb.dctType != 0;
  const int32_t zone = motionFiltering ? motionFilterZone(mb) : 0;
  uint32_t filterPattern = 0, codedPattern = 0;
  for (int k = 0; k < 6; ++k) {
    const uint32_t bit = 32u >> k;
    JQ_kernels.fdct(residual[k]);
    const uint32_t sum = matrices.useMatrices
                             ? JQ_kernels.quantMpegInter(levels[k], residual[k], qp, interMatrix)
                             : JQ_kernels.quantH263Inter(levels[k], residual[k], qp);
    if (zone) {
      bool kept = false;
      for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 8; ++c) {
          bool keep;
          if (interlaced)
            keep = (r < 2 && c <= 2) || (r >= 2 && r < 4 && c <= 1) || (r >= 4 && c == 0);
          else
            keep = r + c <= zone;
          if (!keep) levels[k][r * 8 + c] = 0;
          else if (levels[k][r * 8 + c] != 0) kept = true;
        }
      if (kept) filterPattern |= bit;
    }
    if (qp * sum >= codeThreshold) {
      if (matrices.useMatrices)
        JQ_kernels.dequantMpegInter(residual[k], levels[k], qp, interMatrix);
      else
        JQ_kernels.dequantH263Inter(residual[k], levels[k], qp);
      JQ_kernels.idct(residual[k]);
      const BlockPlace p = place(picture, column, row, k, field);
      JQ_kernels.add16to8(p.origin, residual[k], p.stride);
      codedPattern |= bit;
    }
  }
  return zone ? filterPattern : codedPattern;
}

uint32_t JQ_TextureCoder::codeInterShortHeader(uint32_t qp, uint32_t column, uint32_t row,
                                               JQ_Picture& picture, JQ_Blocks& residual,
                                               JQ_Blocks& levels)
{
  JQ_Macroblock& mb = record(picture, column, row);
  mb.dctType = 0;
  uint32_t pattern = 0;
  for (int k = 0; k < 6; ++k) {
    JQ_kernels.fdct(residual[k]);
    JQ_kernels.quantH263Inter(levels[k], residual[k], qp);
    // The sum counts the levels as sent.
    uint32_t sum = 0;
    for (int i = 0; i < 64; ++i) {
      levels[k][i] = clip127(levels[k][i]);
      sum += static_cast<uint32_t>(std::abs(levels[k][i]));
    }
    if (qp * sum >= codeThreshold) {
      JQ_kernels.dequantH263Inter(residual[k], levels[k], qp);
      JQ_kernels.idct(residual[k]);
      const BlockPlace p = place(picture, column, row, k, false);
      JQ_kernels.add16to8(p.origin, residual[k], p.stride);
      pattern |= 32u >> k;
    }
  }
  return pattern;
}

void JQ_TextureCoder::predictIntra(uint32_t qp, uint32_t column, uint32_t row, uint32_t columns,
                                   JQ_Blocks& levels)
{
  JQ_Macroblock& mb = macroblocks[row * columns + column];
  if (mb.mode != JQ_MB_INTRA && mb.mode != JQ_MB_INTRA_Q) return;
  const int64_t S = static_cast<int64_t>(packetStartRow) * columns + packetStartColumn;
  const int64_t i = static_cast<int64_t>(row) * columns + column;
  auto isIntra = [](const JQ_Macroblock& m) { return m.mode == JQ_MB_INTRA || m.mode == JQ_MB_INTRA_Q; };
  const JQ_Macroblock* left = (column > 0 && i - 1 >= S && isIntra(macroblocks[i - 1])) ? &macroblocks[i - 1] : nullptr;
  const JQ_Macroblock* up =
      (row > 0 && i - columns >= S && isIntra(macroblocks[i - columns])) ? &macroblocks[i - columns] : nullptr;
  const JQ_Macroblock* upLeft = (column > 0 && row > 0 && i - columns - 1 >= S && isIntra(macroblocks[i - columns - 1]))
                                    ? &macroblocks[i - columns - 1]
                                    : nullptr;
  static const int16_t kDefault[15] = {1024, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  struct Source {
    const JQ_Macroblock* mb;  // null: own macroblock
    int block;
  };
  // Neighbours A (left), B (upper-left), C (above) of each block.
  const struct {
    int aWhere, aBlock, bWhere, bBlock, cWhere, cBlock;  // 0 own, 1 left, 2 up, 3 upper-left
  } kTable[6] = {{1, 1, 3, 3, 2, 2}, {0, 0, 2, 2, 2, 3}, {1, 3, 1, 1, 0, 0},
                 {0, 2, 0, 0, 0, 1}, {1, 4, 3, 4, 2, 4}, {1, 5, 3, 5, 2, 5}};
  auto fetch = [&](int where, int block, const int16_t** values, uint32_t* q) {
    const JQ_Macroblock* n = where == 0 ? &mb : where == 1 ? left : where == 2 ? up : upLeft;
    *q = qp;
    if (!n) {
      *values = kDefault;
      return;
    }
    *values = n->predictors[block];
    if (where == 1 || where == 2) *q = n->qp;
  };
  int16_t differences[6][7];
  int32_t totalBenefit = 0;
  for (int k = 0; k < 6; ++k) {
    const uint32_t scaler = dcScaler(qp, k);
    const int16_t *a, *b, *c;
    uint32_t qa, qb, qc;
    fetch(kTable[k].aWhere, kTable[k].aBlock, &a, &qa);
    fetch(kTable[k].bWhere, kTable[k].bBlock, &b, &qb);
    fetch(kTable[k].cWhere, kTable[k].cBlock, &c, &qc);
    const int direction = std::abs(a[0] - b[0]) < std::abs(b[0] - c[0]) ? 1 : 2;
    const int16_t* x = direction == 1 ? c : a;
    const int32_t qx = static_cast<int32_t>(direction == 1 ? qc : qa);
    const int32_t predictedDc = roundedDivide(x[0], static_cast<int32_t>(scaler));
    int16_t* lv = levels[k];
    // Own values before any prediction is subtracted.
    int16_t* store = mb.predictors[k];
    store[0] = static_cast<int16_t>(static_cast<int32_t>(scaler) * lv[0]);
    for (int j = 1; j < 8; ++j) {
      store[j] = lv[j];
      store[7 + j] = lv[8 * j];
    }
    lv[0] = static_cast<int16_t>(lv[0] - predictedDc);
    mb.predictionDirection[k] = direction;
    int32_t benefit = 0;
    for (int j = 1; j < 8; ++j) {
      const int16_t stored = direction == 1 ? x[j] : x[7 + j];
      const int32_t p = stored == 0 ? 0 : roundedDivide(qx * stored, static_cast<int32_t>(qp));
      const int32_t q = direction == 1 ? lv[j] : lv[8 * j];
      benefit += std::abs(q) - std::abs(q - p);
      differences[k][j - 1] = static_cast<int16_t>(q - p);
    }
    totalBenefit += benefit;
  }
  if (totalBenefit < 0) {
    for (int k = 0; k < 6; ++k) mb.predictionDirection[k] = 0;
  } else {
    for (int k = 0; k < 6; ++k)
      for (int j = 1; j < 8; ++j) levels[k][mb.predictionDirection[k] == 1 ? j : 8 * j] = differences[k][j - 1];
  }
  // Vertical prediction scans alternate-horizontally, horizontal
  // alternate-vertically.
  for (int k = 0; k < 6; ++k) mb.scan[k] = mb.predictionDirection[k];
  mb.cbp = static_cast<uint8_t>(JQ_kernels.codedBlockPattern(&levels[0][0]) & 63u);
}

void JQ_TextureCoder::computeMotionDifferences(uint32_t column, uint32_t row, uint32_t columns)
{
  JQ_Macroblock& mb = macroblocks[row * columns + column];
  const bool four = mb.mode == JQ_MB_INTER4V;
  if (!four && mb.mode != JQ_MB_INTER && mb.mode != JQ_MB_INTER_Q) return;
  const int64_t S = static_cast<int64_t>(packetStartRow) * columns + packetStartColumn;
  const int64_t i = static_cast<int64_t>(row) * columns + column;
  const JQ_Macroblock* left = (column > 0 && i - 1 >= S) ? &macroblocks[i - 1] : nullptr;
  const JQ_Macroblock* up = (row > 0 && i - columns >= S) ? &macroblocks[i - columns] : nullptr;
  const JQ_Macroblock* upRight =
      (row > 0 && column + 1 < columns && i - columns + 1 >= S) ? &macroblocks[i - columns + 1] : nullptr;
  auto vectorOf = [](const JQ_Macroblock* n, int block) {
    return n->mode == JQ_MB_INTER4V ? n->vector[block] : n->vector[0];
  };
  // Candidates per block: 0 own, 1 left, 2 up, 3 upper-right, with the block.
  const struct {
    int where, block;
  } kTable[4][3] = {{{1, 1}, {2, 2}, {3, 2}},
                    {{0, 0}, {2, 3}, {3, 2}},
                    {{1, 3}, {0, 0}, {0, 1}},
                    {{0, 2}, {0, 0}, {0, 1}}};
  const int blocks = four ? 4 : 1;
  for (int k = 0; k < blocks; ++k) {
    JQ_Vector cand[3] = {};
    int available = 0, only = 0;
    for (int c = 0; c < 3; ++c) {
      const int where = kTable[k][c].where;
      const JQ_Macroblock* n = where == 0 ? &mb : where == 1 ? left : where == 2 ? up : upRight;
      if (!n) continue;
      cand[c] = where == 0 ? mb.vector[kTable[k][c].block] : vectorOf(n, kTable[k][c].block);
      ++available;
      only = c;
    }
    JQ_Vector p{0, 0};
    if (available == 1)
      p = cand[only];
    else if (available > 1)
      p = {median3(cand[0].x, cand[1].x, cand[2].x), median3(cand[0].y, cand[1].y, cand[2].y)};
    mb.vectorDiff[k] = {mb.vector[k].x - p.x, mb.vector[k].y - p.y};
  }
  if (!four && i == S)
    for (int k = 1; k < 4; ++k) mb.vectorDiff[k] = {0, 0};
}
