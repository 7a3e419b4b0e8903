// The movie interface: making a movie in memory, its brands, initial object
// descriptor and tracks, and opening movie files.
#include <cstdlib>
#include <ctime>

#include "MP4MovieInternal.h"

// Seconds from 1904-01-01 to 1970-01-01 (ISO/IEC 14496-12 times count from 1904).
static constexpr u64 SecondsFrom1904To1970 = 2082844800u;

MP4Err MP4_getCurrentTime(uint64_t *outTime)
{
    if (outTime == nullptr)
        MP4_RETURN(MP4BadParamErr);
    *outTime = u64(time(nullptr)) + SecondsFrom1904To1970;
    return MP4NoErr;
}

uint32_t MP4_toOSError(MP4Err err)
{
    if (err == 0)
        return 0;
    if (err == 1)
        return 0x20000;
    return err < 0 ? u32(0x20000 - err) : u32(err);
}

MP4Err MP4Movie_new(MP4Movie *outMovie, uint32_t objectDescriptorID, uint32_t odProfileLevel,
                    uint32_t sceneProfileLevel, uint32_t audioProfileLevel, uint32_t visualProfileLevel,
                    uint32_t graphicsProfileLevel)
{
    if (outMovie == nullptr)
        MP4_RETURN(MP4BadParamErr);
    auto *movie = static_cast<MP4MovieRecord *>(calloc(1, sizeof(MP4MovieRecord)));
    if (movie == nullptr)
        MP4_RETURN(MP4NoMemoryErr);
    MP4Err err = MP4NoErr;
    u64 now = 0;
    MP4Atom *atom = nullptr;
    MP4MovieHeaderAtom *mvhd = nullptr;
    MP4_getCurrentTime(&now);
    if ((err = MP4CreateMovieAtom(0, &atom)))
        goto bail;
    movie->moovAtom = static_cast<MP4MovieAtom *>(atom);
    movie->moovAtom->movie = movie;
    if ((err = MP4CreateMovieHeaderAtom(0, &atom)))
        goto bail;
    mvhd = static_cast<MP4MovieHeaderAtom *>(atom);
    mvhd->nextTrackID = 1;
    mvhd->creationTime = now;
    mvhd->modificationTime = now;
    if ((err = movie->moovAtom->addAtom(movie->moovAtom, mvhd))) {
        MP4Atom_disposeUnfiled(mvhd, err);
        goto bail;
    }
    if ((err = movie->moovAtom->setTimeScale(movie->moovAtom, 600)))
        goto bail;
    if (objectDescriptorID != 0) {
        MP4Descriptor *desc = nullptr;
        if ((err = MP4CreateObjectDescriptorAtom(0, &atom)))
            goto bail;
        auto *iods = static_cast<MP4ObjectDescriptorAtom *>(atom);
        if ((err = MP4InitialObjectDescriptor_create(MP4_IOD_Tag, 0, 0, &desc))) {
            atom->destroy(atom);
            goto bail;
        }
        auto *iod = static_cast<MP4InitialObjectDescriptor *>(desc);
        iod->objectDescriptorID = objectDescriptorID;
        iod->OD_profileAndLevel = odProfileLevel & 0xFF;
        iod->scene_profileAndLevel = sceneProfileLevel & 0xFF;
        iod->audio_profileAndLevel = audioProfileLevel & 0xFF;
        iod->visual_profileAndLevel = visualProfileLevel & 0xFF;
        iod->graphics_profileAndLevel = graphicsProfileLevel & 0xFF;
        if ((err = iods->setDescriptor(iods, desc))) {
            desc->destroy(desc);
            atom->destroy(atom);
            goto bail;
        }
        if ((err = movie->moovAtom->addAtom(movie->moovAtom, iods))) {
            MP4Atom_disposeUnfiled(iods, err);
            goto bail;
        }
    }
    if ((err = MP4CreateMediaDataAtom(0, &atom)))
        goto bail;
    movie->mdat = static_cast<MP4MediaDataAtom *>(atom);
    if ((err = MdatDataHandler_create(movie->mdat, &movie->dataHandler)))
        goto bail;
    if ((err = MP4CreateISOFileTypeAtom(&movie->ftyp)))
        goto bail;
    if ((err = movie->ftyp->setBrand(movie->ftyp, MP4_FOURCC('m', 'p', '4', '1'), 0)))
        goto bail;
    if ((err = movie->ftyp->calculateSize(movie->ftyp)))
        goto bail;
    *outMovie = movie;
    return MP4NoErr;
bail:
    MP4Movie_dispose(movie);
    MP4_LOG_FAILURE(err);
    return err;
}

