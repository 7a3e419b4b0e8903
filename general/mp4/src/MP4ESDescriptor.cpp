// ES descriptor (ISO/IEC 14496-1 ES_Descriptor, tag 0x03). Reading accepts
// two layouts: the current one, with the OCR ES ID after the URL, and the
// older one, where it sits at the end of the SL configuration descriptor.
#include <cstdlib>
#include <utility>

#include "MP4Descriptors.h"

static MP4Err esDescriptor_fileChild(MP4ESDescriptor *self, MP4Descriptor *child)
{
    MP4Err err = MP4NoErr;
    MP4Descriptor **slot = nullptr;
    MP4LinkedList list = nullptr;
    switch (child->tag) {
    case MP4DecoderConfigDescriptorTag:
        slot = &self->decoderConfigDescriptor;
        break;
    case MP4SLConfigDescriptorTag:
        slot = &self->slConfigDescriptor;
        break;
    case MP4IPI_DescriptorPointerTag:
        slot = &self->ipiPointer;
        break;
    case MP4QoS_DescriptorTag:
        slot = &self->qosDescriptor;
        break;
    case MP4IPIdentificationDataSetTag:
    case MP4IPIdentificationDataSet2Tag:
        list = self->ipIdentificationList;
        break;
    case MP4IPMP_DescriptorPointerTag:
        list = self->ipmpPointerList;
        break;
    case MP4LanguageDescriptorTag:
        list = self->languageList;
        break;
    default:
        list = self->extensionList;
        break;
    }
    if (slot) {
        if (*slot) {
            err = MP4InvalidMediaErr;
            goto bail;
        }
        *slot = child;
    } else {
        err = MP4LinkedList_add(child, list);
    }
bail:
    if (err)
        child->destroy(child);
    MP4_LOG_FAILURE(err);
    return err;
}

static MP4Err esDescriptor_addChild(MP4Descriptor *s, MP4Descriptor *child)
{
    MP4Err err = MP4NoErr;
    MP4ESDescriptor *self = static_cast<MP4ESDescriptor *>(s);
    MP4LinkedList list = nullptr;
    if (self == nullptr || child == nullptr) {
        err = MP4BadParamErr;
        goto bail;
    }
    switch (child->tag) {
    case MP4IPI_DescriptorPointerTag:
        list = self->ipIdentificationList;
        break;
    case MP4IPMP_DescriptorPointerTag:
        list = self->ipmpPointerList;
        break;
    case MP4LanguageDescriptorTag:
        list = self->languageList;
        break;
    default:
        list = self->extensionList;
        break;
    }
    err = MP4LinkedList_add(child, list);
bail:
    MP4_LOG_FAILURE(err);
    return err;
}

static MP4Err esDescriptor_calculateSize(MP4Descriptor *s)
{
    MP4Err err = MP4NoErr;
    MP4ESDescriptor *self = static_cast<MP4ESDescriptor *>(s);
    u32 body = 3;
    MP4Descriptor *singles[] = {self->decoderConfigDescriptor, self->slConfigDescriptor, self->ipiPointer,
                                self->qosDescriptor};
    MP4LinkedList lists[] = {self->ipIdentificationList, self->languageList, self->ipmpPointerList,
                             self->extensionList};
    if (self->dependsOnES)
        body += 2;
    if (self->OCRESID)
        body += 2;
    if (self->URLStringLength)
        body += 1 + self->URLStringLength;
    for (MP4Descriptor *d : singles) {
        if (d == nullptr)
            continue;
        err = d->calculateSize(d);
        if (err)
            goto bail;
        body += d->size;
    }
    for (MP4LinkedList list : lists) {
        err = BaseDescriptor_listCalculateSize(list, &body);
        if (err)
            goto bail;
    }
    BaseDescriptor_setSizeFromBody(self, body);
bail:
    MP4_LOG_FAILURE(err);
    return err;
}

