// The media interface: sample descriptions, adding samples, descriptors of
// a media's streams, and the questions readers and writers ask of a media.
#include <cstdlib>

#include "MP4MovieInternal.h"

static constexpr u32 OTI_H264 = 0x21;
static constexpr u32 OTI_H263 = 0xC6;
static constexpr u32 OTI_AMR = 0xC7;
static constexpr u32 OTI_AMRWB = 0xC8;

static constexpr u32 EntryAVC1 = MP4_FOURCC('a', 'v', 'c', '1');
static constexpr u32 EntryS263 = MP4_FOURCC('s', '2', '6', '3');
static constexpr u32 EntrySAMR = MP4_FOURCC('s', 'a', 'm', 'r');
static constexpr u32 EntrySAWB = MP4_FOURCC('s', 'a', 'w', 'b');
static constexpr u32 EntryENCV = MP4_FOURCC('e', 'n', 'c', 'v');
static constexpr u32 EntryENCA = MP4_FOURCC('e', 'n', 'c', 'a');

// ---- Helpers over the media's atoms ---------------------------------------------

static MP4Err informationOf(MP4Media media, MP4MediaInformationAtom **outMinf)
{
    if (media == nullptr)
        MP4_RETURN(MP4BadParamErr);
    MP4MediaInformationAtom *minf = mediaAtomOf(media)->information;
    if (minf == nullptr)
        MP4_RETURN(MP4InvalidMediaErr);
    *outMinf = minf;
    return MP4NoErr;
}

static MP4Err sampleTableOf(MP4Media media, MP4SampleTableAtom **outStbl)
{
    MP4MediaInformationAtom *minf = nullptr;
    MP4_TRY(informationOf(media, &minf));
    if (minf->sampleTable == nullptr)
        MP4_RETURN(MP4InvalidMediaErr);
    *outStbl = minf->sampleTable;
    return MP4NoErr;
}

static bool isVisualEntry(u32 type)
{
    return type == MP4VisualSampleEntryAtomType || type == EntryS263 || type == EntryAVC1 || type == EntryENCV;
}

static bool isAudioEntry(u32 type)
{
    return type == MP4AudioSampleEntryAtomType || type == EntrySAMR || type == EntrySAWB || type == EntryENCA;
}

// The configuration atom of a sample entry ('esds', 'avcC', 'd263', 'damr'),
// or null for an entry kind that has none.
static MP4Atom *configurationOf(MP4Atom *entry)
{
    if (isVisualEntry(entry->type))
        return static_cast<MP4VisualSampleEntryAtom *>(entry)->ESDAtomPtr;
    if (isAudioEntry(entry->type))
        return static_cast<MP4AudioSampleEntryAtom *>(entry)->ESDAtomPtr;
    if (entry->type == MP4MPEGSampleEntryAtomType)
        return static_cast<MP4MPEGSampleEntryAtom *>(entry)->ESDAtomPtr;
    return nullptr;
}

static MP4Err entryOf(MP4Media media, u32 index, MP4Atom **outEntry)
{
    MP4SampleTableAtom *stbl = nullptr;
    MP4_TRY(sampleTableOf(media, &stbl));
    MP4SampleDescriptionAtom *stsd = stbl->SampleDescription;
    if (stsd == nullptr)
        MP4_RETURN(MP4InvalidMediaErr);
    if (index == 0 || index > stsd->getEntryCount(stsd))
        MP4_RETURN(MP4BadParamErr);
    MP4_TRY(stsd->getEntry(stsd, index, outEntry));
    return MP4NoErr;
}

// The ES descriptor held by description n's 'esds'; -8 for any other entry.
static MP4Err esdsDescriptorOf(MP4Media media, u32 index, MP4ESDescriptor **outESD)
{
    MP4Atom *entry = nullptr;
    MP4_TRY(entryOf(media, index, &entry));
    MP4Atom *config = configurationOf(entry);
    if (config == nullptr || config->type != MP4ESDAtomType || static_cast<MP4ESDAtom *>(config)->descriptor == nullptr)
        MP4_RETURN(MP4InvalidMediaErr);
    *outESD = static_cast<MP4ESDescriptor *>(static_cast<MP4ESDAtom *>(config)->descriptor);
    return MP4NoErr;
}

// Serialises an atom into a handle, without its 8-byte header when asked.
static MP4Err atomIntoHandle(MP4Atom *atom, MP4Handle handle, u32 skip)
{
    char *buffer = nullptr;
    MP4_TRY(MP4Atom_serializeToNewBuffer(atom, &buffer));
    MP4Err err = atom->size < skip ? MP4BadDataErr : MP4NoErr;
    if (!err)
        err = MP4Handle_setSize(handle, atom->size - skip);
    if (!err && atom->size > skip)
        memcpy(*handle, buffer + skip, atom->size - skip);
    free(buffer);
    MP4_LOG_FAILURE(err);
    return err;
}

// ---- Sample descriptions -----------------------------------------------------

