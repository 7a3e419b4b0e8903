/* Capture timing: the audio and video timestamp cleaners rebuild media
 * time and steer the session's clock; the shifter starts each pass at 0. */
#ifndef TX_TIMESTAMPCLEANERS_H
#define TX_TIMESTAMPCLEANERS_H

#include "FK_ComponentRegistry.h"
#include "IFK_Clock.h"
#include "TX_Filter.h"

class CQN_ReferenceTimeCell;

/* Settings shared by the two cleaners, read at construction. */
struct TX_CleanerLinks
{
    CQN_ReferenceTimeCell* referenceTime = nullptr; /* not reference-counted */
    IFK_Clock* clock = nullptr;                     /* not reference-counted */
    int32_t clockOffset = -2000;
};

class TX_AudioTimestampCleaner : public TX_Filter
{
public:
    /* Reads "clockOffset" from the configuration and the two pointers from
     * the bag (when given); keeps no bag. */
    explicit TX_AudioTimestampCleaner(IFK_Properties* properties);
    /* The factory's constructor: never fails, result always 0. */
    static IFK_Unknown* create(IFK_ComponentFactory* factory, IFK_Properties* properties, OS_Error* result);

    OS_Error TransformFormat(IFK_MediaType* input, IFK_MediaType** output) override;
    /* Re-times the sample after any silence it needs; the receiver's result,
     * or 0 without receiver. */
    OS_Error ProcessSample(IFK_MediaSample* sample) override;

    int32_t clockOffset() const { return m_links.clockOffset; }

private:
    /* Sends gap frames of silence, at most one second per sample; false
     * when a stop of the run ended it first. */
    bool sendSilence(int64_t gap);

    TX_CleanerLinks m_links;
    int32_t m_bytesPerSample = 0;
    uint32_t m_timeScale = 0;
    int32_t m_channels = 0;
    int32_t m_sampleRate = 0;
    uint64_t m_total = 0;    /* frames emitted so far */
    int64_t m_expected = 0;  /* milliseconds of the next input */
};

class TX_VideoTimestampCleaner : public TX_Filter
{
public:
    explicit TX_VideoTimestampCleaner(IFK_Properties* properties);
    static IFK_Unknown* create(IFK_ComponentFactory* factory, IFK_Properties* properties, OS_Error* result);

    /* The input's video interface itself is the output. */
    OS_Error TransformFormat(IFK_MediaType* input, IFK_MediaType** output) override;
    /* Nothing is ever taken from a pool. */
    OS_Error SetAllocator(IFK_SamplePool* pool) override;
    /* Snaps the sample to the frame grid or drops it; always 0. */
    OS_Error ProcessSample(IFK_MediaSample* sample) override;

    int32_t clockOffset() const { return m_links.clockOffset; }

private:
    TX_CleanerLinks m_links;
    uint32_t m_timeScale = 0;
    int64_t m_lastReference = 0;
    int64_t m_gridOrigin = 0; /* the aligned reference time */
    int64_t m_offset = 0;     /* added to input times, time-scale units */
    int64_t m_lastSlot = -1;  /* the last frame number delivered */
    double m_frameRate = 0.0;
};

class TX_TimeStampShifter : public TX_Filter
{
public:
    TX_TimeStampShifter();
    static IFK_Unknown* create(IFK_ComponentFactory* factory, IFK_Properties* properties, OS_Error* result);

    /* Re-arms: the next sample becomes time 0. */
    OS_Error Start(int32_t passMode) override;
    OS_Error TransformFormat(IFK_MediaType* input, IFK_MediaType** output) override;
    OS_Error SetAllocator(IFK_SamplePool* pool) override;
    OS_Error ProcessSample(IFK_MediaSample* sample) override;

private:
    bool m_first = true;
    int64_t m_base = 0;
};

#endif /* TX_TIMESTAMPCLEANERS_H */
