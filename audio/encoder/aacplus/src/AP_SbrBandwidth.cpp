// SBR bandwidth adaptation: moves an element's stop frequency index toward a
// requested audio bandwidth and rebuilds its tables and channel encoders.
#include <cstdlib>

#include "ap_internal.h"

ErrorStatus AP_AdaptSbrBandwidth(AP_SbrEncoder* encoder, float* bandwidth, const AP_SbrConfig* config)
{
    if (!encoder || !bandwidth || !config)
        return &genericError;
    AP_SbrFreqInfo* f = encoder->freqInfo;
    AP_SbrHeader* h = encoder->header;
    const int32_t rate = f->sbrRate;
    const int32_t s = h->stopFreq;
    const float request = *bandwidth;
    const int32_t target = static_cast<int32_t>(request);
    int32_t index = s;
    if (request != 0.0f) {
        int32_t prevDist = std::abs(AP_SbrStopFreqHz(s, rate) - target);
        const int32_t startHz = AP_SbrStartFreqHz(h->startFreq, rate, f->integerInput);
        if (request < static_cast<float>(AP_SbrStopFreqHz(s, rate))) {
            int32_t i = s - 1;
            int32_t dist = prevDist;
            for (; i >= 0; --i) {
                const int32_t fi = AP_SbrStopFreqHz(i, rate);
                dist = std::abs(fi - target);
                if (static_cast<float>(fi) <= request || i == 0)
                    break;
                prevDist = dist;
            }
            if (i < 0)
                i = 0;
            index = prevDist < dist ? i + 1 : i;
        } else {
            int32_t i = s + 1;
            int32_t dist = prevDist;
            if (s >= 13) {
                index = 13;
            } else {
                for (; i <= 13; ++i) {
                    const int32_t fi = AP_SbrStopFreqHz(i, rate);
                    dist = std::abs(fi - target);
                    if (static_cast<float>(fi) >= request || i == 13)
                        break;
                    prevDist = dist;
                }
                index = prevDist < dist ? i - 1 : i;
                if (index > 13)
                    index = 13;
            }
        }
        while (index < 13 && AP_SbrStopFreqHz(index, rate) < startHz + (3 * rate) / 128)
            index += 1;
        const int32_t maxBands = rate == 44100 ? 35 : rate == 48000 ? 32 : 48;
        const int32_t limit = startHz + (maxBands * rate) / 128;
        while (index > 0 && AP_SbrStopFreqHz(index, rate) > limit)
            index -= 1;
    }
    if (index != s) {
        h->stopFreq = index;
        const int32_t slots = f->stereoMode == 4 ? 1 : f->channelCount;
        for (int32_t c = 0; c < slots; ++c) {
            AP_FreeSbrChannelEncoder(&encoder->channel[c], f->integerInput);
            if (ErrorStatus e = AP_SbrRebuildTables(f, h))
                return e;
            if (ErrorStatus e = AP_CreateSbrChannelEncoder(f, h, &encoder->channel[c], config))
                return e;
        }
    }
    *bandwidth = static_cast<float>(AP_SbrStopFreqHz(index, rate));
    return nullptr;
}
