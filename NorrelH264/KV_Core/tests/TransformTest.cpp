// Forward and inverse 4x4 transforms against direct matrix products and a
// direct implementation of H.264 8.5.12.2 (rows first, then columns).
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "KV_PixelCopy.h"
#include "KV_Quant.h"
#include "KV_Transform.h"
#include "KernelTestSupport.h"

using kvtest::Rng;

namespace {

using ForwardFn = void (*)(int16_t*);

// 8.5.12.2 written out: coefficient c[i][j] (row i, column j), rows first.
void standardInverse(const int c[4][4], int r[4][4]) {
    // The first pass works along each row and keeps its results unrounded. The halved terms drop a
    // low bit (3 >> 1 is 1), so swapping the passes can change the result when coefficients are
    // odd.
    int f[4][4];
    for (int i = 0; i < 4; ++i) {
        const int e = c[i][0] + c[i][2], ff = c[i][0] - c[i][2];
        const int g = (c[i][1] >> 1) - c[i][3], h = c[i][1] + (c[i][3] >> 1);
        f[i][0] = e + h;
        f[i][1] = ff + g;
        f[i][2] = ff - g;
        f[i][3] = e - h;
    }
    for (int j = 0; j < 4; ++j) {
        // The second pass applies the same butterfly down each column of f, so it must start only
        // after all four rows are done.
        const int g0 = f[0][j] + f[2][j], g1 = f[0][j] - f[2][j];
        const int g2 = (f[1][j] >> 1) - f[3][j], g3 = f[1][j] + (f[3][j] >> 1);
        r[0][j] = g0 + g3;
        r[1][j] = g1 + g2;
        r[2][j] = g1 - g2;
        r[3][j] = g0 - g3;
    }
}

// Expected reconstruction: Clip1(pred + ((r + 32) >> 6)).
void expectedReconstruction(const int16_t* coefColumnMajor, const uint8_t* pred, uint8_t out[16]) {
    // Three layouts meet here: coefficients are column-major (row i, column j at 4 * j + i),
    // prediction rows are 16 bytes apart, and the output is packed with rows 4 apart.
    int c[4][4], r[4][4];
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) c[i][j] = coefColumnMajor[4 * j + i];
    standardInverse(c, r);
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) {
            // The shift rounds toward minus infinity after adding half: r = 31 gives 0, r = 32
            // gives 1 and r = -64 gives -32 >> 6 = -1. Clipping comes last, on the sum with the
            // prediction.
            const int v = pred[16 * i + j] + ((r[i][j] + 32) >> 6);
            out[4 * i + j] = static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
        }
}

// The parameter pairs a label for the test name with the function to run, so every listed variant
// must share the in-place ForwardFn signature.
class ForwardTransform : public ::testing::TestWithParam<std::pair<const char*, ForwardFn>> {};

TEST_P(ForwardTransform, EqualsMatrixProductAndMapsFlatBlockToDc) {
    KV_SEED_TRACE();
    ForwardFn forward = GetParam().second;
    Rng rng(kvtest::testSeed() + 21);
    for (int round = 0; round < kvtest::testRounds(500); ++round) {
        int residual[16], y[16];
        int16_t block[16];
        // The same values go into an int copy for the matrix reference and a 16-bit copy that the
        // transform overwrites.
        for (int i = 0; i < 16; ++i) residual[i] = rng.range(-255, 255), block[i] = static_cast<int16_t>(residual[i]);
        kvtest::forwardByMatrix(residual, y);
        forward(block);
        for (int i = 0; i < 16; ++i) ASSERT_EQ(block[i], y[i]) << "index " << i;
    }
    // A flat block has energy only at index 0, where the gain is 4 in each direction: v = 255
    // gives 4080 and v = -255 gives -4080.
    for (int v : {-255, -1, 7, 255}) {
        int16_t block[16];
        for (int16_t& b : block) b = static_cast<int16_t>(v);
        forward(block);
        EXPECT_EQ(block[0], 16 * v);
        for (int i = 1; i < 16; ++i) EXPECT_EQ(block[i], 0) << "v " << v << " index " << i;
    }
}

// A further variant with this signature needs only another pair here. The label becomes part of
// the test name, so it must hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Members, ForwardTransform,
                         ::testing::Values(std::make_pair("itrans16_c", itrans16_c), std::make_pair("itrans16_mmx", itrans16_mmx),
                                           std::make_pair("itrans16_mmxold", itrans16_mmxold)),
                         [](const auto& info) { return std::string(info.param.first); });

