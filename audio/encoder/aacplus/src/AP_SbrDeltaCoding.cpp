// SBR envelope and noise-floor delta coding: per envelope, frequency or time
// direction by the Huffman cost of both.
#include <cstdlib>

#include "ap_internal.h"

namespace {

constexpr int32_t kOutOfRange = 10000;

int32_t Cost(const AP_HuffmanCodebook* table, int32_t range, int32_t* delta)
{
    if (*delta > range) {
        *delta = range;
        return kOutOfRange;
    }
    if (*delta < -range) {
        *delta = -range;
        return kOutOfRange;
    }
    return table->lengths[*delta + range];
}

}  // namespace

ErrorStatus AP_SelectSbrHuffman(AP_SbrCodingState* state, AP_SbrEnvelopeCoder* envelopeCoder,
                                AP_SbrEnvelopeCoder* noiseCoder, int32_t ampRes, int32_t integerInput)
{
    if (!state || !envelopeCoder || !noiseCoder || (ampRes != 0 && ampRes != 1))
        return &genericError;
    AP_SbrHuffmanSet& h = state->huffman;
    if (ampRes == 0) {
        h.envLevel[0] = h.envLevelCoupled[0] = &t_huffman_env_1_5dB;
        h.envLevel[1] = h.envLevelCoupled[1] = &f_huffman_env_1_5dB;
        h.envBalance[0] = &t_huffman_env_bal_1_5dB;
        h.envBalance[1] = &f_huffman_env_bal_1_5dB;
        h.levelRange = 60;
        h.balanceRange = 24;
        state->startWidths[AP_SBR_START_ENV] = 7;
        state->startWidths[AP_SBR_START_ENV_BAL] = 6;
    } else {
        h.envLevel[0] = h.envLevelCoupled[0] = &t_huffman_env_3_0dB;
        h.envLevel[1] = h.envLevelCoupled[1] = &f_huffman_env_3_0dB;
        h.envBalance[0] = &t_huffman_env_bal_3_0dB;
        h.envBalance[1] = &f_huffman_env_bal_3_0dB;
        h.levelRange = 31;
        h.balanceRange = 12;
        state->startWidths[AP_SBR_START_ENV] = 6;
        state->startWidths[AP_SBR_START_ENV_BAL] = 5;
    }
    // The noise floor is always coded in 3.0 dB steps; its frequency
    // direction shares the 3.0 dB envelope tables.
    h.noiseLevel[0] = h.noiseLevelCoupled[0] = &t_huffman_noise_3_0dB;
    h.noiseLevel[1] = h.noiseLevelCoupled[1] = &f_huffman_env_3_0dB;
    h.noiseBalance[0] = &t_huffman_noise_bal_3_0dB;
    h.noiseBalance[1] = &f_huffman_env_bal_3_0dB;
    h.noiseLevelRange = 31;
    h.noiseBalanceRange = 12;
    state->startWidths[AP_SBR_START_NOISE] = 5;
    state->startWidths[AP_SBR_START_NOISE_BAL] = 5;
    state->currentAmpRes = ampRes;
    if (integerInput == 0) {
        envelopeCoder->previousValid = 0;
        noiseCoder->previousValid = 0;
    }
    return nullptr;
}

void AP_DeltaCodeSbrValues(const AP_SbrCodingState* state, int32_t* values, const int32_t* freqRes,
                           AP_SbrEnvelopeCoder* coder, int32_t* directions, int32_t coupling, int32_t envelopeCount,
                           int32_t channel, int32_t headerActive, int32_t noise)
{
    const AP_SbrHuffmanSet& h = state->huffman;
    const bool balance = coupling == 1 && channel == 1;
    const AP_HuffmanCodebook* const* tables;
    int32_t range;
    int32_t startWidth;
    if (noise) {
        tables = balance ? h.noiseBalance : coupling ? h.noiseLevelCoupled : h.noiseLevel;
        range = balance ? h.noiseBalanceRange : h.noiseLevelRange;
        startWidth = state->startWidths[balance ? AP_SBR_START_NOISE_BAL : AP_SBR_START_NOISE];
    } else {
        tables = balance ? h.envBalance : coupling ? h.envLevelCoupled : h.envLevel;
        range = balance ? h.balanceRange : h.levelRange;
        startWidth = state->startWidths[balance ? AP_SBR_START_ENV_BAL : AP_SBR_START_ENV];
    }
    const int32_t shift = balance ? 1 : 0;

    if (coder->timeCodeFirstEnvelope == 0 || headerActive)
        coder->previousValid = 0;
    const float bias = coder->firstEnvelopeBias + coder->biasIncrement * static_cast<float>(coder->timeDeltaRun);

    int32_t* v = values;
    for (int32_t e = 0; e < envelopeCount; ++e) {
        const bool high = freqRes[e] == 1;
        const int32_t n = high ? coder->highBandCount : coder->lowBandCount;
        int32_t freqDelta[AP_SBR_MAX_BANDS];
        int32_t timeDelta[AP_SBR_MAX_BANDS];
        int32_t freqCost = startWidth;
        freqDelta[0] = v[0] >> shift;
        for (int32_t j = 1; j < n; ++j) {
            freqDelta[j] = (v[j] >> shift) - (v[j - 1] >> shift);
            freqCost += Cost(tables[1], range, &freqDelta[j]);
        }
        int32_t timeCost = 0;
        if (coder->previousValid) {
            for (int32_t j = 0; j < n; ++j) {
                const int32_t p = high || j < coder->offset ? j : 2 * j - coder->offset;
                timeDelta[j] = (v[j] >> shift) - (coder->previousValues[p] >> shift);
                timeCost += Cost(tables[0], range, &timeDelta[j]);
            }
        }
        bool useTime;
        if (e == 0)
            useTime = coder->previousValid && static_cast<float>(timeCost) * (1.0f + bias) < static_cast<float>(freqCost);
        else
            useTime = coder->previousValid && timeCost < freqCost;
        // Absolute values of this envelope for the next time difference.
        for (int32_t j = 0; j < n; ++j) {
            if (high) {
                coder->previousValues[j] = v[j];
            } else if (j < coder->offset) {
                coder->previousValues[j] = v[j];
            } else {
                coder->previousValues[2 * j - coder->offset] = v[j];
                coder->previousValues[2 * j - coder->offset + 1] = v[j];
            }
        }
        coder->previousValid = 1;
        directions[e] = useTime ? 1 : 0;
        for (int32_t j = 0; j < n; ++j)
            v[j] = useTime ? timeDelta[j] : freqDelta[j];
        v += n;
    }
}
