// SBR payload writer: sbr_extension_data of ISO/IEC 14496-3 without its CRC
// (header flag, header, single-channel or channel-pair element data). With a
// null bit buffer every routine only counts.
#include "ap_internal.h"

namespace {

int32_t WriteCode(AP_BitBuffer* buffer, const AP_HuffmanCodebook* table, int32_t index)
{
    return AP_WriteBits(buffer, table->codes[index], table->lengths[index]);
}

int32_t WriteDtdf(const AP_SbrCodingState& s, AP_BitBuffer* buffer)
{
    int32_t bits = 0;
    for (int32_t e = 0; e < s.envelopeCount; ++e)
        bits += AP_WriteBits(buffer, static_cast<uint32_t>(s.envelopeDirections[e]), 1);
    const int32_t noiseFloors = s.envelopeCount > 1 ? 2 : 1;
    for (int32_t n = 0; n < noiseFloors; ++n)
        bits += AP_WriteBits(buffer, static_cast<uint32_t>(s.noiseDirections[n]), 1);
    return bits;
}

int32_t WriteInvf(const AP_SbrCodingState& s, AP_BitBuffer* buffer)
{
    int32_t bits = 0;
    for (int32_t k = 0; k < s.noiseBandCount; ++k)
        bits += AP_WriteBits(buffer, static_cast<uint32_t>(s.invfLevels[k]), 2);
    return bits;
}

int32_t WriteHarmonics(const AP_SbrCodingState& s, AP_BitBuffer* buffer)
{
    int32_t bits = AP_WriteBits(buffer, static_cast<uint32_t>(s.addHarmonicFlag), 1);
    if (s.addHarmonicFlag)
        for (int32_t k = 0; k < s.highBandCount; ++k)
            bits += AP_WriteBits(buffer, static_cast<uint32_t>(s.addHarmonic[k]), 1);
    return bits;
}

int32_t Payload(AP_SbrEncoder* sbr, AP_BitStream* stream, bool pair)
{
    stream->headerBits = 0;
    stream->sbrCrc = 0;
    stream->dataBits = 0;
    if (!sbr->channel[0] || (pair && !sbr->channel[1]))
        return 0;
    AP_BitBuffer* buffer = stream->bitBuffer;
    // The payload buffer carries one frame's payload.
    if (buffer && AP_GetBitCount(buffer) != 0)
        AP_ResetBitBuffer(buffer);
    stream->sbrCrc = sbr->bitstreamState->crcOn ? 1 : 0;
    int32_t header = 0;
    if (sbr->bitstreamState->sendHeader) {
        header += AP_WriteBits(buffer, 1, 1);
        header += AP_WriteSbrHeaderFields(sbr->header, buffer, 0);
    } else {
        header += AP_WriteBits(buffer, 0, 1);
    }
    stream->headerBits = header;

    const AP_SbrCodingState& c0 = sbr->channel[0]->coding;
    int32_t data = AP_WriteBits(buffer, 0, 1);  // bs_data_extra
    if (!pair) {
        data += AP_WriteSbrGrid(&c0, buffer);
        data += WriteDtdf(c0, buffer);
        data += WriteInvf(c0, buffer);
        data += AP_WriteSbrEnvelope(&c0, buffer, 0);
        data += AP_WriteSbrNoise(&c0, buffer, 0);
        data += WriteHarmonics(c0, buffer);
    } else {
        const AP_SbrCodingState& c1 = sbr->channel[1]->coding;
        const int32_t coupling = sbr->header->couplingFlag ? 1 : 0;
        data += AP_WriteBits(buffer, static_cast<uint32_t>(coupling), 1);
        if (coupling) {
            data += AP_WriteSbrGrid(&c0, buffer);
            data += WriteDtdf(c0, buffer);
            data += WriteDtdf(c1, buffer);
            data += WriteInvf(c0, buffer);
            data += AP_WriteSbrEnvelope(&c0, buffer, 1);
            data += AP_WriteSbrNoise(&c0, buffer, 1);
            data += AP_WriteSbrEnvelope(&c1, buffer, 1);
            data += AP_WriteSbrNoise(&c1, buffer, 1);
        } else {
            data += AP_WriteSbrGrid(&c0, buffer);
            data += AP_WriteSbrGrid(&c1, buffer);
            data += WriteDtdf(c0, buffer);
            data += WriteDtdf(c1, buffer);
            data += WriteInvf(c0, buffer);
            data += WriteInvf(c1, buffer);
            data += AP_WriteSbrEnvelope(&c0, buffer, 0);
            data += AP_WriteSbrEnvelope(&c1, buffer, 0);
            data += AP_WriteSbrNoise(&c0, buffer, 0);
            data += AP_WriteSbrNoise(&c1, buffer, 0);
        }
        data += WriteHarmonics(c0, buffer);
        data += WriteHarmonics(c1, buffer);
    }
    data += AP_WriteSbrExtendedData(sbr, buffer);
    stream->dataBits = data;
    return header + data;
}

}  // namespace

