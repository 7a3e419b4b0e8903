// The picture driver: commands of the engine, frame-type decision, B-VOP
// hold-back, the buffer verifier with drop and re-code, stuffing, PSNR and
// the one-pass rate controller's updates.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "JQ_EncoderCore.h"
#include "JQ_MotionEstimator.h"

namespace {

double planeRatio(const uint8_t* a, const uint8_t* b, size_t n)
{
  double se = 0;
  for (size_t i = 0; i < n; ++i) {
    const double d = static_cast<double>(a[i]) - static_cast<double>(b[i]);
    se += d * d;
  }
  if (se == 0 || n == 0) return 65.0;
  return 10.0 * std::log10(65025.0 / (se / static_cast<double>(n)));
}

}  // namespace

void JQ_pictureRatios(const uint8_t* src, const uint8_t* rec, int32_t w, int32_t h, double out[4])
{
  const size_t y = static_cast<size_t>(w) * h, c = static_cast<size_t>(w / 2) * (h / 2);
  out[0] = planeRatio(src, rec, y);
  out[1] = planeRatio(src + y, rec + y, c);
  out[2] = planeRatio(src + y + c, rec + y + c, c);
  out[3] = (out[0] + out[1] + out[2]) / 3.0;
}

bool JQ_PictureQueue::startsScene(const uint8_t* picture, int32_t width, int32_t height)
{
  const size_t samples = static_cast<size_t>(width) * height;
  const bool compared = previousLuma.size() == samples && samples > 0;
  uint64_t sum = 0;
  if (compared)
    for (size_t i = 0; i < samples; ++i) sum += static_cast<uint64_t>(std::abs(picture[i] - previousLuma[i]));
  previousLuma.assign(picture, picture + samples);
  return compared && static_cast<double>(sum) / static_cast<double>(samples) > kJQ_SceneCutLumaDifference;
}

int JQ_PictureQueue::decide(bool firstPicture, bool pictureDropped, bool gmc, bool sceneCut)
{
  if (firstPicture) {
    forceIntra = true;
    readIndex = 0;
  }
  ++sinceAnchor;
  ++sinceIntra;
  int type;
  if (forceIntra) {
    type = 0;
    sinceAnchor = 0;
  } else if (sinceIntra < keyPeriod && !pictureDropped) {
    if (sinceAnchor <= NbOfB && !sceneCut && count < NbOfB) {
      type = 2;
    } else {
      type = gmc ? 3 : 1;
      sinceAnchor = 0;
    }
  } else {
    type = 0;
    sinceAnchor = 0;
  }
  if (type == 0) sinceIntra = 0;
  forceIntra = false;
  decided = type;
  return type;
}

int JQ_EncoderCore::stageInput(const uint8_t* frame, std::vector<uint8_t>& out) const
{
  if (!frame) return 1;
  const JQ_Picture& cur = *pictures[kCurrent];
  const int32_t cw = cur.codedWidth(), ch = cur.codedHeight(), w = cur.width, h = cur.height;
  out.resize(static_cast<size_t>(cw) * ch * 3 / 2);
  uint8_t* dst = out.data();
  // Coded sizes are multiples of 16: the picture's last row and column fill
  // the rest.
  for (int plane = 0; plane < 3; ++plane) {
    const int32_t pw = plane ? w / 2 : w, ph = plane ? h / 2 : h;
    const int32_t dw = plane ? cw / 2 : cw, dh = plane ? ch / 2 : ch;
    for (int32_t y = 0; y < dh; ++y) {
      const uint8_t* s = frame + static_cast<size_t>(std::min(y, ph - 1)) * pw;
      uint8_t* d = dst + static_cast<size_t>(y) * dw;
      memcpy(d, s, static_cast<size_t>(pw));
      memset(d + pw, s[pw - 1], static_cast<size_t>(dw - pw));
    }
    frame += static_cast<size_t>(pw) * ph;
    dst += static_cast<size_t>(dw) * dh;
  }
  return 0;
}

