/* The graph manager: filters, connections, rendering a file, state,
 * events and seeking. */
#include "DS_DecoderFilter.h"

#include "AV_StreamReport.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <set>
#include <thread>
#include <unistd.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace ds {

namespace {

// One lock serves every graph in the process, since the set it guards is shared by them all.
std::mutex g_testLock; /* guards g_undecodable */
// Codec names that RenderFile treats as having no decoder, compared with what avcodec_get_name
// returns. The set outlives any one graph, so names stay blocked until testSetUndecodable is
// called with null.
std::set<std::string> g_undecodable;

/* The platform's renderers: paced by the clock, ending the stream. */
class RendererPin : public DS_InputPin {
public:
    RendererPin(DS_Filter* owner, bool audio) : DS_InputPin(owner, "Input"), m_audio(audio) {}
    // The major type alone decides, whatever the subtype. A null type is refused with S_FALSE, and
    // tryConnect takes anything but S_OK as a refusal.
    HRESULT QueryAccept(const AM_MEDIA_TYPE* mt) override
    {
        return mt && mt->majortype == (m_audio ? MEDIATYPE_Audio : MEDIATYPE_Video) ? S_OK : S_FALSE;
    }
    // Holds the streaming thread until the sample is due, which is what paces the branch above it.
    // A sample for which GetTime does not return S_OK is taken at once. When the wait returns
    // false the sample is refused with S_FALSE instead of being counted as delivered.
    HRESULT Receive(DS_MediaSample* s) override
    {
        REFERENCE_TIME start = 0, stop = 0;
        if (s && s->GetTime(&start, &stop) == S_OK && !DS_RenderWait::waitForSample(m_owner, start))
            return S_FALSE;
        return S_OK;
    }
    HRESULT EndOfStream() override
    {
        DS_RenderWait::reportEndOfStream(m_owner);
        return S_OK;
    }

private:
    bool m_audio;
};

// A filter with a single input pin and no output. The lack of an output is what makes isRenderer
// count it and Stop halt it in its first pass.
class PlatformRenderer : public DS_Filter {
public:
    explicit PlatformRenderer(bool audio) : DS_Filter(audio ? "Audio Renderer" : "Video Renderer"), m_audio(audio)
    {
        addPin(new RendererPin(this, audio));
    }
    uint32_t traits() const override { return m_audio ? DS_TRAIT_BASIC_AUDIO : DS_TRAIT_VIDEO_WINDOW; }

private:
    bool m_audio;
};

// findPin hands back a counted reference, so it is given up at once; afterwards only the pointer's
// being null or not is looked at.
bool hasOutput(DS_Filter* f)
{
    DS_Pin* p = f->findPin(PINDIR_OUTPUT);
    if (p)
        p->Release();
    return p != nullptr;
}

} // namespace

// A name adds to the set and null empties it. RenderFile reads the set afresh for each stream, so
// a change affects later renders and leaves branches already built alone.
void DS_Graph::testSetUndecodable(const char* codecName)
{
    std::lock_guard<std::mutex> g(g_testLock);
    if (codecName)
        g_undecodable.insert(codecName);
    else
        g_undecodable.clear();
}

DS_Graph::DS_Graph() = default;

DS_Graph::~DS_Graph()
{
    Stop();
    // Every pin of every filter is disconnected before the first filter is released, so no filter
    // goes away while another is still connected to it.
    for (DS_Filter* f : m_filters) {
        for (DS_Pin* p : f->EnumPins()) {
            p->Disconnect();
            p->Release();
        }
    }
    /* Filters that leave may remove others they brought (a DV support
     * filter): they find the list already empty. */
    std::vector<DS_Filter*> leaving;
    leaving.swap(m_filters);
    for (DS_Filter* f : leaving) {
        f->JoinFilterGraph(nullptr, f->name().c_str());
        f->Release();
    }
    // Released last, because Stop and the leaving filters may still ask the graph for its clock.
    if (m_clock)
        m_clock->Release();
}