MP4Err MP4Movie_dispose(MP4Movie movie)
{
    if (movie == nullptr)
        MP4_RETURN(MP4BadParamErr);
    if (movie->ftyp)
        movie->ftyp->destroy(movie->ftyp);
    if (movie->moovAtom)
        movie->moovAtom->destroy(movie->moovAtom);
    if (movie->mdat) {
        // A progressive write that never finished still holds the file:
        // it is no whole movie and does not take its name.
        if (movie->mdat->file && movie->mdat->file != movie->file)
            MP4File_finish(movie->mdat->file, 0);
        movie->mdat->destroy(movie->mdat);
    }
    if (movie->inputStream)
        movie->inputStream->destroy(movie->inputStream);
    if (movie->mapping)
        movie->mapping->destroy(movie->mapping);
    if (movie->file)
        MP4_CloseHandle(movie->file);
    if (movie->dataHandler)
        movie->dataHandler->close(movie->dataHandler);
    free(movie);
    return MP4NoErr;
}

static MP4Err movieAtomOf(MP4Movie movie, MP4MovieAtom **outMoov)
{
    if (movie == nullptr)
        MP4_RETURN(MP4BadParamErr);
    if (movie->moovAtom == nullptr)
        MP4_RETURN(MP4InvalidMediaErr);
    *outMoov = movie->moovAtom;
    return MP4NoErr;
}

MP4Err MP4Movie_setTimeScale(MP4Movie movie, uint32_t timeScale)
{
    MP4MovieAtom *moov = nullptr;
    MP4_TRY(movieAtomOf(movie, &moov));
    MP4_TRY(moov->setTimeScale(moov, timeScale));
    return MP4NoErr;
}

MP4Err MP4Movie_getTimeScale(MP4Movie movie, uint32_t *outTimeScale)
{
    MP4MovieAtom *moov = nullptr;
    if (outTimeScale == nullptr)
        MP4_RETURN(MP4BadParamErr);
    MP4_TRY(movieAtomOf(movie, &moov));
    MP4_TRY(moov->getTimeScale(moov, outTimeScale));
    return MP4NoErr;
}

MP4Err MP4Movie_setMajorBrand(MP4Movie movie, uint32_t brand, uint32_t minorVersion)
{
    if (movie == nullptr)
        MP4_RETURN(MP4BadParamErr);
    if (movie->ftyp == nullptr)
        MP4_RETURN(MP4NoQTAtomErr);
    MP4_TRY(movie->ftyp->setBrand(movie->ftyp, brand, minorVersion));
    return MP4NoErr;
}

MP4Err MP4Movie_addCompatibleBrand(MP4Movie movie, uint32_t brand)
{
    if (movie == nullptr)
        MP4_RETURN(MP4BadParamErr);
    if (movie->ftyp == nullptr)
        MP4_RETURN(MP4NoQTAtomErr);
    MP4_TRY(movie->ftyp->addCompatibleBrand(movie->ftyp, brand));
    return MP4NoErr;
}

static MP4Err initialObjectDescriptorOf(MP4Movie movie, MP4InitialObjectDescriptor **outIOD)
{
    MP4MovieAtom *moov = nullptr;
    MP4_TRY(movieAtomOf(movie, &moov));
    if (moov->iods == nullptr || moov->iods->descriptor == nullptr)
        MP4_RETURN(MP4InvalidMediaErr);
    *outIOD = static_cast<MP4InitialObjectDescriptor *>(moov->iods->descriptor);
    return MP4NoErr;
}

