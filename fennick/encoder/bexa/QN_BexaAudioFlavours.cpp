/* The partner's audio flavours: three codec families. The SDK knows each
 * flavour by codec name and number; the rest of the system knows it by the
 * identifier name + number. */
#include <cstdio>
#include <strings.h>

#include "QN_BexaMediaSinkEncoder.h"

namespace {

struct Flavour {
    const char* id;
    const char* codec;
    int32_t number;
    int32_t voice;
    int32_t bitRate;
    int32_t sampleRate;
};

/* BXVA: speech (the SDK's "voice" mode); BXMA: general music flavours from
 * low to high rates; BXMB: high-rate music. */
const Flavour kFlavours[] = {
    {"BXVA1", "BXVA", 1, 1, 5000, 8000},
    {"BXVA2", "BXVA", 2, 1, 8000, 8000},
    {"BXVA3", "BXVA", 3, 1, 12000, 11025},
    {"BXVA4", "BXVA", 4, 1, 16000, 16000},

    {"BXMA1", "BXMA", 1, 0, 6000, 8000},
    {"BXMA2", "BXMA", 2, 0, 8000, 8000},
    {"BXMA3", "BXMA", 3, 0, 10000, 11025},
    {"BXMA4", "BXMA", 4, 0, 12000, 11025},
    {"BXMA5", "BXMA", 5, 0, 16000, 16000},
    {"BXMA6", "BXMA", 6, 0, 16000, 22050},
    {"BXMA7", "BXMA", 7, 0, 20000, 22050},
    {"BXMA8", "BXMA", 8, 0, 20000, 32000},
    {"BXMA9", "BXMA", 9, 0, 22000, 22050},
    {"BXMA10", "BXMA", 10, 0, 24000, 22050},
    {"BXMA11", "BXMA", 11, 0, 24000, 32000},
    {"BXMA12", "BXMA", 12, 0, 32000, 22050},
    {"BXMA13", "BXMA", 13, 0, 32000, 32000},
    {"BXMA14", "BXMA", 14, 0, 32000, 44100},
    {"BXMA15", "BXMA", 15, 0, 40000, 32000},
    {"BXMA16", "BXMA", 16, 0, 40000, 44100},
    {"BXMA17", "BXMA", 17, 0, 48000, 32000},
    {"BXMA18", "BXMA", 18, 0, 48000, 44100},
    {"BXMA19", "BXMA", 19, 0, 48000, 48000},
    {"BXMA20", "BXMA", 20, 0, 64000, 44100},
    {"BXMA21", "BXMA", 21, 0, 64000, 48000},
    {"BXMA22", "BXMA", 22, 0, 80000, 44100},
    {"BXMA23", "BXMA", 23, 0, 80000, 48000},
    {"BXMA24", "BXMA", 24, 0, 96000, 44100},
    {"BXMA25", "BXMA", 25, 0, 96000, 48000},
    {"BXMA26", "BXMA", 26, 0, 128000, 44100},
    {"BXMA27", "BXMA", 27, 0, 128000, 48000},
    {"BXMA28", "BXMA", 28, 0, 160000, 44100},
    {"BXMA29", "BXMA", 29, 0, 160000, 48000},
    {"BXMA30", "BXMA", 30, 0, 192000, 44100},
    {"BXMA31", "BXMA", 31, 0, 192000, 48000},
    {"BXMA32", "BXMA", 32, 0, 256000, 44100},
    {"BXMA33", "BXMA", 33, 0, 256000, 48000},
    {"BXMA34", "BXMA", 34, 0, 320000, 44100},

    {"BXMB1", "BXMB", 1, 0, 48000, 44100},
    {"BXMB2", "BXMB", 2, 0, 64000, 44100},
    {"BXMB3", "BXMB", 3, 0, 96000, 44100},
    {"BXMB4", "BXMB", 4, 0, 128000, 44100},
    {"BXMB5", "BXMB", 5, 0, 192000, 44100},
    {"BXMB6", "BXMB", 6, 0, 256000, 44100},
    {"BXMB7", "BXMB", 7, 0, 48000, 48000},
    {"BXMB8", "BXMB", 8, 0, 64000, 48000},
    {"BXMB9", "BXMB", 9, 0, 96000, 48000},
    {"BXMB10", "BXMB", 10, 0, 128000, 48000},
    {"BXMB11", "BXMB", 11, 0, 192000, 48000},
    {"BXMB12", "BXMB", 12, 0, 256000, 48000},
};

} // namespace

OS_Error QN_GetBexaAudioFlavour(const char* flavourId, const char** codecName, int32_t* flavourNumber,
                                int32_t* voiceFlag, int32_t* bitRate, int32_t* sampleRate)
{
    if (!flavourId)
        return 0;
    for (const Flavour& f : kFlavours) {
        if (strcasecmp(f.id, flavourId) != 0)
            continue;
        if (codecName)
            *codecName = f.codec;
        if (flavourNumber)
            *flavourNumber = f.number;
        if (voiceFlag)
            *voiceFlag = f.voice;
        if (bitRate)
            *bitRate = f.bitRate;
        if (sampleRate)
            *sampleRate = f.sampleRate;
        return 0;
    }
    return OS_ERR_INTERNAL;
}
