// LATM AudioMuxElement (one program, one layer, one sub-frame) with the
// StreamMuxConfig repeated in band, and the LOAS AudioSyncStream sync layer,
// of ISO/IEC 14496-3.
#include <cstdlib>

#include "ap_internal.h"

namespace {

// Bytes of the escaped otherDataLenBits: the value's significant bytes.
int32_t OtherDataLenBytes(uint32_t value)
{
    int32_t bytes = 0;
    for (; value != 0; value >>= 8)
        ++bytes;
    return bytes;
}

}  // namespace

int32_t AP_CreateLatmWriter(AP_LatmWriter** slot, int32_t latmConfigOutOfBand, int32_t /*sbrSignalling*/,
                            int32_t numPrograms, int32_t loas)
{
    if (!slot || numPrograms != 1)
        return 1;
    auto* writer = static_cast<AP_LatmWriter*>(AP_Calloc(1, sizeof(AP_LatmWriter)));
    if (!writer)
        return 1;
    *slot = writer;
    writer->numSubFrames = 1;
    writer->numProgram = 1;
    writer->numLayer = 1;
    writer->loas = loas ? 1 : 0;
    writer->latmConfigOutOfBand = latmConfigOutOfBand ? 1 : 0;
    writer->bitBuffer = AP_CreateBitBuffer(AP_LATM_BUFFER_BITS);
    if (!writer->bitBuffer)
        return 1;
    writer->counter = AP_CounterCreate();
    return writer->counter ? 0 : 1;
}

void AP_DestroyLatmWriter(AP_LatmWriter** slot)
{
    if (!slot || !*slot)
        return;
    AP_LatmWriter* writer = *slot;
    AP_DestroyBitBuffer(&writer->bitBuffer);
    AP_CounterDestroy(&writer->counter);
    std::free(writer);
    *slot = nullptr;
}

int32_t AP_LatmConfigBits(const AP_LatmWriter* writer)
{
    int32_t bits = (writer->loas && writer->subFrameCounter == 0) ? 24 : 0;
    if (!writer->latmConfigOutOfBand) {
        bits += 1;  // useSameStreamMux
        if (AP_CounterIsDue(writer->counter)) {
            bits += AP_AscHeaderBits(writer->sampleRate, writer->outputSampleRate, writer->objectType) + 31;
            bits += 9 * OtherDataLenBytes(static_cast<uint32_t>(writer->otherDataBytes));
            bits += 1;
        }
    }
    bits += 8 * writer->otherDataBytes;
    return (bits + 7) & ~7;
}

int32_t AP_LatmLengthBits(const AP_LatmWriter* writer, int32_t payloadBits)
{
    switch (writer->frameLengthType) {
    case 0: return payloadBits == 0 ? 0 : 8 * (payloadBits / 2040 + 1);
    case 1: case 4: case 6: return 2;
    default: return 0;
    }
}

int32_t AP_WritePayloadLengthInfo(AP_LatmWriter* writer, AP_BitBuffer* payload)
{
    switch (writer->frameLengthType) {
    case 0: {
        writer->payloadBits = AP_GetBitCount(payload);
        if (writer->payloadBits % 8 != 0)
            return 1;
        int32_t bytes = writer->payloadBits / 8;
        for (; bytes >= 255; bytes -= 255)
            AP_WriteBits(writer->bitBuffer, 255, 8);
        AP_WriteBits(writer->bitBuffer, bytes, 8);
        return 0;
    }
    case 1: case 4: case 6: return 0;
    default: return 1;
    }
}

int32_t AP_WritePayloadMux(AP_LatmWriter* writer, AP_BitBuffer* payload)
{
    switch (writer->frameLengthType) {
    case 0:
        AP_CopyBits(writer->bitBuffer, payload, writer->payloadBits);
        return 0;
    case 1: case 4: case 6:
        AP_ByteAlign(payload);
        AP_CopyBits(writer->bitBuffer, payload, AP_GetBitCount(payload));
        return 0;
    default: return 1;
    }
}