// A plain TEST has no parameter. It does not clash with the fixture of the same name, because the
// instantiated cases run under the prefix Members/.
TEST(ForwardTransform, RestatedFormsEqualTheBasicForm) {
    KV_SEED_TRACE();
    Rng rng(kvtest::testSeed() + 22);
    for (int round = 0; round < kvtest::testRounds(300); ++round) {
        int16_t block[16];
        rng.fill(block, 16, -255, 255);
        // Rows 16 apart: element (r, c) at 16r + c.
        std::vector<int16_t> wide(64, 0x3333);
        // The 0x3333 filler stays in columns 4 to 15 of each row, so a write outside the 4x4 block
        // shows up in the comparison below.
        std::vector<int32_t> wide32(64, 0x3333);
        // Copying transposes the storage: block[4 * c + r] is column-major, while the wide buffers
        // are row-major.
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c) wide[16 * r + c] = wide32[16 * r + c] = block[4 * c + r];
        itrans16_c(block);
        itrans16_16_c(wide.data());
        itrans32_16_c(wide32.data());
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 16; ++c) {
                ASSERT_EQ(wide[16 * r + c], c < 4 ? block[4 * c + r] : 0x3333);
                ASSERT_EQ(wide32[16 * r + c], c < 4 ? block[4 * c + r] : 0x3333);
            }

        // The pitch covers the source only and is at least 4 so that rows do not overlap; the 64
        // prediction bytes are the same size at every pitch.
        const int pitch = rng.range(4, 40), constant = rng.range(0, 255);
        std::vector<uint8_t> src(pitch * 4), pred(64);
        rng.fill(src.data(), src.size());
        rng.fill(pred.data(), pred.size());
        int16_t fused[16], separate[16];
        // The one-call form must match, bit for bit, setting up the residual and then transforming
        // it.
        itrans16_m7_c(fused, src.data(), pred.data(), pitch);
        setm7_c(separate, src.data(), pred.data(), pitch);
        itrans16_c(separate);
        ASSERT_EQ(0, std::memcmp(fused, separate, sizeof fused));
        // This one-call form is paired with itrans16_dc_c, the halved Hadamard, and not with the
        // core transform used above.
        itrans16_m7_DC_c(fused, src.data(), pitch, constant);
        setm7_new_dc_c(separate, src.data(), pitch, constant);
        itrans16_dc_c(separate);
        ASSERT_EQ(0, std::memcmp(fused, separate, sizeof fused));
    }
}

// Luma DC Hadamard: basis rows (1,1,1,1), (1,1,-1,-1), (1,-1,-1,1), (1,-1,1,-1)
// both ways, every result >> 1.
TEST(LumaDcTransform, EqualsHadamardProductHalved) {
    KV_SEED_TRACE();
    static const int h[4][4] = {{1, 1, 1, 1}, {1, 1, -1, -1}, {1, -1, -1, 1}, {1, -1, 1, -1}};
    Rng rng(kvtest::testSeed() + 23);
    for (int round = 0; round < kvtest::testRounds(300); ++round) {
        int16_t dc[16];
        // 4080 is 16 * 255, the largest DC a flat residual block yields. Sixteen of them sum to
        // 65280, which fits 16 bits only after halving, as 32640.
        rng.fill(dc, 16, -4080, 4080);
        int x[4][4];
        // The input is saved before the in-place call, unpacked from column-major order into
        // x[row][column].
        for (int i = 0; i < 16; ++i) x[i % 4][i / 4] = dc[i];
        itrans16_dc_c(dc);
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 4; ++j) {
                int y = 0;
                for (int a = 0; a < 4; ++a)
                    for (int b = 0; b < 4; ++b) y += h[i][a] * x[a][b] * h[j][b];
                // The halving is a shift, not a division: a sum of -3 must give -2, where / 2
                // would give -1.
                ASSERT_EQ(dc[4 * j + i], y >> 1);
            }
    }
    int16_t flat[16];
    for (int16_t& v : flat) v = 9;
    itrans16_dc_c(flat);
    // Sixteen nines sum to 144, halved to 72; every other basis product cancels to zero.
    EXPECT_EQ(flat[0], 72);
    for (int i = 1; i < 16; ++i) EXPECT_EQ(flat[i], 0);
}

