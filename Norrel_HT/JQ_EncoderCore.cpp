// Encoder core: set-up, teardown, texture stage, video packets.
#include "JQ_EncoderCore.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "JQ_HalfSampleInterpolator.h"
#include "JQ_KernelTable.h"
#include "JQ_MotionEstimator.h"
#include "OS_Utils.h"

namespace {

constexpr uint32_t kMotionMarker = 0x1F001, kMotionMarkerBits = 17;
constexpr uint32_t kDcMarker = 0x6B001, kDcMarkerBits = 19;

bool isIntra(const JQ_Macroblock& mb) { return mb.mode == JQ_MB_INTRA || mb.mode == JQ_MB_INTRA_Q; }

int32_t roundUp16(int32_t v) { return (v + 15) & ~15; }

}  // namespace

JQ_EncoderCore::JQ_EncoderCore()
{
  JQ_initKernelTable();
  compensator = &defaultCompensator_;
}

JQ_EncoderCore::~JQ_EncoderCore()
{
  teardown();
}

int JQ_EncoderCore::setup(const JQ_CodingSettings& in, int32_t format)
{
  JQ_CodingSettings s = in;
  vbrWindow = s.VBRPeriod;
  if (s.width <= 0 || s.height <= 0 || (s.width & 1) || (s.height & 1) || s.width > 2048 ||
      s.height > 2048)
    return JQ_SETUP_SIZE;
  // The rate is tested before it is divided.
  if (s.TimeResolution > 0 && s.VOPTimeIcrement > 0) {
    frameRate = static_cast<double>(s.TimeResolution) / s.VOPTimeIcrement;
  } else {
    s.TimeResolution = 1000;
    s.VOPTimeIcrement = 40;
    frameRate = 25;
  }
  if (s.NbOfThreads < 0 || s.NbOfThreads > 4) s.NbOfThreads = 1;
  int threads = s.NbOfThreads;
  if (threads == 0) {
    const int cpus = OS_GetProcessorCount();
    threads = (cpus == 2 || cpus == 4) ? cpus : 1;
  }
  twoWorkers = threads == 2;
  fourWorkers = threads == 4;
  workerMode = fourWorkers ? 4 : twoWorkers ? 2 : 0;
  if (s.RCType == 3 && s.PeakBitrate == -1) {
    s.PeakBitrate = 10240000;
    noPeak = true;
  }
  if (s.Bitrate < 1) s.Bitrate = 910000;
  if (s.PeakBitrate < 1) s.PeakBitrate = 910000;
  if (s.MinQ < 1 || s.MinQ > 31) s.MinQ = 1;
  if (s.MaxQ < 1 || s.MaxQ > 31) s.MaxQ = 31;
  if (s.KVP == 0) s.KVP = static_cast<int32_t>(frameRate * 10);
  if (s.MaxQ < s.MinQ) s.MaxQ = s.MinQ;
  if (s.MotEst < 0 || s.MotEst > 1) s.MotEst = 0;
  keyPeriod = s.KVP;

  vop = JQ_VopParams{};
  vop.width = static_cast<uint16_t>(s.width);
  vop.height = static_cast<uint16_t>(s.height);
  vop.motionEstimation = static_cast<uint8_t>(s.MotEst);
  if (s.fcode == 0) s.fcode = 1;
  if (s.fcode > 7) s.fcode = 7;
  if (s.fcode < 0) s.fcode = 1;
  vop.fcode = vop.fcodeForward = vop.fcodeBackward = static_cast<uint8_t>(s.fcode);
  if (s.Stats) {
    const size_t bytes = static_cast<size_t>(s.width) * s.height * 3 / 2;
    psnrSource.assign(bytes, 0);
    psnrReconstruction.assign(bytes, 0);
  }
  vop.quarterPel = static_cast<uint8_t>(s.quarterPel);
  if (s.Interlaced) {
    if (s.TopFieldFirst < 0 || s.TopFieldFirst > 1) s.TopFieldFirst = 1;
    if (s.AVS < 0 || s.AVS > 1) s.AVS = 1;
  } else {
    s.TopFieldFirst = s.AVS = 0;
  }
  vop.interlaced = static_cast<uint8_t>(s.Interlaced != 0);
  vop.topFieldFirst = static_cast<uint8_t>(s.TopFieldFirst);
  vop.alternateVerticalScan = static_cast<uint8_t>(s.AVS);
  vop.gmc = static_cast<uint8_t>(s.GMC);
  vop.warpingPoints = static_cast<uint8_t>(s.GMC ? std::clamp(s.Transform, 0, 3) : 0);

  const double a = static_cast<double>(s.width) * s.height * frameRate * 1.5;
  iQuantiser = std::clamp(static_cast<int32_t>(a / s.Bitrate), 1, 31);
  peakQuantiser = std::clamp(static_cast<int32_t>(a / s.PeakBitrate), 1, 31);
  vop.quantiser = static_cast<uint8_t>(iQuantiser);
  vop.peakQuantiser = static_cast<uint8_t>(peakQuantiser);

  vop.resync = static_cast<uint8_t>(s.resync != 0);
  vop.dataPartitioning = static_cast<uint8_t>(s.DataPartition != 0);
  vop.rvlc = static_cast<uint8_t>(s.RVLC != 0);
  vop.hec = static_cast<uint8_t>(s.HEC != 0);
  vop.packetLength = s.VideoPacket;
  vop.Spare2 = s.Spare2;
  vop.Spare3 = s.Spare3;
  resyncOff = !s.resync;
  if (s.resync && (s.VideoPacket || s.DataPartition)) {
    packetState = new (std::nothrow) JQ_VideoPacketState;
    if (!packetState) return JQ_SETUP_NO_MEMORY;
    packetState->sizeLimit = s.VideoPacket;
  }

  if (s.Quantif > 1) s.Quantif = 1;
  if (s.Quantif < 0) s.Quantif = 0;
  if (s.Quantif == 0) s.IntraMatrix = s.InterMatrix = nullptr;

  switch (format) {
    case 0: rowBytes = s.width * 3; break;
    case 1: rowBytes = s.width * 4; break;
    case 2: rowBytes = s.width; break;
    default: return JQ_SETUP_FORMAT;
  }
  inputFormat = format;
  rowBytes = roundUp16(rowBytes);
  codedHeight = roundUp16(s.height);

  rateControl = new (std::nothrow) JQ_RateControl;
  if (!rateControl) return JQ_SETUP_NO_MEMORY;
  rateControl->maxQp = static_cast<uint8_t>(s.MaxQ);
  rateControl->minQp = static_cast<uint8_t>(s.MinQ);
  twoPass = s.twoPass != 0;
  if (twoPass) rateControllerDrives = true;
  const int32_t n = static_cast<int32_t>(frameRate);
  int32_t q = iQuantiser;
  if (s.RCType == 3 && !twoPass) {
    int32_t lowest = peakQuantiser <= 3 ? peakQuantiser : (peakQuantiser + 1) / 2;
    lowest = (q + 5 * lowest) / 6;
    lowest = lowest > s.NbOfB ? lowest - s.NbOfB : 2;
    int32_t highest = (q + 2 * rateControl->maxQp) / 3;
    lowest = std::max(lowest, 1);
    highest = std::min(highest, 31);
    q = std::max(std::min(q, highest), lowest);
    rateControl->minQp = static_cast<uint8_t>(lowest);
    rateControl->maxQp = static_cast<uint8_t>(highest);
    rateControl->initWithPeak(q, s.Bitrate / frameRate, s.PeakBitrate / frameRate, n, 5, 15);
    peakBitrate = s.PeakBitrate;
  } else {
    if (s.RCType == 5) {
      rateControl->minQp = 2;
      s.SourceNature = 2;
    }
    rateControl->initVariable(q, s.Bitrate / frameRate, n, 5, 15);
  }
  sourceNature = s.SourceNature;

  vbrBudget = false;
  bVops = s.NbOfB != 0;
  advancedTools = s.quarterPel == 1 || s.NbOfB != 0 || s.GMC == 1 || s.Interlaced == 1;
  h263Format = static_cast<int32_t>(JQ_h263SourceFormat(s.width, s.height));
  shortHeader = s.shortHeader != 0 && h263Format != 0;
  if (h263Format) {
    static const int32_t kGobs[] = {0, 6, 9, 18, 18, 18};
    static const int32_t kPerGob[] = {0, 8, 11, 22, 88, 352};
    static const int32_t kRows[] = {0, 1, 1, 1, 2, 4};
    gobCount = kGobs[h263Format];
    macroblocksPerGob = kPerGob[h263Format];
    rowsPerGob = kRows[h263Format];
  }

  intraRefresh = new (std::nothrow) JQ_IntraRefresh(25);
  if (!intraRefresh) return JQ_SETUP_NO_MEMORY;
  const int32_t codedWidth = roundUp16(s.width);
  for (JQ_Picture*& p : pictures) {
    p = new (std::nothrow) JQ_Picture;
    if (!p || p->allocate(s.width, s.height, 2, codedWidth, codedHeight) != 0) return JQ_SETUP_PICTURE;
  }
  for (JQ_Picture& p : phase_)
    if (p.allocate(s.width, s.height, 2, codedWidth, codedHeight) != 0) return JQ_SETUP_PICTURE;
  phaseReady_ = false;
  queue = JQ_PictureQueue{};
  queue.NbOfB = s.NbOfB;
  queue.held.resize(static_cast<size_t>(std::max(s.NbOfB, 0)));
  // Room for any intra picture at the finest quantiser.
  writerBuffer.assign(static_cast<size_t>(codedWidth) * codedHeight * 3 + 4096, 0);
  writer.reset(writerBuffer.data(), writerBuffer.size());
  if (s.resync && s.DataPartition) {
    // A partition holds what one packet holds: up to the size limit, plus
    // the macroblock that passes it (or a lone oversized first one). A large
    // limit or fine quantisers can pass any fixed size, so the partitions
    // start at a picture's worth of bytes and grow as needed.
    for (int k = 0; k < 3; ++k) {
      partitionBuffer[k].assign(static_cast<size_t>(s.width) * s.height * 3 / 2, 0);
      partitionWriter[k].resetGrowable(&partitionBuffer[k]);
    }
  }

  textureCoder = new (std::nothrow)
      JQ_TextureCoder(s.Quantif, s.IntraMatrix, s.InterMatrix, s.Interlaced != 0, s.MotionFiltering != 0);
  if (!textureCoder) return JQ_SETUP_NO_MEMORY;
  widthInMacroblocks = (s.width + 15) / 16;
  motionEstimator = new (std::nothrow) JQ_MotionEstimator(workerMode, s.SourceNature, s.RCType, !s.resync);
  if (!motionEstimator) return JQ_SETUP_NO_MEMORY;
  // The three worker stages share the worker count and priority; whatever
  // started before a failure is stopped by teardown.
  interpolator = new (std::nothrow) JQ_HalfSampleInterpolator(workerMode);
  if (!interpolator) return JQ_SETUP_NO_MEMORY;
  if (workerMode != 0) {
    const int priority = s.ThreadPriority;
    if (interpolator->startWorkers(priority) != JQ_WORKERS_OK ||
        motionEstimator->startWorkers(priority) != JQ_WORKERS_OK ||
        textureStage_.start(workerMode, priority, &JQ_EncoderCore::textureShare, this) != JQ_WORKERS_OK)
      return JQ_SETUP_NO_MEMORY;
  }
  if (shortHeader) motionEstimator->unrestricted = 0;
  compensator = motionEstimator;
  groupSummaries.clear();
  if (bVops && !packetState && !s.Interlaced) {
    groupSummaries.resize(static_cast<size_t>(s.NbOfB) + 1);
    const size_t count = static_cast<size_t>(widthInMacroblocks) * ((s.height + 15) / 16);
    for (JQ_GroupEntry& e : groupSummaries) e.summaries.assign(count, JQ_MacroblockSummary{});
  }

  JQ_MacroblockGrid& grid = *current()->grid;
  for (uint32_t i = 0; i < grid.columns * grid.rows; ++i) {
    JQ_Macroblock& mb = grid.macroblocks[i];
    mb.currentWriter = &writer;
    mb.stats = &stats;
    mb.settings = &vop;
    mb.dquant = 64;
    if (s.DataPartition)
      for (int k = 0; k < 3; ++k) mb.partitionWriter[k] = &partitionWriter[k];
  }
  textureCoder->setMacroblocks(grid.macroblocks);

  timeBase.start(s.TimeResolution, s.VOPTimeIcrement, s.TimeCodes != 0);
  const int32_t macroblocks = static_cast<int32_t>(grid.columns * grid.rows);
  macroblockNumberWidth = JQ_macroblockNumberWidth(macroblocks);
  pComplexity[0] = pComplexity[1] = bComplexity[0] = bComplexity[1] = 0;
  rateMode = 4;
  vbrPosition = s.VBRPeriod;
  vbrBytesUsed = 0;
  framesPerSecond = static_cast<int32_t>(frameRate + 0.5);
  bytesPerSecond = s.Bitrate / 8;

  stream = JQ_StreamSettings{};
  stream.PAR = s.PAR;
  stream.W_PAR = s.W_PAR;
  stream.h_PAR = s.h_PAR;
  stream.Quantif = s.Quantif;
  stream.TimeResolution = s.TimeResolution;
  stream.TimeCodes = s.TimeCodes;
  stream.advancedTools = advancedTools;
  stream.shortHeader = shortHeader;
  stream.hasBVops = bVops;
  stream.macroblockCount = macroblocks;
  settings = s;
  return JQ_SETUP_OK;
}

