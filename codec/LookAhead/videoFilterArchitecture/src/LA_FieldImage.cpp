#include "LA_FieldImage.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

#include "OS_Log.h"
#include "PI_Image.h"
#include "UT_ImageBurner.h"

namespace {

constexpr const char* kFile = "codec/LookAhead/videoFilterArchitecture/src/LA_FieldImage";

uint32_t roundUp16(unsigned long v) { return static_cast<uint32_t>((v + 15) / 16 * 16); }

// Fills one plane's border: top rows repeat the first source row, bottom rows
// (alignment rows included) the last one, and every row's left and right
// borders (alignment columns included) its first and last sample. The source
// may be the plane itself.
void padPlane(uint8_t* buffer, uint32_t pitch, uint32_t border, uint32_t width, uint32_t height,
              uint32_t alignedWidth, uint32_t paddedHeight, const uint8_t* src, unsigned long srcPitch,
              bool copyMiddle) {
    if (width == 0 || height == 0) return;
    const uint32_t right = alignedWidth - width + border;
    auto fillRow = [&](uint8_t* row, const uint8_t* s, bool copy) {
        std::memset(row, s[0], border);
        if (copy) std::memmove(row + border, s, width);
        std::memset(row + border + width, s[width - 1], right);
    };
    for (uint32_t i = 0; i < border; ++i) fillRow(buffer + static_cast<size_t>(i) * pitch, src, true);
    for (uint32_t r = 0; r < height; ++r)
        fillRow(buffer + static_cast<size_t>(border + r) * pitch, src + static_cast<size_t>(r) * srcPitch,
                copyMiddle);
    const uint8_t* last = buffer + static_cast<size_t>(border + height - 1) * pitch + border;
    const uint32_t bottom = paddedHeight - height - border;
    for (uint32_t i = 0; i < bottom; ++i)
        fillRow(buffer + static_cast<size_t>(border + height + i) * pitch, last, true);
}

}  // namespace

LA_FieldImage::LA_FieldImage() {
    m_Ybuffer = m_Ubuffer = m_Vbuffer = nullptr;
    m_blocks = nullptr;
    m_intra4x4Map = m_fieldMap = nullptr;
    resetToNew();
}

LA_FieldImage::~LA_FieldImage() { deinit(); }

void LA_FieldImage::resetToNew() {
    m_Ydata = m_Udata = m_Vdata = nullptr;
    m_width = m_height = m_alignedWidth = m_alignedHeight = 0;
    m_pitchE = m_paddedHeight = m_dataOffset = m_border = m_alignedSize = m_lumaSize = 0;
    m_frameNumber = m_refFrameNumber = -1;
    m_mvUnit = 1;
    m_blockWidth = m_blockHeight = m_nbBlocksPerRow = m_nbBlocksPerCol = 0;
    m_frameCoding = -1;
    m_imgType = -1;
    m_isIdr = m_isCut = m_useWeightedPred = false;
    m_weight = 0.0f;
    m_complexity = 0.0;
    m_qp = 0;
    m_psnrY = -1.0;
    m_sumCpx = m_sumMv = -1;
    m_sumTemporalCpx = m_sumSpatialCpx = 0;
    std::memset(m_stats, 0, sizeof m_stats);
    m_vbvFilling = m_codedBytes = m_targetSize = 0;
    m_useMotionVectors = m_useRateControl = m_useCutDetection = true;
    m_mvBits = m_textureBits = 0;
    m_nbIntraBlocks = m_cpxIntra = m_cpxInter = 0;
    m_timestamp = 0;
    m_tag1 = m_tag2 = 0;
}

void LA_FieldImage::deinit() {
    std::free(m_blocks);
    std::free(m_intra4x4Map);
    std::free(m_fieldMap);
    PI_Free(m_Ybuffer);
    PI_Free(m_Ubuffer);
    PI_Free(m_Vbuffer);
    m_blocks = nullptr;
    m_intra4x4Map = m_fieldMap = nullptr;
    m_Ybuffer = m_Ubuffer = m_Vbuffer = nullptr;
    m_Ydata = m_Udata = m_Vdata = nullptr;
    m_mvUnit = 1;
    m_blockWidth = m_blockHeight = m_nbBlocksPerRow = m_nbBlocksPerCol = 0;
    m_isCut = m_useWeightedPred = m_isIdr = false;
    m_frameNumber = m_refFrameNumber = -1;
    m_frameCoding = -1;
    m_imgType = -1;
}

