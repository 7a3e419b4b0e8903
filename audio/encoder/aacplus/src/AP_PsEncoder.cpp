// Parametric-stereo encoder set-up: parameter resolution by bit rate,
// parameter history, hybrid filter banks, row buffers, band tables and the
// fixed parameter-envelope grid.
#include <cstdlib>
#include <cstring>

#include "ap_internal.h"

const int32_t AP_PS_PAR_BANDS[21] = {0, 1, 2, 3, 10, 11, 12, 13, 3, 4, 5, 6, 7, 8, 9, 11, 14, 18, 23, 35, 64};
const int32_t AP_PS_DMX_BANDS[29] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14,
                                     15, 3, 4, 5, 6, 7, 8, 9, 11, 14, 18, 23, 35, 64};
const int32_t AP_PS_DMX_PHASE_MAP[28] = {0, 1, 2, 3, 4, 4, 0x1001, 0x1000, 6, 3, 4, 5, 6, 7,
                                         8, 5, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19};

namespace {

constexpr int32_t kFlagEnvPerFrame = 0x100;
constexpr int32_t kFlagIidCoarse = 0x1000;
constexpr int32_t kFlagIccCoarse = 0x4000;

// n rows of width floats behind one allocation (row pointers first).
float** AllocRows(int32_t n, int32_t width)
{
    const size_t pointers = static_cast<size_t>(n) * sizeof(float*);
    const size_t bytes = pointers + static_cast<size_t>(n) * static_cast<size_t>(width) * sizeof(float);
    auto* block = static_cast<unsigned char*>(AP_Calloc(1, bytes));
    if (!block)
        return nullptr;
    auto** rows = reinterpret_cast<float**>(block);
    auto* data = reinterpret_cast<float*>(block + pointers);
    for (int32_t i = 0; i < n; ++i)
        rows[i] = data + static_cast<size_t>(i) * width;
    return rows;
}

void FreeRows(float*** rows)
{
    std::free(*rows);
    *rows = nullptr;
}

void FreePsEncoder(AP_PsEncoder* ps)
{
    if (!ps)
        return;
    AP_DestroyBitBuffer(&ps->bitBuffer);
    AP_DestroyHybridBank(&ps->hybridBankLeft);
    AP_DestroyHybridBank(&ps->hybridBankRight);
    for (int32_t e = 0; e < 2; ++e) {
        FreeRows(&ps->iid[e]);
        FreeRows(&ps->icc[e]);
        FreeRows(&ps->phase[e]);
    }
    float*** rows[] = {&ps->hybLeftRe,       &ps->hybLeftIm,       &ps->hybRightRe,      &ps->hybRightIm,
                       &ps->delayQmfLeftRe,  &ps->delayQmfLeftIm,  &ps->delayQmfRightRe, &ps->delayQmfRightIm,
                       &ps->delayHybLeftRe,  &ps->delayHybLeftIm,  &ps->delayHybRightRe, &ps->delayHybRightIm};
    for (float*** r : rows)
        FreeRows(r);
    std::free(ps);
}

}  // namespace

ErrorStatus AP_CreateHybridBank(AP_HybridBank** out, int32_t slotCount, int32_t splitBandCount, const int32_t* splits)
{
    if (!out || splitBandCount <= 0 || !splits)
        return &genericError;
    *out = nullptr;
    auto* bank = static_cast<AP_HybridBank*>(AP_Calloc(1, sizeof(AP_HybridBank)));
    if (!bank)
        return &genericError;
    AP_HybridBank* partial = bank;
    auto fail = [&]() {
        AP_DestroyHybridBank(&partial);
        return &genericError;
    };
    bank->split = static_cast<int32_t*>(AP_Calloc(static_cast<size_t>(splitBandCount), sizeof(int32_t)));
    if (!bank->split)
        return fail();
    for (int32_t i = 0; i < splitBandCount; ++i) {
        const int32_t s = splits[i];
        if (s != 2 && s != 4 && s != 8 && s != 12)
            return fail();
        bank->split[i] = s;
        if (s > bank->maxSplit)
            bank->maxSplit = s;
    }
    bank->splitBandCount = splitBandCount;
    bank->slotCount = slotCount;
    bank->historyLength = 12;
    bank->workRe = static_cast<float*>(AP_Calloc(static_cast<size_t>(slotCount + 12), sizeof(float)));
    bank->workIm = static_cast<float*>(AP_Calloc(static_cast<size_t>(slotCount + 12), sizeof(float)));
    bank->historyRe = AllocRows(splitBandCount, 12);
    bank->historyIm = AllocRows(splitBandCount, 12);
    bank->tempRe = AllocRows(slotCount, bank->maxSplit);
    bank->tempIm = AllocRows(slotCount, bank->maxSplit);
    if (!bank->workRe || !bank->workIm || !bank->historyRe || !bank->historyIm || !bank->tempRe || !bank->tempIm)
        return fail();
    *out = bank;
    return nullptr;
}

void AP_DestroyHybridBank(AP_HybridBank** slot)
{
    if (!slot || !*slot)
        return;
    AP_HybridBank* bank = *slot;
    std::free(bank->split);
    std::free(bank->workRe);
    std::free(bank->workIm);
    FreeRows(&bank->historyRe);
    FreeRows(&bank->historyIm);
    FreeRows(&bank->tempRe);
    FreeRows(&bank->tempIm);
    std::free(bank);
    *slot = nullptr;
}

