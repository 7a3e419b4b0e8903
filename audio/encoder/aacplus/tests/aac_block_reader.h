// Test-side reader of AAC raw data blocks (ISO/IEC 14496-3 syntax): spectral
// codewords by table matching, escapes, and whole SCE/CPE elements with
// their sections, scale factors, TNS and spectral data. An oracle of the
// writers' layout shared by the HE-AAC library's and the own coder's tests.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "ap_aac_shared.h"
#include "bit_reader.h"

// Decodes one codeword of a book by matching the table.
inline int DecodeIndex(BitReader& r, int book)
{
    uint32_t code = 0;
    for (int len = 1; len <= 19; ++len) {
        code = (code << 1) | r.Read(1);
        for (int i = 0; i < AP_SPECTRUM_SIZES[book - 1]; ++i)
            if (AP_SPECTRUM_LENGTHS[book - 1][i] == len && AP_SPECTRUM_CODES[book - 1][i] == code)
                return i;
    }
    return -1;
}

inline int DecodeEscape(BitReader& r)
{
    int n = 0;
    while (r.Read(1))
        ++n;
    return (1 << (n + 4)) + static_cast<int>(r.Read(n + 4));
}

inline std::vector<int32_t> DecodeBand(BitReader& r, int book, int width)
{
    std::vector<int32_t> v;
    const bool unsignedBook = book == 3 || book == 4 || book >= 7;
    const int dim = book <= 4 ? 4 : 2;
    while (static_cast<int>(v.size()) < width) {
        int index = DecodeIndex(r, book);
        std::vector<int32_t> t(dim);
        if (book <= 2) {
            t = {index / 27 - 1, index / 9 % 3 - 1, index / 3 % 3 - 1, index % 3 - 1};
        } else if (book <= 4) {
            t = {index / 27, index / 9 % 3, index / 3 % 3, index % 3};
        } else if (book <= 6) {
            t = {index / 9 - 4, index % 9 - 4};
        } else {
            const int mod = book <= 8 ? 8 : book <= 10 ? 13 : 17;
            t = {index / mod, index % mod};
        }
        if (unsignedBook)
            for (auto& x : t)
                if (x != 0 && r.Read(1))
                    x = -x;
        if (book == 11)
            for (auto& x : t)
                if (std::abs(x) == 16)
                    x = x < 0 ? -DecodeEscape(r) : DecodeEscape(r);
        v.insert(v.end(), t.begin(), t.end());
    }
    return v;
}

// Scale-factor difference of the next codeword (-60..60), -1000 on no match.
inline int DecodeScaleFactor(BitReader& r)
{
    uint32_t code = 0;
    for (int len = 1; len <= 19; ++len) {
        code = (code << 1) | r.Read(1);
        for (int i = 0; i < 121; ++i)
            if (AP_SCF_LENGTHS[i] == len && AP_SCF_CODES[i] == code)
                return i - 60;
    }
    return -1000;
}

struct ReadChannel {
    int globalGain = 0;
    std::vector<int> books;    // per band (group-major)
    std::vector<int> values;   // scale factor, noise energy or intensity position
    std::vector<int32_t> q;    // 1024 values in the block's coded order
    bool tns = false;
};

struct ReadBlock {
    bool ok = false;
    int elementId = -1;
    int windowSequence = 0;
    int maxSfb = 0;
    int groups = 1;
    std::vector<int> groupLengths;
    int msMaskPresent = 0;
    std::vector<int> msUsed;
    std::vector<ReadChannel> channels;
    // Fill elements: the count field (4 bits) and the bytes it covers.
    std::vector<int> fillCountFields;
    std::vector<std::vector<uint8_t>> fills;
    size_t bits = 0;  // up to and including END
};

