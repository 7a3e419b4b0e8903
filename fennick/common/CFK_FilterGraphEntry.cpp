/* Filter graph entries: format negotiation, start and stop order, and the
 * fan-out of delivered samples. */
#include "CFK_FilterGraphEntry.h"

#include <algorithm>
#include <new>

#include "CFK_FilterGraph.h"
#include "OS_Log.h"
#include "OS_Time.h"

/* Receiver */

CFK_FilterGraphReceiver::CFK_FilterGraphReceiver(CFK_FilterGraphEntry* entry, bool preview)
    : m_entry(entry), m_preview(preview)
{
}

OS_Error CFK_FilterGraphReceiver::QueryInterface(const FK_GUID& iid, void** out)
{
    if (FK_IsEqualGUID(iid, IID_IUnknown) || FK_IsEqualGUID(iid, IID_IFK_SampleReceiver)) {
        AddRef();
        *out = static_cast<IFK_SampleReceiver*>(this);
        return 0;
    }
    if (FK_IsEqualGUID(iid, IID_IFK_StopSignal)) {
        AddRef();
        *out = static_cast<IFK_StopSignal*>(this);
        return 0;
    }
    *out = nullptr;
    return FK_E_NOINTERFACE;
}

int32_t CFK_FilterGraphReceiver::AddRef()
{
    return ++m_refCount;
}

int32_t CFK_FilterGraphReceiver::Release()
{
    int32_t n = --m_refCount;
    if (n == 0)
        delete this;
    return n;
}

OS_Error CFK_FilterGraphReceiver::Receive(IFK_MediaSample* sample)
{
    CFK_FilterGraphEntry* entry = m_entry.load();
    if (!entry || !sample)
        return 0;
    if (m_preview)
        entry->deliverPreview(sample);
    else
        entry->deliverOutput(sample);
    return 0;
}

int CFK_FilterGraphReceiver::isStopRequested()
{
    CFK_FilterGraphEntry* entry = m_entry.load();
    return entry && entry->isStopRequested() ? 1 : 0;
}

/* Entry */

CFK_FilterGraphEntry::CFK_FilterGraphEntry(CFK_FilterGraph* graph, IFK_Unknown* component)
    : m_graph(graph), m_component(component)
{
    m_component->AddRef();
}

OS_Error CFK_FilterGraphEntry::init()
{
    void* itf = nullptr;
    if (m_component->QueryInterface(IID_IFK_SourceStreamElement, &itf) == 0 && itf) {
        m_stream = static_cast<IFK_SourceStreamElement*>(itf);
        m_kind = FK_ENTRY_SOURCE_STREAM;
    } else if (m_component->QueryInterface(IID_IFK_Filter, &itf) == 0 && itf) {
        m_filter = static_cast<IFK_Filter*>(itf);
        m_kind = FK_ENTRY_FILTER;
    } else if (m_component->QueryInterface(IID_IFK_OutputStream, &itf) == 0 && itf) {
        m_sink = static_cast<IFK_OutputStream*>(itf);
        m_kind = FK_ENTRY_SINK;
    } else {
        return FK_ERR_NOT_A_GRAPH_ELEMENT;
    }
    if (m_component->QueryInterface(IID_IFK_PreviewSource, &itf) == 0 && itf)
        m_preview = static_cast<IFK_PreviewSource*>(itf);
    if (m_kind == FK_ENTRY_SOURCE_STREAM)
        return m_stream->GetFormat(&m_outputFormat);
    return 0;
}

CFK_FilterGraphEntry::~CFK_FilterGraphEntry()
{
    disconnectAll();
    FK_SafeRelease(m_outputReceiver);
    FK_SafeRelease(m_previewReceiver);
    FK_SafeRelease(m_outputFormat);
    FK_SafeRelease(m_previewFormat);
    FK_SafeRelease(m_stream);
    FK_SafeRelease(m_filter);
    FK_SafeRelease(m_sink);
    FK_SafeRelease(m_preview);
    FK_SafeRelease(m_component);
}