// Returns the wanted name if it is free, otherwise the first free one with a number after it: with
// "Video Renderer" and "Video Renderer 1" present, the next is "Video Renderer 2". The caller must
// hold m_lock until the filter is in the list, or two filters could get the same name.
std::string DS_Graph::uniqueName(const std::string& want)
{
    auto taken = [&](const std::string& n) {
        return std::any_of(m_filters.begin(), m_filters.end(), [&](DS_Filter* f) { return f->name() == n; });
    };
    if (!taken(want))
        return want;
    for (int i = 1;; ++i) {
        const std::string n = want + " " + std::to_string(i);
        if (!taken(n))
            return n;
    }
}

// The graph keeps one reference of its own, and callers still have to release theirs. A changed
// name gives VFW_S_DUPLICATE_NAME, which is a success code: test for a negative result, not for
// inequality with S_OK.
HRESULT DS_Graph::AddFilter(DS_Filter* filter, const char* name)
{
    if (!filter)
        return E_POINTER;
    std::lock_guard<std::recursive_mutex> g(m_lock);
    if (std::find(m_filters.begin(), m_filters.end(), filter) != m_filters.end())
        return VFW_E_WRONG_STATE;
    const std::string want = name ? name : filter->objectName();
    const std::string got = uniqueName(want);
    filter->AddRef();
    // The filter is listed only once it has joined, so a refused join needs nothing undone but the
    // reference. The graph lock is recursive, so a filter may call back into the graph from here.
    const HRESULT joined = filter->JoinFilterGraph(this, got.c_str());
    if (joined < 0) {
        filter->Release();
        return joined;
    }
    m_filters.push_back(filter);
    return got == want ? S_OK : VFW_S_DUPLICATE_NAME;
}

// Undoes AddFilter: the filter is stopped, both ends of each connection are cleared, and the
// graph's reference is dropped. A filter that is not in the graph gives E_FAIL and is left
// untouched.
HRESULT DS_Graph::RemoveFilter(DS_Filter* filter)
{
    std::lock_guard<std::recursive_mutex> g(m_lock);
    auto it = std::find(m_filters.begin(), m_filters.end(), filter);
    if (it == m_filters.end())
        return E_FAIL;
    filter->Stop();
    for (DS_Pin* p : filter->EnumPins()) {
        // The peer has to be fetched before this pin disconnects, as the pin is the only way here
        // to learn who it was connected to.
        DS_Pin* peer = nullptr;
        if (p->ConnectedTo(&peer) == S_OK) {
            peer->Disconnect();
            peer->Release();
        }
        p->Disconnect();
        p->Release();
    }
    // Erased before the filter is told it leaves: a filter that leaves may remove others it
    // brought, and that nested call would invalidate the iterator.
    m_filters.erase(it);
    {
        // An ended renderer that is gone must not go on counting towards completion in
        // rendererEnded.
        std::lock_guard<std::mutex> e(m_eventLock);
        m_ended.erase(std::remove(m_ended.begin(), m_ended.end(), filter), m_ended.end());
    }
    // The name is still read from the filter here, so the graph's reference can only be dropped
    // afterwards.
    filter->JoinFilterGraph(nullptr, filter->name().c_str());
    filter->Release();
    return S_OK;
}

// Each filter in the returned copy carries a reference that the caller must release. The copy
// stays usable after the lock is gone, even if filters are removed meanwhile.
std::vector<DS_Filter*> DS_Graph::EnumFilters()
{
    std::lock_guard<std::recursive_mutex> g(m_lock);
    for (DS_Filter* f : m_filters)
        f->AddRef();
    return m_filters;
}

