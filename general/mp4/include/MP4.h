/* C interface of the MP4 / 3GPP file-format library.
 *
 * Every operation returns an MP4Err: 0 success, 1 end of file (passed up
 * without being logged), negative values for failures, each logged once
 * with category "mp4err" where it is detected. */
#ifndef MP4_H
#define MP4_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef int32_t MP4Err;

enum {
    MP4NoErr = 0,
    MP4EOF = 1,                           /* "end of file (MP4)" */
    MP4FileNotFoundErr = -1,              /* "file not found (MP4)" */
    MP4BadParamErr = -2,                  /* "bad parameter (MP4)" */
    MP4NoMemoryErr = -3,                  /* "out of memory (MP4)" */
    MP4IOErr = -4,                        /* "i/o error (MP4)", also every serialise bounds failure */
    MP4NoLargeAtomSupportErr = -5,        /* "large atoms not supported (MP4)" */
    MP4BadDataErr = -6,                   /* "bad data (MP4)" */
    MP4VersionNotSupportedErr = -7,       /* "version not supported (MP4)" */
    MP4InvalidMediaErr = -8,              /* "invalid media (MP4)" */
    MP4UserCancelErr = -9,                /* "operation cancelled (MP4)" */
    MP4DataEntryTypeNotSupportedErr = -100, /* "data entry type not supported (MP4)" */
    MP4NoQTAtomErr = -500,                /* "QT atoms not supported (MP4)" */
    MP4NotImplementedErr = -1000          /* "not implemented (MP4)" */
};

/* ---- Handles: growable byte buffers ------------------------------------ */

/* The record behind an MP4Handle. Its first field is the data pointer, so a
 * handle is used as a pointer to a byte pointer: (*handle)[i]. */
typedef struct MP4HandleRecord {
    char *data;          /* null while nothing is allocated */
    uint32_t signature;  /* MP4_HANDLE_SIGNATURE in every valid handle */
    uint32_t size;       /* logical size in bytes */
    uint32_t allocated;  /* bytes allocated, never below size */
} MP4HandleRecord;

#define MP4_HANDLE_SIGNATURE 0x1234u

typedef char **MP4Handle;

/* Each returns 0, or -2 for a null or damaged handle (or null out place),
 * -3 when memory is short. Handle operations log nothing. */
MP4Err MP4Handle_new(uint32_t size, MP4Handle *outHandle); /* zeroed bytes */
MP4Err MP4Handle_getSize(MP4Handle handle, uint32_t *outSize);
MP4Err MP4Handle_setSize(MP4Handle handle, uint32_t size); /* grows only beyond the allocation */
MP4Err MP4Handle_dispose(MP4Handle handle);

/* ---- Singly linked lists of untyped items (items are not owned) --------- */

typedef struct MP4LinkedListRecord *MP4LinkedList;

MP4Err MP4LinkedList_new(MP4LinkedList *outList);             /* 0 or -3 */
MP4Err MP4LinkedList_add(void *item, MP4LinkedList list);     /* appends; 0, -2, -3 */
MP4Err MP4LinkedList_prepend(MP4LinkedList list, void *item); /* 0, -2, -3 */
MP4Err MP4LinkedList_getCount(MP4LinkedList list, uint32_t *outCount);          /* 0 or -2 */
MP4Err MP4LinkedList_getItem(MP4LinkedList list, uint32_t index, void **outItem); /* 0 or -2 */
MP4Err MP4LinkedList_dispose(MP4LinkedList list);             /* frees nodes, not items; 0 or -2 */

/* ---- Files ---------------------------------------------------------------- */

/* A file handle; 0 stands for "no file". */
typedef uintptr_t MP4FileHandle;

/* Opens a UTF-8 named file. Mode letters: "r" existing file for reading, "w"
 * created or truncated for writing, "+" adds the other access, "b" is
 * ignored ("rb" read-only, "w+b" read/write created or truncated).
 * Returns the handle, or 0 on failure; outLength (may be null) receives the
 * file's 64-bit length. */