bool CFK_FilterGraphEntry::removeDownstream(CFK_FilterGraphEntry* entry)
{
    auto it = std::find(m_downstream.begin(), m_downstream.end(), entry);
    if (it == m_downstream.end())
        return false;
    m_downstream.erase(it);
    return true;
}

bool CFK_FilterGraphEntry::hasDownstream(CFK_FilterGraphEntry* entry) const
{
    return std::find(m_downstream.begin(), m_downstream.end(), entry) != m_downstream.end();
}

OS_Error CFK_FilterGraphEntry::connectDownstream(CFK_FilterGraphEntry* entry, bool preview)
{
    if (entry->HasSource())
        OS_Assert(__FILE__, __LINE__, "!entry->HasSource()");
    try {
        m_downstream.push_back(entry);
    } catch (const std::bad_alloc&) {
        return OS_ERR_OUT_OF_MEMORY;
    }

    OS_Error err = 0;
    IFK_MediaType* format = nullptr;
    if (!preview) {
        if (m_kind == FK_ENTRY_SINK) {
            err = OS_ERR_INTERNAL;
        } else {
            if (!m_outputReceiver) {
                m_outputReceiver = new (std::nothrow) CFK_FilterGraphReceiver(this, false);
                if (!m_outputReceiver) {
                    err = OS_ERR_OUT_OF_MEMORY;
                } else {
                    m_outputReceiver->AddRef();
                    if (m_stream)
                        m_stream->SetOutput(m_outputReceiver);
                    else
                        m_filter->SetOutput(m_outputReceiver);
                }
            }
            format = m_outputFormat;
        }
    } else {
        if (!m_preview) {
            err = OS_ERR_INTERNAL;
        } else {
            if (!m_previewReceiver) {
                m_previewReceiver = new (std::nothrow) CFK_FilterGraphReceiver(this, true);
                if (!m_previewReceiver) {
                    err = OS_ERR_OUT_OF_MEMORY;
                } else {
                    m_previewReceiver->AddRef();
                    m_preview->SetPreviewOutput(m_previewReceiver);
                }
            }
            format = m_previewFormat;
        }
    }
    if (err == 0)
        err = format ? entry->acceptFormat(this, format, preview) : OS_ERR_INTERNAL;
    if (err != 0) {
        entry->detach();
        removeDownstream(entry);
    }
    return err;
}

OS_Error CFK_FilterGraphEntry::acceptFormat(CFK_FilterGraphEntry* upstream, IFK_MediaType* format, bool preview)
{
    if (m_srcEntry != nullptr)
        OS_Assert(__FILE__, __LINE__, "m_srcEntry == NULL");

    IFK_MediaType* clone = nullptr;
    OS_Error err = format->clone(&clone);
    if (err != 0)
        return err;

    switch (m_kind) {
    case FK_ENTRY_FILTER:
        FK_SafeRelease(m_outputFormat);
        err = m_filter->TransformFormat(clone, &m_outputFormat);
        break;
    case FK_ENTRY_SINK:
        err = m_sink->WriteFormat(clone);
        break;
    default:
        err = OS_ERR_INTERNAL;
        break;
    }
    if (err == 0 && m_preview) {
        FK_SafeRelease(m_previewFormat);
        err = m_preview->GetPreviewFormat(&m_previewFormat);
    }
    if (err == 0) {
        /* Formats changed: the branches below negotiate again. */
        for (CFK_FilterGraphEntry* d : m_downstream) {
            d->detach();
            err = d->acceptFormat(this, d->m_connectedAsPreview ? m_previewFormat : m_outputFormat,
                                  d->m_connectedAsPreview);
            if (err != 0)
                break;
        }
    }
    if (err == 0) {
        m_srcEntry = upstream;
        m_connectedAsPreview = preview;
    }
    clone->Release();
    if (err != 0) {
        for (CFK_FilterGraphEntry* d : m_downstream)
            d->detach();
        m_downstream.clear();
    }
    return err;
}

void CFK_FilterGraphEntry::detach()
{
    if (m_kind == FK_ENTRY_SOURCE_STREAM) {
        OS_Assert(__FILE__, __LINE__, "0");
        return;
    }
    if (m_kind == FK_ENTRY_FILTER)
        FK_SafeRelease(m_outputFormat);
    m_srcEntry = nullptr;
}