int JQ_EncoderCore::dispatch(int command, JQ_PictureCommand* cmd, JQ_PictureStats* st)
{
  static const int kModes[] = {1, 0, 4, 5, 6, -1, 2, 7};
  if (command == JQ_CMD_HEADERS) {
    if (!cmd || !cmd->buffers || !cmd->buffers[0].data) return JQ_DRIVER_MISSING;
    vop.driverMode = 3;
    writer.reset(cmd->buffers[0].data, static_cast<size_t>(cmd->buffers[0].capacity));
    writeVolHeader();
    const size_t n = writer.flush();
    cmd->buffers[0].length = writer.overflowed() ? 0 : static_cast<int32_t>(n);
    return writer.overflowed() ? JQ_DRIVER_MISSING : 0;
  }
  if (command == JQ_CMD_RECONSTRUCTION) {
    if (!cmd || !cmd->output || !reference()) return JQ_DRIVER_MISSING;
    // Nothing coded yet: the caller's picture stays as it is.
    if (!codedSinceReset) return 0;
    const int32_t r = reference()->copyOut(cmd->output);
    return r == 0 ? 0 : (r == JQ_PICTURE_NOT_PLANAR ? JQ_DRIVER_NOT_PLANAR : JQ_DRIVER_MISSING);
  }
  if (command == JQ_CMD_REFRESH) {
    // A dropped anchor never replaced the reference; the current picture
    // takes it back.
    if (!current() || !reference()) return JQ_DRIVER_REFRESH_FAILED;
    return current()->copyFrom(reference()) == 0 ? 0 : JQ_DRIVER_REFRESH_FAILED;
  }
  if (command == JQ_CMD_RESET) {
    queue.sinceIntra = 0;
    picturesInput = 0;
    rateControllerDrives = false;
    if (vbv) vbv->primaryFullness = 0;
    queue.discard();
    codedSinceReset = false;
    return 0;
  }
  if (command < 0 || command > 7 || kModes[command] < 0) return JQ_DRIVER_MISSING;
  if (!cmd || !cmd->buffers || !st || !current() || !vbv || !rateControl) return JQ_DRIVER_MISSING;
  const int mode = kModes[command];
  cmd->codedCount = 0;
  // The end of an input that left nothing held: nothing to code or count.
  // A picture fed after it is an anchor, as after any end of input.
  if (!cmd->picture && (settings.NbOfB <= 0 || queue.count <= 0)) {
    queue.sinceAnchor = std::max(settings.NbOfB, 0);
    return 0;
  }
  stuffedBits_.assign(static_cast<size_t>(std::max(settings.NbOfB, 0)) + 1, 0);
  vop.driverMode = static_cast<uint8_t>(mode);
  if (mode == 1 || mode == 7) rateMode = 0;
  if (mode == 4 || mode == 7) --vbrPosition;
  if (!codedSinceReset && mode != 4) timeBase.clear();
  queue.keyPeriod = keyPeriod;
  queue.NbOfB = settings.NbOfB;
  if (queue.held.size() != static_cast<size_t>(settings.NbOfB)) queue.held.resize(static_cast<size_t>(settings.NbOfB));
  int type;
  if (!cmd->picture) {
    // End of input: the newest held picture becomes the anchor of the ones
    // held before it, so that no picture is left behind. Its slot leaves the
    // queue but keeps the picture until a later input is held there. A
    // picture fed after the end is an anchor: no B group spans the end.
    const int32_t newest = (queue.readIndex + queue.count - 1) % settings.NbOfB;
    const JQ_HeldPicture& slot = queue.held[static_cast<size_t>(newest)];
    --queue.count;
    cmd->picture = slot.frame.data();
    cmd->timeBaseValue = slot.timeBaseValue;
    cmd->vopTime = slot.vopTime;
    type = pictureDropped ? JQ_VOP_I : (vop.gmc != 0 ? JQ_VOP_S : JQ_VOP_P);
    queue.sinceAnchor = settings.NbOfB;
    if (type == JQ_VOP_I) queue.sinceIntra = 0;
  } else {
    // B-VOPs have no intra macroblocks: a picture unlike what came before
    // it (a flash, a cut) costs as a B-VOP about what its whole texture
    // costs, against the buffer's stricter limit for B-VOPs, and is left
    // out where the same job without B-VOPs keeps it. It becomes the anchor
    // of the pictures held before it, which the P-VOP coder's own cut test
    // codes intra.
    const bool cut = settings.NbOfB > 0 && queue.startsScene(cmd->picture, settings.width, settings.height);
    type = queue.decide(!codedSinceReset, pictureDropped, vop.gmc != 0, cut);
    ++picturesInput;
  }
  pictureDropped = false;
  if (settings.NbOfB > 0 && type == JQ_VOP_B) {
    if (queue.count >= settings.NbOfB) return JQ_DRIVER_INPUT_COPY;
    JQ_HeldPicture& slot = queue.held[static_cast<size_t>((queue.readIndex + queue.count) % settings.NbOfB)];
    const size_t bytes = static_cast<size_t>(settings.width) * settings.height * 3 / 2;
    slot.frame.assign(cmd->picture, cmd->picture + bytes);
    slot.timeBaseValue = cmd->timeBaseValue;
    slot.vopTime = cmd->vopTime;
    slot.quantiser = static_cast<uint8_t>(std::clamp(cmd->quantiser, 1, 31));
    ++queue.count;
    return 0;
  }
  if (stageInput(cmd->picture, stage_) != 0 || current()->copyIn(stage_.data()) != 0) return JQ_DRIVER_INPUT_COPY;

  bool anchorDropped = false;
  const int64_t pastTime = anchorTime_;
  // Skippable macroblocks of a P/S anchor are coded in full until its B
  // pictures are known; the rewrite then edits the group's units.
  const bool group = !groupSummaries.empty() && queue.count > 0 && (type == JQ_VOP_P || type == JQ_VOP_S);
  deferRateUpdates_ = group;
  groupRecoded_ = false;
  deferredUpdates_.clear();
  int result = codePicture(0, type, *cmd, st[0], mode, pastTime, cmd->timeBaseValue, &anchorDropped);
  if (result != 0) {
    flushRateUpdates();
    return result;
  }
  const bool anchorInGroup = group && !anchorDropped && st[0].vopType != JQ_VOP_I;
  if (anchorInGroup)
    recordMacroblockSummaries(groupSummaries[0], *current());
  else
    flushRateUpdates();  // an intra or dropped anchor: no rewrite follows
  int n = 1;
  // An anchor left out for the buffer leaves its held pictures waiting for
  // the next one: coded without it, as the same job without B-VOPs would
  // code them, instead of going with it.
  if (queue.count > 0 && !anchorDropped) {
    std::swap(pictures[kCurrent], pictures[kFutureReference]);
    phaseReady_ = false;
    while (queue.count > 0) {
      JQ_HeldPicture& slot = queue.held[static_cast<size_t>(queue.readIndex)];
      queue.readIndex = (queue.readIndex + 1) % settings.NbOfB;
      --queue.count;
      JQ_PictureCommand held = *cmd;
      held.picture = slot.frame.data();
      held.timeBaseValue = slot.timeBaseValue;
      held.vopTime = slot.vopTime;
      held.quantiser = slot.quantiser;
      bool unused = false;
      result = codePicture(n, JQ_VOP_B, held, st[n], mode, pastTime, cmd->timeBaseValue, &unused);
      if (result != 0) break;
      // The B records live in the anchor's grid, where the B loop wrote them.
      if (anchorInGroup && static_cast<size_t>(n) < groupSummaries.size()) {
        JQ_GroupEntry& entry = groupSummaries[static_cast<size_t>(n)];
        recordMacroblockSummaries(entry, *pictures[kFutureReference], pictures[kFutureReference]->grid);
        entry.fcodeForward = codedFcodes_[0];
        entry.fcodeBackward = codedFcodes_[1];
      }
      ++n;
    }
    queue.readIndex = 0;
    std::swap(pictures[kCurrent], pictures[kFutureReference]);
  }
  if (anchorInGroup && result == 0 && !groupRecoded_ && n > 1) rewriteGroup(*cmd, st, n);
  flushRateUpdates();
  cmd->codedCount = n;
  if (!anchorDropped) {
    // The anchor's reconstruction becomes the reference of the next ones.
    current()->swap(reference());
    reference()->padEdges();
    anchorTime_ = cmd->timeBaseValue;
  }
  return result;
}

