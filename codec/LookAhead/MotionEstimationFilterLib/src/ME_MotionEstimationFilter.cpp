#include "ME_MotionEstimationFilter.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

#include "ME_IppMvfast.h"
#include "OS_Log.h"
#include "PI_Image.h"

namespace {

constexpr const char* kFile = "codec/LookAhead/MotionEstimationFilterLib/src/ME_MotionEstimationFilter";

// Returns a frame with one reference taken for the caller, or null after deleting the image.
// mvUnit is the number of vector steps per sample: 2 for the reduced pictures, 4 for the full-size
// one.
LA_Frame* newOwnedFrame(unsigned long w, unsigned long h, unsigned long block, bool lumaOnly, int mvUnit) {
    auto* image = new (std::nothrow) LA_FieldImage();
    if (!image) return nullptr;
    if (image->init(w, h, block, 0, lumaOnly) != LA_NoErr) {
        delete image;
        return nullptr;
    }
    image->m_mvUnit = mvUnit;
    auto* frame = new (std::nothrow) LA_Frame(image, true);
    if (!frame) {
        delete image;
        return nullptr;
    }
    frame->addRef();
    return frame;
}

// Nulls the pointer as well, so deinit can run again or after a partly failed init.
void releaseOwned(LA_Frame*& frame) {
    if (frame) frame->release();
    frame = nullptr;
}

}  // namespace

ME_MotionEstimationFilter::ME_MotionEstimationFilter() = default;

ME_MotionEstimationFilter::~ME_MotionEstimationFilter() {
    ME_MotionEstimationFilter::deinit();
}

