/* Graph elements: the downstream receiver and the filter interface. */
#ifndef IFK_FILTER_H
#define IFK_FILTER_H

#include "IFK_Unknown.h"
#include "IFK_Properties.h"
#include "IFK_MediaType.h"
#include "IFK_MediaSample.h"

/* Pass modes given to Start. */
enum FK_PassMode
{
    FK_PASS_SINGLE = 0,
    FK_PASS_FIRST = 1,
    FK_PASS_SECOND = 2
};

/* What a filter or source stream hands its output samples to. */
class IFK_SampleReceiver : public IFK_Unknown
{
public:
    virtual OS_Error Receive(IFK_MediaSample* sample) = 0;
    virtual ~IFK_SampleReceiver() {}
};

/* Answered by a receiver that knows whether the run it feeds is being
 * stopped: a filter that turns one sample into a great many (a gap of days
 * filled picture by picture) asks it between them, since the stop waits
 * for the thread that delivers. */
class IFK_StopSignal : public IFK_Unknown
{
public:
    virtual int isStopRequested() = 0;
    virtual ~IFK_StopSignal() {}
};

/* 1 when the receiver answers the stop signal and a stop is under way. */
inline int FK_IsStopRequested(IFK_SampleReceiver* receiver)
{
    void* itf = nullptr;
    if (!receiver || receiver->QueryInterface(IID_IFK_StopSignal, &itf) != 0 || !itf)
        return 0;
    IFK_StopSignal* signal = static_cast<IFK_StopSignal*>(itf);
    const int stopping = signal->isStopRequested();
    signal->Release();
    return stopping;
}

class IFK_Filter : public IFK_Unknown
{
public:
    /* Sets "filterName" and "filterDescription". */
    virtual OS_Error GetInfo(IFK_Properties* info) = 0;
    virtual OS_Error Start(int32_t passMode) = 0;
    virtual OS_Error Stop() = 0;
    /* The output format with a reference for the caller; on failure the out
     * argument is left as it was. */
    virtual OS_Error TransformFormat(IFK_MediaType* input, IFK_MediaType** output) = 0;
    virtual OS_Error SetAllocator(IFK_SamplePool* pool) = 0;
    virtual OS_Error SetOutput(IFK_SampleReceiver* receiver) = 0;
    /* The caller keeps its reference to the sample. */
    virtual OS_Error ProcessSample(IFK_MediaSample* sample) = 0;
    virtual ~IFK_Filter() {}
};

#endif /* IFK_FILTER_H */