// A configuration atom of a known kind made from the body bytes a caller
// passes ('d263', 'damr').
static MP4Err configurationFromBytes(MP4Handle bytes, MP4Err (*readFields)(MP4Atom *, MP4InputStream *),
                                     MP4Atom *atom)
{
    u32 length = 0;
    MP4InputStream *stream = nullptr;
    MP4_CHECK(MP4Handle_getSize(bytes, &length));
    MP4_TRY(MP4MemoryInputStream_create(*bytes, length, &stream));
    stream->dumpEnabled = 0;
    atom->bytesRead = 8;
    atom->size = 8 + length;
    MP4Err err = readFields(atom, stream);
    stream->destroy(stream);
    MP4_TRY(err);
    return MP4NoErr;
}

static MP4Err buildConfiguration(u32 oti, MP4Handle info, MP4Atom **outConfig)
{
    MP4Atom *atom = nullptr;
    u32 length = 0;
    MP4_CHECK(MP4Handle_getSize(info, &length));
    MP4Err err = MP4NoErr;
    if (oti == OTI_H264) {
        MP4_TRY(MP4CreateAVCConfigurationAtom(0, &atom));
        auto *avcC = static_cast<MP4AVCConfigurationAtom *>(atom);
        avcC->record = static_cast<char *>(malloc(length ? length : 1));
        if (avcC->record == nullptr) {
            err = MP4NoMemoryErr;
            MP4_LOG_FAILURE(err);
        } else {
            memcpy(avcC->record, *info, length);
            avcC->recordLength = length;
        }
    } else if (oti == OTI_H263) {
        MP4_TRY(MP4CreateH263SpecificAtom(0, &atom));
        err = configurationFromBytes(info, static_cast<MP4H263SpecificAtom *>(atom)->readFields, atom);
    } else {
        MP4_TRY(MP4CreateAMRSpecificAtom(0, &atom));
        err = configurationFromBytes(info, static_cast<MP4AMRSpecificAtom *>(atom)->readFields, atom);
    }
    if (err) {
        atom->destroy(atom);
        return err;
    }
    *outConfig = atom;
    return MP4NoErr;
}

static MP4Err buildESDAtom(u32 oti, u32 streamType, u32 bufferSize, u32 maxBitrate, u32 avgBitrate, MP4Handle info,
                           u32 OCRESID, MP4Atom **outESDAtom)
{
    MP4Descriptor *esdDesc = nullptr, *config = nullptr, *sl = nullptr, *dsi = nullptr;
    MP4Atom *atom = nullptr;
    MP4Err err = MP4NoErr;
    if ((err = MP4ESDescriptor_create(MP4ES_DescriptorTag, 0, 0, &esdDesc)))
        return err;
    auto *esd = static_cast<MP4ESDescriptor *>(esdDesc);
    esd->OCRESID = OCRESID;
    if ((err = MP4DecoderConfigDescriptor_create(MP4DecoderConfigDescriptorTag, 0, 0, &config)))
        goto bail;
    esd->decoderConfigDescriptor = config;
    {
        auto *c = static_cast<MP4DecoderConfigDescriptor *>(config);
        c->objectTypeIndication = oti;
        c->streamType = streamType;
        c->bufferSizeDB = bufferSize;
        c->maxBitrate = maxBitrate;
        c->avgBitrate = avgBitrate;
        if (info) {
            u32 length = 0;
            MP4InputStream *stream = nullptr;
            if ((err = MP4Handle_getSize(info, &length))) {
                MP4_LOG_FAILURE(err);
                goto bail;
            }
            if ((err = MP4MemoryInputStream_create(*info, length, &stream)))
                goto bail;
            stream->dumpEnabled = 0;
            err = MP4Descriptors_parse(stream, &dsi);
            stream->destroy(stream);
            if (err)
                goto bail;
            c->decoderSpecificInfo = dsi;
        }
    }
    if ((err = SLConfigDescriptor_create(MP4SLConfigDescriptorTag, 0, 0, &sl)))
        goto bail;
    static_cast<MP4SLConfigDescriptor *>(sl)->predefined = 2;
    static_cast<MP4SLConfigDescriptor *>(sl)->useTimestampsFlag = 1;
    esd->slConfigDescriptor = sl;
    if ((err = MP4CreateESDAtom(0, &atom)))
        goto bail;
    static_cast<MP4ESDAtom *>(atom)->descriptor = esdDesc;
    *outESDAtom = atom;
    return MP4NoErr;
bail:
    esdDesc->destroy(esdDesc);
    return err;
}

