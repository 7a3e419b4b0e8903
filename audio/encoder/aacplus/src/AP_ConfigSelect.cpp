// Checking and completing a core configuration, and enumerating the
// configurations an input accepts.
#include <cstdlib>
#include <cstring>

#include "ap_internal.h"

namespace {

int32_t RateIndex(int32_t rate)
{
    for (int32_t i = 0; i < AP_RATE_COUNT; ++i)
        if (AP_ACCEPTED_RATES[i] == rate)
            return i;
    return -1;
}

// Parametric stereo is coded only at the rates its encoder accepts.
bool PsRateSupported(int32_t rate)
{
    return rate == 32000 || rate == 44100 || rate == 48000;
}

bool InRange(int32_t v, int32_t lo, int32_t hi)
{
    return v >= lo && v <= hi;
}

// Plain-AAC bit-rate range of a channel mode, used when choosing the mode.
bool PlainRangeTest(int32_t channelMode, int32_t bitRate)
{
    switch (channelMode) {
    case 1: return InRange(bitRate, 8000, 160000);
    case 2: case 3: case 5: return InRange(bitRate, 16000, 320000);
    default: return false;
    }
}

// Whether SBR is possible for the channel mode, bit rate and output rate.
// With requireRate the core rate found must be exactly half the output rate.
bool SbrTest(int32_t channelMode, int32_t bitRate, int32_t outputRate, bool requireRate)
{
    int32_t core = 0;
    int32_t coded = AP_CodedChannels(channelMode);
    bool ok;
    if (coded < 3) {
        if (channelMode == 5)
            ok = AP_SbrAvailable(0, bitRate / 2, 1, outputRate, 0, &core) != 0;
        else
            ok = AP_SbrAvailable(0, bitRate, coded, outputRate, channelMode == 3, &core) != 0;
    } else {
        bool inRange = (channelMode == 6 || channelMode == 7) ? InRange(bitRate, 80000, 320000)
                                                              : InRange(bitRate, 96000, 384000);
        if (!inRange)
            return false;
        AP_ChannelConfig layout{};
        AP_BuildElementList(&layout, channelMode, bitRate, 0);
        ok = true;
        for (int32_t i = 0; i < layout.elementCount && ok; ++i) {
            const AP_ElementConfig& e = layout.elements[i];
            if (e.elementType == AP_ID_LFE)
                continue;
            int32_t channels = e.elementType == AP_ID_CPE ? 2 : 1;
            ok = AP_SbrAvailable(0, e.bitRate, channels, outputRate, 0, &core) != 0 && core == outputRate / 2;
        }
    }
    if (ok && requireRate && core * 2 != outputRate)
        ok = false;
    return ok;
}

// Mode choice of the completion: 0 on success with *mode set, else 260.
int32_t ChooseMode(int32_t channelMode, int32_t requestedMode, int32_t bitRate, int32_t rateLimit,
                   bool rateGiven, bool monoPlainRange, int32_t* mode)
{
    bool sbr = SbrTest(channelMode, bitRate, rateLimit, rateGiven);
    bool plain = monoPlainRange ? InRange(bitRate, 8000, 160000)
                                : (PlainRangeTest(channelMode, bitRate) && channelMode != 4);
    switch (requestedMode) {
    case 0:
        if (sbr) { *mode = 1; return 0; }
        if (plain) { *mode = 2; return 0; }
        return AP_ERR_NO_CONFIG;
    case 1:
        if (sbr) { *mode = 1; return 0; }
        return AP_ERR_NO_CONFIG;
    default:
        if (plain) { *mode = 2; return 0; }
        return AP_ERR_NO_CONFIG;
    }
}

const AP_RateChoiceRow* FindRateRow(const AP_RateChoiceRow* list, int32_t bitRate)
{
    const AP_RateChoiceRow* chosen = list;
    for (const AP_RateChoiceRow* row = list; row->bitRateFrom != INT32_MAX; ++row)
        if (row->bitRateFrom <= bitRate)
            chosen = row;
    return chosen;
}

bool Divides(int32_t rate, int32_t inputRate)
{
    return rate > 0 && inputRate % rate == 0;
}

}  // namespace

