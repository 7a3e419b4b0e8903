#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "KV_Sad.h"
#include "KV_Satd.h"
#include "KernelTestSupport.h"

namespace {

const int kH[4][4] = {{1, 1, 1, 1}, {1, 1, -1, -1}, {1, -1, -1, 1}, {1, -1, 1, -1}};

// Full 2-D Hadamard of a row-by-row block: coefficient (v, u) at 4v + u.
void directHadamard(const int16_t* d, int out[16]) {
    for (int v = 0; v < 4; ++v)
        for (int u = 0; u < 4; ++u) {
            int s = 0;
            for (int r = 0; r < 4; ++r)
                for (int c = 0; c < 4; ++c) s += kH[v][r] * d[4 * r + c] * kH[u][c];
            out[4 * v + u] = s;
        }
}

int directSatd(const int16_t* d) {
    int h[16], s = 0;
    directHadamard(d, h);
    for (int v : h) s += std::abs(v);
    return s >> 1;
}

int directSatdOfBlock(const uint8_t* a, int aPitch, const uint8_t* b, int bPitch) {
    int16_t d[16];
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) d[4 * r + c] = static_cast<int16_t>(a[r * aPitch + c] - b[r * bPitch + c]);
    return directSatd(d);
}

TEST(Satd4x4, KnownBlocks) {
    int16_t one[16] = {1};
    EXPECT_EQ(SATD4x4(one), 8);
    int16_t three[16] = {1, 1, 1};
    EXPECT_EQ(SATD4x4(three), 12);  // 24 >> 1
    for (int c : {-9, 5, 255}) {
        int16_t flat[16], same[16];
        for (int i = 0; i < 16; ++i) flat[i] = same[i] = static_cast<int16_t>(c);
        EXPECT_EQ(SATD(same, 0), 16 * std::abs(c));
        for (int i = 0; i < 16; ++i) EXPECT_EQ(same[i], c) << "SATD(..., 0) leaves the block alone";
        EXPECT_EQ(SATD4x4(flat), 8 * std::abs(c));
    }
}

TEST(Satd4x4, RandomBlocksAndVerticalStageWriteBack) {
    KV_SEED_TRACE();
    kvtest::Rng rng(kvtest::testSeed() + 51);
    for (int round = 0; round < kvtest::testRounds(500); ++round) {
        int16_t d[16], e[16];
        rng.fill(d, 16, -255, 255);
        std::memcpy(e, d, sizeof d);
        const int expected = directSatd(d);
        ASSERT_EQ(SATD4x4(d), expected);
        for (int v = 0; v < 4; ++v)
            for (int c = 0; c < 4; ++c) {
                int s = 0;
                for (int r = 0; r < 4; ++r) s += kH[v][r] * e[4 * r + c];
                ASSERT_EQ(d[4 * v + c], s) << "vertical stage at row " << v << " column " << c;
            }
        ASSERT_EQ(SATD(e, 1), expected);
    }
}

struct ShapeCase {
    const char* name;
    int (*fn)(const uint8_t*, const uint8_t*, int);
    int rows, cols;
    int compactPitch;
};

void PrintTo(const ShapeCase& c, std::ostream* os) { *os << c.name; }

// Every composite shape equals the sum of its halved 4x4 SATDs taken
// directly, the compact block being rows x cols at its fixed pitch.
class SatdShapes : public ::testing::TestWithParam<ShapeCase> {};

TEST_P(SatdShapes, SumOfDirectBlockSatds) {
    KV_SEED_TRACE();
    const ShapeCase& s = GetParam();
    kvtest::Rng rng(kvtest::testSeed() + 52 + s.rows * 3 + s.cols);
    for (int round = 0; round < kvtest::testRounds(200); ++round) {
        const int pitch = rng.range(s.cols, s.cols + 40);
        std::vector<uint8_t> compact(s.compactPitch * s.rows), picture(pitch * s.rows);
        rng.fill(compact.data(), compact.size());
        rng.fill(picture.data(), picture.size());
        int expected = 0;
        for (int by = 0; by < s.rows; by += 4)
            for (int bx = 0; bx < s.cols; bx += 4)
                expected += directSatdOfBlock(&compact[by * s.compactPitch + bx], s.compactPitch, &picture[by * pitch + bx], pitch);
        ASSERT_EQ(s.fn(compact.data(), picture.data(), pitch), expected) << "pitch " << pitch;
    }
}

