// The encoder engine behind a handle: validated parameters, coding
// settings, per-call buffers, stream headers with profile and level,
// output units with their times, two-pass statistics and the pre-filter.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "JQ_EncoderCore.h"
#include "JQ_Interface.h"
#include "JQ_PreFilter.h"
#include "JQ_TwoPassStats.h"

// Internal results of the engine (JQ_mapError turns them into API codes).
enum {
  JQ_ERR_PARAM = 1,
  JQ_ERR_SHORT_HEADER_RATE = 2,
  JQ_ERR_HANDLE = 7,
  JQ_ERR_TOOLS = 18,
  JQ_ERR_INTERLACED_PARTITION = 25,
  JQ_ERR_SHORT_MOTEST = 27,
  JQ_ERR_SHORT_RANGE = 28,
  JQ_ERR_VBV = 36,
  JQ_ERR_CORE = 41,
  JQ_ERR_INPUT_FORMAT = 42,
  JQ_ERR_BITS_PER_PIXEL = 43,
  JQ_ERR_RCTYPE = 46,
  JQ_ERR_DIRECT_RANGE = 50,
  JQ_ERR_SHORT_SIZE = 51,
  JQ_ERR_LEVEL = 52,
  JQ_ERR_SPARE1 = 53,
  JQ_ERR_RESOLUTION = 54,
  JQ_ERR_RVLC = 55,
  JQ_ERR_PAR = 57
};

class JQ_IEncoder {
 public:
  virtual ~JQ_IEncoder() = default;
  virtual int setEncodingParams(const JQ_EncodingParams& params) = 0;
  virtual int getHeaders(uint8_t** buffer, uint32_t* length) = 0;
  virtual int encode(int32_t timeCode, int32_t timeStamp, const uint8_t* picture, JQ_OutputUnit** units,
                     int32_t* count, JQ_EncodeResult* result) = 0;
  virtual uint8_t* getReconstructedFrame() = 0;
  virtual int32_t picturesCoded() const = 0;
  virtual int close() = 0;
  virtual int32_t getTimeResolution() const = 0;
  virtual void ignore(int32_t) {}
  virtual int setPass(int pass) = 0;
};

// vop_fcode for a search range: 1 below 32, else 1 + floor(log2(range / 16)), at most 7.
int32_t JQ_fcodeForRange(int32_t searchRange);
// profile_and_level_indication for a size, rate and buffer (52 in *error
// when a short-header stream fits no level); 0 when nothing fits.
int32_t JQ_profileAndLevel(const JQ_EncodingParams& p, int32_t bufferBits, bool advanced, int* error);

class JQ_Engine : public JQ_IEncoder {
 public:
  static constexpr int32_t kLiveTag = 12345;
  JQ_Engine();
  ~JQ_Engine() override;

  int setEncodingParams(const JQ_EncodingParams& params) override;
  int getHeaders(uint8_t** buffer, uint32_t* length) override;
  int encode(int32_t timeCode, int32_t timeStamp, const uint8_t* picture, JQ_OutputUnit** units, int32_t* count,
             JQ_EncodeResult* result) override;
  uint8_t* getReconstructedFrame() override;
  int32_t picturesCoded() const override { return picturesCoded_; }
  int close() override;
  int32_t getTimeResolution() const override { return params_.TimeResolution; }
  int setPass(int pass) override;

  // Driver hook: every kept picture's reconstruction with its VOP time.
  void setReconstructionHook(JQ_EncoderCore::ReconstructionHook hook, void* context);

  const JQ_EncodingParams& params() const { return params_; }
  JQ_EncoderCore* core() { return core_.get(); }
  JQ_TwoPassStats* twoPass() { return stats_.get(); }
  JQ_PreFilter* preFilter() { return filter_.get(); }
  int32_t pass() const { return pass_; }
  int32_t fixedQuantiser() const { return fixedQuantiser_; }
  int32_t peakDrain() const { return peakDrain_; }
  int32_t averageDrain() const { return averageDrain_; }
  int32_t bufferBits() const { return bufferBits_; }

  int32_t tag = 0;  // kLiveTag while alive; the last field

 private:
  int validate(JQ_EncodingParams& p);
  int setUp();
  void resetForPass();

  JQ_EncodingParams params_{};
  int32_t fixedQuantiser_ = 0;
  int32_t peakDrain_ = 0, averageDrain_ = 0;
  int32_t bufferBits_ = 0;
  int32_t timeIncrementBits_ = 0;
  double frameRate_ = 25;
  std::vector<std::vector<uint8_t>> coded_;
  std::vector<JQ_CodedBuffer> pairs_;
  std::vector<JQ_PictureStats> pictureStats_;
  std::vector<JQ_OutputUnit> units_;  // this engine's own output units
  JQ_PictureCommand command_{};
  std::unique_ptr<JQ_EncoderCore> core_;
  std::unique_ptr<JQ_VbvModel> vbv_;
  std::unique_ptr<JQ_PreFilter> filter_;
  std::unique_ptr<JQ_TwoPassStats> stats_;
  std::vector<int32_t> windowQuantisers_;
  std::vector<uint8_t> reconstruction_;
  int64_t running_ = 0, previousRunning_ = 0, offset_ = 0;
  int32_t picturesCoded_ = 0, picturesOutput_ = 0;
  float strength_ = 0;
  int32_t integerStrength_ = 0;
  int32_t appliedStrength_ = 0;
  double previousFullness_ = 0;
  int32_t pass_ = 0;
  bool intraKnown_ = true;
};
