// The encoder core: set-up from the coding settings, picture buffers and
// writers, the macroblock texture stage with its skip decisions, and the
// video-packet and data-partitioning logic.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "JQ_BitWriter.h"
#include "JQ_Macroblock.h"
#include "JQ_Picture.h"
#include "JQ_PictureDriver.h"
#include "JQ_RateControl.h"
#include "JQ_SkipRewrite.h"
#include "JQ_StreamHeaders.h"
#include "JQ_TextureCoder.h"
#include "JQ_TimeBase.h"
#include "JQ_VopParams.h"
#include "JQ_Workers.h"

// The record handed to the core's set-up, in the engine's field order.
struct JQ_CodingSettings {
  int32_t width;
  int32_t height;
  int32_t VOPTimeIcrement;
  int32_t RCType;
  int32_t Bitrate;
  int32_t PeakBitrate;
  int32_t VBRPeriod;
  int32_t MaxQ;
  int32_t MinQ;
  int32_t KVP;
  int32_t MotEst;
  int32_t fcode;
  int32_t NbOfB;
  int32_t NbOfThreads;
  int32_t ThreadPriority;
  int32_t DirectModeRange;
  int32_t Stats;
  int32_t quarterPel;
  int32_t GMC;
  int32_t Transform;
  int32_t shortHeader;
  int32_t SourceNature;
  int32_t Quantif;
  const int16_t* IntraMatrix;
  const int16_t* InterMatrix;
  const uint8_t* VideoSignalType;
  uint8_t PAR;
  uint8_t W_PAR;
  uint8_t h_PAR;
  int32_t Interlaced;
  int32_t TopFieldFirst;
  int32_t AVS;
  uint8_t TimeCodes;
  int32_t TimeResolution;
  int32_t resync;
  int32_t DataPartition;
  int32_t RVLC;
  int32_t VideoPacket;
  int32_t HEC;
  int32_t Spare2;
  int32_t Spare3;
  uint8_t twoPass;
  uint8_t MotionFiltering;
};

// Intra-refresh state of the coding stages: its value and how often it
// was told a picture's intra status.
class JQ_IntraRefresh {
 public:
  explicit JQ_IntraRefresh(int32_t v) : value(v) {}
  void update(bool) { ++updates; }
  int32_t value;
  uint32_t updates = 0;
};

struct JQ_VideoPacketState {
  uint32_t count = 0;    // macroblocks in the packet, the one just written included
  int32_t sizeLimit = 0; // bits
  int32_t remaining = 0; // negative: overflow
  int32_t used = 0;
};

// Motion-compensated prediction of P and B macroblocks: writes the
// prediction into the current picture at the macroblock and the residual
// (source minus prediction) into six blocks. The motion stage supplies it;
// until then every call answers 1004 and writes nothing.
class JQ_MotionCompensator {
 public:
  virtual ~JQ_MotionCompensator() = default;
  virtual int compensateP(JQ_Macroblock&, uint32_t, uint32_t, JQ_Blocks&) { return 1004; }
  virtual int compensatePQpel(JQ_Macroblock&, uint32_t, uint32_t, JQ_Blocks&) { return 1004; }
  virtual int compensateBHalfPel(JQ_Macroblock&, uint32_t, uint32_t, JQ_Blocks&) { return 1004; }
  virtual int compensateBQpel(JQ_Macroblock&, uint32_t, uint32_t, JQ_Blocks&) { return 1004; }
};

class JQ_MotionEstimator;
class JQ_HalfSampleInterpolator;

enum {
  JQ_SETUP_OK = 0,
  JQ_SETUP_PICTURE = 1,
  JQ_SETUP_NO_MEMORY = 6,
  JQ_SETUP_SIZE = 18,
  JQ_SETUP_FORMAT = 42,
  JQ_NOT_IMPLEMENTED = 1004
};

class JQ_EncoderCore {
 public:
  // Picture roles.
  enum { kCurrent = 0, kReference = 1, kFutureReference = 2, kPictureCount = 8 };

  JQ_EncoderCore();
  ~JQ_EncoderCore();
  JQ_EncoderCore(const JQ_EncoderCore&) = delete;
  JQ_EncoderCore& operator=(const JQ_EncoderCore&) = delete;

  int setup(const JQ_CodingSettings& settings, int32_t inputFormat);
  int teardown();

  // Header writers on the main writer (1015 when it overflowed).
  int writeVolHeader();
  int writeVopHeader(int vopType, int roundingType, int quantiser, bool coded);
  int writeShortHeaderPicture(int codingType, int quantiser);
  int writeVideoPacketHeader(int packetType, uint32_t macroblockNumber);

