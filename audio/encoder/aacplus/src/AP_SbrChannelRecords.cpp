// State records of one SBR channel: QMF banks, the store of QMF rows, the
// grid generator, the transient detector and the envelope coders.
//
// Every record is allocated zeroed, also those whose fields the frame coder
// writes before reading, so that no field is ever read undefined. A creator
// writes *out only on success and frees what it made on failure.
#include <cmath>
#include <numbers>
#include <cstdlib>

#include "ap_internal.h"

namespace {

constexpr double kPi = std::numbers::pi;

float* FloatArray(int32_t n)
{
    return static_cast<float*>(AP_Calloc(static_cast<size_t>(n), sizeof(float)));
}

void FreeBank(AP_QmfBank* bank)
{
    if (!bank)
        return;
    std::free(bank->cosA);
    std::free(bank->sinA);
    std::free(bank->sinB);
    std::free(bank->cosS);
    std::free(bank->sinS);
    std::free(bank->work);
    std::free(bank->history);
    std::free(bank);
}

// The part both banks share: geometry, work area, history and slot count.
// Null on failure, with nothing left allocated.
AP_QmfBank* NewBank(const float* givenPrototype, int32_t divisor, int32_t frameLength)
{
    auto* bank = static_cast<AP_QmfBank*>(AP_Calloc(1, sizeof(AP_QmfBank)));
    if (!bank)
        return nullptr;
    if (AP_InitQmfBank(bank, givenPrototype, divisor) == 0) {
        FreeBank(bank);
        return nullptr;
    }
    bank->work = FloatArray(2 * bank->bandCount);
    bank->history = FloatArray(bank->filterLength);
    if (!bank->work || !bank->history) {
        FreeBank(bank);
        return nullptr;
    }
    bank->slotsPerFrame = frameLength / bank->bandCount;
    return bank;
}

}  // namespace

int32_t AP_InitQmfBank(AP_QmfBank* bank, const float* givenPrototype, int32_t divisor)
{
    if (givenPrototype != nullptr || divisor <= 0)
        return 0;
    bank->bandCount = 64 / divisor;
    bank->filterLength = 640 / divisor;
    bank->prototype = AP_QMF_PROTOTYPE;
    bank->taps = bank->filterLength / (2 * bank->bandCount);
    bank->divisor = divisor;
    return 640 / divisor;
}

ErrorStatus AP_CreateQmfAnalysisBank(AP_QmfBank** out, const float* givenPrototype, int32_t divisor, int32_t mode,
                                     int32_t frameLength)
{
    if (!out || divisor != 1 || mode != 1 || frameLength <= 0)
        return &genericError;
    AP_QmfBank* bank = NewBank(givenPrototype, divisor, frameLength);
    if (!bank)
        return &genericError;
    const int32_t bands = bank->bandCount;
    bank->cosA = FloatArray(bands / 2);
    bank->sinA = FloatArray(bands / 2);
    bank->sinB = FloatArray(bands / 2 + 1);
    if (!bank->cosA || !bank->sinA || !bank->sinB) {
        FreeBank(bank);
        return &genericError;
    }
    for (int32_t i = 0; i < bands / 2; ++i) {
        bank->cosA[i] = static_cast<float>(std::cos(kPi / bands * (i + 0.25)));
        bank->sinA[i] = static_cast<float>(std::sin(kPi / bands * (i + 0.25)));
    }
    for (int32_t i = 0; i <= bands / 2; ++i)
        bank->sinB[i] = static_cast<float>(std::sin(kPi / bands * i));
    *out = bank;
    return nullptr;
}

