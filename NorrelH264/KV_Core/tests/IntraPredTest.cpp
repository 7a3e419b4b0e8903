// Intra predictors against a direct implementation of H.264 8.3.1.2.1-9 and
// the plane equations of 8.3.3.4 / 8.3.4.4.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "KV_IntraPred.h"
#include "KV_PixelCopy.h"
#include "KV_Sad.h"
#include "KernelTestSupport.h"

using kvtest::Rng;

namespace {

// A reconstruction with the current 4x4 block at (16, 16); p(x, y) reads
// neighbours exactly as the standard names them (x or y = -1).
struct Neighbourhood {
    static constexpr int kPitch = 48;
    std::vector<uint8_t> plane = std::vector<uint8_t>(kPitch * 40);
    uint8_t* rec() { return plane.data() + 16 * kPitch + 16; }
    int p(int x, int y) { return rec()[y * kPitch + x]; }
};

enum Mode { kVertical, kHorizontal, kDC, kDDL, kDDR, kVR, kHD, kVL, kHU };

// pred[y][x] of 8.3.1.2.x; upRight false replaces p[4..7,-1] by p[3,-1].
int standardSample(Neighbourhood& n, Mode mode, int x, int y, bool up, bool left, bool upRight) {
    auto P = [&](int px, int py) {
        if (py == -1 && px > 3 && !upRight) return n.p(3, -1);
        return n.p(px, py);
    };
    switch (mode) {
        case kVertical: return P(x, -1);
        case kHorizontal: return P(-1, y);
        case kDC: {
            int s = 0;
            if (up && left) {
                for (int i = 0; i < 4; ++i) s += P(i, -1) + P(-1, i);
                return (s + 4) >> 3;
            }
            if (left) {
                for (int i = 0; i < 4; ++i) s += P(-1, i);
                return (s + 2) >> 2;
            }
            if (up) {
                for (int i = 0; i < 4; ++i) s += P(i, -1);
                return (s + 2) >> 2;
            }
            return 128;
        }
        case kDDL:
            if (x == 3 && y == 3) return (P(6, -1) + 3 * P(7, -1) + 2) >> 2;
            return (P(x + y, -1) + 2 * P(x + y + 1, -1) + P(x + y + 2, -1) + 2) >> 2;
        case kDDR:
            if (x > y) return (P(x - y - 2, -1) + 2 * P(x - y - 1, -1) + P(x - y, -1) + 2) >> 2;
            if (x < y) return (P(-1, y - x - 2) + 2 * P(-1, y - x - 1) + P(-1, y - x) + 2) >> 2;
            return (P(0, -1) + 2 * P(-1, -1) + P(-1, 0) + 2) >> 2;
        case kVR: {
            const int z = 2 * x - y;
            if (z >= 0 && z % 2 == 0) return (P(x - (y >> 1) - 1, -1) + P(x - (y >> 1), -1) + 1) >> 1;
            if (z > 0) return (P(x - (y >> 1) - 2, -1) + 2 * P(x - (y >> 1) - 1, -1) + P(x - (y >> 1), -1) + 2) >> 2;
            if (z == -1) return (P(-1, 0) + 2 * P(-1, -1) + P(0, -1) + 2) >> 2;
            return (P(-1, y - 1) + 2 * P(-1, y - 2) + P(-1, y - 3) + 2) >> 2;
        }
        case kHD: {
            const int z = 2 * y - x;
            if (z >= 0 && z % 2 == 0) return (P(-1, y - (x >> 1) - 1) + P(-1, y - (x >> 1)) + 1) >> 1;
            if (z > 0) return (P(-1, y - (x >> 1) - 2) + 2 * P(-1, y - (x >> 1) - 1) + P(-1, y - (x >> 1)) + 2) >> 2;
            if (z == -1) return (P(-1, 0) + 2 * P(-1, -1) + P(0, -1) + 2) >> 2;
            return (P(x - 1, -1) + 2 * P(x - 2, -1) + P(x - 3, -1) + 2) >> 2;
        }
        case kVL:
            if (y == 0 || y == 2) return (P(x + (y >> 1), -1) + P(x + (y >> 1) + 1, -1) + 1) >> 1;
            return (P(x + (y >> 1), -1) + 2 * P(x + (y >> 1) + 1, -1) + P(x + (y >> 1) + 2, -1) + 2) >> 2;
        case kHU: {
            const int z = x + 2 * y;
            if (z == 0 || z == 2 || z == 4) return (P(-1, y + (x >> 1)) + P(-1, y + (x >> 1) + 1) + 1) >> 1;
            if (z == 1 || z == 3) return (P(-1, y + (x >> 1)) + 2 * P(-1, y + (x >> 1) + 1) + P(-1, y + (x >> 1) + 2) + 2) >> 2;
            if (z == 5) return (P(-1, 2) + 3 * P(-1, 3) + 2) >> 2;
            return P(-1, 3);
        }
    }
    return -1;
}

using PredictFn = void (*)(uint8_t*, const uint8_t*, int);
using FusedFn = int (*)(const uint8_t*, const uint8_t*, int, int);
using WriterFn = void (*)(uint8_t*, const uint8_t*, int);

struct DirectionalCase {
    const char* name;
    Mode mode;
    bool upRight;
    PredictFn predict;
    FusedFn fused;
    WriterFn writer;
};

void PrintTo(const DirectionalCase& c, std::ostream* os) { *os << c.name; }

class DirectionalPrediction : public ::testing::TestWithParam<DirectionalCase> {};

// Prediction, fused SAD and pitch-16 writer of each mode against the
// standard, on random neighbourhoods (flat ones included, where rounding
// is easiest to get wrong).
TEST_P(DirectionalPrediction, MatchesStandardAndFusedSadAndWriter) {
    KV_SEED_TRACE();
    const DirectionalCase& c = GetParam();
    Rng rng(kvtest::testSeed() + static_cast<uint32_t>(c.mode) * 7 + c.upRight);
    for (int round = 0; round < kvtest::testRounds(300) && !HasFailure(); ++round) {
        Neighbourhood n;
        rng.fill(n.plane.data(), n.plane.size());
        if (round % 10 == 0) std::memset(n.plane.data(), rng.byte(), n.plane.size());
        uint8_t pred[16];
        c.predict(pred, n.rec(), Neighbourhood::kPitch);
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x)
                ASSERT_EQ(pred[4 * y + x], standardSample(n, c.mode, x, y, true, true, c.upRight))
                    << c.name << " at (" << x << "," << y << ")";

        const int srcPitch = rng.range(4, 40);
        std::vector<uint8_t> src(srcPitch * 4);
        rng.fill(src.data(), src.size());
        int sad = 0;
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x) sad += std::abs(src[y * srcPitch + x] - pred[4 * y + x]);
        ASSERT_EQ(c.fused(src.data(), n.rec(), srcPitch, Neighbourhood::kPitch), sad);