LA_Error ME_MotionEstimationFilter::init(_LA_MotionFilterParameter* p, LA_FieldFrameAllocator* pool) {
    LA_Error err = LA_AbstractTemporalFilter::init(p, pool);
    if (err != LA_NoErr) return err;
    if (!pool) {
        OS_Assert(kFile, __LINE__, "pAllocator!=NULL");
        return LA_ParamErr;
    }
    const int sub = param.mNbSubBlock;
    // The sub-block count fixes the reduced block size at 16 / sub, and the three functions must
    // match it. The thresholds 16, 64 and 256 equal the samples in such a block, an average
    // difference of one per sample.
    switch (sub) {
        case 4: m_sad = sad4x4_c; m_deviation = deviation4_4; m_deviationTemp = deviationTemp4_4; m_stopThreshold = 16; break;
        case 2: m_sad = sad8x8_c; m_deviation = deviation8_8; m_deviationTemp = deviationTemp8_8; m_stopThreshold = 64; break;
        case 1: m_sad = sad16x16_c; m_deviation = deviation16_16; m_deviationTemp = deviationTemp16_16; m_stopThreshold = 256; break;
        default: return LA_ParamErr;
    }
    const int dsw = param.mDownSamplingWidth, dsh = param.mDownSamplingHeight;
    // A factor below the sub-block count, or not a multiple of it, maps
    // reduced blocks onto the wrong macroblocks.
    if (dsw < sub || dsh < sub || dsw % sub != 0 || dsh % sub != 0) {
        OS_Assert(kFile, __LINE__, "m_LAParam.mNbSubBlock<=m_LAParam.mDownSamplingWidth");
        return LA_ParamErr;
    }
    // Multiples of 16 keep the macroblock counts exact where push and computeMbaffFieldMap divide
    // by 256 and 16.
    if (param.mWidth == 0 || param.mHeight == 0 || param.mWidth % 16 != 0 || param.mHeight % 16 != 0 ||
        param.mWidth / dsw == 0 || param.mHeight / dsh == 0 || param.mSearchRange < 0) {
        return LA_ParamErr;
    }
    m_width = static_cast<int>(param.mWidth);
    m_height = static_cast<int>(param.mHeight);
    const unsigned long block = static_cast<unsigned long>(16 / sub);
    m_smallOwned[0] = newOwnedFrame(param.mWidth / dsw, param.mHeight / dsh, block, true, 2);
    m_smallOwned[1] = newOwnedFrame(param.mWidth / dsw, param.mHeight / dsh, block, true, 2);
    m_work = newOwnedFrame(param.mWidth, param.mHeight, 16, false, 4);
    // One byte per 8x8 area: 1920 x 1088 gives 32640 bytes.
    const size_t mapBytes = (static_cast<size_t>(m_width) * m_height + 32) / 64;
    m_maxMap = static_cast<uint8_t*>(std::malloc(mapBytes));
    m_minMap = static_cast<uint8_t*>(std::malloc(mapBytes));
    m_prevLuma = static_cast<uint8_t*>(std::calloc(static_cast<size_t>(m_width) * m_height, 1));
    if (!m_smallOwned[0] || !m_smallOwned[1] || !m_work || !m_maxMap || !m_minMap || !m_prevLuma) {
        deinit();
        return LA_MemErr;
    }
    // These three only point at the owned pair and hold no reference of their own. The spare stays
    // null until the first push.
    m_smallCur = m_smallOwned[0];
    m_smallPrev = m_smallOwned[1];
    m_smallSpare = nullptr;
    // The full-size blocks must be covered by the reduced grid.
    const LA_FieldImage* small = m_smallCur->m_image;
    const LA_FieldImage* full = m_work->m_image;
    if (full->m_nbBlocksPerRow > small->m_nbBlocksPerRow * static_cast<uint32_t>(dsw / sub) ||
        full->m_nbBlocksPerCol > small->m_nbBlocksPerCol * static_cast<uint32_t>(dsh / sub)) {
        deinit();
        return LA_ParamErr;
    }
    // From half samples of the reduced picture to quarter samples of the full one. A down-sampling
    // of 2 gives 4, so a stored 6, three reduced samples, becomes 24, six full samples.
    m_scaleFactorX = (4.0f * dsw) / 2.0f;
    m_scaleFactorY = (4.0f * dsh) / 2.0f;
    m_cutThreshold = 35.0;
    m_framesSinceI = m_framesSinceIdr = 0;
    m_keyFramePeriod = param.mKeyFramePeriod;
    m_idrPeriod = param.mIdrPeriod;
    m_minIdrDistance = param.mMinIdrDistance;
    m_progressive = param.mProgressive ? 1 : 0;
    return LA_NoErr;
}

LA_Error ME_MotionEstimationFilter::deinit() {
    m_empty = true;
    m_full = false;
    m_diffMode = false;
    // Between the first push and its pop both pointers name one frame with a single reference
    // behind them, so it may be dropped only once.
    if (m_reference && m_reference != m_current) dropRef(&m_reference);
    m_reference = nullptr;
    dropRef(&m_current);
    releaseOwned(m_work);
    releaseOwned(m_smallOwned[0]);
    releaseOwned(m_smallOwned[1]);
    m_smallCur = m_smallPrev = m_smallSpare = nullptr;
    std::free(m_prevLuma);
    std::free(m_maxMap);
    std::free(m_minMap);
    m_prevLuma = m_maxMap = m_minMap = nullptr;
    m_scaleFactorX = m_scaleFactorY = 1.0f;
    return LA_AbstractTemporalFilter::deinit();
}

void ME_MotionEstimationFilter::applyCutIdrRule(LA_FieldImage* picture) {
    m_framesSinceI = 0;
    if (m_framesSinceIdr >= m_minIdrDistance || m_framesSinceIdr == 0) {
        picture->m_isIdr = true;
        m_framesSinceIdr = 0;
    } else {
        picture->m_isIdr = false;
    }
}