MP4Err MP4Track_newSampleDescriptionFull(MP4Track track, MP4Handle outDescription, uint32_t dataReferenceIndex,
                                         uint32_t objectTypeIndication, uint32_t streamType, uint32_t bufferSize,
                                         uint32_t maxBitrate, uint32_t avgBitrate, MP4Handle decoderSpecificInfo,
                                         uint32_t OCRESID)
{
    if (track == nullptr || outDescription == nullptr)
        MP4_RETURN(MP4BadParamErr);
    MP4TrackAtom *trak = trackAtomOf(track);
    u32 oti = objectTypeIndication;
    bool special = oti == OTI_H264 || oti == OTI_H263 || oti == OTI_AMR || oti == OTI_AMRWB;
    if (special && decoderSpecificInfo == nullptr)
        MP4_RETURN(MP4BadParamErr);
    MP4Atom *entry = nullptr;
    MP4Atom **configSlot = nullptr;
    MP4Err err = MP4NoErr;
    if (trak->newTrackFlags & MP4NewTrackIsVisual) {
        MP4_TRY(MP4CreateVisualSampleEntryAtom(0, &entry));
        configSlot = &static_cast<MP4VisualSampleEntryAtom *>(entry)->ESDAtomPtr;
    } else if (trak->newTrackFlags & MP4NewTrackIsAudio) {
        if (trak->trackMedia == nullptr || trak->trackMedia->mediaHeader == nullptr)
            MP4_RETURN(MP4InvalidMediaErr);
        MP4_TRY(MP4CreateAudioSampleEntryAtom(0, &entry));
        auto *audio = static_cast<MP4AudioSampleEntryAtom *>(entry);
        audio->timeScale = trak->trackMedia->mediaHeader->timeScale;
        configSlot = &audio->ESDAtomPtr;
    } else {
        MP4_TRY(MP4CreateMPEGSampleEntryAtom(0, &entry));
        configSlot = &static_cast<MP4MPEGSampleEntryAtom *>(entry)->ESDAtomPtr;
    }
    static_cast<MP4SampleEntryAtom *>(entry)->dataReferenceIndex = dataReferenceIndex;
    if (special) {
        switch (oti) {
        case OTI_H264: entry->type = EntryAVC1; break;
        case OTI_H263: entry->type = EntryS263; break;
        case OTI_AMR: entry->type = EntrySAMR; break;
        default: entry->type = EntrySAWB; break;
        }
        err = buildConfiguration(oti, decoderSpecificInfo, configSlot);
        if (!err && oti == OTI_H264 && (bufferSize || maxBitrate || avgBitrate) && isVisualEntry(entry->type) &&
            (trak->newTrackFlags & MP4NewTrackIsVisual)) {
            MP4Atom *btrt = nullptr;
            err = MP4CreateBitRateAtom(0, &btrt);
            if (!err) {
                auto *b = static_cast<MP4BitRateAtom *>(btrt);
                b->bufferSizeDB = bufferSize;
                b->maxBitrate = maxBitrate;
                b->avgBitrate = avgBitrate;
                static_cast<MP4VisualSampleEntryAtom *>(entry)->bitRateAtom = btrt;
            }
        }
    } else {
        err = buildESDAtom(oti, streamType, bufferSize, maxBitrate, avgBitrate, decoderSpecificInfo, OCRESID,
                           configSlot);
    }
    if (!err)
        err = atomIntoHandle(entry, outDescription, 0);
    entry->destroy(entry);
    return err;
}

MP4Err MP4Track_newSampleDescription(MP4Track track, MP4Handle outDescription, uint32_t dataReferenceIndex,
                                     uint32_t objectTypeIndication, uint32_t streamType, uint32_t bufferSize,
                                     uint32_t maxBitrate, uint32_t avgBitrate, MP4Handle decoderSpecificInfo)
{
    return MP4Track_newSampleDescriptionFull(track, outDescription, dataReferenceIndex, objectTypeIndication,
                                             streamType, bufferSize, maxBitrate, avgBitrate, decoderSpecificInfo, 0);
}

// ---- Adding samples -----------------------------------------------------------------

MP4Err MP4Media_beginEdits(MP4Media media)
{
    if (media == nullptr)
        MP4_RETURN(MP4BadParamErr);
    return MP4NoErr;
}

MP4Err MP4Media_endEdits(MP4Media media)
{
    if (media == nullptr)
        MP4_RETURN(MP4BadParamErr);
    MP4MediaAtom *mdia = mediaAtomOf(media);
    MP4_TRY(mdia->calculateDuration(mdia));
    return MP4NoErr;
}

MP4Err MP4Media_addSamples(MP4Media media, MP4Handle data, uint32_t count, MP4Handle durations, MP4Handle sizes,
                           MP4Handle description, MP4Handle compositionOffsets, MP4Handle syncSamples)
{
    if (media == nullptr || (count && (data == nullptr || durations == nullptr || sizes == nullptr)))
        MP4_RETURN(MP4BadParamErr);
    MP4MediaAtom *mdia = mediaAtomOf(media);
    MP4_TRY(mdia->addSamples(mdia, data, count, durations, sizes, description, compositionOffsets, syncSamples));
    return MP4NoErr;
}

MP4Err MP4Media_addSampleReferences(MP4Media media, uint64_t dataOffset, uint32_t count, MP4Handle durations,
                                    MP4Handle sizes, MP4Handle description, MP4Handle compositionOffsets,
                                    MP4Handle syncSamples)
{
    if (media == nullptr || (count && (durations == nullptr || sizes == nullptr)))
        MP4_RETURN(MP4BadParamErr);
    MP4MediaAtom *mdia = mediaAtomOf(media);
    MP4_TRY(mdia->addSampleReferences(mdia, dataOffset, count, durations, sizes, description, compositionOffsets,
                                      syncSamples));
    return MP4NoErr;
}

MP4Err MP4Media_setLastSampleDuration(MP4Media media, uint32_t duration)
{
    if (media == nullptr)
        MP4_RETURN(MP4BadParamErr);
    MP4MediaInformationAtom *minf = mediaAtomOf(media)->information;
    if (!minf || !minf->sampleTable || !minf->sampleTable->TimeToSample)
        MP4_RETURN(MP4BadParamErr);
    MP4TimeToSampleAtom *stts = minf->sampleTable->TimeToSample;
    MP4_TRY(stts->setLastSampleDuration(stts, duration));
    return MP4NoErr;
}