static MP4Err esDescriptor_serialize(MP4Descriptor *s, char *buffer)
{
    MP4Err err = MP4NoErr;
    MP4ESDescriptor *self = static_cast<MP4ESDescriptor *>(s);
    u32 flags = self->streamPriority & 0x1F;
    if (self->dependsOnES)
        flags |= 0x80;
    if (self->URLStringLength)
        flags |= 0x40;
    if (self->OCRESID)
        flags |= 0x20;
    if ((err = BaseDescriptor_serializeHeader(self, buffer)))
        goto bail;
    if ((err = BaseDescriptor_put16(self, buffer, self->ESID)))
        goto bail;
    if ((err = BaseDescriptor_put8(self, buffer, flags)))
        goto bail;
    if (self->dependsOnES && (err = BaseDescriptor_put16(self, buffer, self->dependsOnES)))
        goto bail;
    if (self->URLStringLength) {
        if ((err = BaseDescriptor_put8(self, buffer, self->URLStringLength)))
            goto bail;
        if ((err = BaseDescriptor_putBytes(self, buffer, self->URLString, self->URLStringLength)))
            goto bail;
    }
    if (self->OCRESID && (err = BaseDescriptor_put16(self, buffer, self->OCRESID)))
        goto bail;
    // Sub-descriptors in the order of ISO/IEC 14496-1.
    if (self->decoderConfigDescriptor && (err = BaseDescriptor_putChild(self, buffer, self->decoderConfigDescriptor)))
        goto bail;
    if (self->slConfigDescriptor && (err = BaseDescriptor_putChild(self, buffer, self->slConfigDescriptor)))
        goto bail;
    if (self->ipiPointer && (err = BaseDescriptor_putChild(self, buffer, self->ipiPointer)))
        goto bail;
    if ((err = BaseDescriptor_listSerialize(self, self->ipIdentificationList, buffer)))
        goto bail;
    if ((err = BaseDescriptor_listSerialize(self, self->ipmpPointerList, buffer)))
        goto bail;
    if ((err = BaseDescriptor_listSerialize(self, self->languageList, buffer)))
        goto bail;
    if (self->qosDescriptor && (err = BaseDescriptor_putChild(self, buffer, self->qosDescriptor)))
        goto bail;
    err = BaseDescriptor_listSerialize(self, self->extensionList, buffer);
bail:
    MP4_LOG_FAILURE(err);
    return err;
}

// The body proper, in the layout parseMode names.
static MP4Err esDescriptor_parseBody(MP4ESDescriptor *self, MP4InputStream *stream)
{
    MP4Err err = MP4NoErr;
    u32 flags = 0;
    if ((err = stream->read16(stream, &self->ESID, "ESID")))
        goto bail;
    self->bytesRead += 2;
    if ((err = stream->read8(stream, &flags, nullptr)))
        goto bail;
    self->bytesRead += 1;
    self->streamPriority = flags & 0x1F;
    MP4InputStream_printf(stream, "streamDependenceFlag = %d", (int)((flags >> 7) & 1));
    MP4InputStream_printf(stream, "urlflag = %d", (int)((flags >> 6) & 1));
    MP4InputStream_printf(stream, "streamPriority = %d", (int)self->streamPriority);
    MP4InputStream_printf(stream, "OCRStreamFlag = %d", (int)((flags >> 5) & 1));
    if (flags & 0x80) {
        if ((err = stream->read16(stream, &self->dependsOnES, "dependsOnES")))
            goto bail;
        self->bytesRead += 2;
    }
    if (flags & 0x40) {
        if ((err = stream->read8(stream, &self->URLStringLength, "URLStringLength")))
            goto bail;
        self->bytesRead += 1;
        if ((err = BaseDescriptor_readURL(self, stream, self->URLStringLength, &self->URLString)))
            goto bail;
    }
    if (self->parseMode == 1 && (flags & 0x20)) {
        if ((err = stream->read16(stream, &self->OCRESID, "OCRESID")))
            goto bail;
        self->bytesRead += 2;
    }
    while (self->bytesRead < self->size) {
        MP4Descriptor *child = nullptr;
        if ((err = BaseDescriptor_parseChild(self, stream, &child)))
            goto bail;
        if ((err = esDescriptor_fileChild(self, child)))
            goto bail;
    }
    if (self->parseMode == 2 && self->slConfigDescriptor)
        self->OCRESID = static_cast<MP4SLConfigDescriptor *>(self->slConfigDescriptor)->OCRESID;
bail:
    MP4_LOG_FAILURE(err);
    return err;
}

static bool esDescriptor_isComplete(const MP4ESDescriptor *d)
{
    return d->bytesRead == d->size && d->decoderConfigDescriptor && d->slConfigDescriptor;
}

// Parses the body once in the given layout from a private memory stream
// over the body bytes.
static MP4Err esDescriptor_tryLayout(MP4ESDescriptor *self, char *body, u32 length, u32 dumpEnabled, u32 mode,
                                     MP4ESDescriptor **outParsed)
{
    MP4Err err = MP4NoErr;
    MP4Descriptor *inner = nullptr;
    MP4InputStream *memoryStream = nullptr;
    *outParsed = nullptr;
    if ((err = MP4ESDescriptor_create(self->tag, self->size, self->bytesRead, &inner)))
        goto bail;
    if ((err = MP4MemoryInputStream_create(body, length, &memoryStream)))
        goto bail;
    memoryStream->dumpEnabled = dumpEnabled;
    static_cast<MP4ESDescriptor *>(inner)->parseMode = mode;
    err = esDescriptor_parseBody(static_cast<MP4ESDescriptor *>(inner), memoryStream);
    if (err)
        goto bail;
    *outParsed = static_cast<MP4ESDescriptor *>(inner);
    inner = nullptr;
bail:
    if (memoryStream)
        memoryStream->destroy(memoryStream);
    if (inner)
        inner->destroy(inner);
    MP4_LOG_FAILURE(err);
    return err;
}