MP4Err MP4Movie_setProfilesAndLevels(MP4Movie movie, uint32_t od, uint32_t scene, uint32_t audio, uint32_t visual,
                                     uint32_t graphics)
{
    MP4InitialObjectDescriptor *iod = nullptr;
    MP4_TRY(initialObjectDescriptorOf(movie, &iod));
    iod->OD_profileAndLevel = od & 0xFF;
    iod->scene_profileAndLevel = scene & 0xFF;
    iod->audio_profileAndLevel = audio & 0xFF;
    iod->visual_profileAndLevel = visual & 0xFF;
    iod->graphics_profileAndLevel = graphics & 0xFF;
    return MP4NoErr;
}

MP4Err MP4Movie_addTrackToIOD(MP4Movie movie, MP4Track track)
{
    MP4InitialObjectDescriptor *iod = nullptr;
    u32 trackID = 0;
    if (track == nullptr)
        MP4_RETURN(MP4BadParamErr);
    MP4_TRY(initialObjectDescriptorOf(movie, &iod));
    if (iod->esIdIncList == nullptr)
        MP4_RETURN(MP4InvalidMediaErr);
    MP4_TRY(MP4Track_getID(track, &trackID));
    MP4Descriptor *inc = nullptr;
    MP4_TRY(MP4ES_ID_IncDescriptor_create(MP4ES_ID_IncDescriptorTag, 0, 0, &inc));
    static_cast<MP4ES_ID_IncDescriptor *>(inc)->trackID = trackID;
    MP4Err err = iod->addChild(iod, inc);
    if (err) {
        inc->destroy(inc);
        return err;
    }
    return MP4NoErr;
}

MP4Err MP4Movie_newTrack(MP4Movie movie, uint32_t newTrackFlags, uint32_t trackID, MP4Track *outTrack)
{
    MP4MovieAtom *moov = nullptr;
    MP4TrackAtom *track = nullptr;
    if (outTrack == nullptr)
        MP4_RETURN(MP4BadParamErr);
    MP4_TRY(movieAtomOf(movie, &moov));
    MP4_TRY(moov->newTrackWithID(moov, newTrackFlags, trackID, &track));
    track->setMdat(track, movie->mdat);
    track->setMovie(track, movie);
    *outTrack = trackHandleOf(track);
    return MP4NoErr;
}

MP4Err MP4Movie_getTrackCount(MP4Movie movie, uint32_t *outCount)
{
    MP4MovieAtom *moov = nullptr;
    if (outCount == nullptr)
        MP4_RETURN(MP4BadParamErr);
    MP4_TRY(movieAtomOf(movie, &moov));
    *outCount = moov->getTrackCount(moov);
    return MP4NoErr;
}

MP4Err MP4Movie_getIndTrack(MP4Movie movie, uint32_t index, MP4Track *outTrack)
{
    MP4MovieAtom *moov = nullptr;
    MP4TrackAtom *track = nullptr;
    if (outTrack == nullptr)
        MP4_RETURN(MP4BadParamErr);
    MP4_TRY(movieAtomOf(movie, &moov));
    MP4_TRY(moov->getIndTrack(moov, index, &track));
    if (track == nullptr)
        MP4_RETURN(MP4BadDataErr);
    *outTrack = trackHandleOf(track);
    return MP4NoErr;
}

MP4Err MP4Movie_getTrackByID(MP4Movie movie, uint32_t trackID, MP4Track *outTrack)
{
    u32 count = 0;
    if (outTrack == nullptr)
        MP4_RETURN(MP4BadParamErr);
    MP4_TRY(MP4Movie_getTrackCount(movie, &count));
    for (u32 i = 1; i <= count; i++) {
        MP4Track track = nullptr;
        u32 id = 0;
        MP4_TRY(MP4Movie_getIndTrack(movie, i, &track));
        if (MP4Track_getID(track, &id) == MP4NoErr && id == trackID) {
            *outTrack = track;
            return MP4NoErr;
        }
    }
    MP4_RETURN(MP4BadParamErr);
}

