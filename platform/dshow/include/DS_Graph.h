/* The playback graph over FFmpeg's libraries: filters with pins, a graph
 * manager that renders a file (libavformat source, libavcodec decoders),
 * connects pins, runs, seeks and reports events. Filters of the programs
 * (grabbers, renderers) derive from DS_Filter with DS_InputPin and
 * DS_OutputPin. Objects are reference-counted: AddRef/Release. */
#pragma once

#include "DS_Types.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

struct AVFormatContext;

namespace ds {

class DS_Filter;
class DS_Graph;
class DS_ReferenceClock;

/* What a source did to a file's time stamps in its last run. */
struct DS_TimeRepairs {
    /* PES whose damaged time stamps were put back on their stream's line. */
    int64_t damagedTimestamps = 0;
    /* The recordings a file joined end to end holds, each going on after
     * the one before; 0 for one recording. */
    int64_t joinedRecordings = 0;
    /* Repeated packets left out. */
    int64_t repeatedPackets = 0;
    /* PES of the video and of the sound played whose bytes the recording
     * lost or marked in error (a transport stream's) or cut (a program
     * stream's), in the part of the file the run read. */
    int64_t damagedVideo = 0;
    int64_t damagedAudio = 0;
    /* What the decoders alone found damaged, the packets whole: pictures
     * and sound frames they had to repair or could not read.
     * Not counted across a seam of the time line (a join, a hole) or where
     * a run begins, until a stream decodes cleanly again, nor in the last
     * stretch of a stream, which a file cut short leaves unfinished. */
    int64_t decoderDamagedVideo = 0;
    int64_t decoderDamagedAudio = 0;
    /* Where the file holds nothing (reception dropouts, kept as pauses):
     * from and to, seconds on its time line, in file order. */
    std::vector<std::pair<double, double>> holes;
};

class DS_Unknown {
public:
    virtual ~DS_Unknown() = default;
    /* Both return the new count. */
    unsigned long AddRef() { return ++m_refs; }
    unsigned long Release()
    {
        const unsigned long left = --m_refs;
        if (left == 0)
            delete this;
        return left;
    }
    /* The object's interface of that id (a view of this object, valid while
     * a reference is held; no reference added), or E_NOINTERFACE. */
    virtual HRESULT QueryInterface(const GUID& iid, void** object)
    {
        (void)iid;
        if (object)
            *object = nullptr;
        return object ? E_NOINTERFACE : E_POINTER;
    }

private:
    std::atomic<unsigned long> m_refs{1};
};

/* One buffer travelling through the graph; times are stream times relative
 * to the last segment start. */
class DS_MediaSample : public DS_Unknown {
public:
    DS_MediaSample(size_t size) : m_data(size) {}
    HRESULT GetPointer(uint8_t** data)
    {
        if (!data)
            return E_POINTER;
        *data = m_data.data();
        return S_OK;
    }
    long GetSize() const { return static_cast<long>(m_data.size()); }
    long GetActualDataLength() const { return m_length; }
    HRESULT SetActualDataLength(long n)
    {
        if (n < 0 || static_cast<size_t>(n) > m_data.size())
            return E_INVALIDARG;
        m_length = n;
        return S_OK;
    }
    /* S_OK with both times, VFW_E_SAMPLE_TIME_NOT_SET (0x80040249) without. */
    HRESULT GetTime(REFERENCE_TIME* start, REFERENCE_TIME* stop) const;
    void SetTime(REFERENCE_TIME start, REFERENCE_TIME stop)
    {
        m_start = start;
        m_stop = stop;
        m_hasTime = true;
    }
    /* Media times (sample or frame positions), set by capture filters. */
    HRESULT GetMediaTime(int64_t* start, int64_t* stop) const
    {
        if (!m_hasMediaTime)
            return static_cast<HRESULT>(0x80040251); /* VFW_E_MEDIA_TIME_NOT_SET */
        if (start)
            *start = m_mediaStart;
        if (stop)
            *stop = m_mediaStop;
        return S_OK;
    }
    void SetMediaTime(int64_t start, int64_t stop)
    {
        m_mediaStart = start;
        m_mediaStop = stop;
        m_hasMediaTime = true;
    }
    bool IsDiscontinuity() const { return m_discontinuity; }
    void SetDiscontinuity(bool d) { m_discontinuity = d; }
    std::vector<uint8_t>& buffer() { return m_data; }

private:
    std::vector<uint8_t> m_data;
    long m_length = 0;
    REFERENCE_TIME m_start = 0, m_stop = 0;
    bool m_hasTime = false;
    int64_t m_mediaStart = 0, m_mediaStop = 0;
    bool m_hasMediaTime = false;
    bool m_discontinuity = false;
};

class DS_Pin : public DS_Unknown {
public:
    DS_Pin(DS_Filter* owner, PIN_DIRECTION dir, std::string name) : m_owner(owner), m_dir(dir), m_name(std::move(name)) {}
    ~DS_Pin() override;
    PIN_DIRECTION direction() const { return m_dir; }
    const std::string& name() const { return m_name; }
    DS_Filter* filter() const { return m_owner; } /* no reference */
    /* The connected pin with a reference added, or VFW_E_NOT_CONNECTED. */
    HRESULT ConnectedTo(DS_Pin** pin);
    /* The connection's type (copied; caller frees), or VFW_E_NOT_CONNECTED. */
    HRESULT ConnectionMediaType(AM_MEDIA_TYPE* mt);
    /* Breaks this side of the connection; S_FALSE when not connected. */
    HRESULT Disconnect();
    bool isConnected();