ErrorStatus AP_CreateQmfSynthesisBank(AP_QmfBank** out, const float* givenPrototype, int32_t divisor,
                                      int32_t frameLength)
{
    if (!out || divisor <= 0 || 64 % divisor != 0 || frameLength <= 0)
        return &genericError;
    AP_QmfBank* bank = NewBank(givenPrototype, divisor, frameLength);
    if (!bank)
        return &genericError;
    const int32_t bands = bank->bandCount;
    bank->cosS = FloatArray(bands);
    bank->sinS = FloatArray(bands);
    if (!bank->cosS || !bank->sinS) {
        FreeBank(bank);
        return &genericError;
    }
    for (int32_t i = 0; i < bands; ++i) {
        bank->cosS[i] = static_cast<float>(std::cos(kPi / (2 * bands) * i));
        bank->sinS[i] = static_cast<float>(std::sin(kPi / (2 * bands) * i));
    }
    *out = bank;
    return nullptr;
}

void AP_DestroyQmfBank(AP_QmfBank** slot)
{
    if (!slot)
        return;
    FreeBank(*slot);
    *slot = nullptr;
}

void AP_FreeSbrQmfBuffer(AP_SbrQmfBuffer* buffer)
{
    if (!buffer)
        return;
    std::free(buffer->energyRows);
    std::free(buffer->reRows);
    std::free(buffer->imRows);
    std::free(buffer->energyStore);
    std::free(buffer->reStore);
    std::free(buffer->imStore);
    std::free(buffer);
}

ErrorStatus AP_CreateSbrQmfBuffer(AP_SbrQmfBuffer** out, int32_t qmfSlots, int32_t bandCount, int32_t historyLength,
                                  int32_t sbrSlots, int32_t timeStep, AP_SbrFreqInfo* freqInfo)
{
    if (!out || !freqInfo || freqInfo->integerInput == 1 || qmfSlots <= 0 || bandCount <= 0)
        return &genericError;
    const int32_t lookahead = qmfSlots / 2 + (freqInfo->stereoMode == 4 ? 17 : 0);
    const int32_t rows = qmfSlots + lookahead + 6;
    const int32_t energyRows = 2 * qmfSlots;
    auto* buffer = static_cast<AP_SbrQmfBuffer*>(AP_Calloc(1, sizeof(AP_SbrQmfBuffer)));
    if (!buffer)
        return &genericError;
    buffer->energyRows = static_cast<float**>(AP_Calloc(static_cast<size_t>(energyRows), sizeof(float*)));
    buffer->reRows = static_cast<float**>(AP_Calloc(static_cast<size_t>(rows), sizeof(float*)));
    buffer->imRows = static_cast<float**>(AP_Calloc(static_cast<size_t>(rows), sizeof(float*)));
    buffer->energyStore = FloatArray(energyRows * bandCount);
    buffer->reStore = FloatArray(rows * bandCount);
    buffer->imStore = FloatArray(rows * bandCount);
    if (!buffer->energyRows || !buffer->reRows || !buffer->imRows || !buffer->energyStore || !buffer->reStore ||
        !buffer->imStore) {
        AP_FreeSbrQmfBuffer(buffer);
        return &genericError;
    }
    for (int32_t r = 0; r < energyRows; ++r)
        buffer->energyRows[r] = buffer->energyStore + r * bandCount;
    for (int32_t r = 0; r < rows; ++r) {
        buffer->reRows[r] = buffer->reStore + r * bandCount;
        buffer->imRows[r] = buffer->imStore + r * bandCount;
    }
    buffer->analysisStartRow = 0;
    buffer->newEnergyRow = qmfSlots;
    buffer->energySourceRow = 0;
    buffer->newSlotRow = lookahead;
    buffer->qmfSlots = qmfSlots;
    buffer->bandCount = bandCount;
    buffer->historyLength = historyLength;
    buffer->sbrSlots = sbrSlots;
    buffer->timeStep = timeStep;
    buffer->rowCount = rows;
    freqInfo->offsetA = bandCount * (qmfSlots + lookahead);
    freqInfo->offsetB = bandCount * 3 * timeStep;
    *out = buffer;
    return nullptr;
}

