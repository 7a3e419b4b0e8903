/* A media file cut short (a recording stopped by a crash or a full disk, a
 * copy that did not finish): which of its streams the cut ends, and how
 * much of each the file still holds whole. The cut is read from the
 * container's own structure, not from a length it declares: a box, a
 * cluster or a tag that claims more bytes than the file holds, a WAVE
 * "data" chunk longer than the file. A file muxed live, which declares no
 * length, is cut or whole by the same measure. */
#ifndef AV_CUTSHORT_H
#define AV_CUTSHORT_H

#include <string>
#include <vector>

/* A stream the cut ends: its index among the file's streams, its name in
 * the file's own terms (as AV_DescribeStream gives it), its kind, whether
 * it is the one of its kind AV_ChooseStream takes, and the seconds of it
 * the file holds whole, from the start of the file's time line: to the end
 * of the last picture or sound held, and to where they stop following one
 * another (the cut can keep a picture stored before the B pictures shown
 * ahead of it, and lose those). */
struct AV_CutStream
{
    int index = -1;
    std::string stream;
    bool video = false;
    bool chosen = false;
    double kept = 0;
    double keptInOrder = 0;
};

/* Every video or audio stream of the file at path that its end cuts:
 * those with samples past the cut where the file indexes its samples (ISO
 * media), those whose last page is not flagged as their end (Ogg), else
 * those whose data runs up to the cut (a stream that ended well before it
 * ended by itself). A whole file with bytes added after it is not cut.
 * Empty for a whole file, a file of another container than ISO media (MP4,
 * MOV, fragmented or not), Matroska / WebM, FLV, WAVE, AVI, Ogg and MPEG
 * program and transport streams, and a file that cannot be read. What it
 * reads of the media is the end of the file where the container lets a
 * reader start anywhere (all but ISO media and AVI), from a little before
 * the earliest sample lost where an index says which (ISO media), and from
 * a little before what the indexes of the whole RIFF forms reach where
 * those say how many chunks come before (an OpenDML AVI cut in a later
 * form); an AVI of one form is counted from its start. An AVI with its
 * sizes tells no stream that holds all its header declares. */
std::vector<AV_CutStream> AV_FindCutStreams(const char* path);

/* The seconds kept of the stream a reader took, named `taken` in the
 * file's own terms (null or empty: the one AV_ChooseStream takes of the
 * kind): to the last picture held, or with inOrder, for a reader that
 * ends at the first picture missing, to there; -1 when the cut does not
 * end the stream. */
double AV_CutStreamKept(const std::vector<AV_CutStream>& cut, const char* taken, bool video, bool inOrder = false);

/* Whether the file at path is an AVI written without its sizes (into a
 * pipe, or by a recorder stopped before it finished): its form keeps the
 * size that stands for unknown, and the lengths in its headers were
 * written before there was any (FFmpeg writes 2^30 of each stream's
 * units), so they are no length of the file's. */
bool AV_AviDeclaresNoLength(const char* path);

#endif /* AV_CUTSHORT_H */