int JQ_EncoderCore::teardown()
{
  // Workers first: the texture workers use the coder and the estimator.
  textureStage_.stop();
  if (motionEstimator) motionEstimator->stopWorkers();
  delete interpolator;
  interpolator = nullptr;
  delete textureCoder;
  textureCoder = nullptr;
  if (compensator == motionEstimator) compensator = &defaultCompensator_;
  delete motionEstimator;
  motionEstimator = nullptr;
  groupSummaries.clear();
  std::vector<uint8_t>().swap(rewriteCopy_);
  for (int k = 2; k >= 0; --k) {
    partitionWriter[k].clear();
    std::vector<uint8_t>().swap(partitionBuffer[k]);
  }
  writer.clear();
  std::vector<uint8_t>().swap(writerBuffer);
  for (JQ_Picture& p : phase_) p.freeStorage();
  for (int i = kPictureCount - 1; i >= 0; --i) {
    if (pictures[i]) pictures[i]->freeStorage();
    delete pictures[i];
    pictures[i] = nullptr;
  }
  delete intraRefresh;
  intraRefresh = nullptr;
  delete rateControl;
  rateControl = nullptr;
  delete packetState;
  packetState = nullptr;
  std::vector<uint8_t>().swap(psnrSource);
  std::vector<uint8_t>().swap(psnrReconstruction);
  return 0;
}

