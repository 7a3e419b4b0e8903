#include "AacBitstream.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "OS_Log.h"

namespace {

constexpr const char* kModule = "audio/encoder/aac/src/aac_bitstream";

constexpr int kIdSce = 0;
constexpr int kIdCpe = 1;
constexpr int kIdDse = 4;
constexpr int kIdFil = 6;
constexpr int kIdEnd = 7;
constexpr int kEightShort = 2;

}  // namespace

AacBitstream::AacBitstream() : tables_(AacHuffmanTables::instance()) {}

void AacBitstream::setElement(int channels, int32_t, AudioCoderParams* params)
{
    channels_ = channels;
    params_ = params;
}

void AacBitstream::attachOutput(uint8_t* bytes)
{
    // The caller's buffer holds whole words (four bytes per input value).
    writer_.attach(reinterpret_cast<uint32_t*>(bytes));
}

void AacBitstream::clearMidSide()
{
    std::memset(msFlags_, 0, sizeof msFlags_);
}

int AacBitstream::msMaskPresent(int bands) const
{
    int on = 0;
    for (int b = 0; b < bands; ++b)
        on += msFlags_[b];
    if (on == 0)
        return 0;
    return on == bands ? 2 : 1;
}

void AacBitstream::put(uint32_t value, int n)
{
    bits_ += n;
    if (writing_)
        writer_.putBits(value, n);
}

void AacBitstream::writeIcsInfo(int windowSequence, int windowShape, int bands, const int* groupLengths, int groups)
{
    put(0, 1);  // ics_reserved_bit
    put(static_cast<uint32_t>(windowSequence), 2);
    put(static_cast<uint32_t>(windowShape), 1);
    if (windowSequence == kEightShort) {
        put(static_cast<uint32_t>(bands / groups), 4);
        // scale_factor_grouping: bit for window w + 1 joining window w's group.
        uint32_t grouping = 0;
        int window = 0;
        for (int g = 0; g < groups; ++g) {
            for (int i = 0; i < groupLengths[g]; ++i, ++window) {
                if (window == 0)
                    continue;
                grouping = (grouping << 1) | (i > 0 ? 1u : 0u);
            }
        }
        put(grouping, 7);
    } else {
        put(static_cast<uint32_t>(bands), 6);
        put(0, 1);  // predictor_data_present
    }
}

void AacBitstream::writeChannel(int channel, bool commonWindow, int windowSequence, int windowShape, int bands,
                                const int* groupLengths, int groups, const uint8_t* books, const int16_t* values,
                                const int32_t* quantized, const int16_t* bandStart, const int16_t* bandEnd)
{
    const bool isShort = windowSequence == kEightShort;
    int globalGain = 85;
    for (int b = 0; b < bands; ++b) {
        if (books[b] != 0 && books[b] < kAacNoiseBook) {
            globalGain = values[b];
            break;
        }
    }
    put(static_cast<uint32_t>(globalGain), 8);
    if (!commonWindow)
        writeIcsInfo(windowSequence, windowShape, bands, groupLengths, groups);

    if (bands > 0) {
        // section_data: runs of one codebook inside each group.
        const int perGroup = bands / groups;
        const int lengthBits = isShort ? 3 : 5;
        const int escape = (1 << lengthBits) - 1;
        for (int g = 0; g < groups; ++g) {
            int b = g * perGroup;
            const int end = b + perGroup;
            while (b < end) {
                int run = 1;
                while (b + run < end && books[b + run] == books[b])
                    ++run;
                put(books[b], 4);
                int rest = run;
                while (rest >= escape) {
                    put(static_cast<uint32_t>(escape), lengthBits);
                    rest -= escape;
                }
                put(static_cast<uint32_t>(rest), lengthBits);
                b += run;
            }
        }
        // scale_factor_data.
        int scale = globalGain;
        int noise = globalGain - 90;
        int position = 0;
        bool firstNoise = true;
        for (int b = 0; b < bands; ++b) {
            const int book = books[b];
            if (book == 0)
                continue;
            int difference;
            if (book == kAacNoiseBook) {
                if (firstNoise) {
                    firstNoise = false;
                    const int code = std::clamp(values[b] - noise + 256, 0, 511);
                    put(static_cast<uint32_t>(code), 9);
                    noise = values[b];
                    continue;
                }
                difference = std::clamp(values[b] - noise, -60, 60);
                noise += difference;
            } else if (book == kAacIntensityBook || book == kAacIntensityOutOfPhaseBook) {
                difference = std::clamp(values[b] - position, -60, 60);
                position += difference;
            } else {
                difference = std::clamp(values[b] - scale, -60, 60);
                scale += difference;
            }
            const AacCode& code = tables_.scaleFactor(difference);
            put(code.code, code.length);
        }
    }

    put(0, 1);  // pulse_data_present
    const AacTnsData& tns = tns_[channel];
    put(tns.present ? 1u : 0u, 1);
    if (tns.present) {
        const int windows = isShort ? 8 : 1;
        for (int w = 0; w < windows; ++w) {
            const AacTnsWindow& t = tns.window[w];
            put(static_cast<uint32_t>(t.nFilt), isShort ? 1 : 2);
            if (t.nFilt == 0)
                continue;
            put(static_cast<uint32_t>(t.coefRes), 1);
            put(static_cast<uint32_t>(t.length), isShort ? 4 : 6);
            put(static_cast<uint32_t>(t.order), isShort ? 3 : 5);
            if (t.order == 0)
                continue;
            put(static_cast<uint32_t>(t.direction), 1);
            put(static_cast<uint32_t>(t.coefCompress), 1);
            const int coefBits = t.coefRes + 3 - t.coefCompress;
            for (int i = 0; i < t.order; ++i)
                put(static_cast<uint32_t>(t.coef[i]) & ((1u << coefBits) - 1), coefBits);
        }
    }
    put(0, 1);  // gain_control_data_present

    // spectral_data.
    for (int b = 0; b < bands; ++b) {
        const int book = books[b];
        if (book == 0 || book >= kAacNoiseBook)
            continue;
        const int dim = AacHuffmanTables::dimension(book);
        for (int i = bandStart[b]; i < bandEnd[b]; i += dim) {
            const AacCode& code = tables_.tuple(book, quantized + i);
            put(code.code, code.length);
            if (book != 11)
                continue;
            for (int d = 0; d < dim; ++d) {
                const int32_t m = std::min<int32_t>(std::abs(quantized[i + d]), 8191);
                if (m < 16)
                    continue;
                int n = 0;
                while (m >= (1 << (n + 5)))
                    ++n;
                // escape_prefix: n ones and a zero; escape_word: n + 4 bits.
                put(((1u << n) - 1) << 1, n + 1);
                put(static_cast<uint32_t>(m - (1 << (n + 4))), n + 4);
            }
        }
    }
}

