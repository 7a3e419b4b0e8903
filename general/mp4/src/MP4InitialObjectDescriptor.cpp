// Initial object descriptor (ISO/IEC 14496-1 InitialObjectDescriptor; in a
// file's 'iods' with tag 0x10 and ES_ID_Inc children, ISO/IEC 14496-14).
#include "MP4ObjectDescriptorParts.h"

using Parts = MP4ObjectDescriptorParts<MP4InitialObjectDescriptor, &MP4InitialObjectDescriptor::esIdIncList,
                                        MP4ES_ID_IncDescriptorTag>;

static MP4Err iod_clearESDescriptors(MP4Descriptor *s)
{
    MP4InitialObjectDescriptor *self = static_cast<MP4InitialObjectDescriptor *>(s);
    MP4Err err = BaseDescriptor_listClear(&self->esDescriptorList);
    MP4_LOG_FAILURE(err);
    return err;
}

static MP4Err iod_clearAllDescriptors(MP4Descriptor *s)
{
    MP4Err err = MP4NoErr;
    MP4InitialObjectDescriptor *self = static_cast<MP4InitialObjectDescriptor *>(s);
    if ((err = BaseDescriptor_listClear(&self->esIdIncList)) || (err = BaseDescriptor_listClear(&self->esDescriptorList)) ||
        (err = BaseDescriptor_listClear(&self->ociList)) || (err = BaseDescriptor_listClear(&self->ipmpPointerList)) ||
        (err = BaseDescriptor_listClear(&self->extensionList)))
        goto bail;
bail:
    MP4_LOG_FAILURE(err);
    return err;
}

static MP4Err iod_calculateSize(MP4Descriptor *s)
{
    MP4InitialObjectDescriptor *self = static_cast<MP4InitialObjectDescriptor *>(s);
    // A URL stands for the profiles and the elementary streams.
    if (self->URLStringLength)
        return Parts::setSize(self, 0, {self->extensionList});
    return Parts::setSize(self, 5,
                          {self->esDescriptorList, self->esIdIncList, self->ociList, self->ipmpPointerList,
                           self->extensionList});
}

static MP4Err iod_serialize(MP4Descriptor *s, char *buffer)
{
    MP4Err err = MP4NoErr;
    MP4InitialObjectDescriptor *self = static_cast<MP4InitialObjectDescriptor *>(s);
    if ((err = Parts::writeHead(self, buffer, (self->inlineProfileFlag ? 0x10 : 0) | 0x0F)))
        goto bail;
    if (!self->URLStringLength) {
        if ((err = BaseDescriptor_put8(self, buffer, self->OD_profileAndLevel)) ||
            (err = BaseDescriptor_put8(self, buffer, self->scene_profileAndLevel)) ||
            (err = BaseDescriptor_put8(self, buffer, self->audio_profileAndLevel)) ||
            (err = BaseDescriptor_put8(self, buffer, self->visual_profileAndLevel)) ||
            (err = BaseDescriptor_put8(self, buffer, self->graphics_profileAndLevel)) ||
            (err = BaseDescriptor_listSerialize(self, self->esDescriptorList, buffer)) ||
            (err = BaseDescriptor_listSerialize(self, self->esIdIncList, buffer)) ||
            (err = BaseDescriptor_listSerialize(self, self->ociList, buffer)) ||
            (err = BaseDescriptor_listSerialize(self, self->ipmpPointerList, buffer)))
            goto bail;
    }
    err = BaseDescriptor_listSerialize(self, self->extensionList, buffer);
bail:
    MP4_LOG_FAILURE(err);
    return err;
}

static MP4Err iod_parse(MP4Descriptor *s, MP4InputStream *stream)
{
    MP4Err err = MP4NoErr;
    MP4InitialObjectDescriptor *self = static_cast<MP4InitialObjectDescriptor *>(s);
    u32 value = 0;
    if ((err = Parts::readHead(self, stream, &value)))
        goto bail;
    self->inlineProfileFlag = (value >> 4) & 1;
    MP4InputStream_printf(stream, "inlineProfileFlag = %d", (int)self->inlineProfileFlag);
    if ((value >> 5) & 1) {
        if ((err = Parts::readURL(self, stream)))
            goto bail;
    } else {
        if ((err = stream->read8(stream, &self->OD_profileAndLevel, "OD_profileAndLevel")) ||
            (err = stream->read8(stream, &self->scene_profileAndLevel, "scene_profileAndLevel")) ||
            (err = stream->read8(stream, &self->audio_profileAndLevel, "audio_profileAndLevel")) ||
            (err = stream->read8(stream, &self->visual_profileAndLevel, "visual_profileAndLevel")) ||
            (err = stream->read8(stream, &self->graphics_profileAndLevel, "graphics_profileAndLevel")))
            goto bail;
        self->bytesRead += 5;
    }
    err = Parts::readChildren(self, stream);
bail:
    MP4_LOG_FAILURE(err);
    return err;
}

MP4Err MP4InitialObjectDescriptor_create(u32 tag, u32 size, u32 bytesRead, MP4Descriptor **outDesc)
{
    MP4Err err = Parts::create(tag, size, bytesRead, "MP4InitialObjectDescriptor", iod_parse, iod_serialize,
                               iod_calculateSize, outDesc);
    if (!err) {
        MP4InitialObjectDescriptor *self = static_cast<MP4InitialObjectDescriptor *>(*outDesc);
        self->clearESDescriptors = iod_clearESDescriptors;
        self->clearAllDescriptors = iod_clearAllDescriptors;
    }
    return err;
}
