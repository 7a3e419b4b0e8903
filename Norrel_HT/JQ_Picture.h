// The encoder's picture buffer: a padded planar picture plus the grid of
// macroblock records coded in it.
#pragma once
#include <cstdint>

#include "JQ_Macroblock.h"
#include "UT_PaddedPicture.h"

// Result codes of the grid and picture operations.
enum {
  JQ_PICTURE_OK = 0,
  JQ_PICTURE_NO_MEMORY = 6,
  JQ_PICTURE_ODD_WIDTH = 19,
  JQ_PICTURE_ODD_HEIGHT = 20,
  JQ_PICTURE_NOT_PLANAR = 42
};

class JQ_MacroblockGrid {
 public:
  JQ_MacroblockGrid() = default;
  ~JQ_MacroblockGrid() { release(); }
  JQ_MacroblockGrid(const JQ_MacroblockGrid&) = delete;
  JQ_MacroblockGrid& operator=(const JQ_MacroblockGrid&) = delete;

  // 19 odd width, 20 odd height (nothing changes), 6 out of memory.
  int32_t allocate(int32_t width, int32_t height);
  void release();
  JQ_Macroblock& at(uint32_t column, uint32_t row) { return macroblocks[row * columns + column]; }

  uint32_t columns = 0;
  uint32_t rows = 0;
  int32_t codingType = 0;  // 0 I, 1 P, 2 B, 3 S
  JQ_Macroblock* macroblocks = nullptr;
};

class JQ_Picture : public UT_PaddedPicture {
 public:
  JQ_Picture() = default;
  ~JQ_Picture() override;

  // codedWidth and codedHeight (multiples of 16) travel in the base's
  // offset arguments. Grid failures (19, 20, 6) allocate no planes.
  OS_Error allocate(int32_t width, int32_t height, int32_t format, int32_t codedWidth,
                    int32_t codedHeight) override;
  void freeStorage() override;
  OS_Error swap(UT_PaddedPicture* other) override;
  OS_Error copyFrom(const UT_PaddedPicture* other) override;

  int32_t codedWidth() const { return offsetX; }
  int32_t codedHeight() const { return offsetY; }
  int32_t stride() const { return pitch; }

  // Replicates the coded area's border samples into the margins (32 luma,
  // 16 chroma samples each way); 42 for a picture that is not planar 4:2:0.
  int32_t padEdges();
  // A packed planar 4:2:0 frame of the coded size in; 0 or 6.
  int32_t copyIn(const uint8_t* frame);
  // The picture at its picture size out, packed planar 4:2:0; 0, 42 or 6.
  int32_t copyOut(uint8_t* frame) const;

  JQ_MacroblockGrid* grid = nullptr;

  // Test hook: the next `allocate` of any picture fails with 1001 after
  // the grid was made (so that set-up failure paths can be exercised).
  static void failNextAllocationForTesting();
};
