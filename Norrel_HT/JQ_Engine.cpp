// Encoder engine.
#include "JQ_Engine.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

#include "OS_Log.h"

namespace {

const char kCategory[] = "JQ_ENGINE";

// Frame rate of a record, with the core's fallback of 1000 / 40 for a zero
// resolution or increment.
double frameRateOf(const JQ_EncodingParams& p)
{
  if (p.TimeResolution > 0 && p.VOPTimeIcrement > 0) return static_cast<double>(p.TimeResolution) / p.VOPTimeIcrement;
  return 25.0;
}

bool smallH263(int32_t w, int32_t h) { return (w == 128 && h == 96) || (w == 176 && h == 144); }

}  // namespace

int32_t JQ_fcodeForRange(int32_t range)
{
  if (range < 32) return 1;
  int32_t f = 1, r = range / 16;
  while (r > 1) {
    r >>= 1;
    ++f;
  }
  return std::min(f, 7);
}

int32_t JQ_profileAndLevel(const JQ_EncodingParams& p, int32_t v, bool advanced, int* error)
{
  *error = 0;
  const int32_t mb = static_cast<int32_t>((p.Width / 16) * (p.Height / 16) * frameRateOf(p));
  const int32_t br = p.Bitrate;
  struct Row {
    int32_t mb, br, v, value;
  };
  auto first = [&](const Row* rows, size_t n) -> int32_t {
    for (size_t i = 0; i < n; ++i)
      if (mb <= rows[i].mb && br <= rows[i].br && v <= rows[i].v) return rows[i].value;
    return -1;
  };
  if (p.ShortHeader) {
    const bool small = smallH263(p.Width, p.Height);
    const bool cif = small || (p.Width == 352 && p.Height == 288);
    if (small && mb <= 1485 && br <= 64000 && v <= 163839) return 8;
    if (cif) {
      static const Row rows[] = {{5940, 128000, 655359, 2}, {11880, 384000, 655359, 3}};
      const int32_t r = first(rows, 2);
      if (r >= 0) return r;
    }
    *error = JQ_ERR_LEVEL;
    return 0;
  }
  if (!advanced) {
    // A Simple object stream names the Simple profile whenever one of its
    // levels holds the stream: rates, buffer and picture size. Level 0 also
    // caps the f_code at 1 and the picture at 176x144; level 1 has the same
    // rates without those caps.
    struct SimpleLevel {
      int32_t mb, br, v, macroblocksPerVop, value;
    };
    static const SimpleLevel levels[] = {{1485, 64000, 163840, 99, 8},          {5940, 128000, 655360, 396, 2},
                                         {11880, 384000, 655360, 396, 3},       {36000, 4000000, 1310720, 1200, 4},
                                         {40500, 8000000, 1835008, 1620, 5},    {108000, 12000000, 4063232, 3600, 6}};
    const int32_t perVop = ((p.Width + 15) / 16) * ((p.Height + 15) / 16);
    for (const SimpleLevel& l : levels) {
      if (mb > l.mb || br > l.br || v > l.v || perVop > l.macroblocksPerVop) continue;
      if (l.value == 8 && (JQ_fcodeForRange(p.SearchRange) > 1 || p.Width > 176 || p.Height > 144 || frameRateOf(p) > 15.0))
        return 1;
      return l.value;
    }
  }
  static const Row simple[] = {{11880, 768000, 655360, 243}, {11880, 1500000, 1064960, 247}};
  static const Row advancedRows[] = {{2970, 128000, 163840, 240}, {5940, 384000, 655360, 242},
                                     {11880, 768000, 655360, 243}, {11880, 1500000, 1064960, 247}};
  static const Row both[] = {{23760, 3000000, 1310720, 244}, {48600, 8000000, 1835008, 245}};
  int32_t r = advanced ? first(advancedRows, 4) : first(simple, 2);
  if (r < 0) r = first(both, 2);
  return r < 0 ? 0 : r;
}

JQ_Engine::JQ_Engine() { tag = kLiveTag; }

JQ_Engine::~JQ_Engine()
{
  close();
  tag = 0;
}

