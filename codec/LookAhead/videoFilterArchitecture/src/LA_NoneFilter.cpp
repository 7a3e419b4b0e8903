#include "LA_NoneFilter.h"

#include "OS_Log.h"

namespace {
constexpr const char* kFile = "codec/LookAhead/videoFilterArchitecture/src/LA_NoneFilter";
}

LA_NoneFilter::LA_NoneFilter() { LA_NoneFilter::deinit(); }

LA_NoneFilter::~LA_NoneFilter() { LA_NoneFilter::deinit(); }

LA_Error LA_NoneFilter::init(_LA_MotionFilterParameter* p, LA_FieldFrameAllocator* pool) {
    deinit();
    return LA_AbstractTemporalFilter::init(p, pool);
}

LA_Error LA_NoneFilter::deinit() {
    dropRef(&m_frame);
    return LA_AbstractTemporalFilter::deinit();
}

LA_Error LA_NoneFilter::push(LA_Frame* frame) {
    if (!frame) {
        OS_Assert(kFile, __LINE__, "pFrame != NULL");
        return LA_NullFrameErr;
    }
    if (isFull()) return LA_FullStackErr;
    frame->copyRef(&m_frame);
    return LA_NoErr;
}

LA_Error LA_NoneFilter::pop(LA_Frame** frame, LA_PopedFrameType kind) {
    if (kind != LA_PopNext || isEmpty()) return LA_EmptyStackErr;
    *frame = nullptr;
    m_frame->copyRef(frame);
    dropRef(&m_frame);
    return LA_NoErr;
}
