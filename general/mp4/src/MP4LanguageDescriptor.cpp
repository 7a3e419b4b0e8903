// Language descriptor (ISO/IEC 14496-1, tag 0x43): a three-letter language
// code, one byte per letter.
#include <cstdlib>

#include "MP4Descriptors.h"

static MP4Err languageDescriptor_parse(MP4Descriptor *s, MP4InputStream *stream)
{
    MP4Err err = MP4NoErr;
    MP4LanguageDescriptor *self = static_cast<MP4LanguageDescriptor *>(s);
    if (self == nullptr || stream == nullptr) {
        err = MP4BadParamErr;
        goto bail;
    }
    {
    u32 first = 0, second = 0;
    if ((err = stream->read16(stream, &first, nullptr)) || (err = stream->read8(stream, &second, nullptr)))
        goto bail;
    self->languageCode = first * 256 + second;
    MP4InputStream_printf(stream, "languageCode = %d", (int)self->languageCode);
    }
    self->bytesRead += 3;
bail:
    MP4_LOG_FAILURE(err);
    return err;
}

static MP4Err languageDescriptor_calculateSize(MP4Descriptor *s)
{
    MP4Err err = MP4NoErr;
    if (s == nullptr) {
        err = MP4BadParamErr;
    } else {
        s->headerSize = 2;
        s->size = 5;
    }
    MP4_LOG_FAILURE(err);
    return err;
}

static MP4Err languageDescriptor_serialize(MP4Descriptor *s, char *buffer)
{
    MP4Err err = MP4NoErr;
    MP4LanguageDescriptor *self = static_cast<MP4LanguageDescriptor *>(s);
    if (self == nullptr) {
        err = MP4BadParamErr;
        goto bail;
    }
    if ((err = BaseDescriptor_serializeHeader(self, buffer)))
        goto bail;
    err = BaseDescriptor_put24(self, buffer, self->languageCode);
bail:
    MP4_LOG_FAILURE(err);
    return err;
}

static void languageDescriptor_destroy(MP4Descriptor *s)
{
    free(static_cast<MP4LanguageDescriptor *>(s));
}

MP4Err MP4LanguageDescriptor_create(u32 tag, u32 size, u32 bytesRead, MP4Descriptor **outDesc)
{
    MP4Err err = MP4NoErr;
    MP4LanguageDescriptor *self = nullptr;
    if (outDesc == nullptr) {
        err = MP4BadParamErr;
        goto bail;
    }
    self = MP4_newDescriptor<MP4LanguageDescriptor>(tag, size, bytesRead, 5, "MP4LanguageDescriptor", languageDescriptor_parse,
                                         languageDescriptor_serialize, languageDescriptor_calculateSize, languageDescriptor_destroy);
    if (self == nullptr) {
        err = MP4NoMemoryErr;
        goto bail;
    }
    *outDesc = self;
bail:
    MP4_LOG_FAILURE(err);
    return err;
}