MP4FileHandle MP4File_open(const char *name, const char *mode, uint64_t *outLength);
/* Each returns 0 on success, -1 on failure. */
int MP4File_seek(MP4FileHandle file, uint64_t offset);
int64_t MP4File_tell(MP4FileHandle file); /* position, or -1 */
int MP4File_read(MP4FileHandle file, void *buffer, uint32_t count);   /* exactly count bytes */
int MP4File_write(MP4FileHandle file, const void *buffer, uint32_t count);
int MP4File_flush(MP4FileHandle file);
int MP4_CloseHandle(MP4FileHandle file);
/* A movie file being written (read/write): it takes its name only when
 * MP4File_finish is told it is whole, and until then lives under a
 * temporary name beside it (OS_OutputFile.h). Returns the handle or 0. */
MP4FileHandle MP4File_create(const char *name);
/* Closes a handle of MP4File_create: whole != 0 puts the file in place,
 * 0 removes it. Returns 0, or -1 when the file could not be put in place. */
int MP4File_finish(MP4FileHandle file, int whole);
/* "file:" URL to a local name in buffer; nonzero on success, 0 on failure. */
int MP4_FileUrlToPath(const char *url, char *buffer, uint32_t bufferSize);

/* ---- Caller-supplied byte sources ---------------------------------------- */

/* Delivers count bytes from the 64-bit position (low and high words) into
 * buffer; returns nonzero on success, 0 on failure. */
typedef int (*MP4ReadCallbackProc)(void *callbackValue, uint32_t positionLow, uint32_t positionHigh,
                                   uint32_t count, char *buffer);


/* ---- Movies, tracks, media, user data ------------------------------------ */

/* A movie is a record owning the top-level atoms; a track is its 'trak'
 * atom, a media its 'mdia' atom, user data a 'udta' atom. All four are
 * handed out as opaque pointers owned by the movie. */
typedef struct MP4MovieRecord *MP4Movie;
typedef struct MP4TrackRecord *MP4Track;
typedef struct MP4MediaRecord *MP4Media;
typedef struct MP4UserDataRecordOpaque *MP4UserData;
typedef struct MP4TrackReaderRecord *MP4TrackReader;
typedef struct MP4IODReaderRecord *MP4IODReader;
struct MP4Descriptor;

/* Called while a movie is written: phase 1, samples written, total samples.
 * A nonzero return cancels the write with -9. */
typedef MP4Err (*MP4ProgressProc)(void *userValue, uint32_t phase, uint32_t done, uint32_t total);

/* New-track flags. */
enum { MP4NewTrackIsVisualFlag = 2, MP4NewTrackIsAudioFlag = 4 };

/* Flattening flags of MP4Movie_flattenToFile. */
enum {
    MP4FlattenSkipDisabledTracks = 0x4,
    MP4FlattenTrackAfterTrack = 0x8,
    MP4FlattenMovieAtomFirst = 0x40,
    MP4FlattenHintTracksWithMedia = 0x8000
};

/* Per-stream settings for the inline initial object descriptor and the
 * track readers. -1 in maxBitrate, bufferSize or OCRESID keeps the stored
 * value; bufferSize -2 also drops the decoder-specific information. */
typedef struct MP4ESInfo {
    struct MP4Descriptor *slConfig; /* SL configuration descriptor or null */
    int32_t maxBitrate;
    int32_t bufferSize;
    int32_t OCRESID;
    MP4Handle URL;                  /* at most 255 bytes, or null */
    uint32_t ESID;                  /* the track the record applies to */
} MP4ESInfo;

/* Seconds since 1904-01-01 00:00 UTC. */
MP4Err MP4_getCurrentTime(uint64_t *outTime);
/* MP4Err to OS_Error: 0 stays 0, 1 -> 0x20000, c < 0 -> 0x20000 - c. */
uint32_t MP4_toOSError(MP4Err err);

MP4Err MP4Movie_new(MP4Movie *outMovie, uint32_t objectDescriptorID, uint32_t odProfileLevel,
                    uint32_t sceneProfileLevel, uint32_t audioProfileLevel, uint32_t visualProfileLevel,
                    uint32_t graphicsProfileLevel);
