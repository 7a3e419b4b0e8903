// The rate-control window: holds mNbRCSamples pictures and releases the
// oldest only when the window is full, after the estimator has chosen its QP.
#pragma once
#include "LA_AbstractTemporalFilter.h"
#include "LA_RateControlEstimator.h"
#include "UT_Vector.h"

class LA_RateControlFilter : public LA_AbstractTemporalFilter {
public:
    LA_RateControlFilter();
    ~LA_RateControlFilter() override;
    LA_Error push(LA_Frame* frame) override;
    LA_Error pop(LA_Frame** frame, LA_PopedFrameType kind) override;
    bool isEmpty() override;
    bool isFull() override;
    // LA_ParamErr for a window depth outside 1..48.
    LA_Error init(_LA_MotionFilterParameter* p, LA_FieldFrameAllocator* pool) override;
    LA_Error deinit() override;
    float getFpsRatio() override { return param.mFrameRate; }
    unsigned long getMaxHeapSize() override { return queue ? static_cast<unsigned long>(queue->size()) : 0; }
    LA_Error updateSequencer(unsigned long, unsigned long, unsigned long) override { return LA_NoErr; }
    LA_Error updateSequencer(LA_FieldImage*) override { return LA_NoErr; }
    virtual LA_Error update(unsigned long type, unsigned long length, unsigned long vbvPercent, unsigned long qp,
                            unsigned long complexity, unsigned long skipped);
    virtual LA_Error update(int length, unsigned vbvPercent, LA_FieldImage* picture);

    LA_RateControlEstimator* getEstimator() { return estimator; }
    // Pictures in the window.
    int held() const { return queue ? static_cast<int>(queue->size()) : 0; }

private:
    UT_Vector* queue = nullptr;
    LA_RateControlEstimator* estimator = nullptr;
};