int JQ_EncoderCore::codePicture(int n, int type, JQ_PictureCommand& cmd, JQ_PictureStats& st, int mode,
                                int64_t pastTime, int64_t futureTime, bool* anchorDropped)
{
  JQ_CodedBuffer& out = cmd.buffers[n];
  out.length = 0;
  if (!out.data || out.capacity <= 0) return JQ_DRIVER_MISSING;
  st = JQ_PictureStats{};
  st.vopType = type;
  st.vopTime = cmd.vopTime;
  JQ_VbvModel& v = *vbv;
  const bool takesCommand = mode == 1 || mode == 2 || mode == 7;
  int q;
  if (type == JQ_VOP_B) {
    q = cmd.quantiser;
    if (mode == 0 || mode == 5 || mode == 6) q = rateControl->integerQuantiser();
  } else if (takesCommand || !rateControllerDrives) {
    q = cmd.quantiser;
    if (mode == 7 || (mode == 6 && picturesInput == 1)) rateControl->setQuantiser(q);
  } else {
    q = rateControl->integerQuantiser();
  }
  q = std::clamp(q, 1, 31);
  const bool recodeAllowed = mode == 0 || mode == 4 || mode == 6 || mode == 7;

  // What a second attempt starts from.
  const JQ_TimeBase savedTime = timeBase;
  const int32_t savedRounding = previousRounding;
  const bool savedIntra = lastCodedIntra;
  const int32_t savedSinceIntra = queue.sinceIntra;
  const double savedP[2] = {pComplexity[0], pComplexity[1]};
  const double savedB[2] = {bComplexity[0], bComplexity[1]};
  int codedType = type;
  uint32_t dataBits = 0;
  int32_t bytes = 0;
  bool dropped = false;
  bool recodeAsIntra = false;

  auto attempt = [&](int quantiser) {
    writer.reset(out.data, static_cast<size_t>(out.capacity));
    timeBase = savedTime;
    previousRounding = savedRounding;
    lastCodedIntra = savedIntra;
    queue.sinceIntra = savedSinceIntra;
    timeBase.setCurrent(cmd.timeBaseValue);
    vop.quantiser = static_cast<uint8_t>(quantiser);
    uint32_t bits = 0;
    if (type == JQ_VOP_B) {
      codeBVop(&bits, pastTime, futureTime, cmd.timeBaseValue);
      codedType = JQ_VOP_B;
    } else if (type == JQ_VOP_I || recodeAsIntra) {
      codeIVop(&bits);
      codedType = JQ_VOP_I;
    } else {
      codedType = codePVop(&bits) == 1 ? JQ_VOP_I : type;
    }
    dataBits = writer.bitPosition();
    if (shortHeader)
      writer.zeroAlign();
    else
      writer.byteAlign();
    timeBase.advance(codedType);
    // The group rewrite re-codes B vectors with the f_codes they were coded with.
    codedFcodes_[0] = vop.fcodeForward;
    codedFcodes_[1] = vop.fcodeBackward;
    if (codedType != JQ_VOP_B) {
      vop.fcodeForward = static_cast<uint8_t>(settings.fcode);
    } else {
      vop.fcodeForward = vop.fcodeBackward = static_cast<uint8_t>(settings.fcode);
    }
  };
  auto reload = [&]() {
    if (type == JQ_VOP_B) {
      stageInput(cmd.picture, stage_);
    }
    current()->copyIn(stage_.data());
  };
  // The buffer check of Part of the verifier: true on overflow (b taken back).
  auto overflows = [&](int32_t b) {
    if (twoPass && rateControllerDrives) {
      v.primaryFullness += b;
      return false;
    }
    const int32_t limit = codedType == JQ_VOP_B ? static_cast<int32_t>((static_cast<int64_t>(v.primarySize) * 90 -
                                                                        static_cast<int64_t>(v.margin) * 90) /
                                                                       100)
                                                : v.primarySize - v.margin;
    v.primaryFullness += b;
    bool over = v.primaryFullness >= limit;
    if (settings.RCType == 3) {
      over = over && v.secondaryFullness + b >= v.secondarySize - v.margin;
      v.secondaryFullness += b;
      if (v.secondaryFullness >= v.secondarySize - v.margin) v.secondaryFullness -= b;
      v.secondaryFullness = std::max(v.secondaryFullness - v.secondaryDrain, 0);
    }
    if (over) v.primaryFullness -= b;
    return over;
  };

  if (type == JQ_VOP_B) {
    q = std::min(q + 4, 31);
    reload();
  }
  attempt(q);
  if (writersOverflowed()) return JQ_DRIVER_MISSING;
  bytes = static_cast<int32_t>((writer.bitPosition() + 7) / 8);
  if (overflows(bytes)) {
    groupRecoded_ = true;
    const bool retry = settings.MotEst == 0 || settings.RCType == 5 || (codedType == JQ_VOP_I && picturesInput == 1);
    if (recodeAllowed) {
      dropped = true;
      v.primaryFullness = std::max(v.primaryFullness - v.primaryDrain, 0);
      if (retry) {
        if (codedType == JQ_VOP_B) rateControl->adjustQuantiser(2);
        if (vop.quantiser < rateControl->maxQp) {
          const double raised = std::min(rateControl->qp + 4, static_cast<double>(rateControl->maxQp));
          rateControl->qp = raised;
        }
        int q2 = std::clamp(rateControl->integerQuantiser(), 1, 31);
        if (codedType != JQ_VOP_B) recodeAsIntra = codedType == JQ_VOP_I;
        pComplexity[0] = savedP[0];
        pComplexity[1] = savedP[1];
        bComplexity[0] = savedB[0];
        bComplexity[1] = savedB[1];
        reload();
        attempt(q2);
        if (writersOverflowed()) return JQ_DRIVER_MISSING;
        bytes = static_cast<int32_t>((writer.bitPosition() + 7) / 8);
        if (overflows(bytes)) {
          if (codedType == JQ_VOP_B) rateControl->adjustQuantiser(2);
        } else {
          dropped = false;
        }
      }
    }
  }

  st.quantiser = vop.quantiser;
  st.vopType = codedType;
  st.intra = codedType == JQ_VOP_I;
  if (dropped) {
    // Nothing of the picture stays: state as before it.
    writer.reset(out.data, static_cast<size_t>(out.capacity));
    timeBase = savedTime;
    previousRounding = savedRounding;
    lastCodedIntra = savedIntra;
    st.dropped = 1;
    out.length = 0;
    if (type != JQ_VOP_B) *anchorDropped = true;
    if (codedType == JQ_VOP_I) {
      if (vop.quantiser < 28) {
        vop.quantiser = static_cast<uint8_t>(vop.quantiser + 4);
        rateControl->adjustQuantiser(4);
      }
      pictureDropped = true;
    }
  } else {
    v.primaryFullness -= v.primaryDrain;
    stuffingUnits = 0;
    if (v.primaryFullness < 0) {
      const int32_t s = -14 - 2 * v.primaryFullness;
      v.primaryFullness = 0;
      if (s > 0 && settings.RCType == 2) {
        if (shortHeader) {
          // Zero bits before the next picture start code.
          stuffingUnits = s;
          for (int32_t k = 0; k < s; ++k) writer.putBits(0u, 4);
        } else {
          // ISO/IEC 14496-2 has no stuffing between a VOP and the next start
          // code: the units become stuffing macroblocks inside the VOP.
          const uint32_t inserted = insertStuffing(codedType, dataBits, s, out);
          if (inserted > 0) stuffingUnits = s;
          if (static_cast<size_t>(n) < stuffedBits_.size()) stuffedBits_[static_cast<size_t>(n)] = inserted;
        }
      }
    }
    const size_t length = writer.flush();
    if (writersOverflowed()) return JQ_DRIVER_MISSING;
    out.length = static_cast<int32_t>(length);
    st.textureBits = stats.textureBits;
    st.motionBits = stats.motionBits;
    st.bits = static_cast<int32_t>(dataBits);
    frameOut_.resize(static_cast<size_t>(settings.width) * settings.height * 3 / 2);
    current()->copyOut(frameOut_.data());
    if (settings.Stats) JQ_pictureRatios(cmd.picture, frameOut_.data(), settings.width, settings.height, &st.psnrY);
    if (reconstructionHook_) reconstructionHook_(reconstructionContext_, cmd.vopTime, frameOut_.data());
    codedSinceReset = true;
  }
  v.primaryAfter = v.primaryFullness;
  v.secondaryAfter = v.secondaryFullness;
  st.fullness = v.primarySize ? 100.0 * v.primaryFullness / v.primarySize : 0;

  if (mode == 4) {
    if (vbrPosition <= 0) {
      vbrBytesUsed = 0;
      vbrPosition = vbrWindow - 1;
    }
    vbrBytesUsed += out.length;
    const int32_t done = vbrWindow - vbrPosition;
    const double soFar = done > 0 ? static_cast<double>(framesPerSecond) * vbrBytesUsed / done : 0;
    const int32_t expected =
        framesPerSecond > 0 ? static_cast<int32_t>(static_cast<double>(picturesInput) / framesPerSecond *
                                                   bytesPerSecond)
                            : 0;
    vbrBudget = picturesInput > 0 && expected - vbrBytesUsed > expected / picturesInput && noPeak;
    slackFlag = vbrPosition > vbrWindow / 10.0 && vbrPosition < vbrWindow * 0.95 && vbrPosition < vbrWindow / 2.0 &&
                soFar < bytesPerSecond && v.secondaryFullness < v.secondarySize / 2;
  }
  if (deferRateUpdates_)
    deferredUpdates_.push_back(DeferredUpdate{mode, dataBits, slackFlag, vbrBudget, dropped});
  else if (!dropped) {
    if (mode == 0 || mode == 5 || mode == 6)
      rateControl->update(static_cast<double>(dataBits));
    else if (mode == 4)
      rateControl->updateConstrained(static_cast<double>(dataBits), slackFlag, vbrBudget);
  }
  if (!cmd.intraKnown && intraRefresh) intraRefresh->update(st.intra != 0);
  queue.recordCoded(codedType);
  return 0;
}