int JQ_Engine::validate(JQ_EncodingParams& p)
{
  if (p.Size != JQ_ENCODING_PARAMS_SIZE) return JQ_ERR_PARAM;
  if (p.RCType == 3 && p.PeakBitrate != -1 && p.Bitrate >= 0.9 * p.PeakBitrate) {
    p.RCType = 1;
    p.Bitrate = p.PeakBitrate;
  }
  if (p.RVLC == 1 && !p.DataPartition) return JQ_ERR_RVLC;
  if (p.DataPartition == 1 && p.Interlaced == 1) return JQ_ERR_INTERLACED_PARTITION;
  if (p.Quantif == 1 && (!p.IntraMatrix || !p.InterMatrix))
    OS_LogWarning(kCategory, __FILE__, __LINE__, "Default Matrix will be used for MPEG Quantization");
  if (p.PAR != 1 && p.PAR != 15) return JQ_ERR_PAR;
  if (p.CQ < 0 || p.CQ > 100) p.CQ = 0;
  OS_LogWarning(kCategory, __FILE__, __LINE__, "Width=%3d Height=%3d Bitrate=%d bps VBV=%d s CQ=%2d KVP=%d\n", p.Width,
                p.Height, p.Bitrate, p.VBV, p.CQ, p.KVP);
  OS_LogWarning(kCategory, __FILE__, __LINE__, "FrameRate=%f SearchRange=%d NbOfB=%d ExternalTS=%d Filter=%d 1/4Pel=%d\n",
                frameRateOf(p), p.SearchRange, p.NbOfB, p.ExternalTS, p.Filter, p.QuarterPel);
  OS_LogWarning(kCategory, __FILE__, __LINE__,
                "TimeResolution=%d VOPTimeIcrement=%d RCType=%d NbOfThreads=%d ThreadPriority=%d Stats=%d\n",
                p.TimeResolution, p.VOPTimeIcrement, p.RCType, p.NbOfThreads, p.ThreadPriority, p.Stats);
  OS_LogWarning(kCategory, __FILE__, __LINE__, "MinQ=%d MaxQ=%d MotEst=%d EncodingMode=%d GMC=%d Transform=%d\n", p.MinQ,
                p.MaxQ, p.MotEst, p.EncodingMode, p.GMC, p.Transform);
  OS_LogWarning(kCategory, __FILE__, __LINE__, "Interlaced=%d AVS=%d VideoPacket=%d DataPartition=%d RVLC=%d HEC=%d",
                p.Interlaced, p.AVS, p.VideoPacket, p.DataPartition, p.RVLC, p.HEC);
  OS_LogWarning(kCategory, __FILE__, __LINE__, "DirectModeRange=%d PAR=%d W_PAR=%d h_PAR=%d Quantif=%d MotionFiltering=%d",
                p.DirectModeRange, p.PAR, p.W_PAR, p.h_PAR, p.Quantif, p.MotionFiltering);
  if (p.EncodingMode >= 1 && !stats_) stats_.reset(new (std::nothrow) JQ_TwoPassStats);
  if (p.InputFormat != 0 && p.InputFormat != 2 && p.InputFormat != 3) return JQ_ERR_INPUT_FORMAT;
  if (p.BitsPerPixel != 12 && p.BitsPerPixel != 16 && p.BitsPerPixel != 24) return JQ_ERR_BITS_PER_PIXEL;
  if (p.RCType == 3 && (p.PeakBitrate == -1 || p.PeakBitrate > 655360)) p.VBV = 655360;
  if (p.RCType < 0 || p.RCType > 6) return JQ_ERR_RCTYPE;
  if (p.VBV < 16384) p.VBV = 16384;
  if (p.DirectModeRange < 0 || p.DirectModeRange > 16) return JQ_ERR_DIRECT_RANGE;
  fixedQuantiser_ = p.RCType == 0 ? static_cast<int32_t>(p.MinQ + (p.MaxQ - p.MinQ) * (100 - p.CQ) * 0.01) : p.MinQ;
  const double rate = frameRateOf(p);
  if (p.ShortHeader == 1) {
    if (!JQ_isH263SourceFormat(p.Width, p.Height)) return JQ_ERR_SHORT_SIZE;
    if (p.GMC || p.Interlaced || p.QuarterPel || p.NbOfB) return JQ_ERR_TOOLS;
    if (p.MotEst != 1) return JQ_ERR_SHORT_MOTEST;
    if (p.SearchRange != 16) return JQ_ERR_SHORT_RANGE;
    if (p.Quantif != 0) return JQ_ERR_TOOLS;
    if (p.Bitrate > 393216) return JQ_ERR_SHORT_HEADER_RATE;
    if (p.PeakBitrate > 393216 || p.PeakBitrate < p.Bitrate) return JQ_ERR_SHORT_HEADER_RATE;
    if (p.VBV > 655360) return JQ_ERR_VBV;
    if (static_cast<int32_t>((p.Width / 16) * (p.Height / 16) * rate) > 11880) return JQ_ERR_LEVEL;
    if (p.Spare1 < 0 || p.Spare1 > 100) return JQ_ERR_SPARE1;
  }
  if (p.NbOfThreads < 0 || p.NbOfThreads > 4 || p.NbOfThreads == 3) p.NbOfThreads = 1;
  if (p.ThreadPriority < 1 || p.ThreadPriority > 6) p.ThreadPriority = 3;
  const double r = rate * 8;
  if (p.RCType == 3 && p.PeakBitrate == -1)
    peakDrain_ = static_cast<int32_t>(10240000 / r);
  else if (p.RCType == 3)
    peakDrain_ = static_cast<int32_t>(p.PeakBitrate / r);
  else
    peakDrain_ = static_cast<int32_t>(p.Bitrate / r);
  averageDrain_ = static_cast<int32_t>(p.Bitrate / r);
  if (p.TimeResolution >= 65536) return JQ_ERR_RESOLUTION;
  return 0;
}

