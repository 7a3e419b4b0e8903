#include "LA_RateControlFilter.h"

#include <new>

#include "OS_Log.h"

namespace {
constexpr const char* kFile = "codec/LookAhead/videoFilterArchitecture/src/LA_RateControlFilter";
}

LA_RateControlFilter::LA_RateControlFilter() { LA_RateControlFilter::deinit(); }

LA_RateControlFilter::~LA_RateControlFilter() { LA_RateControlFilter::deinit(); }

LA_Error LA_RateControlFilter::init(_LA_MotionFilterParameter* p, LA_FieldFrameAllocator* pool) {
    deinit();
    const LA_Error err = LA_AbstractTemporalFilter::init(p, pool);
    if (err != LA_NoErr) return err;
    // The estimator's window holds one picture more and at most 49.
    if (param.mNbRCSamples < 1 || param.mNbRCSamples > 48) {
        OS_Assert(kFile, __LINE__, "m_nbSamples>=1 && m_nbSamples<50");
        return LA_ParamErr;
    }
    estimator = new (std::nothrow) LA_RateControlEstimator(&param);
    queue = new (std::nothrow) UT_Vector();
    if (!estimator || !queue) {
        deinit();
        return LA_MemErr;
    }
    return err;
}

LA_Error LA_RateControlFilter::deinit() {
    if (queue) {
        while (queue->size() > 0) {
            void* entry = nullptr;
            queue->removeAt(0, &entry);
            auto* frame = static_cast<LA_Frame*>(entry);
            if (!frame) {
                OS_Assert(kFile, __LINE__, "pFrame!=NULL");
                continue;
            }
            dropRef(&frame);
        }
        delete queue;
        queue = nullptr;
    }
    delete estimator;
    estimator = nullptr;
    return LA_AbstractTemporalFilter::deinit();
}

bool LA_RateControlFilter::isFull() { return !queue || queue->size() >= param.mNbRCSamples; }

bool LA_RateControlFilter::isEmpty() { return !queue || queue->size() < param.mNbRCSamples; }

LA_Error LA_RateControlFilter::push(LA_Frame* frame) {
    if (!frame) {
        OS_Assert(kFile, __LINE__, "pFrame != NULL");
        return LA_NullFrameErr;
    }
    if (isFull()) return LA_FullStackErr;
    frame->addRef();
    if (queue->add(frame) != 0) {
        dropRef(&frame);
        return LA_MemErr;
    }
    estimator->push(frame);
    return LA_NoErr;
}

LA_Error LA_RateControlFilter::pop(LA_Frame** frame, LA_PopedFrameType kind) {
    *frame = nullptr;
    switch (kind) {
        case LA_PopNext:
            if (isEmpty()) return LA_EmptyStackErr;
            break;
        case LA_PopFlush:
            if (!queue || queue->size() == 0) return LA_EmptyStackErr;
            break;
        case LA_PopAnalysis:
        case LA_PopAnalysis2:
        case LA_PopAnalysisDiff:
            return LA_EmptyStackErr;
        default:
            return LA_NoErr;
    }
    void* entry = nullptr;
    queue->removeAt(0, &entry);
    *frame = static_cast<LA_Frame*>(entry);
    if (!*frame) {
        OS_Assert(kFile, __LINE__, "(*ppFrame)!=NULL");
        return LA_NullFrameErr;
    }
    estimator->estimate((*frame)->m_image);
    return LA_NoErr;
}

LA_Error LA_RateControlFilter::update(unsigned long type, unsigned long length, unsigned long vbvPercent,
                                      unsigned long qp, unsigned long complexity, unsigned long skipped) {
    if (estimator) estimator->update(type, length, vbvPercent, qp, complexity, skipped);
    return LA_NoErr;
}

LA_Error LA_RateControlFilter::update(int length, unsigned vbvPercent, LA_FieldImage* picture) {
    if (estimator) estimator->update(length, vbvPercent, picture);
    return LA_NoErr;
}