// Takes the largest value of each count over all filters, not the sum, so a repair that several
// filters report is not counted twice: reports of 3 and 5 give 5. The fields may therefore come
// from different filters. The filters are asked without the graph lock, on the references
// EnumFilters took.
DS_TimeRepairs DS_Graph::timeRepairs()
{
    DS_TimeRepairs most;
    for (DS_Filter* f : EnumFilters()) {
        const DS_TimeRepairs r = f->timeRepairs();
        most.damagedTimestamps = std::max(most.damagedTimestamps, r.damagedTimestamps);
        most.joinedRecordings = std::max(most.joinedRecordings, r.joinedRecordings);
        most.repeatedPackets = std::max(most.repeatedPackets, r.repeatedPackets);
        most.damagedVideo = std::max(most.damagedVideo, r.damagedVideo);
        most.damagedAudio = std::max(most.damagedAudio, r.damagedAudio);
        most.decoderDamagedVideo = std::max(most.decoderDamagedVideo, r.decoderDamagedVideo);
        most.decoderDamagedAudio = std::max(most.decoderDamagedAudio, r.decoderDamagedAudio);
        // The longest list wins as a whole; lists are not merged, and on equal length the earlier
        // filter's stays.
        if (r.holes.size() > most.holes.size())
            most.holes = r.holes;
        f->Release();
    }
    return most;
}

// The filter is returned with a reference for the caller. When the name is not found the output is
// set to null, so it never keeps an old pointer.
HRESULT DS_Graph::FindFilterByName(const char* name, DS_Filter** filter)
{
    if (!name || !filter)
        return E_POINTER;
    std::lock_guard<std::recursive_mutex> g(m_lock);
    for (DS_Filter* f : m_filters)
        if (f->name() == name) {
            f->AddRef();
            *filter = f;
            return S_OK;
        }
    *filter = nullptr;
    return VFW_E_NOT_FOUND;
}

// Tries one type on one pair of pins. Both pins must be free and the caller must hold m_lock;
// ConnectDirect checks this before calling.
HRESULT DS_Graph::tryConnect(DS_Pin* out, DS_Pin* in, const AM_MEDIA_TYPE* mt)
{
    if (in->QueryAccept(mt) != S_OK)
        return VFW_E_TYPE_NOT_ACCEPTED;
    // Both sides learn of the connection before either completes it, so that each CompleteConnect
    // can already rely on its peer. The output completes first, and the input only if that
    // succeeded.
    out->setConnection(in, mt);
    in->setConnection(out, mt);
    HRESULT hr = out->CompleteConnect(in, mt);
    if (hr == S_OK)
        hr = in->CompleteConnect(out, mt);
    // Any result but S_OK, even another success code, undoes both sides, so a pair is never left
    // half connected.
    if (hr != S_OK) {
        out->Disconnect();
        in->Disconnect();
    }
    return hr;
}

// Goes through the output's own types in their order and stops at the first that connects. With a
// type whose major type is video and whose subtype is GUID_NULL, each video type is tried in turn.
// The reasons for single refusals are dropped: the caller sees VFW_E_NO_ACCEPTABLE_TYPES.
HRESULT DS_Graph::ConnectDirect(DS_Pin* out, DS_Pin* in, const AM_MEDIA_TYPE* mt)
{
    if (!out || !in)
        return E_POINTER;
    if (out->direction() != PINDIR_OUTPUT || in->direction() != PINDIR_INPUT)
        return VFW_E_INVALID_DIRECTION;
    std::lock_guard<std::recursive_mutex> g(m_lock);
    if (out->isConnected() || in->isConnected())
        return VFW_E_ALREADY_CONNECTED;
    std::vector<AM_MEDIA_TYPE> types = out->mediaTypes();
    HRESULT hr = VFW_E_NO_ACCEPTABLE_TYPES;
    for (AM_MEDIA_TYPE& t : types) {
        /* A partial type matches on the fields it names. */
        const bool fits = !mt || ((mt->majortype == GUID_NULL || mt->majortype == t.majortype) &&
                                  (mt->subtype == GUID_NULL || mt->subtype == t.subtype));
        if (fits && tryConnect(out, in, &t) == S_OK) {
            hr = S_OK;
            break;
        }
    }
    /* Pass-through outputs offer nothing until their input is connected. */
    if (hr != S_OK && types.empty() && mt && in->QueryAccept(mt) == S_OK)
        hr = tryConnect(out, in, mt);
    // The list from mediaTypes is owned here, so its types are freed whether or not one of them
    // connected.
    for (AM_MEDIA_TYPE& t : types)
        DS_FreeMediaType(&t);
    return hr;
}