LA_Error LA_FieldImage::init(unsigned long width, unsigned long height, unsigned long blockSize,
                             unsigned long border, bool lumaOnly) {
    deinit();
    resetToNew();
    if (width == 0 || height == 0 || blockSize == 0 || blockSize > 16 || 16 % blockSize != 0) return LA_ParamErr;
    // Every offset of the picture stays within 31 bits.
    const uint64_t paddedArea = (uint64_t{roundUp16(width)} + 2 * (border ? std::max<uint64_t>(16, roundUp16(border)) : 0)) *
                                (uint64_t{roundUp16(height)} + 2 * (border ? std::max<uint64_t>(16, roundUp16(border)) : 0));
    if (width > 0xFFFF || height > 0xFFFF || border > 0xFFFF || paddedArea > 0x3FFFFFFF) return LA_MemErr;
    m_width = static_cast<uint32_t>(width);
    m_height = static_cast<uint32_t>(height);
    m_alignedWidth = roundUp16(width);
    m_alignedHeight = roundUp16(height);
    m_border = border == 0 ? 0 : (border < 16 ? 16 : roundUp16(border));
    m_pitchE = m_alignedWidth + 2 * m_border;
    m_paddedHeight = m_alignedHeight + 2 * m_border;
    m_dataOffset = m_border + m_pitchE * m_border;
    m_alignedSize = m_alignedWidth * m_alignedHeight;
    m_lumaSize = m_pitchE * m_paddedHeight;

    // Spare rows below the luma plane let over-reading kernels run off its end.
    const size_t lumaBytes = static_cast<size_t>(m_lumaSize) + 8u * m_paddedHeight;
    m_Ybuffer = PI_Malloc_8u(lumaBytes);
    if (!m_Ybuffer) return deinit(), LA_MemErr;
    std::memset(m_Ybuffer, 0, lumaBytes);
    m_Ydata = m_Ybuffer + m_dataOffset;
    if (!lumaOnly) {
        const size_t chromaBytes = m_lumaSize / 4 + 64;
        m_Ubuffer = PI_Malloc_8u(chromaBytes);
        m_Vbuffer = PI_Malloc_8u(chromaBytes);
        if (!m_Ubuffer || !m_Vbuffer) return deinit(), LA_MemErr;
        std::memset(m_Ubuffer, 128, chromaBytes);
        std::memset(m_Vbuffer, 128, chromaBytes);
        const size_t chromaOffset = m_border / 2 + static_cast<size_t>(m_pitchE) * m_border / 4;
        m_Udata = m_Ubuffer + chromaOffset;
        m_Vdata = m_Vbuffer + chromaOffset;
    }
    m_blockWidth = m_blockHeight = static_cast<uint32_t>(blockSize);
    m_nbBlocksPerRow = static_cast<uint32_t>(16 / blockSize) * (m_alignedWidth / 16);
    m_nbBlocksPerCol = static_cast<uint32_t>(16 / blockSize) * (m_alignedHeight / 16);
    const size_t count = static_cast<size_t>(m_nbBlocksPerRow) * m_nbBlocksPerCol;
    m_blocks = static_cast<LA_FieldMacroBlock*>(std::calloc(count, sizeof(LA_FieldMacroBlock)));
    m_intra4x4Map = static_cast<uint8_t*>(std::calloc(count, 1));
    m_fieldMap = static_cast<uint8_t*>(std::calloc(count / 2 + 1, 1));
    if (!m_blocks || !m_intra4x4Map || !m_fieldMap) return deinit(), LA_MemErr;
    for (uint32_t r = 0; r < m_nbBlocksPerCol; ++r)
        for (uint32_t c = 0; c < m_nbBlocksPerRow; ++c) {
            LA_FieldMacroBlock& b = m_blocks[r * m_nbBlocksPerRow + c];
            b.x = static_cast<int>(c * m_blockWidth);
            b.y = static_cast<int>(r * m_blockHeight);
        }
    return LA_NoErr;
}

LA_Error LA_FieldImage::init(LA_FieldImage* source, unsigned long xDiv, unsigned long yDiv,
                             unsigned long blockSize, bool lumaOnly) {
    if (!source) {
        OS_Assert(kFile, __LINE__, "pScrImage != NULL");
        return LA_NullFrameErr;
    }
    if (xDiv == 0 || yDiv == 0) return LA_ParamErr;
    return init(source->m_width / xDiv, source->m_height / yDiv, blockSize, 0, lumaOnly);
}

void LA_FieldImage::copyAndPadLuma(const uint8_t* src, unsigned long srcPitch, bool copyMiddle) {
    padPlane(m_Ybuffer, m_pitchE, m_border, m_width, m_height, m_alignedWidth, m_paddedHeight, src, srcPitch,
             copyMiddle);
}