MP4Err MP4Movie_dispose(MP4Movie movie);
MP4Err MP4Movie_setTimeScale(MP4Movie movie, uint32_t timeScale);
MP4Err MP4Movie_getTimeScale(MP4Movie movie, uint32_t *outTimeScale);
MP4Err MP4Movie_setMajorBrand(MP4Movie movie, uint32_t brand, uint32_t minorVersion); /* -500 without 'ftyp' */
MP4Err MP4Movie_addCompatibleBrand(MP4Movie movie, uint32_t brand);                  /* -500 without 'ftyp' */
MP4Err MP4Movie_setProfilesAndLevels(MP4Movie movie, uint32_t od, uint32_t scene, uint32_t audio, uint32_t visual,
                                     uint32_t graphics); /* -8 without 'iods' */
MP4Err MP4Movie_addTrackToIOD(MP4Movie movie, MP4Track track); /* -8 without 'iods' */
MP4Err MP4Movie_newTrack(MP4Movie movie, uint32_t newTrackFlags, uint32_t trackID, MP4Track *outTrack);
MP4Err MP4Movie_getTrackCount(MP4Movie movie, uint32_t *outCount);
MP4Err MP4Movie_getIndTrack(MP4Movie movie, uint32_t index, MP4Track *outTrack); /* index from 1 */
MP4Err MP4Movie_getTrackByID(MP4Movie movie, uint32_t trackID, MP4Track *outTrack);
MP4Err MP4Movie_getUserData(MP4Movie movie, MP4UserData *outUserData);
MP4Err MP4Movie_updateDuration(MP4Movie movie);
MP4Err MP4Movie_setProgressCallback(MP4Movie movie, MP4ProgressProc proc, void *userValue);
MP4Err MP4Movie_getProgressCallback(MP4Movie movie, MP4ProgressProc *outProc, void **outUserValue);
/* Progressive writing: samples go into the file as they are added. */
MP4Err MP4Movie_writeToFile(MP4Movie movie, const char *fileName);
MP4Err MP4Movie_writeMovieAtomToOpenFile(MP4Movie movie);
/* Writes the whole file; reserved is not used. */
MP4Err MP4Movie_flattenToFile(MP4Movie movie, uint32_t flags, uint32_t reserved, const char *fileName);
/* Parse flag bit 0 dumps every field read to standard output. */
MP4Err MP4Movie_openFile(MP4Movie *outMovie, const char *fileName, uint32_t parseFlags);
MP4Err MP4Movie_openWithCallbacks(MP4Movie *outMovie, void *callbackValue, MP4ReadCallbackProc readProc,
                                  uint64_t length, uint32_t parseFlags);
/* The names the media importers use. */
MP4Err MP4Movie_openFromFile(MP4Movie *outMovie, const char *fileName, uint32_t parseFlags);
MP4Err MP4Movie_openFromCallback(MP4Movie *outMovie, void *callbackValue, MP4ReadCallbackProc readProc,
                                 uint32_t lengthLow, uint32_t lengthHigh, uint32_t parseFlags);
/* One stream's complete ES descriptor at a media time; the caller owns it. */
MP4Err MP4Movie_getTrackESDescriptor(MP4Movie movie, uint32_t trackID, uint64_t mediaTime, MP4ESInfo *settings,
                                     struct MP4Descriptor **outESD);
MP4Err MP4Movie_findClockReferenceTrackID(MP4Movie movie, MP4Track track, uint32_t *outID);

MP4Err MP4Track_getID(MP4Track track, uint32_t *outID);
MP4Err MP4Track_getEnabled(MP4Track track, uint32_t *outEnabled);
MP4Err MP4Track_setEnabled(MP4Track track, uint32_t enabled);
MP4Err MP4Track_getMovie(MP4Track track, MP4Movie *outMovie);
MP4Err MP4Track_getMedia(MP4Track track, MP4Media *outMedia);
MP4Err MP4Track_getUserData(MP4Track track, MP4UserData *outUserData);
MP4Err MP4Track_newMedia(MP4Track track, MP4Media *outMedia, uint32_t handlerType, uint32_t timeScale,
                         MP4Handle dataReferenceURL);
MP4Err MP4Track_addReference(MP4Track track, uint32_t referencedTrackID, uint32_t referenceType,
                             uint32_t *outIndex);
/* The 'tref' child of that type; *outAtom 0 (result 0) when there is none. */
MP4Err MP4Track_getReference(MP4Track track, uint32_t referenceType, void **outAtom);
MP4Err MP4Track_addToMovieIOD(MP4Track track);
/* trackStartTime -1 appends; mediaRate 0 or 1. */
MP4Err MP4Track_addEdit(MP4Track track, int32_t trackStartTime, uint32_t mediaTime, uint64_t segmentDuration,
                        uint32_t mediaRate);