HRESULT DS_Graph::Connect(DS_Pin* out, DS_Pin* in)
{
    /* Nothing is inserted: the output's types are tried in order. */
    return ConnectDirect(out, in, nullptr);
}

// A pin that does not answer S_OK gives S_FALSE, which still passes as success; only a null pin is
// an error.
HRESULT DS_Graph::Disconnect(DS_Pin* pin)
{
    if (!pin)
        return E_POINTER;
    return pin->Disconnect() == S_OK ? S_OK : S_FALSE;
}

// A renderer is a filter with a connected input and no output. One left unconnected does not
// count: it would never see the end of a stream, and Run's count would then hold back EC_COMPLETE
// for ever.
bool DS_Graph::isRenderer(DS_Filter* f)
{
    DS_Pin* in = f->findPin(PINDIR_INPUT);
    if (!in)
        return false;
    const bool connected = in->isConnected();
    in->Release();
    return connected && !hasOutput(f);
}

namespace {

/* The streams in the order they are rendered: as the file has them, except
 * that the stream of each kind a player plays (AV_ChooseStream: the one the
 * file marks, the main sound before a description of the pictures, a DVD's
 * sound by its stream number, a stream that can be played before one that
 * cannot) goes first of its kind; the first rendered of a kind is the one
 * the grabbers take. A stream that goes on another goes by the one it
 * continues. */
std::vector<unsigned> renderOrder(const DS_FileSourceFilter* src, const AVFormatContext* ctx, unsigned count)
{
    std::vector<unsigned> order;
    for (unsigned i = 0; i < count; ++i)
        order.push_back(i);
    for (const bool video : {true, false}) {
        const AVMediaType kind = video ? AVMEDIA_TYPE_VIDEO : AVMEDIA_TYPE_AUDIO;
        int chosen = AV_ChooseStream(ctx, video);
        if (chosen < 0 || static_cast<unsigned>(chosen) >= count)
            continue;
        // The chosen stream may itself go on another. RenderFile skips such streams, so it is the
        // one it continues that has to be moved.
        chosen = src->continued(chosen);
        // The first real stream of the kind; cover pictures are passed over, as RenderFile does
        // not render them.
        int first = -1;
        for (unsigned i = 0; i < count && first < 0; ++i) {
            const AVStream* st = ctx->streams[i];
            if (st->codecpar->codec_type == kind && !(st->disposition & AV_DISPOSITION_ATTACHED_PIC))
                first = static_cast<int>(i);
        }
        // Only a stream that comes later than the first of its kind is moved, to just before it.
        // With video 0 and sound 1 and 2, choosing sound 2 gives the order 0, 2, 1; the other kind
        // keeps its place.
        if (chosen > first && first >= 0) {
            order.erase(std::find(order.begin(), order.end(), static_cast<unsigned>(chosen)));
            order.insert(std::find(order.begin(), order.end(), static_cast<unsigned>(first)),
                         static_cast<unsigned>(chosen));
        }
    }
    return order;
}

} // namespace