int32_t AP_WriteSbrHeaderFields(const AP_SbrHeader* h, AP_BitBuffer* buffer, int32_t /*integerInput*/)
{
    int32_t bits = 0;
    bits += AP_WriteBits(buffer, static_cast<uint32_t>(h->ampRes), 1);
    bits += AP_WriteBits(buffer, static_cast<uint32_t>(h->startFreq), 4);
    bits += AP_WriteBits(buffer, static_cast<uint32_t>(h->stopFreq), 4);
    bits += AP_WriteBits(buffer, static_cast<uint32_t>(h->crossoverBand), 3);
    bits += AP_WriteBits(buffer, 0, 2);  // bs_reserved
    bits += AP_WriteBits(buffer, static_cast<uint32_t>(h->headerExtra1), 1);
    bits += AP_WriteBits(buffer, static_cast<uint32_t>(h->headerExtra2), 1);
    if (h->headerExtra1) {
        bits += AP_WriteBits(buffer, static_cast<uint32_t>(h->freqScale), 2);
        bits += AP_WriteBits(buffer, static_cast<uint32_t>(h->alterScale), 1);
        bits += AP_WriteBits(buffer, static_cast<uint32_t>(h->noiseBands), 2);
    }
    if (h->headerExtra2) {
        bits += AP_WriteBits(buffer, static_cast<uint32_t>(h->limiterBands), 2);
        bits += AP_WriteBits(buffer, static_cast<uint32_t>(h->limiterGains), 2);
        bits += AP_WriteBits(buffer, static_cast<uint32_t>(h->interpolFreq), 1);
        bits += AP_WriteBits(buffer, static_cast<uint32_t>(h->smoothingMode), 1);
    }
    return bits;
}

int32_t AP_WriteSbrGrid(const AP_SbrCodingState* state, AP_BitBuffer* buffer)
{
    const AP_SbrGrid& g = *state->grid;
    constexpr int32_t w = 2;
    int32_t bits = AP_WriteBits(buffer, static_cast<uint32_t>(g.frameClass), 2);
    switch (g.frameClass) {
    case AP_FIXFIX:
        bits += AP_WriteBits(buffer, static_cast<uint32_t>(AP_BitsNeeded(g.envCount)), 2);
        bits += AP_WriteBits(buffer, static_cast<uint32_t>(state->freqResAll), 1);
        break;
    case AP_FIXVAR:
    case AP_VARFIX:
        bits += AP_WriteBits(buffer,
                             static_cast<uint32_t>(g.frameClass == AP_FIXVAR ? g.varBorder - g.slotCount : g.varBorder),
                             w);
        bits += AP_WriteBits(buffer, static_cast<uint32_t>(g.relCount), 2);
        for (int32_t i = 0; i < g.relCount; ++i)
            bits += AP_WriteBits(buffer, static_cast<uint32_t>((g.relBorders[i] - 2) >> 1), 2);
        bits += AP_WriteBits(buffer, static_cast<uint32_t>(g.pointer), AP_BitsNeeded(g.relCount + 2));
        for (int32_t i = 0; i <= g.relCount; ++i)
            bits += AP_WriteBits(buffer, static_cast<uint32_t>(g.freqRes[i]), 1);
        break;
    default:
        bits += AP_WriteBits(buffer, static_cast<uint32_t>(g.varBorder0), w);
        bits += AP_WriteBits(buffer, static_cast<uint32_t>(g.varBorder1 - g.slotCount), w);
        bits += AP_WriteBits(buffer, static_cast<uint32_t>(g.relCount0), 2);
        bits += AP_WriteBits(buffer, static_cast<uint32_t>(g.relCount1), 2);
        for (int32_t i = 0; i < g.relCount0; ++i)
            bits += AP_WriteBits(buffer, static_cast<uint32_t>((g.relBorders0[i] - 2) >> 1), 2);
        for (int32_t i = 0; i < g.relCount1; ++i)
            bits += AP_WriteBits(buffer, static_cast<uint32_t>((g.relBorders1[i] - 2) >> 1), 2);
        bits += AP_WriteBits(buffer, static_cast<uint32_t>(g.pointer), AP_BitsNeeded(g.relCount0 + g.relCount1 + 2));
        for (int32_t i = 0; i <= g.relCount0 + g.relCount1; ++i)
            bits += AP_WriteBits(buffer, static_cast<uint32_t>(g.freqResVar[i]), 1);
        break;
    }
    return bits;
}

int32_t AP_WriteSbrEnvelope(const AP_SbrCodingState* s, AP_BitBuffer* buffer, int32_t coupling)
{
    const AP_SbrHuffmanSet& h = s->huffman;
    const bool balance = coupling && s->balanceFlag;
    const AP_HuffmanCodebook* const* tables = balance ? h.envBalance : coupling ? h.envLevelCoupled : h.envLevel;
    const int32_t offset = balance ? h.balanceRange : h.levelRange;
    const int32_t startWidth = s->startWidths[balance ? AP_SBR_START_ENV_BAL : AP_SBR_START_ENV];
    int32_t bits = 0;
    for (int32_t e = 0; e < s->envelopeCount; ++e) {
        const int32_t* v = s->envelopeValues[e];
        const int32_t time = s->envelopeDirections[e];
        int32_t j = 0;
        if (!time) {
            bits += AP_WriteBits(buffer, static_cast<uint32_t>(v[0]), startWidth);
            j = 1;
        }
        for (; j < s->bandCounts[e]; ++j)
            bits += WriteCode(buffer, tables[time ? 0 : 1], v[j] + offset);
    }
    return bits;
}