int AacBitstream::writeRawDataBlock(int windowSequence, int windowShape, int bands, const int* groupLengths,
                                    int groups, const uint8_t* const* codebooks, const int16_t* const* values,
                                    const int32_t* const* quantized, const int16_t* bandStart,
                                    const int16_t* bandEnd, AudioBitWriter* sbr)
{
    bits_ = 0;
    if (writing_)
        writer_.reset();
    if (channels_ == 1) {
        put(kIdSce, 3);
        put(0, 4);
        writeChannel(0, false, windowSequence, windowShape, bands, groupLengths, groups, codebooks[0], values[0],
                     quantized[0], bandStart, bandEnd);
    } else {
        put(kIdCpe, 3);
        put(0, 4);
        put(1, 1);  // common_window
        writeIcsInfo(windowSequence, windowShape, bands, groupLengths, groups);
        const int present = msMaskPresent(bands);
        put(static_cast<uint32_t>(present), 2);
        if (present == 1) {
            for (int b = 0; b < bands; ++b)
                put(msFlags_[b], 1);
        }
        for (int c = 0; c < 2; ++c)
            writeChannel(c, true, windowSequence, windowShape, bands, groupLengths, groups, codebooks[c], values[c],
                         quantized[c], bandStart, bandEnd);
    }
    if (!writing_)
        return (bits_ + 3 + 7) & ~7;
    return writeTail(bits_, sbr);
}

int AacBitstream::writeTail(int bitsSoFar, AudioBitWriter* sbr)
{
    bits_ = bitsSoFar;
    if (params_ && params_->aac.aacConstantRate)
        writeStuffing();
    if (params_ && (params_->aac.aacConstantRate || params_->aac.useSbr))
        writeFill(sbr);
    put(kIdEnd, 3);
    if (bits_ % 8)
        put(0, 8 - bits_ % 8);
    writer_.flush();
    ++blockCount_;
    return bits_;
}

void AacBitstream::writeStuffing()
{
    // 16-bit arithmetic as the element sizes need no more.
    int16_t d = static_cast<int16_t>(params_->frameBitsMean - bits_ - 3);
    if (d < 16)
        return;
    d = static_cast<int16_t>(d < 2048 ? d - 16 : d - 24);
    put(kIdDse, 3);
    put(0, 4);  // element_instance_tag
    put(0, 1);  // data_byte_align_flag
    int n = d / 8;
    if (n > 510)
        n = 510;
    if (n >= 255) {
        put(255, 8);
        put(static_cast<uint32_t>(n - 255), 8);
    } else {
        put(static_cast<uint32_t>(n), 8);
    }
    for (int i = 0; i < n; ++i)
        put(0x24, 8);
}

void AacBitstream::writeFill(AudioBitWriter* sbr)
{
    if (params_->aac.useSbr) {
        if (!sbr) {
            OS_LogWarning("VZ", kModule, __LINE__, "AAC::fill_element SBR on and NULL stream");
            return;
        }
        // The SBR writer's words hold its bits in memory byte order once flushed.
        const int sbrBits = sbr->bitCount();
        sbr->flush();
        put(kIdFil, 3);
        bits_ += sbrBits;
        if (writing_)
            writer_.putBuffer(sbr->buffer(), sbrBits);
        return;
    }
    const int gap = params_->frameBitsMean - bits_;
    if (gap <= 10)
        return;
    put(kIdFil, 3);
    if (gap == 18) {
        put(1, 4);
        put(0x50, 8);
    } else {
        put(0, 4);
    }
}