    /* Output pins: the types offered, in order of preference. */
    virtual std::vector<AM_MEDIA_TYPE> mediaTypes() { return {}; }
    /* Input pins: S_OK when the type is acceptable. */
    virtual HRESULT QueryAccept(const AM_MEDIA_TYPE*) { return S_OK; }
    /* Called on both pins once a connection is made, with the type. */
    virtual HRESULT CompleteConnect(DS_Pin*, const AM_MEDIA_TYPE*) { return S_OK; }
    virtual void BreakConnect() {}

    /* Streaming, input pins. */
    virtual HRESULT Receive(DS_MediaSample*) { return S_OK; }
    virtual HRESULT EndOfStream() { return S_OK; }
    virtual HRESULT NewSegment(REFERENCE_TIME, REFERENCE_TIME, double) { return S_OK; }
    virtual HRESULT BeginFlush() { return S_OK; }
    virtual HRESULT EndFlush() { return S_OK; }

    /* Output pins: pass a sample, end of stream or segment downstream. */
    HRESULT Deliver(DS_MediaSample* sample);
    HRESULT DeliverEndOfStream();
    HRESULT DeliverNewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate);

    /* Makes the connection after the type was agreed (graph only). */
    void setConnection(DS_Pin* peer, const AM_MEDIA_TYPE* mt);

protected:
    DS_Filter* m_owner;
    PIN_DIRECTION m_dir;
    std::string m_name;
    std::mutex m_lock; /* guards m_peer, m_type */
    DS_Pin* m_peer = nullptr;
    AM_MEDIA_TYPE m_type{};
};

/* Optional behaviours a filter reports to the graph manager. */
enum DS_FilterTraits : uint32_t {
    DS_TRAIT_BASIC_AUDIO = 1,  /* an audio renderer */
    DS_TRAIT_VIDEO_WINDOW = 2, /* a video renderer */
    DS_TRAIT_DV_DECODER = 4,   /* resolution set by putDisplay */
    DS_TRAIT_SEEKING = 8,      /* answers duration */
    DS_TRAIT_SWITCHER = 16,
};

class DS_Filter : public DS_Unknown {
public:
    explicit DS_Filter(std::string objectName) : m_objectName(std::move(objectName)) {}
    ~DS_Filter() override;
    const std::string& name() const { return m_name; }
    const std::string& objectName() const { return m_objectName; }
    DS_Graph* graph() const { return m_graph; }
    virtual uint32_t traits() const { return 0; }
    /* The pins, in order, with references added (caller releases). */
    std::vector<DS_Pin*> EnumPins();
    /* The first pin of the direction, reference added, or null. */
    DS_Pin* findPin(PIN_DIRECTION dir);

