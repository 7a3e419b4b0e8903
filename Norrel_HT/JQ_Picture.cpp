// Picture buffer and macroblock grid of the encoder.
#include "JQ_Picture.h"

#include <atomic>
#include <cstring>
#include <new>

#include "JQ_KernelTable.h"

namespace {

std::atomic<bool> failNextAllocation{false};

constexpr int32_t kLumaMargin = 32;
constexpr int32_t kChromaMargin = 16;

// Replicates the border of a w x h area of pitch p into margins of m samples.
void padPlane(uint8_t* plane, int32_t w, int32_t h, int32_t p, int32_t m)
{
  for (int32_t y = 0; y < h; ++y) {
    uint8_t* row = plane + static_cast<ptrdiff_t>(y) * p;
    JQ_kernels.fillBytes(row - m, row[0], static_cast<uint32_t>(m));
    JQ_kernels.fillBytes(row + w, row[w - 1], static_cast<uint32_t>(m));
  }
  const size_t span = static_cast<size_t>(w + 2 * m);
  const uint8_t* first = plane - m;
  const uint8_t* last = plane + static_cast<ptrdiff_t>(h - 1) * p - m;
  for (int32_t k = 1; k <= m; ++k) {
    memcpy(plane - static_cast<ptrdiff_t>(k) * p - m, first, span);
    memcpy(plane + static_cast<ptrdiff_t>(h - 1 + k) * p - m, last, span);
  }
}

void copyRows(uint8_t* dst, int32_t dstPitch, const uint8_t* src, int32_t srcPitch, int32_t w,
              int32_t h)
{
  for (int32_t y = 0; y < h; ++y)
    memcpy(dst + static_cast<ptrdiff_t>(y) * dstPitch, src + static_cast<ptrdiff_t>(y) * srcPitch,
           static_cast<size_t>(w));
}

}  // namespace

int32_t JQ_MacroblockGrid::allocate(int32_t width, int32_t height)
{
  if (width & 1) return JQ_PICTURE_ODD_WIDTH;
  if (height & 1) return JQ_PICTURE_ODD_HEIGHT;
  release();
  columns = static_cast<uint32_t>((width + 15) / 16);
  rows = static_cast<uint32_t>((height + 15) / 16);
  macroblocks = new (std::nothrow) JQ_Macroblock[static_cast<size_t>(columns) * rows]();
  if (!macroblocks) {
    columns = rows = 0;
    return JQ_PICTURE_NO_MEMORY;
  }
  return JQ_PICTURE_OK;
}

void JQ_MacroblockGrid::release()
{
  delete[] macroblocks;
  macroblocks = nullptr;
  columns = rows = 0;
}

void JQ_Picture::failNextAllocationForTesting() { failNextAllocation = true; }

JQ_Picture::~JQ_Picture()
{
  delete grid;
  grid = nullptr;
}

OS_Error JQ_Picture::allocate(int32_t width, int32_t height, int32_t format, int32_t codedWidth,
                              int32_t codedHeight)
{
  if (!grid) {
    grid = new (std::nothrow) JQ_MacroblockGrid;
    if (!grid) return JQ_PICTURE_NO_MEMORY;
  }
  const int32_t r = grid->allocate(width, height);
  if (r != 0) return static_cast<OS_Error>(r);
  if (failNextAllocation.exchange(false)) return OS_ERR_OUT_OF_MEMORY;
  return UT_PaddedPicture::allocate(width, height, format, codedWidth, codedHeight);
}

void JQ_Picture::freeStorage()
{
  UT_PaddedPicture::freeStorage();
  delete grid;
  grid = nullptr;
}

OS_Error JQ_Picture::swap(UT_PaddedPicture* other) { return UT_PaddedPicture::swap(other); }

OS_Error JQ_Picture::copyFrom(const UT_PaddedPicture* other) { return UT_PaddedPicture::copyFrom(other); }

int32_t JQ_Picture::padEdges()
{
  if (format != UT_PICTURE_YUV420) return JQ_PICTURE_NOT_PLANAR;
  if (!planeY || !planeU || !planeV) return JQ_PICTURE_NO_MEMORY;
  const int32_t w = codedWidth(), h = codedHeight(), p = pitch;
  padPlane(planeY, w, h, p, kLumaMargin);
  padPlane(planeU, w / 2, h / 2, p / 2, kChromaMargin);
  padPlane(planeV, w / 2, h / 2, p / 2, kChromaMargin);
  return 0;
}

int32_t JQ_Picture::copyIn(const uint8_t* frame)
{
  if (!frame || !planeY || !planeU || !planeV) return JQ_PICTURE_NO_MEMORY;
  const int32_t w = codedWidth(), h = codedHeight();
  copyRows(planeY, pitch, frame, w, w, h);
  const uint8_t* u = frame + static_cast<size_t>(w) * h;
  copyRows(planeU, pitch / 2, u, w / 2, w / 2, h / 2);
  copyRows(planeV, pitch / 2, u + static_cast<size_t>(w / 2) * (h / 2), w / 2, w / 2, h / 2);
  return 0;
}

int32_t JQ_Picture::copyOut(uint8_t* frame) const
{
  if (format != UT_PICTURE_YUV420) return JQ_PICTURE_NOT_PLANAR;
  if (!frame || !planeY || !planeU || !planeV) return JQ_PICTURE_NO_MEMORY;
  const int32_t w = width, h = height;
  copyRows(frame, w, planeY, pitch, w, h);
  uint8_t* u = frame + static_cast<size_t>(w) * h;
  copyRows(u, w / 2, planeU, pitch / 2, w / 2, h / 2);
  copyRows(u + static_cast<size_t>(w / 2) * (h / 2), w / 2, planeV, pitch / 2, w / 2, h / 2);
  return 0;
}