void JQ_EncoderCore::rewriteGroup(JQ_PictureCommand& cmd, JQ_PictureStats* st, int count)
{
  rewriteUnits_.clear();
  rewriteRecords_.clear();
  for (int k = 0; k < count; ++k) {
    const JQ_CodedBuffer& b = cmd.buffers[k];
    if (st[k].dropped || b.length <= 0) return;
    rewriteUnits_.push_back(JQ_RewriteUnit{b.data, static_cast<uint32_t>(b.length), static_cast<uint32_t>(b.capacity)});
    // The rewrite keeps the stuffing macroblocks with the data.
    rewriteRecords_.push_back(
        JQ_PictureRecord{static_cast<uint32_t>(st[k].bits) + stuffedBits(k), st[k].vopType});
  }
  JQ_VbvModel& v = *vbv;
  JQ_BufferModel buffer{v.primaryFullness, v.primaryFullness};
  rewriteSkippedMacroblocks(rewriteUnits_.data(), rewriteRecords_.data(), count, groupSummaries.data(), &buffer);
  v.primaryFullness = v.primaryAfter = buffer.occupancy;
  for (int k = 0; k < count; ++k) {
    cmd.buffers[k].length = static_cast<int32_t>(rewriteUnits_[static_cast<size_t>(k)].size);
    const uint32_t bits = rewriteRecords_[static_cast<size_t>(k)].dataBits - stuffedBits(k);
    st[k].bits = static_cast<int32_t>(bits);
    if (static_cast<size_t>(k) < deferredUpdates_.size()) deferredUpdates_[static_cast<size_t>(k)].bits = bits;
  }
  // The buffer after the group holds the rewritten sizes.
  st[count - 1].fullness = v.primarySize ? 100.0 * v.primaryFullness / v.primarySize : 0;
}

