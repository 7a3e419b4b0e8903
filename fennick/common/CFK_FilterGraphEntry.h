/* One component of the filter graph and the receivers it hands out. */
#ifndef CFK_FILTERGRAPHENTRY_H
#define CFK_FILTERGRAPHENTRY_H

#include <atomic>
#include <vector>

#include "IFK_EncoderStatistics.h"
#include "IFK_OutputSession.h"
#include "IFK_Source.h"

class CFK_FilterGraph;
class CFK_FilterGraphEntry;

/* The receiver a component delivers into; forwards to its entry. */
class CFK_FilterGraphReceiver : public IFK_SampleReceiver, public IFK_StopSignal
{
public:
    CFK_FilterGraphReceiver(CFK_FilterGraphEntry* entry, bool preview);
    OS_Error QueryInterface(const FK_GUID& iid, void** out) override;
    int32_t AddRef() override;
    int32_t Release() override;
    /* Always 0: delivery errors stay inside the graph. */
    OS_Error Receive(IFK_MediaSample* sample) override;
    /* 1 from the first moment of the graph's stop until its next start. */
    int isStopRequested() override;
    ~CFK_FilterGraphReceiver() override = default;

    /* Late deliveries after this are dropped. */
    void clearEntry() { m_entry.store(nullptr); }

private:
    std::atomic<int32_t> m_refCount{0};
    std::atomic<CFK_FilterGraphEntry*> m_entry;
    bool m_preview;
};

enum FK_EntryKind
{
    FK_ENTRY_SOURCE_STREAM = 0,
    FK_ENTRY_FILTER = 1,
    FK_ENTRY_SINK = 2
};

class CFK_FilterGraphEntry
{
public:
    /* Takes a reference on the component and queries its interfaces; a
     * source stream's format is fetched at once. Destroy on failure. */
    CFK_FilterGraphEntry(CFK_FilterGraph* graph, IFK_Unknown* component);
    OS_Error init();
    ~CFK_FilterGraphEntry();

    int kind() const { return m_kind; }
    IFK_Unknown* component() const { return m_component; }
    CFK_FilterGraphEntry* upstream() const { return m_srcEntry; }
    bool HasSource() const { return m_srcEntry != nullptr; }
    bool isConnectedAsPreview() const { return m_connectedAsPreview; }
    bool isStarted() const { return m_started.load(); }
    bool isFinished() const { return m_finished.load(); }
    const std::vector<CFK_FilterGraphEntry*>& downstream() const { return m_downstream; }
    IFK_MediaType* outputFormat() const { return m_outputFormat; }

    OS_Error connectDownstream(CFK_FilterGraphEntry* entry, bool preview);
    OS_Error acceptFormat(CFK_FilterGraphEntry* upstream, IFK_MediaType* format, bool preview);
    /* Leaves the upstream (the upstream's list is the caller's business). */
    void detach();
    /* Drops every connection and tells the component to stop delivering. */
    void disconnectAll();
    bool removeDownstream(CFK_FilterGraphEntry* entry);
    bool hasDownstream(CFK_FilterGraphEntry* entry) const;

    OS_Error start(int32_t passMode);
    OS_Error stop();
    OS_Error getInfo(IFK_Properties* info);

    /* Called by the receivers on the delivering thread. */
    void deliverOutput(IFK_MediaSample* sample);
    void deliverPreview(IFK_MediaSample* sample);
    bool isStopRequested() const;

private:
    OS_Error deliverTo(IFK_MediaSample* sample);
    bool mustGiveUp(CFK_FilterGraphEntry* target) const;

    CFK_FilterGraph* m_graph;
    IFK_Unknown* m_component;
    IFK_SourceStreamElement* m_stream = nullptr;
    IFK_Filter* m_filter = nullptr;
    IFK_OutputStream* m_sink = nullptr;
    IFK_PreviewSource* m_preview = nullptr;
    int m_kind = -1;
    IFK_MediaType* m_outputFormat = nullptr;
    IFK_MediaType* m_previewFormat = nullptr;
    CFK_FilterGraphReceiver* m_outputReceiver = nullptr;
    CFK_FilterGraphReceiver* m_previewReceiver = nullptr;
    std::vector<CFK_FilterGraphEntry*> m_downstream;
    CFK_FilterGraphEntry* m_srcEntry = nullptr;
    std::atomic<bool> m_started{false};
    std::atomic<bool> m_finished{false};
    bool m_connectedAsPreview = false;
};

#endif /* CFK_FILTERGRAPHENTRY_H */
