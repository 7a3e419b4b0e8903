/* Frame-rate converter and divider, timecode offset. */
#ifndef TX_FRAMERATEFILTERS_H
#define TX_FRAMERATEFILTERS_H

#include "TX_Filter.h"

class TX_FrameRateConverter : public TX_Filter
{
public:
    explicit TX_FrameRateConverter(IFK_Properties* properties);
    ~TX_FrameRateConverter() override;
    OS_Error TransformFormat(IFK_MediaType* input, IFK_MediaType** output) override;
    OS_Error Start(int32_t passMode) override;
    OS_Error Stop() override;
    OS_Error ProcessSample(IFK_MediaSample* sample) override;

    /* The longest a picture stays before it is given again (seconds): an
     * MP4 track at 90 kHz counts a sample's duration in 32 bits, which
     * holds 13.25 hours. */
    static constexpr double kLongestHold = 12 * 3600.0;

    bool identity() const { return m_identity; }
    double outputRate() const { return m_outputRate; }

private:
    /* Grid mode: a slot shows the picture in force at its time. */
    OS_Error gridPicture(IFK_MediaSample* sample, double period, int64_t h);
    OS_Error gridEnd(IFK_MediaSample* sample, double period, int64_t h);
    /* The slot k's time, and the first slot at or after a time less the
     * rounding of the input's times (tolerance). */
    int64_t slotTime(int64_t k, double period) const;
    int64_t firstSlotFrom(int64_t time, double period, int64_t tolerance) const;
    int64_t lateness(int64_t h) const;
    int64_t pictureLateness(int64_t h, double period) const;
    /* The held picture on the slots it is in force at before slot `until`
     * (the next picture's first), all of them or, across a jump in the
     * pictures' times up to `nextTime`, once and then every longest hold. */
    OS_Error fillHeld(int64_t until, int64_t nextTime, double period, bool* stopped);
    /* Passes on the picture at a slot now and holds what it showed. */
    OS_Error passNow(IFK_MediaSample* sample, int64_t slot, double period);
    /* Holds a picture whose slot is still to come, replacing the held one. */
    OS_Error holdForLater(IFK_MediaSample* sample, int64_t firstSlot);
    OS_Error deliverSnapped(IFK_MediaSample* sample, int64_t time);
    /* The output grid's position at or before a picture's time. */
    int64_t gridTime(int64_t time, double period, int64_t h) const;
    void findPhase(int64_t time, double period, int64_t h);
    /* Passes the sample on and keeps it for a repeat. */
    OS_Error deliver(IFK_MediaSample* sample);
    /* Counting mode: the held picture again wherever the gap before time
     * would outlast the longest hold. */
    OS_Error repeatHeld(int64_t time, bool* stopped);
    bool prepareHold(IFK_MediaSample* sample);
    void hold(IFK_MediaSample* delivered, bool prepared);
    OS_Error copyOf(IFK_MediaSample* sample, int64_t time, IFK_MediaSample** copy);
    /* A copy of the held picture, timed at, to the receiver. */
    OS_Error sendHeldAt(int64_t at);

    double m_ratio = 1;
    uint32_t m_inputCount = 0;
    uint32_t m_outputCount = 0;
    bool m_identity = true;
    bool m_mayModify = false;
    double m_inputRate = 0;
    double m_outputRate = 0;
    uint32_t m_timeScale = 0;
    int64_t m_lastOutput = -1;
    /* Where the output grid's positions lie past each multiple of the
     * period (time-scale units), and what the pass has seen so far to
     * find it: the number of pictures and the first one's time. */
    double m_phase = 0;
    uint32_t m_seen = 0;
    int64_t m_firstTime = 0;
    /* The last picture passed on and its time: the delivered sample
     * itself when it was not lent, else a copy made before it went on. */
    IFK_MediaSample* m_held = nullptr;
    /* m_held is the converter's own copy (no one else's). */
    bool m_heldOwn = false;
    /* The copy of a lent picture being made ready, refilled picture after
     * picture; none until a lent picture comes. */
    IFK_MediaSample* m_spare = nullptr;
    int64_t m_heldTime = 0;
    /* Grid mode: the first slot the held picture is in force at (its
     * picture's own time, m_heldTime, decides whether the gap to the next
     * one is a jump). */
    int64_t m_heldSlot = 0;
    /* Grid mode: the held picture has been given at its slot. */
    bool m_heldShown = false;
};

class TX_FrameRateDivider : public TX_Filter
{
public:
    explicit TX_FrameRateDivider(IFK_Properties* properties);
    OS_Error TransformFormat(IFK_MediaType* input, IFK_MediaType** output) override;
    OS_Error Start(int32_t passMode) override;
    OS_Error SetAllocator(IFK_SamplePool* pool) override;
    OS_Error ProcessSample(IFK_MediaSample* sample) override;

private:
    uint32_t m_divisor = 1;
    bool m_identity = true;
    uint32_t m_counter = 0;
};

class TX_TimecodeOffsetFilter : public TX_Filter
{
public:
    explicit TX_TimecodeOffsetFilter(IFK_Properties* properties);
    OS_Error TransformFormat(IFK_MediaType* input, IFK_MediaType** output) override;
    OS_Error SetAllocator(IFK_SamplePool* pool) override;
    OS_Error ProcessSample(IFK_MediaSample* sample) override;

private:
    int32_t m_offset = 0;
    double m_frameRate = 0;
};

#endif /* TX_FRAMERATEFILTERS_H */