        kvtest::GuardedBytes out(4, 4, 16, 0);
        c.writer(out.block(), n.rec(), Neighbourhood::kPitch);
        ASSERT_EQ(kvtest::touchedOutside(out.storage, out.block(), 4, 4, 16), 0);
        for (int y = 0; y < 4; ++y) ASSERT_EQ(0, std::memcmp(out.block() + 16 * y, pred + 4 * y, 4));
    }
}

INSTANTIATE_TEST_SUITE_P(
    AllModes, DirectionalPrediction,
    ::testing::Values(
        DirectionalCase{"Vertical", kVertical, false, vertpredict_c, VertPredict_SAD_c, copy_vpred4x4_8to8_c},
        DirectionalCase{"Horizontal", kHorizontal, false, horpredict_c, HorPredict_SAD_c, copy_hpred4x4_8to8_c},
        DirectionalCase{"DDL_URA", kDDL, true, ddlpredict_upright_available_c, DDLPredict_URA_SAD_c,
                        copy_ddlpred_ura4x4_8to8_c},
        DirectionalCase{"DDL_URNA", kDDL, false, ddlpredict_upright_notavail_c, DDLPredict_URNA_SAD_c,
                        copy_ddlpred_urna4x4_8to8_c},
        DirectionalCase{"DDR", kDDR, false, ddrpredict_c, DDRPredict_SAD_c, copy_ddrpred4x4_8to8_c},
        DirectionalCase{"VR", kVR, false, vrpredict_c, VRPredict_SAD_c, copy_vrpred4x4_8to8_c},
        DirectionalCase{"HD", kHD, false, hdpredict_c, HDPredict_SAD_c, copy_hdpred4x4_8to8_c},
        DirectionalCase{"VL_URA", kVL, true, vlpredict_upright_available_c, VLPredict_URA_SAD_c,
                        copy_vlpred_ura4x4_8to8_c},
        DirectionalCase{"VL_URNA", kVL, false, vlpredict_upright_notavail_c, VLPredict_URNA_SAD_c,
                        copy_vlpred_urna4x4_8to8_c},
        DirectionalCase{"HU", kHU, false, hupredict_c, HUPredict_SAD_c, copy_hupred4x4_8to8_c}),
    [](const ::testing::TestParamInfo<DirectionalCase>& info) { return std::string(info.param.name); });

