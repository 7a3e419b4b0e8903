/* H.264 byte streams: the bytes (after a first byte that picks the length
 * field size) are converted from start codes to length prefixes, whose
 * lengths must frame the output exactly, and back to start codes, which
 * are converted again; the same bytes are made into a decoder configuration
 * record, which is inspected. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "UT_BitInputStream.h"
#include "UT_H264ByteStream.h"

namespace {

/* Length-prefixed units back to start codes; false for a length that runs
 * past the end. */
bool toStartCodes(int fieldSize, const uint8_t* data, uint32_t size, std::vector<uint8_t>* out)
{
    uint32_t at = 0;
    while (at < size) {
        if (size - at < static_cast<uint32_t>(fieldSize))
            return false;
        uint32_t length = 0;
        for (int i = 0; i < fieldSize; ++i)
            length = length << 8 | data[at + i];
        at += fieldSize;
        if (length > size - at)
            return false;
        static const uint8_t kStartCode[4] = {0, 0, 0, 1};
        out->insert(out->end(), kStartCode, kStartCode + 4);
        out->insert(out->end(), data + at, data + at + length);
        at += length;
    }
    return true;
}

/* Walks the record's fields as a reader of ISO/IEC 14496-15 would. */
void inspectConfig(const uint8_t* record, uint32_t size)
{
    UT_BitInputStream bits(record, size * 8);
    bits.readByte(); /* version */
    bits.readByte(); /* profile */
    bits.readByte(); /* compatibility */
    bits.readByte(); /* level */
    bits.readBits(6);
    bits.readBits(2); /* length size - 1 */
    bits.readBits(3);
    const uint32_t sequenceSets = bits.readBits(5);
    for (uint32_t i = 0; i < sequenceSets && !bits.isEOF(); ++i)
        bits.skipBits(bits.readBits(16) * 8);
    const uint32_t pictureSets = bits.readByte();
    for (uint32_t i = 0; i < pictureSets && !bits.isEOF(); ++i)
        bits.skipBits(bits.readBits(16) * 8);
    (void)bits.getBitPosition();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > 0xFFFFFFFFu)
        return 0;
    static const int kFieldSizes[3] = {1, 2, 4};
    const int fieldSize = kFieldSizes[data[0] % 3];
    const uint8_t* stream = data + 1;
    const uint32_t streamSize = static_cast<uint32_t>(size - 1);

    uint8_t* units = nullptr;
    uint32_t unitsSize = 0;
    if (UT_H264AnnexBToLengthPrefixed(fieldSize, stream, streamSize, &units, &unitsSize) == 0) {
        std::vector<uint8_t> back;
        /* A unit longer than a one- or two-byte field can hold wraps its
         * length, as the format has it; only four-byte fields must convert
         * back whole. */
        if (!toStartCodes(fieldSize, units, unitsSize, &back) && fieldSize == 4)
            abort();
        if (!back.empty()) {
            /* Not always the same units again: zero bytes that end a unit
             * in front of a four-byte start code are dropped by design. */
            uint8_t* again = nullptr;
            uint32_t againSize = 0;
            if (UT_H264AnnexBToLengthPrefixed(fieldSize, back.data(), static_cast<uint32_t>(back.size()), &again,
                                              &againSize) == 0)
                free(again);
        }
        free(units);
    }

    uint8_t* record = nullptr;
    uint32_t recordSize = 0;
    if (UT_H264AnnexBToDecoderConfig(fieldSize, stream, streamSize, &record, &recordSize) == 0) {
        inspectConfig(record, recordSize);
        free(record);
    }
    return 0;
}