int32_t AP_CheckChannelMode(int32_t* channelMode, int32_t inputChannels, int32_t psAllowed)
{
    switch (*channelMode) {
    case 0:
        switch (inputChannels) {
        case 1: *channelMode = 1; return 0;
        case 2: *channelMode = 2; return 0;
        case 4: *channelMode = 6; return 0;
        case 5: *channelMode = 8; return 0;
        case 6: *channelMode = 9; return 0;
        default: return AP_ERR_CHANNELS;
        }
    case 1: return (inputChannels == 1 || inputChannels == 2) ? 0 : AP_ERR_CHANNELS;
    case 2: case 3: case 5: return inputChannels == 2 ? 0 : AP_ERR_CHANNELS;
    case 4: return (inputChannels == 2 && psAllowed) ? 0 : AP_ERR_CHANNELS;
    case 6: case 7: return inputChannels == 4 ? 0 : AP_ERR_CHANNELS;
    case 8: return inputChannels == 5 ? 0 : AP_ERR_CHANNELS;
    case 9: return inputChannels == 6 ? 0 : AP_ERR_CHANNELS;
    default: return AP_ERR_CHANNELS;
    }
}

int32_t AP_DefaultBitRate(int32_t* bitRate, int32_t channelMode, int32_t mode, int32_t rateLimit)
{
    // Columns: full-band channels 1, 2, 4, 5; 0 means no default.
    struct Group { int32_t sbr[4]; int32_t plain[4]; };
    static const Group kHigh = {{80000, 128000, 256000, 320000}, {0, 0, 0, 0}};
    static const Group k48 = {{24000, 48000, 96000, 128000}, {48000, 96000, 0, 0}};
    static const Group k32 = {{24000, 40000, 80000, 96000}, {32000, 64000, 0, 0}};
    static const Group k24 = {{12000, 0, 0, 0}, {24000, 48000, 0, 0}};
    static const Group k16 = {{8000, 0, 0, 0}, {16000, 32000, 0, 0}};
    static const Group k12 = {{0, 0, 0, 0}, {12000, 24000, 0, 0}};
    static const Group k8 = {{0, 0, 0, 0}, {8000, 16000, 0, 0}};

    const Group* group = nullptr;
    switch (rateLimit) {
    case 64000: case 88200: case 96000: group = &kHigh; break;
    case 44100: case 48000: group = &k48; break;
    case 32000: group = &k32; break;
    case 22050: case 24000: group = &k24; break;
    case 16000: group = &k16; break;
    case 11025: case 12000: group = &k12; break;
    case 8000: group = &k8; break;
    default: return AP_ERR_UNSUPPORTED;
    }

    bool doubled = channelMode == 3 || channelMode == 5;
    int32_t n = doubled ? 1 : AP_FullBandChannels(channelMode);
    int32_t column;
    switch (n) {
    case 1: column = 0; break;
    case 2: column = 1; break;
    case 4: column = 2; break;
    case 5: column = 3; break;
    default: return AP_ERR_UNSUPPORTED;
    }
    int32_t value;
    if (mode == 1)
        value = group->sbr[column];
    else if (mode == 2)
        value = group->plain[column];
    else
        return AP_ERR_UNSUPPORTED;
    if (value == 0)
        return AP_ERR_UNSUPPORTED;
    *bitRate = doubled ? 2 * value : value;
    return 0;
}

int32_t AP_CheckBitRate(int32_t channelMode, int32_t mode, int32_t bitRate, int32_t outputRate)
{
    uint32_t n = static_cast<uint32_t>(AP_FullBandChannels(channelMode));
    // 6144 bits per 1024 samples and full-band channel.
    uint32_t limit = static_cast<uint32_t>(outputRate) * 6144u * n / 1024u;
    if (bitRate < 0 || static_cast<uint32_t>(bitRate) > limit)
        return AP_ERR_UNSUPPORTED;
    if (outputRate <= 48000) {
        if (bitRate < 8000)
            return AP_ERR_UNSUPPORTED;
        if (channelMode == 1 && bitRate > 160000)
            return AP_ERR_UNSUPPORTED;
        if (channelMode == 4 && !InRange(bitRate, 16000, 48000))
            return AP_ERR_UNSUPPORTED;
        return 0;
    }
    if (mode != 1)
        return AP_ERR_UNSUPPORTED;
    bool ok;
    switch (channelMode) {
    case 1: ok = InRange(bitRate, 40000, 160000); break;
    case 2: ok = InRange(bitRate, 64000, 256000); break;
    case 3: case 5: ok = InRange(bitRate, 80000, 320000); break;
    case 6: case 7: ok = InRange(bitRate, 160000, 320000); break;
    case 8: case 9: ok = InRange(bitRate, 160000, 384000); break;
    default: ok = false; break;
    }
    return ok ? 0 : AP_ERR_UNSUPPORTED;
}

