// The picture driver's records: the engine's per-call command, the
// per-picture statistics it gets back, the buffer verifier and the queue of
// pictures held back as future B-VOPs.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

// Driver commands (the engine's first argument).
enum {
  JQ_CMD_CODE_MODE1 = 0,
  JQ_CMD_CODE_MODE0 = 1,
  JQ_CMD_CODE_MODE4 = 2,
  JQ_CMD_CODE_MODE5 = 3,
  JQ_CMD_CODE_MODE6 = 4,
  JQ_CMD_CODE_MODE2 = 6,
  JQ_CMD_CODE_MODE7 = 7,
  JQ_CMD_HEADERS = 8,
  JQ_CMD_RECONSTRUCTION = 9,
  JQ_CMD_REFRESH = 10,
  JQ_CMD_RESET = 11
};

// Driver results besides 0.
enum {
  JQ_DRIVER_INPUT_COPY = 1,
  JQ_DRIVER_MISSING = 18,
  JQ_DRIVER_REFRESH = 40,
  JQ_DRIVER_NOT_PLANAR = 42,
  JQ_DRIVER_REFRESH_FAILED = 45
};

struct JQ_CodedBuffer {
  uint8_t* data;
  int32_t length;    // bytes, written by the driver
  int32_t capacity;  // bytes the driver may write
};

struct JQ_PictureCommand {
  const uint8_t* picture;    // Width x Height planar 4:2:0; command 9 writes into `output`
  JQ_CodedBuffer* buffers;   // NbOfB + 1
  int32_t inputFormat;       // 2: planar 4:2:0
  int32_t quantiser;         // for the modes that take it from the caller
  int32_t intraKnown;
  int32_t codedCount;        // set by the driver
  int64_t timeBaseValue;
  int64_t vopTime;
  uint8_t* output;           // command 9's destination (Width x Height x 3/2)
};

struct JQ_PictureStats {
  int32_t intra;
  int32_t quantiser;
  int32_t textureBits;
  int32_t motionBits;
  int32_t bits;  // without the final byte alignment
  int32_t vopType;
  int64_t vopTime;
  double psnrY, psnrU, psnrV, psnrMean;
  double fullness;  // primary, percent of its size
  int32_t dropped;
};

struct JQ_VbvModel {
  int32_t primarySize;
  int32_t secondarySize;
  int32_t primaryFullness;
  int32_t secondaryFullness;
  int32_t primaryDrain;
  int32_t secondaryDrain;
  int32_t margin;
  int32_t primaryAfter;
  int32_t secondaryAfter;
};
static_assert(sizeof(JQ_VbvModel) == 36, "JQ_VbvModel: nine 32-bit fields");

struct JQ_HeldPicture {
  std::vector<uint8_t> frame;  // coded size, planar 4:2:0
  int64_t timeBaseValue = 0;
  int64_t vopTime = 0;
  uint8_t quantiser = 0;
};

// Mean absolute luma difference to the previous input picture above which
// a picture starts a new scene: the bound of the H.264 look-ahead's luma cut
// test.
constexpr double kJQ_SceneCutLumaDifference = 35.0;

// Frame-type decision and the pictures held back for B-VOPs.
struct JQ_PictureQueue {
  int32_t keyPeriod = 0;
  int32_t NbOfB = 0;
  int32_t sinceAnchor = 0;
  int32_t sinceIntra = 0;
  int32_t decided = 0;
  bool forceIntra = false;
  std::vector<JQ_HeldPicture> held;  // NbOfB slots
  int32_t readIndex = 0;
  int32_t count = 0;
  std::vector<uint8_t> previousLuma;  // of the last input picture, for the cut test

  // True when the picture (planar, width x height luma first) starts a new
  // scene against the previous input picture; keeps its luma for the next.
  bool startsScene(const uint8_t* picture, int32_t width, int32_t height);
  // Counts the picture and decides its type (0 I, 1 P or 3 S, 2 B); a
  // picture that starts a scene, or finds every slot taken (its anchor was
  // left out), is never a B-VOP.
  int decide(bool firstPicture, bool pictureDropped, bool gmc, bool sceneCut = false);
  void recordCoded(int type)
  {
    if (type == 0) sinceIntra = 0;
  }
  void discard()
  {
    readIndex = 0;
    count = 0;
    previousLuma.clear();
  }
};

// PSNR of two planar 4:2:0 pictures (65.0 for identical planes); out: Y, U,
// V, mean.
void JQ_pictureRatios(const uint8_t* source, const uint8_t* reconstruction, int32_t width, int32_t height,
                      double out[4]);
