// Signed-tuple code tables: every tuple of a book's value range gets the
// standard's codeword of its index (books 3, 4, 7 to 11 index magnitudes)
// with the sign bits of its non-zero values appended, most significant first.
#include "AacHuffmanTables.h"

#include <cstdlib>

#include "ap_aac_shared.h"

namespace {

constexpr int kLargest[12] = {0, 1, 1, 2, 2, 4, 4, 7, 7, 12, 12, 16};

bool isUnsigned(int book)
{
    return book == 3 || book == 4 || book >= 7;
}

// The standard's index of a tuple (AP_HuffmanTables.cpp's order).
int standardIndex(int book, const int* v)
{
    switch (book) {
    case 1:
    case 2:
        return 27 * (v[0] + 1) + 9 * (v[1] + 1) + 3 * (v[2] + 1) + (v[3] + 1);
    case 3:
    case 4:
        return 27 * std::abs(v[0]) + 9 * std::abs(v[1]) + 3 * std::abs(v[2]) + std::abs(v[3]);
    case 5:
    case 6:
        return 9 * (v[0] + 4) + (v[1] + 4);
    case 7:
    case 8:
        return 8 * std::abs(v[0]) + std::abs(v[1]);
    case 9:
    case 10:
        return 13 * std::abs(v[0]) + std::abs(v[1]);
    default:
        return 17 * std::abs(v[0]) + std::abs(v[1]);
    }
}

int tupleCount(int book)
{
    const int span = 2 * kLargest[book] + 1;
    return book <= 4 ? span * span * span * span : span * span;
}

}  // namespace

const AacHuffmanTables& AacHuffmanTables::instance()
{
    static const AacHuffmanTables tables;
    return tables;
}

int AacHuffmanTables::largestValue(int book)
{
    return kLargest[book];
}

AacHuffmanTables::AacHuffmanTables()
{
    AacCode* next = storage_;
    for (int book = 1; book <= 11; ++book) {
        books_[book] = next;
        const int lav = kLargest[book];
        const int span = 2 * lav + 1;
        const int dim = dimension(book);
        const int count = tupleCount(book);
        for (int t = 0; t < count; ++t) {
            int v[4] = {0, 0, 0, 0};
            int rest = t;
            for (int d = dim - 1; d >= 0; --d) {
                v[d] = rest % span - lav;
                rest /= span;
            }
            const int index = standardIndex(book, v);
            uint32_t code = AP_SPECTRUM_CODES[book - 1][index];
            int length = AP_SPECTRUM_LENGTHS[book - 1][index];
            if (isUnsigned(book)) {
                for (int d = 0; d < dim; ++d) {
                    if (v[d] != 0) {
                        code = (code << 1) | (v[d] < 0 ? 1u : 0u);
                        ++length;
                    }
                }
            }
            next[t] = AacCode{code, static_cast<uint8_t>(length)};
        }
        next += count;
    }
    for (int i = 0; i < 121; ++i)
        scf_[i] = AacCode{AP_SCF_CODES[i], AP_SCF_LENGTHS[i]};
}

int AacHuffmanTables::tupleIndex(int book, const int32_t* values) const
{
    const int lav = kLargest[book];
    const int span = 2 * lav + 1;
    int index = 0;
    for (int d = 0; d < dimension(book); ++d) {
        int32_t v = values[d];
        if (book == 11)
            v = v > 16 ? 16 : v < -16 ? -16 : v;
        index = index * span + v + lav;
    }
    return index;
}

const AacCode& AacHuffmanTables::tuple(int book, const int32_t* values) const
{
    return books_[book][tupleIndex(book, values)];
}

int AacHuffmanTables::escapeBits(int32_t magnitude)
{
    if (magnitude < 16)
        return 0;
    int n = 0;  // escape_prefix ones: magnitude < 2^(n + 5)
    while (magnitude >= (1 << (n + 5)))
        ++n;
    return 2 * n + 5;
}

int AacHuffmanTables::countBits(int book, const int32_t* values, int width) const
{
    if (book == 0) {
        for (int i = 0; i < width; ++i)
            if (values[i] != 0)
                return 10000;
        return 0;
    }
    const int lav = kLargest[book];
    const int dim = dimension(book);
    int bits = 0;
    for (int i = 0; i < width; i += dim) {
        for (int d = 0; d < dim; ++d) {
            const int32_t m = std::abs(values[i + d]);
            if (m > lav && book != 11)
                return 10000;
            if (book == 11)
                bits += escapeBits(m);
        }
        bits += tuple(book, values + i).length;
    }
    return bits;
}
