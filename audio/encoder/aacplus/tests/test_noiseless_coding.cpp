// Spectral noiseless coding and the section builder: codebooks against
// their own length tables, a test-side decoder of written values, escape and
// scalefactor codes, section side bits and merging rules.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <random>
#include <vector>

#include "ap_huffman_tables.h"
#include "ap_internal.h"
#include "aac_block_reader.h"
#include "bit_reader.h"

namespace {

// Every codebook is prefix-free and its Kraft sum is at most 1.
TEST(NoiselessCoding, CodebooksArePrefixFree)
{
    struct Book {
        int size;
        std::vector<uint32_t> codes;
        std::vector<int> lengths;
    };
    std::vector<Book> books;
    Book scf{121, {}, {}};
    for (int i = 0; i < 121; ++i) {
        scf.codes.push_back(AP_SCF_CODES[i]);
        scf.lengths.push_back(AP_SCF_LENGTHS[i]);
    }
    books.push_back(scf);
    for (int b = 0; b < 11; ++b) {
        Book book{AP_SPECTRUM_SIZES[b], {}, {}};
        for (int i = 0; i < book.size; ++i) {
            book.codes.push_back(AP_SPECTRUM_CODES[b][i]);
            book.lengths.push_back(AP_SPECTRUM_LENGTHS[b][i]);
        }
        books.push_back(book);
    }
    for (size_t k = 0; k < books.size(); ++k) {
        SCOPED_TRACE(k);
        const Book& book = books[k];
        double kraft = 0.0;
        for (int i = 0; i < book.size; ++i) {
            ASSERT_LT(book.codes[i], 1u << book.lengths[i]) << i;  // the code fits its length
            kraft += std::ldexp(1.0, -book.lengths[i]);
            for (int j = 0; j < book.size; ++j) {
                if (i == j || book.lengths[j] < book.lengths[i])
                    continue;
                ASSERT_NE(book.codes[j] >> (book.lengths[j] - book.lengths[i]), book.codes[i])
                    << i << " is a prefix of " << j;
            }
        }
        EXPECT_LE(kraft, 1.0 + 1e-12);
    }
    EXPECT_EQ(AP_HUFF_LENGTHS_1_2[40], (1u << 16) | 3u);  // the all-zero quad: 1 bit in book 1, 3 in book 2
    EXPECT_EQ(AP_HUFF_LENGTHS_11[0], 4u);
}

// Random bands written in every codebook that can code them read back, and
// the count of AP_CountBandBits equals the bits written.
TEST(NoiselessCoding, WrittenBandsDecodeAndMatchTheirCounts)
{
    std::mt19937 rng(7);
    const int maxima[] = {0, 1, 2, 3, 4, 7, 12, 15, 16, 40, 8191};
    for (int maxMag : maxima) {
        std::vector<int32_t> v(32);
        std::uniform_int_distribution<int> d(-maxMag, maxMag);
        for (auto& x : v)
            x = d(rng);
        v[5] = maxMag;  // the largest magnitude is reached
        int32_t counts[12];
        AP_CountBandBits(v.data(), 32, maxMag, counts);
        EXPECT_EQ(counts[0], maxMag == 0 ? 0 : AP_INVALID_BITS);
        for (int book = 1; book <= 11; ++book) {
            SCOPED_TRACE(testing::Message() << "max " << maxMag << " book " << book);
            if (counts[book] == AP_INVALID_BITS)
                continue;
            AP_BitBuffer* b = AP_CreateBitBuffer(64000);
            AP_WriteSpectralData(v.data(), 32, book, b);
            EXPECT_EQ(AP_GetBitCount(b), counts[book]);
            auto bytes = DrainBytes(b);
            BitReader r(bytes);
            EXPECT_EQ(DecodeBand(r, book, 32), v);
            AP_DestroyBitBuffer(&b);
        }
    }
}

TEST(NoiselessCoding, InvalidBooksAndEscapeLengths)
{
    // Largest magnitude 2: books 1 and 2 cannot code it; book 3 adds one
    // sign bit per non-zero value.
    std::vector<int32_t> v = {2, 0, -1, 0};
    int32_t counts[12];
    AP_CountBandBits(v.data(), 4, 2, counts);
    EXPECT_EQ(counts[1], AP_INVALID_BITS);
    EXPECT_EQ(counts[2], AP_INVALID_BITS);
    EXPECT_EQ(counts[3], AP_SPECTRUM_LENGTHS[2][27 * 2 + 3 * 1] + 2);
    // Escape bits on top of the book-11 code and sign: 16 -> 5, 31 -> 5,
    // 32 -> 7, 8191 -> 21.
    const struct {
        int m, escape;
    } cases[] = {{16, 5}, {31, 5}, {32, 7}, {8191, 21}};
    for (const auto& c : cases) {
        std::vector<int32_t> w = {c.m, 0, 0, 0};
        AP_CountBandBits(w.data(), 4, c.m, counts);
        EXPECT_EQ(counts[11], AP_SPECTRUM_LENGTHS[10][17 * 16] + 1 + c.escape + AP_SPECTRUM_LENGTHS[10][0]) << c.m;
    }
}

TEST(NoiselessCoding, ScalefactorDifferences)
{
    AP_BitBuffer* b = AP_CreateBitBuffer(256);
    EXPECT_EQ(AP_WriteScfDelta(61, b), 1);
    EXPECT_EQ(AP_WriteScfDelta(-61, b), 1);
    EXPECT_EQ(AP_GetBitCount(b), 0);
    EXPECT_EQ(AP_WriteScfDelta(0, b), 0);
    EXPECT_EQ(AP_GetBitCount(b), 1);
    EXPECT_EQ(AP_ReadBits(b, 1), 0u);
    EXPECT_EQ(AP_ScfDeltaBits(0), 1);
    EXPECT_EQ(AP_ScfDeltaBits(60), 19);
    EXPECT_EQ(AP_ScfDeltaBits(61), AP_INVALID_BITS);  // bounds-checked
    EXPECT_EQ(AP_ScfDeltaBits(-1000), AP_INVALID_BITS);
    AP_DestroyBitBuffer(&b);
}

// A channel layout for the section builder: bands of 4 lines.
struct SectionFixture {
    AP_SectionWork* work = nullptr;
    std::vector<int32_t> quant, bandMax, noise, offsets;
    AP_SectionLayout sd{};