void ME_MotionEstimationFilter::setImgType(LA_FieldImage* picture) {
    const int k = m_keyFramePeriod, m = m_idrPeriod;
    if (k == 0 || m == 0) {
        picture->m_imgType = m_framesSinceI == 0 ? LA_IFrame : LA_PFrame;
        return;
    }
    if (k > m_framesSinceI && m > m_framesSinceIdr) {
        picture->m_imgType = LA_PFrame;
        picture->m_isIdr = false;
        return;
    }
    picture->m_imgType = LA_IFrame;
    picture->m_isCut = false;
    m_framesSinceI = 0;
    if (m_framesSinceIdr >= m) {
        picture->m_isIdr = true;
        m_framesSinceIdr = 0;
    } else {
        picture->m_isIdr = false;
    }
}

void ME_MotionEstimationFilter::lumaBasedCutDetection(LA_FieldImage* picture) {
    double norm = 0.0;
    PI_NormDiffL1_8u(picture->m_Ydata, m_width, m_prevLuma, m_width, m_width, m_height, &norm);
    m_lastLumaDiff = norm / (static_cast<double>(m_width) * m_height);
    const bool cut = m_lastLumaDiff > m_cutThreshold;
    if (picture->m_imgType == LA_IFrame && !cut) {
        picture->m_isCut = false;
        return;
    }
    picture->m_isCut = cut;
    if (cut) {
        picture->m_imgType = LA_IFrame;
        applyCutIdrRule(picture);
    } else {
        picture->m_imgType = LA_PFrame;
    }
}

void ME_MotionEstimationFilter::cutDetection(LA_FieldImage* small) {
    int count = 0;
    for (int i = 0; i < small->blockCount(); ++i) count += small->m_blocks[i].isIntra ? 1 : 0;
    small->m_nbIntraBlocks = count;
    // The limit is one intra block per 128 reduced samples. At 480 x 272 that is 1020, so of the
    // 2040 blocks of 8x8 more than half must be intra.
    const bool cut = count > static_cast<int>((small->m_width * small->m_height) >> 7);
    small->m_isCut = cut;
    if (cut) {
        small->m_imgType = LA_IFrame;
        applyCutIdrRule(small);
        OS_LogInfo("INFO_LA", kFile, __LINE__, "I FRAME (%d,%d) with cut detection = %d", small->m_frameNumber,
                   small->m_refFrameNumber, small->m_isCut ? 1 : 0);
    } else {
        small->m_imgType = LA_PFrame;
        small->m_isIdr = false;
    }
}

// Gives each macroblock the data of the reduced block covering it. With a down-sampling of 4 and 2
// sub-blocks, one reduced block serves 2 x 2 macroblocks. SAD and deviation figures are copied
// unscaled and still describe the reduced block.
void ME_MotionEstimationFilter::expandMvs(LA_FieldImage* small, LA_FieldImage* full) {
    const int onePerNx = param.mDownSamplingWidth / param.mNbSubBlock;
    const int onePerNy = param.mDownSamplingHeight / param.mNbSubBlock;
    if (!(full->m_nbBlocksPerRow <= small->m_nbBlocksPerRow * static_cast<uint32_t>(onePerNx)))
        OS_Assert(kFile, __LINE__, "pImage->m_nbBlocksPerRow <= pSmallImage->m_nbBlocksPerRow*onePerNx");
    if (!(full->m_nbBlocksPerCol <= small->m_nbBlocksPerCol * static_cast<uint32_t>(onePerNy)))
        OS_Assert(kFile, __LINE__, "pImage->m_nbBlocksPerCol <= pSmallImage->m_nbBlocksPerCol*onePerNy");
    // The range counts full-size samples here: 16 with unit 4 gives 64. A reduced vector of 20
    // scaled by 4 would be 80 and is cut to 64, which keeps it within the range motionRec checks.
    const int limit = param.mSearchRange * full->m_mvUnit;
    for (uint32_t r = 0; r < full->m_nbBlocksPerCol; ++r)
        for (uint32_t c = 0; c < full->m_nbBlocksPerRow; ++c) {
            const uint32_t sr = std::min(r / static_cast<uint32_t>(onePerNy), small->m_nbBlocksPerCol - 1);
            const uint32_t sc = std::min(c / static_cast<uint32_t>(onePerNx), small->m_nbBlocksPerRow - 1);
            const LA_FieldMacroBlock& s = small->m_blocks[sr * small->m_nbBlocksPerRow + sc];
            LA_FieldMacroBlock& f = full->m_blocks[r * full->m_nbBlocksPerRow + c];
            f.mvCost = s.mvCost;
            f.mcSad = s.mcSad;
            f.temporalCpx = s.temporalCpx;
            f.cpx = s.cpx;
            f.zeroMvSad = s.zeroMvSad;
            f.isIntra = s.isIntra;
            f.mvPred[0] = static_cast<int>(s.mvPred[0] * m_scaleFactorX);
            f.mvPred[1] = static_cast<int>(s.mvPred[1] * m_scaleFactorY);
            f.mv[0] = std::clamp(static_cast<int>(s.mv[0] * m_scaleFactorX), -limit, limit);
            f.mv[1] = std::clamp(static_cast<int>(s.mv[1] * m_scaleFactorY), -limit, limit);
        }
    full->m_sumCpx = small->m_sumCpx;
    full->m_sumMv = small->m_sumMv;
}

