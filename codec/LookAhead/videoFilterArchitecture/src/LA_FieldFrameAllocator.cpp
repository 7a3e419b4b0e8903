#include "LA_FieldFrameAllocator.h"

#include <new>

LA_FieldFrameAllocator::LA_FieldFrameAllocator(int n) : m_maxFrames(n) {
    m_used.preflight(n);
    m_free.preflight(n);
    for (int i = 0; i < n; ++i) m_free.addPreflighted(nullptr);
}

LA_FieldFrameAllocator::~LA_FieldFrameAllocator() {
    releaseStack(m_used);
    releaseStack(m_free);
}

LA_Error LA_FieldFrameAllocator::allocateFrame(LA_Frame** frame, int width, int height) {
    if (m_free.size() == 0) return LA_FullStackErr;
    if (m_used.size() >= m_maxFrames) return LA_FullStackErr;
    void* entry = nullptr;
    m_free.removeAt(0, &entry);
    auto* f = static_cast<LA_Frame*>(entry);
    if (!f) {
        auto* image = new (std::nothrow) LA_FieldImage();
        if (!image) {
            m_free.insertAt(0, nullptr);
            return LA_MemErr;
        }
        const LA_Error err = image->init(static_cast<unsigned long>(width), static_cast<unsigned long>(height), 16, 0,
                                         false);
        if (err != LA_NoErr) {
            delete image;
            m_free.insertAt(0, nullptr);
            return err;
        }
        f = new (std::nothrow) LA_Frame(image, true);
        if (!f) {
            delete image;
            m_free.insertAt(0, nullptr);
            return LA_MemErr;
        }
        f->addRef();  // the pool's own reference
    }
    if (m_used.add(f) != 0) {
        m_free.insertAt(0, f);
        return LA_MemErr;
    }
    *frame = f;
    return LA_NoErr;
}

LA_Error LA_FieldFrameAllocator::releaseFrame(LA_Frame** frame) {
    if (!frame || !*frame) return LA_NullFrameErr;
    LA_Frame* f = *frame;
    *frame = nullptr;
    // Only frames of this pool go back to its free list; any other holder is
    // simply released.
    if (!m_used.contains(f)) {
        f->release();
        return LA_NoErr;
    }
    // The pool's own reference is never given up here.
    if (f->m_refCount <= 1 || f->release() <= 1) {
        m_used.remove(f);
        if (m_free.size() >= m_maxFrames) return LA_FullStackErr;
        m_free.insertAt(0, f);
    }
    return LA_NoErr;
}

int LA_FieldFrameAllocator::releaseStack(UT_Vector& stack) {
    int stillReferenced = 0;
    while (stack.size() > 0) {
        void* entry = nullptr;
        stack.removeAt(stack.size() - 1, &entry);
        if (entry && static_cast<LA_Frame*>(entry)->release() > 0) stillReferenced = 1;
    }
    return stillReferenced;
}