namespace {
int headerResult(const JQ_BitWriter& w, int r) { return r ? r : (w.overflowed() ? JQ_HEADER_OVERFLOW : 0); }
}  // namespace

int JQ_EncoderCore::writeVolHeader() { return headerResult(writer, JQ_writeVolHeader(writer, stream, vop)); }

int JQ_EncoderCore::writeVopHeader(int vopType, int roundingType, int quantiser, bool coded)
{
  vop.vopType = static_cast<uint8_t>(vopType);
  vop.roundingType = static_cast<uint8_t>(roundingType);
  vop.quantiser = static_cast<uint8_t>(quantiser);
  const int r = headerResult(writer, JQ_writeVopHeader(writer, timeBase, stream, vop, vopType, roundingType,
                                                       quantiser, vop.fcodeForward, vop.fcodeBackward, coded,
                                                       motionEstimator ? &JQ_MotionEstimator::spriteTrajectoryHook
                                                                       : nullptr,
                                                       motionEstimator));
  macroblockDataStart_ = writer.bitPosition();
  return r;
}

int JQ_EncoderCore::writeShortHeaderPicture(int codingType, int quantiser)
{
  vop.vopType = static_cast<uint8_t>(codingType);
  vop.quantiser = static_cast<uint8_t>(quantiser);
  const int r = headerResult(writer, JQ_writeShortHeaderPicture(writer, timeBase, stream, vop, codingType, quantiser));
  macroblockDataStart_ = writer.bitPosition();
  return r;
}

