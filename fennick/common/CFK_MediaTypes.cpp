/* Video, audio and stream media types. */
#include "CFK_MediaTypes.h"

#include <new>
#include <stdlib.h>
#include <string.h>

namespace {

template <class T>
OS_Error queryMediaType(T* self, const FK_GUID& ownId, const FK_GUID& iid, void** out)
{
    if (FK_IsEqualGUID(iid, IID_IUnknown) || FK_IsEqualGUID(iid, ownId) || FK_IsEqualGUID(iid, IID_IFK_MediaType)) {
        self->AddRef();
        *out = self;
        return 0;
    }
    *out = nullptr;
    return FK_E_NOINTERFACE;
}

} // namespace

/* Video */

OS_Error CFK_VideoMediaType::QueryInterface(const FK_GUID& iid, void** out)
{
    return queryMediaType(static_cast<IFK_VideoMediaType*>(this), IID_IFK_VideoMediaType, iid, out);
}

int32_t CFK_VideoMediaType::AddRef()
{
    return ++m_refCount;
}

int32_t CFK_VideoMediaType::Release()
{
    int32_t n = --m_refCount;
    if (n == 0)
        delete this;
    return n;
}

OS_Error CFK_VideoMediaType::clone(IFK_MediaType** out)
{
    CFK_VideoMediaType* copy = new (std::nothrow) CFK_VideoMediaType();
    if (!copy)
        return OS_ERR_OUT_OF_MEMORY;
    copy->setTimeScale(m_timeScale);
    copy->setWidth(m_width);
    copy->setHeight(m_height);
    copy->setFrameRate(m_frameRate);
    copy->setStride(m_stride);
    copy->setPlaneHeight(m_planeHeight);
    copy->setPixelFormat(m_pixelFormat);
    copy->setPixelAspect(m_aspectNum, m_aspectDen);
    copy->AddRef();
    *out = copy;
    return 0;
}

void CFK_VideoMediaType::setPixelAspect(int32_t num, int32_t den)
{
    /* Nonsense from a damaged header (zero, negative) means square pixels. */
    if (num <= 0 || den <= 0) {
        num = 1;
        den = 1;
    }
    m_aspectNum = num;
    m_aspectDen = den;
}

void CFK_VideoMediaType::getPixelAspect(int32_t* num, int32_t* den)
{
    if (num)
        *num = m_aspectNum;
    if (den)
        *den = m_aspectDen;
}

/* Audio */

OS_Error CFK_AudioMediaType::QueryInterface(const FK_GUID& iid, void** out)
{
    return queryMediaType(static_cast<IFK_AudioMediaType*>(this), IID_IFK_AudioMediaType, iid, out);
}

int32_t CFK_AudioMediaType::AddRef()
{
    return ++m_refCount;
}

int32_t CFK_AudioMediaType::Release()
{
    int32_t n = --m_refCount;
    if (n == 0)
        delete this;
    return n;
}

OS_Error CFK_AudioMediaType::clone(IFK_MediaType** out)
{
    CFK_AudioMediaType* copy = new (std::nothrow) CFK_AudioMediaType();
    if (!copy)
        return OS_ERR_OUT_OF_MEMORY;
    copy->setTimeScale(m_timeScale);
    copy->setSampleRate(m_sampleRate);
    copy->setChannels(m_channels);
    copy->setSampleFormat(m_sampleFormat);
    copy->setChannelLayout(m_channelLayout);
    copy->AddRef();
    *out = copy;
    return 0;
}

/* Stream */

CFK_StreamMediaType::~CFK_StreamMediaType()
{
    free(m_decoderInfo);
}

OS_Error CFK_StreamMediaType::QueryInterface(const FK_GUID& iid, void** out)
{
    return queryMediaType(static_cast<IFK_StreamMediaType*>(this), IID_IFK_StreamMediaType, iid, out);
}

int32_t CFK_StreamMediaType::AddRef()
{
    return ++m_refCount;
}

int32_t CFK_StreamMediaType::Release()
{
    int32_t n = --m_refCount;
    if (n == 0)
        delete this;
    return n;
}

OS_Error CFK_StreamMediaType::setDecoderInfo(const void* data, uint32_t length)
{
    void* copy = nullptr;
    if (data) {
        copy = malloc(length ? length : 1);
        if (!copy)
            return OS_ERR_OUT_OF_MEMORY;
        memcpy(copy, data, length);
    }
    free(m_decoderInfo);
    m_decoderInfo = copy;
    m_decoderInfoLength = length;
    return 0;
}

void CFK_StreamMediaType::getDecoderInfo(const void** data, uint32_t* length)
{
    *data = m_decoderInfo;
    *length = m_decoderInfoLength;
}

OS_Error CFK_StreamMediaType::clone(IFK_MediaType** out)
{
    CFK_StreamMediaType* copy = new (std::nothrow) CFK_StreamMediaType();
    if (!copy)
        return OS_ERR_OUT_OF_MEMORY;
    copy->setTimeScale(m_timeScale);
    copy->setStreamType(m_streamType);
    copy->setObjectType(m_objectType);
    copy->setBufferSize(m_bufferSize);
    copy->setMaxBitrate(m_maxBitrate);
    copy->setAvgBitrate(m_avgBitrate);
    if (copy->setDecoderInfo(m_decoderInfo, m_decoderInfoLength) != 0) {
        delete copy;
        return OS_ERR_OUT_OF_MEMORY;
    }
    copy->setWidth(m_width);
    copy->setHeight(m_height);
    copy->setFrameRate(m_frameRate);
    copy->setExtra16(m_extra16);
    copy->setEncoderDelay(m_encoderDelay);
    copy->AddRef();
    *out = copy;
    return 0;
}