TEST(Hadamard, SixteenAndThirtyTwoBitFormsAgreeAndFollowTheBasis) {
    KV_SEED_TRACE();
    static const int h[4][4] = {{1, 1, 1, 1}, {1, 1, -1, -1}, {1, -1, -1, 1}, {1, -1, 1, -1}};
    Rng rng(kvtest::testSeed() + 24);
    for (int round = 0; round < kvtest::testRounds(300); ++round) {
        const int stride = rng.range(4, 20);
        std::vector<int16_t> a(stride * 4);
        // This transform does not halve, so inputs stop at 2040: 16 * 2040 = 32640 still fits the
        // 16-bit form.
        rng.fill(a.data(), a.size(), -2040, 2040);
        std::vector<int32_t> b(a.begin(), a.end());
        std::vector<int16_t> original = a;
        hadamard16_c(a.data(), stride);
        hadamard32_c(b.data(), stride);
        for (int line = 0; line < 4; ++line)
            for (int k = 0; k < stride; ++k) {
                ASSERT_EQ(a[line * stride + k], b[line * stride + k]);
                // Columns from 4 up to the stride lie between the block's rows and must keep their
                // original values.
                if (k >= 4) {
                    ASSERT_EQ(a[line * stride + k], original[line * stride + k]) << "outside the block";
                    continue;
                }
                int y = 0;
                for (int m = 0; m < 4; ++m)
                    for (int n = 0; n < 4; ++n) y += h[line][m] * original[m * stride + n] * h[k][n];
                ASSERT_EQ(a[line * stride + k], y);
            }
    }
}

using ReconstructFn = void (*)(uint8_t*, int, const int16_t*, const uint8_t*);

class Reconstruction : public ::testing::TestWithParam<std::pair<const char*, ReconstructFn>> {};

// Blocks with odd coefficients, where the halving order of 8.5.12.2 shows,
// and blocks that clip at both ends.
TEST_P(Reconstruction, EqualsStandardInverseWithClipping) {
    KV_SEED_TRACE();
    ReconstructFn reconstruct = GetParam().second;
    Rng rng(kvtest::testSeed() + 25);
    for (int round = 0; round < kvtest::testRounds(500); ++round) {
        int16_t coef[16];
        // Every third round uses the wide spread to provoke clipping; the others stay small enough
        // to exercise rounding in the middle of the sample range.
        const int spread = round % 3 == 0 ? 4000 : 300;
        for (int16_t& c : coef) c = static_cast<int16_t>(rng.range(-spread, spread) | 1);
        uint8_t pred[64];
        rng.fill(pred, sizeof pred);
        uint8_t expected[16];
        expectedReconstruction(coef, pred, expected);
        const int stride = rng.range(4, 40);
        // The destination is prefilled with 0x77 so that the loop below also catches writes past
        // column 3 when the stride exceeds 4.
        std::vector<uint8_t> dst(stride * 4, 0x77);
        reconstruct(dst.data(), stride, coef, pred);
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < stride; ++j)
                ASSERT_EQ(dst[i * stride + j], j < 4 ? expected[4 * i + j] : 0x77) << "(" << i << "," << j << ")";
    }
}

// The transform path skips the reconstruction of blocks without levels and
// copies the prediction: a zero block must reconstruct to the prediction.
TEST_P(Reconstruction, ZeroBlockGivesThePrediction) {
    KV_SEED_TRACE();
    ReconstructFn reconstruct = GetParam().second;
    Rng rng(kvtest::testSeed() + 26);
    for (int round = 0; round < 50; ++round) {
        const int16_t coef[16] = {};
        uint8_t pred[64];
        rng.fill(pred, sizeof pred);
        uint8_t dst[16];
        reconstruct(dst, 4, coef, pred);
        for (int i = 0; i < 4; ++i) ASSERT_EQ(0, std::memcmp(dst + 4 * i, pred + 16 * i, 4));
    }
}

// reconst16_c overwrites its coefficients with output samples, so it works on a copy and the
// caller's const block stays intact.
void reconst16_c_adapter(uint8_t* d, int s, const int16_t* c, const uint8_t* p) {
    int16_t copy[16];
    std::memcpy(copy, c, sizeof copy);
    reconst16_c(d, s, copy, p);
}

// Transposes the column-major block into rows 16 apart, the layout reconst16_16_c takes; only
// columns 0 to 3 are filled.
void reconst16_16_c_adapter(uint8_t* d, int s, const int16_t* c, const uint8_t* p) {
    int16_t wide[64];
    for (int r = 0; r < 4; ++r)
        for (int k = 0; k < 4; ++k) wide[16 * r + k] = c[4 * k + r];
    reconst16_16_c(d, s, wide, p);
}

INSTANTIATE_TEST_SUITE_P(Members, Reconstruction,
                         ::testing::Values(std::make_pair("reconst16_c", reconst16_c_adapter),
                                           std::make_pair("reconst16_mmx", reconst16_mmx),
                                           std::make_pair("reconst16_mmxold", reconst16_mmxold),
                                           std::make_pair("reconst16_16_c", reconst16_16_c_adapter)),
                         [](const auto& info) { return std::string(info.param.first); });

