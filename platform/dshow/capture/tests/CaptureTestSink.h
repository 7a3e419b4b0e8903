// A renderer for the capture tests: keeps every buffer it receives with
// its times, so a capture can be compared with what ffmpeg makes.
#pragma once

#include "DS_Capture.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace captest {

struct Buffer {
    std::string bytes;
    ds::REFERENCE_TIME start = 0, stop = 0;
    int64_t mediaStart = -1, mediaStop = -1;
};

class SinkFilter : public ds::DS_Filter {
public:
    class Pin : public ds::DS_InputPin {
    public:
        Pin(SinkFilter* f) : DS_InputPin(f, "In"), m_f(f) {}
        ds::HRESULT QueryAccept(const ds::AM_MEDIA_TYPE* mt) override
        {
            return !mt || m_f->major == ds::GUID_NULL || mt->majortype == m_f->major ? ds::S_OK : ds::S_FALSE;
        }
        ds::HRESULT Receive(ds::DS_MediaSample* s) override
        {
            Buffer b;
            uint8_t* p = nullptr;
            s->GetPointer(&p);
            b.bytes.assign(reinterpret_cast<char*>(p), static_cast<size_t>(s->GetActualDataLength()));
            s->GetTime(&b.start, &b.stop);
            s->GetMediaTime(&b.mediaStart, &b.mediaStop);
            std::lock_guard<std::mutex> g(m_f->lock);
            m_f->buffers.push_back(std::move(b));
            m_f->cond.notify_all();
            return ds::S_OK;
        }
        ds::HRESULT EndOfStream() override
        {
            std::lock_guard<std::mutex> g(m_f->lock);
            m_f->ended = true;
            m_f->cond.notify_all();
            return ds::S_OK;
        }

    private:
        SinkFilter* m_f;
    };

    explicit SinkFilter(const ds::GUID& majorType = ds::GUID_NULL) : DS_Filter("Test Sink"), major(majorType)
    {
        addPin(new Pin(this));
    }
    ds::DS_Pin* input() { return m_pins[0]; }
    /* Waits until n buffers arrived or the time is up; the count then. */
    size_t waitFor(size_t n, int seconds)
    {
        std::unique_lock<std::mutex> g(lock);
        cond.wait_for(g, std::chrono::seconds(seconds), [&] { return buffers.size() >= n || ended; });
        return buffers.size();
    }
    std::vector<Buffer> take()
    {
        std::lock_guard<std::mutex> g(lock);
        return buffers;
    }
    /* All bytes in arrival order. */
    std::string joined()
    {
        std::lock_guard<std::mutex> g(lock);
        std::string all;
        for (const Buffer& b : buffers)
            all += b.bytes;
        return all;
    }

    ds::GUID major;
    std::mutex lock; /* guards buffers, ended */
    std::condition_variable cond;
    std::vector<Buffer> buffers;
    bool ended = false;
};

/* A test's own reference to a new sink, given back at the end of its scope
 * (a graph the sink joined keeps its own). */
class SinkRef {
public:
    explicit SinkRef(const ds::GUID& majorType = ds::GUID_NULL) : m_p(new SinkFilter(majorType)) {}
    SinkRef(const SinkRef&) = delete;
    SinkRef& operator=(const SinkRef&) = delete;
    ~SinkRef() { m_p->Release(); }
    operator SinkFilter*() const { return m_p; }
    SinkFilter* operator->() const { return m_p; }

private:
    SinkFilter* m_p;
};

/* The output pin of a filter (no reference kept). */
inline ds::DS_Pin* outputPin(ds::DS_Filter* f)
{
    ds::DS_Pin* p = f->findPin(ds::PINDIR_OUTPUT);
    if (p)
        p->Release();
    return p;
}

inline ds::DS_Pin* inputPin(ds::DS_Filter* f)
{
    ds::DS_Pin* p = f->findPin(ds::PINDIR_INPUT);
    if (p)
        p->Release();
    return p;
}

/* The named device of a category, or a device with an empty name. */
inline ds::DS_CaptureDevice findDevice(ds::DS_DeviceCategory c, const std::string& name)
{
    for (const ds::DS_CaptureDevice& d : ds::DS_ListCaptureDevices(c))
        if (d.friendlyName == name)
            return d;
    return ds::DS_CaptureDevice{};
}

} // namespace captest
