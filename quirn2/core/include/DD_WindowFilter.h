/* Video display filter: the receiver of a preview switch that shows the
 * pictures in a window. Samples arriving on streaming threads are only
 * stored; refresh, called from the front end's thread, draws them. */
#ifndef DD_WINDOWFILTER_H
#define DD_WINDOWFILTER_H

#include <atomic>

#include "DD_View.h"
#include "IFK_ComponentFactory.h"
#include "IFK_OutputSession.h"

class DD_WindowFilter final : public IFK_OutputStream, public IFK_SampleReceiver
{
public:
    /* Count 0; *result is the lock's creation result. */
    DD_WindowFilter(IFK_ComponentFactory* factory, IFK_SamplePool* pool, OS_Error* result);

    /* IUnknown and the output-stream and graph-element ids give the
     * filter, the receiver id its receiver side. */
    OS_Error QueryInterface(const FK_GUID& iid, void** out) override;
    int32_t AddRef() override;
    int32_t Release() override;
    OS_Error GetInfo(IFK_Properties* info) override;
    OS_Error Start(int32_t passMode) override;
    OS_Error Stop() override;
    /* 0xF0012 for a format without the video interface, 0xF0008 for a
     * pixel format other than planar 4:2:0 and RGB24; a new size rebuilds
     * the view (1000 without a window and display, 1001 without a view). */
    OS_Error WriteFormat(IFK_MediaType* format) override;
    /* Stores the picture; always 0. */
    OS_Error WriteSample(IFK_MediaSample* sample) override;
    ~DD_WindowFilter() override;
    virtual OS_Error draw();
    OS_Error Receive(IFK_MediaSample* sample) override { return WriteSample(sample); }

    /* Draws a pending picture or redraws the last one; the rectangle is
     * not used. */
    OS_Error refresh(int32_t left, int32_t top, int32_t right, int32_t bottom);
    void setDisplayMode(int32_t received, int32_t freeze);
    OS_Error createView();

    /* Set by the engine after construction (0: the filter makes its own
     * top-level window when a format arrives). */
    void setWindow(uintptr_t window) { m_window = window; }
    uintptr_t getWindow() const { return m_window; }
    bool ownsWindow() const { return m_ownWindow; }
    int32_t getWidth() const { return m_width; }
    int32_t getHeight() const { return m_height; }
    /* Polled by the session without the lock. */
    int32_t isFirstPictureReceived() const { return m_firstPictureReceived.load(); }
    const DD_View* view() const { return m_view; }

private:
    std::atomic<int32_t> m_refCount{0};
    IFK_SamplePool* m_pool = nullptr;
    IFK_Lock* m_lock = nullptr; /* guards the held sample, pending, started and the view's use */
    IFK_MediaSample* m_held = nullptr;
    uint8_t m_pending = 0;
    uintptr_t m_window = 0;
    bool m_ownWindow = false;
    DD_View* m_view = nullptr;
    int32_t m_width = 0, m_height = 0, m_stride = 0, m_planeRows = 0, m_pixelFormat = 0;
    bool m_started = false;
    bool m_viewReady = false;
    std::atomic<int32_t> m_firstPictureReceived{0};
    int32_t m_framesToWait = 1;
    int32_t m_frameCount = 0;
    bool m_freezeAfterFirst = false;
};

#endif /* DD_WINDOWFILTER_H */
