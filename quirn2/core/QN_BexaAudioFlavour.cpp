/* Registration point of the partner audio flavour table. */
#include "QN_BexaAudioFlavour.h"

#include <atomic>

namespace {

std::atomic<QN_BexaAudioFlavourFn> g_lookup{nullptr};
std::atomic<const char*> g_default{nullptr};

} // namespace

void QN_RegisterBexaAudioFlavour(QN_BexaAudioFlavourFn lookup, const char* defaultFlavour)
{
    g_lookup.store(lookup);
    g_default.store(defaultFlavour);
}

int QN_LookupBexaAudioFlavour(const char* flavour, const char** codecName, int32_t* flavourNumber,
                              int32_t* bitRate, int32_t* sampleRate)
{
    QN_BexaAudioFlavourFn lookup = g_lookup.load();
    if (!lookup || !flavour)
        return 0;
    int32_t channels = 0;
    return lookup(flavour, codecName, flavourNumber, &channels, bitRate, sampleRate) == 0 ? 1 : 0;
}

const char* QN_DefaultBexaAudioFlavour() { return g_default.load(); }
