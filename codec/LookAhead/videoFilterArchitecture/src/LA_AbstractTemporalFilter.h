// Base of the look-ahead's temporal filters: objects that take pictures,
// hold some of them and hand them on once they have seen enough of the
// following ones.
#pragma once
#include "LA_FieldFrameAllocator.h"
#include "LA_FieldImage.h"
#include "LA_Frame.h"
#include "LA_Types.h"

class LA_AbstractTemporalFilter {
public:
    LA_AbstractTemporalFilter();
    virtual ~LA_AbstractTemporalFilter();
    LA_AbstractTemporalFilter(const LA_AbstractTemporalFilter&) = delete;
    LA_AbstractTemporalFilter& operator=(const LA_AbstractTemporalFilter&) = delete;

    virtual LA_Error push(LA_Frame* frame) = 0;
    virtual LA_Error pop(LA_Frame** frame, LA_PopedFrameType kind) = 0;
    virtual bool isEmpty() = 0;
    virtual bool isFull() = 0;
    // Runs the virtual deinit, then keeps a copy of *p and the pool.
    virtual LA_Error init(_LA_MotionFilterParameter* p, LA_FieldFrameAllocator* pool);
    virtual LA_Error deinit();
    virtual float getFpsRatio() { return 1.0f; }
    virtual unsigned long getMaxHeapSize() { return 0; }
    virtual LA_Error updateSequencer(unsigned long type, unsigned long idr, unsigned long skipped) = 0;
    virtual LA_Error updateSequencer(LA_FieldImage* picture) = 0;

protected:
    // Gives one reference back through the pool (so the frame can return to
    // its free list) and clears the holder.
    void dropRef(LA_Frame** frame);

    _LA_MotionFilterParameter param;
    LA_FieldFrameAllocator* m_pool = nullptr;
};
