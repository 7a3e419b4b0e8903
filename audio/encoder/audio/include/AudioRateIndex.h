// ISO/IEC 14496-3 samplingFrequencyIndex, shared by the AAC-family coders'
// AudioSpecificConfig writers.
#ifndef AUDIO_RATE_INDEX_H
#define AUDIO_RATE_INDEX_H

#include <cstdint>

#include "AudioBitWriter.h"

// The index of an exactly listed rate; 15 (explicit 24-bit rate) otherwise.
inline int audioRateIndex(int32_t rate)
{
    static const int32_t kRates[12] = {96000, 88200, 64000, 48000, 44100, 32000,
                                       24000, 22050, 16000, 12000, 11025, 8000};
    for (int i = 0; i < 12; ++i) {
        if (kRates[i] == rate)
            return i;
    }
    return 15;
}

// Writes samplingFrequencyIndex (4 bits) and, for index 15, the rate in 24 bits.
inline void audioPutRate(AudioBitWriter& writer, int32_t rate)
{
    const int index = audioRateIndex(rate);
    writer.putBits(static_cast<uint32_t>(index), 4);
    if (index == 15)
        writer.putBits(static_cast<uint32_t>(rate) & 0xFFFFFF, 24);
}

#endif  // AUDIO_RATE_INDEX_H