using SearchFn = int (*)(const uint8_t*, int, const uint8_t*, int, int, int, int, uint8_t (*)[16], int*);

struct SearchCase {
    const char* name;
    SearchFn search;
};

void PrintTo(const SearchCase& c, std::ostream* os) { *os << c.name; }

class AllModesSearch : public ::testing::TestWithParam<SearchCase> {};

// The one-pass search gives every allowed mode's standard prediction and its
// SAD, the DC value, and leaves the other modes' entries alone, for every
// availability; neighbourhoods include flat black and white and samples
// drawn from {0, 255} only, where the averaging tricks would overflow.
TEST_P(AllModesSearch, EveryAllowedModeMatchesTheStandardWithItsSad) {
    KV_SEED_TRACE();
    const SearchCase& c = GetParam();
    Rng rng(kvtest::testSeed() + 91);
    struct Availability {
        bool up, left, upRight;
    };
    const Availability cases[] = {{false, false, false}, {true, false, false}, {true, false, true},
                                  {false, true, false},  {true, true, false},  {true, true, true}};
    for (int round = 0; round < kvtest::testRounds(400) && !HasFailure(); ++round) {
        Neighbourhood n;
        rng.fill(n.plane.data(), n.plane.size());
        if (round % 8 == 1) std::memset(n.plane.data(), 0, n.plane.size());
        if (round % 8 == 2) std::memset(n.plane.data(), 255, n.plane.size());
        if (round % 8 == 3)
            for (auto& v : n.plane) v = rng.range(0, 1) ? 255 : 0;
        const int srcPitch = rng.range(4, 40);
        std::vector<uint8_t> src(srcPitch * 4);
        rng.fill(src.data(), src.size());
        if (round % 8 == 4)
            for (auto& v : src) v = rng.range(0, 1) ? 255 : 0;
        const Availability& a = cases[round % std::size(cases)];
        const bool allowed[9] = {a.up, a.left, true, a.up, a.up && a.left, a.up && a.left, a.up && a.left, a.up, a.left};

        alignas(16) uint8_t pred[9][16];
        int sad[9];
        std::memset(pred, 0x5A, sizeof pred);
        for (int& v : sad) v = -7;
        const int dc = c.search(src.data(), srcPitch, n.rec(), Neighbourhood::kPitch, a.up, a.left, a.upRight, pred, sad);
        ASSERT_EQ(dc, standardSample(n, kDC, 0, 0, a.up, a.left, a.upRight));
        for (int m = 0; m < 9; ++m) {
            SCOPED_TRACE("mode " + std::to_string(m) + " up " + std::to_string(a.up) + " left " +
                         std::to_string(a.left) + " up-right " + std::to_string(a.upRight));
            if (!allowed[m]) {
                ASSERT_EQ(sad[m], -7);
                for (int i = 0; i < 16; ++i) ASSERT_EQ(pred[m][i], 0x5A);
                continue;
            }
            int expectedSad = 0;
            for (int y = 0; y < 4; ++y)
                for (int x = 0; x < 4; ++x) {
                    const int want = standardSample(n, static_cast<Mode>(m), x, y, a.up, a.left, a.upRight);
                    ASSERT_EQ(pred[m][4 * y + x], want) << "at (" << x << "," << y << ")";
                    expectedSad += std::abs(src[y * srcPitch + x] - want);
                }
            ASSERT_EQ(sad[m], expectedSad);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(PlainAndSse2, AllModesSearch,
                         ::testing::Values(SearchCase{"Plain", intra4x4Predictions_c},
                                           SearchCase{"Sse2", intra4x4Predictions_sse2}),
                         [](const ::testing::TestParamInfo<SearchCase>& info) { return std::string(info.param.name); });

// Without up-right the predictors must not read p[4..7,-1] at all: poison
// them and the result must not change.
TEST(IntraPrediction, UpRightNotAvailableUsesLastUpperSample) {
    Neighbourhood n;
    for (size_t i = 0; i < n.plane.size(); ++i) n.plane[i] = static_cast<uint8_t>(i * 37);
    uint8_t ddl[16], vl[16], ddlPoisoned[16], vlPoisoned[16];
    ddlpredict_upright_notavail_c(ddl, n.rec(), Neighbourhood::kPitch);
    vlpredict_upright_notavail_c(vl, n.rec(), Neighbourhood::kPitch);
    for (int x = 4; x < 8; ++x) n.rec()[-Neighbourhood::kPitch + x] ^= 0xFF;
    ddlpredict_upright_notavail_c(ddlPoisoned, n.rec(), Neighbourhood::kPitch);
    vlpredict_upright_notavail_c(vlPoisoned, n.rec(), Neighbourhood::kPitch);
    EXPECT_EQ(0, std::memcmp(ddl, ddlPoisoned, 16));
    EXPECT_EQ(0, std::memcmp(vl, vlPoisoned, 16));
    EXPECT_EQ(ddl[15], n.p(3, -1));  // (p[3,-1] + 3 p[3,-1] + 2) >> 2
}

struct DcCase {
    const char* name;
    bool up, left;
    int (*fused)(const uint8_t*, const uint8_t*, int, int, int*);
};

void PrintTo(const DcCase& c, std::ostream* os) { *os << c.name; }

class DcPrediction : public ::testing::TestWithParam<DcCase> {};

// Each DC form: the value of 8.3.1.2.3 for its availability, the SAD of the
// source against it, and no read of an unavailable side (the missing side
// is poisoned).
TEST_P(DcPrediction, ValueAndSadFollowAvailability) {
    KV_SEED_TRACE();
    const DcCase& c = GetParam();
    Rng rng(kvtest::testSeed() + 99);
    for (int round = 0; round < kvtest::testRounds(200) && !HasFailure(); ++round) {
        Neighbourhood n;
        rng.fill(n.plane.data(), n.plane.size());
        const int expected = standardSample(n, kDC, 0, 0, c.up, c.left, true);
        if (!c.up)
            for (int x = -1; x < 8; ++x) n.rec()[-Neighbourhood::kPitch + x] = 0xEE;
        if (!c.left)
            for (int y = 0; y < 4; ++y) n.rec()[y * Neighbourhood::kPitch - 1] = 0xEE;
        ASSERT_EQ(setdcpredict_c(c.up, c.left, n.rec(), Neighbourhood::kPitch), expected);
        uint8_t src[16];
        rng.fill(src, 16);
        int sad = 0;
        for (uint8_t s : src) sad += std::abs(s - expected);
        int dc = -1;
        ASSERT_EQ(c.fused(src, n.rec(), 4, Neighbourhood::kPitch, &dc), sad);
        ASSERT_EQ(dc, expected);
    }
    if (!c.up && !c.left) {
        Neighbourhood n;
        EXPECT_EQ(setdcpredict_c(0, 0, n.rec(), Neighbourhood::kPitch), 128);
    }
}

INSTANTIATE_TEST_SUITE_P(AllAvailabilities, DcPrediction,
                         ::testing::Values(DcCase{"UpAndLeft", true, true, DCPredict_SAD_LA_UA_c},
                                           DcCase{"LeftOnly", false, true, DCPredict_SAD_LA_UNA_c},
                                           DcCase{"UpOnly", true, false, DCPredict_SAD_LNA_UA_c},
                                           DcCase{"None", false, false, DCPredict_SAD_LNA_UNA_c}),
                         [](const ::testing::TestParamInfo<DcCase>& info) { return std::string(info.param.name); });

TEST(IntraPrediction, DcFillsBlockAndPredictionBuffer) {
    uint8_t pred[16];
    dcpredict_c(pred, 77);
    for (uint8_t v : pred) EXPECT_EQ(v, 77);
    kvtest::GuardedBytes out(4, 4, 16, 3);
    setmpr_dc_c(out.block(), 200);
    EXPECT_EQ(kvtest::touchedOutside(out.storage, out.block(), 4, 4, 16), 0);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) EXPECT_EQ(out.block()[16 * y + x], 200);
}

struct PlaneCase {
    const char* name;
    int size;
    int a, b, c;
};

void PrintTo(const PlaneCase& c, std::ostream* os) { *os << c.name; }

class PlanePrediction : public ::testing::TestWithParam<PlaneCase> {};

// Both plane predictors against the clipped plane equation: in-range planes
// take the unclipped fast path, planes that overflow at a corner clip per
// sample.
TEST_P(PlanePrediction, EqualsClippedPlaneEquation) {
    const PlaneCase& p = GetParam();
    const int centre = p.size == 16 ? 7 : 3;
    using PlaneFn = void (*)(uint8_t*, int, int, int);
    const PlaneFn members[2] = {p.size == 16 ? planepredict16x16_c : planepredict8x8_c,
                                p.size == 16 ? planepredict16x16_sse2 : planepredict8x8_sse2};
    for (PlaneFn predict : members) {
        std::vector<uint8_t> out(p.size * p.size + 16, 0xA5);
        predict(out.data(), p.a, p.b, p.c);
        for (int y = 0; y < p.size; ++y)
            for (int x = 0; x < p.size; ++x) {
                int v = (p.a + p.b * (x - centre) + p.c * (y - centre) + 16) >> 5;
                v = v < 0 ? 0 : (v > 255 ? 255 : v);
                ASSERT_EQ(out[y * p.size + x], v) << "(" << x << "," << y << ")";
            }
        for (size_t i = p.size * p.size; i < out.size(); ++i) ASSERT_EQ(out[i], 0xA5);
    }
}

INSTANTIATE_TEST_SUITE_P(
    FastAndClippedPaths, PlanePrediction,
    ::testing::Values(PlaneCase{"Luma_InRange", 16, 16 * 256, 3, -2}, PlaneCase{"Luma_FlatMid", 16, 16 * 200, 0, 0},
                      PlaneCase{"Luma_OverflowBottomRight", 16, 16 * 500, 60, 70},
                      PlaneCase{"Luma_UnderflowTopLeft", 16, 16 * 40, 100, 100},
                      PlaneCase{"Luma_BothEnds", 16, 16 * 256, 300, -300},
                      PlaneCase{"Chroma_InRange", 8, 16 * 256, 20, -15},
                      PlaneCase{"Chroma_OverflowCorner", 8, 16 * 500, 200, 200},
                      PlaneCase{"Chroma_UnderflowCorner", 8, 0, -200, 50}),
    [](const ::testing::TestParamInfo<PlaneCase>& info) { return std::string(info.param.name); });

// Plane parameters from real neighbours (8.3.3.4) stay in range; the
// predictor over random neighbours must equal the equation everywhere.
TEST(PlanePrediction, RandomNeighbourParameters) {
    KV_SEED_TRACE();
    Rng rng(kvtest::testSeed() + 5);
    for (int round = 0; round < kvtest::testRounds(300); ++round) {
        int up[17], left[17];
        for (int i = 0; i < 17; ++i) up[i] = rng.byte(), left[i] = rng.byte();  // index 0 = corner
        int h = 0, v = 0;
        for (int i = 0; i < 8; ++i) {
            h += (i + 1) * (up[9 + i] - up[7 - i]);
            v += (i + 1) * (left[9 + i] - left[7 - i]);
        }
        const int a = 16 * (left[16] + up[16]), b = (5 * h + 32) >> 6, c = (5 * v + 32) >> 6;
        uint8_t out[256], simd[256];
        planepredict16x16_c(out, a, b, c);
        planepredict16x16_sse2(simd, a, b, c);
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x) {
                int s = (a + b * (x - 7) + c * (y - 7) + 16) >> 5;
                s = s < 0 ? 0 : (s > 255 ? 255 : s);
                ASSERT_EQ(out[16 * y + x], s);
                ASSERT_EQ(simd[16 * y + x], s);
            }
        // Chroma (8.3.4.4) from the first eight of each side.
        int hc = 0, vc = 0;
        for (int i = 0; i < 4; ++i) {
            hc += (i + 1) * (up[5 + i] - up[3 - i]);
            vc += (i + 1) * (left[5 + i] - left[3 - i]);
        }
        const int ac = 16 * (left[8] + up[8]), bc = (17 * hc + 16) >> 5, cc = (17 * vc + 16) >> 5;
        planepredict8x8_c(out, ac, bc, cc);
        planepredict8x8_sse2(simd, ac, bc, cc);
        ASSERT_EQ(0, std::memcmp(out, simd, 64));
    }
}

}  // namespace
