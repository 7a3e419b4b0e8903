// Luma sub-sample planes and chroma motion-compensation kernels of the H.264
// core (ITU-T H.264 clauses 8.4.2.2.1 and 8.4.2.2.2).
//
// Luma rows are whole padded rows: n samples from column -16 of a band
// (n = width + 32), every row already extended by copies of its edge
// samples, so a tap beyond either end of a row reads the row's edge sample.
// The six-tap filter is 1, -5, 20, 20, -5, 1; vertical sums are kept
// unrounded as 16-bit values (they stay within -2550..10710).
//
// Quarter planes of a plane set: plane k = 4 yFrac + xFrac at planeSet +
// k x planeSize; plane 0 integer, 2 b, 8 h, 10 j must be filled first.
#pragma once
#include <cstdint>

// --- Horizontal half samples b --------------------------------------------
// One row of b from one padded row of n samples.
void interpolateHalfpelH_one_line_c(uint8_t* dst, const uint8_t* src, int n);
void interpolateHalfpelH_one_line_sse(uint8_t* dst, const uint8_t* src, int n);
// Unrolled by four; the first four and last four positions take the edge sample.
void interpolateHalfpelH_one_line_demo_c(uint8_t* dst, const uint8_t* src, int n);
// One row of b to two destinations (frame plane and the field plane of the
// line's parity).
void interpolateHalfpelH_one_line_withField_c(uint8_t* dst, uint8_t* fieldDst, const uint8_t* src, int n);
void interpolateHalfpelH_one_line_withField_sse(uint8_t* dst, uint8_t* fieldDst, const uint8_t* src, int n);
// rows rows of b (source and destination rows pitch apart).
void interpolateHalfpelH_noextraline_c(uint8_t* dst, const uint8_t* src, int pitch, int n, int rows);
// Frame rows of b, each even row also to topDst, each odd row to bottomDst
// (field planes, pitch apart per field line); rows is even.
void interpolateHalfpelH_withField_c(uint8_t* dst, uint8_t* topDst, uint8_t* bottomDst, const uint8_t* src,
                                     int pitch, int n, int rows);
// b and the unrounded horizontal sums of a whole plane of rows rows.
void interpolateHalfpelH_c(uint8_t* dst, int16_t* sums, const uint8_t* src, int pitch, int n, int rows);

// --- Vertical half samples h and their sums ----------------------------------
// One row of h and its sums from six row pointers (rows y-2 .. y+3).
void interpolateHalfpelV_one_line_c(uint8_t* dst, int16_t* sums, const uint8_t* const taps[6], int n);
void interpolateHalfpelV_one_line_sse2(uint8_t* dst, int16_t* sums, const uint8_t* const taps[6], int n);
// rows consecutive rows: row r from src rows r-2 .. r+3 (src pitch apart,
// every one of them readable); dst pitch apart, sums n apart.
void interpolateHalfpelV_continuousBuffer_c(uint8_t* dst, int dstPitch, int16_t* sums, const uint8_t* src,
                                            int pitch, int n, int rows);
void interpolateHalfpelV_continuousBuffer_mmx(uint8_t* dst, int dstPitch, int16_t* sums, const uint8_t* src,
                                              int pitch, int n, int rows);
// h and sums of rows rows whose taps come through rowAt (row index -> padded
// row, any index readable): rows whose six taps are contiguous source rows
// go through the continuous kernel, the others one by one.
using KV_RowSource = const uint8_t* (*)(const void* context, int row);
void interpolateHalfpelV_lessmemcpy_c(uint8_t* dst, int dstPitch, int16_t* sums, KV_RowSource rowAt,
                                      const void* context, int firstRow, int n, int rows);
// The same results. A row whose six taps are one replicated row is that row
// (sums 32 times it) and is copied; the 64 form gathers scattered taps into
// one contiguous block (64-byte copies) for the continuous kernel, the
// noextraline form filters them one row at a time.
void interpolateHalfpelV_lessmemcpy_c64_c(uint8_t* dst, int dstPitch, int16_t* sums, KV_RowSource rowAt,
                                          const void* context, int firstRow, int n, int rows);