int JQ_Engine::setEncodingParams(const JQ_EncodingParams& in)
{
  if (in.Size != JQ_ENCODING_PARAMS_SIZE) return JQ_ERR_PARAM;
  params_ = in;
  const int r = validate(params_);
  if (r != 0) return r;
  return setUp();
}

int JQ_Engine::setUp()
{
  const JQ_EncodingParams& p = params_;
  frameRate_ = frameRateOf(p);
  bufferBits_ = std::max(p.VBV, 16384);
  // Every call sizes the buffers for its own picture size and B count.
  const size_t pictures = static_cast<size_t>(std::max(p.NbOfB, 0)) + 1;
  const size_t bytes = static_cast<size_t>(p.Width) * p.Height * 4;
  coded_.assign(pictures, std::vector<uint8_t>(bytes));
  pairs_.resize(pictures);
  for (size_t i = 0; i < pictures; ++i) pairs_[i] = JQ_CodedBuffer{coded_[i].data(), 0, static_cast<int32_t>(bytes)};
  pictureStats_.assign(pictures, JQ_PictureStats{});
  units_.assign(pictures, JQ_OutputUnit{});
  command_ = JQ_PictureCommand{};
  command_.buffers = pairs_.data();

  JQ_CodingSettings s{};
  s.width = p.Width;
  s.height = p.Height;
  s.VOPTimeIcrement = p.VOPTimeIcrement;
  s.RCType = p.RCType;
  s.Bitrate = p.Bitrate;
  s.PeakBitrate = p.PeakBitrate;
  s.VBRPeriod = p.VBRPeriod;
  s.MaxQ = p.MaxQ;
  s.MinQ = p.MinQ;
  s.KVP = p.KVP;
  s.MotEst = p.MotEst;
  s.fcode = JQ_fcodeForRange(p.SearchRange);
  s.NbOfB = p.NbOfB;
  s.NbOfThreads = p.NbOfThreads;
  s.ThreadPriority = p.ThreadPriority;
  s.DirectModeRange = p.DirectModeRange;
  s.Stats = p.Stats;
  s.quarterPel = p.QuarterPel;
  s.GMC = p.GMC;
  s.Transform = p.Transform;
  s.shortHeader = p.ShortHeader;
  s.SourceNature = p.SourceNature;
  s.Quantif = p.Quantif;
  s.IntraMatrix = p.IntraMatrix;
  s.InterMatrix = p.InterMatrix;
  s.VideoSignalType = p.VideoSignalType;
  s.PAR = static_cast<uint8_t>(p.PAR);
  s.W_PAR = p.W_PAR;
  s.h_PAR = p.h_PAR;
  s.Interlaced = p.Interlaced;
  s.TopFieldFirst = p.TopFieldFirst;
  s.AVS = p.AVS;
  s.TimeCodes = p.TimeCodes;
  s.TimeResolution = p.TimeResolution;
  s.resync = (p.DataPartition || p.VideoPacket) ? 1 : 0;
  s.DataPartition = p.DataPartition;
  s.RVLC = p.RVLC;
  s.VideoPacket = p.VideoPacket;
  s.HEC = p.HEC;
  s.Spare2 = p.Spare2;
  s.Spare3 = p.Spare3;
  s.twoPass = p.EncodingMode > 0;
  s.MotionFiltering = static_cast<uint8_t>(p.MotionFiltering);

  core_.reset();
  core_.reset(new (std::nothrow) JQ_EncoderCore);
  if (!core_) return 6;
  const int r = core_->setup(s, 2);
  if (r != 0) return r;
  vbv_.reset(new (std::nothrow) JQ_VbvModel{});
  if (!vbv_) return JQ_ERR_PARAM;
  vbv_->primarySize = vbv_->secondarySize = static_cast<int32_t>((static_cast<int64_t>(p.VBV) + 7) / 8);
  vbv_->primaryDrain = peakDrain_;
  vbv_->secondaryDrain = averageDrain_;
  core_->vbv = vbv_.get();
  const size_t pictureBytes = static_cast<size_t>(p.Width) * p.Height;
  reconstruction_.assign(pictureBytes * 3 / 2, 128);
  std::fill(reconstruction_.begin(), reconstruction_.begin() + static_cast<ptrdiff_t>(pictureBytes), 0);
  filter_.reset();
  if (p.Filter & 0xFF) {
    filter_.reset(new (std::nothrow) JQ_PreFilter);
    if (!filter_ || filter_->setup(p.Width, p.Height, p.FilterStrength) != 0) return JQ_ERR_PARAM;
  }
  strength_ = static_cast<float>(p.FilterStrength);
  integerStrength_ = p.FilterStrength;
  appliedStrength_ = p.FilterStrength;
  running_ = previousRunning_ = offset_ = 0;
  picturesCoded_ = picturesOutput_ = 0;
  intraKnown_ = true;
  previousFullness_ = 0;
  return 0;
}

