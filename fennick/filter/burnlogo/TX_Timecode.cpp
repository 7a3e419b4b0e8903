/* Timecode arithmetic with the NTSC drop-frame rule. */
#include "TX_Timecode.h"

#include <cmath>
#include <cstdio>

namespace {

enum RateClass
{
    NTSC_VIDEO,
    NTSC_FILM,
    OTHER_RATE
};

RateClass classify(double f)
{
    if (f > 29.95 && f <= 29.985)
        return NTSC_VIDEO;
    if (f > 23.95 && f <= 23.985)
        return NTSC_FILM;
    return OTHER_RATE;
}

} // namespace

int TX_DropFrameToFrameCount(uint32_t* seconds, uint32_t* frame)
{
    int64_t a = 30 * static_cast<int64_t>(*seconds) + *frame;
    /* Labels ;00 and ;01 of every minute but each tenth do not exist. */
    if (a % 1800 <= 1 && a % 18000 > 1)
        return 0;
    a %= 2592000;
    a = a - 2 * (a / 1800) + 2 * (a / 18000);
    *seconds = static_cast<uint32_t>(a / 30);
    *frame = static_cast<uint32_t>(a % 30);
    return 1;
}

void TX_TimecodeToMediaTime(uint32_t seconds, uint32_t frame, uint32_t base, double frameRate, int drop,
                            uint32_t* outSeconds, uint32_t* outRemainder)
{
    const int64_t B = base;
    int64_t t = 0;
    switch (classify(frameRate)) {
    case NTSC_VIDEO: {
        uint32_t s = seconds, f = frame;
        if (drop)
            TX_DropFrameToFrameCount(&s, &f);
        const int64_t n = (30 * static_cast<int64_t>(s) + f) % 2592000;
        t = n * B * 1001 / 30000;
        break;
    }
    case NTSC_FILM: {
        const int64_t n = (24 * static_cast<int64_t>(seconds) + frame) % 2073600;
        t = n * B * 1001 / 24000;
        break;
    }
    default: {
        const int64_t r = static_cast<int64_t>(frameRate + 0.5);
        if (r > 0) {
            const int64_t n = static_cast<int64_t>(seconds) * r + frame;
            t = (n % (r * 86400)) * B / r;
        }
        break;
    }
    }
    if (B <= 0) {
        *outSeconds = 0;
        *outRemainder = 0;
        return;
    }
    *outSeconds = static_cast<uint32_t>(t / B);
    *outRemainder = static_cast<uint32_t>(t % B);
}

void TX_TimecodeFromTime(uint32_t seconds, uint32_t remainder, uint32_t base, double frameRate, int drop,
                         uint32_t* outSeconds, uint32_t* outFrame)
{
    const int64_t B = base > 0 ? base : 1;
    const int64_t total = static_cast<int64_t>(seconds) * B + remainder;
    int64_t s = seconds, fr = 0;
    switch (classify(frameRate)) {
    case NTSC_VIDEO: {
        int64_t n = (total * 30000 / B + 500) / 1001;
        if (drop)
            n = n + 2 * (9 * (n / 17982) + (n % 17982 - 2) / 1798);
        s = n / 30;
        fr = n % 30;
        break;
    }
    case NTSC_FILM: {
        const int64_t n = (total * 24000 / B + 500) / 1001;
        s = n / 24;
        fr = n % 24;
        break;
    }
    default:
        fr = static_cast<int64_t>(frameRate + 0.5) * remainder / B;
        break;
    }
    *outSeconds = static_cast<uint32_t>(s % 86400);
    *outFrame = static_cast<uint32_t>(fr);
}

void TX_FormatTimecode(uint32_t seconds, uint32_t remainder, uint32_t base, double frameRate, int drop, char* text)
{
    uint32_t s = 0, fr = 0;
    TX_TimecodeFromTime(seconds, remainder, base, frameRate, drop, &s, &fr);
    const char separator = drop && classify(frameRate) == NTSC_VIDEO ? ';' : ':';
    snprintf(text, 12, "%02u:%02u:%02u%c%02u", (s / 3600) % 24, (s / 60) % 60, s % 60, separator, fr % 100);
}

void TX_AddTimeOffset(int64_t offset, uint32_t base, uint32_t* seconds, uint32_t* remainder)
{
    const int64_t B = base > 0 ? base : 1;
    const int64_t day = B * 86400;
    /* 64 bits and a true modulo: any offset, also beyond a day, lands
     * inside the day. */
    int64_t t = static_cast<int64_t>(*seconds) * B + *remainder + offset % day;
    t %= day;
    if (t < 0)
        t += day;
    *seconds = static_cast<uint32_t>(t / B);
    *remainder = static_cast<uint32_t>(t % B);
}
