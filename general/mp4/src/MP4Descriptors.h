// MPEG-4 Systems descriptors (ISO/IEC 14496-1, in the form ISO/IEC 14496-14
// prescribes for MP4 files): one record kind per descriptor, each starting
// with the common header and its four operations.
#ifndef MP4_DESCRIPTORS_H
#define MP4_DESCRIPTORS_H

#include <cstdlib>

#include "MP4InputStream.h"

// Tags of ISO/IEC 14496-1 (MP4_OD_Tag and MP4_IOD_Tag of 14496-14).
enum : u32 {
    MP4ObjectDescriptorTag = 0x01,
    MP4InitialObjectDescriptorTag = 0x02,
    MP4ES_DescriptorTag = 0x03,
    MP4DecoderConfigDescriptorTag = 0x04,
    MP4DecSpecificInfoDescriptorTag = 0x05,
    MP4SLConfigDescriptorTag = 0x06,
    MP4IPI_DescriptorPointerTag = 0x09,
    MP4IPMP_DescriptorPointerTag = 0x0A,
    MP4IPIdentificationDataSetTag = 0x07,
    MP4IPIdentificationDataSet2Tag = 0x08,
    MP4QoS_DescriptorTag = 0x0C,
    MP4ES_ID_IncDescriptorTag = 0x0E,
    MP4ES_ID_RefDescriptorTag = 0x0F,
    MP4_IOD_Tag = 0x10,
    MP4_OD_Tag = 0x11,
    MP4OCI_FirstTag = 0x40,
    MP4OCI_LastTag = 0x5F,
    MP4LanguageDescriptorTag = 0x43
};

struct MP4Descriptor {
    u32 tag;        // only the low 8 bits are written
    u32 size;       // tag byte, size bytes and body
    u32 headerSize; // tag byte plus size bytes
    const char *name;
    u32 bytesRead;
    u32 bytesWritten;
    MP4Err (*parse)(MP4Descriptor *self, MP4InputStream *stream);
    MP4Err (*serialize)(MP4Descriptor *self, char *buffer);
    MP4Err (*calculateSize)(MP4Descriptor *self);
    void (*destroy)(MP4Descriptor *self);
};

using MP4DescriptorAddChildProc = MP4Err (*)(MP4Descriptor *self, MP4Descriptor *child);

// ---- Common header, size field and helpers --------------------------------

// Reads one whole descriptor (header and body) and hands it back.
MP4Err MP4Descriptors_parse(MP4InputStream *stream, MP4Descriptor **outDescriptor);

// Writes the tag and the headerSize - 1 size bytes; -4 when size is 0.
MP4Err BaseDescriptor_serializeHeader(MP4Descriptor *self, char *buffer);
// Sets headerSize from the number of 7-bit groups of bodyLength and
// size = bodyLength + headerSize.
void BaseDescriptor_setSizeFromBody(MP4Descriptor *self, u32 bodyLength);
// Body writers at buffer + bytesWritten; -4 when the field would pass size.
MP4Err BaseDescriptor_put8(MP4Descriptor *self, char *buffer, u32 value);
MP4Err BaseDescriptor_put16(MP4Descriptor *self, char *buffer, u32 value);
MP4Err BaseDescriptor_put24(MP4Descriptor *self, char *buffer, u32 value);
MP4Err BaseDescriptor_put32(MP4Descriptor *self, char *buffer, u32 value);
MP4Err BaseDescriptor_putBytes(MP4Descriptor *self, char *buffer, const void *bytes, u32 count);
MP4Err BaseDescriptor_putChild(MP4Descriptor *self, char *buffer, MP4Descriptor *child);
// Reads one child for a container: the child must end within the
// container's size (-6 otherwise, child destroyed); its size is added to the
// container's bytesRead.
MP4Err BaseDescriptor_parseChild(MP4Descriptor *self, MP4InputStream *stream, MP4Descriptor **outChild);
// Reads a URL of a length read from the stream into a new buffer; the
// length is checked against the bytes left before anything is allocated.
MP4Err BaseDescriptor_readURL(MP4Descriptor *self, MP4InputStream *stream, u32 length, char **outURL);
// List helpers: sum of freshly computed sizes; writing every member;
// destroying every member and the list.
MP4Err BaseDescriptor_listCalculateSize(MP4LinkedList list, u32 *inOutTotal);
MP4Err BaseDescriptor_listSerialize(MP4Descriptor *self, MP4LinkedList list, char *buffer);
void BaseDescriptor_listDestroy(MP4LinkedList list);
// Destroys every member and leaves an empty list in its place.
MP4Err BaseDescriptor_listClear(MP4LinkedList *list);

