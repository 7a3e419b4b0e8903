/* Writes the attached timecode into the bottom-left corner of a frame. */
#ifndef TX_TIMECODEBURNER_H
#define TX_TIMECODEBURNER_H

#include "TX_Filter.h"

class TX_TimecodeBurner : public TX_Filter
{
public:
    explicit TX_TimecodeBurner(IFK_Properties* properties);
    ~TX_TimecodeBurner() override;
    OS_Error TransformFormat(IFK_MediaType* input, IFK_MediaType** output) override;
    OS_Error SetAllocator(IFK_SamplePool* pool) override;
    OS_Error ProcessSample(IFK_MediaSample* sample) override;

private:
    IFK_MediaType* m_format = nullptr;     /* the kept copy */
    IFK_VideoMediaType* m_video = nullptr; /* its video interface */
};

#endif /* TX_TIMECODEBURNER_H */