void LA_FieldImage::padChromaPlane(const uint8_t* src, uint8_t* planeBuffer, unsigned long srcPitch,
                                   bool copyMiddle) {
    padPlane(planeBuffer, m_pitchE / 2, m_border / 2, m_width / 2, m_height / 2, m_alignedWidth / 2,
             m_paddedHeight / 2, src, srcPitch, copyMiddle);
}

void LA_FieldImage::copyAndPadChroma(const uint8_t* src, uint8_t* planeBuffer, unsigned long srcPitch,
                                     bool copyMiddle) {
    padChromaPlane(src, planeBuffer, srcPitch, copyMiddle);
}

void LA_FieldImage::copyBuffer(const uint8_t* y, const uint8_t* u, const uint8_t* v, unsigned long yPitch,
                               unsigned long uvPitch) {
    copyAndPadLuma(y, yPitch, true);
    if (m_Ubuffer && u) copyAndPadChroma(u, m_Ubuffer, uvPitch, true);
    if (m_Vbuffer && v) copyAndPadChroma(v, m_Vbuffer, uvPitch, true);
}

void LA_FieldImage::setBuffer(uint8_t* y, uint8_t* u, uint8_t* v, unsigned long yPitch,
                              unsigned long uvPitch) const {
    for (uint32_t r = 0; r < m_height; ++r) std::memcpy(y + r * yPitch, m_Ydata + r * m_pitchE, m_width);
    if (!m_Udata) {
        const size_t bytes = static_cast<size_t>(m_height) * uvPitch / 2;
        std::memset(u, 128, bytes);
        std::memset(v, 128, bytes);
        return;
    }
    const uint32_t cp = m_pitchE / 2;
    for (uint32_t r = 0; r < m_height / 2; ++r) {
        std::memcpy(u + r * uvPitch, m_Udata + r * cp, m_width / 2);
        std::memcpy(v + r * uvPitch, m_Vdata + r * cp, m_width / 2);
    }
}

bool LA_FieldImage::compare(const LA_FieldImage* other) const {
    return other && m_lumaSize == other->m_lumaSize && m_blockWidth == other->m_blockWidth &&
           m_nbBlocksPerCol == other->m_nbBlocksPerCol && m_nbBlocksPerRow == other->m_nbBlocksPerRow;
}

LA_Error LA_FieldImage::directCopy(LA_FieldImage* source, bool lumaOnly) {
    if (!compare(source)) {
        OS_Assert(kFile, __LINE__, "compare(pScrImage)");
        return LA_ParamErr;
    }
    std::memcpy(m_Ybuffer, source->m_Ybuffer, m_lumaSize);
    if (!lumaOnly && m_Ubuffer) {
        if (source->m_Ubuffer) {
            std::memcpy(m_Ubuffer, source->m_Ubuffer, m_lumaSize / 4);
            std::memcpy(m_Vbuffer, source->m_Vbuffer, m_lumaSize / 4);
        } else {
            std::memset(m_Ubuffer, 128, m_lumaSize / 4);
            std::memset(m_Vbuffer, 128, m_lumaSize / 4);
        }
    }
    return LA_NoErr;
}

LA_Error LA_FieldImage::adjustCopy(LA_FieldImage* source, bool lumaOnly) {
    if (!lumaOnly) return LA_NotSupportedErr;
    if (!source || !source->m_Ydata || !m_Ydata) return LA_NullFrameErr;
    const int status = PI_ResizeNearest_8u(source->m_Ydata, static_cast<int>(source->m_width),
                                           static_cast<int>(source->m_height), static_cast<int>(source->m_pitchE),
                                           m_Ydata, static_cast<int>(m_width), static_cast<int>(m_height),
                                           static_cast<int>(m_pitchE));
    if (status != PI_Ok) {
        OS_Assert(kFile, __LINE__, "status == ippStsOk");
        return LA_IppErr;
    }
    copyAndPadLuma(m_Ydata, m_pitchE, true);
    return LA_NoErr;
}