// ---- Raw body (unknown tags, decoder-specific information, ...) ----------

struct MP4DefaultDescriptor : MP4Descriptor {
    u32 dataLength;
    char *data;
};

// ---- ES descriptor and decoder configuration ---------------------------------

struct MP4ESDescriptor : MP4Descriptor {
    u32 ESID;
    u32 dependsOnES;
    u32 streamPriority;
    u32 OCRESID;
    u32 URLStringLength;
    char *URLString;
    MP4Descriptor *decoderConfigDescriptor;
    MP4Descriptor *slConfigDescriptor;
    MP4Descriptor *ipiPointer;
    MP4Descriptor *qosDescriptor;
    MP4LinkedList ipIdentificationList;
    MP4LinkedList languageList;
    MP4LinkedList ipmpPointerList;
    MP4LinkedList extensionList;
    // 0: owns everything; 1: a shallow copy owning only slConfigDescriptor;
    // 2: a shallow copy owning decoderConfigDescriptor and slConfigDescriptor.
    u32 ownership;
    u32 parseMode; // 0 entry; 1 current layout; 2 older layout
    MP4DescriptorAddChildProc addChild;
    // A URL that a shallow copy (ownership 1 or 2) was given of its own;
    // freed with it (URLString then points at it).
    char *ownedURLString;
};

struct MP4DecoderConfigDescriptor : MP4Descriptor {
    u32 objectTypeIndication;
    u32 streamType;
    u32 upstream;
    u32 bufferSizeDB;
    u32 maxBitrate;
    u32 avgBitrate;
    MP4Descriptor *decoderSpecificInfo;
};

// ---- SL configuration ------------------------------------------------------------

struct SLSettingsRecord {
    u32 predefined;
    u32 useAccessUnitStartFlag;
    u32 useAccessUnitEndFlag;
    u32 useRandomAccessPointFlag;
    u32 useRandomAccessUnitsOnlyFlag;
    u32 usePaddingFlag;
    u32 useTimestampsFlag;
    u32 useIdleFlag;
    u32 durationFlag;
    u32 timestampResolution;
    u32 OCRResolution;
    u32 timestampLength;
    u32 OCRLength;
    u32 AULength;
    u32 instantBitrateLength;
    u32 degradationPriorityLength;
    u32 AUSeqNumLength;
    u32 packetSeqNumLength;
    u32 timeScale;
    u32 AUDuration;
    u32 CUDuration;
    u64 startDecodingTimeStamp;
    u64 startCompositionTimeStamp;
};
// The flat record crosses into the authoring library: fixed layout.
static_assert(sizeof(SLSettingsRecord) == 104, "SLSettingsRecord layout");
static_assert(offsetof(SLSettingsRecord, startDecodingTimeStamp) == 88, "SLSettingsRecord layout");

struct MP4SLConfigDescriptor : MP4Descriptor {
    u32 predefined;
    u32 useAccessUnitStartFlag;
    u32 useAccessUnitEndFlag;
    u32 useRandomAccessPointFlag;
    u32 useRandomAccessUnitsOnlyFlag;
    u32 usePaddingFlag;
    u32 useTimestampsFlag;
    u32 useIdleFlag;
    u32 durationFlag;
    u32 timestampResolution;
    u32 OCRResolution;
    u32 timestampLength;
    u32 OCRLength;
    u32 AULength;
    u32 instantBitrateLength;
    u32 degradationPriorityLength;
    u32 AUSeqNumLength;
    u32 packetSeqNumLength;
    u32 timeScale;
    u32 AUDuration;
    u32 CUDuration;
    u64 startDecodingTimeStamp;
    u64 startCompositionTimeStamp;
    u32 OCRESID; // from the older layout only; never written
};

// ---- Object descriptors and the small descriptors ---------------------------