void JQ_Engine::setReconstructionHook(JQ_EncoderCore::ReconstructionHook hook, void* context)
{
  if (core_) core_->setReconstructionHook(hook, context);
}

int JQ_Engine::getHeaders(uint8_t** buffer, uint32_t* length)
{
  if (!core_ || !buffer || !length) return JQ_ERR_PARAM;
  int error = 0;
  const int32_t level = JQ_profileAndLevel(params_, bufferBits_, core_->advancedTools, &error);
  if (error) return error;
  uint8_t head[32];
  JQ_BitWriter w;
  w.reset(head, sizeof head);
  w.putBits(0x000001B0, 32);
  w.putBits(static_cast<uint32_t>(level), 8);
  w.putBits(0x000001B5, 32);
  if (core_->advancedTools) {
    w.putBits(1, 1);
    w.putBits(5, 4);
    w.putBits(1, 3);
  } else {
    w.putBits(0, 1);
  }
  w.putBits(1, 4);  // video
  uint32_t format = 5, range = 0, primaries = 5, transfer = 5, matrix = 5;
  const uint8_t* vs = params_.VideoSignalType;
  if (vs && vs[0]) {
    format = vs[1];
    range = vs[2];
    if (vs[3] == 1) {
      primaries = vs[4];
      transfer = vs[5];
      matrix = vs[6];
    }
  }
  w.putBits(1, 1);
  w.putBits(format, 3);
  w.putBits(range, 1);
  w.putBits(1, 1);
  w.putBits(primaries, 8);
  w.putBits(transfer, 8);
  w.putBits(matrix, 8);
  w.byteAlign();
  const size_t headBytes = w.flush();

  core_->timeBase.start(params_.TimeResolution > 0 ? params_.TimeResolution : 1000,
                        params_.VOPTimeIcrement > 0 ? params_.VOPTimeIcrement : 40, params_.TimeCodes != 0);
  std::vector<uint8_t> vol(4096);
  JQ_CodedBuffer pair{vol.data(), 0, static_cast<int32_t>(vol.size())};
  JQ_PictureCommand cmd{};
  cmd.buffers = &pair;
  if (core_->dispatch(JQ_CMD_HEADERS, &cmd, nullptr) != 0) return JQ_ERR_PARAM;
  uint8_t* out = static_cast<uint8_t*>(malloc(headBytes + static_cast<size_t>(pair.length)));
  if (!out) return JQ_ERR_PARAM;
  memcpy(out, head, headBytes);
  memcpy(out + headBytes, vol.data(), static_cast<size_t>(pair.length));
  free(*buffer);
  *buffer = out;
  *length = static_cast<uint32_t>(headBytes + static_cast<size_t>(pair.length));
  timeIncrementBits_ = static_cast<int32_t>(JQ_timeIncrementWidth(params_.TimeResolution));
  return 0;
}