int32_t AP_SbrAvailable(int32_t coreKind, int32_t bitRate, int32_t channels, int32_t outputRate,
                        int32_t independentStereo, int32_t* coreRate)
{
    if (outputRate < 16000)
        return 0;
    if (independentStereo && channels == 2) {
        channels = 1;
        bitRate /= 2;
    }
    int32_t tried = outputRate / 2;
    if (AP_FindConfigRow(coreKind, channels, tried, bitRate)) {
        *coreRate = tried;
        return 1;
    }
    const int32_t ladder[3][2] = {{44100, 22050}, {32000, 16000}, {24000, 12000}};
    for (const auto& step : ladder) {
        if (outputRate > step[0]) {
            tried = step[1];
            if (AP_FindConfigRow(coreKind, channels, tried, bitRate)) {
                *coreRate = tried;
                return 1;
            }
        }
    }
    if (outputRate <= 22050) {
        *coreRate = tried;
        return 0;
    }
    *coreRate = 11025;
    return AP_FindConfigRow(coreKind, channels, 11025, bitRate) ? 1 : 0;
}

int32_t AP_ValidateCoreConfig(int32_t inputChannels, int32_t inputRate, AP_CoreConfig* config, int32_t psAllowed)
{
    if (!config)
        return AP_ERR_FAILED;
    if (config->mode != 1 && config->mode != 2)
        return AP_ERR_UNSUPPORTED;
    int32_t rate = config->sampleRate;
    if (rate == 0 || rate > inputRate || !AP_IsAcceptedRate(rate))
        return AP_ERR_UNSUPPORTED;
    if (AP_CheckBitRate(config->channelMode, config->mode, config->bitRate, rate) != 0)
        return AP_ERR_UNSUPPORTED;
    if (config->reserved != 0)
        return AP_ERR_UNSUPPORTED;
    if (config->channelMode == 4 && (rate > 48000 || config->mode == 2 || !psAllowed || !PsRateSupported(rate)))
        return AP_ERR_UNSUPPORTED;
    int32_t channelMode = config->channelMode;
    if (AP_CheckChannelMode(&channelMode, inputChannels, psAllowed) != 0)
        return AP_ERR_CHANNELS;
    config->channelMode = channelMode;
    return 0;
}

