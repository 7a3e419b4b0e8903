#include "LA_CompoundTemporalFilter.h"

#include "OS_Log.h"

namespace {
constexpr const char* kFile = "codec/LookAhead/videoFilterArchitecture/src/LA_CompoundTemporalFilter";
}

LA_CompoundTemporalFilter::LA_CompoundTemporalFilter(LA_AbstractTemporalFilter* first,
                                                     LA_AbstractTemporalFilter* second, bool owner)
    : m_first(first), m_second(second), m_owner(owner) {
    if (!first) OS_Assert(kFile, __LINE__, "first != NULL");
    if (!second) OS_Assert(kFile, __LINE__, "second != NULL");
}

LA_CompoundTemporalFilter::~LA_CompoundTemporalFilter() {
    if (m_first && m_second) LA_CompoundTemporalFilter::deinit();
    if (m_owner) {
        delete m_first;
        delete m_second;
    }
}

LA_Error LA_CompoundTemporalFilter::init(_LA_MotionFilterParameter* p, LA_FieldFrameAllocator* pool) {
    deinit();
    LA_Error err = LA_AbstractTemporalFilter::init(p, pool);
    if (err != LA_NoErr) return err;
    err = m_first->init(p, pool);
    if (err != LA_NoErr) return err;
    return m_second->init(p, pool);
}

LA_Error LA_CompoundTemporalFilter::deinit() {
    const LA_Error a = m_first->deinit();
    const LA_Error b = m_second->deinit();
    const LA_Error c = LA_AbstractTemporalFilter::deinit();
    return a != LA_NoErr ? a : (b != LA_NoErr ? b : c);
}

LA_Error LA_CompoundTemporalFilter::push(LA_Frame* frame) {
    if (m_first->isFull()) return LA_FullStackErr;
    const LA_Error err = m_first->push(frame);
    if (err != LA_NoErr) return err;
    return moveOn();
}

LA_Error LA_CompoundTemporalFilter::moveOn() {
    LA_Error err = LA_NoErr;
    while (!m_first->isEmpty() && !m_second->isFull()) {
        LA_Frame* moving = nullptr;
        err = m_first->pop(&moving, LA_PopNext);
        if (err == LA_EmptyStackErr) OS_Assert(kFile, __LINE__, "laErr != LA_EmptyStackErr");
        if (err != LA_NoErr) return err;
        err = m_second->push(moving);
        if (err == LA_FullStackErr) OS_Assert(kFile, __LINE__, "laErr != LA_FullStackErr");
        dropRef(&moving);
        if (err != LA_NoErr) return err;
    }
    return LA_NoErr;
}

LA_Error LA_CompoundTemporalFilter::pop(LA_Frame** frame, LA_PopedFrameType kind) {
    switch (kind) {
        case LA_PopNext:
            return m_second->pop(frame, kind);
        case LA_PopAnalysis:
        case LA_PopAnalysis2:
        case LA_PopAnalysisDiff:
            return m_first->pop(frame, kind);
        case LA_PopFlush: {
            const LA_Error err = m_second->pop(frame, kind);
            if (err != LA_EmptyStackErr) return err;
            return m_first->pop(frame, kind);
        }
    }
    return LA_NoErr;
}