    SectionFixture(int bands, int extraMerge)
    {
        EXPECT_EQ(AP_CreateSectionWork(&work), 0);
        AP_InitSectionTables(work, extraMerge);
        quant.assign(static_cast<size_t>(bands) * 4, 0);
        bandMax.assign(64, 0);
        noise.assign(64, 0);
        for (int b = 0; b <= bands; ++b)
            offsets.push_back(4 * b);
    }
    ~SectionFixture() { AP_FreeSectionWork(work); }

    void Band(int b, std::vector<int32_t> v)
    {
        int m = 0;
        for (int i = 0; i < 4; ++i) {
            quant[static_cast<size_t>(4 * b + i)] = v[static_cast<size_t>(i)];
            m = std::max(m, std::abs(v[static_cast<size_t>(i)]));
        }
        bandMax[static_cast<size_t>(b)] = m;
    }

    void Build(int blockType, int bandCount, int coded, int perGroup)
    {
        sd.blockType = blockType;
        sd.bandCount = bandCount;
        sd.codedBandsPerGroup = coded;
        sd.bandsPerGroup = perGroup;
        AP_BuildSections(&sd, work, quant.data(), bandMax.data(), noise.data(), offsets.data(), blockType);
    }
};

TEST(SectionBuilder, SideInformationOfOneBookRuns)
{
    const struct {
        int blockType, bands, sideBits;
    } cases[] = {{0, 40, 14}, {0, 31, 14}, {0, 30, 9}, {2, 7, 10}, {2, 6, 7}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.blockType << "/" << c.bands);
        SectionFixture f(c.bands, 1);
        for (int b = 0; b < c.bands; ++b)
            f.Band(b, {1, 0, -1, 0});
        f.Build(c.blockType, c.bands, c.bands, c.bands);
        ASSERT_EQ(f.sd.sectionCount, 1);
        EXPECT_EQ(f.sd.sideInfoBits, c.sideBits);
        EXPECT_EQ(f.sd.sections[0].bandCount, c.bands);
    }
}

