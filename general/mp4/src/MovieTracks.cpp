// The track interface: header fields, media, references and edits.
#include <cstdlib>

#include "MP4MovieInternal.h"

static MP4Err trackHeaderOf(MP4Track track, MP4TrackHeaderAtom **outHeader)
{
    if (track == nullptr)
        MP4_RETURN(MP4BadParamErr);
    MP4TrackAtom *trak = trackAtomOf(track);
    if (trak->trackHeader == nullptr)
        MP4_RETURN(MP4InvalidMediaErr);
    *outHeader = trak->trackHeader;
    return MP4NoErr;
}

MP4Err MP4Track_getID(MP4Track track, uint32_t *outID)
{
    MP4TrackHeaderAtom *tkhd = nullptr;
    if (outID == nullptr)
        MP4_RETURN(MP4BadParamErr);
    MP4_TRY(trackHeaderOf(track, &tkhd));
    *outID = tkhd->trackID;
    return MP4NoErr;
}

MP4Err MP4Track_getEnabled(MP4Track track, uint32_t *outEnabled)
{
    if (track == nullptr || outEnabled == nullptr)
        MP4_RETURN(MP4BadParamErr);
    MP4TrackAtom *trak = trackAtomOf(track);
    MP4_TRY(trak->getEnabled(trak, outEnabled));
    return MP4NoErr;
}

MP4Err MP4Track_setEnabled(MP4Track track, uint32_t enabled)
{
    if (track == nullptr)
        MP4_RETURN(MP4BadParamErr);
    MP4TrackAtom *trak = trackAtomOf(track);
    MP4_TRY(trak->setEnabled(trak, enabled));
    return MP4NoErr;
}

MP4Err MP4Track_getMovie(MP4Track track, MP4Movie *outMovie)
{
    if (track == nullptr || outMovie == nullptr)
        MP4_RETURN(MP4BadParamErr);
    *outMovie = static_cast<MP4Movie>(trackAtomOf(track)->movie);
    return MP4NoErr;
}

MP4Err MP4Track_getMedia(MP4Track track, MP4Media *outMedia)
{
    if (track == nullptr || outMedia == nullptr)
        MP4_RETURN(MP4BadParamErr);
    MP4TrackAtom *trak = trackAtomOf(track);
    if (trak->trackMedia == nullptr)
        MP4_RETURN(MP4InvalidMediaErr);
    *outMedia = mediaHandleOf(trak->trackMedia);
    return MP4NoErr;
}

MP4Err MP4Track_getUserData(MP4Track track, MP4UserData *outUserData)
{
    if (track == nullptr || outUserData == nullptr)
        MP4_RETURN(MP4BadParamErr);
    MP4TrackAtom *trak = trackAtomOf(track);
    if (trak->udta == nullptr) {
        MP4Atom *atom = nullptr;
        MP4_TRY(MP4CreateUserDataAtom(0, &atom));
        MP4Err err = trak->addAtom(trak, atom);
        if (err) {
            MP4Atom_disposeUnfiled(atom, err);
            return err;
        }
    }
    *outUserData = userDataHandleOf(static_cast<MP4UserDataAtom *>(trak->udta));
    return MP4NoErr;
}

MP4Err MP4Track_newMedia(MP4Track track, MP4Media *outMedia, uint32_t handlerType, uint32_t timeScale,
                         MP4Handle dataReferenceURL)
{
    if (track == nullptr || outMedia == nullptr)
        MP4_RETURN(MP4BadParamErr);
    MP4TrackAtom *trak = trackAtomOf(track);
    MP4MediaAtom *media = nullptr;
    MP4_TRY(trak->newMedia(trak, &media, handlerType, timeScale, dataReferenceURL));
    *outMedia = mediaHandleOf(media);
    return MP4NoErr;
}

MP4Err MP4Track_addReference(MP4Track track, uint32_t referencedTrackID, uint32_t referenceType, uint32_t *outIndex)
{
    u32 ownID = 0;
    if (track == nullptr || outIndex == nullptr)
        MP4_RETURN(MP4BadParamErr);
    MP4TrackAtom *trak = trackAtomOf(track);
    MP4_TRY(MP4Track_getID(track, &ownID));
    if (referencedTrackID == ownID)
        referencedTrackID = 0; // a track never refers to itself
    if (trak->trackReferences == nullptr) {
        MP4Atom *tref = nullptr;
        MP4_TRY(MP4CreateTrackReferenceAtom(0, &tref));
        MP4Err err = trak->addAtom(trak, tref);
        if (err) {
            MP4Atom_disposeUnfiled(tref, err);
            return err;
        }
    }
    MP4TrackReferenceAtom *tref = trak->trackReferences;
    MP4Atom *found = nullptr;
    MP4_TRY(tref->findAtomOfType(tref, referenceType, &found));
    if (found == nullptr) {
        MP4_TRY(MP4CreateTrackReferenceTypeAtom(referenceType, &found));
        found->type = referenceType;
        MP4Err err = tref->addAtom(tref, found);
        if (err) {
            MP4Atom_disposeUnfiled(found, err);
            return err;
        }
    }
    auto *ref = static_cast<MP4TrackReferenceTypeAtom *>(found);
    MP4_TRY(ref->addTrackID(ref, referencedTrackID, outIndex));
    return MP4NoErr;
}

