// Mirrored multichannel ring buffer, the per-element SBR payload stream, and
// strided copy/scale/fill helpers on 32-bit cells.
#include <cstdlib>
#include <cstring>

#include "ap_internal.h"

int32_t AP_RingBufferCreate(AP_RingBuffer* ring, int32_t positions, int32_t channels)
{
    if (positions <= 0 || channels <= 0)
        return 1;
    ring->cells = static_cast<float*>(AP_Calloc(static_cast<size_t>(positions) * channels, sizeof(float)));
    if (!ring->cells)
        return 1;
    ring->channels = channels;
    return 0;
}

int32_t AP_RingBufferInit(AP_RingBuffer* ring, int32_t size, int32_t mirror, int32_t writePosition)
{
    ring->size = size;
    ring->mirror = mirror;
    ring->writePosition = writePosition;
    ring->readPosition = 0;
    return 0;
}

namespace {

// Writes count (at most size) positions of one channel from position w on,
// wrapping once.
void WriteChannel(AP_RingBuffer* ring, const float* input, int32_t stride, float factor, int32_t count,
                  int32_t channel, int32_t w, int32_t k)
{
    const int32_t ch = ring->channels;
    float* cells = ring->cells + channel;
    if (input)
        AP_CopyOrScaleStrided(factor, input, stride, cells + static_cast<ptrdiff_t>(w) * ch, ch, k);
    else
        AP_FillStrided(0.0f, cells + static_cast<ptrdiff_t>(w) * ch, ch, k);
    if (k < count) {
        if (input)
            AP_CopyOrScaleStrided(factor, input + static_cast<ptrdiff_t>(k) * stride, stride, cells, ch, count - k);
        else
            AP_FillStrided(0.0f, cells, ch, count - k);
    }
}

}  // namespace

void AP_RingBufferWrite(AP_RingBuffer* ring, const float* first, const float* second, int32_t inputStride,
                        float factor, int32_t count)
{
    // A write longer than the ring goes in pieces of at most one ring.
    while (count > 0) {
        const int32_t c = count < ring->size ? count : ring->size;
        const int32_t w = ring->writePosition;
        const int32_t k = (ring->size - w) < c ? (ring->size - w) : c;
        const int32_t ch = ring->channels;
        WriteChannel(ring, first, inputStride, factor, c, 0, w, k);
        if (ch == 2)
            WriteChannel(ring, second, inputStride, factor, c, 1, w, k);
        if (k < c) {
            int32_t wrapped = c - k;
            if (wrapped > ring->mirror)
                wrapped = ring->mirror;
            std::memcpy(ring->cells + static_cast<ptrdiff_t>(ring->size) * ch, ring->cells,
                        static_cast<size_t>(wrapped) * ch * sizeof(float));
        }
        if (w < ring->mirror)
            std::memcpy(ring->cells + static_cast<ptrdiff_t>(ring->size + w) * ch,
                        ring->cells + static_cast<ptrdiff_t>(w) * ch,
                        static_cast<size_t>(ring->mirror - w) * ch * sizeof(float));
        ring->writePosition = (w + c) % ring->size;
        if (first)
            first += static_cast<ptrdiff_t>(c) * inputStride;
        if (second)
            second += static_cast<ptrdiff_t>(c) * inputStride;
        count -= c;
    }
}

float* AP_RingBufferSlot(AP_RingBuffer* ring, int32_t offset, int32_t channel)
{
    int32_t position = (ring->readPosition + offset) % ring->size;
    return ring->cells + static_cast<ptrdiff_t>(position) * ring->channels + channel;
}

int32_t AP_RingBufferAdvance(AP_RingBuffer* ring, int32_t n)
{
    ring->readPosition = (ring->readPosition + n) % ring->size;
    return 0;
}

AP_BitStream* AP_CreateBitStream(int32_t sizeBits)
{
    auto* stream = static_cast<AP_BitStream*>(AP_CallocAligned(sizeof(AP_BitStream)));
    if (!stream)
        return nullptr;
    stream->bitBuffer = AP_CreateBitBuffer(sizeBits);
    if (!stream->bitBuffer) {
        AP_FreeAligned(stream);
        return nullptr;
    }
    return stream;
}

void AP_DestroyBitStream(AP_BitStream** slot)
{
    if (!slot || !*slot)
        return;
    AP_DestroyBitBuffer(&(*slot)->bitBuffer);
    AP_FreeAligned(*slot);
    *slot = nullptr;
}

void AP_DestroyBitStreamWrap(AP_BitStream** slot)
{
    AP_DestroyBitStream(slot);
}

void AP_CopyStrided(const float* source, int32_t sourceStride, float* destination, int32_t destinationStride,
                    int32_t n)
{
    // Cells are copied as bit patterns, not as float values.
    for (int32_t i = 0; i < n; ++i)
        std::memcpy(destination + static_cast<ptrdiff_t>(i) * destinationStride,
                    source + static_cast<ptrdiff_t>(i) * sourceStride, sizeof(float));
}

void AP_ScaleStrided(float factor, const float* source, int32_t sourceStride, float* destination,
                     int32_t destinationStride, int32_t n)
{
    for (int32_t i = 0; i < n; ++i)
        destination[static_cast<ptrdiff_t>(i) * destinationStride] =
            source[static_cast<ptrdiff_t>(i) * sourceStride] * factor;
}

void AP_FillStrided(float value, float* destination, int32_t stride, int32_t n)
{
    for (int32_t i = 0; i < n; ++i)
        destination[static_cast<ptrdiff_t>(i) * stride] = value;
}

void AP_CopyOrScaleStrided(float factor, const float* source, int32_t sourceStride, float* destination,
                           int32_t destinationStride, int32_t n)
{
    if (factor == 1.0f)
        AP_CopyStrided(source, sourceStride, destination, destinationStride, n);
    else
        AP_ScaleStrided(factor, source, sourceStride, destination, destinationStride, n);
}

int32_t AP_BitsNeeded(int32_t n)
{
    int32_t bits = 0;
    for (uint32_t v = n > 1 ? static_cast<uint32_t>(n - 1) : 0u; v != 0; v >>= 1)
        ++bits;
    return bits;
}
