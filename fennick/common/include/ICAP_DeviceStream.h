/* One opened capture device, delivering its buffers as a source stream. */
#ifndef ICAP_DEVICESTREAM_H
#define ICAP_DEVICESTREAM_H

#include "IFK_Filter.h"
#include "IFK_Source.h"
#include "UT_KeyValueList.h"

/* The same value as the capture class id. QueryInterface answers
 * IID_IUnknown, this id, IID_IFK_SourceStreamElement and
 * IID_IFK_GraphElement. */
FK_DEFINE_GUID(IID_ICAP_DeviceStream, 0xCC342236, 0x1663, 0x4E34, 0x8B, 0xCB, 0xEC, 0x04, 0x90, 0x71, 0x0D, 0x7D);

/* The first nine slots are the source-stream element's operations (without
 * a time range: setDuration limits a device stream instead):
 *   GetInfo: seekable, streamName, filterName and filterDescription; the
 *     first failing setter's code.
 *   Start: only single-pass operation (0); 0xF0011 otherwise, 0xF0009 when
 *     already started.
 *   Stop: sends the final end-of-stream sample unless it was sent already;
 *     0xF0009 when not started.
 *   GetFormat: the device's current format, with a reference.
 *   SetAllocator: accepted and ignored (the stream reuses one sample of its
 *     own).
 * The table has no destructor slot: the stream is destroyed by its last
 * Release. */
class ICAP_DeviceStream : public IFK_SourceStreamElement
{
public:
    /* 0xF0009 while started; else the capture engine's result. */
    virtual OS_Error SetFormat(IFK_MediaType* format) = 0;
    /* Dialog types 0 to 3; 0xF0009 while started. */
    virtual OS_Error showDialog(int32_t type) = 0;
    virtual OS_Error showDialogById(int32_t id) = 0;
    /* Adds one (dialog id, dialog name) pair per dialog of the kind (1 video,
     * 2 audio); the names stay owned by the capture engine. */
    virtual OS_Error listDialogs(int32_t kind, UT_KeyValueList* list) = 0;
    /* Seconds; 0 or less is unlimited. 0xF0009 while started. */
    virtual OS_Error setDuration(double seconds) = 0;
    virtual OS_Error getDialogName(int32_t index, const char** name) = 0;
    virtual int32_t getDialogCount() = 0;
};

#endif /* ICAP_DEVICESTREAM_H */