int32_t AP_WriteSbrNoise(const AP_SbrCodingState* s, AP_BitBuffer* buffer, int32_t coupling)
{
    const AP_SbrHuffmanSet& h = s->huffman;
    const bool balance = coupling && s->balanceFlag;
    const AP_HuffmanCodebook* const* tables = balance ? h.noiseBalance : coupling ? h.noiseLevelCoupled : h.noiseLevel;
    const int32_t offset = balance ? 12 : 31;
    const int32_t startWidth = s->startWidths[balance ? AP_SBR_START_NOISE_BAL : AP_SBR_START_NOISE];
    const int32_t floors = s->envelopeCount > 1 ? 2 : 1;
    int32_t bits = 0;
    for (int32_t n = 0; n < floors; ++n) {
        const int32_t* v = s->noiseValues + n * s->noiseBandCount;
        const int32_t time = s->noiseDirections[n];
        int32_t k = 0;
        if (!time) {
            bits += AP_WriteBits(buffer, static_cast<uint32_t>(v[0]), startWidth);
            k = 1;
        }
        for (; k < s->noiseBandCount; ++k)
            bits += WriteCode(buffer, tables[time ? 0 : 1], v[k] + offset);
    }
    return bits;
}

int32_t AP_PsExtensionBytes(AP_SbrEncoder* sbr)
{
    if (!sbr || !sbr->psEncoder)
        return 0;
    int32_t bits = AP_PsEncodeParams(sbr->psEncoder, sbr->bitstreamState->sendHeader);
    // A counting pass leaves the coded bits in place; they are reused.
    if (bits < 0)
        bits = AP_PsGetBits(sbr->psEncoder, nullptr);
    if (bits <= 0)
        return 0;
    return (bits + 9) >> 3;
}

int32_t AP_WriteSbrExtendedData(AP_SbrEncoder* sbr, AP_BitBuffer* buffer)
{
    const int32_t n = AP_PsExtensionBytes(sbr);
    if (n == 0)
        return AP_WriteBits(buffer, 0, 1);
    int32_t bits = AP_WriteBits(buffer, 1, 1);
    if (n < 15) {
        bits += AP_WriteBits(buffer, static_cast<uint32_t>(n), 4);
    } else {
        bits += AP_WriteBits(buffer, 15, 4);
        bits += AP_WriteBits(buffer, static_cast<uint32_t>(n - 15), 8);
    }
    int32_t payload = 0;
    const int32_t held = AP_PsGetBits(sbr->psEncoder, nullptr);
    if (held > 0) {
        payload += AP_WriteBits(buffer, 2, 2);  // bs_extension_id: parametric stereo
        if (buffer)
            AP_PsGetBits(sbr->psEncoder, buffer);
        payload += held;
    }
    const int32_t fill = 8 * n - payload;
    if (fill > 0)
        payload += AP_WriteBits(buffer, 0, fill);
    return bits + payload;
}

int32_t AP_WriteSbrSce(AP_SbrEncoder* sbr, AP_BitStream* stream, int32_t /*integerInput*/)
{
    return Payload(sbr, stream, false);
}

int32_t AP_SbrCpePayload(AP_SbrEncoder* sbr, AP_BitStream* stream, int32_t /*integerInput*/)
{
    return Payload(sbr, stream, true);
}

int32_t AP_WriteSbrCpe(AP_SbrEncoder* sbr, AP_BitStream* stream, int32_t integerInput)
{
    return AP_SbrCpePayload(sbr, stream, integerInput);
}

int32_t AP_CountSbrCpe(AP_SbrEncoder* sbr, AP_BitStream* stream, int32_t integerInput)
{
    AP_BitBuffer* saved = stream->bitBuffer;
    stream->bitBuffer = nullptr;
    const int32_t bits = AP_SbrCpePayload(sbr, stream, integerInput);
    stream->bitBuffer = saved;
    return bits;
}

int32_t AP_BoundSbrPayload(AP_SbrEncoder* sbr, AP_BitStream* stream)
{
    const int32_t limit = AP_SBR_MAX_PAYLOAD_BITS - (stream->sbrCrc ? 10 : 0);
    const bool overflow = stream->bitBuffer && stream->bitBuffer->overflow;
    if (stream->headerBits + stream->dataBits <= limit && !overflow)
        return 0;
    // One fill element carries at most 269 bytes: the payload is dropped and
    // the next frame restarts the delta coding with a header.
    if (stream->bitBuffer)
        AP_ResetBitBuffer(stream->bitBuffer);
    stream->headerBits = 0;
    stream->dataBits = 0;
    sbr->bitstreamState->headerForced = 1;
    sbr->bitstreamState->discardedPayloads += 1;
    return 1;
}
