/* Video display filter. The window a front end hands over belongs to its
 * toolkit: the filter draws into it but never maps or destroys it; only a
 * window the filter made itself is shown and destroyed here. */
#include "DD_WindowFilter.h"

#include <stdlib.h>
#include <string.h>

#include "FK_Results.h"
#include "IFK_MediaType.h"
#include "OS_Log.h"
#include "QN_LockScope.h"

DD_WindowFilter::DD_WindowFilter(IFK_ComponentFactory* factory, IFK_SamplePool* pool, OS_Error* result)
    : m_pool(pool)
{
    if (m_pool)
        m_pool->AddRef();
    void* lock = nullptr;
    OS_Error err = factory ? factory->createInstance(CLSID_CFK_Lock, &lock) : OS_ERR_NULL_POINTER;
    if (err == 0)
        m_lock = static_cast<IFK_Lock*>(lock);
    if (result)
        *result = err;
}

DD_WindowFilter::~DD_WindowFilter()
{
    if (m_view) {
        DD_DestroyView(m_view);
        free(m_view);
        m_view = nullptr;
    }
    if (m_ownWindow && m_window)
        DDP_DestroyWindow(m_window);
    FK_SafeRelease(m_held);
    FK_SafeRelease(m_lock);
    FK_SafeRelease(m_pool);
}

OS_Error DD_WindowFilter::QueryInterface(const FK_GUID& iid, void** out)
{
    if (!out)
        return OS_ERR_NULL_POINTER;
    if (FK_IsEqualGUID(iid, IID_IUnknown) || FK_IsEqualGUID(iid, IID_IFK_OutputStream) ||
        FK_IsEqualGUID(iid, IID_IFK_GraphElement)) {
        AddRef();
        *out = static_cast<IFK_OutputStream*>(this);
        return 0;
    }
    if (FK_IsEqualGUID(iid, IID_IFK_SampleReceiver)) {
        AddRef();
        *out = static_cast<IFK_SampleReceiver*>(this);
        return 0;
    }
    *out = nullptr;
    return FK_E_NOINTERFACE;
}

int32_t DD_WindowFilter::AddRef() { return ++m_refCount; }

int32_t DD_WindowFilter::Release()
{
    const int32_t n = --m_refCount;
    if (n == 0)
        delete this;
    return n;
}

OS_Error DD_WindowFilter::GetInfo(IFK_Properties* info)
{
    if (!info)
        return OS_ERR_NULL_POINTER;
    OS_Error err = info->setString("filterName", "DD_WindowFilter");
    if (err == 0)
        err = info->setString("filterDescription", "Video display filter");
    return err;
}

OS_Error DD_WindowFilter::Start(int32_t)
{
    QN_LockScope guard(m_lock);
    m_started = true;
    return 0;
}

OS_Error DD_WindowFilter::Stop()
{
    QN_LockScope guard(m_lock);
    m_started = false;
    return 0;
}

OS_Error DD_WindowFilter::WriteFormat(IFK_MediaType* format)
{
    /* 1 */
    m_firstPictureReceived.store(0);
    m_pending = 0;
    m_frameCount = 0;
    /* 2 */
    if (!format)
        return OS_ERR_NULL_POINTER;
    void* object = nullptr;
    if (format->QueryInterface(IID_IFK_VideoMediaType, &object) != 0 || !object)
        return FK_ERR_NO_VIDEO_INTERFACE;
    IFK_VideoMediaType* video = static_cast<IFK_VideoMediaType*>(object);
    const int32_t pixelFormat = video->getPixelFormat();
    const int32_t width = video->getWidth(), height = video->getHeight();
    const int32_t stride = video->getStride(), planeRows = video->getPlaneHeight();
    video->Release();
    if (pixelFormat != FK_PIXEL_YUV420 && pixelFormat != FK_PIXEL_RGB24)
        return FK_ERR_PIXEL_FORMAT;
    /* 3 */
    const bool same = m_view && width == m_width && height == m_height && stride == m_stride &&
                      planeRows == m_planeRows;
    m_pixelFormat = pixelFormat;
    if (same)
        return 0;
    m_width = width;
    m_height = height;
    m_stride = stride;
    m_planeRows = planeRows;
    /* 4 */
    return createView();
}