void ME_MotionEstimationFilter::directCopy(const uint8_t* src, uint8_t* dst, int pitch, int size) {
    for (int r = 0; r < size; ++r) std::memcpy(dst + r * pitch, src + r * pitch, static_cast<size_t>(size));
}

void ME_MotionEstimationFilter::directCopyDiff(const uint8_t* a, const uint8_t* b, uint8_t* dst, int pitch,
                                               int size) {
    for (int r = 0; r < size; ++r)
        for (int c = 0; c < size; ++c)
            dst[r * pitch + c] = static_cast<uint8_t>(std::abs(a[r * pitch + c] - b[r * pitch + c]));
}

// Builds the prediction of cur in target. One pitch and block size serve the three pictures, so a
// mismatch ends the call before anything is written. Intra blocks take their own source samples.
// ref and target must be different planes, or blocks already written would be read as reference.
void ME_MotionEstimationFilter::motionRec(LA_FieldImage* cur, LA_FieldImage* ref, LA_FieldImage* target) {
    const int step = static_cast<int>(cur->m_pitchE);
    const int bs = static_cast<int>(cur->m_blockWidth);
    if (static_cast<int>(ref->m_pitchE) != step) return (void)OS_Assert(kFile, __LINE__, "pRefImage->m_pitchE == stepLuma");
    if (static_cast<int>(target->m_pitchE) != step) return (void)OS_Assert(kFile, __LINE__, "stepLuma == pRecImage->m_pitchE");
    if (static_cast<int>(ref->getBlockWidth()) != bs) return (void)OS_Assert(kFile, __LINE__, "pRefImage->getBlockWidth() == blockSize");
    if (static_cast<int>(target->getBlockWidth()) != bs) return (void)OS_Assert(kFile, __LINE__, "blockSize == pRecImage->getBlockWidth()");
    const int unit = cur->m_mvUnit > 0 ? cur->m_mvUnit : 1;
    // Pool pictures have no border: a displaced block is kept inside the
    // aligned plane.
    const int maxX = static_cast<int>(cur->m_alignedWidth) - bs;
    const int maxY = static_cast<int>(cur->m_alignedHeight) - bs;
    for (int i = 0; i < cur->blockCount(); ++i) {
        const LA_FieldMacroBlock& b = cur->m_blocks[i];
        uint8_t* dst = target->m_Ydata + b.y * step + b.x;
        if (b.isIntra) {
            directCopy(cur->m_Ydata + b.y * step + b.x, dst, step, bs);
            continue;
        }
        // Fractions are dropped toward zero: -7 quarter samples become -1.
        const int vx = b.mv[0] / unit, vy = b.mv[1] / unit;
        if (vx > param.mSearchRange) OS_Assert(kFile, __LINE__, "mv[0] <= m_LAParam.mSearchRange");
        if (vy > param.mSearchRange) OS_Assert(kFile, __LINE__, "mv[1] <= m_LAParam.mSearchRange");
        if (vx < -param.mSearchRange) OS_Assert(kFile, __LINE__, "mv[0] >= -m_LAParam.mSearchRange");
        if (vy < -param.mSearchRange) OS_Assert(kFile, __LINE__, "mv[1] >= -m_LAParam.mSearchRange");
        const int x = std::clamp(b.x + vx, 0, maxX), y = std::clamp(b.y + vy, 0, maxY);
        directCopy(ref->m_Ydata + y * step + x, dst, step, bs);
    }
    target->m_timestamp = cur->m_timestamp;
    target->m_tag1 = cur->m_tag1;
    target->m_tag2 = cur->m_tag2;
}