int JQ_Engine::encode(int32_t timeCode, int32_t timeStamp, const uint8_t* picture, JQ_OutputUnit** units,
                      int32_t* count, JQ_EncodeResult* result)
{
  if (!core_) return JQ_ERR_PARAM;
  const JQ_EncodingParams& p = params_;
  // Without a picture the input has ended: the held pictures are coded with
  // the times they were given, and the running time stays.
  const bool endOfInput = picture == nullptr;
  if (!endOfInput && filter_ && appliedStrength_ > 0) {
    appliedStrength_ = integerStrength_;
    filter_->strength = appliedStrength_;
    // The filter works on the caller's luma plane in place.
    if (filter_->apply(picture, const_cast<uint8_t*>(picture)) != 0) return JQ_ERR_CORE;
  }
  if (p.RCType < 0 || p.RCType > 6) return JQ_ERR_RCTYPE;
  if (count) *count = 0;
  if (units) *units = units_.data();
  const int32_t inc = p.VOPTimeIcrement > 0 && p.TimeResolution > 0 ? p.VOPTimeIcrement : 40;
  if (!endOfInput) {
    if (!p.ExternalTS) {
      running_ += inc;
      offset_ = p.NbOfB > 0 ? inc : 0;
    } else {
      offset_ = p.NbOfB > 0 ? timeStamp - previousRunning_ : 0;
      running_ = timeStamp;
    }
    if (picturesOutput_ == 0) running_ -= offset_;
    previousRunning_ = running_;
  }

  for (JQ_CodedBuffer& b : pairs_) b.length = 0;
  command_.picture = picture;
  command_.buffers = pairs_.data();
  command_.inputFormat = (p.InputFormat == 2 && p.BitsPerPixel == 12) ? 2 : p.InputFormat;
  command_.quantiser = fixedQuantiser_;
  command_.intraKnown = picturesCoded_ == 0 ? 1 : 0;
  command_.codedCount = 0;
  command_.vopTime = running_;
  command_.timeBaseValue = p.TimeCodes ? timeCode : running_;
  int cmd;
  if (pass_ == 2 && stats_) {
    cmd = (p.RCType == 1 || p.RCType == 2) ? JQ_CMD_CODE_MODE6 : p.RCType == 4 ? JQ_CMD_CODE_MODE2 : JQ_CMD_CODE_MODE7;
    command_.quantiser = stats_->quantiser();
    command_.intraKnown = stats_->recordIsIntra() ? 1 : 0;
  } else if (p.RCType == 0 || p.RCType == 6) {
    cmd = JQ_CMD_CODE_MODE1;
  } else if (p.RCType == 3) {
    cmd = pass_ == 1 ? JQ_CMD_CODE_MODE0 : JQ_CMD_CODE_MODE4;
  } else if (p.RCType == 4) {
    cmd = JQ_CMD_CODE_MODE5;
  } else {
    cmd = JQ_CMD_CODE_MODE0;
  }
  if (core_->dispatch(cmd, &command_, pictureStats_.data()) != 0) return JQ_ERR_CORE;

  const int32_t n = std::min<int32_t>(command_.codedCount, static_cast<int32_t>(pictureStats_.size()));
  int32_t out = 0;
  for (int32_t j = 0; j < n; ++j) {
    const JQ_PictureStats& st = pictureStats_[static_cast<size_t>(j)];
    const int32_t size = st.dropped ? 0 : pairs_[static_cast<size_t>(j)].length;
    if (result) {
      if (result->psnr) {
        result->psnr[j][0] = st.psnrY;
        result->psnr[j][1] = st.psnrU;
        result->psnr[j][2] = st.psnrV;
        result->psnr[j][3] = st.psnrMean;
      }
      if (result->quantisers) result->quantisers[j] = st.quantiser;
      if (result->sizes) result->sizes[j] = size;
      if (result->types) result->types[j] = st.vopType;
      if (result->dropped) result->dropped[j] = static_cast<uint8_t>(st.dropped ? 1 : 0);
      if (result->fullness) result->fullness[j] = st.fullness;
    }
    const int64_t cts = st.vopTime + offset_;
    int64_t dts = j + 1 < n ? pictureStats_[static_cast<size_t>(j) + 1].vopTime : pictureStats_[0].vopTime;

    // Two-pass statistics. The planning knows I, P and B pictures; an
    // S-VOP is a predicted picture like a P-VOP and is planned as one.
    const int32_t plannedType = st.vopType == JQ_VOP_S ? JQ_VOP_P : st.vopType;
    if (stats_ && pass_ > 0) {
      if (p.RCType == 4 || p.RCType == 0 || p.RCType == 6) {
        if (pass_ == 1 && p.RCType == 4)
          stats_->writeSeven(plannedType, st.motionBits, st.textureBits, st.bits, st.quantiser);
        else if (pass_ == 2 && p.RCType == 4)
          stats_->stepComplexity(st.bits);
      } else if (p.RCType == 3) {
        if (pass_ == 1)
          stats_->writeSeven(plannedType, st.motionBits, st.textureBits, st.bits, st.quantiser);
        else
          stats_->stepWindow();
      } else if (p.RCType == 1 || p.RCType == 2 || p.RCType == 5) {
        if (pass_ == 1)
          stats_->writeSix(plannedType, st.textureBits, st.bits, st.quantiser, st.fullness);
        else if (p.RCType != 5)
          stats_->stepBufferTrend(st.quantiser, st.bits, st.fullness, size == 0);
      }
    }
    if (p.ExternalTS && (p.RCType == 0 || p.RCType == 6 || (p.RCType == 4 && pass_ > 0)) && dts > cts) dts = cts;
    // Pre-filter adaptation.
    const bool filterAdapts = !(p.RCType == 0 || p.RCType == 6 || (p.RCType == 4 && pass_ > 0));
    if (filterAdapts && filter_ && !st.intra) {
      filter_->adaptiveStrength = strength_;
      filter_->adapt(st.fullness - previousFullness_);
      strength_ = filter_->adaptiveStrength;
      integerStrength_ = filter_->integerStrength;
    }
    if (filterAdapts) previousFullness_ = st.fullness;

    if (size > 0 && pass_ != 1) {
      JQ_OutputUnit& u = units_[static_cast<size_t>(out)];
      u.compositionTime = cts;
      u.decodingTime = dts;
      u.flags = static_cast<uint16_t>(st.intra ? 1 : 0);
      u.data = pairs_[static_cast<size_t>(j)].data;
      u.size = static_cast<uint32_t>(size);
      u.spare = 0;
      ++out;
    } else if (size == 0 && st.vopType != JQ_VOP_B) {
      core_->dispatch(JQ_CMD_REFRESH, &command_, nullptr);
    }
    ++picturesCoded_;
    ++picturesOutput_;
  }
  if (count) *count = out;
  return 0;
}

