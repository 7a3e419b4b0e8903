// Analysis kernels against their rules, computed directly.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "LA_FieldImage.h"
#include "ME_AnalysisKernels.h"

namespace {

std::vector<uint8_t> randomBytes(size_t n, uint32_t seed, int lo = 0, int hi = 255) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> d(lo, hi);
    std::vector<uint8_t> v(n);
    for (auto& b : v) b = static_cast<uint8_t>(d(rng));
    return v;
}

TEST(ME_Kernels, SadsShareThe256SampleScale) {
    const int pitch = 32;
    std::vector<uint8_t> a = randomBytes(32 * 16, 1, 0, 254), b(a);
    for (auto& v : b) ++v;
    EXPECT_EQ(sad4x4_c(a.data(), b.data(), pitch), 256);
    EXPECT_EQ(sad8x8_c(a.data(), b.data(), pitch), 256);
    EXPECT_EQ(sad16x16_c(a.data(), b.data(), pitch), 256);
    const std::vector<uint8_t> c = randomBytes(32 * 16, 2);
    int direct = 0;
    for (int r = 0; r < 8; ++r)
        for (int k = 0; k < 8; ++k) direct += std::abs(a[r * pitch + k] - c[r * pitch + k]);
    EXPECT_EQ(sad8x8_c(a.data(), c.data(), pitch), 4 * direct);
}

TEST(ME_Kernels, DeviationsOfConstantAndRandomBlocks) {
    const int pitch = 24;
    std::vector<uint8_t> flat(24 * 16, 77), shifted(24 * 16, 90);
    for (int size : {4, 8, 16}) {
        EXPECT_EQ(deviation(flat.data(), pitch, size), 0) << size;
        const std::vector<uint8_t> a = randomBytes(24 * 16, 3 + size), b = randomBytes(24 * 16, 40 + size);
        std::vector<uint8_t> c(a);
        for (auto& v : c) v = static_cast<uint8_t>(std::min(255, v + 9));
        int sum = 0;
        for (int r = 0; r < size; ++r)
            for (int k = 0; k < size; ++k) sum += a[r * pitch + k];
        const int mean = sum / (size * size);
        int dev = 0;
        for (int r = 0; r < size; ++r)
            for (int k = 0; k < size; ++k) dev += std::abs(a[r * pitch + k] - mean);
        EXPECT_EQ(deviation(a.data(), pitch, size), dev * 256 / (size * size)) << size;
        ME_TemporalDeviationKernel temporal =
            size == 4 ? deviationTemp4_4 : size == 8 ? deviationTemp8_8 : deviationTemp16_16;
        EXPECT_EQ(temporal(flat.data(), shifted.data(), pitch), 0) << size;
        int dsum = 0;
        for (int r = 0; r < size; ++r)
            for (int k = 0; k < size; ++k) dsum += std::abs(a[r * pitch + k] - b[r * pitch + k]);
        const int dmean = dsum / (size * size);
        int ddev = 0;
        for (int r = 0; r < size; ++r)
            for (int k = 0; k < size; ++k) ddev += std::abs(std::abs(a[r * pitch + k] - b[r * pitch + k]) - dmean);
        EXPECT_EQ(temporal(a.data(), b.data(), pitch), ddev * 256 / (size * size)) << size;
    }
    EXPECT_EQ(deviation(flat.data(), pitch, 5), 0);
}

// Each intra-hint member against its own rule of the 4x4 means.
int avg(int a, int b) { return (a + b + 1) >> 1; }
int plainMean(const uint8_t* p, int pitch) {
    int m[4];
    for (int j = 0; j < 4; ++j) m[j] = avg(avg(p[j], p[pitch + j]), avg(p[2 * pitch + j], p[3 * pitch + j]));
    return avg(avg(m[0], m[1]), avg(m[2], m[3]));
}
int pairedMean(const uint8_t* p, int pitch) {
    int a[4];
    for (int j = 0; j < 4; ++j) a[j] = avg(avg(p[j], p[pitch + j]), avg(p[2 * pitch + j], p[3 * pitch + j]));
    return avg(avg(a[0], a[2]), avg(a[1], a[3]));
}
std::vector<uint8_t> hintByRule(const std::vector<uint8_t>& luma, int w, int h, int t, int (*mean)(const uint8_t*, int)) {
    std::vector<uint8_t> out;
    for (int my = 0; my < h / 16; ++my)
        for (int mx = 0; mx < w / 16; ++mx) {
            int hi = 0, lo = 255;
            for (int by = 0; by < 4; ++by)
                for (int bx = 0; bx < 4; ++bx) {
                    const int m = mean(luma.data() + (my * 16 + by * 4) * w + mx * 16 + bx * 4, w);
                    hi = std::max(hi, m);
                    lo = std::min(lo, m);
                }
            out.push_back(hi - lo > t ? 0xFF : 0);
        }
    return out;
}

