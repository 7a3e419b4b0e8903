#include "LA_Filter.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "LA_CompoundTemporalFilter.h"
#include "LA_NoneFilter.h"
#include "ME_MotionEstimationFilter.h"
#include "ME_IppMvfast.h"
#include "OS_Log.h"

namespace {
constexpr const char* kFile = "codec/LookAhead/videoFilterArchitecture/src/LA_Filter";
constexpr int kMinPoolFrames = 10;
}  // namespace

LA_Filter::LA_Filter() { std::memset(&param, 0, sizeof param); }

LA_Filter::~LA_Filter() { deinit(); }

LA_Error LA_Filter::init(_LA_MotionFilterParameter* p) {
    deinit();
    if (!p) return LA_NoErr;
    param = *p;
    param.mAlgorithm = 1;
    param.mAlgorithmOption = 0;
    if (param.mDownSamplingWidth < 1) param.mDownSamplingWidth = 1;
    OS_LogInfo("INFO_LA", kFile, __LINE__, "Size %dx%d DownSampling %dx%d SearchRange %d",
               static_cast<int>(param.mWidth), static_cast<int>(param.mHeight), param.mDownSamplingWidth,
               param.mDownSamplingHeight, param.mSearchRange);
    OS_LogInfo("INFO_LA", kFile, __LINE__, "CutDetection %d MV %d Algo %d", param.mLookAhead ? 1 : 0,
               param.mUseMotionVectors ? 1 : 0, param.mAlgorithm);
    if (param.mWidth == 0 || param.mHeight == 0 || param.mWidth % 16 != 0 || param.mHeight % 16 != 0) {
        OS_LogError("INFO_LA", kFile, __LINE__, "picture size %ux%u is not a multiple of 16", param.mWidth,
                    param.mHeight);
        return LA_ParamErr;
    }
    // A window of depth 0 would hold pictures forever: the smallest window
    // that releases every picture is 1.
    if (param.mNbRCSamples == 0) {
        OS_LogWarning("INFO_LA", kFile, __LINE__, "rate-control depth 0 raised to 1");
        param.mNbRCSamples = 1;
    }

    if (param.mLookAhead) {
        auto* analysis = new (std::nothrow) ME_IppMvfast();
        auto* rc = new (std::nothrow) LA_RateControlFilter();
        LA_CompoundTemporalFilter* compound =
            analysis && rc ? new (std::nothrow) LA_CompoundTemporalFilter(analysis, rc, true) : nullptr;
        if (!compound) {
            delete analysis;
            delete rc;
            return LA_MemErr;
        }
        chain = compound;
        rateControl = rc;
        this->compound = compound;
        analysisFilter = analysis;
    } else {
        chain = new (std::nothrow) LA_NoneFilter();
        if (!chain) return LA_MemErr;
    }
    // The window, the analysis filter's reference and the picture the engine
    // still codes each hold a frame while the next one is pushed.
    const int poolFrames = std::max(kMinPoolFrames, param.mNbRCSamples + 2);
    allocator = new (std::nothrow) LA_FieldFrameAllocator(poolFrames);
    if (!allocator) {
        deinit();
        return LA_MemErr;
    }
    const LA_Error err = chain->init(&param, allocator);
    if (err != LA_NoErr) deinit();
    return err;
}

LA_Error LA_Filter::deinit() {
    finishAnalysis();
    worker.stop();
    OS_LogInfo("LA_INFO", kFile, __LINE__, "time elapsed in LA%d", static_cast<int>(elapsed));
    elapsed = 0;
    frameCount = 0;
    delete chain;
    chain = nullptr;
    rateControl = nullptr;
    compound = nullptr;
    analysisFilter = nullptr;
    delete allocator;
    allocator = nullptr;
    flushing = false;
    return LA_NoErr;
}