void LA_FieldImage::copyFields(const LA_FieldImage* source) {
    if (!compare(source)) {
        OS_Assert(kFile, __LINE__, "compare(pSrcImage)");
        return;
    }
    m_frameNumber = source->m_frameNumber;
    m_refFrameNumber = source->m_refFrameNumber;
    m_mvUnit = source->m_mvUnit;
    m_frameCoding = source->m_frameCoding;
    m_imgType = source->m_imgType;
    m_isIdr = source->m_isIdr;
    m_isCut = source->m_isCut;
    m_useWeightedPred = source->m_useWeightedPred;
    m_weight = source->m_weight;
    m_complexity = source->m_complexity;
    m_qp = source->m_qp;
    m_psnrY = source->m_psnrY;
    m_sumCpx = source->m_sumCpx;
    m_sumMv = source->m_sumMv;
    m_sumTemporalCpx = source->m_sumTemporalCpx;
    m_sumSpatialCpx = source->m_sumSpatialCpx;
    std::memcpy(m_stats, source->m_stats, sizeof m_stats);
    m_vbvFilling = source->m_vbvFilling;
    m_codedBytes = source->m_codedBytes;
    m_useMotionVectors = source->m_useMotionVectors;
    m_useRateControl = source->m_useRateControl;
    m_useCutDetection = source->m_useCutDetection;
    m_timestamp = source->m_timestamp;
    m_tag1 = source->m_tag1;
    m_tag2 = source->m_tag2;
    std::memcpy(m_blocks, source->m_blocks, sizeof(LA_FieldMacroBlock) * static_cast<size_t>(blockCount()));
}

void LA_FieldImage::diff(LA_FieldImage* a, LA_FieldImage* b) {
    const int status = PI_SubSat_8u(m_Ydata, static_cast<int>(m_pitchE), a->m_Ydata, static_cast<int>(a->m_pitchE),
                                    b->m_Ydata, static_cast<int>(b->m_pitchE), static_cast<int>(m_width),
                                    static_cast<int>(m_height));
    if (status != PI_Ok) OS_Assert(kFile, __LINE__, "status == ippStsNoErr");
}

void LA_FieldImage::qualityIndex(const uint8_t* ref, unsigned long refPitch, float* out) const {
    PI_QualityIndex_8u(ref, static_cast<int>(refPitch), m_Ydata, static_cast<int>(m_pitchE),
                       static_cast<int>(m_width), static_cast<int>(m_height), out);
}

void LA_FieldImage::qualityIndex(const LA_FieldImage* other, float* out) const {
    qualityIndex(other->m_Ydata, other->m_pitchE, out);
}

double LA_FieldImage::psnr(const uint8_t* ref, unsigned long refPitch) const {
    double sum = 0.0;
    for (uint32_t r = 0; r < m_height; ++r)
        for (uint32_t c = 0; c < m_width; ++c) {
            const double d = static_cast<double>(m_Ydata[r * m_pitchE + c]) - ref[r * refPitch + c];
            sum += d * d;
        }
    const double mse = sum / (static_cast<double>(m_width) * m_height);
    if (mse == 0.0) return 80.0;
    return 20.0 * std::log10(255.0 / std::sqrt(mse));
}

double LA_FieldImage::psnr(const LA_FieldImage* other) const { return psnr(other->m_Ydata, other->m_pitchE); }

void LA_FieldImage::computePSNR(const uint8_t* rec, double* y, double* u, double* v) {
    auto plane = [](const uint8_t* a, uint32_t aPitch, const uint8_t* b, uint32_t w, uint32_t h) {
        double sum = 0.0;
        for (uint32_t r = 0; r < h; ++r)
            for (uint32_t c = 0; c < w; ++c) {
                const double d = static_cast<double>(a[r * aPitch + c]) - b[r * w + c];
                sum += d * d;
            }
        const double mse = sum / (static_cast<double>(w) * h);
        return mse == 0.0 ? 60.0 : 10.0 * std::log10(65025.0 / mse);
    };
    const uint32_t cw = m_width / 2, ch = m_height / 2;
    *y = plane(m_Ydata, m_pitchE, rec, m_width, m_height);
    const uint8_t* recU = rec + static_cast<size_t>(m_width) * m_height;
    const uint8_t* recV = recU + static_cast<size_t>(cw) * ch;
    *u = m_Udata ? plane(m_Udata, m_pitchE / 2, recU, cw, ch) : 0.0;
    *v = m_Vdata ? plane(m_Vdata, m_pitchE / 2, recV, cw, ch) : 0.0;
    m_psnrY = *y;
}

void LA_FieldImage::computeSad(unsigned long* mcAverage, unsigned long* zeroMvAverage, float* mcPercent,
                               float* zeroMvPercent) const {
    const int n = blockCount();
    unsigned long mc = 0, zero = 0;
    for (int i = 0; i < n; ++i) {
        mc += static_cast<unsigned long>(m_blocks[i].mcSad);
        zero += static_cast<unsigned long>(m_blocks[i].zeroMvSad);
    }
    *mcAverage = n ? mc / static_cast<unsigned long>(n) : 0;
    *zeroMvAverage = n ? zero / static_cast<unsigned long>(n) : 0;
    const float scale = n ? 100.0f / (static_cast<float>(n) * 65536.0f) : 0.0f;
    *mcPercent = static_cast<float>(mc) * scale;
    *zeroMvPercent = static_cast<float>(zero) * scale;
}