// Builds a branch of source, decoder and renderer for each playable stream. A stream whose codec
// does not open or whose decoder finds no renderer is counted as missing, and the others go on.
// The result is a failure only if no branch was completed; otherwise the success code tells which
// kind is missing.
HRESULT DS_Graph::RenderFile(const char* utf8Name, const char*)
{
    if (!utf8Name)
        return E_POINTER;
    std::lock_guard<std::recursive_mutex> g(m_lock);
    DS_FileSourceFilter* src = new DS_FileSourceFilter(utf8Name);
    HRESULT hr = src->open(utf8Name);
    if (hr != S_OK) {
        src->Release();
        return hr;
    }
    AVFormatContext* ctx = src->context();
    int audioMissing = 0, videoMissing = 0, rendered = 0;
    bool added = false;
    for (const unsigned i : renderOrder(src, ctx, src->streamCount())) {
        const AVMediaType kind = ctx->streams[i]->codecpar->codec_type;
        if (kind != AVMEDIA_TYPE_AUDIO && kind != AVMEDIA_TYPE_VIDEO)
            continue;
        if (ctx->streams[i]->disposition & AV_DISPOSITION_ATTACHED_PIC)
            continue;
        /* A stream moved to another PID plays in the branch of the one it
         * goes on. */
        if (src->continued(static_cast<int>(i)) != static_cast<int>(i))
            continue;
        const bool video = kind == AVMEDIA_TYPE_VIDEO;
        int& missing = video ? videoMissing : audioMissing;
        const char* codecName = avcodec_get_name(ctx->streams[i]->codecpar->codec_id);
        bool blocked;
        {
            std::lock_guard<std::mutex> t(g_testLock);
            blocked = g_undecodable.count(codecName) > 0;
        }
        DS_DecoderFilter* dec = new DS_DecoderFilter(src, static_cast<int>(i), video);
        if (blocked || !dec->openCodec()) {
            dec->Release();
            ++missing;
            continue;
        }
        // The source joins with the first stream that can be decoded, so a file with none leaves
        // the graph as it was. It also stands ahead of its decoders in the list.
        if (!added) {
            AddFilter(src, utf8Name);
            added = true;
        }
        AddFilter(dec, dec->objectName().c_str());
        DS_Pin* decIn = dec->findPin(PINDIR_INPUT);
        DS_Pin* decOut = dec->findPin(PINDIR_OUTPUT);
        AM_MEDIA_TYPE streamType = src->streamType(static_cast<int>(i));
        tryConnect(src->streamPin(static_cast<int>(i)), decIn, &streamType);
        /* Audio goes first into a free PCM-taking filter already in the graph. */
        bool connected = false;
        if (!video) {
            // A copy is walked, so that a filter joining or leaving while the pins connect cannot
            // upset the loop. Filters with an output are passed over, and the new decoder itself
            // is never a target.
            for (DS_Filter* f : std::vector<DS_Filter*>(m_filters)) {
                if (f == dec || hasOutput(f))
                    continue;
                DS_Pin* in = f->findPin(PINDIR_INPUT);
                if (in && !in->isConnected() && ConnectDirect(decOut, in, nullptr) == S_OK)
                    connected = true;
                if (in)
                    in->Release();
                if (connected)
                    break;
            }
        }
        // Reached by all video, and by audio that no filter already in the graph would take.
        if (!connected) {
            DS_Filter* r = new PlatformRenderer(!video);
            AddFilter(r, r->objectName().c_str());
            DS_Pin* in = r->findPin(PINDIR_INPUT);
            connected = ConnectDirect(decOut, in, nullptr) == S_OK;
            in->Release();
            r->Release();
        }
        decIn->Release();
        decOut->Release();
        // Gives up the reference from creation; the graph's own, taken in AddFilter, keeps the
        // decoder alive.
        dec->Release();
        if (connected)
            ++rendered;
        else
            ++missing;
    }
    // If the source was never added this is its last reference; otherwise the graph keeps it.
    src->Release();
    if (rendered == 0)
        return VFW_E_CANNOT_RENDER;
    if (audioMissing && videoMissing)
        return VFW_S_PARTIAL_RENDER;
    if (audioMissing)
        return VFW_S_AUDIO_NOT_RENDERED;
    if (videoMissing)
        return VFW_S_VIDEO_NOT_RENDERED;
    return S_OK;
}