MP4Err MP4Media_setLanguageDescriptor(MP4Media media, const char *language)
{
    MP4ESDescriptor *esd = nullptr;
    if (media == nullptr || language == nullptr || strlen(language) < 3)
        MP4_RETURN(MP4BadParamErr);
    MP4_TRY(esdsDescriptorOf(media, 1, &esd));
    u32 c0 = u8(language[0]), c1 = u8(language[1]), c2 = u8(language[2]);
    MP4Descriptor *lang = nullptr;
    MP4_TRY(MP4LanguageDescriptor_create(MP4LanguageDescriptorTag, 0, 0, &lang));
    static_cast<MP4LanguageDescriptor *>(lang)->languageCode = (c0 << 16) | (c1 << 8) | c2;
    MP4Err err = esd->addChild(esd, lang);
    if (err) {
        lang->destroy(lang);
        return err;
    }
    MP4MediaHeaderAtom *mdhd = mediaAtomOf(media)->mediaHeader;
    if (mdhd == nullptr)
        MP4_RETURN(MP4InvalidMediaErr);
    // ISO 639-2/T code packed as three 5-bit letters (ISO/IEC 14496-12 'mdhd').
    mdhd->packedLanguage = (((c0 - 0x60) & 0x1F) << 10) | (((c1 - 0x60) & 0x1F) << 5) | ((c2 - 0x60) & 0x1F);
    return MP4NoErr;
}

MP4Err MP4Media_addIPMPDescriptorPointer(MP4Media media, uint32_t ipmpDescriptorID)
{
    MP4ESDescriptor *esd = nullptr;
    MP4_TRY(esdsDescriptorOf(media, 1, &esd));
    MP4Descriptor *pointer = nullptr;
    MP4_TRY(MP4IPMPDescriptorPointer_create(MP4IPMP_DescriptorPointerTag, 0, 0, &pointer));
    static_cast<MP4IPMPDescriptorPointer *>(pointer)->IPMPDescriptorID = ipmpDescriptorID;
    MP4Err err = esd->addChild(esd, pointer);
    if (err) {
        pointer->destroy(pointer);
        return err;
    }
    return MP4NoErr;
}

MP4Err MP4Media_setVideoDimensions(MP4Media media, uint32_t descriptionIndex, uint32_t width, uint32_t height)
{
    MP4Atom *entry = nullptr;
    MP4_TRY(entryOf(media, descriptionIndex, &entry));
    if (entry->type != MP4VisualSampleEntryAtomType && entry->type != EntryS263 && entry->type != EntryAVC1)
        MP4_RETURN(MP4InvalidMediaErr);
    auto *visual = static_cast<MP4VisualSampleEntryAtom *>(entry);
    MP4_TRY(visual->setDimensions(visual, width, height));
    return MP4NoErr;
}

MP4Err MP4Media_hintHeaderSetValues(MP4Media media, uint32_t maxPDUSize, uint32_t avgPDUSize, uint32_t maxBitrate,
                                    uint32_t avgBitrate, uint32_t slidingAverageBitrate)
{
    MP4MediaInformationAtom *minf = nullptr;
    MP4_TRY(informationOf(media, &minf));
    if (minf->mediaHeader == nullptr || minf->mediaHeader->type != MP4HintMediaHeaderAtomType)
        MP4_RETURN(MP4InvalidMediaErr);
    auto *hmhd = static_cast<MP4HintMediaHeaderAtom *>(minf->mediaHeader);
    MP4_TRY(hmhd->setValues(hmhd, maxPDUSize, avgPDUSize, maxBitrate, avgBitrate, slidingAverageBitrate));
    return MP4NoErr;
}

// ---- Questions about a media ----------------------------------------------------------

MP4Err MP4Media_getTimeScale(MP4Media media, uint32_t *outTimeScale)
{
    if (media == nullptr || outTimeScale == nullptr)
        MP4_RETURN(MP4BadParamErr);
    MP4MediaHeaderAtom *mdhd = mediaAtomOf(media)->mediaHeader;
    if (mdhd == nullptr)
        MP4_RETURN(MP4InvalidMediaErr);
    *outTimeScale = mdhd->timeScale;
    return MP4NoErr;
}

MP4Err MP4Media_getDuration(MP4Media media, uint64_t *outDuration)
{
    if (outDuration == nullptr)
        MP4_RETURN(MP4BadParamErr);
    MP4_TRY(MP4Media_endEdits(media));
    *outDuration = mediaAtomOf(media)->mediaHeader->duration;
    return MP4NoErr;
}

MP4Err MP4Media_getTrack(MP4Media media, MP4Track *outTrack)
{
    if (media == nullptr || outTrack == nullptr)
        MP4_RETURN(MP4BadParamErr);
    *outTrack = trackHandleOf(mediaAtomOf(media)->track);
    return MP4NoErr;
}