void interpolateHalfpelV_noextraline_c(uint8_t* dst, int dstPitch, int16_t* sums, KV_RowSource rowAt,
                                       const void* context, int firstRow, int n, int rows);
// h and its sums (n apart) of a whole picture of rows rows (src pitch
// apart): taps above the first and below the last row repeat those rows.
void interpolateHalfpelV_c(uint8_t* dst, int dstPitch, int16_t* sums, const uint8_t* src, int pitch, int n,
                           int rows);
void interpolateHalfpelV_mmx(uint8_t* dst, int dstPitch, int16_t* sums, const uint8_t* src, int pitch, int n,
                             int rows);

// --- Centre half samples j -----------------------------------------------
// One row of j from one row of n vertical sums.
void interpolateHalfpelHV_horizontal_one_line_c(uint8_t* dst, const int16_t* sums, int n);
void interpolateHalfpelHV_horizontal_one_line_mmx(uint8_t* dst, const int16_t* sums, int n);
// rows rows of j (sums n apart, destination pitch apart).
void interpolateHalfpelHV_noextraline_horizontal_c(uint8_t* dst, int pitch, const int16_t* sums, int n, int rows);
// j of a whole picture from the horizontal sums of interpolateHalfpelH_c (n
// apart, rows rows), filtered down each column; rowClip = setclip(0, rows -
// 1) maps the rows above and below the picture to its edge rows. The _opt
// form reads interior rows directly; the _mmx form clips its results
// through valueClip = setclip(0, 255).
void interpolateHalfpelHV_c(uint8_t* dst, int pitch, const int16_t* sums, int n, int rows, const int* rowClip);
void interpolateHalfpelHV_opt_c(uint8_t* dst, int pitch, const int16_t* sums, int n, int rows, const int* rowClip);
void interpolateHalfpelHV_mmx(uint8_t* dst, int pitch, const int16_t* sums, int n, int rows, const int* rowClip,
                              const int* valueClip);

// --- Quarter samples -------------------------------------------------------
// One row: (a + b + 1) >> 1.
void interpolate_c(uint8_t* dst, const uint8_t* a, const uint8_t* b, int n);
// The twelve quarter planes for rows rows of n samples (planeSet = plane 0
// at the first row, rows pitch apart). The last row reads its own row where
// the next row is asked for.
void interpolateQuarter_example_c(uint8_t* planeSet, int planeSize, int pitch, int n, int rows);
void interpolateQuarter_oldcode(uint8_t* planeSet, int planeSize, int pitch, int n, int rows);
void interpolateQuarter_sse2(uint8_t* planeSet, int planeSize, int pitch, int n, int rows);

// --- Chroma prediction (vector in eighth chroma samples) ---------------------
// ref = the reference at the block position; the block is read at
// (mvx >> 3, mvy >> 3) from it.
void interpolateUV4x4(uint8_t* dst, int dstPitch, const uint8_t* ref, int refPitch, int mvx, int mvy);
void interpolateUV4x4_HV_c(uint8_t* dst, int dstPitch, const uint8_t* ref, int refPitch, int xF, int yF);
void interpolateUV4x4_H_c(uint8_t* dst, int dstPitch, const uint8_t* ref, int refPitch, int xF);
void interpolateUV4x4_V_c(uint8_t* dst, int dstPitch, const uint8_t* ref, int refPitch, int yF);
void interpolateUV2x2(uint8_t* dst, int dstPitch, const uint8_t* ref, int refPitch, int mvx, int mvy);
void interpolateUV2x2_HV_c(uint8_t* dst, int dstPitch, const uint8_t* ref, int refPitch, int xF, int yF);
void interpolateUV2x2_H_c(uint8_t* dst, int dstPitch, const uint8_t* ref, int refPitch, int xF);
void interpolateUV2x2_V_c(uint8_t* dst, int dstPitch, const uint8_t* ref, int refPitch, int yF);
// 2x2 through a row clip table: reference row r (relative to column 0 of the
// plane's row 0) is plane + rowClip[r] x refPitch; rowStep is 1 for a frame
// block, 2 for a field block (its two rows two table rows apart).
void interpolateClipUV(uint8_t* dst, int dstPitch, const uint8_t* plane, int refPitch, const int* rowClip, int x,
                       int y, int rowStep, int mvx, int mvy);