MP4Err MP4Movie_getUserData(MP4Movie movie, MP4UserData *outUserData)
{
    MP4MovieAtom *moov = nullptr;
    if (outUserData == nullptr)
        MP4_RETURN(MP4BadParamErr);
    MP4_TRY(movieAtomOf(movie, &moov));
    if (moov->udta == nullptr) {
        MP4Atom *atom = nullptr;
        MP4_TRY(MP4CreateUserDataAtom(0, &atom));
        MP4Err err = moov->addAtom(moov, atom);
        if (err) {
            MP4Atom_disposeUnfiled(atom, err);
            return err;
        }
    }
    *outUserData = userDataHandleOf(moov->udta);
    return MP4NoErr;
}

MP4Err MP4Movie_updateDuration(MP4Movie movie)
{
    MP4MovieAtom *moov = nullptr;
    MP4_TRY(movieAtomOf(movie, &moov));
    // Media durations first: samples may have been added since they were set.
    for (u32 i = 1, n = moov->getTrackCount(moov); i <= n; i++) {
        MP4TrackAtom *track = nullptr;
        MP4_TRY(moov->getIndTrack(moov, i, &track));
        if (track && track->trackMedia)
            MP4_TRY(track->trackMedia->calculateDuration(track->trackMedia));
    }
    MP4_TRY(moov->calculateDuration(moov));
    return MP4NoErr;
}

MP4Err MP4Movie_setProgressCallback(MP4Movie movie, MP4ProgressProc proc, void *userValue)
{
    if (movie == nullptr)
        MP4_RETURN(MP4BadParamErr);
    movie->progressProc = proc;
    movie->progressUserValue = userValue;
    return MP4NoErr;
}

MP4Err MP4Movie_getProgressCallback(MP4Movie movie, MP4ProgressProc *outProc, void **outUserValue)
{
    if (movie == nullptr || outProc == nullptr || outUserValue == nullptr)
        MP4_RETURN(MP4BadParamErr);
    *outProc = movie->progressProc;
    *outUserValue = movie->progressUserValue;
    return MP4NoErr;
}

// ---- Opening movie files ---------------------------------------------------------

// Read procedure over the movie's own file.
static int movieFile_read(void *callbackValue, u32 positionLow, u32 positionHigh, u32 count, char *buffer)
{
    auto *movie = static_cast<MP4MovieRecord *>(callbackValue);
    u64 position = (u64(positionHigh) << 32) | positionLow;
    if (MP4File_seek(movie->file, position) != 0)
        return 0;
    return MP4File_read(movie->file, buffer, count) == 0 ? 1 : 0;
}

// Read procedure passing each read on to the caller's procedure.
static int movieCallback_read(void *callbackValue, u32 positionLow, u32 positionHigh, u32 count, char *buffer)
{
    auto *movie = static_cast<MP4MovieRecord *>(callbackValue);
    return movie->readProc(movie->callbackValue, positionLow, positionHigh, count, buffer);
}

// A top-level 'ftyp' comes from the factory as raw bytes; it is read again
// with the file-type kind's own parse so that the brand operations work on
// a real file-type atom. A file type that does not parse is left out.
static void adoptFileType(MP4MovieRecord *movie, MP4Atom *raw)
{
    auto *unknown = static_cast<MP4UnknownAtom *>(raw);
    MP4ISOFileTypeAtom *ftyp = nullptr;
    MP4InputStream *stream = nullptr;
    MP4Atom header;
    char empty = 0;
    if (MP4CreateISOFileTypeAtom(&ftyp) != MP4NoErr)
        return;
    MP4Atom_initBase(&header);
    header.type = MP4FileTypeAtomType;
    header.size = 8 + unknown->dataSize;
    header.bytesRead = 8;
    if (MP4MemoryInputStream_create(unknown->data ? unknown->data : &empty, unknown->dataSize, &stream) ==
        MP4NoErr) {
        stream->dumpEnabled = 0;
        if (ftyp->parse(ftyp, &header, stream) == MP4NoErr && ftyp->bytesRead == ftyp->size) {
            movie->ftyp = ftyp;
            ftyp = nullptr;
        }
        stream->destroy(stream);
    }
    if (ftyp)
        ftyp->destroy(ftyp);
}

