// Plain quantisers and inverse quantisers of the H.263 and MPEG methods of
// ISO/IEC 14496-2, and the coded-block pattern of a macroblock.
#include "JQ_KernelTable.h"

#include <cstdlib>

#include "JQ_QuantCommon.h"

namespace {

inline int sign(int c, int magnitude) { return c < 0 ? -magnitude : magnitude; }

inline int16_t limitMpeg(int level, int v)
{
  // Positive results stop at 2047, negative ones at -2048.
  return static_cast<int16_t>(level > 0 ? (v > 2047 ? 2047 : v) : -(v > 2048 ? 2048 : v));
}

}  // namespace

extern "C" {

void JQ_quantH263Intra_C(int16_t* out, const int16_t* in, uint32_t q, uint32_t dcScaler)
{
  q &= 0xFF;
  const int s = static_cast<int>(dcScaler & 0xFF);
  const uint32_t m = JQ_reciprocal.m[q];
  out[0] = static_cast<int16_t>((in[0] + (s >> 1)) / s);
  for (int i = 1; i < 64; ++i) {
    const int c = in[i];
    const uint32_t a = static_cast<uint32_t>(std::abs(c));
    out[i] = static_cast<int16_t>(a < 2 * q ? 0 : sign(c, static_cast<int>((a * m) >> 16)));
  }
}

uint32_t JQ_quantH263Inter_C(int16_t* out, const int16_t* in, uint32_t q)
{
  q &= 0xFF;
  const uint32_t m = JQ_reciprocal.m[q];
  uint32_t sum = 0;
  for (int i = 0; i < 64; ++i) {
    const int c = in[i];
    const int d = std::abs(c) - static_cast<int>(q >> 1);
    int level = 0;
    if (d >= static_cast<int>(2 * q)) level = static_cast<int>((static_cast<uint32_t>(d) * m) >> 16);
    sum += static_cast<uint32_t>(level);
    out[i] = static_cast<int16_t>(sign(c, level));
  }
  return sum;
}

void JQ_dequantH263Inter_C(int16_t* out, const int16_t* in, uint32_t q)
{
  q &= 0xFF;
  const int r = (q & 1) ? static_cast<int>(q) : static_cast<int>(q) - 1;
  for (int i = 0; i < 64; ++i) {
    const int l = in[i];
    // 16-bit results, not limited to -2048..2047 (they wrap like the lanes
    // of the vector variants).
    out[i] = l == 0 ? 0 : static_cast<int16_t>(sign(l, 2 * static_cast<int>(q) * std::abs(l) + r));
  }
}

void JQ_dequantH263Intra_C(int16_t* out, const int16_t* in, uint32_t q, uint32_t dcScaler)
{
  const int16_t dc = static_cast<int16_t>(in[0] * static_cast<int>(dcScaler & 0xFF));
  JQ_dequantH263Inter_C(out, in, q);
  out[0] = dc;
}

void JQ_quantMpegIntra_C(int16_t* out, const int16_t* in, uint32_t q, uint32_t dcScaler,
                         const int16_t* matrix)
{
  q &= 0xFF;
  const int s = static_cast<int>(dcScaler & 0xFF);
  const uint32_t m = JQ_reciprocal.m[q];
  const int c0 = in[0];
  out[0] = static_cast<int16_t>(c0 > 0 ? (c0 + (s >> 1)) / s : (c0 - (s >> 1)) / s);
  const int bias = (3 * static_cast<int>(q) + 2) >> 2;
  for (int i = 1; i < 64; ++i) {
    const int c = in[i];
    if (c == 0) {
      out[i] = 0;
      continue;
    }
    const int w = matrix[i];
    const int a = std::abs(c);
    const int scaled = (16 * a + (w >> 1)) / w + bias;
    out[i] = static_cast<int16_t>(sign(c, static_cast<int>((static_cast<uint64_t>(scaled) * m) >> 16)));
  }
}

uint32_t JQ_quantMpegInter_C(int16_t* out, const int16_t* in, uint32_t q, const int16_t* matrix)
{
  q &= 0xFF;
  const uint32_t m = JQ_reciprocal.m[q];
  uint32_t sum = 0;
  for (int i = 0; i < 64; ++i) {
    const int c = in[i];
    if (c == 0) {
      out[i] = 0;
      continue;
    }
    const int w = matrix[i];
    const int scaled = (16 * std::abs(c) + (w >> 1)) / w;
    const int level = static_cast<int>((static_cast<uint64_t>(scaled) * m) >> 16);
    sum += static_cast<uint32_t>(level);
    out[i] = static_cast<int16_t>(sign(c, level));
  }
  return sum;
}

void JQ_dequantMpegIntra_C(int16_t* out, const int16_t* in, uint32_t q, uint32_t dcScaler,
                           const int16_t* matrix)
{
  q &= 0xFF;
  int dc = in[0] * static_cast<int>(dcScaler & 0xFF);
  out[0] = static_cast<int16_t>(dc < -2048 ? -2048 : (dc > 2047 ? 2047 : dc));
  for (int i = 1; i < 64; ++i) {
    const int l = in[i];
    if (l == 0) {
      out[i] = 0;
      continue;
    }
    const int v = (std::abs(l) * matrix[i] * static_cast<int>(q)) >> 3;
    out[i] = limitMpeg(l, v);
  }
  // Mismatch control covers intra blocks too (ISO/IEC 14496-2 7.4.4.3):
  // without it a decoder's reconstruction drifts from ours.
  int sum = 0;
  for (int i = 0; i < 64; ++i) sum += out[i];
  if ((sum & 1) == 0) out[63] = static_cast<int16_t>(out[63] ^ 1);
}

void JQ_dequantMpegInter_C(int16_t* out, const int16_t* in, uint32_t q, const int16_t* matrix)
{
  q &= 0xFF;
  int sum = 0;
  for (int i = 0; i < 64; ++i) {
    const int l = in[i];
    if (l == 0) {
      out[i] = 0;
      continue;
    }
    const int v = ((2 * std::abs(l) + 1) * matrix[i] * static_cast<int>(q)) >> 4;
    out[i] = limitMpeg(l, v);
    sum += out[i];
  }
  // Mismatch control (ISO/IEC 14496-2 7.4.4.3): an even sum flips the
  // lowest bit of the last coefficient.
  if ((sum & 1) == 0) out[63] = static_cast<int16_t>(out[63] ^ 1);
}

uint32_t JQ_codedBlockPattern_C(const int16_t* sixBlocks)
{
  uint32_t pattern = 0;
  for (int b = 0; b < 6; ++b) {
    const int16_t* block = sixBlocks + 64 * b;
    for (int i = 1; i < 64; ++i)
      if (block[i] != 0) {
        pattern |= 1u << (5 - b);
        break;
      }
  }
  return pattern;
}

}  // extern "C"
