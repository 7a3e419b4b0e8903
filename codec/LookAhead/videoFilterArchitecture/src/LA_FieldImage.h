// The look-ahead picture: a padded, macroblock-aligned 4:2:0 picture with
// its per-block analysis records and the look-ahead's per-picture decisions.
// It is also the encoder core's input picture.
#pragma once
#include <cstdint>
#include <cstdio>

#include "LA_Types.h"

struct LA_FieldMacroBlock {
    int x, y;
    bool isIntra;
    int cpx;
    int temporalCpx;
    int zeroMvSad;
    int mcSad;
    int mv[2];
    int mvPred[2];
    int mvCost;
    int reserved[6];  // keeps the record at its 72-byte stride
};
static_assert(sizeof(LA_FieldMacroBlock) == 72, "block records keep a 72-byte stride");

class LA_FieldImage {
public:
    LA_FieldImage();
    virtual ~LA_FieldImage();
    // Builds the layout; LA_MemErr when a buffer cannot be allocated.
    virtual LA_Error init(unsigned long width, unsigned long height, unsigned long blockSize,
                          unsigned long border, bool lumaOnly);
    virtual void deinit();

    // A border-less picture of source / xDiv by source / yDiv.
    LA_Error init(LA_FieldImage* source, unsigned long xDiv, unsigned long yDiv, unsigned long blockSize,
                  bool lumaOnly);

    void copyBuffer(const uint8_t* y, const uint8_t* u, const uint8_t* v, unsigned long yPitch,
                    unsigned long uvPitch);
    void setBuffer(uint8_t* y, uint8_t* u, uint8_t* v, unsigned long yPitch, unsigned long uvPitch) const;
    void copyAndPadLuma(const uint8_t* src, unsigned long srcPitch, bool copyMiddle);
    void copyAndPadChroma(const uint8_t* src, uint8_t* planeBuffer, unsigned long srcPitch, bool copyMiddle);
    LA_Error directCopy(LA_FieldImage* source, bool lumaOnly);
    // Luma-only nearest-neighbour reduction; LA_NotSupportedErr with chroma.
    LA_Error adjustCopy(LA_FieldImage* source, bool lumaOnly);
    bool compare(const LA_FieldImage* other) const;
    void copyFields(const LA_FieldImage* source);
    // b's luma = this luma - a's luma, saturated at 0.
    void diff(LA_FieldImage* a, LA_FieldImage* b);
    void qualityIndex(const uint8_t* ref, unsigned long refPitch, float* out) const;
    void qualityIndex(const LA_FieldImage* other, float* out) const;
    double psnr(const uint8_t* ref, unsigned long refPitch) const;
    double psnr(const LA_FieldImage* other) const;
    // PSNR of the three planes against a packed 4:2:0 reconstruction.
    void computePSNR(const uint8_t* reconstruction, double* y, double* u, double* v);
    void computeSad(unsigned long* mcAverage, unsigned long* zeroMvAverage, float* mcPercent,
                    float* zeroMvPercent) const;
    void displayInfo(FILE* out) const;
    void drawMv();
    void drawCpx();
    void drawTemporalCpx();

    unsigned long getBlockWidth() const { return m_blockWidth; }
    int blockCount() const { return static_cast<int>(m_nbBlocksPerRow * m_nbBlocksPerCol); }

    uint8_t *m_Ydata, *m_Udata, *m_Vdata;
    uint8_t *m_Ybuffer, *m_Ubuffer, *m_Vbuffer;
    uint32_t m_width, m_height;
    uint32_t m_alignedWidth, m_alignedHeight;
    uint32_t m_pitchE;
    uint32_t m_paddedHeight;
    uint32_t m_dataOffset;
    uint32_t m_border;
    uint32_t m_alignedSize;
    uint32_t m_lumaSize;
    int m_frameNumber;
    int m_refFrameNumber;
    int m_mvUnit;
    uint32_t m_blockWidth, m_blockHeight;
    uint32_t m_nbBlocksPerRow, m_nbBlocksPerCol;
    int m_frameCoding;
    int m_imgType;  // LA_FieldFrameEncoderType, -1 when new
    bool m_isIdr;
    bool m_isCut;
    bool m_useWeightedPred;
    float m_weight;
    double m_complexity;
    int m_qp;
    LA_FieldMacroBlock* m_blocks;
    uint8_t* m_intra4x4Map;
    uint8_t* m_fieldMap;
    double m_psnrY;
    int m_sumCpx, m_sumMv;
    int m_sumTemporalCpx, m_sumSpatialCpx;
    int m_stats[8];
    int m_vbvFilling;
    int m_codedBytes;
    int m_targetSize;
    bool m_useMotionVectors, m_useRateControl, m_useCutDetection;
    int m_mvBits, m_textureBits;
    int m_nbIntraBlocks;
    int m_cpxIntra;
    int m_cpxInter;
    int64_t m_timestamp;
    int m_tag1, m_tag2;

private:
    void resetToNew();
    void padChromaPlane(const uint8_t* src, uint8_t* planeBuffer, unsigned long srcPitch, bool copyMiddle);
};

int getNormCpx(const LA_FieldMacroBlock* blocks, int count);
int getNormTemporalCpx(const LA_FieldMacroBlock* blocks, int count);
void paintblock(uint8_t* dst, unsigned long pitch, uint8_t value, int size);