static MP4Err parseMovie(MP4MovieRecord *movie, u32 parseFlags)
{
    MP4InputStream *stream = movie->inputStream;
    bool sawFileType = false;
    stream->dumpEnabled = parseFlags & 1;
    while (stream->remaining > 0) {
        MP4Atom *atom = nullptr;
        MP4Err err = MP4Atom_parseWithProto(stream, &atom);
        if (err == MP4EOF)
            break;
        if (err)
            return err;
        switch (atom->type) {
        case MP4MovieAtomType:
            if (movie->moovAtom) {
                atom->destroy(atom);
                MP4_RETURN(MP4BadDataErr);
            }
            movie->moovAtom = static_cast<MP4MovieAtom *>(atom);
            break;
        case MP4FileTypeAtomType:
            if (sawFileType) {
                atom->destroy(atom);
                MP4_RETURN(MP4BadDataErr);
            }
            sawFileType = true;
            adoptFileType(movie, atom);
            atom->destroy(atom);
            break;
        case MP4MediaDataAtomType:
            if (movie->mdat == nullptr) {
                movie->mdat = static_cast<MP4MediaDataAtom *>(atom);
                break;
            }
            atom->destroy(atom);
            break;
        default:
            atom->destroy(atom);
            break;
        }
    }
    // Sample reads later go through the same stream: no more field dump.
    stream->dumpEnabled = 0;
    if (movie->moovAtom == nullptr)
        MP4_RETURN(MP4BadDataErr);
    MP4_TRY(movie->moovAtom->setMovie(movie->moovAtom, movie));
    for (u32 i = 1, n = movie->moovAtom->getTrackCount(movie->moovAtom); i <= n; i++) {
        MP4TrackAtom *track = nullptr;
        MP4_TRY(movie->moovAtom->getIndTrack(movie->moovAtom, i, &track));
        if (track)
            track->setMdat(track, movie->mdat);
    }
    if (movie->mdat)
        MP4_TRY(MdatDataHandler_create(movie->mdat, &movie->dataHandler));
    return MP4NoErr;
}

static MP4Err openOver(MP4MovieRecord *movie, u64 length, MP4ReadCallbackProc readProc, u32 parseFlags)
{
    MP4_TRY(CallbackFileMappingObject_create(u32(length), u32(length >> 32), &movie->mapping));
    MP4_TRY(MP4CallbackInputStream_create(movie->mapping, &movie->inputStream, movie, readProc));
    MP4_TRY(parseMovie(movie, parseFlags));
    return MP4NoErr;
}

MP4Err MP4Movie_openFile(MP4Movie *outMovie, const char *fileName, uint32_t parseFlags)
{
    if (outMovie == nullptr || fileName == nullptr)
        MP4_RETURN(MP4BadParamErr);
    auto *movie = static_cast<MP4MovieRecord *>(calloc(1, sizeof(MP4MovieRecord)));
    if (movie == nullptr)
        MP4_RETURN(MP4NoMemoryErr);
    u64 length = 0;
    MP4Err err = MP4NoErr;
    movie->file = MP4File_open(fileName, "rb", &length);
    if (movie->file == 0) {
        err = MP4IOErr;
        MP4_LOG_FAILURE(err);
    } else {
        err = openOver(movie, length, movieFile_read, parseFlags);
    }
    if (err) {
        MP4Movie_dispose(movie);
        return err;
    }
    *outMovie = movie;
    return MP4NoErr;
}