int JQ_EncoderCore::writeVideoPacketHeader(int type, uint32_t macroblockNumber)
{
  const int r = headerResult(writer, JQ_writeVideoPacketHeader(writer, timeBase, stream, vop, type,
                                                               static_cast<int>(macroblockNumber), vop.quantiser,
                                                               vop.fcodeForward, vop.fcodeBackward));
  macroblockDataStart_ = writer.bitPosition();
  return r;
}

// --- Texture stage -------------------------------------------------------

void JQ_EncoderCore::textureI(JQ_Macroblock& mb, uint32_t column, uint32_t row)
{
  mb.mode = JQ_MB_INTRA;
  mb.qp = vop.quantiser;
  for (int k = 0; k < 4; ++k) mb.vector[k] = mb.vectorDiff[k] = {0, 0};
  mb.dctType = mb.fieldPrediction = mb.topFieldReference = mb.bottomFieldReference = 0;
  JQ_Blocks& blocks = slotBlocks();
  if (shortHeader)
    textureCoder->codeIntraShortHeader(mb.qp, column, row, *current(), blocks, mb.levels);
  else
    textureCoder->codeIntra(mb.qp, column, row, *current(), blocks, mb.levels);
}

int JQ_EncoderCore::textureP(JQ_Macroblock& mb, uint32_t column, uint32_t row)
{
  mb.skipCandidate = 0;
  mb.dctType = mb.fieldPrediction = mb.topFieldReference = mb.bottomFieldReference = 0;
  if (isIntra(mb)) {
    const int32_t mode = mb.mode;
    textureI(mb, column, row);
    mb.mode = mode;
    return 0;
  }
  const bool sVop = vop.vopType == JQ_VOP_S;
  // Global motion compensation computes in floating point.
  if (sVop) JQ_kernels.clearSimdState();
  JQ_Blocks& blocks = slotBlocks();
  const int r = vop.quarterPel ? compensator->compensatePQpel(mb, column, row, blocks)
                               : compensator->compensateP(mb, column, row, blocks);
  if (r != 0) return r;
  mb.qp = vop.quantiser;
  const uint32_t pattern =
      shortHeader ? textureCoder->codeInterShortHeader(mb.qp, column, row, *current(), blocks, mb.levels)
                  : textureCoder->codeInter(mb.qp, column, row, *current(), blocks, mb.levels);
  mb.cbp = static_cast<uint8_t>(pattern & 63u);
  const bool empty = mb.cbp == 0;
  const bool notCoded = sVop ? (mb.mcsel == 1 && empty)
                             : (mb.mode == JQ_MB_INTER && empty && mb.vector[0].x == 0 && mb.vector[0].y == 0);
  if (notCoded) {
    if (bVops)
      mb.skipCandidate = 1;
    else
      mb.mode = JQ_MB_NOT_CODED;
  }
  return 0;
}