void CFK_FilterGraphEntry::disconnectAll()
{
    for (CFK_FilterGraphEntry* d : m_downstream)
        d->detach();
    m_downstream.clear();
    if (m_srcEntry)
        m_srcEntry->removeDownstream(this);
    if (m_stream)
        m_stream->SetOutput(nullptr);
    else if (m_filter)
        m_filter->SetOutput(nullptr);
    if (m_outputReceiver)
        m_outputReceiver->clearEntry();
    if (m_previewReceiver)
        m_previewReceiver->clearEntry();
    m_srcEntry = nullptr;
}

OS_Error CFK_FilterGraphEntry::getInfo(IFK_Properties* info)
{
    if (m_stream)
        return m_stream->GetInfo(info);
    if (m_filter)
        return m_filter->GetInfo(info);
    return m_sink->GetInfo(info);
}

/* Downstream entries start first, so that every component is ready before
 * its upstream can deliver. */
OS_Error CFK_FilterGraphEntry::start(int32_t passMode)
{
    for (CFK_FilterGraphEntry* d : m_downstream) {
        OS_Error err = d->start(passMode);
        if (err != 0)
            return err;
    }
    if (!m_started.load()) {
        m_finished.store(false);
        m_started.store(true);
        OS_Error err;
        if (m_stream)
            err = m_stream->Start(passMode);
        else if (m_filter)
            err = m_filter->Start(passMode);
        else
            err = m_sink->Start(passMode);
        if (err != 0) {
            m_started.store(false);
            return err;
        }
    }
    return 0;
}

OS_Error CFK_FilterGraphEntry::stop()
{
    OS_Error first = 0;
    if (m_started.exchange(false)) {
        if (m_stream)
            first = m_stream->Stop();
        else if (m_filter)
            first = m_filter->Stop();
        else
            first = m_sink->Stop();
    }
    for (CFK_FilterGraphEntry* d : m_downstream) {
        OS_Error err = d->stop();
        if (first == 0)
            first = err;
    }
    return first;
}

OS_Error CFK_FilterGraphEntry::deliverTo(IFK_MediaSample* sample)
{
    if (!m_started.load())
        return FK_ERR_WRONG_STATE;
    if (m_filter)
        return m_filter->ProcessSample(sample);
    if (m_sink)
        return m_sink->WriteSample(sample);
    return OS_ERR_INTERNAL;
}

bool CFK_FilterGraphEntry::isStopRequested() const
{
    return m_graph->isStopRequested();
}

/* A receiver that keeps answering busy would hold the delivering thread
 * (and a stop that joins it) forever: the retries end once the graph is
 * being stopped or either end of the connection is no longer started. */
bool CFK_FilterGraphEntry::mustGiveUp(CFK_FilterGraphEntry* target) const
{
    return m_graph->isStopRequested() || !m_started.load() || !target->m_started.load();
}

void CFK_FilterGraphEntry::deliverOutput(IFK_MediaSample* sample)
{
    if (sample->testFlags(FK_SAMPLE_END_OF_STREAM))
        m_finished.store(true);
    const bool live = sample->testFlags(FK_SAMPLE_LIVE) != 0;
    for (CFK_FilterGraphEntry* d : m_downstream) {
        if (d->m_connectedAsPreview)
            continue;
        OS_Error err = d->deliverTo(sample);
        while (err == FK_ERR_BUSY) {
            if (live || mustGiveUp(d))
                break;
            OS_Sleep(10);
            err = d->deliverTo(sample);
        }
        if (err != 0)
            OS_LogWarning(nullptr, __FILE__, __LINE__, "Error in filter: %d", static_cast<int>(err));
    }
}

void CFK_FilterGraphEntry::deliverPreview(IFK_MediaSample* sample)
{
    for (CFK_FilterGraphEntry* d : m_downstream) {
        if (!d->m_connectedAsPreview)
            continue;
        OS_Error err = d->deliverTo(sample);
        if (err != 0)
            OS_LogWarning(nullptr, __FILE__, __LINE__, "Error in preview filter: %d", static_cast<int>(err));
    }
}