// push passes one picture as both pred and target. That works in place because directCopyDiff
// reads each sample before writing the same position. Intra blocks keep source samples instead of
// differences.
void ME_MotionEstimationFilter::motionResidu(LA_FieldImage* cur, LA_FieldImage* pred, LA_FieldImage* target) {
    const int step = static_cast<int>(cur->m_pitchE);
    const int bs = static_cast<int>(cur->m_blockWidth);
    if (static_cast<int>(pred->m_pitchE) != step) return (void)OS_Assert(kFile, __LINE__, "pRecImage->m_pitchE == stepLuma");
    if (static_cast<int>(target->m_pitchE) != step) return (void)OS_Assert(kFile, __LINE__, "stepLuma == pResImage->m_pitchE");
    if (static_cast<int>(pred->getBlockWidth()) != bs) return (void)OS_Assert(kFile, __LINE__, "pRecImage->getBlockWidth() == blockSize");
    if (static_cast<int>(target->getBlockWidth()) != bs) return (void)OS_Assert(kFile, __LINE__, "blockSize == pResImage->getBlockWidth()");
    for (int i = 0; i < cur->blockCount(); ++i) {
        const LA_FieldMacroBlock& b = cur->m_blocks[i];
        const size_t at = static_cast<size_t>(b.y) * step + b.x;
        if (b.isIntra) directCopy(cur->m_Ydata + at, target->m_Ydata + at, step, bs);
        else directCopyDiff(cur->m_Ydata + at, pred->m_Ydata + at, target->m_Ydata + at, step, bs);
    }
    target->m_timestamp = cur->m_timestamp;
    target->m_tag1 = cur->m_tag1;
    target->m_tag2 = cur->m_tag2;
}

void ME_MotionEstimationFilter::intra4x4Or16x16Choice(LA_FieldImage* picture) {
    intra4x4Or16c16Choice_sse2(picture->m_Ydata, m_width, m_height, picture->m_intra4x4Map, 16, m_minMap, m_maxMap);
}

// Classifies 16x32 macroblock pairs. 56 comb samples out of the 448 tested, one in eight, mark a
// field pair. An odd last macroblock row is left out by the division by 32.
void ME_MotionEstimationFilter::computeMbaffFieldMap(LA_FieldImage* picture) {
    picture->m_frameCoding = 1;
    const int pairRows = m_height / 32, cols = m_width / 16;
    int fields = 0;
    for (int pr = 0; pr < pairRows; ++pr)
        for (int c = 0; c < cols; ++c) {
            uint8_t& entry = picture->m_fieldMap[pr * cols + c];
            entry = 0;
            if (estimMbaffInterlace_c(picture->m_Ydata + static_cast<size_t>(pr) * 32 * m_width + c * 16, m_width, 12) >= 56) {
                entry = 1;
                ++fields;
            }
        }
    // More than a third of the pairs must be field pairs: 1920 x 1088 has 120 x 34 = 4080 of them,
    // so 1361 are needed.
    if (fields > (cols * pairRows) / 3) picture->m_frameCoding = 0;
}