OS_Error DD_WindowFilter::createView()
{
    m_viewReady = false;
    if (m_view) {
        DD_DestroyView(m_view);
        free(m_view);
        m_view = nullptr;
    }
    if (!m_window) {
        uintptr_t made = 0;
        if (DDP_CreateWindow("Blah!", 180, 50, m_width + 10, m_height + 29, &made) != 0)
            return OS_ERR_INTERNAL;
        m_window = made;
        m_ownWindow = true;
    }
    m_view = DD_CreateView(m_window, m_width, m_height);
    if (!m_view)
        return OS_ERR_OUT_OF_MEMORY;
    /* A window given by the engine is a pane that its program sizes: the
     * picture is stretched to fit it. Our own window is made to the
     * picture's size and shows it as it is. */
    if (!m_ownWindow && m_view->blitter)
        m_view->blitter->setFitToWindow(true);
    if (m_ownWindow)
        DDP_ShowWindow(m_window);
    m_viewReady = true;
    return 0;
}

OS_Error DD_WindowFilter::WriteSample(IFK_MediaSample* sample)
{
    QN_LockScope guard(m_lock);
    /* 1 */
    if (!sample || !m_started || !m_viewReady || (m_freezeAfterFirst && m_firstPictureReceived.load()))
        return 0;
    /* 2 */
    if (!sample->getData() || sample->testFlags(FK_SAMPLE_END_OF_STREAM)) {
        m_frameCount = m_framesToWait;
    } else if (!sample->testFlags(FK_SAMPLE_LENT)) {
        /* 3 */
        sample->AddRef();
        FK_SafeRelease(m_held);
        m_held = sample;
        m_pending = 1;
    } else if (!m_pending && m_pool) {
        /* 4: the lent data must be copied before the call returns. */
        IFK_MediaSample* copy = nullptr;
        if (m_pool->getSample(sample->getSize(), &copy) == 0 && copy) {
            sample->copyAttributesTo(copy);
            copy->setFlags(FK_SAMPLE_LENT | FK_SAMPLE_LENT_COPY, 0);
            copy->setTime(sample->getTime());
            if (copy->getData() && copy->getSize() >= sample->getSize())
                memcpy(copy->getData(), sample->getData(), sample->getSize());
            FK_SafeRelease(m_held);
            m_held = copy;
            m_pending = 1;
        }
    }
    /* 5 */
    if (!m_firstPictureReceived.load()) {
        if (m_frameCount < m_framesToWait)
            ++m_frameCount;
        if (m_frameCount >= m_framesToWait) {
            m_firstPictureReceived.store(1);
            OS_LogInfo("DD_WindowFilter", __FILE__, __LINE__, "received first sample.");
        }
    }
    return 0;
}

OS_Error DD_WindowFilter::draw()
{
    if (!m_held || m_held->testFlags(FK_SAMPLE_END_OF_STREAM) || !m_view)
        return 0;
    uint8_t* data = static_cast<uint8_t*>(m_held->getData());
    if (!data)
        return 0;
    const int32_t stride = m_stride < 0 ? -m_stride : m_stride;
    const int flip = m_stride < 0 ? 1 : 0;
    UT_PaddedPicture picture;
    picture.owning = 0;
    picture.width = m_width;
    picture.height = m_height;
    picture.pitch = stride;
    if (m_pixelFormat == FK_PIXEL_YUV420) {
        const size_t need = static_cast<size_t>(stride) * m_planeRows * 3 / 2;
        if (m_held->getSize() < need || stride < m_width || m_planeRows < m_height)
            return 0;
        picture.format = UT_PICTURE_YUV420;
        picture.planeY = data;
        picture.planeU = data + static_cast<size_t>(stride) * m_planeRows;
        picture.planeV = data + static_cast<size_t>(stride) * m_planeRows * 5 / 4;
        DD_DrawPictureConverted(&picture, m_view, flip);
    } else {
        if (m_held->getSize() < static_cast<size_t>(stride) * m_height || stride < m_width * 3)
            return 0;
        picture.format = UT_PICTURE_RGB24;
        picture.packed = data;
        DD_DrawPicture(&picture, m_view, flip);
    }
    return 0;
}

OS_Error DD_WindowFilter::refresh(int32_t, int32_t, int32_t, int32_t)
{
    QN_LockScope guard(m_lock);
    if (!m_held || !m_view || !m_window)
        return 0;
    if (m_pending) {
        m_pending = 0;
        draw();
    } else if (m_firstPictureReceived.load()) {
        DD_RedrawView(m_view);
    }
    return 0;
}

void DD_WindowFilter::setDisplayMode(int32_t received, int32_t freeze)
{
    QN_LockScope guard(m_lock);
    m_firstPictureReceived.store(received);
    m_freezeAfterFirst = freeze != 0;
    FK_SafeRelease(m_held);
    m_pending = 0;
    m_frameCount = 0;
}
