/* MPEG-2 group-of-pictures timecodes (ISO/IEC 13818-2, 6.2.2.6). */
#include "FI_TimecodeFilter.h"

#include "FI_DirectShowUtils.h"
#include "OS_Log.h"

using namespace ds;

namespace {
const char kSourceFile[] = "fennick\\file\\directshow\\FI_TimecodeFilter";
const char kGraphName[] = "Tessaro MPEG-2 Timecode Filter";

void logRes(HRESULT hr, int line)
{
    if (hr != S_OK)
        OS_LogWarning("FIG", kSourceFile, line, "res=%d", hr);
}

/* Every compressed sample is scanned, then passed on unchanged. */
class TimecodeInputPin : public DS_InputPin {
public:
    TimecodeInputPin(FI_TimecodeFilter* owner) : DS_InputPin(owner, "XForm In"), m_tc(owner) {}
    HRESULT QueryAccept(const AM_MEDIA_TYPE*) override { return S_OK; }
    HRESULT Receive(DS_MediaSample* s) override
    {
        uint8_t* data = nullptr;
        const HRESULT hr = s->GetPointer(&data);
        if (hr == S_OK && s->GetActualDataLength() > 0)
            m_tc->parse(data, static_cast<size_t>(s->GetActualDataLength()));
        DS_Pin* out = m_tc->findPin(PINDIR_OUTPUT);
        if (out) {
            out->Deliver(s);
            out->Release();
        }
        return hr;
    }
    HRESULT EndOfStream() override { return pass([](DS_Pin* o) { return o->DeliverEndOfStream(); }); }
    HRESULT NewSegment(REFERENCE_TIME a, REFERENCE_TIME b, double r) override
    {
        return pass([&](DS_Pin* o) { return o->DeliverNewSegment(a, b, r); });
    }

private:
    template <class F> HRESULT pass(F f)
    {
        DS_Pin* out = m_tc->findPin(PINDIR_OUTPUT);
        if (!out)
            return S_OK;
        const HRESULT hr = f(out);
        out->Release();
        return hr;
    }
    FI_TimecodeFilter* m_tc;
};

/* In place: offers exactly the input's connection type. */
class TimecodeOutputPin : public DS_OutputPin {
public:
    TimecodeOutputPin(FI_TimecodeFilter* owner) : DS_OutputPin(owner, "XForm Out"), m_tc(owner) {}
    std::vector<AM_MEDIA_TYPE> mediaTypes() override
    {
        std::vector<AM_MEDIA_TYPE> types;
        DS_Pin* in = m_tc->findPin(PINDIR_INPUT);
        AM_MEDIA_TYPE mt{};
        if (in && in->ConnectionMediaType(&mt) == S_OK)
            types.push_back(mt);
        if (in)
            in->Release();
        return types;
    }

private:
    FI_TimecodeFilter* m_tc;
};

} // namespace

FI_TimecodeFilter::FI_TimecodeFilter(DS_Pin* decoderInput) : DS_Filter(""), m_decoderInput(decoderInput)
{
    if (m_decoderInput)
        m_decoderInput->AddRef();
    addPin(new TimecodeInputPin(this));
    addPin(new TimecodeOutputPin(this));
    resetTimecode();
}

FI_TimecodeFilter::~FI_TimecodeFilter()
{
    if (m_decoderInput)
        m_decoderInput->Release();
}

FI_TimecodeFilter* FI_TimecodeFilter::insert(DS_Graph* graph)
{
    if (!graph)
        return nullptr;
    FI_TimecodeFilter* inserted = nullptr;
    for (DS_Filter* f : graph->EnumFilters()) {
        if (inserted) {
            f->Release();
            continue;
        }
        DS_Pin* in = nullptr;
        DS_Pin* out = nullptr;
        for (DS_Pin* p : f->EnumPins()) {
            DS_Pin*& slot = p->direction() == PINDIR_INPUT ? in : out;
            if (slot)
                slot->Release();
            slot = p; /* the last pin of each direction */
        }
        AM_MEDIA_TYPE mt{};
        const bool mpeg2 = in && in->ConnectionMediaType(&mt) == S_OK && mt.formattype == FORMAT_MPEG2Video;
        DS_FreeMediaType(&mt);
        DS_Pin* downstream = nullptr;
        DS_Pin* upstream = nullptr;
        if (mpeg2 && out && out->ConnectedTo(&downstream) == S_OK && in->ConnectedTo(&upstream) == S_OK) {
            FI_TimecodeFilter* tc = new FI_TimecodeFilter(in);
            HRESULT r[9];
            r[0] = graph->Disconnect(in);
            r[1] = graph->Disconnect(upstream);
            r[2] = graph->Disconnect(downstream);
            r[3] = graph->Disconnect(out);
            r[4] = graph->AddFilter(tc, kGraphName);
            DS_Pin* tcIn = tc->findPin(PINDIR_INPUT);
            DS_Pin* tcOut = tc->findPin(PINDIR_OUTPUT);
            r[5] = graph->ConnectDirect(upstream, tcIn, nullptr);
            r[6] = graph->ConnectDirect(tcOut, in, nullptr);
            r[7] = graph->ConnectDirect(out, downstream, nullptr);
            r[8] = S_OK;
            tcIn->Release();
            tcOut->Release();
            bool ok = true;
            for (HRESULT x : r) {
                logRes(x, __LINE__);
                ok = ok && x == S_OK;
            }
            if (ok)
                inserted = tc;
            else
                tc->Release();
        }
        for (DS_Pin* p : {in, out, upstream, downstream})
            if (p)
                p->Release();
        f->Release();
    }
    return inserted;
}

