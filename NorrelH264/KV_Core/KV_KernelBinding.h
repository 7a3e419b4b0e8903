// The kernels the encoder core calls at its bound call sites, fixed at link
// time: the core is compiled once against this table and each build of the
// library links the object that defines it (kv_bind_simd). No processor
// detection happens at run time.
#pragma once
#include <cstdint>

struct KV_KernelTable {
    // Transform path (intra decision, transform and quantisation).
    void (*setm7)(int16_t* block, const uint8_t* src, const uint8_t* pred, int srcPitch);
    void (*itrans16)(int16_t* block);
    void (*itrans16_dc)(int16_t* dc);
    void (*quantize)(int16_t* levels, const int16_t* coefficients, const int16_t* scaleRow, int offset, int shift);
    void (*dequantize)(int16_t* coefficients, const int16_t* levels, const int16_t* scaleRow, int shift);
    void (*reconst16)(uint8_t* dst, int dstStride, const int16_t* coef, const uint8_t* pred);
    void (*reconst16DC)(uint8_t* dst, int dstStride, int dc, const uint8_t* pred);
    void (*hadamard16)(int16_t* block, int stride);
    void (*transDC2x2)(const int16_t* in, int16_t* out);
    void (*invtransDC2x2)(int16_t* out, const int16_t* in);

    // Intra costs: 4x4 prediction SAD, DC SAD, chroma 8x8 SAD, 16x16 costs.
    int (*sad4x4)(const uint8_t* block, const uint8_t* picture, int picturePitch);
    int (*sad4x4dc)(int dc, const uint8_t* block, int pitch);
    int (*sad8x8)(const uint8_t* block, const uint8_t* picture, int picturePitch);
    int (*sad16x16minusdc)(const uint8_t* a, int aPitch, const uint8_t* b, int bPitch, int dc);
    int (*sumabs16_16x16)(const int16_t* values);
    void (*set_mpr)(uint8_t* dst, int v0, int v1, int v2, int v3);
    // Every allowed 4x4 luma mode's prediction and SAD; returns the DC value.
    int (*intra4x4Predictions)(const uint8_t* src, int srcPitch, const uint8_t* rec, int recPitch, int up, int left,
                               int upRight, uint8_t (*pred)[16], int* sad);
    // Intra 16x16 Hadamard measure of the source against one prediction
    // (exact below limit, otherwise some value at or above it).
    int (*intra16x16Satd)(const uint8_t* src, int srcPitch, const uint8_t* pred, int limit);
    // Residual, forward transform and quantisation of one 4x4 block.
    void (*forwardQuantize4x4)(int16_t* coef, int16_t* levels, const uint8_t* src, int srcPitch, const uint8_t* pred,
                               const int16_t* scaleRow, int offset, int shift);
    // Plane predictions, luma 16x16 and chroma 8x8.
    void (*planePredict16x16)(uint8_t* dst, int a, int b, int c);
    void (*planePredict8x8)(uint8_t* dst, int a, int b, int c);

    // Motion cost distortion, one per partition (working block at pitch 16
    // against the reference); sad16x16 is also the skip cost.
    int (*sad16x16)(const uint8_t* block, const uint8_t* picture, int picturePitch);
    int (*sad16x8)(const uint8_t* block, const uint8_t* picture, int picturePitch);
    int (*sad8x16)(const uint8_t* block, const uint8_t* picture, int picturePitch);
    int (*sad8x8_stride16)(const uint8_t* block, const uint8_t* picture, int picturePitch);
    int (*sad8x4_stride16)(const uint8_t* block, const uint8_t* picture, int picturePitch);
    int (*sad4x8_stride16)(const uint8_t* block, const uint8_t* picture, int picturePitch);
    int (*sad4x4_stride16)(const uint8_t* block, const uint8_t* picture, int picturePitch);

    // Source macroblock copy into the working block.
    void (*copy16x16_8to8)(uint8_t* dst, int dstPitch, const uint8_t* src, int srcPitch);
    // Clears the multimedia state after a group of kernels.
    void (*emms)();

    // Run-level scan and coefficient cost of a 4x4 block, frame and
    // field (MBAFF) scan orders.
    int (*vlc)(const int16_t* coef, const int16_t* magnitude, int* cost, int16_t* levels, int16_t* runs);
    int (*vlc_mbaff)(const int16_t* coef, const int16_t* magnitude, int* cost, int16_t* levels, int16_t* runs);

    // Reference interpolation: sub-sample planes of a band and chroma prediction.
    void (*interpolateQuarter)(uint8_t* planeSet, int planeSize, int pitch, int n, int rows);
    void (*interpolateHalfpelH)(uint8_t* dst, const uint8_t* src, int pitch, int n, int rows);
    void (*interpolateHalfpelH_withField)(uint8_t* dst, uint8_t* topDst, uint8_t* bottomDst, const uint8_t* src,
                                          int pitch, int n, int rows);
    void (*interpolateHalfpelV)(uint8_t* dst, int dstPitch, int16_t* sums,
                                const uint8_t* (*rowAt)(const void* context, int row), const void* context,
                                int firstRow, int n, int rows);
    void (*interpolateHalfpelHV)(uint8_t* dst, int pitch, const int16_t* sums, int n, int rows);
    void (*interpolateUV4x4)(uint8_t* dst, int dstPitch, const uint8_t* ref, int refPitch, int mvx, int mvy);
    void (*interpolateUV2x2)(uint8_t* dst, int dstPitch, const uint8_t* ref, int refPitch, int mvx, int mvy);
};

// Defined by the binding object that the library links.
extern const KV_KernelTable KV_boundKernels;