int JQ_EncoderCore::textureB(JQ_Macroblock& mb, uint32_t column, uint32_t row, JQ_Vector& fp, JQ_Vector& bp)
{
  mb.dctType = mb.fieldPrediction = mb.topFieldReference = mb.bottomFieldReference = 0;
  if (mb.bMode == JQ_B_SKIPPED) {
    mb.forward = fp;
    mb.backward = bp;
    mb.summaryType = JQ_B_SKIPPED;
    mb.summaryPattern = 0;
    return 0;
  }
  JQ_Blocks& blocks = slotBlocks();
  const int r = vop.quarterPel ? compensator->compensateBQpel(mb, column, row, blocks)
                               : compensator->compensateBHalfPel(mb, column, row, blocks);
  if (r != 0) return r;
  mb.bDquant = 0;
  mb.qp = vop.quantiser;
  mb.cbp = static_cast<uint8_t>(textureCoder->codeInter(mb.qp, column, row, *current(), blocks, mb.levels) & 63u);
  if (mb.cbp) mb.skipCandidate = 0;
  if (mb.skipCandidate) {
    bool motionless = false;
    auto zero = [](const JQ_Vector& v) { return v.x == 0 && v.y == 0; };
    switch (mb.bMode) {
      case JQ_B_FORWARD: motionless = zero(mb.forward); break;
      case JQ_B_BACKWARD: motionless = zero(mb.backward); break;
      case JQ_B_INTERPOLATED: motionless = zero(mb.forward) && zero(mb.backward); break;
      case JQ_B_DIRECT: {
        const JQ_Picture* anchor = pictures[kFutureReference];
        const JQ_Macroblock* ref = anchor && anchor->grid && anchor->grid->macroblocks
                                       ? &anchor->grid->macroblocks[row * anchor->grid->columns + column]
                                       : nullptr;
        motionless = ref && (ref->mode == JQ_MB_INTER || ref->mode == JQ_MB_INTER_Q) && zero(ref->vector[0]) &&
                     zero(mb.directDelta);
        break;
      }
      default: break;
    }
    if (!motionless) mb.skipCandidate = 0;
  } else if (mb.bMode == JQ_B_DIRECT && mb.cbp == 0 && mb.directDelta.x == 0 && mb.directDelta.y == 0 &&
             mb.mcselReference == 0) {
    mb.bMode = JQ_B_DIRECT_NO_DATA;
  }
  // The group rewrite re-codes vectors from these.
  mb.finalForward = mb.forward;
  mb.finalBackward = mb.backward;
  mb.summaryType = mb.bMode;
  mb.summaryPattern = mb.cbp;
  if (workerMode == 0) differenceBVectors(mb, fp, bp);
  return 0;
}

