#ifndef CFK_OUTPUTSTREAM_H
#define CFK_OUTPUTSTREAM_H

#include <atomic>
#include <deque>
#include <vector>

#include "AU_OutputSession.h"
#include "IFK_OutputSession.h"

class CFK_SimpleOutputSession;

// The engine's sink for one encoded elementary stream: turns its format into
// the authoring layer's stream description and decoder information, makes
// the inner stream through the synchronized session and converts every
// media sample into an access unit.
class CFK_OutputStream : public IFK_OutputStream {
public:
    explicit CFK_OutputStream(IFK_Properties* properties);

    OS_Error QueryInterface(const FK_GUID& iid, void** out) override;
    int32_t AddRef() override;
    int32_t Release() override;
    OS_Error GetInfo(IFK_Properties* info) override;
    OS_Error Start(int32_t passMode) override;
    // Before its end of stream: the run is being stopped (the session then
    // ends its streams together).
    OS_Error Stop() override;
    OS_Error WriteFormat(IFK_MediaType* format) override;
    OS_Error WriteSample(IFK_MediaSample* sample) override;
    ~CFK_OutputStream() override;

    // The inner stream's close; 0 without one.
    OS_Error close();

    void setOwner(CFK_SimpleOutputSession* owner) { m_owner = owner; }
    AU_ESRecord* getRecord() { return m_record; }
    const AU_DecoderInfo* getDecoderInfo() const { return m_info; }
    int64_t getEndTime() const { return m_endTime; }
    // Where the stream's media ends (stream ticks, a primed coder's delay
    // not counted): its end of stream, or for pictures the end of the last
    // picture's interval when that is later; -1 before the end.
    int64_t mediaEnd() const;

    // Held units of a file output, under the session's hold lock. A unit
    // waits until every other audio or video stream of the session has got
    // as far (input time, seconds), so that a stopped run can still cut the
    // stream that is ahead where the other ended.
    bool isMedia() const;
    // Keeps a copy of a unit.
    OS_Error hold(const AU_AccessUnit& au);
    // The bytes of the units it holds.
    size_t heldBytes() const { return m_heldBytes; }
    // Writes the held units in order while they start (input time, seconds)
    // no later than `upTo`; drops every one from the first that starts at or
    // after `dropFrom` on. The first error of the writes.
    OS_Error writeHeld(double upTo, double dropFrom);
    // The end of stream arrived; the run was already stopped or not.
    void markEnded(bool stopped);
    // The session closes: what the stream holds ends at `end` (seconds);
    // a negative `end` cuts nothing.
    OS_Error closeAt(double end);
    // Start of the latest unit received (0 before the first).
    double reached() const { return m_reached; }
    // A unit was held or written (a primed coder's first units start before
    // 0, so the latest unit's start cannot tell).
    bool hasUnits() const { return m_anyUnit; }
    bool ended() const { return m_ended; }
    // The end of stream came before the run was stopped.
    bool endedBeforeStop() const { return m_endedBeforeStop; }
    // End of the stream's input so far (seconds): its end of stream, else
    // the end of its latest unit; -1 when it has neither.
    double inputEnd() const;

private:
    struct HeldUnit
    {
        int64_t dts;
        int64_t cts;
        uint16_t flags;
        std::vector<uint8_t> data;
    };
    double unitTime(int64_t dts, int64_t cts) const;
    // The latest unit's input time and the step to it from the one before
    // it in presentation order.
    void noteLatest(double start);
    // The interval the latest unit lasts (0 when not known): its step from
    // the one before, unless that step is a jump against the usual one.
    double lastStep() const;
    OS_Error writeUnit(const AU_AccessUnit& au);

    std::deque<HeldUnit> m_held;
    size_t m_heldBytes = 0;
    double m_reached = 0;
    double m_lastStart = -1;
    double m_lastStep = 0;
    double m_beforeLastStart = 0;  // the latest start below m_lastStart
    double m_usualStep = 0;        // the latest settled step that is no jump
    bool m_haveBeforeLast = false;
    bool m_anyUnit = false;
    bool m_ended = false;
    bool m_endedBeforeStop = false;
    double m_heldEnd = -1;  // reported by GetInfo as "endTime" once closed
    bool m_cut = false;     // the session cut the stream at its close

    std::atomic<int32_t> m_refCount{0};
    std::atomic<int32_t> m_samplesWritten{0}; // reported by GetInfo as "sampleCount"
    int64_t m_endTime = -1;
    IFK_StreamMediaType* m_format = nullptr;
    AU_OutputStream* m_stream = nullptr;   // owned by the session
    int32_t m_passMode = 0;
    AU_ESRecord* m_record;
    AU_DecoderInfo* m_info = nullptr;
    uint8_t* m_dsi = nullptr;
    CFK_SimpleOutputSession* m_owner = nullptr;
    IFK_Properties* m_properties;
    bool m_descriptionOnly = false;
    bool m_noStreamLogged = false;
};

#endif