HRESULT DS_Graph::SetSyncSource(DS_ReferenceClock* clock)
{
    std::lock_guard<std::mutex> c(m_clockLock);
    // The new clock is referenced before the old one is released, so setting the same clock again
    // cannot destroy it in between. Null leaves the graph without a clock.
    if (clock)
        clock->AddRef();
    if (m_clock)
        m_clock->Release();
    m_clock = clock;
    return S_OK;
}

// The clock comes with a reference the caller must release, or null when none is set. Without that
// reference a SetSyncSource on another thread could free it while in use.
DS_ReferenceClock* DS_Graph::syncSource()
{
    /* Streaming threads ask for the clock while Stop holds the graph lock and
       joins them: the clock has its own lock so that they can still return. */
    std::lock_guard<std::mutex> c(m_clockLock);
    if (m_clock)
        m_clock->AddRef();
    return m_clock;
}

HRESULT DS_Graph::Run()
{
    std::lock_guard<std::recursive_mutex> g(m_lock);
    if (m_state == State_Running)
        return S_OK;
    {
        // Forgets how the last run ended, so that WaitForCompletion waits for this one. Events
        // already queued stay for GetEvent.
        std::lock_guard<std::mutex> e(m_eventLock);
        m_completion = 0;
        m_ended.clear();
    }
    size_t renderers = 0;
    for (DS_Filter* f : m_filters)
        if (isRenderer(f))
            ++renderers;
    // Must be set before any filter runs: a very short stream could reach its end, and
    // rendererEnded read the count, while this method is still starting filters.
    m_renderers = renderers;
    // One start time is given to all filters so that their branches keep together; without a clock
    // it is 0.
    REFERENCE_TIME now = 0;
    if (DS_ReferenceClock* clock = syncSource()) {
        clock->GetTime(&now);
        clock->Release();
    }
    m_runStart = now;
    /* Downstream first, so that the first samples find their renderers running. */
    for (auto it = m_filters.rbegin(); it != m_filters.rend(); ++it)
        if (!dynamic_cast<DS_FileSourceFilter*>(*it))
            (*it)->Run(now);
    // Sources get a pass of their own because list order alone does not put them last: a filter
    // added before RenderFile stands ahead of the source, and the reversed walk would reach it
    // after the source.
    for (DS_Filter* f : m_filters)
        if (dynamic_cast<DS_FileSourceFilter*>(f))
            f->Run(now);
    m_state = State_Running;
    return S_OK;
}

HRESULT DS_Graph::Pause()
{
    std::lock_guard<std::recursive_mutex> g(m_lock);
    for (DS_Filter* f : m_filters)
        if (f->state() == State_Running)
            f->Pause();
    m_state = State_Paused;
    return S_OK;
}

// Halts filters against the flow of data: those without an output, then those in between, then the
// sources. The lock is held throughout, so nothing a streaming thread calls on its way out may
// wait for it; syncSource, notify and rendererEnded keep to locks of their own.
HRESULT DS_Graph::Stop()
{
    std::lock_guard<std::recursive_mutex> g(m_lock);
    /* Renderers first: a decoding thread waiting in one returns, then joins. */
    for (DS_Filter* f : m_filters)
        if (!hasOutput(f))
            f->Stop();
    for (DS_Filter* f : m_filters)
        if (!dynamic_cast<DS_FileSourceFilter*>(f) && hasOutput(f))
            f->Stop();
    for (DS_Filter* f : m_filters)
        if (dynamic_cast<DS_FileSourceFilter*>(f))
            f->Stop();
    m_state = State_Stopped;
    return S_OK;
}

// The time-out is not used. The graph lock makes the caller wait while Run, Pause or Stop is at
// work on another thread, so a half-made change of state is not seen.
HRESULT DS_Graph::GetState(long, FILTER_STATE* state)
{
    if (!state)
        return E_POINTER;
    std::lock_guard<std::recursive_mutex> g(m_lock);
    *state = m_state;
    return S_OK;
}

