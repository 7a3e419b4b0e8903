#include "LA_AbstractTemporalFilter.h"

#include <cstring>

LA_AbstractTemporalFilter::LA_AbstractTemporalFilter() { std::memset(&param, 0, sizeof param); }

LA_AbstractTemporalFilter::~LA_AbstractTemporalFilter() { LA_AbstractTemporalFilter::deinit(); }

LA_Error LA_AbstractTemporalFilter::init(_LA_MotionFilterParameter* p, LA_FieldFrameAllocator* pool) {
    const LA_Error err = deinit();
    if (err != LA_NoErr) return err;
    if (p) param = *p;
    m_pool = pool;
    return LA_NoErr;
}

LA_Error LA_AbstractTemporalFilter::deinit() { return LA_NoErr; }

void LA_AbstractTemporalFilter::dropRef(LA_Frame** frame) {
    if (!*frame) return;
    if (m_pool) {
        m_pool->releaseFrame(frame);
    } else {
        (*frame)->release();
        *frame = nullptr;
    }
}
