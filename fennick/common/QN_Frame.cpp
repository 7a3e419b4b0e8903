/* Video and audio frames. */
#include "QN_Frame.h"

#include <cstdint>
#include <cstdlib>
#include <new>

#include "OS_Log.h"

namespace {

/* Process-wide conversion settings every allocated picture starts with. */
constexpr int32_t kDefaultConversionType = 1;
constexpr int32_t kDefaultRange = 0;

int64_t roundUp16(int64_t v)
{
    return (v + 15) & ~int64_t{15};
}

} // namespace

QN_Frame::~QN_Frame()
{
    freeData();
}

QN_FramePicture* QN_Frame::getPicture()
{
    return nullptr;
}

void QN_Frame::freeData()
{
    if (ownsData)
        free(data);
    data = nullptr;
    size = 0;
    ownsData = 0;
}

void QN_Frame::releaseBuffer()
{
    if (refCount > 1) {
        /* Others still read the data: keep it, the last release frees it. */
        OS_LogWarning("QNV", __FILE__, __LINE__, "Release Frame buffer with references on it: frame adress %d ref count %d",
                      static_cast<int>(reinterpret_cast<intptr_t>(this)), refCount);
        return;
    }
    freeData();
}

int32_t QN_Frame::addRef()
{
    return ++refCount;
}

int32_t QN_Frame::release()
{
    int32_t n = --refCount;
    if (n == 0)
        delete this;
    return n;
}

QN_VideoFrame::QN_VideoFrame()
{
    OS_LogInfo("QN_FRA", __FILE__, __LINE__, "New Video Buffer Frame ");
    m_picture = new (std::nothrow) QN_FramePicture();
}

QN_VideoFrame::~QN_VideoFrame()
{
    delete m_picture;
}

QN_FramePicture* QN_VideoFrame::getPicture()
{
    return m_picture;
}

void QN_VideoFrame::releaseBuffer()
{
    const bool shared = refCount > 1;
    QN_Frame::releaseBuffer();
    if (!shared && m_picture)
        m_picture->packed = m_picture->planeY = m_picture->planeU = m_picture->planeV = nullptr;
}

OS_Error QN_VideoFrame::allocate(int32_t width, int32_t height, int32_t format, bool padded)
{
    if (!m_picture)
        return 11;
    m_picture->width = width;
    m_picture->height = height;
    m_picture->format = format;
    if (width < 0 || height < 0)
        return 11;

    const int64_t w = width;
    const int64_t h = height;
    int64_t bytes = 0;
    int64_t stride = 0;
    switch (format) {
    case QN_FRAME_RGB24:
        bytes = w * h * 3;
        stride = w * 3;
        break;
    case QN_FRAME_RGB32:
        bytes = w * h * 4;
        stride = w * 4;
        break;
    case QN_FRAME_YUV420:
        bytes = roundUp16(w) * roundUp16(h) * 3 / 2;
        stride = padded ? roundUp16(w) : w;
        break;
    case QN_FRAME_RGB24_PADDED:
        bytes = (w * 3 + w % 4) * h;
        stride = (w * 3 + 3) / 4 * 4;
        break;
    default:
        return 35;
    }
    if (bytes > UINT32_MAX)
        return 11;

    if (size < bytes || !data) {
        freeData();
        data = static_cast<uint8_t*>(malloc(bytes > 0 ? static_cast<size_t>(bytes) : 1));
        if (!data)
            return 11;
        size = static_cast<uint32_t>(bytes);
    }

    m_picture->pitch = static_cast<int32_t>(stride);
    if (format == QN_FRAME_YUV420) {
        const int64_t pw = padded ? roundUp16(w) : w;
        const int64_t ph = padded ? roundUp16(h) : h;
        m_picture->packed = nullptr;
        m_picture->planeY = data;
        m_picture->planeU = data + pw * ph;
        m_picture->planeV = data + pw * ph * 5 / 4;
    } else {
        m_picture->packed = data;
        m_picture->planeY = m_picture->planeU = m_picture->planeV = nullptr;
    }
    m_picture->conversionType = kDefaultConversionType;
    m_picture->range = kDefaultRange;
    ownsData = 1;
    return 0;
}

bool QN_AudioFrame::allocateAudio(uint32_t count)
{
    freeData();
    data = static_cast<uint8_t*>(malloc(static_cast<size_t>(count) * sizeof(float) + (count == 0 ? 1 : 0)));
    if (!data)
        return false;
    size = count;
    ownsData = 1;
    return true;
}
