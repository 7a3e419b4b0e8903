// ES_ID_Ref descriptor (ISO/IEC 14496-14, tag 0x0F): a 1-based index into the
// 'mpod' track reference of the object-descriptor track.
#include <cstdlib>

#include "MP4Descriptors.h"

static MP4Err eS_ID_RefDescriptor_parse(MP4Descriptor *s, MP4InputStream *stream)
{
    MP4Err err = MP4NoErr;
    MP4ES_ID_RefDescriptor *self = static_cast<MP4ES_ID_RefDescriptor *>(s);
    if (self == nullptr || stream == nullptr) {
        err = MP4BadParamErr;
        goto bail;
    }
    {
    if ((err = stream->read16(stream, &self->refIndex, "refIndex")))
        goto bail;
    }
    self->bytesRead += 2;
bail:
    MP4_LOG_FAILURE(err);
    return err;
}

static MP4Err eS_ID_RefDescriptor_calculateSize(MP4Descriptor *s)
{
    MP4Err err = MP4NoErr;
    if (s == nullptr) {
        err = MP4BadParamErr;
    } else {
        s->headerSize = 2;
        s->size = 4;
    }
    MP4_LOG_FAILURE(err);
    return err;
}

static MP4Err eS_ID_RefDescriptor_serialize(MP4Descriptor *s, char *buffer)
{
    MP4Err err = MP4NoErr;
    MP4ES_ID_RefDescriptor *self = static_cast<MP4ES_ID_RefDescriptor *>(s);
    if (self == nullptr) {
        err = MP4BadParamErr;
        goto bail;
    }
    if ((err = BaseDescriptor_serializeHeader(self, buffer)))
        goto bail;
    err = BaseDescriptor_put16(self, buffer, self->refIndex);
bail:
    MP4_LOG_FAILURE(err);
    return err;
}

static void eS_ID_RefDescriptor_destroy(MP4Descriptor *s)
{
    free(static_cast<MP4ES_ID_RefDescriptor *>(s));
}

MP4Err MP4ES_ID_RefDescriptor_create(u32 tag, u32 size, u32 bytesRead, MP4Descriptor **outDesc)
{
    MP4Err err = MP4NoErr;
    MP4ES_ID_RefDescriptor *self = nullptr;
    if (outDesc == nullptr) {
        err = MP4BadParamErr;
        goto bail;
    }
    self = MP4_newDescriptor<MP4ES_ID_RefDescriptor>(tag, size, bytesRead, 5, "MP4ES_ID_RefDescriptor", eS_ID_RefDescriptor_parse,
                                         eS_ID_RefDescriptor_serialize, eS_ID_RefDescriptor_calculateSize, eS_ID_RefDescriptor_destroy);
    if (self == nullptr) {
        err = MP4NoMemoryErr;
        goto bail;
    }
    *outDesc = self;
bail:
    MP4_LOG_FAILURE(err);
    return err;
}
