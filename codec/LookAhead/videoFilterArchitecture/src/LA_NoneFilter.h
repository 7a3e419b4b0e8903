// Pass-through filter: holds one picture until it is popped.
#pragma once
#include "LA_AbstractTemporalFilter.h"

class LA_NoneFilter : public LA_AbstractTemporalFilter {
public:
    LA_NoneFilter();
    ~LA_NoneFilter() override;
    LA_Error push(LA_Frame* frame) override;
    LA_Error pop(LA_Frame** frame, LA_PopedFrameType kind) override;
    bool isEmpty() override { return m_frame == nullptr; }
    bool isFull() override { return m_frame != nullptr; }
    LA_Error init(_LA_MotionFilterParameter* p, LA_FieldFrameAllocator* pool) override;
    LA_Error deinit() override;
    unsigned long getMaxHeapSize() override { return 1; }
    LA_Error updateSequencer(unsigned long, unsigned long, unsigned long) override { return LA_NoErr; }
    LA_Error updateSequencer(LA_FieldImage*) override { return LA_NoErr; }
    virtual LA_Error update(unsigned long, unsigned long, unsigned long, unsigned long, unsigned long) {
        return LA_NoErr;
    }
    virtual LA_Error update(void*) { return LA_NoErr; }

private:
    LA_Frame* m_frame = nullptr;
};
