// The three VOP coders: header, quantiser steps on complexity jumps, the
// macroblock loop (texture stage, packets, writers) and the scene-cut switch
// of P-VOPs to intra.
#include <algorithm>

#include "JQ_EncoderCore.h"
#include "JQ_HalfSampleInterpolator.h"
#include "JQ_KernelTable.h"
#include "JQ_MotionEstimator.h"

namespace {

bool isIntra(const JQ_Macroblock& mb) { return mb.mode == JQ_MB_INTRA || mb.mode == JQ_MB_INTRA_Q; }

}  // namespace

void JQ_EncoderCore::buildPhasePlanes(const JQ_Picture& ref, JQ_Picture* planes, int32_t rounding)
{
  interpolator->build(ref, planes[0], planes[1], planes[2], rounding);
}

int JQ_EncoderCore::codeMacroblocks(int type)
{
  JQ_MacroblockGrid& grid = *current()->grid;
  grid.codingType = type;
  const bool packets = packetState != nullptr;
  stats = JQ_CodingStats{};
  if (packets) beginPicturePackets();
  // With texture workers every macroblock is analysed first and this loop
  // only writes; without them the analysis runs here.
  const bool analysed = runTextureStage(grid, type);
  for (uint32_t r = 0; r < grid.rows; ++r)
    for (uint32_t c = 0; c < grid.columns; ++c) {
      JQ_Macroblock& mb = grid.at(c, r);
      if (!analysed) {
        mb.skipCandidate = 0;
        if (type == JQ_VOP_I)
          textureI(mb, c, r);
        else
          textureP(mb, c, r);
      }
      if (packets) beginMacroblockInPacket(mb);
      const bool intra = isIntra(mb);
      if (!shortHeader && intra)
        textureCoder->predictIntra(mb.qp, c, r, grid.columns, mb.levels);
      else if (packets && !intra)
        textureCoder->computeMotionDifferences(c, r, grid.columns);
      writeMacroblock(mb);
      if (packets) endMacroblockInPacket(mb, c, r);
    }
  if (packets && partitioning()) {
    JQ_Macroblock& last = grid.at(grid.columns - 1, grid.rows - 1);
    beginMacroblockInPacket(last);
    finishPartitionedPicture(last, grid.columns, grid.rows);
  }
  JQ_kernels.clearSimdState();
  return 0;
}

int JQ_EncoderCore::codeIVop(uint32_t* bits)
{
  vop.vopType = JQ_VOP_I;
  previousRounding = 1;
  queue.sinceIntra = 0;
  const uint32_t mark = writer.bitPosition();
  int q = vop.quantiser;
  if (lastCodedIntra && q < 30) {
    q += 2;
    rateControl->adjustQuantiser(2);
  }
  vop.quantiser = static_cast<uint8_t>(q);
  // Header and writer failures show as the writer's overflow mark.
  if (shortHeader)
    writeShortHeaderPicture(0, q);
  else
    writeVopHeader(JQ_VOP_I, 1, q, true);
  codeMacroblocks(JQ_VOP_I);
  const uint32_t n = writer.bitPosition() - mark;
  stats.textureBits = static_cast<int32_t>(n);
  stats.motionBits = 0;
  if (bits) *bits = n;
  lastCodedIntra = true;
  return 1;
}

int JQ_EncoderCore::codePVop(uint32_t* bits)
{
  JQ_Picture& ref = *reference();
  JQ_Picture& cur = *current();
  ref.padEdges();
  const int32_t rounding = shortHeader ? 0 : (previousRounding ^ 1);
  vop.roundingType = static_cast<uint8_t>(rounding);
  if (!vop.quarterPel) buildPhasePlanes(ref, &phase_[0], rounding);
  vop.vopType = static_cast<uint8_t>(vop.gmc ? JQ_VOP_S : JQ_VOP_P);
  if (vop.gmc) motionEstimator->estimateGlobalMotion(vop, ref, cur, vop.warpingPoints);
  JQ_MacroblockGrid& grid = *cur.grid;
  const int32_t macroblocks = static_cast<int32_t>(grid.columns * grid.rows);
  int32_t c = 0;
  if (motionEstimator->estimatePPicture(vop, ref, phase_[0], phase_[1], phase_[2], cur, macroblocks / 2, &c)) {
    JQ_kernels.clearSimdState();
    // A scene cut: the motion pass overwrote nothing but the records.
    return codeIVop(bits);
  }
  if ((rateMode == 2 || rateMode == 4) && !vbrBudget) {
    int q = vop.quantiser;
    const double cost = c;
    double e = cost / (q * 10.0) - 4.0 * macroblocks;
    if (e < 0) e = 0;
    const double p = pComplexity[0], pe = pComplexity[1];
    const int s = slackFlag ? 1 : 0;
    auto raise = [&](int k) {
      if (k <= 0) return;
      q += k;
      rateControl->adjustQuantiser(k);
    };
    if (p != 0) {
      if (cost > 3 * p) {
        raise(3 - s);
        if (cost > 6 * p && settings.RCType == 5) raise(3);
      } else if (cost > 1.5 * p) {
        raise(2 - s);
      } else if (cost > 1.3 * p) {
        raise(1 - s);
      } else if (e > 2.5 * pe) {
        raise(2 - s);
        if (e > 5 * pe && settings.RCType == 5) raise(2);
      } else if (e > 1.5 * pe) {
        raise(1 - s);
      }
    }
    pComplexity[0] = cost;
    pComplexity[1] = e;
    vop.quantiser = static_cast<uint8_t>(std::min(q, 31));
  }
  const int type = vop.gmc ? JQ_VOP_S : JQ_VOP_P;
  const uint32_t mark = writer.bitPosition();
  if (shortHeader)
    writeShortHeaderPicture(1, vop.quantiser);
  else
    writeVopHeader(type, rounding, vop.quantiser, true);
  previousRounding = rounding;
  codeMacroblocks(type);
  const uint32_t n = writer.bitPosition() - mark;
  if (bits) *bits = n;
  lastCodedIntra = false;
  return 0;
}