MP4Err MP4Media_getSampleCount(MP4Media media, uint32_t *outCount)
{
    MP4SampleTableAtom *stbl = nullptr;
    if (outCount == nullptr)
        MP4_RETURN(MP4BadParamErr);
    MP4_TRY(sampleTableOf(media, &stbl));
    if (stbl->SampleSize == nullptr)
        MP4_RETURN(MP4InvalidMediaErr);
    *outCount = stbl->SampleSize->sampleCount;
    return MP4NoErr;
}

MP4Err MP4Media_getHandlerDescription(MP4Media media, uint32_t *outType, MP4Handle *outName)
{
    if (media == nullptr || (outType == nullptr && outName == nullptr))
        MP4_RETURN(MP4BadParamErr);
    MP4HandlerAtom *hdlr = mediaAtomOf(media)->handler;
    if (hdlr == nullptr)
        MP4_RETURN(MP4InvalidMediaErr);
    if (outType)
        *outType = hdlr->handlerType;
    if (outName) {
        MP4Handle name = nullptr;
        MP4_CHECK(MP4Handle_new(hdlr->nameLength, &name));
        if (hdlr->nameLength && hdlr->nameUTF8)
            memcpy(*name, hdlr->nameUTF8, hdlr->nameLength);
        *outName = name;
    }
    return MP4NoErr;
}

MP4Err MP4Media_getSampleDescription(MP4Media media, uint32_t index, MP4Handle description,
                                     uint32_t *outDataReferenceIndex)
{
    MP4Atom *entry = nullptr;
    MP4_TRY(entryOf(media, index, &entry));
    if (description)
        MP4_TRY(atomIntoHandle(entry, description, 0));
    if (outDataReferenceIndex)
        *outDataReferenceIndex = static_cast<MP4SampleEntryAtom *>(entry)->dataReferenceIndex;
    return MP4NoErr;
}

MP4Err MP4Media_getSampleDescriptionDecoderInfo(MP4Media media, uint32_t index, uint32_t *outObjectType,
                                                uint32_t *outStreamType, uint32_t *outBufferSize,
                                                uint32_t *outUpstream, uint32_t *outMaxBitrate,
                                                uint32_t *outAvgBitrate, MP4Handle decoderSpecificInfo)
{
    MP4Atom *entry = nullptr;
    MP4_TRY(entryOf(media, index, &entry));
    MP4Atom *config = configurationOf(entry);
    if (config == nullptr)
        MP4_RETURN(MP4InvalidMediaErr);
    u32 oti = 0, streamType = 0, bufferSize = 0, upstream = 0, maxBitrate = 0, avgBitrate = 0;
    if (config->type == MP4ESDAtomType) {
        auto *esd = static_cast<MP4ESDescriptor *>(static_cast<MP4ESDAtom *>(config)->descriptor);
        auto *dc = esd ? static_cast<MP4DecoderConfigDescriptor *>(esd->decoderConfigDescriptor) : nullptr;
        if (dc == nullptr)
            MP4_RETURN(MP4InvalidMediaErr);
        oti = dc->objectTypeIndication;
        streamType = dc->streamType;
        bufferSize = dc->bufferSizeDB;
        upstream = dc->upstream ? 1 : 0;
        maxBitrate = dc->maxBitrate;
        avgBitrate = dc->avgBitrate;
        if (decoderSpecificInfo) {
            MP4Descriptor *dsi = dc->decoderSpecificInfo;
            if (dsi == nullptr) {
                MP4_CHECK(MP4Handle_setSize(decoderSpecificInfo, 0));
            } else {
                MP4_TRY(dsi->calculateSize(dsi));
                char *buffer = static_cast<char *>(malloc(dsi->size ? dsi->size : 1));
                if (buffer == nullptr)
                    MP4_RETURN(MP4NoMemoryErr);
                dsi->bytesWritten = 0;
                MP4Err err = dsi->serialize(dsi, buffer);
                // The body starts after the tag and the size bytes, the last
                // of which has its top bit clear.
                u32 skip = 1;
                while (!err && skip < dsi->size && (u8(buffer[skip]) & 0x80))
                    skip++;
                skip++;
                if (!err && skip > dsi->size)
                    err = MP4BadDataErr;
                if (!err)
                    err = MP4Handle_setSize(decoderSpecificInfo, dsi->size - skip);
                if (!err)
                    memcpy(*decoderSpecificInfo, buffer + skip, dsi->size - skip);
                free(buffer);
                if (err) {
                    MP4_LOG_FAILURE(err);
                    return err;
                }
            }
        }
    } else if (config->type == MP4AVCConfigurationAtomType) {
        oti = OTI_H264;
        streamType = 4;
        if (isVisualEntry(entry->type)) {
            auto *btrt = static_cast<MP4BitRateAtom *>(static_cast<MP4VisualSampleEntryAtom *>(entry)->bitRateAtom);
            if (btrt) {
                bufferSize = btrt->bufferSizeDB;
                maxBitrate = btrt->maxBitrate;
                avgBitrate = btrt->avgBitrate;
            }
        }
        if (decoderSpecificInfo)
            MP4_TRY(atomIntoHandle(config, decoderSpecificInfo, 8));
    } else if (config->type == MP4H263SpecificAtomType || config->type == MP4AMRSpecificAtomType) {
        if (config->type == MP4H263SpecificAtomType) {
            oti = OTI_H263;
            streamType = 4;
        } else {
            oti = entry->type == EntrySAMR ? OTI_AMR : OTI_AMRWB;
            streamType = 5;
        }
        if (decoderSpecificInfo)
            MP4_TRY(atomIntoHandle(config, decoderSpecificInfo, 8));
    } else {
        MP4_RETURN(MP4InvalidMediaErr);
    }
    if (outObjectType)
        *outObjectType = oti;
    if (outStreamType)
        *outStreamType = streamType;
    if (outBufferSize)
        *outBufferSize = bufferSize;
    if (outUpstream)
        *outUpstream = upstream;
    if (outMaxBitrate)
        *outMaxBitrate = maxBitrate;
    if (outAvgBitrate)
        *outAvgBitrate = avgBitrate;
    return MP4NoErr;
}