TEST(SectionBuilder, NoiseSectionsNeverMergeAndGroupsAreAbsolute)
{
    SectionFixture f(8, 1);
    for (int b = 0; b < 8; ++b)
        f.Band(b, {1, 1, 0, 0});
    f.noise[3] = 1;
    f.Band(3, {0, 0, 0, 0});
    f.Build(0, 8, 8, 8);
    ASSERT_EQ(f.sd.sectionCount, 3);
    EXPECT_EQ(f.sd.sections[1].codebook, AP_NOISE_CODEBOOK);
    EXPECT_EQ(f.sd.sections[1].firstBand, 3);
    EXPECT_EQ(f.sd.sections[1].bandCount, 1);

    // Four short groups of 12 coded bands: sections start at group + start.
    SectionFixture s(48, 1);
    for (int b = 0; b < 48; ++b)
        s.Band(b, b % 12 < 6 ? std::vector<int32_t>{0, 0, 0, 0} : std::vector<int32_t>{9, -3, 20, 1});
    s.Build(2, 48, 12, 12);
    ASSERT_EQ(s.sd.sectionCount, 8);
    for (int g = 0; g < 4; ++g) {
        EXPECT_EQ(s.sd.sections[2 * g].firstBand, 12 * g);
        EXPECT_EQ(s.sd.sections[2 * g].codebook, 0);
        EXPECT_EQ(s.sd.sections[2 * g + 1].firstBand, 12 * g + 6);
        EXPECT_EQ(s.sd.sections[2 * g + 1].codebook, 11);
    }
}

// Merging never costs bits: the extra stages only ever save, and every
// stage's total matches a recount of the chosen sections.
TEST(SectionBuilder, ExtraStagesSaveAndTotalsMatch)
{
    std::mt19937 rng(3);
    for (int trial = 0; trial < 50; ++trial) {
        SectionFixture plain(40, 0), extra(40, 1);
        for (int b = 0; b < 40; ++b) {
            std::uniform_int_distribution<int> d(-(b % 9), b % 9);
            std::vector<int32_t> v = {d(rng), d(rng), d(rng), d(rng)};
            plain.Band(b, v);
            extra.Band(b, v);
        }
        plain.Build(0, 40, 40, 40);
        extra.Build(0, 40, 40, 40);
        EXPECT_LE(extra.sd.sideInfoBits + extra.sd.spectralBits, plain.sd.sideInfoBits + plain.sd.spectralBits);
        for (SectionFixture* f : {&plain, &extra}) {
            int32_t spectral = 0, side = 0, covered = 0;
            for (int s = 0; s < f->sd.sectionCount; ++s) {
                const AP_Section& sec = f->sd.sections[s];
                EXPECT_EQ(sec.firstBand, covered);
                covered += sec.bandCount;
                side += AP_sectionSideBitsLong[sec.bandCount];
                for (int b = sec.firstBand; b < sec.firstBand + sec.bandCount; ++b) {
                    int32_t counts[12];
                    AP_CountBandBits(&f->quant[static_cast<size_t>(4 * b)], 4, f->bandMax[static_cast<size_t>(b)],
                                     counts);
                    ASSERT_NE(counts[sec.codebook], AP_INVALID_BITS);
                    spectral += counts[sec.codebook];
                }
            }
            EXPECT_EQ(covered, 40);
            EXPECT_EQ(side, f->sd.sideInfoBits);
            EXPECT_EQ(spectral, f->sd.spectralBits);
        }
    }
}

}  // namespace
