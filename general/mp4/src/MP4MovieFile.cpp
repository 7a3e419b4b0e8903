// Progressive writing: the file is opened first, every sample added goes
// straight into it, and the movie atom is appended at the end.
#include <cstdlib>

#include "MP4MovieInternal.h"

// Serialises an atom and writes it at the file's current position.
MP4Err MP4MovieFile_writeAtom(MP4FileHandle file, MP4Atom *atom)
{
    char *buffer = nullptr;
    MP4_TRY(MP4Atom_serializeToNewBuffer(atom, &buffer));
    MP4Err err = MP4File_write(file, buffer, atom->size) != 0 ? MP4IOErr : MP4NoErr;
    free(buffer);
    MP4_LOG_FAILURE(err);
    return err;
}

MP4Err MP4Movie_writeToFile(MP4Movie movie, const char *fileName)
{
    if (movie == nullptr || fileName == nullptr || movie->mdat == nullptr)
        MP4_RETURN(MP4BadParamErr);
    if (movie->mdat->file)
        MP4_RETURN(MP4BadParamErr); // already writing
    MP4FileHandle file = MP4File_create(fileName);
    if (file == 0)
        MP4_RETURN(MP4IOErr);
    u64 start = 0;
    MP4Err err = MP4NoErr;
    if (movie->ftyp) {
        if (MP4File_seek(file, 0) != 0) {
            err = MP4IOErr;
            MP4_LOG_FAILURE(err);
        } else {
            err = MP4MovieFile_writeAtom(file, movie->ftyp);
        }
        start = movie->ftyp->size;
    }
    if (!err)
        err = movie->mdat->startFile(movie->mdat, file, start);
    if (err) {
        movie->mdat->file = 0;
        MP4File_finish(file, 0);
        return err;
    }
    return MP4NoErr;
}

MP4Err MP4Movie_writeMovieAtomToOpenFile(MP4Movie movie)
{
    if (movie == nullptr || movie->mdat == nullptr || movie->mdat->file == 0)
        MP4_RETURN(MP4BadParamErr);
    MP4FileHandle file = movie->mdat->file;
    MP4Err err = movie->mdat->finishFile(movie->mdat);
    if (!err)
        err = MP4Movie_updateDuration(movie);
    if (!err)
        err = MP4MovieFile_writeAtom(file, movie->moovAtom);
    // The file is closed whatever happened, and takes its name only whole.
    movie->mdat->file = 0;
    if (MP4File_finish(file, err == MP4NoErr) != 0 && !err) {
        err = MP4IOErr;
        MP4_LOG_FAILURE(err);
    }
    return err;
}