// Parses one raw_data_block holding one SCE or CPE (then optional DSE/FIL)
// and END. longOffsets / shortOffsets: the swb_offset tables of the rate
// (count + 1 values).
inline ReadBlock ReadRawDataBlock(const std::vector<uint8_t>& bytes, const std::vector<int>& longOffsets,
                                  const std::vector<int>& shortOffsets)
{
    ReadBlock blk;
    BitReader r(bytes);
    auto icsInfo = [&]() {
        r.Read(1);
        blk.windowSequence = static_cast<int>(r.Read(2));
        r.Read(1);
        blk.groupLengths.assign(1, 1);
        if (blk.windowSequence == 2) {
            blk.maxSfb = static_cast<int>(r.Read(4));
            const uint32_t grouping = r.Read(7);
            blk.groupLengths.assign(1, 1);
            for (int w = 0; w < 7; ++w) {
                if (grouping & (1u << (6 - w)))
                    ++blk.groupLengths.back();
                else
                    blk.groupLengths.push_back(1);
            }
        } else {
            blk.maxSfb = static_cast<int>(r.Read(6));
            r.Read(1);
        }
        blk.groups = static_cast<int>(blk.groupLengths.size());
    };
    auto channel = [&](bool common) {
        ReadChannel ch;
        ch.globalGain = static_cast<int>(r.Read(8));
        if (!common)
            icsInfo();
        const bool isShort = blk.windowSequence == 2;
        const int bands = blk.maxSfb * blk.groups;
        ch.books.assign(static_cast<size_t>(bands), 0);
        ch.values.assign(static_cast<size_t>(bands), 0);
        const int lenBits = isShort ? 3 : 5;
        const int esc = (1 << lenBits) - 1;
        for (int g = 0; g < blk.groups; ++g) {
            int k = 0;
            while (k < blk.maxSfb) {
                const int book = static_cast<int>(r.Read(4));
                int len = 0, inc;
                while ((inc = static_cast<int>(r.Read(lenBits))) == esc)
                    len += esc;
                len += inc;
                for (int i = 0; i < len && k < blk.maxSfb; ++i, ++k)
                    ch.books[static_cast<size_t>(g * blk.maxSfb + k)] = book;
                if (len == 0)
                    return ch;
            }
        }
        int scale = ch.globalGain, noise = ch.globalGain - 90, position = 0;
        bool firstNoise = true;
        for (int b = 0; b < bands; ++b) {
            const int book = ch.books[static_cast<size_t>(b)];
            if (book == 0)
                continue;
            if (book == 13) {
                if (firstNoise) {
                    firstNoise = false;
                    noise += static_cast<int>(r.Read(9)) - 256;
                } else {
                    noise += DecodeScaleFactor(r);
                }
                ch.values[static_cast<size_t>(b)] = noise;
            } else if (book == 14 || book == 15) {
                position += DecodeScaleFactor(r);
                ch.values[static_cast<size_t>(b)] = position;
            } else {
                scale += DecodeScaleFactor(r);
                ch.values[static_cast<size_t>(b)] = scale;
            }
        }
        if (r.Read(1))  // pulse_data_present: never written
            return ch;
        ch.tns = r.Read(1) != 0;
        if (ch.tns) {
            const int windows = isShort ? 8 : 1;
            for (int w = 0; w < windows; ++w) {
                const int nFilt = static_cast<int>(r.Read(isShort ? 1 : 2));
                if (!nFilt)
                    continue;
                const int res = static_cast<int>(r.Read(1));
                for (int f = 0; f < nFilt; ++f) {
                    r.Read(isShort ? 4 : 6);
                    const int order = static_cast<int>(r.Read(isShort ? 3 : 5));
                    if (!order)
                        continue;
                    r.Read(1);
                    const int compress = static_cast<int>(r.Read(1));
                    for (int i = 0; i < order; ++i)
                        r.Read(res + 3 - compress);
                }
            }
        }
        r.Read(1);  // gain control
        ch.q.assign(1024, 0);
        int offset = 0;
        for (int g = 0; g < blk.groups; ++g) {
            const int len = blk.groupLengths[static_cast<size_t>(g)];
            for (int b = 0; b < blk.maxSfb; ++b) {
                const int book = ch.books[static_cast<size_t>(g * blk.maxSfb + b)];
                const int width = isShort ? len * (shortOffsets[static_cast<size_t>(b) + 1] - shortOffsets[static_cast<size_t>(b)])
                                          : longOffsets[static_cast<size_t>(b) + 1] - longOffsets[static_cast<size_t>(b)];
                const int start = offset + (isShort ? len * shortOffsets[static_cast<size_t>(b)] : longOffsets[static_cast<size_t>(b)]);
                if (book > 0 && book < 12) {
                    const std::vector<int32_t> v = DecodeBand(r, book, width);
                    for (int i = 0; i < width; ++i)
                        ch.q[static_cast<size_t>(start + i)] = v[static_cast<size_t>(i)];
                }
            }
            offset += 128 * len;
        }
        return ch;
    };

    blk.elementId = static_cast<int>(r.Read(3));
    r.Read(4);
    if (blk.elementId == 0) {
        blk.channels.push_back(channel(false));
    } else if (blk.elementId == 1) {
        if (!r.Read(1))
            return blk;
        icsInfo();
        blk.msMaskPresent = static_cast<int>(r.Read(2));
        if (blk.msMaskPresent == 1)
            for (int b = 0; b < blk.maxSfb * blk.groups; ++b)
                blk.msUsed.push_back(static_cast<int>(r.Read(1)));
        blk.channels.push_back(channel(true));
        blk.channels.push_back(channel(true));
    } else {
        return blk;
    }
    for (;;) {
        const int id = static_cast<int>(r.Read(3));
        if (id == 7)
            break;
        if (id == 4) {  // DSE
            r.Read(4);
            const bool align = r.Read(1) != 0;
            int count = static_cast<int>(r.Read(8));
            if (count == 255)
                count += static_cast<int>(r.Read(8));
            if (align)
                while (r.Position() % 8)
                    r.Read(1);
            for (int i = 0; i < count; ++i)
                r.Read(8);
        } else if (id == 6) {  // FIL
            int count = static_cast<int>(r.Read(4));
            blk.fillCountFields.push_back(count);
            if (count == 15)
                count += static_cast<int>(r.Read(8)) - 1;
            std::vector<uint8_t> fill;
            for (int i = 0; i < count; ++i)
                fill.push_back(static_cast<uint8_t>(r.Read(8)));
            blk.fills.push_back(std::move(fill));
        } else {
            return blk;
        }
    }
    blk.bits = r.Position();
    blk.ok = true;
    return blk;
}