  // Texture stage.
  void textureI(JQ_Macroblock& mb, uint32_t column, uint32_t row);
  int textureP(JQ_Macroblock& mb, uint32_t column, uint32_t row);
  int textureB(JQ_Macroblock& mb, uint32_t column, uint32_t row, JQ_Vector& forwardPredictor,
               JQ_Vector& backwardPredictor);
  // B macroblocks of one row with predictors starting at (0, 0).
  int textureBRow(uint32_t row);
  // The texture step of every macroblock of `grid` for a VOP kind (I, P,
  // S, B), on the texture workers: true when they ran it, false when the
  // core has none (the coding loops then run the step themselves).
  bool runTextureStage(JQ_MacroblockGrid& grid, int vopType);
  // Workers the texture stage has (0: the calling thread).
  int textureWorkers() const { return textureStage_.workers(); }
  static void differenceBVectors(JQ_Macroblock& mb, JQ_Vector& forwardPredictor,
                                 JQ_Vector& backwardPredictor);

  // Video packets and data partitioning.
  void beginPicturePackets();
  void beginMacroblockInPacket(JQ_Macroblock& mb);
  bool endMacroblockInPacket(JQ_Macroblock& mb, uint32_t column, uint32_t row);
  void resetPartitions();
  // True when a bit of the picture being coded could not be written (the
  // main writer is full or a partition lost bits): the picture must fail.
  bool writersOverflowed() const;
  void finishPartitionedPicture(JQ_Macroblock& last, uint32_t columns, uint32_t rows);
  // Writes one macroblock with the writer of the picture's syntax.
  void writeMacroblock(JQ_Macroblock& mb);

  // Skipped-macroblock rewrite of a P/B group: the summaries of a coded
  // picture (records: where the macroblock loop wrote them, the current
  // picture's by default), then the rewrite of the group's units in place.
  void recordMacroblockSummaries(JQ_GroupEntry& entry, const JQ_Picture& picture,
                                 const JQ_MacroblockGrid* records = nullptr);
  void rewriteSkippedMacroblocks(JQ_RewriteUnit* units, JQ_PictureRecord* records, int count,
                                 JQ_GroupEntry* entries, JQ_BufferModel* buffer);
  // One entry per picture of a group; empty when the rewrite is off (no B
  // pictures, video packets, data partitioning or interlace).
  std::vector<JQ_GroupEntry> groupSummaries;

  // Picture driver: coding commands and services (JQ_PictureDriver.cpp). A
  // coding command without a picture ends the input: the pictures still held
  // back are coded (none: nothing is coded).
  int dispatch(int command, JQ_PictureCommand* pictureCommand, JQ_PictureStats* statistics);
  // VOP coders (JQ_VopCoding.cpp): the I coder returns 1, the P coder 0 or
  // the I coder's result after a scene cut; bits written into *bits.
  int codeIVop(uint32_t* bits);
  int codePVop(uint32_t* bits);
  // The held picture is in the current picture; past and future anchors
  // with their times.
  int codeBVop(uint32_t* bits, int64_t pastTime, int64_t futureTime, int64_t time);

  // Called with every kept picture's reconstruction (Width x Height planar
  // 4:2:0) and its VOP time, in coding order; for drivers that write it out.
  typedef void (*ReconstructionHook)(void* context, int64_t vopTime, const uint8_t* frame);
  void setReconstructionHook(ReconstructionHook hook, void* context)
  {
    reconstructionHook_ = hook;
    reconstructionContext_ = context;
  }

  JQ_Picture* current() { return pictures[kCurrent]; }
  JQ_Picture* reference() { return pictures[kReference]; }
  bool partitioning() const { return vop.dataPartitioning && packetType != JQ_VOP_B; }

  // Settings after set-up, and values kept for the later stages.
  JQ_CodingSettings settings{};
  JQ_VopParams vop{};
  JQ_StreamSettings stream{};
  JQ_TimeBase timeBase;
  JQ_CodingStats stats{};
  double frameRate = 0;
  int32_t inputFormat = 2;
  int32_t rowBytes = 0, codedHeight = 0;
  int32_t workerMode = 0;  // 0 none, 2, 4
  bool twoWorkers = false, fourWorkers = false;
  bool noPeak = false, advancedTools = false, shortHeader = false, bVops = false;
  bool twoPass = false, rateControllerDrives = true, vbrBudget = false;
  int32_t rateMode = 4;
  int32_t keyPeriod = 0;
  int32_t iQuantiser = 0, peakQuantiser = 0;
  int32_t peakBitrate = 0;
  int32_t sourceNature = 0;
  int32_t h263Format = 0, gobCount = 0, macroblocksPerGob = 0, rowsPerGob = 0;
  uint32_t macroblockNumberWidth = 0;
  int32_t vbrWindow = 0, vbrPosition = 0, vbrBytesUsed = 0;
  int32_t framesPerSecond = 0, bytesPerSecond = 0;
  double pComplexity[2] = {0, 0}, bComplexity[2] = {0, 0};
  bool resyncOff = true;
  int32_t widthInMacroblocks = 0;

  // Driver and coder state.
  JQ_PictureQueue queue;
  JQ_VbvModel* vbv = nullptr;  // created by the engine
  bool lastCodedIntra = false, pictureDropped = false, slackFlag = false;
  bool codedSinceReset = false;
  int32_t picturesInput = 0;
  int32_t previousRounding = 1;
  int32_t stuffingUnits = 0;  // of the last picture
  uint32_t bPacketRewrites = 0;  // B macroblocks moved behind a new packet header