// satd_8x4_c is 8 rows of 4 (compact pitch 4), satd_16x8_c 16 rows of 8.
INSTANTIATE_TEST_SUITE_P(AllShapes, SatdShapes,
                         ::testing::Values(ShapeCase{"satd_4x4_c", satd_4x4_c, 4, 4, 4},
                                           ShapeCase{"satd_4x8_c", satd_4x8_c, 4, 8, 8},
                                           ShapeCase{"satd_4x16_c", satd_4x16_c, 4, 16, 16},
                                           ShapeCase{"satd_8x4_c", satd_8x4_c, 8, 4, 4},
                                           ShapeCase{"satd_8x8_c", satd_8x8_c, 8, 8, 8},
                                           ShapeCase{"satd_16x8_c", satd_16x8_c, 16, 8, 8},
                                           ShapeCase{"satd_8x16_c", satd_8x16_c, 8, 16, 16},
                                           ShapeCase{"satd_16x16_c", satd_16x16_c, 16, 16, 16}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SatdShapes, IdenticalBlocksAndRowsVersusColumns) {
    std::vector<uint8_t> a(256), pic(16 * 30);
    for (int i = 0; i < 256; ++i) a[i] = static_cast<uint8_t>(i * 7);
    for (int y = 0; y < 16; ++y) std::memcpy(&pic[30 * y], &a[16 * y], 16);
    EXPECT_EQ(satd_16x16_c(a.data(), pic.data(), 30), 0);

    // Only the bytes beyond row 4 of an 8-byte-wide area differ: satd_8x4_c
    // (8 rows of 4) sees them, KV_sad8x4_c (4 rows of 8) does not.
    std::vector<uint8_t> compact(64, 10), picture(8 * 8, 10);
    for (int y = 4; y < 8; ++y) picture[8 * y] = 50;
    EXPECT_GT(satd_8x4_c(compact.data(), picture.data(), 8), 0);
    EXPECT_EQ(KV_sad8x4_c(compact.data(), picture.data(), 8), 0);
}

TEST(SatdMpr, PredictionRowsEightBytesApart) {
    uint8_t picture[4 * 12], prediction[32];
    for (int i = 0; i < 48; ++i) picture[i] = static_cast<uint8_t>(i * 3 + 50);
    for (int i = 0; i < 32; ++i) prediction[i] = static_cast<uint8_t>(i * 5);
    int sad = 0;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) sad += std::abs(picture[12 * r + c] - prediction[8 * r + c]);
    EXPECT_EQ(satdMpr_c(picture, 12, prediction, 0), sad);
    EXPECT_EQ(satdMpr_c(picture, 12, prediction, 1), directSatdOfBlock(picture, 12, prediction, 8));
}

TEST(Fsad16x16, AcMagnitudesAndCoefficientLayout) {
    KV_SEED_TRACE();
    kvtest::Rng rng(kvtest::testSeed() + 53);
    using Fn = int (*)(int16_t*);
    for (Fn fn : {fsad16x16_c, fsad16x16_mmx}) {
        for (int round = 0; round < kvtest::testRounds(100); ++round) {
            int16_t blocks[256], original[256];
            for (int i = 0; i < 256; ++i) original[i] = blocks[i] = static_cast<int16_t>(rng.byte() - rng.byte());
            int expected = 0;
            std::vector<int> coefficients;
            for (int b = 0; b < 16; ++b) {
                int h[16];
                directHadamard(original + 16 * b, h);
                for (int k = 0; k < 16; ++k) {
                    coefficients.push_back(h[k]);
                    if (k) expected += std::abs(h[k]);
                }
            }
            ASSERT_EQ(fn(blocks), expected);
            for (int i = 0; i < 256; ++i) ASSERT_EQ(blocks[i], coefficients[i]) << "index " << i;
        }
        int16_t flat[256];
        for (int i = 0; i < 256; ++i) flat[i] = static_cast<int16_t>(i / 16 - 8);  // each block flat
        EXPECT_EQ(fn(flat), 0);
    }
}