// An ES descriptor for a description whose configuration is not an 'esds':
// the decoder information in the layout of ISO/IEC 14496-1 with two size
// bytes per descriptor and SL predefined 2, parsed back.
static MP4Err buildESDescriptor(MP4Media media, u32 index, MP4Descriptor **outESD)
{
    u32 oti = 0, streamType = 0, bufferSize = 0, upstream = 0, maxBitrate = 0, avgBitrate = 0, L = 0;
    MP4Handle info = nullptr;
    MP4_CHECK(MP4Handle_new(0, &info));
    MP4Err err = MP4Media_getSampleDescriptionDecoderInfo(media, index, &oti, &streamType, &bufferSize, &upstream,
                                                          &maxBitrate, &avgBitrate, info);
    if (!err)
        err = MP4Handle_getSize(info, &L);
    // Two size bytes carry at most 14 bits.
    if (!err && L + 25 >= 0x4000) {
        err = MP4BadParamErr;
        MP4_LOG_FAILURE(err);
    }
    char *bytes = nullptr;
    if (!err) {
        bytes = static_cast<char *>(malloc(L + 28));
        if (bytes == nullptr) {
            err = MP4NoMemoryErr;
            MP4_LOG_FAILURE(err);
        }
    }
    if (!err) {
        char *p = bytes;
        *p++ = char(MP4ES_DescriptorTag);
        *p++ = char(((L + 25) >> 7) | 0x80);
        *p++ = char((L + 25) & 0x7F);
        *p++ = 0; // ES ID
        *p++ = 0;
        *p++ = 0; // flags
        *p++ = char(MP4DecoderConfigDescriptorTag);
        *p++ = char(((L + 16) >> 7) | 0x80);
        *p++ = char((L + 16) & 0x7F);
        *p++ = char(oti);
        *p++ = char((streamType << 2) | (upstream << 1) | 1);
        MP4_store24(p, bufferSize);
        p += 3;
        MP4_store32(p, maxBitrate);
        p += 4;
        MP4_store32(p, avgBitrate);
        p += 4;
        *p++ = char(MP4DecSpecificInfoDescriptorTag);
        *p++ = char((L >> 7) | 0x80);
        *p++ = char(L & 0x7F);
        if (L)
            memcpy(p, *info, L);
        p += L;
        *p++ = char(MP4SLConfigDescriptorTag);
        *p++ = 1;
        *p++ = 2;
        MP4InputStream *stream = nullptr;
        err = MP4MemoryInputStream_create(bytes, L + 28, &stream);
        if (!err) {
            stream->dumpEnabled = 0;
            err = MP4Descriptors_parse(stream, outESD);
            stream->destroy(stream);
        }
    }
    free(bytes);
    MP4Handle_dispose(info);
    return err;
}

MP4Err MP4Media_getSampleDescriptionESD(MP4Media media, uint32_t index, struct MP4Descriptor **outESD,
                                        uint32_t *outDataReferenceIndex, uint32_t *outBuilt)
{
    MP4Atom *entry = nullptr;
    if (outESD == nullptr)
        MP4_RETURN(MP4BadParamErr);
    MP4_TRY(entryOf(media, index, &entry));
    MP4Atom *config = configurationOf(entry);
    if (config == nullptr)
        MP4_RETURN(MP4InvalidMediaErr);
    if (config->type == MP4ESDAtomType) {
        MP4Descriptor *esd = static_cast<MP4ESDAtom *>(config)->descriptor;
        if (esd == nullptr)
            MP4_RETURN(MP4InvalidMediaErr);
        *outESD = esd;
        if (outBuilt)
            *outBuilt = 0;
    } else {
        if (outBuilt == nullptr)
            MP4_RETURN(MP4InvalidMediaErr);
        MP4_TRY(buildESDescriptor(media, index, outESD));
        *outBuilt = 1;
    }
    if (outDataReferenceIndex)
        *outDataReferenceIndex = static_cast<MP4SampleEntryAtom *>(entry)->dataReferenceIndex;
    return MP4NoErr;
}

MP4Err MP4Media_checkDataReferences(MP4Media media)
{
    MP4MediaInformationAtom *minf = nullptr;
    MP4_TRY(informationOf(media, &minf));
    if (minf->dataInformation == nullptr || minf->dataInformation->dataReference == nullptr)
        MP4_RETURN(MP4InvalidMediaErr);
    MP4DataReferenceAtom *dref = minf->dataInformation->dataReference;
    for (u32 i = 1, n = dref->getEntryCount(dref); i <= n; i++)
        MP4_TRY(minf->checkDataReference(minf, i));
    return MP4NoErr;
}

