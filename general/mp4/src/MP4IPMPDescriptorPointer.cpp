// IPMP descriptor pointer (ISO/IEC 14496-1, tag 0x0A).
#include <cstdlib>

#include "MP4Descriptors.h"

static MP4Err iPMPDescriptorPointer_parse(MP4Descriptor *s, MP4InputStream *stream)
{
    MP4Err err = MP4NoErr;
    MP4IPMPDescriptorPointer *self = static_cast<MP4IPMPDescriptorPointer *>(s);
    if (self == nullptr || stream == nullptr) {
        err = MP4BadParamErr;
        goto bail;
    }
    {
    if ((err = stream->read8(stream, &self->IPMPDescriptorID, "IPMPDescriptorID")))
        goto bail;
    }
    self->bytesRead += 1;
bail:
    MP4_LOG_FAILURE(err);
    return err;
}

static MP4Err iPMPDescriptorPointer_calculateSize(MP4Descriptor *s)
{
    MP4Err err = MP4NoErr;
    if (s == nullptr) {
        err = MP4BadParamErr;
    } else {
        s->headerSize = 2;
        s->size = 3;
    }
    MP4_LOG_FAILURE(err);
    return err;
}

static MP4Err iPMPDescriptorPointer_serialize(MP4Descriptor *s, char *buffer)
{
    MP4Err err = MP4NoErr;
    MP4IPMPDescriptorPointer *self = static_cast<MP4IPMPDescriptorPointer *>(s);
    if (self == nullptr) {
        err = MP4BadParamErr;
        goto bail;
    }
    if ((err = BaseDescriptor_serializeHeader(self, buffer)))
        goto bail;
    err = BaseDescriptor_put8(self, buffer, self->IPMPDescriptorID);
bail:
    MP4_LOG_FAILURE(err);
    return err;
}

static void iPMPDescriptorPointer_destroy(MP4Descriptor *s)
{
    free(static_cast<MP4IPMPDescriptorPointer *>(s));
}

MP4Err MP4IPMPDescriptorPointer_create(u32 tag, u32 size, u32 bytesRead, MP4Descriptor **outDesc)
{
    MP4Err err = MP4NoErr;
    MP4IPMPDescriptorPointer *self = nullptr;
    if (outDesc == nullptr) {
        err = MP4BadParamErr;
        goto bail;
    }
    self = MP4_newDescriptor<MP4IPMPDescriptorPointer>(tag, size, bytesRead, 5, "MP4IPMP_DescriptorPointer", iPMPDescriptorPointer_parse,
                                         iPMPDescriptorPointer_serialize, iPMPDescriptorPointer_calculateSize, iPMPDescriptorPointer_destroy);
    if (self == nullptr) {
        err = MP4NoMemoryErr;
        goto bail;
    }
    *outDesc = self;
bail:
    MP4_LOG_FAILURE(err);
    return err;
}