MP4Err MP4Movie_openWithCallbacks(MP4Movie *outMovie, void *callbackValue, MP4ReadCallbackProc readProc,
                                  uint64_t length, uint32_t parseFlags)
{
    if (outMovie == nullptr || readProc == nullptr)
        MP4_RETURN(MP4BadParamErr);
    auto *movie = static_cast<MP4MovieRecord *>(calloc(1, sizeof(MP4MovieRecord)));
    if (movie == nullptr)
        MP4_RETURN(MP4NoMemoryErr);
    movie->callbackValue = callbackValue;
    movie->readProc = readProc;
    MP4Err err = openOver(movie, length, movieCallback_read, parseFlags);
    if (err) {
        MP4Movie_dispose(movie);
        return err;
    }
    *outMovie = movie;
    return MP4NoErr;
}

MP4Err MP4Movie_openFromFile(MP4Movie *outMovie, const char *fileName, uint32_t parseFlags)
{
    return MP4Movie_openFile(outMovie, fileName, parseFlags);
}

MP4Err MP4Movie_openFromCallback(MP4Movie *outMovie, void *callbackValue, MP4ReadCallbackProc readProc,
                                 uint32_t lengthLow, uint32_t lengthHigh, uint32_t parseFlags)
{
    return MP4Movie_openWithCallbacks(outMovie, callbackValue, readProc, (u64(lengthHigh) << 32) | lengthLow,
                                      parseFlags);
}

// ---- ES descriptors assembled for streaming ---------------------------------------

static MP4Err firstReference(MP4Track track, u32 type, u32 *outID)
{
    void *atom = nullptr;
    *outID = 0;
    MP4_TRY(MP4Track_getReference(track, type, &atom));
    auto *ref = static_cast<MP4TrackReferenceTypeAtom *>(atom);
    if (ref && ref->trackIDCount > 0) {
        *outID = ref->trackIDs[0];
        return MP4NoErr;
    }
    return MP4EOF; // no such reference, or an empty one
}

MP4Err MP4Movie_findClockReferenceTrackID(MP4Movie movie, MP4Track track, uint32_t *outID)
{
    static constexpr u32 SyncReference = MP4_FOURCC('s', 'y', 'n', 'c');
    u32 ownID = 0, answer = 0, count = 0;
    if (movie == nullptr || track == nullptr || outID == nullptr)
        MP4_RETURN(MP4BadParamErr);
    MP4_TRY(MP4Track_getID(track, &ownID));
    MP4Err err = firstReference(track, SyncReference, &answer);
    if (err == MP4EOF) {
        MP4Track first = nullptr;
        MP4_TRY(MP4Movie_getTrackCount(movie, &count));
        if (count) {
            MP4_TRY(MP4Movie_getIndTrack(movie, 1, &first));
            MP4_TRY(MP4Track_getID(first, &answer));
        }
        for (u32 i = 1; i <= count; i++) {
            MP4Track other = nullptr;
            u32 entry = 0;
            MP4_TRY(MP4Movie_getIndTrack(movie, i, &other));
            err = firstReference(other, SyncReference, &entry);
            if (err == MP4EOF)
                continue;
            if (err)
                return err;
            if (entry == 0)
                MP4_TRY(MP4Track_getID(other, &entry));
            answer = entry;
            break;
        }
    } else if (err) {
        return err;
    }
    *outID = answer == ownID ? 0 : answer;
    return MP4NoErr;
}

// The streaming form of the SL settings that replaces the file form
// (predefined 2): one whole access unit per packet with a 5-bit sequence
// number, a random-access flag and 32-bit time stamps.
static void streamingSettings(SLSettingsRecord *s, u32 mediaTimeScale, u32 movieTimeScale)
{
    memset(s, 0, sizeof *s);
    s->useRandomAccessPointFlag = 1;
    s->useTimestampsFlag = 1;
    s->timestampResolution = mediaTimeScale;
    s->OCRResolution = movieTimeScale;
    s->timestampLength = 32;
    s->packetSeqNumLength = 5;
    s->timeScale = mediaTimeScale;
    s->AUDuration = mediaTimeScale;
    s->CUDuration = mediaTimeScale;
}