bool FI_TimecodeFilter::remove(DS_Graph* graph, FI_TimecodeFilter* tc)
{
    if (!graph || !tc)
        return false;
    DS_Pin* tcIn = tc->findPin(PINDIR_INPUT);
    DS_Pin* tcOut = tc->findPin(PINDIR_OUTPUT);
    DS_Pin* upstream = nullptr;
    DS_Pin* decoderIn = nullptr;
    DS_Pin* decoderOut = nullptr;
    DS_Pin* downstream = nullptr;
    bool ok = tcIn->ConnectedTo(&upstream) == S_OK && tcOut->ConnectedTo(&decoderIn) == S_OK;
    if (ok) {
        decoderOut = FI_FindPin(decoderIn->filter(), 1);
        ok = decoderOut && decoderOut->ConnectedTo(&downstream) == S_OK;
    }
    if (ok) {
        ok = graph->Disconnect(downstream) == S_OK && graph->Disconnect(decoderOut) == S_OK &&
             graph->Disconnect(tcIn) == S_OK && graph->Disconnect(upstream) == S_OK;
        ok = ok && graph->Disconnect(tcOut) == S_OK && graph->Disconnect(decoderIn) == S_OK;
        if (ok) {
            HRESULT hr = graph->ConnectDirect(upstream, decoderIn, nullptr);
            logRes(hr, __LINE__);
            ok = hr == S_OK;
            hr = graph->ConnectDirect(decoderOut, downstream, nullptr);
            logRes(hr, __LINE__);
            ok = ok && hr == S_OK;
        }
    }
    for (DS_Pin* p : {tcIn, tcOut, upstream, decoderIn, decoderOut, downstream})
        if (p)
            p->Release();
    if (!ok)
        return false;
    tc->Release();
    graph->RemoveFilter(tc);
    return true;
}

void FI_TimecodeFilter::resetTimecode()
{
    std::lock_guard<std::mutex> g(m_lock);
    m_anchorTime = -1;
    m_pictureCounter = 0;
    m_count = 0;
    m_delivered = 0;
}

void FI_TimecodeFilter::setFrameRate(double rate)
{
    std::lock_guard<std::mutex> g(m_lock);
    m_rate = rate;
}

int FI_TimecodeFilter::queued()
{
    std::lock_guard<std::mutex> g(m_lock);
    return m_count;
}

void FI_TimecodeFilter::parse(const uint8_t* data, size_t n)
{
    for (size_t i = 0; i < n; ++i) {
        const uint8_t b = data[i];
        switch (m_state) {
        case 0:
        case 1:
            m_state = b == 0 ? m_state + 1 : 0;
            break;
        case 2:
            m_state = b == 1 ? 3 : (b == 0 ? 2 : 0);
            break;
        case 3:
            if (b == 0xB8) {
                m_state = 4;
            } else {
                m_state = 0;
                if (b == 0) {
                    std::lock_guard<std::mutex> g(m_lock);
                    ++m_pictureCounter; /* picture start code */
                }
            }
            break;
        default: /* 4..7: the four bytes after the group start code */
            m_header[m_state - 4] = b;
            if (++m_state == 8) {
                decodeHeader();
                m_state = 0;
            }
            break;
        }
    }
}

void FI_TimecodeFilter::decodeHeader()
{
    std::lock_guard<std::mutex> g(m_lock);
    const int h0 = m_header[0], h1 = m_header[1], h2 = m_header[2], h3 = m_header[3];
    const int hours = (h0 >> 2) & 0x1F;
    const int minutes = ((h0 & 0x3) << 4) | ((h1 >> 4) & 0xF);
    const int secs = ((h1 & 0x7) << 3) | ((h2 >> 5) & 0x7);
    const int pics = ((h2 & 0x1F) << 1) | ((h3 >> 7) & 0x1);
    int S = secs + 60 * (minutes + 60 * hours);
    int P = pics;
    if (m_count >= kQueueSize)
        return;
    if ((h0 & 0x80) && m_rate > 29.95 && m_rate <= 29.985) {
        int e = 30 * S + P;
        if (e % 1800 <= 1 && e % 18000 > 1)
            OS_LogWarning("TC", kSourceFile, __LINE__, "Timecode %d:%02d is forbidden in drop frame mode!", S, P);
        e = e % 2592000;
        const int f = e - 2 * (e / 1800 - e / 18000);
        S = f / 30;
        P = f % 30;
    }
    m_position[m_count] = m_pictureCounter;
    m_seconds[m_count] = S;
    m_pictures[m_count] = P;
    ++m_count;
}

bool FI_TimecodeFilter::getTimecode(int64_t ms, int* seconds, int* picture)
{
    std::lock_guard<std::mutex> g(m_lock);
    bool ok = false;
    if (m_count > 0 && m_delivered == m_position[0]) {
        m_anchorTime = ms;
        m_anchorSeconds = m_seconds[0];
        m_anchorPicture = m_pictures[0];
        *seconds = m_anchorSeconds;
        *picture = m_anchorPicture;
        for (int i = 1; i < m_count; ++i) {
            m_position[i - 1] = m_position[i];
            m_seconds[i - 1] = m_seconds[i];
            m_pictures[i - 1] = m_pictures[i];
        }
        --m_count;
        ok = true;
    } else if (m_anchorTime >= 0 && ms >= m_anchorTime && m_rate > 0) {
        const double x = m_anchorSeconds * m_rate + m_anchorPicture + static_cast<double>(ms - m_anchorTime) * m_rate * 0.001;
        const int s = static_cast<int>((x + 0.5) / m_rate);
        *seconds = s;
        *picture = static_cast<int>((x - s * m_rate) + 0.5);
        ok = true;
    }
    ++m_delivered;
    return ok;
}
