// The bound kernel table: every entry must compute what its plain partner
// computes for the call site it serves (a wrong shape or member bound to a
// slot shows up here).
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "KV_IntraPred.h"
#include "KV_KernelBinding.h"
#include "KV_PixelCopy.h"
#include "KV_Quant.h"
#include "KV_RunLevel.h"
#include "KV_Sad.h"
#include "KV_Satd.h"
#include "KV_Transform.h"
#include "KernelTestSupport.h"

namespace {

TEST(KernelBinding, EveryBoundKernelMatchesItsPlainPartner) {
    KV_SEED_TRACE();
    const KV_KernelTable& k = KV_boundKernels;
    kvtest::Rng rng(kvtest::testSeed() + 61);
    for (int round = 0; round < kvtest::testRounds(100); ++round) {
        std::vector<uint8_t> a(64 * 20), b(64 * 20);
        rng.fill(a.data(), a.size());
        rng.fill(b.data(), b.size());
        const int pitch = rng.range(16, 64);

        struct SadSlot {
            int (*bound)(const uint8_t*, const uint8_t*, int);
            int (*plain)(const uint8_t*, const uint8_t*, int);
        };
        const SadSlot sads[] = {{k.sad4x4, KV_sad4x4_c},
                                {k.sad8x8, KV_sad8x8_c},
                                {k.sad16x16, KV_sad16x16_c},
                                {k.sad16x8, KV_sad16x8_c},
                                {k.sad8x16, KV_sad8x16_stride16_c},
                                {k.sad8x8_stride16, KV_sad8x8_stride16_c},
                                {k.sad8x4_stride16, KV_sad8x4_stride16_c},
                                {k.sad4x8_stride16, KV_sad4x8_stride16_c},
                                {k.sad4x4_stride16, KV_sad4x4_stride16_c}};
        for (size_t i = 0; i < std::size(sads); ++i)
            ASSERT_EQ(sads[i].bound(a.data(), b.data(), pitch), sads[i].plain(a.data(), b.data(), pitch)) << "SAD slot " << i;

        const int dc = rng.range(0, 255);
        ASSERT_EQ(k.sad4x4dc(dc, a.data(), pitch), sad4x4dc_c(dc, a.data(), pitch));
        ASSERT_EQ(k.sad16x16minusdc(a.data(), pitch, b.data(), 16, dc - 128),
                  sad16x16minusdc_c(a.data(), pitch, b.data(), 16, dc - 128));

        int16_t values[256];
        rng.fill(values, 256, -16383, 16383);
        ASSERT_EQ(k.sumabs16_16x16(values), sumabs16_16x16_c(values));

        int16_t x[16], y[16];
        k.setm7(x, a.data(), b.data(), pitch);
        setm7_c(y, a.data(), b.data(), pitch);
        ASSERT_EQ(0, std::memcmp(x, y, sizeof x));
        k.itrans16(x);
        itrans16_c(y);
        ASSERT_EQ(0, std::memcmp(x, y, sizeof x));

        const kvtest::QuantSetup q = kvtest::randomQuantSetup(rng);
        int16_t la[16], lb[16];
        k.quantize(la, x, q.quantRow, q.offset, q.shift);
        quantize_c(lb, y, q.quantRow, q.offset, q.shift);
        ASSERT_EQ(0, std::memcmp(la, lb, sizeof la));
        k.dequantize(x, la, q.dequantRow, q.dequantShift);
        dequantize_c(y, lb, q.dequantRow, q.dequantShift);
        ASSERT_EQ(0, std::memcmp(x, y, sizeof x));

        uint8_t ra[64], rb[64];
        k.reconst16(ra, 16, x, b.data());
        reconst16_c(rb, 16, y, b.data());
        for (int r = 0; r < 4; ++r) ASSERT_EQ(0, std::memcmp(ra + 16 * r, rb + 16 * r, 4));
        k.reconst16DC(ra, 16, dc * 8, b.data());
        reconst16DC_c(rb, 16, dc * 8, b.data());
        for (int r = 0; r < 4; ++r) ASSERT_EQ(0, std::memcmp(ra + 16 * r, rb + 16 * r, 4));

        int16_t h1[64], h2[64];
        rng.fill(h1, 64, -255, 255);
        std::memcpy(h2, h1, sizeof h1);
        k.hadamard16(h1, 16);
        hadamard16_c(h2, 16);
        ASSERT_EQ(0, std::memcmp(h1, h2, sizeof h1));
        k.itrans16_dc(h1);
        itrans16_dc_c(h2);
        ASSERT_EQ(0, std::memcmp(h1, h2, sizeof h1));
        int16_t t1[4], t2[4];
        k.transDC2x2(h1, t1);
        transDC2x2_c(h2, t2);
        ASSERT_EQ(0, std::memcmp(t1, t2, sizeof t1));
        k.invtransDC2x2(h1, t1);
        invtransDC2x2_c(h2, t2);
        ASSERT_EQ(0, std::memcmp(h1, h2, sizeof h1));

        {
            alignas(16) uint8_t p1[9][16] = {}, p2[9][16] = {};
            int s1[9] = {}, s2[9] = {};
            const int up = round & 1, left = (round >> 1) & 1, upRight = up & (round >> 2);
            const uint8_t* rec = a.data() + pitch + 1;
            ASSERT_EQ(k.intra4x4Predictions(b.data(), pitch, rec, pitch, up, left, upRight, p1, s1),
                      intra4x4Predictions_c(b.data(), pitch, rec, pitch, up, left, upRight, p2, s2));
            ASSERT_EQ(0, std::memcmp(p1, p2, sizeof p1));
            ASSERT_EQ(0, std::memcmp(s1, s2, sizeof s1));
        }

        {
            const kvtest::QuantSetup q = kvtest::randomQuantSetup(rng);
            int16_t c1[16], l1[16], c2[16], l2[16];
            k.forwardQuantize4x4(c1, l1, a.data(), pitch, b.data(), q.quantRow, q.offset, q.shift);
            forwardQuantize4x4_c(c2, l2, a.data(), pitch, b.data(), q.quantRow, q.offset, q.shift);
            ASSERT_EQ(0, std::memcmp(c1, c2, sizeof c1));
            ASSERT_EQ(0, std::memcmp(l1, l2, sizeof l1));
        }
        ASSERT_EQ(k.intra16x16Satd(a.data(), pitch, b.data(), 0x7FFFFFFF),
                  intra16x16Satd_c(a.data(), pitch, b.data(), 0x7FFFFFFF));
        {
            const int pa = 16 * (a[0] + b[0]), pb = rng.range(-717, 717), pc = rng.range(-717, 717);
            uint8_t q1[256], q2[256];
            k.planePredict16x16(q1, pa, pb, pc);
            planepredict16x16_c(q2, pa, pb, pc);
            ASSERT_EQ(0, std::memcmp(q1, q2, 256));
            k.planePredict8x8(q1, pa, pb, pc);
            planepredict8x8_c(q2, pa, pb, pc);
            ASSERT_EQ(0, std::memcmp(q1, q2, 64));
        }

        uint8_t m1[64], m2[64];
        k.set_mpr(m1, dc, 255 - dc, dc / 2, 7);
        set_mpr_c(m2, dc, 255 - dc, dc / 2, 7);
        ASSERT_EQ(0, std::memcmp(m1, m2, sizeof m1));
        std::vector<uint8_t> c1(16 * 16), c2(16 * 16);
        k.copy16x16_8to8(c1.data(), 16, a.data(), pitch);
        copy16x16_8to8_c(c2.data(), 16, a.data(), pitch);
        ASSERT_EQ(c1, c2);
        k.emms();
    }
}

TEST(KernelBinding, RunLevelScansUseTheSimdMembers) {
    // Both library builds bind the SSE2 run-level members; their equality
    // with the plain members is checked with the run-level kernels.
    EXPECT_EQ(KV_boundKernels.vlc, &vlc_sse);
    EXPECT_EQ(KV_boundKernels.vlc_mbaff, &vlc_mbaff_sse);
    const int16_t coef[16] = {5, 0, -3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    const int16_t magnitude[16] = {5, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    int16_t l1[17], r1[16], l2[17], r2[16];
    int c1 = 0, c2 = 0;
    EXPECT_EQ(KV_boundKernels.vlc(coef, magnitude, &c1, l1, r1), vlc_c(coef, magnitude, &c2, l2, r2));
    EXPECT_EQ(c1, c2);
}

}  // namespace