void JQ_EncoderCore::flushRateUpdates()
{
  deferRateUpdates_ = false;
  for (const DeferredUpdate& u : deferredUpdates_) {
    if (u.dropped) continue;
    if (u.mode == 0 || u.mode == 5 || u.mode == 6)
      rateControl->update(static_cast<double>(u.bits));
    else if (u.mode == 4)
      rateControl->updateConstrained(static_cast<double>(u.bits), u.slack, u.budget);
  }
  deferredUpdates_.clear();
}

uint32_t JQ_EncoderCore::stuffedBits(int n) const
{
  return n >= 0 && static_cast<size_t>(n) < stuffedBits_.size() ? stuffedBits_[static_cast<size_t>(n)] : 0;
}

uint32_t JQ_EncoderCore::insertStuffing(int codedType, uint32_t dataBits, int32_t units, JQ_CodedBuffer& out)
{
  if (codedType == JQ_VOP_B || units <= 0) return 0;
  // mcbpc stuffing "0000 0000 1"; P and S macroblocks put not_coded 0 first.
  const uint32_t length = codedType == JQ_VOP_I ? 9 : 10;
  const uint32_t count = (static_cast<uint32_t>(units) * 4 + length - 1) / length;
  const uint32_t at = std::min(macroblockDataStart_, dataBits);
  const size_t bytes = writer.flush();
  std::vector<uint8_t>& copy = stuffingCopy_;
  copy.assign(out.data, out.data + bytes);
  writer.reset(out.data, static_cast<size_t>(out.capacity));
  auto copyBits = [&](uint32_t from, uint32_t to) {
    uint32_t i = from;
    for (; i < to && (i & 7) != 0; ++i) writer.putBits((copy[i >> 3] >> (7 - (i & 7))) & 1u, 1);
    for (; i + 8 <= to; i += 8) writer.putBits(copy[i >> 3], 8);
    for (; i < to; ++i) writer.putBits((copy[i >> 3] >> (7 - (i & 7))) & 1u, 1);
  };
  copyBits(0, at);
  for (uint32_t k = 0; k < count; ++k) writer.putBits(1u, length);
  copyBits(at, dataBits);
  writer.byteAlign();
  // The macroblocks behind the stuffing moved.
  const uint32_t inserted = count * length;
  if (JQ_MacroblockGrid* grid = current()->grid) {
    for (uint32_t i = 0; i < grid->columns * grid->rows; ++i) {
      JQ_Macroblock& mb = grid->macroblocks[i];
      if (mb.startBit >= at) mb.startBit += inserted;
    }
  }
  return inserted;
}