int32_t AP_WriteAudioMuxElement(AP_LatmWriter* writer, AP_BitBuffer* payload, int32_t due)
{
    AP_BitBuffer* out = writer->bitBuffer;
    if (!writer->latmConfigOutOfBand) {
        if (due) {
            AP_WriteBits(out, 0, 1);  // useSameStreamMux
            AP_WriteBits(out, 0, 1);  // audioMuxVersion
            AP_WriteBits(out, 1, 1);  // allStreamsSameTimeFraming
            AP_WriteBits(out, writer->numSubFrames - 1, 6);
            AP_WriteBits(out, writer->numProgram - 1, 4);
            AP_WriteBits(out, writer->numLayer - 1, 3);
            if (AP_WriteAscHeader(writer->sampleRate, writer->outputSampleRate, writer->channelCount,
                                  writer->objectType, out) != nullptr)
                return 1;
            AP_WriteBits(out, 0, 3);  // GASpecificConfig: frameLengthFlag, dependsOnCoreCoder, extensionFlag
            AP_WriteBits(out, writer->frameLengthType, 3);
            AP_WriteMarkedBits(out, AP_LATM_FULLNESS_MARK, 0, 8);  // latmBufferFullness
            uint32_t other = static_cast<uint32_t>(writer->otherDataBytes);
            AP_WriteBits(out, other != 0 ? 1 : 0, 1);  // otherDataPresent
            if (other != 0) {
                // otherDataLenBits in the escaped form: one otherDataLenEsc bit
                // and 8 bits per byte, most significant byte first.
                for (int32_t k = OtherDataLenBytes(other) - 1; k >= 0; --k) {
                    AP_WriteBits(out, k > 0 ? 1 : 0, 1);
                    AP_WriteBits(out, (other >> (8 * k)) & 0xFFu, 8);
                }
            }
            AP_WriteBits(out, 0, 1);  // crcCheckPresent
        } else {
            AP_WriteBits(out, 1, 1);  // useSameStreamMux
        }
    }
    if (AP_WritePayloadLengthInfo(writer, payload) != 0)
        return 1;
    if (AP_WritePayloadMux(writer, payload) != 0)
        return 1;
    for (int32_t i = 0; i < writer->otherDataBytes; ++i)
        AP_WriteBits(out, 0, 8);
    return 0;
}

namespace {

// A failed frame leaves nothing behind, so the writer's buffer again holds
// only the next frame.
int32_t DiscardFrame(AP_BitBuffer* out)
{
    while (AP_GetBitCount(out) > 0) {
        int32_t n = AP_GetBitCount(out);
        AP_ReadBits(out, n < 16 ? n : 16);
    }
    return 1;
}

}  // namespace

int32_t AP_WriteLatmFrame(AP_LatmWriter* writer, AP_BitBuffer* payload, int32_t fill, uint8_t* output,
                          int32_t outputCapacity, int32_t* outputLength, int32_t /*fullChannelCount*/)
{
    AP_BitBuffer* out = writer->bitBuffer;
    *outputLength = 0;
    const bool syncLayer = writer->loas && writer->subFrameCounter == 0;
    if (syncLayer) {
        AP_WriteBits(out, 0x2B7, 11);  // syncword
        AP_WriteMarkedBits(out, AP_LATM_LENGTH_MARK, 0, 13);
    }
    const int32_t start = AP_GetBitCount(out);
    const int32_t due = AP_CounterIsDue(writer->counter);
    if (AP_WriteAudioMuxElement(writer, payload, due) != 0)
        return DiscardFrame(out);
    AP_ByteAlign(out);
    const int32_t length = AP_GetBitCount(out) / 8;

    if (due && !writer->latmConfigOutOfBand) {
        uint32_t fullness = static_cast<uint32_t>(fill - 8 * length) /
                            (32u * static_cast<uint32_t>(writer->channelCount > 0 ? writer->channelCount : 1));
        AP_PatchMarkedBits(out, AP_LATM_FULLNESS_MARK, fullness & 0xFFu);
    }
    if (syncLayer) {
        const int32_t muxBytes = (AP_GetBitCount(out) - start) / 8;
        if (muxBytes > 0x1FFF)  // audioMuxLengthBytes has 13 bits
            return DiscardFrame(out);
        AP_PatchMarkedBits(out, AP_LATM_LENGTH_MARK, static_cast<uint32_t>(muxBytes));
    }
    if (length > outputCapacity)
        return DiscardFrame(out);
    AP_ReadBytes(out, output, length);
    *outputLength = length;
    AP_CounterStep(writer->counter);
    writer->subFrameCounter = (writer->subFrameCounter + 1) % writer->numSubFrames;
    return 0;
}