  JQ_IntraRefresh* intraRefresh = nullptr;
  JQ_RateControl* rateControl = nullptr;
  JQ_Picture* pictures[kPictureCount] = {};
  std::vector<uint8_t> psnrSource, psnrReconstruction;
  // Later stages: picture queue, interpolator, workers and the held
  // pictures' motion data.
  void* pictureQueue = nullptr;
  JQ_MotionEstimator* motionEstimator = nullptr;
  JQ_HalfSampleInterpolator* interpolator = nullptr;
  void* bMotionData = nullptr;
  JQ_MotionCompensator* compensator = nullptr;

  JQ_BitWriter writer;
  std::vector<uint8_t> writerBuffer;
  JQ_BitWriter partitionWriter[3];
  std::vector<uint8_t> partitionBuffer[3];
  uint32_t partitionBits[3] = {0, 0, 0};
  bool partitionLost_ = false;
  uint32_t packetMark = 0;
  int32_t packetType = 0;
  alignas(16) int16_t levelCopy[6][64] = {};
  JQ_VideoPacketState* packetState = nullptr;
  JQ_TextureCoder* textureCoder = nullptr;
  alignas(16) JQ_Blocks work = {};

 private:
  void appendBits(JQ_BitWriter& to, const uint8_t* from, uint32_t bits);
  void closePartitionedPacket();
  void redoPredictions(JQ_Macroblock& mb, uint32_t column, uint32_t row);
  int codeMacroblocks(int type);
  int codePicture(int n, int type, JQ_PictureCommand& cmd, JQ_PictureStats& st, int mode, int64_t pastTime,
                  int64_t futureTime, bool* anchorDropped);
  void buildPhasePlanes(const JQ_Picture& reference, JQ_Picture* planes, int32_t rounding);
  int stageInput(const uint8_t* frame, std::vector<uint8_t>& out) const;
  // Texture workers: the grid and VOP kind of the stage being run (no
  // grid: nothing to do), and the residual blocks of worker slots 1..3
  // (slot 0 uses `work`).
  static bool textureShare(void* context, int worker);
  void textureStep(JQ_Macroblock& mb, uint32_t column, uint32_t row, JQ_Vector& forwardPredictor,
                   JQ_Vector& backwardPredictor);
  JQ_Blocks& slotBlocks() { return JQ_workerSlot == 0 ? work : workerBlocks_[JQ_workerSlot - 1]; }
  JQ_WorkerStage textureStage_;
  JQ_MacroblockGrid* textureGrid_ = nullptr;
  int textureType_ = 0;
  alignas(16) JQ_Blocks workerBlocks_[3] = {};
  JQ_MotionCompensator defaultCompensator_;
  JQ_Picture phase_[6];  // half-sample planes: past anchor 0..2, future anchor 3..5
  bool phaseReady_ = false;
  std::vector<uint8_t> stage_, frameOut_, psnrFrame_;
  // First bit of the macroblock data after the last VOP, picture or video
  // packet header written: where stuffing macroblocks go.
  uint32_t macroblockDataStart_ = 0;
  // Stuffing bits inside each picture of the current call, by its index.
  std::vector<uint32_t> stuffedBits_;
  // Writes `units` four-bit units of stuffing into the picture just coded
  // (data ends at dataBits, alignment not yet written) as stuffing
  // macroblocks before its last packet's macroblock data; returns the bits
  // inserted (0 for a B-VOP, which has no stuffing macroblock).
  uint32_t insertStuffing(int codedType, uint32_t dataBits, int32_t units, JQ_CodedBuffer& out);
  uint32_t stuffedBits(int n) const;
  std::vector<uint8_t> stuffingCopy_;  // the picture's bits while insertStuffing rewrites them
  int64_t anchorTime_ = 0;  // VOP time of the last kept anchor
  ReconstructionHook reconstructionHook_ = nullptr;
  void* reconstructionContext_ = nullptr;
  std::vector<uint8_t> rewriteCopy_;  // this encoder's copy of the unit being rewritten
  // A P/S anchor with held B pictures whose units the skipped-macroblock
  // rewrite may edit: the rate controller hears the group's sizes after it.
  struct DeferredUpdate {
    int32_t mode;
    uint32_t bits;
    bool slack, budget, dropped;
  };
  void rewriteGroup(JQ_PictureCommand& cmd, JQ_PictureStats* statistics, int count);
  void flushRateUpdates();
  bool deferRateUpdates_ = false;
  bool groupRecoded_ = false;  // a picture of the group overflowed the buffer
  int32_t codedFcodes_[2] = {1, 1};  // forward, backward of the last coded picture
  std::vector<DeferredUpdate> deferredUpdates_;
  std::vector<JQ_RewriteUnit> rewriteUnits_;
  std::vector<JQ_PictureRecord> rewriteRecords_;
};
