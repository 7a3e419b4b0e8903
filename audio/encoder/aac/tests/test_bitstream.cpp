// Raw data block writer: the silent frame, section lengths, scale-factor
// codes, stuffing and fill, the SBR warning, counting against writing, and
// the zero-cost row from the codebooks.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "AacBitstream.h"
#include "AacQuantizer.h"
#include "aac_block_reader.h"
#include "aac_test_support.h"

namespace {

struct Writer {
    AudioCoderParams p = aactest::params(44100, 1, 128000);
    AacBitstream w;
    std::vector<uint8_t> out = std::vector<uint8_t>(16384, 0xEE);
    explicit Writer(int channels = 1)
    {
        p.channels = channels;
        w.setElement(channels, 44100, &p);
        w.attachOutput(out.data());
    }
    int write(int seq, int bands, const std::vector<int>& lengths, const uint8_t* const* books,
              const int16_t* const* values, const int32_t* const* q, const int16_t* s, const int16_t* e, bool writing,
              AudioBitWriter* sbr = nullptr)
    {
        w.setWriting(writing);
        return w.writeRawDataBlock(seq, 0, bands, lengths.data(), static_cast<int>(lengths.size()), books, values, q,
                                   s, e, sbr);
    }
};

TEST(AacBitstream, SilentLongMonoFrame)
{
    Writer w;
    const uint8_t* books[1] = {nullptr};
    const int16_t* values[1] = {nullptr};
    const int32_t* q[1] = {nullptr};
    EXPECT_EQ(w.write(0, 0, {1}, books, values, q, nullptr, nullptr, true), 32);
    EXPECT_EQ(std::vector<uint8_t>(w.out.begin(), w.out.begin() + 4), (std::vector<uint8_t>{0x00, 0xAA, 0x00, 0x07}));
    EXPECT_EQ(w.write(0, 0, {1}, books, values, q, nullptr, nullptr, false), 32);
}

// Bits of section_data for one run of n bands of book 1.
int sectionBits(int sequence, int n)
{
    Writer w;
    std::vector<uint8_t> book(static_cast<size_t>(n), 1);
    std::vector<int16_t> value(static_cast<size_t>(n), 100), start(static_cast<size_t>(n)), end(static_cast<size_t>(n));
    std::vector<int32_t> q(1024, 0);
    for (int b = 0; b < n; ++b) {
        start[static_cast<size_t>(b)] = static_cast<int16_t>(4 * b);
        end[static_cast<size_t>(b)] = static_cast<int16_t>(4 * b + 4);
    }
    const uint8_t* books[1] = {book.data()};
    const int16_t* values[1] = {value.data()};
    const int32_t* qs[1] = {q.data()};
    // Block minus everything but section data: header 7, gain 8, ics, flags 3,
    // scale factors n (difference 0: one bit each), spectral 1 bit per quad.
    const int ics = sequence == 2 ? 11 : 11;
    const int bits = w.write(sequence, n, {8}, books, values, qs, start.data(), end.data(), true);
    return bits;
    (void)ics;
}

TEST(AacBitstream, SectionLengthsEscape)
{
    // Read back with the reader: the lengths 31 + 0, 31 + 9 and 7 + 0 decode.
    for (int n : {31, 40}) {
        Writer w;
        std::vector<uint8_t> book(static_cast<size_t>(n), 1);
        std::vector<int16_t> value(static_cast<size_t>(n), 100);
        std::vector<int32_t> q(1024, 0);
        const std::vector<int> offs = aactest::longOffsets(44100);
        std::vector<int16_t> start, end;
        for (int b = 0; b < n; ++b) {
            start.push_back(static_cast<int16_t>(offs[static_cast<size_t>(b)]));
            end.push_back(static_cast<int16_t>(offs[static_cast<size_t>(b) + 1]));
        }
        const uint8_t* books[1] = {book.data()};
        const int16_t* values[1] = {value.data()};
        const int32_t* qs[1] = {q.data()};
        const int bits = w.write(0, n, {1}, books, values, qs, start.data(), end.data(), true);
        std::vector<uint8_t> bytes(w.out.begin(), w.out.begin() + bits / 8);
        // Section data starts after SCE (7), gain (8) and ics_info (11).
        BitReader r(bytes);
        r.Read(26);
        EXPECT_EQ(r.Read(4), 1u);
        EXPECT_EQ(r.Read(5), 31u);
        EXPECT_EQ(r.Read(5), n == 31 ? 0u : 9u);
        const ReadBlock blk = ReadRawDataBlock(bytes, offs, aactest::shortOffsets(44100));
        ASSERT_TRUE(blk.ok);
        EXPECT_EQ(blk.maxSfb, n);
    }
    {
        Writer w;
        std::vector<uint8_t> book(7, 1);
        std::vector<int16_t> value(7, 100);
        std::vector<int32_t> q(1024, 0);
        const std::vector<int> offs = aactest::shortOffsets(44100);
        std::vector<int16_t> start, end;
        for (int b = 0; b < 7; ++b) {
            start.push_back(static_cast<int16_t>(8 * offs[static_cast<size_t>(b)]));
            end.push_back(static_cast<int16_t>(8 * offs[static_cast<size_t>(b) + 1]));
        }
        const uint8_t* books[1] = {book.data()};
        const int16_t* values[1] = {value.data()};
        const int32_t* qs[1] = {q.data()};
        const int bits = w.write(2, 7, {8}, books, values, qs, start.data(), end.data(), true);
        std::vector<uint8_t> bytes(w.out.begin(), w.out.begin() + bits / 8);
        BitReader r(bytes);
        r.Read(7 + 8 + 15);
        EXPECT_EQ(r.Read(4), 1u);
        EXPECT_EQ(r.Read(3), 7u);
        EXPECT_EQ(r.Read(3), 0u);
    }
    (void)sectionBits;
}

TEST(AacBitstream, ScaleFactorCodesAndZeroCosts)
{
    const AacHuffmanTables& t = AacHuffmanTables::instance();
    EXPECT_EQ(t.scaleFactor(0).length, 1);
    EXPECT_EQ(t.scaleFactor(0).code, 0u);
    EXPECT_EQ(t.scaleFactor(-1).length, 3);
    EXPECT_EQ(t.scaleFactor(-1).code, 0x4u);
    EXPECT_EQ(t.scaleFactor(1).length, 4);
    EXPECT_EQ(t.scaleFactor(1).code, 0xAu);
    const int zeros[4] = {0, 0, 0, 0};
    const int expected[12] = {0, 1, 3, 1, 4, 2, 8, 2, 10, 2, 12, 8};
    for (int book = 0; book < 12; ++book)
        EXPECT_EQ(t.countBits(book, zeros, 4), expected[book]) << book;
}

TEST(AacBitstream, StuffingAndFill)
{
    // A whole constant-rate block of book-11 bands ends near its target.
    Writer w;
    w.p.aac.aacConstantRate = 1;
    w.p.frameBitsMean = 2968;
    // One long band of book 11 with large values reaches 2400 bits quickly;
    // find a band count giving exactly 2400 bits of element.
    std::vector<int32_t> q(1024, 0);
    std::vector<uint8_t> book(49, 11);
    std::vector<int16_t> value(49, 100);
    const std::vector<int> offs = aactest::longOffsets(44100);
    std::vector<int16_t> start, end;
    for (int b = 0; b < 49; ++b) {
        start.push_back(static_cast<int16_t>(offs[static_cast<size_t>(b)]));
        end.push_back(static_cast<int16_t>(offs[static_cast<size_t>(b) + 1]));
    }
    const uint8_t* books[1] = {book.data()};
    const int16_t* values[1] = {value.data()};
    const int32_t* qs[1] = {q.data()};
    int bands = 1;
    int element = 0;
    for (bands = 1; bands < 49; ++bands) {
        w.w.setWriting(false);
        const int counted = w.w.writeRawDataBlock(0, 0, bands, std::vector<int>{1}.data(), 1, books, values, qs,
                                                  start.data(), end.data(), nullptr);
        element = counted;
        if (counted >= 2400)
            break;
    }
    ASSERT_GT(element, 0);
    const int written = w.write(0, bands, {1}, books, values, qs, start.data(), end.data(), true);
    EXPECT_EQ(written % 8, 0);
    EXPECT_LE(std::abs(written - 2968), 16);
    const ReadBlock blk = ReadRawDataBlock(std::vector<uint8_t>(w.out.begin(), w.out.begin() + written / 8), offs,
                                           aactest::shortOffsets(44100));
    EXPECT_TRUE(blk.ok);
    EXPECT_EQ(static_cast<int>(blk.bits + 7) / 8 * 8, written);

    // The documented case: target 2968 after a 2400-bit element: a stuffing
    // element of 68 bytes of 0x24, END at 2963 bits, padded to 2968.
    Writer tail;
    tail.p.aac.aacConstantRate = 1;
    tail.p.frameBitsMean = 2968;
    tail.w.setWriting(true);
    EXPECT_EQ(tail.w.writeTail(2400, nullptr), 2968);
    {
        BitReader r(tail.out);
        EXPECT_EQ(r.Read(3), 4u);  // DSE
        EXPECT_EQ(r.Read(4), 0u);
        EXPECT_EQ(r.Read(1), 0u);
        EXPECT_EQ(r.Read(8), 68u);
        for (int i = 0; i < 68; ++i)
            ASSERT_EQ(r.Read(8), 0x24u) << i;
        EXPECT_EQ(r.Read(3), 7u);  // END at 2400 + 560 = 2960 .. 2963
        EXPECT_EQ(r.Read(5), 0u);  // alignment to 2968
    }
    // Fill only (constant rate with no room for stuffing): gap 18 gives FIL,
    // count 1 and 0x50; a gap of 10 or less nothing.
    const struct {
        int gap;
        int bits;
        std::vector<uint32_t> fields;  // 3/4/8-bit fields in order
    } fills[] = {{18, 15, {6, 1, 0x50}}, {10, 0, {}}, {5, 0, {}}, {14, 7, {6, 0}}};
    for (const auto& f : fills) {
        Writer fw;
        fw.p.aac.aacConstantRate = 1;
        fw.p.frameBitsMean = 1000;
        fw.w.setWriting(true);
        const int total = fw.w.writeTail(1000 - f.gap, nullptr);
        const int afterFill = 1000 - f.gap + f.bits;
        EXPECT_EQ(total, (afterFill + 3 + 7) / 8 * 8) << f.gap;
        BitReader r(fw.out);
        const int widths[3] = {3, 4, 8};
        for (size_t i = 0; i < f.fields.size(); ++i)
            EXPECT_EQ(r.Read(widths[i]), f.fields[i]) << f.gap;
        EXPECT_EQ(r.Read(3), 7u) << f.gap;
    }

    // SBR without a writer: the warning, nothing written.
    Writer sbr;
    sbr.p.aac.useSbr = 1;
    const uint8_t* none[1] = {nullptr};
    const int16_t* nv[1] = {nullptr};
    const int32_t* nq[1] = {nullptr};
    EXPECT_EQ(sbr.write(0, 0, {1}, none, nv, nq, nullptr, nullptr, true), 32);
    EXPECT_NE(aactest::logText().find("AAC::fill_element SBR on and NULL stream"), std::string::npos);
}

// Counting mode gives the size writing mode writes (no stuffing or fill).
TEST(AacBitstream, CountingEqualsWriting)
{
    std::mt19937 rng(21);
    const std::vector<int> offs = aactest::longOffsets(48000);
    for (int trial = 0; trial < 20; ++trial) {
        const int channels = 1 + trial % 2;
        Writer w(channels);
        const int bands = 1 + static_cast<int>(rng() % 49);
        std::vector<uint8_t> book[2];
        std::vector<int16_t> value[2];
        std::vector<int32_t> q[2];
        std::vector<int16_t> start, end;
        for (int b = 0; b < bands; ++b) {
            start.push_back(static_cast<int16_t>(offs[static_cast<size_t>(b)]));
            end.push_back(static_cast<int16_t>(offs[static_cast<size_t>(b) + 1]));
        }
        for (int c = 0; c < channels; ++c) {
            q[c].assign(1024, 0);
            int sf = 100;
            for (int b = 0; b < bands; ++b) {
                const int bk = static_cast<int>(rng() % 12);
                const int lav = bk == 0 ? 0 : bk == 11 ? 300 : AacHuffmanTables::largestValue(bk);
                book[c].push_back(static_cast<uint8_t>(bk));
                sf += static_cast<int>(rng() % 5) - 2;
                value[c].push_back(static_cast<int16_t>(sf));
                for (int i = start[static_cast<size_t>(b)]; i < end[static_cast<size_t>(b)]; ++i)
                    q[c][static_cast<size_t>(i)] = lav ? static_cast<int32_t>(rng() % (2 * lav + 1)) - lav : 0;
            }
            if (channels == 2)
                for (int b = 0; b < bands; b += 3)
                    w.w.setMidSide(b, true);
        }
        const uint8_t* books[2] = {book[0].data(), channels > 1 ? book[1].data() : nullptr};
        const int16_t* values[2] = {value[0].data(), channels > 1 ? value[1].data() : nullptr};
        const int32_t* qs[2] = {q[0].data(), channels > 1 ? q[1].data() : nullptr};
        const int counted = w.write(0, bands, {1}, books, values, qs, start.data(), end.data(), false);
        const int written = w.write(0, bands, {1}, books, values, qs, start.data(), end.data(), true);
        EXPECT_EQ(counted, written) << trial;
        const ReadBlock blk =
            ReadRawDataBlock(std::vector<uint8_t>(w.out.begin(), w.out.begin() + written / 8), offs, aactest::shortOffsets(48000));
        ASSERT_TRUE(blk.ok) << trial;
        for (int c = 0; c < channels; ++c)
            for (int b = 0; b < bands; ++b) {
                EXPECT_EQ(blk.channels[static_cast<size_t>(c)].books[static_cast<size_t>(b)], book[c][static_cast<size_t>(b)]);
                if (book[c][static_cast<size_t>(b)] == 0)
                    continue;
                for (int i = start[static_cast<size_t>(b)]; i < end[static_cast<size_t>(b)]; ++i)
                    ASSERT_EQ(blk.channels[static_cast<size_t>(c)].q[static_cast<size_t>(i)], q[c][static_cast<size_t>(i)]);
            }
    }
}

}  // namespace