MP4Err MP4Track_getReference(MP4Track track, uint32_t referenceType, void **outAtom)
{
    if (track == nullptr || outAtom == nullptr)
        MP4_RETURN(MP4BadParamErr);
    *outAtom = nullptr;
    MP4TrackReferenceAtom *tref = trackAtomOf(track)->trackReferences;
    if (tref == nullptr)
        return MP4NoErr;
    MP4Atom *found = nullptr;
    MP4_TRY(tref->findAtomOfType(tref, referenceType, &found));
    *outAtom = found;
    return MP4NoErr;
}

MP4Err MP4Track_addToMovieIOD(MP4Track track)
{
    if (track == nullptr)
        MP4_RETURN(MP4BadParamErr);
    MP4_TRY(MP4Movie_addTrackToIOD(static_cast<MP4Movie>(trackAtomOf(track)->movie), track));
    return MP4NoErr;
}

MP4Err MP4Track_addEdit(MP4Track track, int32_t trackStartTime, uint32_t mediaTime, uint64_t segmentDuration,
                        uint32_t mediaRate)
{
    if (track == nullptr || mediaRate > 1)
        MP4_RETURN(MP4BadParamErr);
    if (trackStartTime == 0 && mediaTime == 0 && mediaRate == 1) {
        // The identity edit: the track plays its media as it is.
        if (segmentDuration == 0)
            MP4_RETURN(MP4BadParamErr);
        return MP4NoErr;
    }
    MP4TrackAtom *trak = trackAtomOf(track);
    if (trak->trackEditAtom == nullptr) {
        MP4Atom *edts = nullptr;
        MP4_TRY(MP4CreateEditAtom(0, &edts));
        MP4Err err = trak->addAtom(trak, edts);
        if (err) {
            MP4Atom_disposeUnfiled(edts, err);
            return err;
        }
    }
    MP4EditAtom *edts = trak->trackEditAtom;
    if (edts->editListAtom == nullptr) {
        MP4Atom *elst = nullptr;
        MP4_TRY(MP4CreateEditListAtom(0, &elst));
        MP4Err err = edts->addAtom(edts, elst);
        if (err) {
            MP4Atom_disposeUnfiled(elst, err);
            return err;
        }
    }
    MP4EditListAtom *elst = edts->editListAtom;
    MP4_TRY(elst->addSegment(elst, trackStartTime, s64(mediaTime), segmentDuration, mediaRate));
    return MP4NoErr;
}

MP4Err MP4Track_setDimensions(MP4Track track, uint32_t width, uint32_t height)
{
    MP4TrackHeaderAtom *tkhd = nullptr;
    MP4_TRY(trackHeaderOf(track, &tkhd));
    tkhd->qt_trackWidth = width << 16; // 16.16 fixed point
    tkhd->qt_trackHeight = height << 16;
    return MP4NoErr;
}

MP4Err MP4Track_getMatrix(MP4Track track, int32_t outMatrix[9])
{
    MP4TrackHeaderAtom *tkhd = nullptr;
    if (outMatrix == nullptr)
        MP4_RETURN(MP4BadParamErr);
    MP4_TRY(trackHeaderOf(track, &tkhd));
    const u32 words[9] = {tkhd->qt_matrixA, tkhd->qt_matrixB, tkhd->qt_matrixU, tkhd->qt_matrixC, tkhd->qt_matrixD,
                          tkhd->qt_matrixV, tkhd->qt_matrixX, tkhd->qt_matrixY, tkhd->qt_matrixW};
    for (int i = 0; i < 9; ++i)
        outMatrix[i] = static_cast<int32_t>(words[i]);
    return MP4NoErr;
}

MP4Err MP4Track_setAlternateGroup(MP4Track track, uint32_t group)
{
    if (track == nullptr || trackAtomOf(track)->trackHeader == nullptr)
        MP4_RETURN(MP4BadParamErr);
    trackAtomOf(track)->trackHeader->qt_alternateGroup = group;
    return MP4NoErr;
}

MP4Err MP4Track_getDuration(MP4Track track, uint64_t *outDuration)
{
    u32 movieTimeScale = 0;
    if (track == nullptr || outDuration == nullptr)
        MP4_RETURN(MP4BadParamErr);
    MP4TrackAtom *trak = trackAtomOf(track);
    MP4_TRY(MP4Movie_getTimeScale(static_cast<MP4Movie>(trak->movie), &movieTimeScale));
    if (trak->trackMedia)
        MP4_TRY(trak->trackMedia->calculateDuration(trak->trackMedia));
    MP4_TRY(trak->calculateDuration(trak, movieTimeScale));
    MP4_TRY(trak->getDuration(trak, outDuration));
    return MP4NoErr;
}
