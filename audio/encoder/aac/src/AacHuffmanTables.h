// Spectral and scale-factor code tables of the AAC-LC raw data block writer,
// built once from the HE-AAC library's codebooks (ISO/IEC 14496-3 Tables
// 4.A.1 to 4.A.12) in a form indexed by the signed value tuple.
#pragma once

#include <cstdint>

struct AacCode {
    uint32_t code;    // codeword, for unsigned books followed by the sign bits
    uint8_t length;   // bits of code
};

class AacHuffmanTables {
public:
    // The shared tables (built on first use, thread-safe).
    static const AacHuffmanTables& instance();

    // Largest absolute value of codebook 1..11 (16 for book 11, escapes above).
    static int largestValue(int book);
    // Values per codeword: 4 for books 1 to 4, 2 for 5 to 11.
    static int dimension(int book) { return book <= 4 ? 4 : 2; }

    // Code of the tuple starting at values (4 or 2 values, each within the
    // book's range; book 11 takes magnitudes above 16 as 16).
    const AacCode& tuple(int book, const int32_t* values) const;
    // Code of a scale-factor difference -60..60.
    const AacCode& scaleFactor(int difference) const { return scf_[difference + 60]; }

    // Bits of the escape sequence of a book-11 magnitude (0 below 16).
    static int escapeBits(int32_t magnitude);
    // Bits of a run of values under the book (codewords, signs, escapes);
    // 10000 when a value exceeds the book. width is a multiple of 4.
    int countBits(int book, const int32_t* values, int width) const;

private:
    AacHuffmanTables();
    int tupleIndex(int book, const int32_t* values) const;

    AacCode* books_[12] = {};
    AacCode storage_[81 + 81 + 625 + 625 + 81 + 81 + 225 + 225 + 625 + 625 + 1089];
    AacCode scf_[121];
};
