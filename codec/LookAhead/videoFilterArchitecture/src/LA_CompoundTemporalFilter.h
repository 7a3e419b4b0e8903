// Two filters in series, itself a filter: pictures go into the first and are
// moved on into the second whenever the first has one and the second room.
#pragma once
#include "LA_AbstractTemporalFilter.h"

class LA_CompoundTemporalFilter : public LA_AbstractTemporalFilter {
public:
    LA_CompoundTemporalFilter(LA_AbstractTemporalFilter* first, LA_AbstractTemporalFilter* second, bool owner);
    ~LA_CompoundTemporalFilter() override;
    LA_Error push(LA_Frame* frame) override;
    // The second half of push: moves pictures from the first filter into the
    // second while the first has one and the second room. A caller that
    // pushes into first() itself calls it afterwards.
    LA_Error moveOn();
    LA_AbstractTemporalFilter* first() { return m_first; }
    LA_AbstractTemporalFilter* second() { return m_second; }
    LA_Error pop(LA_Frame** frame, LA_PopedFrameType kind) override;
    bool isEmpty() override { return m_second->isEmpty(); }
    bool isFull() override { return m_first->isFull(); }
    LA_Error init(_LA_MotionFilterParameter* p, LA_FieldFrameAllocator* pool) override;
    LA_Error deinit() override;
    float getFpsRatio() override { return m_first->getFpsRatio() * m_second->getFpsRatio(); }
    unsigned long getMaxHeapSize() override { return m_first->getMaxHeapSize() + m_second->getMaxHeapSize(); }
    // The analysis filter keeps the key-frame and IDR counters.
    LA_Error updateSequencer(unsigned long type, unsigned long idr, unsigned long skipped) override {
        return m_first->updateSequencer(type, idr, skipped);
    }
    LA_Error updateSequencer(LA_FieldImage* picture) override { return m_first->updateSequencer(picture); }
    virtual LA_Error update(void*) { return LA_NoErr; }

private:
    LA_AbstractTemporalFilter* m_first;
    LA_AbstractTemporalFilter* m_second;
    bool m_owner;
};