// Beyond 8-bit differences the plain member wraps its 16-bit butterflies and
// the SIMD member saturates them.
TEST(Fsad16x16, PlainWrapsWhereSimdSaturates) {
    int16_t a[256] = {}, b[256] = {};
    const int16_t row[4] = {20000, -20000, 20000, -20000};  // horizontal coefficient 3 = 80000
    for (int c = 0; c < 4; ++c) a[c] = b[c] = row[c];
    const int plain = fsad16x16_c(a);
    const int simd = fsad16x16_mmx(b);
    EXPECT_NE(plain, simd);
    // Saturating: the column stage copies the row into all four rows; along
    // each, x1 - x2 saturates to -32768 and x0 - x3 to 32767, so u = 3 gives
    // 32767 and u = 1 gives -1.
    EXPECT_EQ(simd, 4 * (32767 + 1));
    // Wrapping: 80000 - 65536 = 14464 in all four.
    EXPECT_EQ(plain, 4 * 14464);
}

}  // namespace

namespace {

// The intra 16x16 measure from the direct Hadamard: AC magnitudes of every
// block plus the magnitudes of the transformed quartered DCs.
int directIntra16x16(const uint8_t* src, int srcPitch, const uint8_t* pred) {
    int16_t dcs[16];
    int cost = 0;
    for (int by = 0; by < 4; ++by)
        for (int bx = 0; bx < 4; ++bx) {
            int16_t d[16];
            for (int r = 0; r < 4; ++r)
                for (int c = 0; c < 4; ++c)
                    d[4 * r + c] = static_cast<int16_t>(src[(4 * by + r) * srcPitch + 4 * bx + c] -
                                                        pred[(4 * by + r) * 16 + 4 * bx + c]);
            int h[16];
            directHadamard(d, h);
            for (int i = 1; i < 16; ++i) cost += std::abs(h[i]);
            dcs[4 * by + bx] = static_cast<int16_t>(h[0] / 4);
        }
    int h[16];
    directHadamard(dcs, h);
    for (int v : h) cost += std::abs(v);
    return cost;
}

}  // namespace

// Random and extreme sources and predictions (full-scale differences of both
// signs, where a DC quartered toward zero differs from a shift), any source
// pitch; a flat difference k leaves only the DC path: 64 |k|.
TEST(Intra16x16Satd, PlainAndSimdMatchTheDirectTransform) {
    KV_SEED_TRACE();
    kvtest::Rng rng(kvtest::testSeed() + 17);
    for (int round = 0; round < kvtest::testRounds(300) && !HasFailure(); ++round) {
        const int pitch = rng.range(16, 64);
        std::vector<uint8_t> src(16 * pitch), pred(256);
        rng.fill(src.data(), src.size());
        rng.fill(pred.data(), pred.size());
        if (round % 5 == 1)
            for (size_t i = 0; i < pred.size(); ++i) pred[i] = rng.range(0, 1) ? 255 : 0;
        if (round % 5 == 2) {
            std::fill(src.begin(), src.end(), 255);
            std::fill(pred.begin(), pred.end(), 0);
        }
        if (round % 5 == 3) {
            std::fill(src.begin(), src.end(), 0);
            for (size_t i = 0; i < pred.size(); ++i) pred[i] = static_cast<uint8_t>(255 - rng.range(0, 3));
        }
        const int want = directIntra16x16(src.data(), pitch, pred.data());
        ASSERT_EQ(intra16x16Satd_c(src.data(), pitch, pred.data(), 0x7FFFFFFF), want) << "round " << round;
        ASSERT_EQ(intra16x16Satd_sse2(src.data(), pitch, pred.data(), 0x7FFFFFFF), want) << "round " << round;
        // Below a limit the value is exact; at or above it the answer only
        // has to reach the limit (limits around the value, zero included).
        for (const int limit : {0, want / 3, want, want + 1, rng.range(0, 2 * want + 1)}) {
            for (auto member : {intra16x16Satd_c, intra16x16Satd_sse2}) {
                const int got = member(src.data(), pitch, pred.data(), limit);
                if (want < limit)
                    ASSERT_EQ(got, want) << "limit " << limit;
                else
                    ASSERT_GE(got, limit) << "limit " << limit << " value " << want;
            }
        }
    }
    std::vector<uint8_t> src(256, 100), pred(256, 107);
    EXPECT_EQ(intra16x16Satd_c(src.data(), 16, pred.data(), 0x7FFFFFFF), 64 * 7);
    EXPECT_EQ(intra16x16Satd_sse2(src.data(), 16, pred.data(), 0x7FFFFFFF), 64 * 7);
}
