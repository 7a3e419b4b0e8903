// One audio encoder capability as the windows see it: codec kind (0 aac,
// 1 aacPlus, 2 enhancedAacPlus), channels, bit rate in bit/s, sampling
// rates as "%.3f" kHz texts.
#pragma once

#include <QStringList>

#include <cstdint>

struct QN_AudioCapability {
    int32_t mode;
    int32_t channels;
    int32_t bitRate;
    QStringList sampleRates;
};
