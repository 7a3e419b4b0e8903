// Object descriptor (ISO/IEC 14496-1 ObjectDescriptor; inside the access
// units of an object-descriptor stream with tag 0x11 and ES_ID_Ref children,
// ISO/IEC 14496-14). ES_ID_Ref children are read but never written.
#include "MP4ObjectDescriptorParts.h"

using Parts = MP4ObjectDescriptorParts<MP4ObjectDescriptor, &MP4ObjectDescriptor::esIdRefList,
                                        MP4ES_ID_RefDescriptorTag>;

static MP4Err od_calculateSize(MP4Descriptor *s)
{
    MP4ObjectDescriptor *self = static_cast<MP4ObjectDescriptor *>(s);
    return Parts::setSize(self, 0, {self->esDescriptorList, self->ociList, self->ipmpPointerList, self->extensionList});
}

static MP4Err od_serialize(MP4Descriptor *s, char *buffer)
{
    MP4Err err = MP4NoErr;
    MP4ObjectDescriptor *self = static_cast<MP4ObjectDescriptor *>(s);
    if ((err = Parts::writeHead(self, buffer, 0x1F)))
        goto bail;
    if ((err = BaseDescriptor_listSerialize(self, self->esDescriptorList, buffer)) ||
        (err = BaseDescriptor_listSerialize(self, self->ociList, buffer)) ||
        (err = BaseDescriptor_listSerialize(self, self->ipmpPointerList, buffer)) ||
        (err = BaseDescriptor_listSerialize(self, self->extensionList, buffer)))
        goto bail;
bail:
    MP4_LOG_FAILURE(err);
    return err;
}

static MP4Err od_parse(MP4Descriptor *s, MP4InputStream *stream)
{
    MP4ObjectDescriptor *self = static_cast<MP4ObjectDescriptor *>(s);
    u32 value = 0;
    MP4Err err = Parts::readHead(self, stream, &value);
    if (!err && ((value >> 5) & 1))
        err = Parts::readURL(self, stream);
    if (!err)
        err = Parts::readChildren(self, stream);
    MP4_LOG_FAILURE(err);
    return err;
}

MP4Err MP4ObjectDescriptor_create(u32 tag, u32 size, u32 bytesRead, MP4Descriptor **outDesc)
{
    return Parts::create(tag, size, bytesRead, "MP4ObjectDescriptor", od_parse, od_serialize, od_calculateSize,
                         outDesc);
}