void DS_Graph::notify(long code, intptr_t p1, intptr_t p2)
{
    std::lock_guard<std::mutex> e(m_eventLock);
    m_events.push_back({code, p1, p2});
    // The first ending event of a run sticks: an EC_COMPLETE after an EC_ERRORABORT is queued, but
    // WaitForCompletion still reports the abort.
    if ((code == EC_COMPLETE || code == EC_ERRORABORT || code == EC_USERABORT) && m_completion == 0)
        m_completion = code;
    // All waiters are woken because GetEvent and WaitForCompletion share this condition but wait
    // for different things; waking one might pick the wrong one.
    m_eventCond.notify_all();
}

// Takes the oldest event off the queue. With a time-out of 0 it only looks; E_ABORT means that no
// event was there, and the outputs are then left as they were.
HRESULT DS_Graph::GetEvent(long* code, intptr_t* p1, intptr_t* p2, long timeoutMs)
{
    if (!code || !p1 || !p2)
        return E_POINTER;
    std::unique_lock<std::mutex> e(m_eventLock);
    if (timeoutMs > 0)
        m_eventCond.wait_for(e, std::chrono::milliseconds(timeoutMs), [&] { return !m_events.empty(); });
    if (m_events.empty())
        return E_ABORT;
    *code = m_events.front().code;
    *p1 = m_events.front().p1;
    *p2 = m_events.front().p2;
    m_events.erase(m_events.begin());
    return S_OK;
}

// A negative time-out waits without limit, 0 only looks, and a positive one is in milliseconds.
// The code is 0 with E_ABORT if the run has not ended. It reads m_completion and takes nothing
// from the queue, so the same event can still be fetched with GetEvent.
HRESULT DS_Graph::WaitForCompletion(long timeoutMs, long* code)
{
    if (!code)
        return E_POINTER;
    std::unique_lock<std::mutex> e(m_eventLock);
    if (timeoutMs != 0) {
        auto done = [&] { return m_completion != 0; };
        if (timeoutMs < 0)
            m_eventCond.wait(e, done);
        else
            m_eventCond.wait_for(e, std::chrono::milliseconds(timeoutMs), done);
    }
    *code = m_completion;
    return m_completion ? S_OK : E_ABORT;
}

void DS_Graph::rendererEnded(DS_Filter* renderer)
{
    /* Called on a streaming thread, which Stop may be joining under the graph
       lock: only the count taken by Run is read here. */
    const size_t renderers = std::max<size_t>(m_renderers.load(), 1);
    bool all = false;
    {
        std::lock_guard<std::mutex> e(m_eventLock);
        // A renderer is listed once however often it reports, so one of two cannot complete the
        // graph by reporting twice.
        if (std::find(m_ended.begin(), m_ended.end(), renderer) == m_ended.end())
            m_ended.push_back(renderer);
        all = m_ended.size() >= renderers;
    }
    // Called after the block above has released m_eventLock: notify takes the same lock, which is
    // not recursive, and would deadlock inside it.
    if (all)
        notify(EC_COMPLETE, S_OK, 0);
}

HRESULT DS_Graph::SetTimeFormat(const GUID*) { return S_OK; /* media time is the only format */ }

// The pointer is borrowed, without a reference, so it is good only while the caller holds m_lock.
// With several sources in the graph, seeking and durations go by the one added first.
static DS_FileSourceFilter* firstSource(std::vector<DS_Filter*>& filters)
{
    for (DS_Filter* f : filters)
        if (auto* s = dynamic_cast<DS_FileSourceFilter*>(f))
            return s;
    return nullptr;
}

HRESULT DS_Graph::GetDuration(REFERENCE_TIME* d)
{
    std::lock_guard<std::recursive_mutex> g(m_lock);
    DS_FileSourceFilter* s = firstSource(m_filters);
    return s ? s->GetDuration(d) : E_NOTIMPL;
}

