// Decoder configuration (ISO/IEC 14496-1 DecoderConfigDescriptor, tag 0x04):
// object type, stream type, buffer size, bit rates and at most one
// decoder-specific information descriptor.
#include <cstdlib>

#include "MP4Descriptors.h"

static MP4Err decoderConfig_parse(MP4Descriptor *s, MP4InputStream *stream)
{
    MP4Err err = MP4NoErr;
    MP4DecoderConfigDescriptor *self = static_cast<MP4DecoderConfigDescriptor *>(s);
    MP4Descriptor *child = nullptr;
    u32 value = 0, high = 0, low = 0;
    if ((err = stream->read8(stream, &self->objectTypeIndication, "objectTypeIndication")))
        goto bail;
    self->bytesRead += 1;
    if ((err = stream->read8(stream, &value, nullptr)))
        goto bail;
    self->bytesRead += 1;
    self->upstream = value & 2;
    self->streamType = value >> 2;
    MP4InputStream_printf(stream, "upstream = %d", (int)self->upstream);
    MP4InputStream_printf(stream, "streamType = %d", (int)self->streamType);
    MP4InputStream_printf(stream, "reserved = %d", (int)(value & 1));
    if ((err = stream->read16(stream, &high, nullptr)) || (err = stream->read8(stream, &low, nullptr)))
        goto bail;
    self->bytesRead += 3;
    self->bufferSizeDB = high * 256 + low;
    MP4InputStream_printf(stream, "bufferSizeDB = %d", (int)self->bufferSizeDB);
    if ((err = stream->read32(stream, &self->maxBitrate, "maxBitrate")) ||
        (err = stream->read32(stream, &self->avgBitrate, "avgBitrate")))
        goto bail;
    self->bytesRead += 8;
    if (self->bytesRead >= self->size) {
        MP4InputStream_printf(stream, "(no decoder specific info)");
        goto bail;
    }
    // Exactly one sub-descriptor is read; anything after it stays unread.
    if ((err = BaseDescriptor_parseChild(self, stream, &child)))
        goto bail;
    if (child->tag == MP4DecSpecificInfoDescriptorTag) {
        if (self->decoderSpecificInfo)
            self->decoderSpecificInfo->destroy(self->decoderSpecificInfo);
        self->decoderSpecificInfo = child;
    } else {
        MP4InputStream_printf(stream, "note: got bogus decoderspecific info");
        child->destroy(child);
    }
bail:
    MP4_LOG_FAILURE(err);
    return err;
}

static MP4Err decoderConfig_calculateSize(MP4Descriptor *s)
{
    MP4Err err = MP4NoErr;
    MP4DecoderConfigDescriptor *self = static_cast<MP4DecoderConfigDescriptor *>(s);
    u32 body = 13;
    if (self->decoderSpecificInfo) {
        if ((err = self->decoderSpecificInfo->calculateSize(self->decoderSpecificInfo)))
            goto bail;
        body += self->decoderSpecificInfo->size;
    }
    BaseDescriptor_setSizeFromBody(self, body);
bail:
    MP4_LOG_FAILURE(err);
    return err;
}

static MP4Err decoderConfig_serialize(MP4Descriptor *s, char *buffer)
{
    MP4Err err = MP4NoErr;
    MP4DecoderConfigDescriptor *self = static_cast<MP4DecoderConfigDescriptor *>(s);
    // streamType in the top six bits, upstream bit, reserved bit set.
    u32 typeByte = (self->streamType << 2) | (self->upstream ? 2 : 0) | 1;
    if ((err = BaseDescriptor_serializeHeader(self, buffer)) ||
        (err = BaseDescriptor_put8(self, buffer, self->objectTypeIndication)) ||
        (err = BaseDescriptor_put8(self, buffer, typeByte)) ||
        (err = BaseDescriptor_put24(self, buffer, self->bufferSizeDB)) ||
        (err = BaseDescriptor_put32(self, buffer, self->maxBitrate)) ||
        (err = BaseDescriptor_put32(self, buffer, self->avgBitrate)))
        goto bail;
    if (self->decoderSpecificInfo)
        err = BaseDescriptor_putChild(self, buffer, self->decoderSpecificInfo);
bail:
    MP4_LOG_FAILURE(err);
    return err;
}

static void decoderConfig_destroy(MP4Descriptor *s)
{
    MP4DecoderConfigDescriptor *self = static_cast<MP4DecoderConfigDescriptor *>(s);
    if (self->decoderSpecificInfo)
        self->decoderSpecificInfo->destroy(self->decoderSpecificInfo);
    free(self);
}

MP4Err MP4DecoderConfigDescriptor_create(u32 tag, u32 size, u32 bytesRead, MP4Descriptor **outDesc)
{
    MP4Err err = MP4NoErr;
    MP4DecoderConfigDescriptor *self = nullptr;
    if (outDesc == nullptr) {
        err = MP4BadParamErr;
        goto bail;
    }
    self = MP4_newDescriptor<MP4DecoderConfigDescriptor>(tag, size, bytesRead, 5, "MP4DecoderConfigDescriptor", decoderConfig_parse,
                                         decoderConfig_serialize, decoderConfig_calculateSize, decoderConfig_destroy);
    if (self == nullptr) {
        err = MP4NoMemoryErr;
        goto bail;
    }
    *outDesc = self;
bail:
    MP4_LOG_FAILURE(err);
    return err;
}
