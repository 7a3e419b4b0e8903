/* Small fixtures shared by the video transform tests. */
#ifndef TX_TESTHELPERS_H
#define TX_TESTHELPERS_H

#include <cstring>
#include <vector>

#include "CFK_MediaSample.h"
#include "CFK_MediaTypes.h"
#include "CFK_Properties.h"
#include "IFK_Filter.h"

namespace txtest {

/* Keeps a copy of every sample it receives. */
/* Answers the stop signal, once stopAfter samples have come, when
 * stopAfter is set. */
class Collector : public IFK_SampleReceiver, public IFK_StopSignal
{
public:
    struct Got
    {
        // Not referenced, so use it only to compare identity; the data below is a copy that stays
        // valid.
        IFK_MediaSample* sample;
        int64_t time;
        uint32_t flags;
        int32_t attributes[4];
        std::vector<uint8_t> data;
    };
    OS_Error QueryInterface(const FK_GUID& iid, void** out) override
    {
        // AddRef comes with the pointer handed out, and the cast picks the right base of the two.
        if (stopAfter >= 0 && FK_IsEqualGUID(iid, IID_IFK_StopSignal)) {
            AddRef();
            *out = static_cast<IFK_StopSignal*>(this);
            return 0;
        }
        *out = nullptr;
        return FK_E_NOINTERFACE;
    }
    int32_t AddRef() override { return ++refs; }
    // Counts without ever deleting, because the collector is a plain member of the rig. After a
    // test, refs shows whether a filter gave back what it took.
    int32_t Release() override { return --refs; }
    int isStopRequested() override { return got.size() >= static_cast<size_t>(stopAfter) ? 1 : 0; }
    OS_Error Receive(IFK_MediaSample* s) override
    {
        Got g;
        g.sample = s;
        g.time = s->getTime();
        g.flags = static_cast<uint32_t>(s->getAttribute(0));
        for (int i = 0; i < 4; ++i)
            g.attributes[i] = s->getAttribute(i);
        const uint8_t* d = static_cast<const uint8_t*>(s->getData());
        if (d)
            g.data.assign(d, d + s->getSize());
        // Stored whatever the answer is, so a test of a failing receiver still sees the sample.
        // Nothing is locked here: deliver and read on one thread.
        got.push_back(g);
        return answer;
    }
    int32_t refs = 0;
    OS_Error answer = 0;
    int stopAfter = -1;
    std::vector<Got> got;
};

// Comes with one reference, which Rig::connect gives up. A negative stride is how the scale test
// marks a picture stored bottom row first.
inline CFK_VideoMediaType* video(int32_t w, int32_t h, int32_t pf, int32_t stride, int32_t planeHeight = 0,
                                 double fps = 25.0)
{
    CFK_VideoMediaType* t = new CFK_VideoMediaType();
    t->AddRef();
    t->setWidth(w);
    t->setHeight(h);
    t->setPixelFormat(pf);
    t->setStride(stride);
    t->setPlaneHeight(planeHeight);
    t->setFrameRate(fps);
    t->setTimeScale(1000);
    return t;
}

inline CFK_MediaSample* sample(const std::vector<uint8_t>& bytes, int64_t time = 0)
{
    CFK_MediaSample* s = CFK_MediaSample::Create(static_cast<uint32_t>(bytes.size()));
    s->AddRef();
    // An empty vector may have a null data pointer, which memcpy must not be given even for 0
    // bytes.
    if (!bytes.empty())
        memcpy(s->getData(), bytes.data(), bytes.size());
    s->setTime(time);
    return s;
}

/* A filter wired to a collector and a fresh pool, released at the end. */
template <class F> struct Rig
{
    // Takes a filter fresh from new and holds the reference that keeps it alive; the caller must
    // not delete it.
    explicit Rig(F* f) : filter(f)
    {
        filter->AddRef();
        pool = new CFK_SamplePool();
        pool->AddRef();
        filter->SetAllocator(pool);
        filter->SetOutput(&out);
    }
    ~Rig()
    {
        // Detaches the collector while it still exists, since members are destroyed only after
        // this body.
        filter->SetOutput(nullptr);
        filter->Release();
        pool->Release();
        if (format)
            format->Release();
    }
    /* TransformFormat on a video type (released with the rig). */
    OS_Error connect(CFK_VideoMediaType* input)
    {
        IFK_MediaType* o = nullptr;
        const OS_Error err = filter->TransformFormat(input, &o);
        // The caller's reference is used up even when the filter refuses the type, so the type
        // must not be touched after connect unless another reference is held.
        input->Release();
        if (err == 0) {
            // A second successful connect replaces the earlier format; a failed one leaves it in
            // place.
            if (format)
                format->Release();
            format = o;
        }
        return err;
    }
    IFK_VideoMediaType* outVideo()
    {
        // Needs a successful connect first, as format is null until then. The pointer returned is
        // good until the next successful connect or the end of the rig.
        void* v = nullptr;
        format->QueryInterface(IID_IFK_VideoMediaType, &v);
        auto* video = static_cast<IFK_VideoMediaType*>(v);
        video->Release(); /* the format keeps it alive */
        return video;
    }
    OS_Error push(const std::vector<uint8_t>& bytes, int64_t time = 0, uint32_t flags = 0)
    {
        CFK_MediaSample* s = sample(bytes, time);
        if (flags)
            s->setFlags(flags, 1);
        const OS_Error err = filter->ProcessSample(s);
        // Drops the test's own reference; a filter that wants the sample beyond the call has to
        // hold one itself.
        s->Release();
        return err;
    }
    F* filter;
    CFK_SamplePool* pool;
    Collector out;
    IFK_MediaType* format = nullptr;
};

} // namespace txtest

#endif /* TX_TESTHELPERS_H */