ErrorStatus AP_CreateSbrFrameGenerator(AP_SbrFrameGenerator** out, int32_t frameGenA, int32_t frameGenPow2,
                                       int32_t frameGenB, int32_t frameGenC, int32_t frameGenD, int32_t sbrSlots,
                                       int32_t frameGenOption)
{
    if (!out)
        return &genericError;
    auto* g = static_cast<AP_SbrFrameGenerator*>(AP_Calloc(1, sizeof(AP_SbrFrameGenerator)));
    if (!g)
        return &genericError;
    // The segment constants hold for 15 or 16 time slots, the only frame
    // sizes the encoder makes.
    if (sbrSlots == 15 || sbrSlots == 16) {
        g->frameStartOffset = 4;
        g->minSegment = 4;
        g->maxSegment = 12;
    }
    g->alwaysFixFix = frameGenB;
    g->staticEnvelopeCount = frameGenPow2;
    g->fixfixFreqRes = frameGenOption;
    g->spreadAllowed = frameGenA;
    g->attackSegment = 0;
    g->transientSegments[0] = 2;
    g->transientSegments[1] = 4;
    g->preFillFreqRes = frameGenC;
    g->postFillFreqRes = frameGenD;
    g->previousFrameClass = 0;
    g->grid.slotCount = sbrSlots;
    *out = g;
    return nullptr;
}

void AP_FreeSbrFrameGenerator(AP_SbrFrameGenerator* generator)
{
    std::free(generator);
}

ErrorStatus AP_CreateSbrTransientDetector(AP_SbrTransientDetector** out, int32_t frameLength, int32_t rate,
                                          float bitRateFactor, float threshold, int32_t stopBand,
                                          float transientOption, int32_t qmfSlots, int32_t bandCount,
                                          int32_t lookAheadSlots, int32_t bufferSlots)
{
    if (!out || rate <= 0 || qmfSlots <= 0 || lookAheadSlots + qmfSlots + 3 > bufferSlots)
        return &genericError;
    auto* d = static_cast<AP_SbrTransientDetector*>(AP_Calloc(1, sizeof(AP_SbrTransientDetector)));
    if (!d)
        return &genericError;
    d->candidates = FloatArray(3 * qmfSlots);
    if (!d->candidates) {
        std::free(d);
        return &genericError;
    }
    d->threshold = threshold;
    float t = static_cast<float>(frameLength) / static_cast<float>(rate) - 0.01f;
    if (t < 0.0001f)
        t = 0.0001f;
    d->splitThreshold = 0.000075f / (t * t) * bitRateFactor;
    d->scanSlots = qmfSlots + 2;
    d->frameSlots = qmfSlots;
    d->qmfBandCount = bandCount;
    d->lowBandEnergy = 0.0f;
    d->bandLimit = stopBand;
    const int32_t window = static_cast<int32_t>(8.0f * static_cast<float>(rate) / 48000.0f);
    d->window = window < lookAheadSlots ? window : lookAheadSlots;
    d->riseFactor = transientOption;
    d->pending = 0;
    d->peakMax = 0.0f;
    d->startRow = lookAheadSlots;
    *out = d;
    return nullptr;
}

void AP_FreeSbrTransientDetector(AP_SbrTransientDetector* detector)
{
    if (!detector)
        return;
    std::free(detector->candidates);
    std::free(detector);
}

ErrorStatus AP_CreateSbrEnvelopeCoder(AP_SbrEnvelopeCoder** out, const int32_t* counts,
                                      int32_t timeCodeFirstEnvelope, float edgeThreshold, float edgeIncrement)
{
    if (!out || !counts)
        return &genericError;
    auto* c = static_cast<AP_SbrEnvelopeCoder*>(AP_Calloc(1, sizeof(AP_SbrEnvelopeCoder)));
    if (!c)
        return &genericError;
    c->offset = 2 * counts[0] - counts[1];
    c->previousValid = 0;
    c->lowBandCount = counts[0];
    c->highBandCount = counts[1];
    c->timeCodeFirstEnvelope = timeCodeFirstEnvelope;
    c->firstEnvelopeBias = edgeThreshold;
    c->biasIncrement = edgeIncrement;
    c->timeDeltaRun = 0;
    *out = c;
    return nullptr;
}

void AP_FreeSbrEnvelopeCoder(AP_SbrEnvelopeCoder* coder)
{
    std::free(coder);
}
