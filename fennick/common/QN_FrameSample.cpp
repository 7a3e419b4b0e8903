/* A frame travelling through the filter graph as a media sample. */
#include "QN_Frame.h"

QN_FrameSample::QN_FrameSample(IFK_Lock* owner, bool video, uint32_t elementSize, QN_Frame* frame,
                               QN_FramePool* pool, OS_Error* result)
    : m_video(video)
{
    if (!owner || !frame || !pool) {
        if (result)
            *result = OS_ERR_NULL_POINTER;
        return;
    }
    owner->AddRef();
    m_owner = owner;
    owner->lock();
    frame->addRef();
    pool->addPoolReference();
    owner->unlock();
    m_frame = frame;
    m_pool = pool;
    m_time = frame->time;
    m_data = frame->data;
    m_size = frame->size * elementSize;
    if (video) {
        QN_VideoFrame* v = static_cast<QN_VideoFrame*>(frame);
        if (v->tagSeconds >= 0) {
            m_attributes[2] = v->tagSeconds;
            m_attributes[3] = v->tagFrame;
        }
    }
    if (result)
        *result = 0;
}

QN_FrameSample::~QN_FrameSample()
{
    if (!m_owner)
        return;
    m_owner->lock();
    if (m_frame) {
        m_frame->release();
        m_pool->returnFrame(m_frame, m_video);
        m_pool->releasePoolReference();
    }
    m_owner->unlock();
    m_owner->Release();
}

OS_Error QN_FrameSample::QueryInterface(const FK_GUID& iid, void** out)
{
    if (!out)
        return OS_ERR_NULL_POINTER;
    if (FK_IsEqualGUID(iid, IID_IUnknown) || FK_IsEqualGUID(iid, IID_IFK_MediaSample)) {
        AddRef();
        *out = static_cast<IFK_MediaSample*>(this);
        return 0;
    }
    *out = nullptr;
    return FK_E_NOINTERFACE;
}

int32_t QN_FrameSample::AddRef()
{
    return ++m_refCount;
}

int32_t QN_FrameSample::Release()
{
    int32_t n = --m_refCount;
    if (n == 0)
        delete this;
    return n;
}

void QN_FrameSample::setData(void* data, uint32_t size)
{
    m_data = data;
    m_size = size;
}

void QN_FrameSample::setTime(int64_t time)
{
    m_time = time;
}

void QN_FrameSample::setFlags(uint32_t mask, int on)
{
    if (on)
        m_attributes[0] |= static_cast<int32_t>(mask);
    else
        m_attributes[0] &= ~static_cast<int32_t>(mask);
}

void QN_FrameSample::setAttribute(int32_t index, int32_t value)
{
    if (index >= 0 && index < 4)
        m_attributes[index] = value;
}

int64_t QN_FrameSample::getTime()
{
    return m_time;
}

int QN_FrameSample::testFlags(uint32_t mask)
{
    return (static_cast<uint32_t>(m_attributes[0]) & mask) != 0 ? 1 : 0;
}

void* QN_FrameSample::getData()
{
    return m_data;
}

uint32_t QN_FrameSample::getSize()
{
    return m_size;
}

int32_t QN_FrameSample::getAttribute(int32_t index)
{
    return index >= 0 && index < 4 ? m_attributes[index] : 0;
}

void QN_FrameSample::clearAttributes()
{
    for (int32_t& a : m_attributes)
        a = 0;
}

void QN_FrameSample::copyAttributesTo(IFK_MediaSample* other)
{
    if (!other)
        return;
    for (int i = 0; i < 4; ++i)
        other->setAttribute(i, m_attributes[i]);
}
