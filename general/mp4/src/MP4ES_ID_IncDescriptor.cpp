// ES_ID_Inc descriptor (ISO/IEC 14496-14, tag 0x0E): the track ID of a stream
// listed by a file's initial object descriptor.
#include <cstdlib>

#include "MP4Descriptors.h"

static MP4Err eS_ID_IncDescriptor_parse(MP4Descriptor *s, MP4InputStream *stream)
{
    MP4Err err = MP4NoErr;
    MP4ES_ID_IncDescriptor *self = static_cast<MP4ES_ID_IncDescriptor *>(s);
    if (self == nullptr || stream == nullptr) {
        err = MP4BadParamErr;
        goto bail;
    }
    {
    if ((err = stream->read32(stream, &self->trackID, "trackID")))
        goto bail;
    }
    self->bytesRead += 4;
bail:
    MP4_LOG_FAILURE(err);
    return err;
}

static MP4Err eS_ID_IncDescriptor_calculateSize(MP4Descriptor *s)
{
    MP4Err err = MP4NoErr;
    if (s == nullptr) {
        err = MP4BadParamErr;
    } else {
        s->headerSize = 2;
        s->size = 6;
    }
    MP4_LOG_FAILURE(err);
    return err;
}

static MP4Err eS_ID_IncDescriptor_serialize(MP4Descriptor *s, char *buffer)
{
    MP4Err err = MP4NoErr;
    MP4ES_ID_IncDescriptor *self = static_cast<MP4ES_ID_IncDescriptor *>(s);
    if (self == nullptr) {
        err = MP4BadParamErr;
        goto bail;
    }
    if ((err = BaseDescriptor_serializeHeader(self, buffer)))
        goto bail;
    err = BaseDescriptor_put32(self, buffer, self->trackID);
bail:
    MP4_LOG_FAILURE(err);
    return err;
}

static void eS_ID_IncDescriptor_destroy(MP4Descriptor *s)
{
    free(static_cast<MP4ES_ID_IncDescriptor *>(s));
}

MP4Err MP4ES_ID_IncDescriptor_create(u32 tag, u32 size, u32 bytesRead, MP4Descriptor **outDesc)
{
    MP4Err err = MP4NoErr;
    MP4ES_ID_IncDescriptor *self = nullptr;
    if (outDesc == nullptr) {
        err = MP4BadParamErr;
        goto bail;
    }
    self = MP4_newDescriptor<MP4ES_ID_IncDescriptor>(tag, size, bytesRead, 5, "MP4ES_ID_IncDescriptor", eS_ID_IncDescriptor_parse,
                                         eS_ID_IncDescriptor_serialize, eS_ID_IncDescriptor_calculateSize, eS_ID_IncDescriptor_destroy);
    if (self == nullptr) {
        err = MP4NoMemoryErr;
        goto bail;
    }
    *outDesc = self;
bail:
    MP4_LOG_FAILURE(err);
    return err;
}