LA_Error LA_Filter::pushFrame(const uint8_t* y, const uint8_t* u, const uint8_t* v, unsigned long yPitch,
                              unsigned long uvPitch, int64_t timeStamp, int tag1, int tag2) {
    if (!y) {
        finishAnalysis();
        flushing = true;
        return LA_NoErr;
    }
    if (!chain || !allocator) return LA_NullFrameErr;
    // The picture before this one is analysed and in the window before this
    // one starts, as in the plain calls.
    const LA_Error previous = finishAnalysis();
    if (previous != LA_NoErr) return previous;
    const bool ahead = analysesAhead();
    const clock_t start = ahead ? LA_AnalysisThread::threadTicks() : clock();
    LA_Frame* frame = nullptr;
    LA_Error err = allocator->allocateFrame(&frame, static_cast<int>(param.mWidth), static_cast<int>(param.mHeight));
    if (err != LA_NoErr) return err;
    // Held for the duration of the push, so that a picture the chain refuses
    // goes straight back to the pool.
    frame->addRef();
    LA_FieldImage* picture = frame->m_image;
    picture->copyBuffer(y, u, v, yPitch, uvPitch);
    picture->m_timestamp = timeStamp;
    picture->m_tag1 = tag1;
    picture->m_tag2 = tag2;
    std::memset(picture->m_stats, 0, sizeof picture->m_stats);
    picture->m_useMotionVectors = param.mUseMotionVectors;
    picture->m_useRateControl = param.mRateControl;
    picture->m_useCutDetection = param.mCutDetection;
    // A recycled frame must not carry its last decisions into this picture.
    picture->m_isCut = false;
    picture->m_isIdr = false;
    picture->m_useWeightedPred = false;
    picture->m_frameNumber = frameCount++;
    if (ahead) {
        // What the compound chain's push would refuse is refused here, before
        // the thread starts; the hand-on to the window follows in
        // finishAnalysis.
        err = compound->first()->isFull() ? LA_FullStackErr : analysisFilter->pushCheck(frame);
        if (err != LA_NoErr) {
            allocator->releaseFrame(&frame);
            return err;
        }
        posted = frame;
        worker.post(compound->first(), frame);
        elapsed += LA_AnalysisThread::threadTicks() - start;
        return LA_NoErr;
    }
    err = chain->push(frame);
    allocator->releaseFrame(&frame);
    if (err != LA_NoErr) return err;
    elapsed += clock() - start;
    return LA_NoErr;
}

LA_Error LA_Filter::popFrame(LA_Frame** frame, LA_PopedFrameType kind) {
    if (!chain) {
        flushing = false;
        return LA_EmptyStackErr;
    }
    if (worker.pending()) {
        // With the window one short of full, the pending picture fills it and
        // the oldest leaves: that one can go now, its QP does not depend on
        // the pending picture's analysis (analysesAhead).
        const int held = rateControl->held();
        if (kind == LA_PopNext && !flushing && held >= 1 && held + 1 == param.mNbRCSamples)
            return rateControl->pop(frame, LA_PopFlush);
        const LA_Error previous = finishAnalysis();
        if (previous != LA_NoErr) {
            flushing = false;
            return previous;
        }
    }
    const bool endOfStream = flushing;
    if (flushing) kind = LA_PopFlush;
    flushing = false;
    LA_Error err = chain->pop(frame, kind);
    if (!endOfStream && err == LA_EmptyStackErr) err = LA_NeedMoreFramesErr;
    return err;
}

LA_Error LA_Filter::update(unsigned long type, unsigned long length, unsigned long vbvPercent, unsigned long qp,
                           unsigned long complexity, unsigned long skipped, unsigned long typeAtEncode,
                           unsigned long idr) {
    // The feedback comes after the analysis of the picture pushed before it.
    finishAnalysis();
    if (rateControl) rateControl->update(type, length, vbvPercent, qp, complexity, skipped);
    if (!chain) return LA_NoErr;
    return chain->updateSequencer(typeAtEncode, idr, skipped);
}

LA_Error LA_Filter::update(int length, unsigned vbvPercent, LA_FieldImage* picture) {
    finishAnalysis();
    if (rateControl) rateControl->update(length, vbvPercent, picture);
    if (!chain) return LA_NoErr;
    return chain->updateSequencer(picture);
}

LA_Error LA_Filter::releaseFrame(LA_Frame** frame) {
    finishAnalysis();
    if (!allocator) return LA_NullFrameErr;
    return allocator->releaseFrame(frame);
}

void LA_Filter::setAnalysisThread(bool on) {
    threadWanted = on;
    if (!on) {
        finishAnalysis();
        worker.stop();
    }
}

bool LA_Filter::analysesAhead() {
    if (!threadWanted || !compound || !analysisFilter || !rateControl || !allocator) return false;
    // A window of one codes the picture just pushed: nothing to overlap.
    if (param.mNbRCSamples < 2) return false;
    const LA_RateControlEstimator* estimator = rateControl->getEstimator();
    if (!estimator || estimator->doubleEncoding) return false;
    if (worker.running()) return true;
    if (worker.start()) return true;
    OS_LogWarning("INFO_LA", kFile, __LINE__, "no analysis thread: the look-ahead analyses on the caller's thread");
    threadWanted = false;
    return false;
}

LA_Error LA_Filter::finishAnalysis() {
    if (!worker.pending()) return LA_NoErr;
    clock_t ticks = 0;
    LA_Error err = worker.wait(&ticks);
    if (err == LA_NoErr) err = compound->moveOn();
    allocator->releaseFrame(&posted);
    if (err == LA_NoErr) elapsed += ticks;
    return err;
}