TEST(ME_Kernels, IntraHintMembersFollowTheirRules) {
    const int w = 64, h = 48;
    std::vector<uint8_t> maxMap(w * h / 64 + 1), minMap(w * h / 64 + 1), plain(12), sse2(12);
    for (uint32_t seed = 0; seed < 20; ++seed) {
        // Mostly smooth pictures with random spans around the threshold.
        std::vector<uint8_t> luma = randomBytes(w * h, seed, 100, 100 + 2 * (static_cast<int>(seed) % 12));
        intra4x4Or16c16Choice_c(luma.data(), w, h, plain.data(), 16, minMap.data(), maxMap.data());
        intra4x4Or16c16Choice_sse2(luma.data(), w, h, sse2.data(), 16, nullptr, nullptr);
        EXPECT_EQ(plain, hintByRule(luma, w, h, 16, plainMean)) << seed;
        EXPECT_EQ(sse2, hintByRule(luma, w, h, 16, pairedMean)) << seed;
    }
    for (int span : {16, 17}) {
        std::vector<uint8_t> luma(w * h, 50);
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c) luma[r * w + c] = static_cast<uint8_t>(50 + span);
        intra4x4Or16c16Choice_c(luma.data(), w, h, plain.data(), 16, minMap.data(), maxMap.data());
        intra4x4Or16c16Choice_sse2(luma.data(), w, h, sse2.data(), 16, nullptr, nullptr);
        EXPECT_EQ(plain[0], span == 16 ? 0 : 0xFF);
        EXPECT_EQ(sse2[0], span == 16 ? 0 : 0xFF);
        EXPECT_EQ(plain[1], 0);
        EXPECT_EQ(sse2[1], 0);
    }
}

TEST(ME_Kernels, RowProfilesAndProfileDifference) {
    const int w = 10, rows = 40;
    std::vector<uint8_t> s = randomBytes(w * rows, 9, 60, 200);
    std::vector<uint16_t> a(rows), b(rows);
    moyRow(s.data(), w, rows, a.data());
    int sum = 0;
    for (int c = 0; c < w; ++c) sum += s[3 * w + c];
    EXPECT_EQ(a[3], (sum + 5) / 10);
    for (int i = 0; i < rows; ++i) b[i] = static_cast<uint16_t>(a[i] + 13);
    EXPECT_EQ(moyCut(a.data(), b.data(), rows), 0) << "profiles differing by a constant";
    // Dark letterbox bands in both: only the middle band is compared.
    std::vector<uint16_t> c(rows, 120), d(rows, 120);
    for (int i = 0; i < 5; ++i) c[i] = d[i] = c[rows - 1 - i] = d[rows - 1 - i] = 16;
    d[0] = 60;  // a difference inside the top band does not count
    EXPECT_EQ(moyCut(c.data(), d.data(), rows), 0);
    d[10] = 150;
    // The middle means differ by one (120 against 121): 28 rows off by 1, one by 29.
    EXPECT_EQ(moyCut(c.data(), d.data(), rows), (28 + 29 + 14) / 29);
}

TEST(ME_Kernels, HistogramsAgainstLoops) {
    const int w = 20, h = 12, pitch = 24;
    std::vector<uint8_t> s = randomBytes(pitch * h, 11);
    int hist[256], dc[256], ac[256], expect[256] = {};
    computeHisto_c(s.data(), w, h, pitch, hist);
    for (int r = 0; r <= h - 2; ++r)
        for (int c = 1; c <= w - 2; ++c) ++expect[s[r * pitch + c]];
    EXPECT_EQ(std::memcmp(hist, expect, sizeof hist), 0);
    computePredHisto_c(s.data(), w, h, pitch, hist);
    int total = 0;
    for (int v : hist) total += v;
    EXPECT_EQ(total, (h - 1) * (w - 2));
    computeHisto_DC_AC_c(s.data(), w, h, pitch, dc, ac);
    int dcTotal = 0, acTotal = 0;
    for (int i = 0; i < 256; ++i) {
        dcTotal += dc[i];
        acTotal += ac[i];
    }
    EXPECT_EQ(dcTotal, (h / 4 - 1) * (w / 4 - 2));
    EXPECT_EQ(acTotal, 16 * dcTotal);
    EXPECT_EQ(computeDCCoeff_c(s.data(), pitch),
              (s[0] + s[1] + s[2] + s[3] + s[pitch] + s[pitch + 1] + s[pitch + 2] + s[pitch + 3] + s[2 * pitch] +
               s[2 * pitch + 1] + s[2 * pitch + 2] + s[2 * pitch + 3] + s[3 * pitch] + s[3 * pitch + 1] +
               s[3 * pitch + 2] + s[3 * pitch + 3] + 8) >> 4);
}

TEST(ME_Kernels, EntropyAndBrightnessScaling) {
    LA_FieldImage a, b;
    ASSERT_EQ(a.init(32, 16, 16, 0, true), LA_NoErr);
    ASSERT_EQ(b.init(32, 16, 16, 16, true), LA_NoErr);
    std::vector<uint8_t> s = randomBytes(32 * 16, 12);
    s[0] = 200;
    a.copyAndPadLuma(s.data(), 32, true);
    MulFloat(&a, &b, 1.0f);
    for (int r = 0; r < 16; ++r)
        for (int c = 0; c < 32; ++c) ASSERT_EQ(b.m_Ydata[r * b.m_pitchE + c], s[r * 32 + c]);
    MulFloat(&a, &b, 2.0f);
    EXPECT_EQ(b.m_Ydata[0], 144) << "400 wraps modulo 256";
    MulFloat(&a, &b, 0.5f);
    EXPECT_EQ(b.m_Ydata[0], 100);

    int hist[256];
    computePredHisto_c(a.m_Ydata, 32, 16, static_cast<int>(a.m_pitchE), hist);
    double total = 0, sum = 0;
    for (int h : hist)
        if (h > 0) {
            total += h;
            sum += h * std::log(static_cast<double>(h));
        }
    const double n = 32 * 16;
    EXPECT_NEAR(computeEntropy(&a, n), (total * std::log(n) - sum) / (0.693 * n), 1e-9);
    EXPECT_NEAR(getEntropy256(&a), 256 * computeEntropy(&a, n), 1e-9);
}

}  // namespace