int JQ_EncoderCore::codeBVop(uint32_t* bits, int64_t pastTime, int64_t futureTime, int64_t time)
{
  JQ_Picture& past = *reference();
  JQ_Picture& future = *pictures[kFutureReference];
  JQ_Picture& cur = *current();
  JQ_Picture* const pastSet[3] = {&phase_[0], &phase_[1], &phase_[2]};
  JQ_Picture* const futureSet[3] = {&phase_[3], &phase_[4], &phase_[5]};
  if (!phaseReady_) {
    // B-VOPs predict with rounding 0 from both anchors.
    past.padEdges();
    future.padEdges();
    buildPhasePlanes(past, &phase_[0], 0);
    buildPhasePlanes(future, &phase_[3], 0);
    phaseReady_ = true;
  }
  vop.vopType = JQ_VOP_B;
  vop.roundingType = 0;
  const int32_t trb = static_cast<int32_t>(time - pastTime);
  const int32_t trd = static_cast<int32_t>(futureTime - pastTime);
  JQ_MacroblockGrid& records = *future.grid;
  const int32_t macroblocks = static_cast<int32_t>(records.columns * records.rows);
  const int32_t c = motionEstimator->estimateBVop(vop, past, pastSet, future, futureSet, cur, trb, trd);
  if ((rateMode == 2 || rateMode == 4) && !slackFlag && bComplexity[0] != 0) {
    int q = vop.quantiser;
    const double cost = c;
    double e = cost / (q * 16.0) - macroblocks;
    if (e < 0) e = 0;
    const int v = settings.RCType == 3 && !twoPass ? 1 : 0;
    if (cost > 1.5 * bComplexity[0]) {
      q += 3 - v;
      rateControl->adjustQuantiser(3);
    } else if (cost > 1.3 * bComplexity[0]) {
      q += 2 - v;
      rateControl->adjustQuantiser(2);
    } else if (e > 2 * bComplexity[1]) {
      q += 1;
      rateControl->adjustQuantiser(1);
    }
    bComplexity[1] = e;
    vop.quantiser = static_cast<uint8_t>(std::min(q, 31));
  } else if (rateMode == 2 || rateMode == 4) {
    double e = static_cast<double>(c) / (vop.quantiser * 16.0) - macroblocks;
    bComplexity[1] = e < 0 ? 0 : e;
  }
  if (rateMode == 2 || rateMode == 4) bComplexity[0] = c;

  const uint32_t mark = writer.bitPosition();
  writeVopHeader(JQ_VOP_B, 0, vop.quantiser, true);
  const uint8_t rvlc = vop.rvlc;
  vop.rvlc = 0;
  stats = JQ_CodingStats{};
  records.codingType = JQ_VOP_B;
  JQ_VideoPacketState* ps = packetState;
  if (ps) {
    ps->count = 0;
    ps->used = 0;
    ps->remaining = ps->sizeLimit;
  }
  const bool analysed = runTextureStage(records, JQ_VOP_B);
  for (uint32_t r = 0; r < records.rows; ++r) {
    JQ_Vector fp{0, 0}, bp{0, 0};
    for (uint32_t col = 0; col < records.columns; ++col) {
      JQ_Macroblock& mb = records.at(col, r);
      if (!analysed) textureB(mb, col, r, fp, bp);
      // The texture stage leaves the differencing to this loop when
      // workers may have analysed the row.
      if (workerMode != 0) differenceBVectors(mb, fp, bp);
      const uint32_t start = writer.bitPosition();
      writer.savePosition();
      mb.writeB(vop.fcodeForward, vop.fcodeBackward);
      if (!ps) continue;
      ps->count += 1;
      const int32_t d = static_cast<int32_t>(writer.bitPosition() - start);
      ps->used += d;
      ps->remaining -= d;
      if (ps->remaining >= 0 || ps->count < 2) continue;
      // The packet overflowed: this macroblock opens the next packet, with
      // its vector predictors starting again from zero.
      writer.restorePosition();
      writeVideoPacketHeader(JQ_VOP_B, r * records.columns + col);
      ++bPacketRewrites;
      const uint32_t packetStart = writer.bitPosition();
      fp = bp = {0, 0};
      mb.forward = mb.finalForward;
      mb.backward = mb.finalBackward;
      differenceBVectors(mb, fp, bp);
      mb.writeB(vop.fcodeForward, vop.fcodeBackward);
      ps->count = 1;
      ps->used = static_cast<int32_t>(writer.bitPosition() - packetStart);
      ps->remaining = ps->sizeLimit - ps->used;
    }
  }
  vop.rvlc = rvlc;
  JQ_kernels.clearSimdState();
  const uint32_t n = writer.bitPosition() - mark;
  if (bits) *bits = n;
  return 0;
}