ErrorStatus AP_CreatePsEncoder(AP_PsEncoder** out, int32_t sampleRate, int32_t qmfBandCount, int32_t slotCount,
                               int32_t lookAheadFrames, int32_t flags, int32_t bitRate)
{
    if (!out)
        return &genericError;
    *out = nullptr;
    auto* ps = static_cast<AP_PsEncoder*>(AP_Calloc(1, sizeof(AP_PsEncoder)));
    if (!ps)
        return &genericError;
    auto fail = [&]() {
        FreePsEncoder(ps);
        return &genericError;
    };
    (void)flags;  // the option set follows from the bit rate
    ps->flags = bitRate <= 21000 ? 0x5183 : 0x183;
    ps->optionWords[0] = ps->optionWords[1] = 0;
    ps->iidMode = (ps->flags & kFlagIidCoarse) ? 0 : 1;
    ps->iccMode = (ps->flags & kFlagIccCoarse) ? 0 : 1;
    ps->iidBandCount = ps->iidMode == 0 ? 10 : 20;
    ps->phaseBandCount = ps->iidMode == 0 ? 5 : 11;
    ps->phaseHistoryBands = ps->iidMode == 0 ? 10 : 20;
    ps->iccBandCount = ps->iccMode == 0 ? 10 : 20;
    ps->prototype34 = 0;
    ps->bitBuffer = AP_CreateBitBuffer(2192);
    if (!ps->bitBuffer)
        return fail();
    const int32_t history = lookAheadFrames + 3;
    for (int32_t e = 0; e < 2; ++e) {
        ps->icc[e] = AllocRows(ps->iccBandCount, history);
        ps->iid[e] = AllocRows(ps->iidBandCount, history);
        ps->phase[e] = AllocRows(ps->phaseHistoryBands, history);
        if (!ps->icc[e] || !ps->iid[e] || !ps->phase[e])
            return fail();
    }
    if (sampleRate != 32000 && sampleRate != 44100 && sampleRate != 48000)
        return fail();
    ps->historyDepth = lookAheadFrames + 2;
    ps->qmfBandCount = qmfBandCount;
    ps->slotCount = slotCount;
    ps->parBands = AP_PS_PAR_BANDS;
    ps->dmxBands = AP_PS_DMX_BANDS;
    ps->dmxPhaseMap = AP_PS_DMX_PHASE_MAP;
    ps->parBandCount = 20;
    ps->hybridParBands = 8;
    ps->dmxBandCount = 28;
    ps->hybridDmxBands = 16;
    ps->splitQmfBands = 3;
    const int32_t splits[3] = {8, 4, 4};
    if (AP_CreateHybridBank(&ps->hybridBankLeft, slotCount, 3, splits) ||
        AP_CreateHybridBank(&ps->hybridBankRight, slotCount, 3, splits))
        return fail();
    ps->hybLeftRe = AllocRows(slotCount, 32);
    ps->hybLeftIm = AllocRows(slotCount, 32);
    ps->hybRightRe = AllocRows(slotCount, 32);
    ps->hybRightIm = AllocRows(slotCount, 32);
    ps->delayQmfLeftRe = AllocRows(slotCount, qmfBandCount);
    ps->delayQmfLeftIm = AllocRows(slotCount, qmfBandCount);
    ps->delayQmfRightRe = AllocRows(slotCount, qmfBandCount);
    ps->delayQmfRightIm = AllocRows(slotCount, qmfBandCount);
    ps->delayHybLeftRe = AllocRows(slotCount, 32);
    ps->delayHybLeftIm = AllocRows(slotCount, 32);
    ps->delayHybRightRe = AllocRows(slotCount, 32);
    ps->delayHybRightIm = AllocRows(slotCount, 32);
    if (!ps->hybLeftRe || !ps->hybLeftIm || !ps->hybRightRe || !ps->hybRightIm || !ps->delayQmfLeftRe ||
        !ps->delayQmfLeftIm || !ps->delayQmfRightRe || !ps->delayQmfRightIm || !ps->delayHybLeftRe ||
        !ps->delayHybLeftIm || !ps->delayHybRightRe || !ps->delayHybRightIm)
        return fail();
    for (int32_t k = 0; k < ps->iidBandCount; ++k)
        ps->iid[0][k][0] = 0.0f;
    for (int32_t k = 0; k < ps->iccBandCount; ++k)
        ps->icc[0][k][0] = -1.0f;
    for (int32_t k = 0; k < ps->phaseBandCount; ++k)
        ps->phase[0][k][0] = 0.0f;
    ps->firstFrame = 1;
    ps->gridFlag[0] = 0;
    ps->envPerFrame = (ps->flags & kFlagEnvPerFrame) ? 1 : 2;
    ps->border[0][0] = 0;
    for (int32_t i = 1; i < ps->envPerFrame; ++i)
        ps->border[i][0] = slotCount * i / ps->envPerFrame;
    ps->border[ps->envPerFrame][0] = slotCount;
    ps->envCount[0] = ps->envPerFrame;
    if (ps->envCount[0] > 2 || ps->historyDepth > 3)
        return fail();
    *out = ps;
    return nullptr;
}

void AP_DestroyPsEncoder(AP_PsEncoder** slot)
{
    if (!slot || !*slot)
        return;
    FreePsEncoder(*slot);
    *slot = nullptr;
}