// ---- Samples ----------------------------------------------------------------------------

MP4Err MP4Media_getIndSampleEx(MP4Media media, uint32_t sampleNumber, MP4Handle data, uint32_t *outSize,
                               uint64_t *outDTS, int32_t *outCTSOffset, uint64_t *outDuration, uint32_t *outFlags,
                               uint32_t *outDescriptionIndex, uint64_t *outSamplePosition)
{
    MP4MediaInformationAtom *minf = nullptr;
    MP4_TRY(informationOf(media, &minf));
    MP4SampleTableAtom *stbl = minf->sampleTable;
    if (!stbl || !stbl->TimeToSample || !stbl->SampleSize || !stbl->SampleToChunk || !stbl->ChunkOffset ||
        !stbl->SampleDescription)
        MP4_RETURN(MP4InvalidMediaErr);
    if (sampleNumber == 0 || sampleNumber > stbl->SampleSize->sampleCount)
        MP4_RETURN(MP4BadParamErr);
    u32 flags = 0;
    s32 ctsOffset = 0;
    u64 dts = 0;
    u32 duration = 0;
    MP4_TRY(stbl->TimeToSample->getTimeForSampleNumber(stbl->TimeToSample, sampleNumber, &dts, &duration));
    if (stbl->CompositionOffset) {
        flags |= 2;
        MP4_TRY(stbl->CompositionOffset->getOffsetForSampleNumber(stbl->CompositionOffset, sampleNumber, &ctsOffset));
    }
    u32 chunk = 0, descriptionIndex = 0, firstSample = 0, size = 0;
    u64 offsetInChunk = 0;
    MP4_TRY(stbl->SampleToChunk->getChunkForSampleNumber(stbl->SampleToChunk, sampleNumber, &chunk,
                                                         &descriptionIndex, &firstSample, nullptr));
    MP4_TRY(stbl->SampleSize->getSampleSizeAndOffset(stbl->SampleSize, sampleNumber, &size, firstSample,
                                                     &offsetInChunk));
    if (data) {
        u64 chunkOffset = 0;
        MP4Atom *entry = nullptr;
        MP4_TRY(stbl->ChunkOffset->getChunkOffset(stbl->ChunkOffset, chunk, &chunkOffset));
        MP4_TRY(stbl->SampleDescription->getEntry(stbl->SampleDescription, descriptionIndex, &entry));
        MP4_TRY(minf->openDataHandler(minf, static_cast<MP4SampleEntryAtom *>(entry)->dataReferenceIndex));
        if (size) {
            // The size comes from the sample table: its last byte must be
            // there before the buffer is grown to it, so that a table that
            // promises more than the file holds costs no memory and leaves
            // the caller's handle as it was.
            char last = 0;
            MP4_TRY(minf->dataHandler->read(minf->dataHandler, chunkOffset + offsetInChunk + size - 1, &last, 1));
        }
        MP4_CHECK(MP4Handle_setSize(data, size));
        if (size)
            MP4_TRY(minf->dataHandler->read(minf->dataHandler, chunkOffset + offsetInChunk, *data, size));
    }
    if (outSamplePosition) {
        u64 position = 0;
        u32 ignored = 0;
        if (sampleNumber > 1)
            MP4_TRY(stbl->SampleSize->getSampleSizeAndOffset(stbl->SampleSize, sampleNumber, &ignored, 1, &position));
        *outSamplePosition = position;
    }
    if (outFlags && stbl->SyncSample) {
        u32 sync = 0;
        MP4_TRY(stbl->SyncSample->isSyncSample(stbl->SyncSample, sampleNumber, &sync));
        if (!sync)
            flags |= 1;
    }
    if (outSize)
        *outSize = size;
    if (outDTS)
        *outDTS = dts;
    if (outCTSOffset)
        *outCTSOffset = ctsOffset;
    if (outDuration)
        *outDuration = duration;
    if (outFlags)
        *outFlags = flags;
    if (outDescriptionIndex)
        *outDescriptionIndex = descriptionIndex;
    return MP4NoErr;
}

MP4Err MP4Media_getIndSample(MP4Media media, uint32_t sampleNumber, MP4Handle data, uint32_t *outSize,
                             uint64_t *outDTS, int32_t *outCTSOffset, uint64_t *outDuration, uint32_t *outFlags,
                             uint32_t *outDescriptionIndex)
{
    return MP4Media_getIndSampleEx(media, sampleNumber, data, outSize, outDTS, outCTSOffset, outDuration, outFlags,
                                   outDescriptionIndex, nullptr);
}