// Estimates intra cost by comparing each sample with close neighbours or with 128 and adding the
// smaller difference. The first row uses the left neighbour, the first column the upper one, the
// rest whichever is closer. A flat picture at 100 gives 28 for its first sample plus 1, so 29.
// Rows must lie width bytes apart.
long ME_MotionEstimationFilter::energy(const uint8_t* p, int width, int height) const {
    long sum = std::abs(p[0] - 128);
    for (int x = 1; x < width; ++x) sum += std::min(std::abs(p[x] - p[x - 1]), std::abs(p[x] - 128));
    for (int y = 1; y < height; ++y) {
        const uint8_t* row = p + static_cast<size_t>(y) * width;
        const uint8_t* up = row - width;
        sum += std::min(std::abs(row[0] - up[0]), std::abs(row[0] - 128));
        for (int x = 1; x < width; ++x) sum += std::min(std::abs(row[x] - up[x]), std::abs(row[x] - row[x - 1]));
    }
    return sum + 1;  // never 0: the rate control divides by it
}

// The result is a sum, not a mean. Only full 4x4 blocks count: at a width of 18 the last two
// columns are left out.
long ME_MotionEstimationFilter::mae(const uint8_t* a, const uint8_t* b, int width, int height) const {
    long sum = 0;
    for (int by = 0; by + 4 <= height; by += 4)
        for (int bx = 0; bx + 4 <= width; bx += 4)
            for (int r = 0; r < 4; ++r)
                for (int c = 0; c < 4; ++c) {
                    const size_t at = static_cast<size_t>(by + r) * width + bx + c;
                    sum += std::abs(a[at] - b[at]);
                }
    return sum;
}

LA_Error ME_MotionEstimationFilter::resizeCopy(LA_FieldImage* source, LA_FieldImage* destination) {
    return destination->adjustCopy(source, true);
}

// Both figures are taken at the same position without displacement. Positions come from cur, so
// ref has to cover the same area.
void ME_MotionEstimationFilter::complexityEstimation(LA_FieldImage* cur, LA_FieldImage* ref) {
    cur->m_sumTemporalCpx = 0;
    cur->m_sumSpatialCpx = 0;
    const int bs = static_cast<int>(cur->m_blockWidth);
    for (int i = 0; i < cur->blockCount(); ++i) {
        LA_FieldMacroBlock& b = cur->m_blocks[i];
        b.cpx = deviation(cur->m_Ydata + static_cast<size_t>(b.y) * cur->m_pitchE + b.x, static_cast<int>(cur->m_pitchE), bs);
        b.temporalCpx = deviation(ref->m_Ydata + static_cast<size_t>(b.y) * ref->m_pitchE + b.x, static_cast<int>(ref->m_pitchE), bs);
        cur->m_sumSpatialCpx += b.cpx;
        cur->m_sumTemporalCpx += b.temporalCpx;
    }
}

// Tests whether scaling ref by the ratio of the mean brightnesses predicts cur better; scratch is
// overwritten with the scaled copy. m_weight can be set while m_useWeightedPred stays false, so
// read the flag first.
void ME_MotionEstimationFilter::weigthedPrediction(LA_FieldImage* cur, LA_FieldImage* ref, LA_FieldImage* scratch) {
    cur->m_useWeightedPred = false;
    const int w = static_cast<int>(cur->m_width), h = static_cast<int>(cur->m_height);
    double meanRef = 0, meanCur = 0;
    PI_Mean_8u(ref->m_Ydata, static_cast<int>(ref->m_pitchE), w, h, &meanRef);
    PI_Mean_8u(cur->m_Ydata, static_cast<int>(cur->m_pitchE), w, h, &meanCur);
    if (!(meanRef > 1.0)) return;
    // Only whole steps of the difference count: means of 150 and 148.1 give 1 / 150 and end the
    // test, 150 and 147 give 0.02 and go on.
    const double d = std::fabs(std::trunc(meanRef - meanCur));
    if (!(d / meanRef > static_cast<double>(0.01f))) return;
    const float weight = static_cast<float>(meanCur / meanRef);
    MulFloat(ref, scratch, weight);
    double sadW = 0, sad = 0;
    PI_NormDiffL1_8u(cur->m_Ydata, static_cast<int>(cur->m_pitchE), scratch->m_Ydata, static_cast<int>(scratch->m_pitchE), w, h, &sadW);
    PI_NormDiffL1_8u(cur->m_Ydata, static_cast<int>(cur->m_pitchE), ref->m_Ydata, static_cast<int>(ref->m_pitchE), w, h, &sad);
    if (!(sad > 0 && sadW < sad)) return;
    cur->m_weight = weight;
    cur->m_useWeightedPred = (sad - sadW) / sad > static_cast<double>(0.01f);
    if (cur->m_useWeightedPred)
        OS_LogInfo("INFO_LA", kFile, __LINE__, "weighted prediction %d %d", cur->m_frameNumber, cur->m_refFrameNumber);
}