MP4Err MP4Track_setDimensions(MP4Track track, uint32_t width, uint32_t height);
/* The track header's display matrix as stored: a b u c d v x y w (a to d,
 * x and y 16.16 fixed point; u, v, w 2.30). */
MP4Err MP4Track_getMatrix(MP4Track track, int32_t outMatrix[9]);
MP4Err MP4Track_setAlternateGroup(MP4Track track, uint32_t group);
MP4Err MP4Track_getDuration(MP4Track track, uint64_t *outDuration); /* movie time scale */

MP4Err MP4UserData_new(MP4UserData *outUserData);
MP4Err MP4UserData_add(MP4UserData userData, MP4Handle data, uint32_t type, uint32_t *outIndex);
MP4Err MP4UserData_getUUIDCount(MP4UserData userData, const uint8_t *uuid, uint32_t *outCount);
MP4Err MP4UserData_getUUIDItem(MP4UserData userData, MP4Handle data, const uint8_t *uuid, uint32_t index);
/* The names the media importers use for the two above. */
MP4Err MP4UserData_getEntryCount(MP4UserData userData, const uint8_t *uuid, uint32_t *outCount);
MP4Err MP4UserData_getItem(MP4UserData userData, MP4Handle data, const uint8_t *uuid, uint32_t index);

/* ---- Media --------------------------------------------------------------- */

MP4Err MP4Track_newSampleDescription(MP4Track track, MP4Handle outDescription, uint32_t dataReferenceIndex,
                                     uint32_t objectTypeIndication, uint32_t streamType, uint32_t bufferSize,
                                     uint32_t maxBitrate, uint32_t avgBitrate, MP4Handle decoderSpecificInfo);
MP4Err MP4Track_newSampleDescriptionFull(MP4Track track, MP4Handle outDescription, uint32_t dataReferenceIndex,
                                         uint32_t objectTypeIndication, uint32_t streamType, uint32_t bufferSize,
                                         uint32_t maxBitrate, uint32_t avgBitrate, MP4Handle decoderSpecificInfo,
                                         uint32_t OCRESID);
MP4Err MP4Media_beginEdits(MP4Media media);
MP4Err MP4Media_endEdits(MP4Media media);
/* Durations, sizes, composition offsets: big-endian 32-bit words (one word
 * stands for all samples); sync samples: 1-based numbers within the batch. */
MP4Err MP4Media_addSamples(MP4Media media, MP4Handle data, uint32_t count, MP4Handle durations, MP4Handle sizes,
                           MP4Handle description, MP4Handle compositionOffsets, MP4Handle syncSamples);
MP4Err MP4Media_addSampleReferences(MP4Media media, uint64_t dataOffset, uint32_t count, MP4Handle durations,
                                    MP4Handle sizes, MP4Handle description, MP4Handle compositionOffsets,
                                    MP4Handle syncSamples);
MP4Err MP4Media_setLastSampleDuration(MP4Media media, uint32_t duration);
MP4Err MP4Media_setLanguageDescriptor(MP4Media media, const char *language);
MP4Err MP4Media_addIPMPDescriptorPointer(MP4Media media, uint32_t ipmpDescriptorID);
MP4Err MP4Media_setVideoDimensions(MP4Media media, uint32_t descriptionIndex, uint32_t width, uint32_t height);
MP4Err MP4Media_hintHeaderSetValues(MP4Media media, uint32_t maxPDUSize, uint32_t avgPDUSize, uint32_t maxBitrate,
                                    uint32_t avgBitrate, uint32_t slidingAverageBitrate);
MP4Err MP4Media_getTimeScale(MP4Media media, uint32_t *outTimeScale);
MP4Err MP4Media_getDuration(MP4Media media, uint64_t *outDuration);
MP4Err MP4Media_getTrack(MP4Media media, MP4Track *outTrack);
MP4Err MP4Media_getSampleCount(MP4Media media, uint32_t *outCount);
/* A new handle with the name bytes goes to *outName (the caller disposes it). */
MP4Err MP4Media_getHandlerDescription(MP4Media media, uint32_t *outType, MP4Handle *outName);
MP4Err MP4Media_getSampleDescription(MP4Media media, uint32_t index, MP4Handle description,
                                     uint32_t *outDataReferenceIndex);
