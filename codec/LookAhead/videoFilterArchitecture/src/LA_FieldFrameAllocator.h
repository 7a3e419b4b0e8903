// Fixed pool of look-ahead frames. The pool keeps one reference to every
// frame it created; a frame comes back to the free list as soon as only that
// reference remains.
#pragma once
#include "LA_Frame.h"
#include "LA_Types.h"
#include "UT_Vector.h"

class LA_FieldFrameAllocator {
public:
    explicit LA_FieldFrameAllocator(int n);
    virtual ~LA_FieldFrameAllocator();
    LA_FieldFrameAllocator(const LA_FieldFrameAllocator&) = delete;
    LA_FieldFrameAllocator& operator=(const LA_FieldFrameAllocator&) = delete;

    // LA_FullStackErr when no frame is free, the picture's error when a new
    // one cannot be set up, LA_MemErr when a holder cannot be allocated.
    LA_Error allocateFrame(LA_Frame** frame, int width, int height);
    // Drops one reference; LA_NullFrameErr for a null frame. Clears *frame.
    LA_Error releaseFrame(LA_Frame** frame);
    // Empties the vector, releasing each frame once; 1 when some frame was
    // still referenced afterwards.
    int releaseStack(UT_Vector& stack);

    int freeCount() const { return m_free.size(); }
    int usedCount() const { return m_used.size(); }

    UT_Vector m_used;
    UT_Vector m_free;
    int m_maxFrames;
};