void LA_FieldImage::displayInfo(FILE* out) const {
    unsigned long mc = 0, zero = 0;
    float mcP = 0, zeroP = 0;
    computeSad(&mc, &zero, &mcP, &zeroP);
    std::fprintf(out, "(%d) mc sad: %d %3.2f original sad: %d %3.2f \n", static_cast<int>(m_timestamp),
                 static_cast<int>(mc), mcP, static_cast<int>(zero), zeroP);
}

void LA_FieldImage::drawMv() {
    if (m_blockWidth != 16) {
        OS_Assert(kFile, __LINE__, "m_blockWidth == 16");
        return;
    }
    if (m_isCut) {
        UT_ImageBurner burner(2, m_Ydata, m_width, m_height, m_pitchE);
        burner.drawString(10, 10, "1");
    }
    if (m_useWeightedPred) {
        char text[32];
        std::snprintf(text, sizeof text, "%3.2f", m_weight);
        UT_ImageBurner burner(2, m_Ydata, m_width, m_height, m_pitchE);
        burner.drawString(static_cast<int>(m_width) - 100, 10, text);
    }
    for (int i = 0; i < blockCount(); ++i) {
        const LA_FieldMacroBlock& b = m_blocks[i];
        if (b.isIntra) continue;
        const int steps = std::max(std::abs(b.mv[0]), std::abs(b.mv[1]));
        const int n = steps == 0 ? 1 : steps;
        const int sx = steps ? b.mv[0] * 256 / steps : 0;
        const int sy = steps ? b.mv[1] * 256 / steps : 0;
        for (int s = 0; s < n; ++s) {
            const int px = b.x + sx * s / 256;
            const int py = b.y + sy * s / 256;
            if (px < 0 || py < 0 || px >= static_cast<int>(m_width) || py >= static_cast<int>(m_height)) continue;
            uint8_t& p = m_Ydata[py * static_cast<int>(m_pitchE) + px];
            p = p > 128 ? 0 : 255;
        }
    }
}

namespace {

void paintChroma(LA_FieldImage& img, bool temporal) {
    if (!img.m_Udata) {
        OS_Assert(kFile, __LINE__, "m_Udata != NULL");
        return;
    }
    const int n = img.blockCount();
    const int norm = temporal ? getNormTemporalCpx(img.m_blocks, n) : getNormCpx(img.m_blocks, n);
    if (norm <= 0) return;
    const int size = static_cast<int>(img.m_blockWidth / 2);
    const unsigned long cp = img.m_pitchE / 2;
    for (int i = 0; i < n; ++i) {
        const LA_FieldMacroBlock& b = img.m_blocks[i];
        if (b.x >= static_cast<int>(img.m_width) || b.y >= static_cast<int>(img.m_height)) continue;
        const int v = (temporal ? b.temporalCpx : b.cpx) * 255 / norm;
        const size_t at = static_cast<size_t>(b.y / 2) * cp + static_cast<size_t>(b.x / 2);
        paintblock(img.m_Udata + at, cp, static_cast<uint8_t>(v), size);
        paintblock(img.m_Vdata + at, cp, 128, size);
    }
}

}  // namespace

void LA_FieldImage::drawCpx() {
    if (m_blockWidth != 16) {
        OS_Assert(kFile, __LINE__, "m_blockWidth == 16");
        return;
    }
    paintChroma(*this, false);
}

void LA_FieldImage::drawTemporalCpx() {
    if (m_blockWidth != 16) {
        OS_Assert(kFile, __LINE__, "m_blockWidth == 16");
        return;
    }
    paintChroma(*this, true);
}

int getNormCpx(const LA_FieldMacroBlock* blocks, int count) {
    int m = 0;
    for (int i = 0; i < count; ++i) m = std::max(m, blocks[i].cpx);
    return m;
}

int getNormTemporalCpx(const LA_FieldMacroBlock* blocks, int count) {
    int m = 0;
    for (int i = 0; i < count; ++i) m = std::max(m, blocks[i].temporalCpx);
    return m;
}

void paintblock(uint8_t* dst, unsigned long pitch, uint8_t value, int size) {
    for (int r = 0; r < size; ++r) std::memset(dst + static_cast<size_t>(r) * pitch, value, static_cast<size_t>(size));
}
