/* A file's streams in the operator's words: which ones a reader took,
 * which it left aside, and why a file of which no reader takes anything is
 * refused. The streams are named in the file's own terms: the tracks of a
 * movie or Matroska file by their track numbers, other streams by their
 * place in the file (and a transport stream's by their PID), each with its
 * coding and its size or channels, grouped by program when the file holds
 * several. */
#ifndef AV_STREAMREPORT_H
#define AV_STREAMREPORT_H

#include <stddef.h>

#include <string>
#include <vector>

struct AVFormatContext;

/* "video track 1 (H.264, 320x240)", "audio stream 2 (PID 0x101, AC-3,
 * 6 channels)", "timecode track 3"; a sound that describes the pictures
 * for those who cannot see them says so ("audio stream 3 (PID 0x102,
 * AC-3, 2 channels, language eng, audio description)"); empty for an
 * index outside the file. */
std::string AV_DescribeStream(const AVFormatContext* format, int index);

/* The smallest width and height of a picture the video encoders code. */
#define AV_SMALLEST_CODED_SIDE 32

/* The most macroblocks (16x16 samples) a picture may hold: H.264's
 * highest level, 8192x4352. A header that announces more is damaged, and
 * the decoders refuse it. */
#define AV_MOST_MACROBLOCKS 139264

/* Why nothing of a video or audio stream can be played ("its coding
 * cannot be decoded", "its pictures cannot be decoded" for a movie or
 * Matroska track none of whose first pictures decoded, "its pictures are
 * narrower or lower than 32 samples", "its pictures are larger than 139264
 * macroblocks, such as 8192x4352"); empty when it can be, and for any
 * other stream. */
std::string AV_WhyUnplayable(const AVFormatContext* format, int index);

/* The video (moving pictures, no cover) or audio stream a player plays:
 * of those that can be played, the main sound before one that describes
 * the pictures, then the first the file marks as the default one (an
 * enabled MP4 track, a Matroska track flagged default), else the first;
 * with none playable, the first that can be decoded; -1 for none. The
 * first in a player's order: a program stream's sound by its DVD stream
 * number (AC-3, DTS and LPCM substreams by their number, then MPEG
 * audio), whichever stream's packet the file begins with. */
int AV_ChooseStream(const AVFormatContext* format, bool video);

/* "program 1 "News"" for a stream of a file that holds more than one
 * program; empty otherwise. */
std::string AV_ProgramOfStream(const AVFormatContext* format, int index);

/* Every stream of the file but the two taken (-1: none), comma-separated;
 * the streams of another program than the taken ones' are named as that
 * program "with" its streams, and a stream that cannot be played with why
 * ("video track 1 (H.264, 16x16: its pictures are narrower or lower than
 * 32 samples)"). Empty when nothing is left aside. */
std::string AV_StreamsLeftAside(const AVFormatContext* format, int video, int audio);
/* The same, streams in alsoTaken (those that go on with the taken ones)
 * counted as taken. */
std::string AV_StreamsLeftAsideBesides(const AVFormatContext* format, int video, int audio,
                                       const std::vector<int>& alsoTaken);

/* Why no reader over these libraries takes anything of the file at path,
 * read as every such reader reads it (not a media file, a damaged header,
 * no video or audio stream, none of them decodable, one still picture):
 * true and a one-line reason (cut to size). false when the file opens
 * with a stream that can be decoded (a reader refused it for another
 * cause), for a RIFF file
 * whose chunks the readers refuse before opening it (its own reason names
 * the chunk), or when the file cannot be read at all. */
bool AV_FindOpenRefusal(const char* path, char* reason, size_t size);

#endif /* AV_STREAMREPORT_H */