/* *outBuilt 1: the caller owns *outESD; 0: it belongs to the sample entry. */
MP4Err MP4Media_getSampleDescriptionESD(MP4Media media, uint32_t index, struct MP4Descriptor **outESD,
                                        uint32_t *outDataReferenceIndex, uint32_t *outBuilt);
MP4Err MP4Media_getSampleDescriptionDecoderInfo(MP4Media media, uint32_t index, uint32_t *outObjectType,
                                                uint32_t *outStreamType, uint32_t *outBufferSize,
                                                uint32_t *outUpstream, uint32_t *outMaxBitrate,
                                                uint32_t *outAvgBitrate, MP4Handle decoderSpecificInfo);
MP4Err MP4Media_checkDataReferences(MP4Media media);
/* Flags: bit 0 not a sync sample, bit 1 has a composition offset. */
MP4Err MP4Media_getIndSample(MP4Media media, uint32_t sampleNumber, MP4Handle data, uint32_t *outSize,
                             uint64_t *outDTS, int32_t *outCTSOffset, uint64_t *outDuration, uint32_t *outFlags,
                             uint32_t *outDescriptionIndex);
MP4Err MP4Media_getIndSampleEx(MP4Media media, uint32_t sampleNumber, MP4Handle data, uint32_t *outSize,
                               uint64_t *outDTS, int32_t *outCTSOffset, uint64_t *outDuration, uint32_t *outFlags,
                               uint32_t *outDescriptionIndex, uint64_t *outSamplePosition);
MP4Err MP4Media_getSampleTimes(MP4Media media, uint32_t sampleNumber, uint64_t *outCTS, uint64_t *outDTS,
                               uint64_t *outDuration);
MP4Err MP4Media_getSampleAtTime(MP4Media media, uint64_t time, uint32_t *outSampleNumber, int64_t *outStart,
                                int64_t *outStartMinusOffset, uint32_t *outDuration);
MP4Err MP4Media_getSampleDescriptionIndexAtTime(MP4Media media, uint64_t time, uint32_t *outIndex);
/* Flags 0x8 sync samples only, 0x10 a sample starting exactly at time
 * counts; direction 0 forward, else backward. Nothing found: 1. */
MP4Err MP4Media_findSampleTime(MP4Media media, uint32_t flags, uint64_t time, int32_t direction, int64_t *outTime,
                               int64_t *outDuration);

/* ---- Initial object descriptor for streaming ------------------------------ */

MP4Err MP4IODReader_create(MP4Movie movie, MP4IODReader *outReader);
MP4Err MP4IODReader_addES(MP4IODReader reader, MP4ESInfo *settings);
MP4Err MP4IODReader_getIOD(MP4IODReader reader, MP4Handle iod);
MP4Err MP4IODReader_dispose(MP4IODReader reader);

/* ---- Track readers --------------------------------------------------------- */

MP4Err MP4TrackReader_create(MP4Track track, MP4TrackReader *outReader);
/* Flags: bit 0 not a sync sample, bit 1 composition offset, 0x100 first
 * access unit of an edit. Times on the track's presentation timeline in
 * media units. 1 at the end of the track. */
MP4Err MP4TrackReader_getNextAccessUnit(MP4TrackReader reader, MP4Handle data, uint32_t *outSize,
                                        uint32_t *outFlags, uint64_t *outCTS, uint64_t *outDTS,
                                        uint64_t *outDuration);
MP4Err MP4TrackReader_getNextAccessUnitEx(MP4TrackReader reader, MP4Handle data, uint32_t *outSize,
                                          uint32_t *outFlags, uint64_t *outCTS, uint64_t *outDTS,
                                          uint64_t *outDuration, uint64_t *outSamplePosition);
MP4Err MP4TrackReader_setESInfo(MP4TrackReader reader, MP4ESInfo *settings);
MP4Err MP4TrackReader_seek(MP4TrackReader reader, uint64_t targetTime, int32_t direction, uint64_t *outTime);
MP4Err MP4TrackReader_dispose(MP4TrackReader reader);

#ifdef __cplusplus
}
#endif

#endif /* MP4_H */