int32_t AP_CompleteCoreConfig(int32_t inputChannels, int32_t inputRate, AP_CoreConfig* config, int32_t psAllowed,
                              int32_t skipRangeCheck)
{
    if (!config)
        return AP_ERR_FAILED;
    int32_t mode = config->mode;
    if (mode < 0 || mode > 2)
        return AP_ERR_UNSUPPORTED;
    const int32_t givenRate = config->sampleRate;
    if (givenRate != 0 && (givenRate > inputRate || !AP_IsAcceptedRate(givenRate)))
        return AP_ERR_UNSUPPORTED;
    int32_t bitRate = config->bitRate;
    if (bitRate != 0 && bitRate < 8000)
        return AP_ERR_UNSUPPORTED;
    if (config->reserved != 0)
        return AP_ERR_UNSUPPORTED;
    const bool channelModeGiven = config->channelMode != 0;
    int32_t channelMode = config->channelMode;
    if (AP_CheckChannelMode(&channelMode, inputChannels, psAllowed) != 0)
        return AP_ERR_CHANNELS;
    config->channelMode = channelMode;
    if (channelMode == 4 && givenRate != 0 && !PsRateSupported(givenRate))
        return AP_ERR_UNSUPPORTED;
    const bool modeGiven = mode != 0;
    const bool rateGiven = givenRate != 0;
    const bool speech = config->speech == 1;
    int32_t limit = rateGiven ? givenRate : inputRate;

    if (bitRate == 0) {
        if (!modeGiven)
            mode = 1;
        if (AP_DefaultBitRate(&bitRate, channelMode, mode, limit) != 0) {
            if (modeGiven)
                return AP_ERR_UNSUPPORTED;
            mode = 2;
            if (AP_DefaultBitRate(&bitRate, channelMode, mode, limit) != 0)
                return AP_ERR_UNSUPPORTED;
        }
        config->mode = mode;
        config->bitRate = bitRate;
    } else {
        const int32_t requestedMode = mode;
        // Parametric stereo is tried only where one of its output rates can
        // still be chosen (none lies below 32000 Hz).
        if (psAllowed && !channelModeGiven && channelMode == 2 && givenRate <= 48000 && limit >= 32000 &&
            InRange(bitRate, 16000, 36000)) {
            if (SbrTest(4, bitRate, limit, rateGiven) && (mode == 0 || mode == 1)) {
                channelMode = 4;
                mode = 1;
            }
        }
        int32_t chosen = mode;
        int32_t result = ChooseMode(channelMode, mode, bitRate, limit, rateGiven, false, &chosen);
        int32_t current = result == 0 ? chosen : mode;
        if (!channelModeGiven && channelMode == 2 &&
            ((current == 1 && (bitRate < 32000 || (speech && bitRate < 36000))) ||
             (current == 2 && bitRate < 40000) || current == 0)) {
            channelMode = 1;
            result = ChooseMode(channelMode, requestedMode, bitRate, limit, rateGiven, true, &chosen);
        }
        config->channelMode = channelMode;
        if (result != 0)
            return result;
        mode = chosen;
        config->mode = mode;
    }

    if (channelMode == 4 && limit > 48000) {
        if (rateGiven)
            return AP_ERR_UNSUPPORTED;
        limit = 48000;
    }
    if (static_cast<int64_t>(bitRate) > 160000LL * AP_FullBandChannels(channelMode))
        return AP_ERR_UNSUPPORTED;

    const AP_RateChoiceRow* list = AP_RateChoiceList(channelMode, mode);
    if (!list)
        return AP_ERR_FAILED;
    int32_t lookupRate = (channelMode == 3 || channelMode == 5) ? bitRate / 2 : bitRate;
    const AP_RateChoiceRow* row = FindRateRow(list, lookupRate);
    const int32_t preferred = speech ? row->preferredRateSpeech : row->preferredRate;

    int32_t rate = givenRate;
    if (!rateGiven) {
        if (limit < preferred) {
            rate = 0;
            for (int32_t r : AP_ACCEPTED_RATES)
                if (r < preferred && r <= limit)
                    rate = r;
        } else {
            rate = preferred;
        }
        if (rate == 0)
            return AP_ERR_FAILED;

        int32_t index = RateIndex(rate);
        int32_t higher = index >= 0 && index + 1 < AP_RATE_COUNT ? AP_ACCEPTED_RATES[index + 1] : 0;
        int32_t lower = index > 0 ? AP_ACCEPTED_RATES[index - 1] : 0;
        bool settled = false;
        if (mode == 1 && rate != 32000 && rate != 16000) {
            if (Divides(rate, inputRate) && SbrTest(channelMode, bitRate, rate, true)) {
                settled = true;
            } else if (higher && Divides(higher, inputRate) && higher <= row->highestRate &&
                       SbrTest(channelMode, bitRate, higher, true)) {
                rate = higher;
                settled = true;
            } else if (lower && Divides(lower, inputRate) && lower >= row->lowestRate &&
                       SbrTest(channelMode, bitRate, lower, true)) {
                rate = lower;
                settled = true;
            }
        }
        if (!settled && mode == 1) {
            if (SbrTest(channelMode, bitRate, rate, true)) {
                settled = true;
            } else if (modeGiven) {
                return AP_ERR_UNSUPPORTED;
            } else {
                mode = 2;
                config->mode = mode;
            }
        }
        if (!settled && mode == 2) {
            if (!Divides(rate, inputRate) && rate != 32000 && rate != 16000) {
                if (higher && Divides(higher, inputRate) && higher <= row->highestRate)
                    rate = higher;
                else if (lower && Divides(lower, inputRate) && lower >= row->lowestRate)
                    rate = lower;
            }
        }
        config->sampleRate = rate;
    }

    if (!skipRangeCheck && (rate > row->highestRate || rate < row->lowestRate))
        return AP_ERR_FAILED;
    // Parametric stereo needs SBR at one of the rates its encoder accepts.
    if (channelMode == 4 && (mode != 1 || !PsRateSupported(rate)))
        return AP_ERR_UNSUPPORTED;
    return AP_CheckBitRate(channelMode, mode, bitRate, rate);
}

int32_t AP_CandidateValues(int32_t* values, const int32_t* candidates, int32_t count, int32_t current,
                           int32_t divisorHint, int32_t ordering)
{
    if (count <= 0)
        return 0;
    std::memcpy(values, candidates, static_cast<size_t>(count) * sizeof(int32_t));
    auto before = [&](int32_t a, int32_t b) {
        switch (ordering) {
        case AP_ORDER_DESCENDING: return a > b;
        case AP_ORDER_NEAREST: {
            int64_t da = std::llabs(static_cast<int64_t>(a) - current);
            int64_t db = std::llabs(static_cast<int64_t>(b) - current);
            if (da != db)
                return da < db;
            bool ra = divisorHint > 0 && a > 0 && divisorHint % a == 0;
            bool rb = divisorHint > 0 && b > 0 && divisorHint % b == 0;
            if (ra != rb)
                return ra;
            return a < b;
        }
        default: return a < b;
        }
    };
    // Insertion sort: the lists are short and the order must be stable.
    for (int32_t i = 1; i < count; ++i) {
        int32_t v = values[i];
        int32_t j = i - 1;
        while (j >= 0 && before(v, values[j])) {
            values[j + 1] = values[j];
            --j;
        }
        values[j + 1] = v;
    }
    return count;
}