void ME_MotionEstimationFilter::motionEstimation(LA_FieldImage* cur, LA_FieldImage*) {
    for (int i = 0; i < cur->blockCount(); ++i) cur->m_blocks[i].mv[0] = cur->m_blocks[i].mv[1] = 0;
}

// Changes nothing, so a refused push leaves the filter as it was. The frame must match m_work in
// pitch, block size and dimensions because push works on both with the same offsets.
LA_Error ME_MotionEstimationFilter::pushCheck(const LA_Frame* frame) const {
    if (m_full) return LA_FullStackErr;
    if (!frame || !frame->m_image) {
        OS_Assert(kFile, __LINE__, "pFrame != NULL");
        return LA_NullFrameErr;
    }
    if (!m_work) return LA_ParamErr;
    const LA_FieldImage* cur = frame->m_image;
    const LA_FieldImage* work = m_work->m_image;
    if (cur->m_pitchE != work->m_pitchE || cur->m_blockWidth != work->m_blockWidth ||
        cur->m_width != static_cast<uint32_t>(m_width) || cur->m_height != static_cast<uint32_t>(m_height)) {
        OS_Assert(kFile, __LINE__, "stepLuma == pRecImage->m_pitchE");
        return LA_ParamErr;
    }
    return LA_NoErr;
}