// Pins a side effect that callers must allow for: after the call coef holds the reconstructed
// samples, still column-major, and no longer the coefficients.
TEST(Reconstruction, PlainMemberWritesSamplesBackIntoCoefficients) {
    int16_t coef[16] = {640, 3, -7, 1, 0, 0, 5, 0, 9, 0, 0, 0, -3, 0, 0, 11};
    uint8_t pred[64];
    for (int i = 0; i < 64; ++i) pred[i] = static_cast<uint8_t>(100 + i);
    uint8_t dst[4 * 8];
    reconst16_c(dst, 8, coef, pred);
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) EXPECT_EQ(coef[4 * c + r], dst[8 * r + c]) << "r" << r << " c" << c;
}

struct DcCase {
    int dc;
    int pred;
    int expected;
};

// GoogleTest finds this by argument-dependent lookup when it prints a parameter, so it must stay
// in the same namespace as DcCase.
void PrintTo(const DcCase& c, std::ostream* os) { *os << "dc " << c.dc << " on " << c.pred; }

class DcOnlyReconstruction : public ::testing::TestWithParam<DcCase> {};

TEST_P(DcOnlyReconstruction, RoundsAndClips) {
    const DcCase& c = GetParam();
    uint8_t pred[64];
    std::memset(pred, c.pred, sizeof pred);
    int16_t coef[16] = {};
    // A lone DC passes through both inverse passes unchanged, so all 16 residuals equal it and one
    // expected value covers the whole block.
    coef[0] = static_cast<int16_t>(c.dc);
    uint8_t viaFull[16], viaDc[16];
    reconst16_mmx(viaFull, 4, coef, pred);
    reconst16DC_c(viaDc, 4, c.dc, pred);
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(viaFull[i], c.expected);
        EXPECT_EQ(viaDc[i], c.expected);
    }
}

// 32 and 31 straddle the rounding point: 64 >> 6 is 1, 63 >> 6 is 0. The last two clip: 640 adds
// 10 to 250, giving 260 and so 255; -640 adds -10 to 5, giving -5 and so 0.
INSTANTIATE_TEST_SUITE_P(Cases, DcOnlyReconstruction,
                         ::testing::Values(DcCase{64, 100, 101}, DcCase{32, 100, 101}, DcCase{31, 100, 100},
                                           DcCase{-64, 100, 99}, DcCase{640, 250, 255}, DcCase{-640, 5, 0}));

TEST(DcOnlyReconstruction, EqualsFullReconstructionOnDcOnlyBlocks) {
    KV_SEED_TRACE();
    Rng rng(kvtest::testSeed() + 26);
    for (int round = 0; round < kvtest::testRounds(500); ++round) {
        int16_t coef[16] = {};
        // At the extremes the residual is about 312 in size, more than the sample range, so any
        // prediction saturates at 0 or 255.
        coef[0] = static_cast<int16_t>(rng.range(-20000, 20000));
        uint8_t pred[64];
        rng.fill(pred, sizeof pred);
        uint8_t a[16], b[16];
        // The DC form must run first, because reconst16_c replaces coef[0] with a sample.
        reconst16DC_c(a, 4, coef[0], pred);
        reconst16_c(b, 4, coef, pred);
        ASSERT_EQ(0, std::memcmp(a, b, 16)) << "dc " << coef[0];
    }
}

TEST(ChromaDc, ForwardSumsAndHalvedInverse) {
    int16_t blocks[64] = {};
    const int a = 37, b = -12, c = 200, d = 5;
    // The four DCs sit 16 apart, one at the start of each 16-coefficient block. The signs expected
    // below place b to the right of a and c beneath it.
    blocks[0] = a, blocks[16] = b, blocks[32] = c, blocks[48] = d;
    int16_t out[4];
    transDC2x2_c(blocks, out);
    EXPECT_EQ(out[0], a + b + c + d);
    EXPECT_EQ(out[1], a - b + c - d);
    EXPECT_EQ(out[2], a + b - c - d);
    EXPECT_EQ(out[3], a - b - c + d);

    // These inputs make all four sums odd, so each result shows the halving rounding down: 93
    // gives 46, 145 gives 72, 43 gives 21 and 123 gives 61.
    const int16_t in[4] = {101, -33, 18, 7};
    int16_t back[64];
    for (int16_t& v : back) v = 0x1234;
    invtransDC2x2_c(back, in);
    EXPECT_EQ(back[0], (101 - 33 + 18 + 7) >> 1);
    EXPECT_EQ(back[16], (101 + 33 + 18 - 7) >> 1);
    EXPECT_EQ(back[32], (101 - 33 - 18 - 7) >> 1);
    EXPECT_EQ(back[48], (101 + 33 - 18 + 7) >> 1);
    for (int i = 0; i < 64; ++i) {
        if (i % 16 != 0) {
            EXPECT_EQ(back[i], 0x1234) << "only the four DC positions are written";
        }
    }
}

}  // namespace