struct MP4InitialObjectDescriptor : MP4Descriptor {
    MP4DescriptorAddChildProc addChild;
    MP4Err (*clearESDescriptors)(MP4Descriptor *self);
    MP4Err (*clearAllDescriptors)(MP4Descriptor *self);
    u32 objectDescriptorID;
    u32 inlineProfileFlag;
    u32 URLStringLength;
    char *URLString;
    u32 OD_profileAndLevel;
    u32 scene_profileAndLevel;
    u32 audio_profileAndLevel;
    u32 visual_profileAndLevel;
    u32 graphics_profileAndLevel;
    MP4LinkedList esIdIncList;
    MP4LinkedList esDescriptorList;
    MP4LinkedList ociList;
    MP4LinkedList ipmpPointerList;
    MP4LinkedList extensionList;
};

struct MP4ObjectDescriptor : MP4Descriptor {
    MP4DescriptorAddChildProc addChild;
    u32 objectDescriptorID;
    u32 URLStringLength;
    char *URLString;
    MP4LinkedList esIdRefList; // read, never written
    MP4LinkedList esDescriptorList;
    MP4LinkedList ociList;
    MP4LinkedList ipmpPointerList;
    MP4LinkedList extensionList;
};

struct MP4ES_ID_IncDescriptor : MP4Descriptor {
    u32 trackID;
};

struct MP4ES_ID_RefDescriptor : MP4Descriptor {
    u32 refIndex; // 1-based index into the 'mpod' reference's track IDs
};

struct MP4LanguageDescriptor : MP4Descriptor {
    u32 languageCode; // three letters, one byte each
};

struct MP4IPMPDescriptorPointer : MP4Descriptor {
    u32 IPMPDescriptorID;
};

// Constructors: (tag, size, bytesRead, out descriptor). Code that builds a
// descriptor from scratch passes size 0 and bytesRead 0.
MP4Err MP4DefaultDescriptor_create(u32 tag, u32 size, u32 bytesRead, MP4Descriptor **outDesc);
MP4Err MP4ESDescriptor_create(u32 tag, u32 size, u32 bytesRead, MP4Descriptor **outDesc);
MP4Err MP4DecoderConfigDescriptor_create(u32 tag, u32 size, u32 bytesRead, MP4Descriptor **outDesc);
MP4Err SLConfigDescriptor_create(u32 tag, u32 size, u32 bytesRead, MP4Descriptor **outDesc);
MP4Err MP4InitialObjectDescriptor_create(u32 tag, u32 size, u32 bytesRead, MP4Descriptor **outDesc);
MP4Err MP4ObjectDescriptor_create(u32 tag, u32 size, u32 bytesRead, MP4Descriptor **outDesc);
MP4Err MP4ES_ID_IncDescriptor_create(u32 tag, u32 size, u32 bytesRead, MP4Descriptor **outDesc);
MP4Err MP4ES_ID_RefDescriptor_create(u32 tag, u32 size, u32 bytesRead, MP4Descriptor **outDesc);
MP4Err MP4LanguageDescriptor_create(u32 tag, u32 size, u32 bytesRead, MP4Descriptor **outDesc);
MP4Err MP4IPMPDescriptorPointer_create(u32 tag, u32 size, u32 bytesRead, MP4Descriptor **outDesc);

// SL configuration from and to the flat settings record.
MP4Err MP4SLConfig_new(SLSettingsRecord *settings, MP4Descriptor **outDesc);
MP4Err SLConfigDescriptor_getSettings(MP4Descriptor *desc, SLSettingsRecord *outSettings);
MP4Err SLConfigDescriptor_setSettings(MP4Descriptor *desc, SLSettingsRecord *settings);
MP4Err SLConfigDescriptor_dispose(MP4Descriptor *desc);
MP4Err SLConfigDescriptor_setPredefined(MP4Descriptor *desc);


// A zeroed descriptor (or command) of type D with its header fields and
// operations set; null without memory.
template <class D>
D *MP4_newDescriptor(u32 tag, u32 size, u32 bytesRead, u32 headerSize, const char *name,
                     MP4Err (*parse)(MP4Descriptor *, MP4InputStream *), MP4Err (*serialize)(MP4Descriptor *, char *),
                     MP4Err (*calculateSize)(MP4Descriptor *), void (*destroy)(MP4Descriptor *))
{
    D *self = static_cast<D *>(calloc(1, sizeof(D)));
    if (self == nullptr)
        return nullptr;
    self->tag = tag;
    self->size = size;
    self->bytesRead = bytesRead;
    self->headerSize = headerSize;
    self->name = name;
    self->parse = parse;
    self->serialize = serialize;
    self->calculateSize = calculateSize;
    self->destroy = destroy;
    return self;
}

#endif // MP4_DESCRIPTORS_H
