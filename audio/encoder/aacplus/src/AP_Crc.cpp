// CRC engine over marked regions of a bit buffer: the 16-bit crc_check of
// ADTS (x^16 + x^15 + x^2 + 1, initial 0xFFFF) and the 10-bit
// bs_sbr_crc_bits of SBR (x^10 + x^9 + x^5 + x^4 + x + 1, initial 0).
// Bits enter most significant first; no reflection, no final inversion.
#include <cstdlib>

#include "ap_internal.h"

namespace {

inline void StepBit(AP_Crc* crc, uint32_t bit)
{
    uint32_t t = ((crc->crcRegister & crc->topBit) ? 1u : 0u) ^ bit;
    crc->crcRegister = static_cast<uint16_t>(crc->crcRegister << 1);
    if (t)
        crc->crcRegister ^= crc->polynomial;
}

inline uint32_t RingBit(const AP_BitBuffer* buffer, int32_t position)
{
    return (buffer->words[position >> 4] >> (15 - (position & 15))) & 1u;
}

}  // namespace

AP_Crc* AP_CreateCrc(AP_BitBuffer* buffer, uint16_t polynomial, uint16_t topBit, uint16_t initialValue,
                     int32_t width, int32_t regionCount)
{
    if (width < 1 || width > 16 || regionCount < 1)
        return nullptr;
    auto* crc = static_cast<AP_Crc*>(AP_Calloc(1, sizeof(AP_Crc)));
    if (!crc)
        return nullptr;
    crc->bitBuffer = buffer;
    crc->polynomial = polynomial;
    crc->topBit = topBit;
    crc->initialValue = initialValue;
    crc->crcRegister = initialValue;
    crc->width = width;
    crc->resultMask = static_cast<uint16_t>(0xFFFFu >> (16 - width));
    crc->regionCount = regionCount;
    crc->regions = static_cast<AP_CrcRegion*>(AP_Calloc(static_cast<size_t>(regionCount), sizeof(AP_CrcRegion)));
    if (!crc->regions) {
        AP_DestroyCrc(&crc);
        return nullptr;
    }
    if (width == 16 && topBit == 0x8000) {
        crc->table = static_cast<uint16_t*>(AP_Calloc(256, sizeof(uint16_t)));
        if (!crc->table) {
            AP_DestroyCrc(&crc);
            return nullptr;
        }
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t r = i << 8;
            for (int k = 0; k < 8; ++k)
                r = (r & 0x8000u) ? ((r << 1) ^ polynomial) : (r << 1);
            crc->table[i] = static_cast<uint16_t>(r);
        }
    }
    AP_CrcReset(crc);
    return crc;
}

void AP_DestroyCrc(AP_Crc** slot)
{
    if (!slot || !*slot)
        return;
    AP_Crc* crc = *slot;
    std::free(crc->table);
    std::free(crc->regions);
    std::free(crc);
    *slot = nullptr;
}

void AP_CrcReset(AP_Crc* crc)
{
    crc->crcRegister = crc->initialValue;
    for (int32_t i = 0; i < crc->regionCount; ++i)
        crc->regions[i].start = AP_CRC_REGION_FREE;
}

int32_t AP_CrcNextRegion(const AP_Crc* crc)
{
    int32_t next = 0;
    for (int32_t i = 0; i < crc->regionCount; ++i)
        if (crc->regions[i].start != AP_CRC_REGION_FREE)
            next = i + 1;
    return next;
}

namespace {

int32_t Begin(AP_Crc* crc, int32_t index, int32_t limit, int32_t pad)
{
    if (index < 0 || index >= crc->regionCount)
        return -1;
    AP_CrcRegion& region = crc->regions[index];
    region.start = AP_WritePosition(crc->bitBuffer);
    region.end = AP_CRC_REGION_FREE;
    region.limit = (limit == AP_CRC_NO_LIMIT && !pad) ? AP_CRC_NO_LIMIT : (limit < 0 ? 0 : limit);
    region.padToLimit = pad;
    return region.start;
}

}  // namespace

int32_t AP_CrcBeginRegion(AP_Crc* crc, int32_t index, int32_t limit)
{
    return Begin(crc, index, limit, 0);
}

int32_t AP_CrcBeginPaddedRegion(AP_Crc* crc, int32_t index, int32_t limit)
{
    return Begin(crc, index, limit, 1);
}

void AP_CrcEndRegion(AP_Crc* crc, int32_t index)
{
    if (index < 0 || index >= crc->regionCount)
        return;
    AP_CrcRegion& region = crc->regions[index];
    if (region.start != AP_CRC_REGION_FREE && region.end == AP_CRC_REGION_FREE)
        region.end = AP_WritePosition(crc->bitBuffer);
}

void AP_CrcReserve(AP_Crc* crc)
{
    AP_BitBuffer* buffer = crc->bitBuffer;
    int32_t id = -128;
    for (int32_t i = 0; i < buffer->markerCount; ++i) {
        int32_t used = buffer->markers[i]->markerId;
        if (used < 0)
            id = (used > id ? used : id) + 1;
    }
    AP_WriteMarkedBits(buffer, id, 0, crc->width);
    crc->fieldMarker = id;
}

void AP_CrcCompute(AP_Crc* crc)
{
    AP_BitBuffer* buffer = crc->bitBuffer;
    AP_FlushPartialWord(buffer);
    const int32_t ringBits = buffer->wordCount * 16;
    for (int32_t i = 0; i < crc->regionCount; ++i) {
        AP_CrcRegion& region = crc->regions[i];
        if (region.start == AP_CRC_REGION_FREE)
            continue;
        int32_t end = region.end == AP_CRC_REGION_FREE ? AP_WritePosition(buffer) : region.end;
        int32_t length = end - region.start;
        if (length < 0)
            length += ringBits;
        int32_t padding = 0;
        if (region.limit != AP_CRC_NO_LIMIT) {
            if (region.limit < length)
                length = region.limit;
            else if (region.padToLimit)
                padding = region.limit - length;
        }
        int32_t position = region.start;
        while (length > 0) {
            if (crc->table && (position & 7) == 0 && length >= 8) {
                uint32_t byte = (buffer->words[position >> 4] >> (8 - (position & 8))) & 0xFFu;
                crc->crcRegister = static_cast<uint16_t>((crc->crcRegister << 8) ^
                                                         crc->table[((crc->crcRegister >> 8) ^ byte) & 0xFFu]);
                position += 8;
                length -= 8;
            } else {
                StepBit(crc, RingBit(buffer, position));
                position += 1;
                length -= 1;
            }
            if (position >= ringBits)
                position -= ringBits;
        }
        for (; padding > 0; --padding)
            StepBit(crc, 0);
        region.start = AP_CRC_REGION_FREE;
    }
}

void AP_CrcFinish(AP_Crc* crc)
{
    AP_CrcCompute(crc);
    AP_PatchMarkedBits(crc->bitBuffer, crc->fieldMarker, crc->crcRegister & crc->resultMask);
}