// Gives the length of the stream that feeds the renderer. A null renderer, or one that no stream
// is found to feed, gets the length of the whole file.
HRESULT DS_Graph::GetStreamDuration(DS_Filter* renderer, REFERENCE_TIME* d)
{
    std::lock_guard<std::recursive_mutex> g(m_lock);
    DS_FileSourceFilter* s = firstSource(m_filters);
    if (!s)
        return E_NOTIMPL;
    const int stream = renderer ? s->streamFeeding(renderer) : -1;
    return stream >= 0 ? s->GetStreamDuration(stream, d) : s->GetDuration(d);
}

// A graph without a source succeeds with no capabilities, while the duration calls return
// E_NOTIMPL there.
HRESULT DS_Graph::GetCapabilities(uint32_t* caps)
{
    if (!caps)
        return E_POINTER;
    std::lock_guard<std::recursive_mutex> g(m_lock);
    DS_FileSourceFilter* s = firstSource(m_filters);
    *caps = s ? s->capabilities() : 0;
    return S_OK;
}

// The wanted bits go in and those that are present come out. Asking for 0x5 where only 0x1 is
// there gives 0x1 and S_FALSE; none present gives E_FAIL, and asking for nothing gives S_OK.
HRESULT DS_Graph::CheckCapabilities(uint32_t* caps)
{
    if (!caps)
        return E_POINTER;
    uint32_t have = 0;
    GetCapabilities(&have);
    const uint32_t want = *caps;
    *caps = want & have;
    if (*caps == want)
        return S_OK;
    return *caps ? S_FALSE : E_FAIL;
}

HRESULT DS_Graph::SetPositions(REFERENCE_TIME* current, uint32_t currentFlags, REFERENCE_TIME* stop,
                               uint32_t stopFlags)
{
    // The low two bits hold the kind of positioning. Anything but an absolute current position
    // returns here with success, before the stop position is looked at.
    if ((currentFlags & 0x3) != AM_SEEKING_AbsolutePositioning)
        return S_OK;
    if (!current)
        return E_POINTER;
    std::lock_guard<std::recursive_mutex> g(m_lock);
    DS_FileSourceFilter* s = firstSource(m_filters);
    if (!s)
        return E_NOTIMPL;
    if (!(s->capabilities() & AM_SEEKING_CanSeekAbsolute))
        return E_FAIL;
    const FILTER_STATE was = m_state;
    // The source's streaming has to be halted before its position changes. Stop and Run can be
    // called with the lock held because it is recursive.
    if (was != State_Stopped)
        Stop();
    s->setPosition(std::max<REFERENCE_TIME>(0, *current));
    /* A seek without a stop plays to the file's end. */
    s->setStop((stopFlags & 0x3) == AM_SEEKING_AbsolutePositioning && stop && *stop >= 0 ? *stop : -1);
    // Run also clears the completion and takes a new start time, so a wait begun after the seek is
    // for the new end.
    if (was == State_Running)
        Run();
    return S_OK;
}

// The position is the source's own; without a source it is 0, and the call still succeeds.
HRESULT DS_Graph::GetCurrentPosition(REFERENCE_TIME* t)
{
    if (!t)
        return E_POINTER;
    std::lock_guard<std::recursive_mutex> g(m_lock);
    DS_FileSourceFilter* s = firstSource(m_filters);
    *t = s ? s->position() : 0;
    return S_OK;
}

// Only normal speed is supported.
HRESULT DS_Graph::SetRate(double rate) { return rate == 1.0 ? S_OK : E_NOTIMPL; }

HRESULT DS_Graph::AddToRot(uint32_t* registration)
{
    if (!registration)
        return E_POINTER;
    // Shared by all graphs and counted atomically, so graphs on different threads get different
    // numbers. It starts at 1, as RemoveFromRot refuses 0.
    static std::atomic<uint32_t> next{1};
    *registration = next++;
    fprintf(stderr, "FilterGraph %08x pid %08x\n", static_cast<unsigned>(reinterpret_cast<uintptr_t>(this)),
            static_cast<unsigned>(getpid()));
    return S_OK;
}

HRESULT DS_Graph::RemoveFromRot(uint32_t registration) { return registration ? S_OK : E_INVALIDARG; }

} // namespace ds
