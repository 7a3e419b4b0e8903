#include "KV_LookAheadFactory.h"

#include <cstring>
#include <new>

#include "KV_Frame.h"
#include "LA_Filter.h"
#include "OS_Config.h"
#include "OS_Log.h"
#include "OS_Utils.h"

namespace {

class KV_LookAheadAdapter : public KV_LookAheadPort {
public:
    explicit KV_LookAheadAdapter(std::unique_ptr<LA_Filter> filter) : m_filter(std::move(filter)) {}

    int push(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, int lumaStride, int chromaStride,
             int64_t timestamp) override {
        return m_filter->pushFrame(y, cb, cr, static_cast<unsigned long>(lumaStride),
                                   static_cast<unsigned long>(chromaStride), timestamp, -1, -1);
    }
    int pop(LA_Frame** frame) override { return m_filter->popFrame(frame, LA_PopNext); }
    void release(LA_Frame* frame) override { m_filter->releaseFrame(&frame); }
    uint32_t timestampOf(const LA_Frame* frame) const override {
        return frame && frame->m_image ? static_cast<uint32_t>(frame->m_image->m_timestamp) : 0;
    }
    void finishAnalysis() override { m_filter->finishAnalysis(); }
    void update(LA_Frame*, const KV_AUParams& unit) override {
        m_filter->update(unit.frameType, unit.length, unit.vbvPercent, unit.qp,
                         static_cast<unsigned long>(static_cast<long>(unit.laComplexity)), unit.skipState,
                         unit.plannedFrameType, unit.idr);
    }

private:
    std::unique_ptr<LA_Filter> m_filter;
};

}  // namespace

void KV_FillLookAheadParameters(const KV_EncodingParams& p, bool doubleEncoding, _LA_MotionFilterParameter* out) {
    std::memset(out, 0, sizeof *out);
    out->mLookAhead = true;
    out->mMotionEstimation = p.lookAheadMotionEstimation != 0;
    out->mUseMotionVectors = p.lookAheadMotionVectors != 0;
    out->mRateControl = p.lookAheadRateControl != 0;
    out->mCutDetection = p.cutDetection != 0 && p.lookAhead != 0;
    out->mWidth = p.width;
    out->mHeight = p.height;
    out->mFrameRate = p.frameRate;
    out->mSearchRange = static_cast<int>(p.searchRange);
    out->mNbSubBlock = p.lookAheadNbSubBlock;
    out->mDownSamplingWidth = p.lookAheadDownSamplingWidth;
    out->mDownSamplingHeight = p.lookAheadDownSamplingHeight;
    out->mTimeScale = p.timeScale;
    out->mNbRefFrames = p.numRefFrames;
    out->mNbRCSamples = p.lookAheadRcSamples;
    out->mVbvSize = p.vbvSize;
    out->mBitRate = p.bitRate;
    out->mKeyFramePeriod = p.keyFramePeriod;
    out->mIdrPeriod = p.maxIdrPeriod;
    out->mMinIdrDistance = p.minIdrPeriod;
    out->mConstantQStep = static_cast<int>(p.qcStep);
    out->mMaxQStep = static_cast<int>(p.maxQuantizer);
    out->mMinQStep = static_cast<int>(p.minQuantizer);
    out->mFillTrendControl = p.lookAheadVbvMode;
    out->mDoubleEncoding = doubleEncoding;
    out->mEncodingParams = &p;
    out->mProgressive = static_cast<int32_t>(p.interlaceType) <= 0;
}

std::unique_ptr<KV_LookAheadPort> KV_CreateLookAhead(const KV_EncodingParams& params, bool doubleEncoding) {
    auto record = std::make_unique<_LA_MotionFilterParameter>();
    KV_FillLookAheadParameters(params, doubleEncoding, record.get());
    std::unique_ptr<LA_Filter> filter(new (std::nothrow) LA_Filter());
    if (!filter) return nullptr;
    const LA_Error err = filter->init(record.get());
    if (err != LA_NoErr) {
        OS_LogError("KV_ENGINE", "KV_Engine", __LINE__, "look-ahead set-up failed (%d)\n", static_cast<int>(err));
        return nullptr;
    }
    // The same worker count as the picture coder's: 1 keeps every part of
    // the library on the caller's thread.
    const int workers = KV_Frame::workerCount(OS_ConfigGetSInt32ByName("kv.workerThreads", 0),
                                              static_cast<int>(OS_GetProcessorCount()), static_cast<int>(params.height));
    filter->setAnalysisThread(workers > 1);
    std::unique_ptr<KV_LookAheadPort> port(new (std::nothrow) KV_LookAheadAdapter(std::move(filter)));
    return port;
}