static MP4Err copyDecoderConfig(MP4DecoderConfigDescriptor *config, bool withInfo, MP4Descriptor **outCopy)
{
    MP4Descriptor *copy = nullptr;
    MP4_TRY(MP4DecoderConfigDescriptor_create(MP4DecoderConfigDescriptorTag, 0, 0, &copy));
    auto *c = static_cast<MP4DecoderConfigDescriptor *>(copy);
    c->objectTypeIndication = config->objectTypeIndication;
    c->streamType = config->streamType;
    c->upstream = config->upstream;
    c->bufferSizeDB = config->bufferSizeDB;
    c->maxBitrate = config->maxBitrate;
    c->avgBitrate = config->avgBitrate;
    auto *info = static_cast<MP4DefaultDescriptor *>(config->decoderSpecificInfo);
    if (withInfo && info) {
        MP4Descriptor *d = nullptr;
        MP4Err err = MP4DefaultDescriptor_create(info->tag, 0, 0, &d);
        if (!err) {
            auto *di = static_cast<MP4DefaultDescriptor *>(d);
            di->data = static_cast<char *>(malloc(info->dataLength ? info->dataLength : 1));
            if (di->data == nullptr) {
                d->destroy(d);
                err = MP4NoMemoryErr;
                MP4_LOG_FAILURE(err);
            } else {
                memcpy(di->data, info->data, info->dataLength);
                di->dataLength = info->dataLength;
                c->decoderSpecificInfo = d;
            }
        }
        if (err) {
            copy->destroy(copy);
            return err;
        }
    }
    *outCopy = copy;
    return MP4NoErr;
}

