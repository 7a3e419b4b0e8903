// Interpolation kernels: every SIMD member equals its plain partner, the row
// loops equal their one-row kernels, and chroma prediction equals clause
// 8.4.2.2.2 for every fraction.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "KV_ClipTables.h"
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
        // Six unrelated rows, some all black or all white (the extremes of the
        // sums), in any order.
        std::vector<std::vector<uint8_t>> loose(6, std::vector<uint8_t>(n));
        const uint8_t* taps[6];
        for (int k = 0; k < 6; ++k) {
            rng.fill(loose[k].data(), n);
            if (round % 4 == 1) std::fill(loose[k].begin(), loose[k].end(), (k == 2 || k == 3) ? 255 : 0);
            if (round % 4 == 2) std::fill(loose[k].begin(), loose[k].end(), (k == 2 || k == 3) ? 0 : 255);
            taps[k] = loose[k].data();
        }
        std::vector<uint8_t> v1(n), v2(n);
        std::vector<int16_t> vs1(n), vs2(n);
        interpolateHalfpelV_one_line_c(v1.data(), vs1.data(), taps, n);
        interpolateHalfpelV_one_line_sse2(v2.data(), vs2.data(), taps, n);
        EXPECT_EQ(v1, v2);
        EXPECT_EQ(vs1, vs2);
        std::vector<uint8_t> j1(n), j2(n);
        interpolateHalfpelHV_horizontal_one_line_c(j1.data(), s1.data(), n);
        interpolateHalfpelHV_horizontal_one_line_mmx(j2.data(), s1.data(), n);
        EXPECT_EQ(j1, j2);
        // The extremes of the vertical sums (-5 * 2 * 255 and 2 * (20 + 1) * 255) side by side.
        for (int x = 0; x < n; ++x) s1[x] = static_cast<int16_t>(rng.range(0, 1) ? -2550 : 10710);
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

// A picture of rows rows whose rows above and below repeat its edge rows.
struct ClampedRows {
    const uint8_t* picture;
    int pitch, rows;
};
const uint8_t* clampedRow(const void* context, int y) {
    const auto& c = *static_cast<const ClampedRows*>(context);
    return c.picture + (y < 0 ? 0 : (y >= c.rows ? c.rows - 1 : y)) * c.pitch;
}

TEST(InterpolateKernels, WholePictureFormsEqualTheBandForms) {
    KV_SEED_TRACE();
    kvtest::Rng rng(kvtest::testSeed());
    int* valueClip = setclip(0, 255);
    ASSERT_NE(valueClip, nullptr);
    for (int round = 0; round < kvtest::testRounds(20); ++round) {
        // Odd sizes, a single row and pictures shorter than the filter included.
        const int n = 2 * rng.range(1, 40) + 1, rows = round < 3 ? round + 1 : 2 * rng.range(1, 20) + 1;
        const int pitch = n + 3;
        std::vector<uint8_t> pic(static_cast<size_t>(pitch) * rows);
        rng.fill(pic.data(), pic.size());
        if (round % 4 == 1) std::fill(pic.begin(), pic.end(), 255);  // sums at their largest
        const ClampedRows ctx{pic.data(), pitch, rows};
        int* rowClip = setclip(0, rows - 1);
        ASSERT_NE(rowClip, nullptr);

        // Reference: the band forms over a clamped row source.
        std::vector<uint8_t> h0(pic.size()), h(pic.size());
        std::vector<int16_t> s0(static_cast<size_t>(n) * rows), s(s0.size());
        interpolateHalfpelV_lessmemcpy_c(h0.data(), pitch, s0.data(), clampedRow, &ctx, 0, n, rows);
        std::vector<uint8_t> j0(pic.size()), j(pic.size());
        interpolateHalfpelHV_noextraline_horizontal_c(j0.data(), pitch, s0.data(), n, rows);

        using BandForm = void (*)(uint8_t*, int, int16_t*, KV_RowSource, const void*, int, int, int);
        for (BandForm form : {interpolateHalfpelV_lessmemcpy_c64_c, interpolateHalfpelV_noextraline_c}) {
            std::fill(h.begin(), h.end(), 0);
            form(h.data(), pitch, s.data(), clampedRow, &ctx, 0, n, rows);
            EXPECT_EQ(h, h0);
            EXPECT_EQ(s, s0);
        }
        using PictureForm = void (*)(uint8_t*, int, int16_t*, const uint8_t*, int, int, int);
        for (PictureForm form : {interpolateHalfpelV_c, interpolateHalfpelV_mmx}) {
            std::fill(h.begin(), h.end(), 0);
            form(h.data(), pitch, s.data(), pic.data(), pitch, n, rows);
            EXPECT_EQ(h, h0);
            EXPECT_EQ(s, s0);
        }

        // j from the horizontal sums down the columns equals j from the
        // vertical sums along the rows.
        std::vector<uint8_t> b(pic.size()), b0(pic.size());
        std::vector<int16_t> hs(s0.size());
        interpolateHalfpelH_c(b.data(), hs.data(), pic.data(), pitch, n, rows);
        for (int r = 0; r < rows; ++r) interpolateHalfpelH_one_line_c(b0.data() + r * pitch, pic.data() + r * pitch, n);
        EXPECT_EQ(b, b0);
        interpolateHalfpelHV_c(j.data(), pitch, hs.data(), n, rows, rowClip);
        EXPECT_EQ(j, j0);
        std::fill(j.begin(), j.end(), 0);
        interpolateHalfpelHV_opt_c(j.data(), pitch, hs.data(), n, rows, rowClip);
        EXPECT_EQ(j, j0);
        std::fill(j.begin(), j.end(), 0);
        interpolateHalfpelHV_mmx(j.data(), pitch, hs.data(), n, rows, rowClip, valueClip);
        EXPECT_EQ(j, j0);
        delclip(rowClip);
    }
    delclip(valueClip);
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
