/* AVI audio timing from what the file holds. AVI chunks carry no time
 * stamps: libavformat times an audio stream's chunks by its stream header
 * ('strh' dwRate, dwScale, dwSampleSize), which broken writers leave 0 or
 * fill with values that the format chunk ('strf', a WAVEFORMATEX) and the
 * chunks contradict; the demuxer's times are then hours off and so is the
 * stream's duration. The format chunk and the chunks present are what a
 * decoder plays, so they are the measure. */
#ifndef AV_AVIAUDIO_H
#define AV_AVIAUDIO_H

#include <stdint.h>

struct AVFormatContext;

struct AV_AviAudioTiming
{
    /* The stream header's rate is 0 or contradicts the format: the
     * demuxer's times are unusable, the sound is timed by its samples from
     * the start of the file. */
    bool headerBroken = false;
    /* Where the sound ends on the file's time line (s): its start plus
     * what its chunks hold at the format's rate; < 0 when the file has no
     * chunk index or the format cannot tell. */
    double end = -1;
    /* The stream header's values as found. */
    uint32_t headerRate = 0;
    uint32_t headerScale = 0;
    uint32_t headerSampleSize = 0;
};

/* The timing of stream `stream` of an AVI file that libavformat opened
 * from `path`. false (and *timing untouched) when the input is not an
 * AVI, the stream is not audio, or its headers cannot be read. */
bool AV_GetAviAudioTiming(const AVFormatContext* format, int stream, const char* path, AV_AviAudioTiming* timing);

#endif /* AV_AVIAUDIO_H */