static MP4Err esDescriptor_parse(MP4Descriptor *s, MP4InputStream *stream)
{
    MP4Err err = MP4NoErr;
    MP4ESDescriptor *self = static_cast<MP4ESDescriptor *>(s);
    MP4ESDescriptor *parsed = nullptr;
    char *body = nullptr;
    u32 length = 0;

    if (self->parseMode != 0) {
        err = esDescriptor_parseBody(self, stream);
        goto bail;
    }
    if (self->bytesRead > self->size) {
        err = MP4BadDataErr;
        goto bail;
    }
    length = self->size - self->bytesRead;
    if (length > stream->remaining) { // checked before the copy is allocated
        err = MP4IOErr;
        goto bail;
    }
    body = static_cast<char *>(malloc(length ? length : 1));
    if (body == nullptr) {
        err = MP4NoMemoryErr;
        goto bail;
    }
    if ((err = stream->readBytes(stream, length, body, "")))
        goto bail;

    // Current layout first; anything short of a complete descriptor with
    // both configurations is read again in the older layout.
    if (esDescriptor_tryLayout(self, body, length, stream->dumpEnabled, 1, &parsed) != MP4NoErr ||
        !esDescriptor_isComplete(parsed)) {
        if (parsed)
            parsed->destroy(parsed);
        parsed = nullptr;
        if ((err = esDescriptor_tryLayout(self, body, length, stream->dumpEnabled, 2, &parsed)))
            goto bail;
        if (!esDescriptor_isComplete(parsed)) {
            err = MP4BadDataErr;
            goto bail;
        }
    }
    // This record takes what was parsed; the other one keeps the empty lists
    // this record was made with and goes.
    std::swap(*self, *parsed);
bail:
    if (parsed)
        parsed->destroy(parsed);
    free(body);
    MP4_LOG_FAILURE(err);
    return err;
}

static void esDescriptor_destroy(MP4Descriptor *s)
{
    MP4ESDescriptor *self = static_cast<MP4ESDescriptor *>(s);
    free(self->ownedURLString);
    switch (self->ownership) {
    case 1:
        if (self->slConfigDescriptor)
            self->slConfigDescriptor->destroy(self->slConfigDescriptor);
        break;
    case 2:
        if (self->decoderConfigDescriptor)
            self->decoderConfigDescriptor->destroy(self->decoderConfigDescriptor);
        if (self->slConfigDescriptor)
            self->slConfigDescriptor->destroy(self->slConfigDescriptor);
        break;
    default: {
        free(self->URLString);
        MP4Descriptor *singles[] = {self->decoderConfigDescriptor, self->slConfigDescriptor, self->ipiPointer,
                                    self->qosDescriptor};
        for (MP4Descriptor *d : singles)
            if (d)
                d->destroy(d);
        BaseDescriptor_listDestroy(self->ipIdentificationList);
        BaseDescriptor_listDestroy(self->languageList);
        BaseDescriptor_listDestroy(self->ipmpPointerList);
        BaseDescriptor_listDestroy(self->extensionList);
        break;
    }
    }
    free(self);
}

MP4Err MP4ESDescriptor_create(u32 tag, u32 size, u32 bytesRead, MP4Descriptor **outDesc)
{
    MP4Err err = MP4NoErr;
    MP4ESDescriptor *self = nullptr;
    if (outDesc == nullptr) {
        err = MP4BadParamErr;
        goto bail;
    }
    self = MP4_newDescriptor<MP4ESDescriptor>(tag, size, bytesRead, 5, "MP4ES_Descriptor", esDescriptor_parse,
                                         esDescriptor_serialize, esDescriptor_calculateSize, esDescriptor_destroy);
    if (self == nullptr) {
        err = MP4NoMemoryErr;
        goto bail;
    }
    self->addChild = esDescriptor_addChild;
    if ((err = MP4LinkedList_new(&self->ipIdentificationList)) || (err = MP4LinkedList_new(&self->languageList)) ||
        (err = MP4LinkedList_new(&self->ipmpPointerList)) || (err = MP4LinkedList_new(&self->extensionList))) {
        esDescriptor_destroy(self);
        goto bail;
    }
    *outDesc = self;
bail:
    MP4_LOG_FAILURE(err);
    return err;
}