    virtual HRESULT Run(REFERENCE_TIME start);
    virtual HRESULT Pause();
    virtual HRESULT Stop();
    FILTER_STATE state() const { return m_state.load(); }
    /* Duration of the media this filter renders, 100 ns; E_NOTIMPL when unknown. */
    virtual HRESULT GetDuration(REFERENCE_TIME* d);
    /* DV decoders: the display resolution code (1000 full). */
    virtual HRESULT putDisplay(int) { return E_NOTIMPL; }
    /* Video decoders hand their pictures on upright, as players show them;
     * one warning when the stream asks for a display transform they are not
     * given (a mirror, an angle that is not a multiple of 90 degrees), else
     * empty. */
    virtual std::string displayWarning() const { return std::string(); }
    /* Sources and their decoders: the stream's duration is the demuxer's
     * estimate from the bit rate, the file declaring none. */
    virtual bool durationEstimated() const { return false; }
    /* Sources: what they did to the file's time stamps in the last run. */
    virtual DS_TimeRepairs timeRepairs() const { return DS_TimeRepairs(); }
    /* Decoders of a file's stream: the file as its source reads it, and
     * the stream's index in it; null (and -1) for other filters. */
    virtual const AVFormatContext* sourceFile(int* stream) const
    {
        *stream = -1;
        return nullptr;
    }
    /* The file's streams it decodes as one: the stream of sourceFile
     * first, then those that go on with it (a stream moved to another PID
     * of a transport stream); empty for other filters. */
    virtual std::vector<int> sourceContinuations() const { return {}; }
    /* IBaseFilter::JoinFilterGraph: the graph calls it when the filter is
     * added (a failure refuses the filter) and with null when removed. */
    virtual HRESULT JoinFilterGraph(DS_Graph* graph, const char* name)
    {
        joinGraph(graph, name ? name : "");
        return S_OK;
    }
    /* IMediaFilter sync source: the clock the filter stamps and paces by. */
    virtual HRESULT SetSyncSource(DS_ReferenceClock* clock);
    /* The filter's clock with a reference added (null when none); S_OK. */
    virtual HRESULT GetSyncSource(DS_ReferenceClock** clock);

    /* Graph only. */
    void joinGraph(DS_Graph* graph, const std::string& name)
    {
        m_graph = graph;
        m_name = name;
    }

protected:
    void addPin(DS_Pin* pin) { m_pins.push_back(pin); }
    std::vector<DS_Pin*> m_pins; /* owned references; fixed after construction */
    std::string m_objectName;
    std::string m_name;
    DS_Graph* m_graph = nullptr;
    std::atomic<FILTER_STATE> m_state{State_Stopped};
    std::mutex m_syncLock; /* guards m_syncSource */
    DS_ReferenceClock* m_syncSource = nullptr;
};

class DS_InputPin : public DS_Pin {
public:
    DS_InputPin(DS_Filter* owner, std::string name) : DS_Pin(owner, PINDIR_INPUT, std::move(name)) {}
};
class DS_OutputPin : public DS_Pin {
public:
    DS_OutputPin(DS_Filter* owner, std::string name) : DS_Pin(owner, PINDIR_OUTPUT, std::move(name)) {}
};

/* A reference clock whose time never goes back. Subclasses give the
 * private time; GetTime keeps the largest time handed out so far. */
class DS_ReferenceClock : public DS_Unknown {
public:
    HRESULT GetTime(REFERENCE_TIME* t);
    virtual REFERENCE_TIME GetPrivateTime();

private:
    std::mutex m_lock; /* guards m_last */
    REFERENCE_TIME m_last = 0;
};

/* Renderer behaviour shared by the graph's renderers and the programs'
 * null renderers: waits, while the graph runs with a clock, until the
 * clock's time since Run reaches the sample; reports end of stream. */
class DS_RenderWait {
public:
    /* false when the wait ended because the filter stopped. */
    static bool waitForSample(DS_Filter* filter, REFERENCE_TIME sampleStart);
    static void reportEndOfStream(DS_Filter* filter);
};

class DS_Graph : public DS_Unknown {
public:
    DS_Graph();
    ~DS_Graph() override;