int32_t AP_EnumerateConfigs(int32_t inputChannels, int32_t inputRate, const AP_CoreConfig* request, int32_t** list,
                            int32_t ordering, int32_t options)
{
    if (!list)
        return 0;
    std::free(*list);
    int32_t capacity = 255;
    *list = static_cast<int32_t*>(AP_Calloc(2 + static_cast<size_t>(capacity) * 6, sizeof(int32_t)));
    if (!*list)
        return 0;
    int32_t* words = *list;
    words[0] = 0;
    words[1] = -1;

    const int32_t psAllowed = (options & AP_ENUM_PS_ALLOWED) ? 1 : 0;
    AP_CoreConfig req = request ? *request : AP_CoreConfig{};
    AP_CoreConfig def = req;
    bool haveDefault = AP_CompleteCoreConfig(inputChannels, inputRate, &def, psAllowed, 1) == 0;

    static const int32_t kBitRates[] = {6000,   8000,   10000,  12000,  16000,  20000,  24000,
                                        28000,  32000,  40000,  48000,  56000,  64000,  80000,
                                        96000,  112000, 128000, 160000, 192000, 224000, 256000,
                                        320000, 384000, 448000, 512000, 640000};
    static const int32_t kModes[] = {1, 2};

    int32_t modeCandidates[9];
    int32_t modeCount = 0;
    if (req.channelMode != 0) {
        modeCandidates[modeCount++] = req.channelMode;
    } else {
        for (int32_t m = 1; m <= 9; ++m) {
            bool fits = false;
            switch (m) {
            case 1: fits = inputChannels == 1 || (inputChannels == 2 && (options & AP_ENUM_MONO_FROM_STEREO)); break;
            case 2: case 3: case 5: fits = inputChannels == 2; break;
            case 4: fits = inputChannels == 2 && psAllowed; break;
            case 6: case 7: fits = inputChannels == 4; break;
            case 8: fits = inputChannels == 5; break;
            case 9: fits = inputChannels == 6; break;
            }
            if (fits)
                modeCandidates[modeCount++] = m;
        }
    }

    int32_t channelModes[9], modes[2], bitRates[26], rates[AP_RATE_COUNT];
    int32_t nChannelModes = AP_CandidateValues(channelModes, modeCandidates, modeCount, def.channelMode, 0, ordering);
    int32_t nModes = req.mode ? (modes[0] = req.mode, 1)
                              : AP_CandidateValues(modes, kModes, 2, def.mode, 0, ordering);
    int32_t nBitRates = req.bitRate ? (bitRates[0] = req.bitRate, 1)
                                    : AP_CandidateValues(bitRates, kBitRates, 26, def.bitRate, 0, ordering);
    int32_t nRates = req.sampleRate ? (rates[0] = req.sampleRate, 1)
                                    : AP_CandidateValues(rates, AP_ACCEPTED_RATES, AP_RATE_COUNT, def.sampleRate,
                                                         inputRate, ordering);

    int32_t count = 0;
    for (int32_t a = 0; a < nChannelModes; ++a)
        for (int32_t b = 0; b < nModes; ++b)
            for (int32_t c = 0; c < nBitRates; ++c)
                for (int32_t d = 0; d < nRates; ++d) {
                    AP_CoreConfig candidate = {rates[d], channelModes[a], modes[b], bitRates[c], req.reserved,
                                               req.speech};
                    if (AP_CompleteCoreConfig(inputChannels, inputRate, &candidate, psAllowed, 1) != 0)
                        continue;
                    if (count == capacity) {
                        int32_t grown = capacity + 256;
                        auto* bigger = static_cast<int32_t*>(
                            AP_Realloc(words, (2 + static_cast<size_t>(grown) * 6) * sizeof(int32_t)));
                        if (!bigger) {
                            words[0] = 0;
                            return 0;
                        }
                        words = bigger;
                        *list = words;
                        capacity = grown;
                    }
                    std::memcpy(&words[2 + count * 6], &candidate, sizeof(candidate));
                    if (haveDefault && words[1] < 0 && candidate.sampleRate == def.sampleRate &&
                        candidate.channelMode == def.channelMode && candidate.mode == def.mode &&
                        candidate.bitRate == def.bitRate)
                        words[1] = count;
                    ++count;
                }
    words[0] = count;
    return count;
}