int JQ_EncoderCore::textureBRow(uint32_t row)
{
  JQ_MacroblockGrid& grid = *current()->grid;
  JQ_Vector fp{0, 0}, bp{0, 0};
  for (uint32_t c = 0; c < grid.columns; ++c) {
    const int r = textureB(grid.at(c, row), c, row, fp, bp);
    if (r != 0) return r;
  }
  return 0;
}

bool JQ_EncoderCore::runTextureStage(JQ_MacroblockGrid& grid, int vopType)
{
  if (textureStage_.workers() == 0) return false;
  textureGrid_ = &grid;
  textureType_ = vopType;
  textureStage_.run();
  textureGrid_ = nullptr;
  return true;
}

void JQ_EncoderCore::textureStep(JQ_Macroblock& mb, uint32_t column, uint32_t row, JQ_Vector& fp, JQ_Vector& bp)
{
  if (textureType_ == JQ_VOP_B) {
    textureB(mb, column, row, fp, bp);
    return;
  }
  mb.skipCandidate = 0;
  if (textureType_ == JQ_VOP_I)
    textureI(mb, column, row);
  else
    textureP(mb, column, row);
}

bool JQ_EncoderCore::textureShare(void* context, int worker)
{
  auto* self = static_cast<JQ_EncoderCore*>(context);
  JQ_MacroblockGrid* grid = self->textureGrid_;
  if (!grid) return false;
  // Rows [b, e): macroblocks of different rows share no state here, the
  // B vector differencing being left to the coding loop.
  uint32_t b, e;
  JQ_workerShare(grid->rows, self->textureStage_.workers(), worker, &b, &e);
  for (uint32_t r = b; r < e; ++r) {
    JQ_Vector fp{0, 0}, bp{0, 0};
    for (uint32_t c = 0; c < grid->columns; ++c) self->textureStep(grid->at(c, r), c, r, fp, bp);
  }
  JQ_kernels.clearSimdState();
  return true;
}

void JQ_EncoderCore::differenceBVectors(JQ_Macroblock& mb, JQ_Vector& fp, JQ_Vector& bp)
{
  if (mb.bMode == JQ_B_FORWARD || mb.bMode == JQ_B_INTERPOLATED) {
    const JQ_Vector v = mb.forward;
    mb.forward = {v.x - fp.x, v.y - fp.y};
    fp = v;
  }
  if (mb.bMode == JQ_B_BACKWARD || mb.bMode == JQ_B_INTERPOLATED) {
    const JQ_Vector v = mb.backward;
    mb.backward = {v.x - bp.x, v.y - bp.y};
    bp = v;
  }
}

// --- Video packets -------------------------------------------------------

void JQ_EncoderCore::beginPicturePackets()
{
  packetType = vop.vopType;
  textureCoder->setPacketStart(0, 0);
  if (packetState) {
    packetState->count = 0;
    packetState->remaining = packetState->sizeLimit;
    packetState->used = 0;
  }
  partitionBits[0] = partitionBits[1] = partitionBits[2] = 0;
  partitionLost_ = false;
  if (partitioning()) {
    resetPartitions();
    partitionLost_ = false;
    writer.savePosition();
    packetMark = writer.bitPosition();
  }
}

void JQ_EncoderCore::beginMacroblockInPacket(JQ_Macroblock& mb)
{
  if (isIntra(mb)) memcpy(levelCopy, mb.levels, sizeof(levelCopy));
  if (partitioning()) {
    for (int k = 0; k < 3; ++k) partitionBits[k] = partitionWriter[k].bitPosition();
  } else {
    packetMark = writer.bitPosition();
    writer.savePosition();
  }
}

void JQ_EncoderCore::resetPartitions()
{
  for (int k = 0; k < 3; ++k) {
    // A packet that lost partition bits must fail its picture, not vanish
    // with the reset.
    partitionLost_ = partitionLost_ || partitionWriter[k].overflowed();
    if (!partitionBuffer[k].empty()) partitionWriter[k].resetGrowable(&partitionBuffer[k]);
    partitionBits[k] = 0;
  }
}