    /* IGraphBuilder / IFilterGraph. */
    HRESULT AddFilter(DS_Filter* filter, const char* name);
    HRESULT RemoveFilter(DS_Filter* filter);
    std::vector<DS_Filter*> EnumFilters(); /* references added */
    HRESULT FindFilterByName(const char* name, DS_Filter** filter);
    HRESULT Connect(DS_Pin* out, DS_Pin* in);
    HRESULT ConnectDirect(DS_Pin* out, DS_Pin* in, const AM_MEDIA_TYPE* mt);
    HRESULT Disconnect(DS_Pin* pin);
    HRESULT RenderFile(const char* utf8Name, const char* playList);

    /* IMediaFilter / IMediaControl. */
    HRESULT SetSyncSource(DS_ReferenceClock* clock);
    DS_ReferenceClock* syncSource();
    HRESULT Run();
    HRESULT Pause();
    HRESULT Stop();
    HRESULT GetState(long timeoutMs, FILTER_STATE* state);
    /* The clock time at Run (the stream time base), 0 without a clock. */
    REFERENCE_TIME runStart() const { return m_runStart.load(); }

    /* IMediaEvent. */
    HRESULT GetEvent(long* code, intptr_t* p1, intptr_t* p2, long timeoutMs);
    HRESULT FreeEventParams(long, intptr_t, intptr_t) { return S_OK; }
    HRESULT WaitForCompletion(long timeoutMs, long* code);
    void notify(long code, intptr_t p1, intptr_t p2);

    /* IMediaSeeking (media time, 100 ns). */
    HRESULT SetTimeFormat(const GUID* format);
    HRESULT GetDuration(REFERENCE_TIME* d);
    /* The duration of the stream that feeds the renderer (its own when the
     * file declares one), else the file's. */
    HRESULT GetStreamDuration(DS_Filter* renderer, REFERENCE_TIME* d);
    HRESULT CheckCapabilities(uint32_t* caps);
    HRESULT GetCapabilities(uint32_t* caps);
    HRESULT SetPositions(REFERENCE_TIME* current, uint32_t currentFlags, REFERENCE_TIME* stop, uint32_t stopFlags);
    HRESULT GetCurrentPosition(REFERENCE_TIME* t);
    HRESULT SetRate(double rate);
    /* The most that any one of its filters did to its file's time stamps in
     * the last run. */
    DS_TimeRepairs timeRepairs();

    /* The running-object table is a log line; returns a nonzero registration. */
    HRESULT AddToRot(uint32_t* registration);
    HRESULT RemoveFromRot(uint32_t registration);

    /* Renderers report end of stream; EC_COMPLETE once every one did. */
    void rendererEnded(DS_Filter* renderer);
    /* Test-only: treat the named codec as having no decoder. */
    static void testSetUndecodable(const char* codecName);
    /* Test-only: post EC_ERRORABORT. */
    void testErrorAbort(HRESULT hr) { notify(EC_ERRORABORT, hr, 0); }
    /* Test-only: video decoders offer only this subtype (GUID_NULL: all). */
    static void testSetVideoOutputOnly(const GUID& subtype);

private:
    HRESULT tryConnect(DS_Pin* out, DS_Pin* in, const AM_MEDIA_TYPE* mt);
    bool isRenderer(DS_Filter* f);
    std::string uniqueName(const std::string& want);

    std::recursive_mutex m_lock; /* guards m_filters and states */
    std::vector<DS_Filter*> m_filters;
    std::mutex m_clockLock; /* guards m_clock; never held while calling out */
    DS_ReferenceClock* m_clock = nullptr;
    std::atomic<size_t> m_renderers{0}; /* connected renderers when the graph last ran */
    FILTER_STATE m_state = State_Stopped;
    std::atomic<REFERENCE_TIME> m_runStart{0};

    std::mutex m_eventLock; /* guards the event queue and completion */
    std::condition_variable m_eventCond;
    struct Event {
        long code;
        intptr_t p1, p2;
    };
    std::vector<Event> m_events;
    long m_completion = 0;
    std::vector<DS_Filter*> m_ended; /* renderers at end of stream, no references */
};

/* The platform's system null renderer: accepts any type, discards samples. */
DS_Filter* DS_CreateNullRenderer();
/* The platform's colour space converter ("Color Space Converter"): RGB32,
 * RGB565, RGB555, YUY2, UYVY, YVYU or I420 in, RGB24 out. */
DS_Filter* DS_CreateColourConverter();

} // namespace ds
