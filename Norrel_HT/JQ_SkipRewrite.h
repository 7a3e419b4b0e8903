// Skipped-macroblock rewrite of P/B picture groups: the per-macroblock
// summaries, the bit reader that walks a finished access unit, and the
// writers of the B-macroblock header fields the rewrite emits.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "JQ_BitWriter.h"

struct JQ_MacroblockSummary {
  int32_t skippable;      // skippable here and in every earlier picture of the group
  int32_t startBit;       // first bit of the macroblock in the picture's data
  int32_t lengthBits;     // P, S: whole macroblock; B: header up to the vector differences
  int32_t forwardX, forwardY;
  int32_t backwardX, backwardY;
  int32_t type;           // B: 6, 7, 8, 9 or 100
  int32_t pattern;        // B: cbpb
};
static_assert(sizeof(JQ_MacroblockSummary) == 36, "JQ_MacroblockSummary layout");

// One picture of a group (entry 0 the P or S picture, then the B pictures).
struct JQ_GroupEntry {
  std::vector<JQ_MacroblockSummary> summaries;
  int32_t fcodeForward = 1;
  int32_t fcodeBackward = 1;
};

// An access unit of the driver, rewritten in place.
struct JQ_RewriteUnit {
  uint8_t* data;
  uint32_t size;      // bytes
  uint32_t capacity;  // bytes the rewrite may write
};

// The driver's record of a coded picture.
struct JQ_PictureRecord {
  uint32_t dataBits;  // data length in bits before the final stuffing
  int32_t codingType; // 0 I, 1 P, 2 B, 3 S
};

struct JQ_BufferModel {
  int32_t occupancy;
  int32_t reportedOccupancy;
};

// Reads a unit bit by bit, big-endian words; never beyond its size (a read
// past the end answers 0 and marks the reader).
class JQ_BitReader {
 public:
  void attach(const uint8_t* buffer, size_t size);
  uint32_t readBit();
  void detach();
  bool overrun() const { return overrun_; }

 private:
  const uint8_t* start_ = nullptr;
  const uint8_t* current_ = nullptr;
  size_t size_ = 0;
  uint32_t word_ = 0;
  uint32_t unread_ = 0;
  bool overrun_ = false;
};

// B-macroblock header writers (ISO/IEC 14496-2 B-VOP macroblock layer);
// each returns the bits written.
uint32_t JQ_writeModbAndType(JQ_BitWriter& w, int32_t pattern, int32_t type);
uint32_t JQ_writeCbpb(JQ_BitWriter& w, int32_t pattern, int32_t dbquant, int32_t type);
uint32_t JQ_writeDbquant(JQ_BitWriter& w, int32_t dbquant, int32_t type);
uint32_t JQ_writeBMotionVectors(JQ_BitWriter& w, int32_t type, int32_t fcodeForward, int32_t fcodeBackward,
                                int32_t forwardX, int32_t forwardY, int32_t backwardX, int32_t backwardY);
uint32_t JQ_writeMotionComponent(JQ_BitWriter& w, int32_t fcode, int32_t difference);
uint32_t JQ_writeMotionCode(JQ_BitWriter& w, int32_t code);