static MP4Err assembleESDescriptor(MP4Movie movie, u32 trackID, u64 mediaTime, MP4ESInfo *settings,
                                   MP4ESDescriptor **outESD)
{
    MP4Track track = nullptr;
    MP4Media media = nullptr;
    u32 index = 0, built = 0, movieTimeScale = 0, mediaTimeScale = 0, dependsOn = 0;
    MP4Descriptor *entryESD = nullptr;
    MP4Descriptor *fresh = nullptr;
    MP4ESDescriptor *esd = nullptr;
    MP4Err err = MP4NoErr;
    SLSettingsRecord sl;
    MP4Descriptor *newSL = nullptr;

    MP4_TRY(MP4Movie_getTrackByID(movie, trackID, &track));
    MP4_TRY(MP4Track_getMedia(track, &media));
    MP4_TRY(MP4Media_getSampleDescriptionIndexAtTime(media, mediaTime, &index));
    MP4_TRY(MP4ESDescriptor_create(MP4ES_DescriptorTag, 0, 0, &fresh));
    if ((err = MP4Media_getSampleDescriptionESD(media, index, &entryESD, nullptr, &built))) {
        fresh->destroy(fresh);
        return err;
    }
    if (built) {
        fresh->destroy(fresh);
        esd = static_cast<MP4ESDescriptor *>(entryESD);
        esd->ownership = 0;
    } else {
        esd = static_cast<MP4ESDescriptor *>(fresh);
        // The copy shares the entry's lists; its own empty ones go.
        MP4LinkedList_dispose(esd->ipIdentificationList);
        MP4LinkedList_dispose(esd->languageList);
        MP4LinkedList_dispose(esd->ipmpPointerList);
        MP4LinkedList_dispose(esd->extensionList);
        *esd = *static_cast<MP4ESDescriptor *>(entryESD);
        esd->ownership = 1;
        esd->slConfigDescriptor = nullptr; // replaced below; the entry keeps its own
        esd->ownedURLString = nullptr;
    }
    esd->ESID = trackID;
    *outESD = esd;
    // From here the caller's cleanup (destroy *outESD) owns esd.

    if ((err = firstReference(track, MP4_FOURCC('d', 'p', 'n', 'd'), &dependsOn)) == MP4NoErr)
        esd->dependsOnES = dependsOn;
    else if (err != MP4EOF)
        return err;
    err = MP4NoErr;

    if (settings) {
        auto *config = static_cast<MP4DecoderConfigDescriptor *>(esd->decoderConfigDescriptor);
        bool dropInfo = settings->bufferSize == -2;
        bool change = dropInfo || settings->bufferSize != -1 || settings->maxBitrate != -1;
        if (change && config == nullptr)
            MP4_RETURN(MP4InvalidMediaErr);
        // A shared descriptor never changes the sample entry's own decoder
        // configuration: it gets a copy of its own first (ownership 2).
        if (dropInfo || (change && esd->ownership == 1)) {
            MP4Descriptor *copy = nullptr;
            MP4_TRY(copyDecoderConfig(config, !dropInfo, &copy));
            if (esd->ownership == 0)
                config->destroy(config);
            else
                esd->ownership = 2;
            esd->decoderConfigDescriptor = copy;
            config = static_cast<MP4DecoderConfigDescriptor *>(copy);
        }
        if (settings->bufferSize != -1 && settings->bufferSize != -2)
            config->bufferSizeDB = u32(settings->bufferSize);
        if (settings->maxBitrate != -1)
            config->maxBitrate = u32(settings->maxBitrate);
        if (settings->URL) {
            u32 length = 0;
            MP4_CHECK(MP4Handle_getSize(settings->URL, &length));
            if (length >= 256)
                MP4_RETURN(MP4BadParamErr);
            char *url = static_cast<char *>(malloc(length ? length : 1));
            if (url == nullptr)
                MP4_RETURN(MP4NoMemoryErr);
            memcpy(url, *settings->URL, length);
            // A shared descriptor's URL belongs to the sample entry; the
            // copy keeps the new one as its own.
            if (esd->ownership == 0) {
                free(esd->URLString);
            } else {
                free(esd->ownedURLString);
                esd->ownedURLString = url;
            }
            esd->URLString = url;
            esd->URLStringLength = length;
        }
    }

    MP4_TRY(MP4Movie_getTimeScale(movie, &movieTimeScale));
    MP4_TRY(MP4Media_getTimeScale(media, &mediaTimeScale));
    if (settings && settings->slConfig) {
        MP4_TRY(SLConfigDescriptor_getSettings(settings->slConfig, &sl));
        if (sl.predefined == 0) {
            sl.OCRResolution = movieTimeScale;
            sl.timestampResolution = mediaTimeScale;
            sl.timeScale = mediaTimeScale;
            sl.AUDuration = mediaTimeScale;
            sl.CUDuration = mediaTimeScale;
        }
    } else {
        MP4Descriptor *ownSL = static_cast<MP4ESDescriptor *>(entryESD)->slConfigDescriptor;
        if (ownSL == nullptr)
            MP4_RETURN(MP4InvalidMediaErr);
        MP4_TRY(SLConfigDescriptor_getSettings(ownSL, &sl));
        if (sl.predefined == 2)
            streamingSettings(&sl, mediaTimeScale, movieTimeScale);
    }
    MP4_TRY(MP4SLConfig_new(&sl, &newSL));
    if (esd->ownership == 0 && esd->slConfigDescriptor)
        esd->slConfigDescriptor->destroy(esd->slConfigDescriptor);
    esd->slConfigDescriptor = newSL;

    if (settings && settings->OCRESID != -1) {
        esd->OCRESID = u32(settings->OCRESID) == settings->ESID ? 0 : u32(settings->OCRESID);
    } else if (esd->OCRESID == 0) {
        u32 ocr = 0;
        MP4_TRY(MP4Movie_findClockReferenceTrackID(movie, track, &ocr));
        esd->OCRESID = ocr;
    }
    return MP4NoErr;
}

MP4Err MP4Movie_getTrackESDescriptor(MP4Movie movie, uint32_t trackID, uint64_t mediaTime, MP4ESInfo *settings,
                                     struct MP4Descriptor **outESD)
{
    if (movie == nullptr || outESD == nullptr)
        MP4_RETURN(MP4BadParamErr);
    MP4ESDescriptor *esd = nullptr;
    MP4Err err = assembleESDescriptor(movie, trackID, mediaTime, settings, &esd);
    if (err) {
        if (esd)
            esd->destroy(esd);
        return err;
    }
    *outESD = esd;
    return MP4NoErr;
}