uint8_t* JQ_Engine::getReconstructedFrame()
{
  if (!core_ || reconstruction_.empty()) return nullptr;
  JQ_PictureCommand cmd{};
  cmd.output = reconstruction_.data();
  return core_->dispatch(JQ_CMD_RECONSTRUCTION, &cmd, nullptr) == 0 ? reconstruction_.data() : nullptr;
}

int JQ_Engine::close()
{
  if (core_) core_->teardown();
  core_.reset();
  if (stats_) stats_->rewind();
  stats_.reset();
  vbv_.reset();
  filter_.reset();
  coded_.clear();
  pairs_.clear();
  units_.clear();
  pictureStats_.clear();
  return 0;
}

void JQ_Engine::resetForPass()
{
  if (stats_) stats_->rewind();
  if (core_) core_->dispatch(JQ_CMD_RESET, nullptr, nullptr);
  picturesCoded_ = picturesOutput_ = 0;
  running_ = previousRunning_ = offset_ = 0;
}

int JQ_Engine::setPass(int pass)
{
  pass_ = pass;
  if ((pass == 1 || pass == 2) && !stats_) return JQ_ERR_PARAM;
  const int32_t t = params_.RCType;
  if (pass == 0 || t == 0 || t == 5 || t == 6) return 0;
  if (pass == 1) {
    if (stats_->open() != 0) {
      if (core_) core_->teardown();
      return JQ_ERR_PARAM;
    }
    return 0;
  }
  if (pass != 2) return 0;
  resetForPass();
  int r;
  if (t == 1 || t == 2) {
    r = stats_->planBufferTrend();
  } else if (t == 3) {
    windowQuantisers_.assign(static_cast<size_t>(std::max(params_.VBRPeriod, 1)) * 20, 0);
    r = stats_->planWindow(params_.VBRPeriod, windowQuantisers_.data());
  } else {
    r = stats_->planComplexity(params_.Bitrate, frameRate_);
  }
  if (r != 0) {
    if (core_) core_->teardown();
    return JQ_ERR_PARAM;
  }
  return 0;
}
