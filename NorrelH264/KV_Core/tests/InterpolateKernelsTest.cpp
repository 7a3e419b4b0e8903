// Interpolation kernels: every SIMD member equals its plain partner, the row
// loops equal their one-row kernels, and chroma prediction equals clause
// 8.4.2.2.2 for every fraction.
#include <gtest/gtest.h>

#include <vector>

#include "KV_Interpolate.h"
#include "KV_KernelBinding.h"
#include "KernelTestSupport.h"

namespace {

TEST(InterpolateKernels, SimdRowsEqualPlainRows) {
    KV_SEED_TRACE();
    kvtest::Rng rng(kvtest::testSeed());
    for (int round = 0; round < kvtest::testRounds(50); ++round) {
        const int n = 32 + 16 * rng.range(0, 6) + (round % 3 == 0 ? rng.range(1, 15) : 0);
        std::vector<uint8_t> row(n);
        rng.fill(row.data(), row.size());
        std::vector<uint8_t> a(n), b(n), c(n), fa(n), fb(n);
        interpolateHalfpelH_one_line_c(a.data(), row.data(), n);
        interpolateHalfpelH_one_line_sse(b.data(), row.data(), n);
        EXPECT_EQ(a, b);
        interpolateHalfpelH_one_line_withField_c(c.data(), fa.data(), row.data(), n);
        interpolateHalfpelH_one_line_withField_sse(b.data(), fb.data(), row.data(), n);
        EXPECT_EQ(a, c);
        EXPECT_EQ(a, b);
        EXPECT_EQ(fa, fb);
        // The unrolled member answers the edge sample in the first and last
        // four positions: equal wherever the row's ends are padding.
        std::vector<uint8_t> padded(row);
        for (int i = 0; i < 6; ++i) padded[i] = padded[6], padded[n - 1 - i] = padded[n - 7];
        interpolateHalfpelH_one_line_c(a.data(), padded.data(), n);
        interpolateHalfpelH_one_line_demo_c(b.data(), padded.data(), n);
        EXPECT_EQ(a, b);

        // Vertical sums and their centre row.
        const int rows = 5, pitch = n + 7;
        std::vector<uint8_t> src(pitch * (rows + 5));
        rng.fill(src.data(), src.size());
        std::vector<uint8_t> h1(pitch * rows), h2(pitch * rows);
        std::vector<int16_t> s1(n * rows), s2(n * rows);
        interpolateHalfpelV_continuousBuffer_c(h1.data(), pitch, s1.data(), src.data() + 2 * pitch, pitch, n, rows);
        interpolateHalfpelV_continuousBuffer_mmx(h2.data(), pitch, s2.data(), src.data() + 2 * pitch, pitch, n, rows);
        EXPECT_EQ(h1, h2);
        EXPECT_EQ(s1, s2);
        std::vector<uint8_t> j1(n), j2(n);
        interpolateHalfpelHV_horizontal_one_line_c(j1.data(), s1.data(), n);
        interpolateHalfpelHV_horizontal_one_line_mmx(j2.data(), s1.data(), n);
        EXPECT_EQ(j1, j2);
    }
}

TEST(InterpolateKernels, QuarterPlanesOfEveryMemberAgree) {
    KV_SEED_TRACE();
    kvtest::Rng rng(kvtest::testSeed());
    const int n = 64, pitch = 64, rows = 9, planeSize = pitch * rows;
    for (int round = 0; round < kvtest::testRounds(20); ++round) {
        std::vector<uint8_t> a(16 * planeSize + 16), b, c;
        rng.fill(a.data(), a.size());
        b = a;
        c = a;
        interpolateQuarter_example_c(a.data(), planeSize, pitch, n, rows);
        interpolateQuarter_sse2(b.data(), planeSize, pitch, n, rows);
        interpolateQuarter_oldcode(c.data(), planeSize, pitch, n, rows);
        EXPECT_EQ(a, b);
        EXPECT_EQ(a, c);
        // The bound member is the SIMD one.
        KV_boundKernels.interpolateQuarter(c.data(), planeSize, pitch, n, rows);
        EXPECT_EQ(a, c);
    }
}

TEST(InterpolateKernels, ChromaEqualsTheBilinearRuleForEveryFraction) {
    KV_SEED_TRACE();
    kvtest::Rng rng(kvtest::testSeed());
    const int pitch = 24;
    std::vector<uint8_t> ref(pitch * 24);
    rng.fill(ref.data(), ref.size());
    const uint8_t* at = ref.data() + 8 * pitch + 8;
    for (int mvy = -12; mvy < 12; ++mvy) {
        for (int mvx = -12; mvx < 12; ++mvx) {
            for (int size : {4, 2}) {
                uint8_t dst[16 * 4] = {};
                if (size == 4)
                    interpolateUV4x4(dst, 16, at, pitch, mvx, mvy);
                else
                    interpolateUV2x2(dst, 16, at, pitch, mvx, mvy);
                uint8_t bound[16 * 4] = {};
                (size == 4 ? KV_boundKernels.interpolateUV4x4 : KV_boundKernels.interpolateUV2x2)(bound, 16, at, pitch,
                                                                                                 mvx, mvy);
                const int xF = mvx & 7, yF = mvy & 7;
                const uint8_t* p = at + (mvy >> 3) * pitch + (mvx >> 3);
                for (int y = 0; y < size; ++y)
                    for (int x = 0; x < size; ++x) {
                        const int A = p[y * pitch + x], B = p[y * pitch + x + 1], C = p[(y + 1) * pitch + x],
                                  D = p[(y + 1) * pitch + x + 1];
                        const int want =
                            ((8 - xF) * (8 - yF) * A + xF * (8 - yF) * B + (8 - xF) * yF * C + xF * yF * D + 32) >> 6;
                        ASSERT_EQ(dst[y * 16 + x], want) << "mv " << mvx << "," << mvy << " size " << size;
                        ASSERT_EQ(bound[y * 16 + x], want);
                    }
            }
        }
    }
    // Through a row clip table: rows above the plane repeat its first row.
    std::vector<int> clipStore(64);
    for (int i = 0; i < 64; ++i) clipStore[i] = std::max(0, i - 32);
    const int* rowClip = clipStore.data() + 32;
    uint8_t viaClip[2 * 16], direct[2 * 16];
    interpolateClipUV(viaClip, 16, ref.data(), pitch, rowClip, 3, 0, 1, 5, -13);
    std::vector<uint8_t> padded(pitch * 30);
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < pitch; ++x) padded[y * pitch + x] = ref[std::max(0, y - 6) * pitch + x];
    interpolateUV2x2(direct, 16, padded.data() + 6 * pitch + 3, pitch, 5, -13);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 2; ++x) EXPECT_EQ(viaClip[y * 16 + x], direct[y * 16 + x]);
}

}  // namespace
