// Descriptors whose body is one unsigned field (ISO/IEC 14496-1 and -14):
//   ES_ID_Inc (tag 0x0E): the track ID of a stream listed by a file's initial
//     object descriptor, 32 bits;
//   ES_ID_Ref (tag 0x0F): a 1-based index into the 'mpod' track reference of
//     the object-descriptor track, 16 bits;
//   IPMP descriptor pointer (tag 0x0A): 8 bits;
//   language (tag 0x43): a three-letter language code, one byte per letter.
// One definition serves all four; each differs only in its field and width.
#include <cstdlib>

#include "MP4Descriptors.h"

namespace {

// Reads a field of Bytes bytes; a 24-bit field is read as 16 + 8 bits and
// shown under its label once, as one value.
template <u32 Bytes>
MP4Err readField(MP4InputStream *stream, u32 *value, const char *label)
{
    if constexpr (Bytes == 1) {
        return stream->read8(stream, value, label);
    } else if constexpr (Bytes == 2) {
        return stream->read16(stream, value, label);
    } else if constexpr (Bytes == 3) {
        u32 first = 0, second = 0;
        MP4Err err = stream->read16(stream, &first, nullptr);
        if (err == MP4NoErr)
            err = stream->read8(stream, &second, nullptr);
        if (err == MP4NoErr) {
            *value = first * 256 + second;
            MP4InputStream_printf(stream, "%s = %d", label, (int)*value);
        }
        return err;
    } else {
        static_assert(Bytes == 4, "a one-field descriptor holds 1 to 4 bytes");
        return stream->read32(stream, value, label);
    }
}

template <u32 Bytes>
MP4Err putField(MP4Descriptor *self, char *buffer, u32 value)
{
    if constexpr (Bytes == 1)
        return BaseDescriptor_put8(self, buffer, value);
    else if constexpr (Bytes == 2)
        return BaseDescriptor_put16(self, buffer, value);
    else if constexpr (Bytes == 3)
        return BaseDescriptor_put24(self, buffer, value);
    else
        return BaseDescriptor_put32(self, buffer, value);
}

template <class D, u32 D::*Field, u32 Bytes>
struct OneFieldDescriptor {
    static MP4Err parse(MP4Descriptor *s, MP4InputStream *stream, const char *label)
    {
        MP4Err err = MP4NoErr;
        D *self = static_cast<D *>(s);
        if (self == nullptr || stream == nullptr) {
            err = MP4BadParamErr;
        } else if ((err = readField<Bytes>(stream, &(self->*Field), label)) == MP4NoErr) {
            self->bytesRead += Bytes;
        }
        MP4_LOG_FAILURE(err);
        return err;
    }

    static MP4Err calculateSize(MP4Descriptor *s)
    {
        MP4Err err = MP4NoErr;
        if (s == nullptr) {
            err = MP4BadParamErr;
        } else {
            // A one-byte tag and a one-byte size always suffice.
            s->headerSize = 2;
            s->size = 2 + Bytes;
        }
        MP4_LOG_FAILURE(err);
        return err;
    }

    static MP4Err serialize(MP4Descriptor *s, char *buffer)
    {
        MP4Err err = MP4NoErr;
        D *self = static_cast<D *>(s);
        if (self == nullptr)
            err = MP4BadParamErr;
        else if ((err = BaseDescriptor_serializeHeader(self, buffer)) == MP4NoErr)
            err = putField<Bytes>(self, buffer, self->*Field);
        MP4_LOG_FAILURE(err);
        return err;
    }

    static void destroy(MP4Descriptor *s) { free(static_cast<D *>(s)); }

    template <MP4Err (*Parse)(MP4Descriptor *, MP4InputStream *)>
    static MP4Err create(u32 tag, u32 size, u32 bytesRead, const char *name, MP4Descriptor **outDesc)
    {
        MP4Err err = MP4NoErr;
        if (outDesc == nullptr) {
            err = MP4BadParamErr;
        } else {
            D *self = MP4_newDescriptor<D>(tag, size, bytesRead, 5, name, Parse, serialize, calculateSize, destroy);
            if (self == nullptr)
                err = MP4NoMemoryErr;
            else
                *outDesc = self;
        }
        MP4_LOG_FAILURE(err);
        return err;
    }
};

using ES_ID_Inc = OneFieldDescriptor<MP4ES_ID_IncDescriptor, &MP4ES_ID_IncDescriptor::trackID, 4>;
using ES_ID_Ref = OneFieldDescriptor<MP4ES_ID_RefDescriptor, &MP4ES_ID_RefDescriptor::refIndex, 2>;
using IPMPPointer = OneFieldDescriptor<MP4IPMPDescriptorPointer, &MP4IPMPDescriptorPointer::IPMPDescriptorID, 1>;
using Language = OneFieldDescriptor<MP4LanguageDescriptor, &MP4LanguageDescriptor::languageCode, 3>;

MP4Err parseES_ID_Inc(MP4Descriptor *s, MP4InputStream *stream) { return ES_ID_Inc::parse(s, stream, "trackID"); }
MP4Err parseES_ID_Ref(MP4Descriptor *s, MP4InputStream *stream) { return ES_ID_Ref::parse(s, stream, "refIndex"); }
MP4Err parseIPMPPointer(MP4Descriptor *s, MP4InputStream *stream)
{
    return IPMPPointer::parse(s, stream, "IPMPDescriptorID");
}
MP4Err parseLanguage(MP4Descriptor *s, MP4InputStream *stream) { return Language::parse(s, stream, "languageCode"); }

} // namespace

MP4Err MP4ES_ID_IncDescriptor_create(u32 tag, u32 size, u32 bytesRead, MP4Descriptor **outDesc)
{
    return ES_ID_Inc::create<parseES_ID_Inc>(tag, size, bytesRead, "MP4ES_ID_IncDescriptor", outDesc);
}

MP4Err MP4ES_ID_RefDescriptor_create(u32 tag, u32 size, u32 bytesRead, MP4Descriptor **outDesc)
{
    return ES_ID_Ref::create<parseES_ID_Ref>(tag, size, bytesRead, "MP4ES_ID_RefDescriptor", outDesc);
}

MP4Err MP4IPMPDescriptorPointer_create(u32 tag, u32 size, u32 bytesRead, MP4Descriptor **outDesc)
{
    return IPMPPointer::create<parseIPMPPointer>(tag, size, bytesRead, "MP4IPMP_DescriptorPointer", outDesc);
}

MP4Err MP4LanguageDescriptor_create(u32 tag, u32 size, u32 bytesRead, MP4Descriptor **outDesc)
{
    return Language::create<parseLanguage>(tag, size, bytesRead, "MP4LanguageDescriptor", outDesc);
}