MP4Err MP4Media_getSampleTimes(MP4Media media, uint32_t sampleNumber, uint64_t *outCTS, uint64_t *outDTS,
                               uint64_t *outDuration)
{
    MP4SampleTableAtom *stbl = nullptr;
    MP4_TRY(sampleTableOf(media, &stbl));
    if (stbl->TimeToSample == nullptr)
        MP4_RETURN(MP4InvalidMediaErr);
    u64 dts = 0;
    u32 duration = 0;
    s32 offset = 0;
    MP4_TRY(stbl->TimeToSample->getTimeForSampleNumber(stbl->TimeToSample, sampleNumber, &dts, &duration));
    if (stbl->CompositionOffset)
        MP4_TRY(stbl->CompositionOffset->getOffsetForSampleNumber(stbl->CompositionOffset, sampleNumber, &offset));
    if (outCTS)
        *outCTS = u64(s64(dts) + offset);
    if (outDTS)
        *outDTS = dts;
    if (outDuration)
        *outDuration = duration;
    return MP4NoErr;
}

MP4Err MP4Media_getSampleAtTime(MP4Media media, uint64_t time, uint32_t *outSampleNumber, int64_t *outStart,
                                int64_t *outStartMinusOffset, uint32_t *outDuration)
{
    MP4SampleTableAtom *stbl = nullptr;
    MP4_TRY(sampleTableOf(media, &stbl));
    if (stbl->TimeToSample == nullptr)
        MP4_RETURN(MP4InvalidMediaErr);
    s64 prior = 0, exact = 0, next = 0;
    u32 number = 0, duration = 0;
    MP4_TRY(stbl->TimeToSample->findSamples(stbl->TimeToSample, time, &prior, &exact, &next, &number, &duration));
    s64 minusOffset = exact;
    if (stbl->CompositionOffset && number && exact >= 0) {
        s32 offset = 0;
        MP4_TRY(stbl->CompositionOffset->getOffsetForSampleNumber(stbl->CompositionOffset, number, &offset));
        minusOffset = exact - offset;
    }
    if (outSampleNumber)
        *outSampleNumber = number;
    if (outStart)
        *outStart = exact;
    if (outStartMinusOffset)
        *outStartMinusOffset = minusOffset;
    if (outDuration)
        *outDuration = duration;
    return MP4NoErr;
}

MP4Err MP4Media_getSampleDescriptionIndexAtTime(MP4Media media, uint64_t time, uint32_t *outIndex)
{
    MP4SampleTableAtom *stbl = nullptr;
    if (outIndex == nullptr)
        MP4_RETURN(MP4BadParamErr);
    MP4_TRY(sampleTableOf(media, &stbl));
    if (!stbl->SampleDescription || !stbl->SampleSize || !stbl->SampleToChunk || !stbl->TimeToSample)
        MP4_RETURN(MP4InvalidMediaErr);
    if (stbl->SampleSize->sampleCount == 0) {
        if (stbl->SampleDescription->getEntryCount(stbl->SampleDescription) == 0)
            MP4_RETURN(MP4InvalidMediaErr);
        *outIndex = 1;
        return MP4NoErr;
    }
    u32 number = 0;
    MP4_TRY(MP4Media_getSampleAtTime(media, time, &number, nullptr, nullptr, nullptr));
    if (number == 0)
        MP4_RETURN(MP4InvalidMediaErr);
    MP4_TRY(stbl->SampleToChunk->getChunkForSampleNumber(stbl->SampleToChunk, number, nullptr, outIndex, nullptr,
                                                         nullptr));
    return MP4NoErr;
}

MP4Err MP4Media_findSampleTime(MP4Media media, uint32_t flags, uint64_t time, int32_t direction, int64_t *outTime,
                               int64_t *outDuration)
{
    static constexpr u32 SyncOnly = 0x8, ExactCounts = 0x10;
    MP4SampleTableAtom *stbl = nullptr;
    if (outTime == nullptr)
        MP4_RETURN(MP4BadParamErr);
    MP4_TRY(sampleTableOf(media, &stbl));
    MP4TimeToSampleAtom *stts = stbl->TimeToSample;
    if (stts == nullptr)
        MP4_RETURN(MP4InvalidMediaErr);
    s64 prior = 0, exact = 0, next = 0;
    u32 number = 0, duration = 0;
    MP4_TRY(stts->findSamples(stts, time, &prior, &exact, &next, &number, &duration));
    bool exactCounts = (flags & ExactCounts) != 0;
    bool forward = direction == 0;
    MP4SyncSampleAtom *stss = stbl->SyncSample;
    if ((flags & SyncOnly) && stss && stss->entryCount) {
        for (u32 k = 0; k < stss->entryCount; k++) {
            u32 s = stss->sampleNumbers[forward ? k : stss->entryCount - 1 - k];
            bool candidate = forward ? (s > number || (exactCounts && s == number))
                                     : (s < number || (exactCounts && s == number));
            if (!candidate)
                continue;
            u64 start = 0;
            u32 d = 0;
            MP4_TRY(stts->getTimeForSampleNumber(stts, s, &start, &d));
            bool fits = forward ? (start > time || (exactCounts && start == time))
                                : (start < time || (exactCounts && start == time));
            if (fits) {
                *outTime = s64(start);
                if (outDuration)
                    *outDuration = d;
                return MP4NoErr;
            }
        }
        return MP4EOF;
    }
    s64 found = -1;
    if (exact >= 0 && exactCounts)
        found = exact;
    else
        found = forward ? next : prior;
    if (forward && found < 0)
        return MP4EOF;
    *outTime = found;
    if (outDuration)
        *outDuration = duration;
    return MP4NoErr;
}
