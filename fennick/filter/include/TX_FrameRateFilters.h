/* Frame-rate converter and divider, timecode offset. */
#ifndef TX_FRAMERATEFILTERS_H
#define TX_FRAMERATEFILTERS_H

#include "TX_Filter.h"

class TX_FrameRateConverter : public TX_Filter
{
public:
    explicit TX_FrameRateConverter(IFK_Properties* properties);
    OS_Error TransformFormat(IFK_MediaType* input, IFK_MediaType** output) override;
    OS_Error Start(int32_t passMode) override;
    OS_Error ProcessSample(IFK_MediaSample* sample) override;

    bool identity() const { return m_identity; }
    double outputRate() const { return m_outputRate; }

private:
    OS_Error deliverSnapped(IFK_MediaSample* sample, int64_t time);
    /* The output grid's position at or before a picture's time. */
    int64_t gridTime(int64_t time, double period, int64_t h) const;
    void findPhase(int64_t time, double period, int64_t h);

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
