/* Timecode arithmetic: a timecode (seconds of the day and a frame number)
 * against a media time (whole seconds plus a remainder in 1/base second),
 * with the NTSC drop-frame rule. Frame-rate classes: NTSC video (29.95 <
 * f <= 29.985, 30 labels a second at 30000/1001), NTSC film (23.95 < f <=
 * 23.985, 24 labels at 24000/1001), any other rate r = trunc(f + 0.5). */
#ifndef TX_TIMECODE_H
#define TX_TIMECODE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Media time of a timecode (a drop-frame label is first turned into a
 * count; a rate below 1 gives 0). */
void TX_TimecodeToMediaTime(uint32_t seconds, uint32_t frame, uint32_t base, double frameRate, int drop,
                            uint32_t* outSeconds, uint32_t* outRemainder);

/* Timecode of a media time; outSeconds is the second of the day. */
void TX_TimecodeFromTime(uint32_t seconds, uint32_t remainder, uint32_t base, double frameRate, int drop,
                         uint32_t* outSeconds, uint32_t* outFrame);

/* "hh:mm:ss:ff" (';' before the frames of drop-frame NTSC video) of a media
 * time into text, which holds 12 bytes. */
void TX_FormatTimecode(uint32_t seconds, uint32_t remainder, uint32_t base, double frameRate, int drop, char* text);

/* A drop-frame label into a count of 30-a-second labels: 1, or 0 for a
 * label that does not exist (both left unchanged). */
int TX_DropFrameToFrameCount(uint32_t* seconds, uint32_t* frame);

/* Adds offset (1/base second, may be negative) to a media time, wrapping
 * modulo 24 hours. */
void TX_AddTimeOffset(int64_t offset, uint32_t base, uint32_t* seconds, uint32_t* remainder);

#ifdef __cplusplus
}

/* The encoder filters' name for the same conversion. */
inline void TX_MediaTimeToTimecode(uint32_t seconds, uint32_t frame, uint32_t base, double frameRate, int drop,
                                   uint32_t* outSeconds, uint32_t* outRemainder)
{
    TX_TimecodeToMediaTime(seconds, frame, base, frameRate, drop, outSeconds, outRemainder);
}
#endif

/* The time base every caller uses: 90,000,000 per second. */
#define TX_TIMECODE_BASE 90000000u

#endif /* TX_TIMECODE_H */
