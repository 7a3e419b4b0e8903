/* Media sources and their streams. */
#ifndef IFK_SOURCE_H
#define IFK_SOURCE_H

#include "IFK_Filter.h"

/* What a graph entry asks of a source stream (IID_IFK_SourceStreamElement):
 * the operations every kind of source stream has, in this order at the
 * start of its table. File streams (IFK_SourceStream) and capture device
 * streams (ICAP_DeviceStream) both begin with them. */
class IFK_SourceStreamElement : public IFK_Unknown
{
public:
    /* The first failing setter's code, else 0. */
    virtual OS_Error GetInfo(IFK_Properties* info) = 0;
    virtual OS_Error Start(int32_t passMode) = 0;
    virtual OS_Error Stop() = 0;
    /* The stream's media type with an added reference. */
    virtual OS_Error GetFormat(IFK_MediaType** format) = 0;
    virtual OS_Error SetAllocator(IFK_SamplePool* pool) = 0;
    /* The receiver's Receive is called per sample; null allowed. */
    virtual OS_Error SetOutput(IFK_SampleReceiver* receiver) = 0;
};

/* Answers IID_IUnknown, IID_IFK_SourceStream, IID_IFK_SourceStreamElement
 * and IID_IFK_GraphElement. */
class IFK_SourceStream : public IFK_SourceStreamElement
{
public:
    /* Seconds; stop -1 means to the end. */
    virtual OS_Error SetTimeRange(double startTime, double stopTime) = 0;
    virtual ~IFK_SourceStream() {}
};

/* Stream kinds asked of a source. */
enum FK_StreamKind
{
    FK_STREAM_ANY = 0,
    FK_STREAM_VIDEO = 1,
    FK_STREAM_AUDIO = 2
};

/* Answers IID_IUnknown and IID_IFK_Source. */
class IFK_Source : public IFK_Unknown
{
public:
    virtual OS_Error Start(int32_t passMode) = 0;
    virtual OS_Error Stop(int32_t reserved) = 0;
    virtual OS_Error GetStreamCount(int32_t kind, int32_t* count) = 0;
    /* The stream with an added reference; 1014 when there is none. */
    virtual OS_Error GetStream(int32_t kind, uint32_t index, IFK_SourceStream** stream) = 0;
    virtual ~IFK_Source() {}
};

#endif /* IFK_SOURCE_H */
