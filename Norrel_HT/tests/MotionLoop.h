// Test-side picture loop with real motion: P pictures estimated by the
// motion estimator (phase pictures of the reference built here, as the
// interpolation workers will), compensated and coded through the core.
#pragma once
#include "JQ_MotionEstimator.h"
#include "TextureLoop.h"

namespace jqtest {

// The horizontal, vertical and diagonal half-sample pictures of a
// reference, over its whole padded luminance area.
struct PhasePlanes {
  JQ_Picture h, v, hv;
  bool allocate(const JQ_Picture& like)
  {
    for (JQ_Picture* p : {&h, &v, &hv})
      if (p->allocate(like.width, like.height, 2, like.codedWidth(), like.codedHeight()) != 0) return false;
    return true;
  }
  void build(const JQ_Picture& ref, int32_t rounding)
  {
    const ptrdiff_t margin = static_cast<ptrdiff_t>(32) * ref.pitch + 32;
    const uint8_t* src = ref.planeY - margin;
    const int32_t lines = ref.rows - 2;
    JQ_kernels.interpolatePlaneHalfH(h.planeY - margin, src, ref.pitch, lines, rounding);
    JQ_kernels.interpolatePlaneHalfV(v.planeY - margin, src, ref.pitch, lines, rounding);
    JQ_kernels.interpolatePlaneHalfHV(hv.planeY - margin, src, ref.pitch, lines, rounding);
  }
};

// `frames` pictures of testsrc2 at CIF through ffmpeg's zoompan (a pan and
// zoom named `name`), scaled to w x h, planar 4:2:0 (cached).
inline std::vector<uint8_t> zoomPanSource(const std::string& name, const std::string& zoompan, int w, int h,
                                          int frames)
{
  return cachedRender(mpeg4Out() / ("zoompan-" + name + "-" + std::to_string(w) + "x" + std::to_string(h) + "-" +
                                    std::to_string(frames) + ".yuv"),
                      "-f lavfi -i testsrc2=size=352x288:rate=25 -vf \"zoompan=" + zoompan + ":d=1:s=" +
                          std::to_string(w) + "x" + std::to_string(h) + ":fps=25\" -frames:v " +
                          std::to_string(frames) + " -pix_fmt yuv420p -f rawvideo");
}

struct MotionLoopStats {
  int interMacroblocks = 0, fourVector = 0, intraInP = 0, nonZero = 0, sceneCuts = 0;
  int lowestFcode = 7;
  int bModes[5] = {};
  int removed = 0;  // macroblocks the group rewrite skipped
  int globalMotion = 0;  // macroblocks with mcsel 1  // skipped, forward, backward, direct, interpolated as decided
};

// Codes `frames` pictures in display order n: anchors every NbOfB + 1
// pictures (and the last), intra when n % intraPeriod == 0, else P with
// estimated motion (a scene cut makes it intra); the B pictures between two
// anchors follow the later anchor in coding order. The reconstruction is
// returned in display order.
inline LoopResult codeMotionLoop(JQ_EncoderCore& core, const std::vector<uint8_t>& source, int frames,
                                 int intraPeriod, int qpIntra, int qpInter, MotionLoopStats* stats = nullptr,
                                 int qpB = 0)
{
  LoopResult out;
  JQ_MotionEstimator& est = *core.motionEstimator;
  core.compensator = &est;
  const bool sh = core.shortHeader;
  if (qpB == 0) qpB = qpInter;
  if (core.writeVolHeader() != 0) out.overflowed = true;
  JQ_Picture& cur = *core.current();
  JQ_MacroblockGrid& grid = *cur.grid;
  PhasePlanes planes, futurePlanes;
  if (!planes.allocate(cur) || !futurePlanes.allocate(cur)) return out;
  const size_t codedFrame = static_cast<size_t>(cur.codedWidth()) * cur.codedHeight() * 3 / 2;
  const size_t frameBytes = static_cast<size_t>(cur.width) * cur.height * 3 / 2;
  std::vector<std::vector<uint8_t>> recon(static_cast<size_t>(frames), std::vector<uint8_t>(frameBytes));
  std::vector<int> types(static_cast<size_t>(frames), JQ_VOP_I);
  const bool packets = core.packetState != nullptr;
  const int32_t macroblocks = static_cast<int32_t>(grid.columns * grid.rows);
  const int32_t inc = core.settings.VOPTimeIcrement;
  const int group = core.settings.NbOfB + 1;
  // The units of the group being coded (the anchor, then its B pictures).
  struct Unit {
    std::vector<uint8_t> bytes;
    JQ_PictureRecord record;
  };
  std::vector<Unit> pending;
  auto finishPicture = [&](JQ_Picture& pic, int display, int type) {
    const uint32_t dataBits = core.writer.bitPosition();
    if (sh)
      core.writer.zeroAlign();
    else
      core.writer.byteAlign();
    core.timeBase.advance(type);
    if (core.writer.overflowed()) out.overflowed = true;
    const size_t bytes = core.writer.flush();
    pending.push_back(Unit{std::vector<uint8_t>(core.writer.start(), core.writer.start() + bytes),
                           JQ_PictureRecord{dataBits, type}});
    core.writer.reset(core.writerBuffer.data(), core.writerBuffer.size());
    pic.copyOut(recon[static_cast<size_t>(display)].data());
    types[static_cast<size_t>(display)] = type;
  };
  int previousAnchor = -1;
  for (int n = 0; n < frames; ++n) {
    if (n % group != 0 && n != frames - 1) continue;
    JQ_Picture& anchor = *core.current();
    const int interType = core.vop.gmc ? JQ_VOP_S : JQ_VOP_P;
    int type = (n % intraPeriod == 0) ? JQ_VOP_I : interType;
    const int qp = type == JQ_VOP_I ? qpIntra : qpInter;
    anchor.copyIn(source.data() + codedFrame * static_cast<size_t>(n));
    core.timeBase.setCurrent(static_cast<int64_t>(n) * inc);
    if (type != JQ_VOP_I) {
      // The picture driver starts every picture from the configured f_code.
      core.vop.fcodeForward = static_cast<uint8_t>(core.settings.fcode);
      core.vop.vopType = static_cast<uint8_t>(type);
      core.vop.roundingType = 0;
      core.vop.quantiser = static_cast<uint8_t>(qp);
      if (type == JQ_VOP_S) est.estimateGlobalMotion(core.vop, *core.reference(), anchor, core.vop.warpingPoints);
      planes.build(*core.reference(), 0);
      int32_t total = 0;
      // Half the macroblocks intra make a scene cut.
      if (est.estimatePPicture(core.vop, *core.reference(), planes.h, planes.v, planes.hv, anchor, macroblocks / 2,
                               &total)) {
        type = JQ_VOP_I;
        if (stats) ++stats->sceneCuts;
      }
    }
    grid.codingType = type;
    const int hr = sh ? core.writeShortHeaderPicture(type, qp) : core.writeVopHeader(type, 0, qp, true);
    if (hr != 0) out.overflowed = true;
    if (stats && type != JQ_VOP_I) stats->lowestFcode = std::min<int>(stats->lowestFcode, core.vop.fcodeForward);
    core.stats = JQ_CodingStats{};
    if (packets) core.beginPicturePackets();
    for (uint32_t r = 0; r < grid.rows; ++r)
      for (uint32_t c = 0; c < grid.columns; ++c) {
        JQ_Macroblock& mb = grid.at(c, r);
        mb.skipCandidate = 0;
        if (type == JQ_VOP_I) {
          core.textureI(mb, c, r);
        } else {
          if (stats) {
            const bool intra = mb.mode == JQ_MB_INTRA || mb.mode == JQ_MB_INTRA_Q;
            stats->intraInP += intra;
            stats->interMacroblocks += !intra;
            stats->fourVector += mb.mode == JQ_MB_INTER4V;
            stats->nonZero += !intra && (mb.vector[0].x != 0 || mb.vector[0].y != 0);
            stats->globalMotion += !intra && mb.mcsel == 1;
          }
          if (core.textureP(mb, c, r) != 0) out.overflowed = true;
        }
        if (packets) core.beginMacroblockInPacket(mb);
        const bool intra = mb.mode == JQ_MB_INTRA || mb.mode == JQ_MB_INTRA_Q;
        if (!sh && intra)
          core.textureCoder->predictIntra(mb.qp, c, r, grid.columns, mb.levels);
        else if (packets && !intra)
          core.textureCoder->computeMotionDifferences(c, r, grid.columns);
        core.writeMacroblock(mb);
        if (packets) core.endMacroblockInPacket(mb, c, r);
      }
    if (packets && core.partitioning()) {
      JQ_Macroblock& last = grid.at(grid.columns - 1, grid.rows - 1);
      core.beginMacroblockInPacket(last);
      core.finishPartitionedPicture(last, grid.columns, grid.rows);
    }
    finishPicture(anchor, n, type);
    const bool bPictures = previousAnchor >= 0 && n - previousAnchor > 1;
    const bool rewrite = bPictures && type != JQ_VOP_I && !core.groupSummaries.empty();
    if (rewrite) core.recordMacroblockSummaries(core.groupSummaries[0], anchor);
    if (bPictures) {
      // The anchor becomes the future reference, its records (with the
      // co-located vectors) going with it; the B pictures are coded in the
      // spare picture.
      std::swap(core.pictures[JQ_EncoderCore::kCurrent], core.pictures[JQ_EncoderCore::kFutureReference]);
      JQ_Picture& future = *core.pictures[JQ_EncoderCore::kFutureReference];
      JQ_Picture& past = *core.reference();
      future.padEdges();
      futurePlanes.build(future, 0);
      planes.build(past, 0);
      JQ_Picture* const pastSet[3] = {&planes.h, &planes.v, &planes.hv};
      JQ_Picture* const futureSet[3] = {&futurePlanes.h, &futurePlanes.v, &futurePlanes.hv};
      JQ_MacroblockGrid& records = *future.grid;
      for (int b = previousAnchor + 1; b < n; ++b) {
        JQ_Picture& bPic = *core.current();
        bPic.copyIn(source.data() + codedFrame * static_cast<size_t>(b));
        core.timeBase.setCurrent(static_cast<int64_t>(b) * inc);
        core.vop.fcodeForward = core.vop.fcodeBackward = static_cast<uint8_t>(core.settings.fcode);
        core.vop.vopType = JQ_VOP_B;
        core.vop.roundingType = 0;
        core.vop.quantiser = static_cast<uint8_t>(qpB);
        est.estimateBVop(core.vop, past, pastSet, future, futureSet, bPic, (b - previousAnchor) * inc,
                         (n - previousAnchor) * inc);
        if (core.writeVopHeader(JQ_VOP_B, 0, qpB, true) != 0) out.overflowed = true;
        core.stats = JQ_CodingStats{};
        for (uint32_t r = 0; r < records.rows; ++r) {
          JQ_Vector fp{0, 0}, bp{0, 0};
          for (uint32_t c = 0; c < records.columns; ++c) {
            JQ_Macroblock& mb = records.at(c, r);
            if (stats) stats->bModes[std::clamp(mb.bMode - 5, 0, 4)]++;
            if (core.textureB(mb, c, r, fp, bp) != 0) out.overflowed = true;
            mb.writeB(core.vop.fcodeForward, core.vop.fcodeBackward);
          }
        }
        finishPicture(bPic, b, JQ_VOP_B);
        if (rewrite) {
          bPic.grid->codingType = JQ_VOP_B;
          core.recordMacroblockSummaries(core.groupSummaries[static_cast<size_t>(b - previousAnchor)], bPic, &records);
        }
      }
      std::swap(core.pictures[JQ_EncoderCore::kCurrent], core.pictures[JQ_EncoderCore::kFutureReference]);
    }
    if (rewrite) {
      std::vector<JQ_RewriteUnit> units;
      std::vector<JQ_PictureRecord> recs;
      for (Unit& u : pending) {
        const uint32_t size = static_cast<uint32_t>(u.bytes.size());
        u.bytes.resize(u.bytes.size() + static_cast<size_t>(macroblocks) * 8 + 16);
        units.push_back(JQ_RewriteUnit{u.bytes.data(), size, static_cast<uint32_t>(u.bytes.size())});
        recs.push_back(u.record);
      }
      const JQ_GroupEntry& last = core.groupSummaries[pending.size() - 1];
      if (stats)
        for (const JQ_MacroblockSummary& m : last.summaries) stats->removed += m.skippable == 1;
      JQ_BufferModel model{1 << 20, 0};
      core.rewriteSkippedMacroblocks(units.data(), recs.data(), static_cast<int>(units.size()),
                                     core.groupSummaries.data(), &model);
      for (size_t k = 0; k < pending.size(); ++k) pending[k].bytes.resize(units[k].size);
    }
    for (const Unit& u : pending) out.stream.insert(out.stream.end(), u.bytes.begin(), u.bytes.end());
    pending.clear();
    core.current()->swap(core.reference());
    core.reference()->padEdges();
    previousAnchor = n;
  }
  for (int n = 0; n < frames; ++n) {
    out.reconstruction.insert(out.reconstruction.end(), recon[static_cast<size_t>(n)].begin(),
                              recon[static_cast<size_t>(n)].end());
    out.types.push_back(types[static_cast<size_t>(n)]);
  }
  core.compensator = core.motionEstimator;
  return out;
}

}  // namespace jqtest
