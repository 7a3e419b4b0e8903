// The look-ahead as the encoder engine sees it: pictures are pushed in,
// analysed by the filter chain and popped in input order with their type,
// IDR and cut flags and QP; coding results are fed back with update.
#pragma once
#include <cstdint>
#include <ctime>

#include "LA_AbstractTemporalFilter.h"
#include "LA_AnalysisThread.h"
#include "LA_CompoundTemporalFilter.h"
#include "LA_FieldFrameAllocator.h"
#include "LA_RateControlFilter.h"
#include "LA_Types.h"

class ME_MotionEstimationFilter;

class LA_Filter {
public:
    LA_Filter();
    virtual ~LA_Filter();
    LA_Filter(const LA_Filter&) = delete;
    LA_Filter& operator=(const LA_Filter&) = delete;

    // Builds the chain and the pool. LA_ParamErr for sizes that are not
    // multiples of 16 or settings an analysis filter cannot honour, LA_MemErr
    // when an allocation fails; nothing stays built after a failure.
    LA_Error init(_LA_MotionFilterParameter* p);
    LA_Error deinit();
    // A null y marks the end of input.
    LA_Error pushFrame(const uint8_t* y, const uint8_t* u, const uint8_t* v, unsigned long yPitch,
                       unsigned long uvPitch, int64_t timeStamp, int tag1, int tag2);
    // LA_NeedMoreFramesErr while the window fills; the caller gives the frame
    // back with releaseFrame.
    LA_Error popFrame(LA_Frame** frame, LA_PopedFrameType kind);
    LA_Error update(unsigned long type, unsigned long length, unsigned long vbvPercent, unsigned long qp,
                    unsigned long complexity, unsigned long skipped, unsigned long typeAtEncode,
                    unsigned long idr);
    LA_Error update(int length, unsigned vbvPercent, LA_FieldImage* picture);
    LA_Error releaseFrame(LA_Frame** frame);

    // The analysis of a pushed picture on a thread of its own, while the
    // caller codes the picture popped before (off by default). Only a
    // window of two pictures or more lets the two overlap: the analysis
    // runs ahead of the rate control's own choices, which stay on the
    // caller's thread in their order, so the results are those of the
    // plain calls. Without double encoding only (its reference encoder
    // measures the newest picture for the QP of the oldest).
    void setAnalysisThread(bool on);
    bool analysisThreadRunning() const { return worker.running(); }
    // Waits for the analysis of the last pushed picture and hands it on to
    // the window; what the caller does next sees the state of the plain
    // calls. Its result is the push's.
    LA_Error finishAnalysis();

    const _LA_MotionFilterParameter& parameters() const { return param; }
    LA_AbstractTemporalFilter* getChain() {
        finishAnalysis();
        return chain;
    }
    LA_RateControlFilter* getRateControl() {
        finishAnalysis();
        return rateControl;
    }
    LA_FieldFrameAllocator* getAllocator() {
        finishAnalysis();
        return allocator;
    }
    int getFrameCount() const { return frameCount; }
    clock_t getElapsed() const { return elapsed; }

private:
    // Whether this push goes to the analysis thread (started here).
    bool analysesAhead();

    _LA_MotionFilterParameter param;
    LA_AbstractTemporalFilter* chain = nullptr;
    LA_RateControlFilter* rateControl = nullptr;
    LA_FieldFrameAllocator* allocator = nullptr;
    // Set for the compound chain: its halves as the analysis thread sees
    // them.
    LA_CompoundTemporalFilter* compound = nullptr;
    ME_MotionEstimationFilter* analysisFilter = nullptr;
    bool threadWanted = false;
    LA_AnalysisThread worker;
    LA_Frame* posted = nullptr;  // the push's own reference while the thread analyses the frame
    clock_t elapsed = 0;
    int frameCount = 0;
    bool flushing = false;
};
