/*
 * Checks the block-difference kernels, plain and SIMD, against sums computed directly in the tests
 * or known in closed form. The fixed-shape SAD functions run from one table through a
 * parameterised test, and the tests after it cover SAD against a constant, the spread of block
 * means, deviation from the mean and sums of magnitudes. Where a plain and a SIMD function differ,
 * outside the sample range or once a 16-bit sum wraps, the expected values record both results.
 * The templated search functions come last and take the plain functions as their reference, so
 * those have to be right first.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "KV_Sad.h"
#include "KV_SadSearch_sse2.h"
#include "KernelTestSupport.h"

namespace {

using SadFn = int (*)(const uint8_t*, const uint8_t*, int);

struct SadMember {
    const char* name;
    SadFn fn;
    // blockPitch is built into the function and only describes the buffer to prepare; the pitch
    // passed in the call belongs to the picture.
    int w, h, blockPitch;
};

// GoogleTest finds this overload by argument lookup and prints the name in failure messages
// instead of the raw bytes of the struct.
void PrintTo(const SadMember& c, std::ostream* os) { *os << c.name; }

const SadMember kSadMembers[] = {
    {"KV_sad4x4_c", KV_sad4x4_c, 4, 4, 4}, {"KV_sad4x4_sse", KV_sad4x4_sse, 4, 4, 4},
    {"KV_sad4x8_c", KV_sad4x8_c, 4, 8, 4}, {"KV_sad4x8_sse", KV_sad4x8_sse, 4, 8, 4},
    {"KV_sad8x4_c", KV_sad8x4_c, 8, 4, 8}, {"KV_sad8x4_sse", KV_sad8x4_sse, 8, 4, 8},
    {"KV_sad8x8_c", KV_sad8x8_c, 8, 8, 8}, {"KV_sad8x8_sse", KV_sad8x8_sse, 8, 8, 8},
    {"KV_sad8x16_c", KV_sad8x16_c, 8, 16, 8}, {"KV_sad8x16_sse", KV_sad8x16_sse, 8, 16, 8},
    {"KV_sad4x4_stride16_c", KV_sad4x4_stride16_c, 4, 4, 16}, {"KV_sad4x4_stride16_sse", KV_sad4x4_stride16_sse, 4, 4, 16},
    {"KV_sad4x8_stride16_c", KV_sad4x8_stride16_c, 4, 8, 16}, {"KV_sad4x8_stride16_sse", KV_sad4x8_stride16_sse, 4, 8, 16},
    {"KV_sad8x4_stride16_c", KV_sad8x4_stride16_c, 8, 4, 16}, {"KV_sad8x4_stride16_sse", KV_sad8x4_stride16_sse, 8, 4, 16},
    {"KV_sad8x8_stride16_c", KV_sad8x8_stride16_c, 8, 8, 16}, {"KV_sad8x8_stride16_sse", KV_sad8x8_stride16_sse, 8, 8, 16},
    {"KV_sad8x16_stride16_c", KV_sad8x16_stride16_c, 8, 16, 16},
    {"KV_sad8x16_stride16_sse", KV_sad8x16_stride16_sse, 8, 16, 16},
    {"KV_sad16x8_c", KV_sad16x8_c, 16, 8, 16}, {"KV_sad16x8_sse2", KV_sad16x8_sse2, 16, 8, 16},
    {"KV_sad16x16_c", KV_sad16x16_c, 16, 16, 16}, {"KV_sad16x16_sse2", KV_sad16x16_sse2, 16, 16, 16},
};

class SadMembers : public ::testing::TestWithParam<SadMember> {};

// Identical blocks give 0; all-0 against all-255 gives 255 per sample (65280
// for 16x16, the largest SAD of the family, with no 16-bit loss).
TEST_P(SadMembers, IdenticalAndExtremeBlocks) {
    const SadMember& m = GetParam();
    // An odd pitch wider than the block puts every other picture row at an odd address and exposes
    // a function that uses its block pitch for the picture.
    const int pitch = m.w + 13;
    std::vector<uint8_t> block(m.blockPitch * m.h), picture(pitch * m.h);
    for (int r = 0; r < m.h; ++r)
        for (int c = 0; c < m.blockPitch; ++c) block[r * m.blockPitch + c] = static_cast<uint8_t>(r * 31 + c * 7);
    // Only w samples per row are copied and the rest of the picture stays 0, so reading past the
    // width would generally give a nonzero SAD.
    for (int r = 0; r < m.h; ++r) std::memcpy(&picture[r * pitch], &block[r * m.blockPitch], m.w);
    EXPECT_EQ(m.fn(block.data(), picture.data(), pitch), 0);
    std::fill(block.begin(), block.end(), 0);
    std::fill(picture.begin(), picture.end(), 255);
    EXPECT_EQ(m.fn(block.data(), picture.data(), pitch), 255 * m.w * m.h);
}

INSTANTIATE_TEST_SUITE_P(AllShapes, SadMembers, ::testing::ValuesIn(kSadMembers),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Sad, BlockPitchIsFixedByTheMember) {
    uint8_t bytes[64], picture[16];
    for (int i = 0; i < 64; ++i) bytes[i] = static_cast<uint8_t>(i * 5);
    std::memset(picture, 0, sizeof picture);
    // Against an all-zero picture the SAD is the plain sum of the samples read. Rows 4 apart sum
    // to 600 and rows 16 apart to 2040, so the result tells which pitch was used.
    int compact = 0, stride16 = 0;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) compact += bytes[4 * r + c], stride16 += bytes[16 * r + c];
    EXPECT_EQ(KV_sad4x4_c(bytes, picture, 4), compact);
    EXPECT_EQ(KV_sad4x4_stride16_c(bytes, picture, 4), stride16);
    EXPECT_NE(compact, stride16);
}

TEST(SadDc, SimdClampsDcPlainDoesNot) {
    uint8_t block[4 * 7];
    for (int i = 0; i < 28; ++i) block[i] = static_cast<uint8_t>(i * 9);
    auto direct = [&](int dc) {
        int s = 0;
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c) s += std::abs(block[7 * r + c] - dc);
        return s;
    };
    // Clamping changes the result because the samples stay within 0 to 243: a dc of -5 left alone
    // adds 5 to each of 16 differences, 80 more than dc 0, and 300 adds 16 * 45 = 720 over dc 255.
    EXPECT_EQ(sad4x4dc_sse(-5, block, 7), direct(0));
    EXPECT_EQ(sad4x4dc_sse(300, block, 7), direct(255));
    EXPECT_EQ(sad4x4dc_c(-5, block, 7), direct(-5));
    EXPECT_EQ(sad4x4dc_c(300, block, 7), direct(300));
    EXPECT_EQ(sad4x4dc_sse(77, block, 7), direct(77));
}

TEST(MinMaxDifference, FlatBlocksGiveLargestMinusSmallest) {
    using Fn = int (*)(const uint8_t*, int);
    for (Fn fn : {sad4x4dcMinMaxDifferenceInMacroblock_c, sad4x4dcMinMaxDifferenceInMacroblock_sse2}) {
        // Four padding columns stay 0, below the smallest block value 13, so samples taken from
        // them would disturb the minimum.
        const int pitch = 20;
        std::vector<uint8_t> mb(pitch * 16);
        const uint8_t values[16] = {40, 90, 13, 200, 77, 77, 150, 31, 64, 201, 99, 18, 120, 55, 180, 60};
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x) mb[y * pitch + x] = values[(y / 4) * 4 + x / 4];
        // The result is on the scale of one sample, not of a 16-sample sum: the blocks of 201 and
        // 13 give 188, not 16 * 188.
        EXPECT_EQ(fn(mb.data(), pitch), 201 - 13);
        std::fill(mb.begin(), mb.end(), 123);
        EXPECT_EQ(fn(mb.data(), pitch), 0);
    }
}

TEST(MinusDc, EqualsDirectSumOfShiftedDifferences) {
    KV_SEED_TRACE();
    kvtest::Rng rng(kvtest::testSeed() + 41);
    for (int round = 0; round < kvtest::testRounds(200); ++round) {
        std::vector<uint8_t> a(16 * 24), b(16 * 19);
        rng.fill(a.data(), a.size());
        rng.fill(b.data(), b.size());
        // dc may have either sign, so a - dc - b spans -510 to 510 and does not fit 8-bit
        // arithmetic. The unequal pitches 24 and 19 reveal a mix-up of the two.
        const int dc = rng.range(-255, 255);
        int direct = 0;
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x) direct += std::abs(a[24 * y + x] - dc - b[19 * y + x]);
        ASSERT_EQ(sad16x16minusdc_c(a.data(), 24, b.data(), 19, dc), direct);
        ASSERT_EQ(sad16x16minusdc_sse(a.data(), 24, b.data(), 19, dc), direct);
    }
}

TEST(Pad16x16, LargestDifferenceAndDeviationFromMean) {
    using Fn = int (*)(const uint8_t*, const uint8_t*, int, int, uint32_t*);
    for (Fn fn : {KV_pad16x16_c, KV_pad16x16_sse}) {
        std::vector<uint8_t> a(16 * 16, 90), b(16 * 16, 90);
        uint32_t deviation = 99;
        EXPECT_EQ(fn(a.data(), b.data(), 16, 16, &deviation), 0);
        EXPECT_EQ(deviation, 0u);
        for (int y = 0; y < 16; ++y) std::memset(&a[16 * y], y % 2 ? 255 : 0, 16);
        // Index 37 is row 2, column 5, where a is 0. Elsewhere the difference is 90 or 165, so
        // this one sample sets the maximum, while the deviation depends on a alone.
        b[37] = 200;
        // mean 127: 128 samples of 127 and 128 of 128 deviation.
        EXPECT_EQ(fn(a.data(), b.data(), 16, 16, &deviation), 200);  // |0 - 200| at row 2
        EXPECT_EQ(deviation, 32640u);
    }
}

TEST(AbsoluteSums, EqualDirectSums) {
    KV_SEED_TRACE();
    kvtest::Rng rng(kvtest::testSeed() + 42);
    for (int round = 0; round < kvtest::testRounds(200); ++round) {
        int16_t v16[256];
        int32_t v32[256];
        // -32768 is left out because its magnitude does not fit 16 bits. The 32-bit values stay
        // within 2000000, so that 256 of them sum to at most 512000000 and fit an int.
        rng.fill(v16, 256, -32767, 32767);
        for (int i = 0; i < 256; ++i) v32[i] = rng.range(-2000000, 2000000);
        long long s16 = 0, s32 = 0, s16small = 0, s32small = 0;
        for (int i = 0; i < 256; ++i) {
            s16 += std::abs(v16[i]);
            s32 += std::llabs(v32[i]);
            if (i < 16) s16small += std::abs(v16[i]), s32small += std::llabs(v32[i]);
        }
        ASSERT_EQ(sumabs16_16x16_c(v16), s16);
        ASSERT_EQ(sumabs32_16x16_c(v32), s32);
        ASSERT_EQ(sumabs16_4x4_c(v16), s16small);
        ASSERT_EQ(sumabs32_4x4_c(v32), s32small);
        ASSERT_EQ(saddiff_c(v16), s16small);
        ASSERT_EQ(saddiff_sse(v16), s16small);
    }
    int16_t flat[256];
    // Four magnitudes of 4080 make 16320, far below the 65536 at which the SIMD sum wraps, so both
    // functions reach 256 * 4080 = 1044480. The random data above can exceed that bound and is
    // given to the plain 16x16 function only.
    for (int16_t& v : flat) v = -4080;
    EXPECT_EQ(sumabs16_16x16_c(flat), 1044480);
    EXPECT_EQ(sumabs16_16x16_sse(flat), 1044480);
}

// A group of four magnitudes reaching 65536 wraps in the SIMD member only.
TEST(AbsoluteSums, SimdGroupOfFourWrapsAt65536) {
    int16_t v[256] = {};
    v[4] = 16384, v[5] = -16384, v[6] = 16384, v[7] = 16384;  // second group of the first eight
    v[100] = 3;
    EXPECT_EQ(sumabs16_16x16_c(v), 65536 + 3);
    EXPECT_EQ(sumabs16_16x16_sse(v), 3);
}

// The inline search members against the plain stride-16 members: random
// blocks, blocks at the extremes (0 against 255) and picture rows at odd
// addresses. sadBelow must give the exact SAD below its limit and a value not
// below it otherwise, for limits around the SAD.
template <int W, int H>
void checkSearchSad(SadFn plain, kvtest::Rng& rng) {
    constexpr int kPitch = 16 * 3 + 7;
    // The extra row and 16 bytes leave room for a start offset of up to 15 and a 16-sample last
    // row.
    std::vector<uint8_t> block(16 * H), picture(kPitch * (H + 1) + 16);
    for (int round = 0; round < kvtest::testRounds(300); ++round) {
        // Kinds 1 and 2 give the largest SAD with either side brighter; kind 3 keeps each
        // difference within 8, so the SAD stays small; kind 0 is random.
        const int kind = round % 4;
        for (auto& v : block) v = kind == 1 ? 0 : (kind == 2 ? 255 : rng.byte());
        for (auto& v : picture) v = kind == 1 ? 255 : (kind == 2 ? 0 : (kind == 3 ? rng.range(120, 136) : rng.byte()));
        if (kind == 3) std::fill(block.begin(), block.end(), 128);
        const uint8_t* p = picture.data() + rng.range(0, 15);
        const int exact = plain(block.data(), p, kPitch);
        ASSERT_EQ((kv_sad::sad<W, H>(block.data(), p, kPitch)), exact) << W << "x" << H;
        // exact + 1 is the smallest limit that still demands the exact SAD, while at exact itself
        // any value from the limit up will do. 1 << 20 lies above the largest possible SAD, 65280,
        // so it can never be reached.
        for (int limit : {exact + 1, exact, exact - 1, 1, rng.range(1, 2 * exact + 2), 1 << 20}) {
            const int got = kv_sad::sadBelow<W, H>(block.data(), p, kPitch, limit);
            if (exact < limit)
                ASSERT_EQ(got, exact) << W << "x" << H << " limit " << limit;
            else
                ASSERT_GE(got, limit) << W << "x" << H << " limit " << limit;
        }
    }
}

TEST(SearchSad, EqualsPlainMembersAndStopsOnlyAtTheLimit) {
    KV_SEED_TRACE();
    kvtest::Rng rng(kvtest::testSeed() + 43);
    checkSearchSad<16, 16>(KV_sad16x16_c, rng);
    checkSearchSad<16, 8>(KV_sad16x8_c, rng);
    // The search templates read the block at pitch 16 for every width, so shapes narrower than 16
    // need the stride-16 functions as reference, not the compact ones.
    checkSearchSad<8, 16>(KV_sad8x16_stride16_c, rng);
    checkSearchSad<8, 8>(KV_sad8x8_stride16_c, rng);
    checkSearchSad<8, 4>(KV_sad8x4_stride16_c, rng);
    checkSearchSad<4, 8>(KV_sad4x8_stride16_c, rng);
    checkSearchSad<4, 4>(KV_sad4x4_stride16_c, rng);
}

}  // namespace