bool JQ_EncoderCore::writersOverflowed() const
{
  if (writer.overflowed() || partitionLost_) return true;
  for (const JQ_BitWriter& w : partitionWriter)
    if (w.overflowed()) return true;
  return false;
}

void JQ_EncoderCore::appendBits(JQ_BitWriter& to, const uint8_t* from, uint32_t bits)
{
  for (uint32_t i = 0; i < bits / 8; ++i) to.putBits(from[i], 8);
  if (bits & 7) to.putBits(static_cast<uint32_t>(from[bits / 8]) >> (8 - (bits & 7)), bits & 7);
}

void JQ_EncoderCore::closePartitionedPacket()
{
  for (int k = 0; k < 3; ++k) {
    partitionWriter[k].flush();
    if (partitionBits[k] > partitionWriter[k].bitPosition()) {
      // Never more than a partition holds; the picture is failed.
      partitionLost_ = true;
      partitionBits[k] = partitionWriter[k].bitPosition();
    }
  }
  appendBits(writer, partitionBuffer[0].data(), partitionBits[0]);
  if (packetType == JQ_VOP_I)
    writer.putBits(kDcMarker, kDcMarkerBits);
  else
    writer.putBits(kMotionMarker, kMotionMarkerBits);
  appendBits(writer, partitionBuffer[1].data(), partitionBits[1]);
  appendBits(writer, partitionBuffer[2].data(), partitionBits[2]);
}

void JQ_EncoderCore::redoPredictions(JQ_Macroblock& mb, uint32_t column, uint32_t row)
{
  const uint32_t columns = current()->grid->columns;
  textureCoder->setPacketStart(column, row);
  if (isIntra(mb)) {
    memcpy(mb.levels, levelCopy, sizeof(levelCopy));
    textureCoder->predictIntra(mb.qp, column, row, columns, mb.levels);
  } else {
    textureCoder->computeMotionDifferences(column, row, columns);
  }
}

void JQ_EncoderCore::writeMacroblock(JQ_Macroblock& mb)
{
  if (shortHeader) {
    mb.writeShortHeader(vop.vopType, vop.fcodeForward);
    return;
  }
  if (partitioning()) {
    if (vop.vopType == JQ_VOP_I)
      mb.writePartitionedIntra(vop.fcodeForward);
    else
      mb.writePartitionedInter(vop.vopType, vop.fcodeForward);
  }
  mb.write(vop.vopType, vop.fcodeForward);
}

bool JQ_EncoderCore::endMacroblockInPacket(JQ_Macroblock& mb, uint32_t column, uint32_t row)
{
  if (!packetState) return false;
  JQ_VideoPacketState& ps = *packetState;
  const bool parts = partitioning();
  ps.count += 1;
  const int32_t position = static_cast<int32_t>(writer.bitPosition());
  if (parts) {
    ps.used = position - static_cast<int32_t>(packetMark);
    ps.remaining = ps.sizeLimit - ps.used;
  } else {
    const int32_t d = position - static_cast<int32_t>(packetMark);
    ps.used += d;
    ps.remaining -= d;
  }
  if (ps.remaining >= 0 || ps.count < 2) return false;
  writer.restorePosition();
  const uint32_t number = row * current()->grid->columns + column;
  if (!parts) writeVideoPacketHeader(packetType, number);
  redoPredictions(mb, column, row);
  if (parts) {
    closePartitionedPacket();
    writeVideoPacketHeader(packetType, number);
    writer.savePosition();
    packetMark = writer.bitPosition();
    resetPartitions();
    // The whole macroblock moves into the new packet's partitions.
    if (packetType == JQ_VOP_I)
      mb.writePartitionedIntra(vop.fcodeForward);
    else
      mb.writePartitionedInter(vop.vopType, vop.fcodeForward);
  }
  ps.count = 0;
  ps.used = 0;
  ps.remaining = ps.sizeLimit;
  mb.write(vop.vopType, vop.fcodeForward);
  ps.count = 1;
  const int32_t d = static_cast<int32_t>(writer.bitPosition()) - static_cast<int32_t>(packetMark);
  ps.remaining -= d;
  ps.used += d;
  return true;
}

void JQ_EncoderCore::finishPartitionedPicture(JQ_Macroblock&, uint32_t, uint32_t)
{
  if (!partitioning() || partitionBuffer[0].empty()) return;
  writer.restorePosition();
  closePartitionedPacket();
}