LA_Error ME_MotionEstimationFilter::push(LA_Frame* frame) {
    const LA_Error refused = pushCheck(frame);
    if (refused != LA_NoErr) return refused;
    LA_FieldImage* cur = frame->m_image;
    LA_FieldImage* work = m_work->m_image;
    const bool first = m_reference == nullptr;
    // The first frame is its own reference, without a second count. With reduced pictures A and B
    // this leaves current = previous = A and spare = B; pop then makes B current, and from there
    // the two alternate.
    if (first) {
        m_reference = frame;
        m_smallSpare = m_smallPrev;
        m_smallPrev = m_smallCur;
    }
    frame->copyRef(&m_current);
    LA_FieldImage* ref = m_reference->m_image;
    cur->m_mvUnit = work->m_mvUnit;
    cur->m_refFrameNumber = ref->m_frameNumber;

    LA_FieldImage* small = m_smallCur->m_image;
    small->adjustCopy(cur, true);
    small->m_frameNumber = cur->m_frameNumber;
    small->m_refFrameNumber = cur->m_refFrameNumber;

    setImgType(cur);
    if (first) {
        cur->m_isCut = true;
        cur->m_imgType = LA_IFrame;
        cur->m_isIdr = true;
        m_framesSinceI = m_framesSinceIdr = 0;
    }
    if (!m_progressive) computeMbaffFieldMap(cur);
    if (!param.mMotionEstimation) {
        // The comparison has to come before the copy below replaces the previous frame. On the
        // first frame m_prevLuma holds only zeros, so it is not compared.
        if (!first) lumaBasedCutDetection(cur);
        for (int r = 0; r < m_height; ++r)
            std::memcpy(m_prevLuma + static_cast<size_t>(r) * m_width, cur->m_Ydata + static_cast<size_t>(r) * cur->m_pitchE,
                        static_cast<size_t>(m_width));
    }
    cur->m_cpxInter = 0;
    cur->m_nbIntraBlocks = 0;
    if (param.mMotionEstimation && cur->m_imgType == LA_PFrame) {
        motionEstimation(small, m_smallPrev->m_image);
        expandMvs(small, cur);
        cutDetection(small);
        cur->m_isCut = small->m_isCut;
        cur->m_imgType = small->m_imgType;
        cur->m_nbIntraBlocks = small->m_nbIntraBlocks;
        cur->m_isIdr = small->m_isIdr;
        if (cur->m_imgType == LA_PFrame) {
            motionRec(cur, ref, work);
            motionResidu(cur, work, work);
        }
    }
    intra4x4Or16x16Choice(cur);
    if (cur->m_imgType == LA_IFrame) {
        cur->m_nbIntraBlocks = m_width * m_height / 256;
        cur->m_cpxIntra = cur->m_isCut ? static_cast<int>(std::min<long>(energy(cur->m_Ydata, m_width, m_height), 0x7FFFFFFF)) : 0;
    } else {
        cur->m_cpxIntra = 0;
    }
    cur->m_complexity = 0.0;
    // m_diffMode comes from an earlier pop, so asking for LA_PopAnalysisDiff takes effect with the
    // following push.
    if (m_diffMode) cur->diff(ref, work);
    work->copyFields(cur);
    ++m_framesSinceI;
    ++m_framesSinceIdr;
    m_full = true;
    m_empty = false;
    return LA_NoErr;
}

LA_Error ME_MotionEstimationFilter::pop(LA_Frame** frame, LA_PopedFrameType kind) {
    switch (kind) {
        case LA_PopNext: {
            if (m_empty) return LA_EmptyStackErr;
            *frame = nullptr;
            m_current->copyRef(frame);
            // The filter's reference moves from m_current to m_reference without being counted
            // again, which is why m_current is only nulled. After the first frame both are equal
            // and there is no older one to drop.
            if (m_reference && m_reference != m_current) dropRef(&m_reference);
            m_reference = m_current;
            m_current = nullptr;
            // The picture just searched becomes the previous one and the spare becomes current.
            // The spare then names the previous picture, so the next pop returns that buffer to
            // use.
            LA_Frame* newPrevious = m_smallCur;
            m_smallPrev = newPrevious;
            m_smallCur = m_smallSpare;
            m_smallSpare = newPrevious;
            m_empty = true;
            m_full = false;
            return LA_NoErr;
        }
        case LA_PopAnalysis:
        case LA_PopAnalysis2:
        case LA_PopAnalysisDiff:
            if (!m_work) return LA_EmptyStackErr;
            *frame = nullptr;
            // The same m_work is handed out each time and the next push writes into it, so its
            // content must be used before then. m_empty and m_full stay unchanged.
            m_work->copyRef(frame);
            m_diffMode = kind == LA_PopAnalysisDiff;
            return LA_NoErr;
        case LA_PopFlush:
            return LA_EmptyStackErr;
    }
    return LA_NoErr;
}

LA_Error ME_MotionEstimationFilter::updateSequencer(unsigned long type, unsigned long idr, unsigned long skipped) {
    if (skipped != 0 && type == LA_IFrame) {
        m_framesSinceI = m_keyFramePeriod;
        if (idr != 0) m_framesSinceIdr = m_idrPeriod;
    }
    return LA_NoErr;
}

LA_Error ME_MotionEstimationFilter::updateSequencer(LA_FieldImage* picture) {
    if (!picture) return LA_NullFrameErr;
    if (picture->m_vbvFilling > 100 && picture->m_imgType == LA_IFrame) m_framesSinceIdr = m_idrPeriod;
    return LA_NoErr;
}
