// Flattening: the whole movie written in one go, every sample copied into
// a fresh media data area in a chosen order, chunk offsets fixed, data
// references made self-contained, the movie atom before or after the data.
#include <cstdlib>
#include <vector>

#include "MP4MovieInternal.h"

namespace {

constexpr u32 HintHandler = MP4_FOURCC('h', 'i', 'n', 't');
constexpr u32 SelfContainedEntrySize = 12; // full-atom header, no location
constexpr u32 ProgressInterval = 256;

struct TrackCopy {
    MP4TrackAtom *track;
    MP4Media media;
    u32 sampleCount;
    u32 mediaTimeScale;
    u32 nextSample;
    bool finished;
};

struct Flattening {
    MP4MovieRecord *movie;
    u32 flags;
    u32 movieTimeScale;
    u64 base; // B: where the media data begin, less the first 'mdat' header
    MP4MediaDataAtom *out;
    MP4Handle sample; // the one buffer every sample passes through
    MP4ProgressProc progress; // of the list being copied, or null
    void *userValue;
    u32 written; // samples of the list written so far
    u32 total;
};

MP4Err forEachTrack(MP4MovieRecord *movie, u32 flags, std::vector<MP4TrackAtom *> &outTracks)
{
    MP4MovieAtom *moov = movie->moovAtom;
    for (u32 i = 1, n = moov->getTrackCount(moov); i <= n; i++) {
        MP4TrackAtom *track = nullptr;
        MP4_TRY(moov->getIndTrack(moov, i, &track));
        if (flags & MP4FlattenSkipDisabledTracks) {
            u32 enabled = 0;
            MP4_TRY(track->getEnabled(track, &enabled));
            if (!enabled)
                continue;
        }
        outTracks.push_back(track);
    }
    return MP4NoErr;
}

MP4Err dataReferenceOf(MP4TrackAtom *track, MP4DataReferenceAtom **outDref)
{
    MP4MediaAtom *mdia = track->trackMedia;
    if (!mdia || !mdia->information || !mdia->information->dataInformation ||
        !mdia->information->dataInformation->dataReference)
        MP4_RETURN(MP4InvalidMediaErr);
    *outDref = mdia->information->dataInformation->dataReference;
    return MP4NoErr;
}

// How much the movie atom shrinks when every external entry becomes self-contained.
MP4Err externalEntryShrink(const std::vector<MP4TrackAtom *> &tracks, u64 *outShrink)
{
    u64 shrink = 0;
    for (MP4TrackAtom *track : tracks) {
        MP4DataReferenceAtom *dref = nullptr;
        MP4_TRY(dataReferenceOf(track, &dref));
        for (u32 i = 1, n = dref->getEntryCount(dref); i <= n; i++) {
            MP4DataEntryAtom *entry = nullptr;
            MP4_TRY(dref->getEntry(dref, i, &entry));
            if (entry->flags == 1)
                continue;
            MP4_TRY(entry->calculateSize(entry));
            shrink += entry->size - SelfContainedEntrySize;
        }
    }
    *outShrink = shrink;
    return MP4NoErr;
}

MP4Err makeEntriesSelfContained(MP4MovieRecord *movie, const std::vector<MP4TrackAtom *> &tracks)
{
    for (MP4TrackAtom *track : tracks) {
        MP4DataReferenceAtom *dref = nullptr;
        MP4_TRY(dataReferenceOf(track, &dref));
        for (u32 i = 1, n = dref->getEntryCount(dref); i <= n; i++) {
            MP4DataEntryAtom *entry = nullptr;
            MP4_TRY(dref->getEntry(dref, i, &entry));
            if (entry->flags == 1)
                continue;
            if (entry->type == MP4DataEntryURLAtomType) {
                free(entry->location);
                entry->location = nullptr;
            } else {
                entry->location = nullptr; // a 'urn ' location lives inside its name buffer
            }
            entry->locationLength = 0;
            entry->flags = 1;
            entry->mdat = movie->mdat;
        }
    }
    return MP4NoErr;
}

// With the movie atom first its size must be known before any offset is:
// when everything that can lie before a chunk could reach 2^32, every
// offset table is made 64-bit now, so that no later change of width can
// make the movie atom outgrow the space kept for it.
MP4Err widenOffsetTablesIfNeeded(Flattening &f, const std::vector<MP4TrackAtom *> &tracks, u64 shrink)
{
    u64 sampleBytes = 0, chunks = 0;
    std::vector<MP4ChunkOffsetAtom *> tables;
    for (MP4TrackAtom *track : tracks) {
        MP4MediaAtom *mdia = track->trackMedia;
        if (!mdia || !mdia->information || !mdia->information->sampleTable)
            MP4_RETURN(MP4InvalidMediaErr);
        MP4SampleTableAtom *stbl = mdia->information->sampleTable;
        if (!stbl->SampleSize || !stbl->ChunkOffset)
            MP4_RETURN(MP4InvalidMediaErr);
        MP4SampleSizeAtom *stsz = stbl->SampleSize;
        u64 bytes = 0;
        if (stsz->sizes) {
            for (u32 k = 0; k < stsz->sampleCount; k++)
                bytes += stsz->sizes[k];
        } else {
            bytes = u64(stsz->sampleSize) * stsz->sampleCount;
        }
        sampleBytes += bytes;
        chunks += stbl->ChunkOffset->entryCount;
        tables.push_back(stbl->ChunkOffset);
    }
    MP4_TRY(f.movie->moovAtom->calculateSize(f.movie->moovAtom));
    u64 fileType = 0;
    if (f.movie->ftyp) {
        MP4_TRY(f.movie->ftyp->calculateSize(f.movie->ftyp));
        fileType = f.movie->ftyp->size;
    }
    // Each 'mdat' but the last holds at least the split limit.
    u64 headers = 8 * (sampleBytes / (f.out->sizeLimit ? f.out->sizeLimit : 1) + 1);
    u64 movieAtom = f.movie->moovAtom->size - shrink + 4 * chunks; // as if already 64-bit
    if (fileType + movieAtom + headers + sampleBytes < (u64(1) << 32))
        return MP4NoErr;
    for (MP4ChunkOffsetAtom *table : tables)
        table->type = MP4ChunkLargeOffsetAtomType;
    return MP4NoErr;
}

MP4Err sampleDecodingTimeInMovieScale(Flattening &f, TrackCopy &t, u64 *outTime)
{
    u64 dts = 0;
    MP4_TRY(MP4Media_getSampleTimes(t.media, t.nextSample, nullptr, &dts, nullptr));
    *outTime = MP4_rescale(dts, f.movieTimeScale, t.mediaTimeScale);
    return MP4NoErr;
}

MP4Err copyChunk(Flattening &f, TrackCopy &t)
{
    MP4SampleTableAtom *stbl = t.track->trackMedia->information->sampleTable;
    if (!stbl || !stbl->SampleToChunk || !stbl->ChunkOffset)
        MP4_RETURN(MP4InvalidMediaErr);
    u32 chunk = 0, firstSample = 0, samplesPerChunk = 0;
    MP4_TRY(stbl->SampleToChunk->getChunkForSampleNumber(stbl->SampleToChunk, t.nextSample, &chunk, nullptr,
                                                         &firstSample, &samplesPerChunk));
    u64 newOffset = f.out->dataOffset + f.out->dataSize - f.base;
    u64 limit = f.out->sizeLimit;
    for (u32 k = 0; k < samplesPerChunk; k++) {
        u32 size = 0;
        MP4_TRY(MP4Media_getIndSample(t.media, firstSample + k, f.sample, &size, nullptr, nullptr, nullptr, nullptr,
                                      nullptr));
        // A new 'mdat' may begin only between chunks: the limit moves out of
        // reach for every sample but the last.
        if (k + 1 < samplesPerChunk)
            f.out->sizeLimit += size;
        else
            f.out->sizeLimit = limit;
        MP4Err err = f.out->addData(f.out, f.sample);
        if (err) {
            f.out->sizeLimit = limit;
            return err;
        }
        u32 before = f.written++;
        if (f.progress && before % ProgressInterval == 0 && f.progress(f.userValue, 1, before, f.total) != 0) {
            f.out->sizeLimit = limit;
            MP4_RETURN(MP4UserCancelErr);
        }
    }
    f.out->sizeLimit = limit;
    MP4_TRY(stbl->ChunkOffset->setChunkOffset(stbl->ChunkOffset, chunk, newOffset));
    t.nextSample = firstSample + samplesPerChunk;
    if (t.nextSample > t.sampleCount)
        t.finished = true;
    return MP4NoErr;
}

MP4Err copyList(Flattening &f, const std::vector<MP4TrackAtom *> &list, MP4ProgressProc progress, void *userValue)
{
    std::vector<TrackCopy> copies;
    u64 total64 = 0;
    for (MP4TrackAtom *track : list) {
        TrackCopy t{};
        t.track = track;
        t.media = mediaHandleOf(track->trackMedia);
        MP4_TRY(MP4Media_getSampleCount(t.media, &t.sampleCount));
        MP4_TRY(MP4Media_getTimeScale(t.media, &t.mediaTimeScale));
        t.nextSample = 1;
        copies.push_back(t);
        total64 += t.sampleCount;
    }
    u32 total = u32(total64);
    f.progress = progress;
    f.userValue = userValue;
    f.written = 0;
    f.total = total;
    size_t current = 0;
    for (;;) {
        TrackCopy *chosen = nullptr;
        if (f.flags & MP4FlattenTrackAfterTrack) {
            while (current < copies.size() && copies[current].finished)
                current++;
            if (current < copies.size())
                chosen = &copies[current];
        } else {
            u64 best = 0;
            for (TrackCopy &t : copies) {
                if (t.finished)
                    continue;
                u64 when = 0;
                MP4_TRY(sampleDecodingTimeInMovieScale(f, t, &when));
                if (chosen == nullptr || when < best) {
                    chosen = &t;
                    best = when;
                }
            }
        }
        if (chosen == nullptr)
            break;
        MP4_TRY(copyChunk(f, *chosen));
    }
    if (progress && progress(userValue, 1, total, total) != 0)
        MP4_RETURN(MP4UserCancelErr);
    return MP4NoErr;
}

MP4Err flatten(Flattening &f, const char *fileName, MP4FileHandle *ioFile)
{
    MP4MovieRecord *movie = f.movie;
    MP4MovieAtom *moov = movie->moovAtom;
    std::vector<MP4TrackAtom *> tracks;
    u64 shrink = 0, fileType = 0;
    MP4_TRY(MP4Movie_updateDuration(movie));
    MP4_TRY(moov->getTimeScale(moov, &f.movieTimeScale));
    MP4_TRY(forEachTrack(movie, f.flags, tracks));
    MP4_TRY(externalEntryShrink(tracks, &shrink));
    bool movieFirst = (f.flags & MP4FlattenMovieAtomFirst) != 0;
    if (movieFirst)
        MP4_TRY(widenOffsetTablesIfNeeded(f, tracks, shrink));
    MP4_TRY(moov->calculateSize(moov));
    u64 reserved = movieFirst ? moov->size - shrink : 0;
    f.base = reserved;
    MP4FileHandle file = MP4File_create(fileName);
    if (file == 0)
        MP4_RETURN(MP4IOErr);
    *ioFile = file;
    if (movie->ftyp) {
        if (MP4File_seek(file, 0) != 0)
            MP4_RETURN(MP4IOErr);
        MP4_TRY(MP4MovieFile_writeAtom(file, movie->ftyp));
        fileType = movie->ftyp->size;
        f.base += fileType;
    }
    MP4_TRY(f.out->startFile(f.out, file, f.base));

    std::vector<MP4TrackAtom *> media, hints;
    for (MP4TrackAtom *track : tracks) {
        MP4MediaAtom *mdia = track->trackMedia;
        if (mdia == nullptr || mdia->handler == nullptr)
            MP4_RETURN(MP4InvalidMediaErr);
        bool hint = mdia->handler->handlerType == HintHandler;
        (hint && !(f.flags & MP4FlattenHintTracksWithMedia) ? hints : media).push_back(track);
    }
    MP4_TRY(copyList(f, media, movie->progressProc, movie->progressUserValue));
    MP4_TRY(copyList(f, hints, nullptr, nullptr));
    MP4_TRY(makeEntriesSelfContained(movie, tracks));

    MP4_TRY(moov->mdatMoved(moov, f.base));
    MP4_TRY(f.out->finishFile(f.out));
    MP4_TRY(moov->calculateSize(moov));
    if (movieFirst) {
        // The movie atom must fill the space kept for it exactly.
        if (moov->size != reserved)
            MP4_RETURN(MP4BadDataErr);
        if (MP4File_seek(file, fileType) != 0)
            MP4_RETURN(MP4IOErr);
    }
    MP4_TRY(MP4MovieFile_writeAtom(file, moov));
    return MP4NoErr;
}

} // namespace

MP4Err MP4Movie_flattenToFile(MP4Movie movie, uint32_t flags, uint32_t, const char *fileName)
{
    if (movie == nullptr || fileName == nullptr || movie->moovAtom == nullptr)
        MP4_RETURN(MP4BadParamErr);
    Flattening f{};
    f.movie = movie;
    f.flags = flags;
    MP4Atom *out = nullptr;
    MP4_TRY(MP4CreateMediaDataAtom(0, &out));
    f.out = static_cast<MP4MediaDataAtom *>(out);
    MP4Err err = MP4Handle_new(0, &f.sample);
    MP4_LOG_FAILURE(err);
    MP4FileHandle file = 0;
    if (!err)
        err = flatten(f, fileName, &file);
    // Whatever happened: the output 'mdat' goes, the buffer is freed and the
    // file closed; it takes its name only whole.
    f.out->file = 0;
    out->destroy(out);
    if (f.sample)
        MP4Handle_dispose(f.sample);
    if (file && MP4File_finish(file, err == MP4NoErr) != 0 && !err) {
        err = MP4IOErr;
        MP4_LOG_FAILURE(err);
    }
    return err;
}
