// Motion set-up, vector prediction and search of KV_Motion on small bands
// with real reference stores and interpolated planes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "KV_FrameBuffer.h"
#include "KV_Interpolation.h"
#include "KV_Motion.h"
#include "KV_PixelCopy.h"
#include "MotionRig.h"
#include "KernelTestSupport.h"

namespace {

using Rig = kvtest::MotionRig;

// Blurred noise with fine detail on top: no period, and a cost landscape
// that falls towards the true shift from several samples away.
std::vector<uint8_t> texture(int w, int h, uint32_t seed) {
    kvtest::Rng rng(seed);
    std::vector<int> noise(w * h), tmp(w * h);
    for (int& v : noise) v = rng.range(0, 255);
    for (int pass = 0; pass < 2; ++pass) {
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                int s = 0;
                for (int k = -4; k <= 4; ++k) s += noise[y * w + std::clamp(x + k, 0, w - 1)];
                tmp[y * w + x] = s / 9;
            }
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                int s = 0;
                for (int k = -4; k <= 4; ++k) s += tmp[std::clamp(y + k, 0, h - 1) * w + x];
                noise[y * w + x] = s / 9;
            }
    }
    std::vector<uint8_t> p(w * h);
    for (int i = 0; i < w * h; ++i) p[i] = static_cast<uint8_t>(std::clamp(2 * (noise[i] - 128) + 128 + rng.range(-3, 3), 0, 255));
    return p;
}

TEST(MotionSetup, VectorBitsAndReferenceCost) {
    Rig rig(64, 64, 1, 0, 32);
    KV_Motion& m = *rig.motion;
    EXPECT_EQ(m.mvBits(0), 1);
    for (int v : {1, -1}) EXPECT_EQ(m.mvBits(v), 3);
    for (int v : {2, 3, -2, -3}) EXPECT_EQ(m.mvBits(v), 5);
    for (int v : {4, 7, -4, -7}) EXPECT_EQ(m.mvBits(v), 7);
    const int c = static_cast<int>(std::ceil(std::log2(8.0 * 32 + 13)));
    EXPECT_EQ(m.maxMvd(), (1 << (c + 1)) - 1);
    EXPECT_EQ(m.mvBits(-m.maxMvd() - 1), 2 * c + 3);
    m.init_frame(1, 1, 7, 0);
    EXPECT_EQ(m.getRefIndexCost(0), 0);
    EXPECT_EQ(m.getRefIndexCost(1), 14);
    EXPECT_EQ(m.getRefIndexCost(4), 14);
    EXPECT_EQ(m.lambdaCost(5), 35);
}

// Clause 8.4.1.3 read directly, on the band's motion field and the current
// macroblock's already decoded blocks.
struct Neighbour {
    bool available;
    int ref, x, y;
};

TEST(MotionSetup, PredictorEqualsTheStandardOnRandomNeighbourhoods) {
    KV_SEED_TRACE();
    kvtest::Rng rng(kvtest::testSeed());
    Rig rig(80, 64, 3, 0);
    const int wMb = 5, hMb = 4;
    struct Part {
        int bx, by, bw, bh;
    };
    // Partitions with the 4x4 blocks decoded before them (raster index y * 4 + x).
    std::vector<std::pair<Part, std::vector<int>>> parts;
    parts.push_back({{0, 0, 4, 4}, {}});
    parts.push_back({{0, 0, 4, 2}, {}});
    parts.push_back({{0, 2, 4, 2}, {0, 1, 2, 3, 4, 5, 6, 7}});
    parts.push_back({{0, 0, 2, 4}, {}});
    parts.push_back({{2, 0, 2, 4}, {0, 1, 4, 5, 8, 9, 12, 13}});
    const int qBlocks[4][4] = {{0, 1, 4, 5}, {2, 3, 6, 7}, {8, 9, 12, 13}, {10, 11, 14, 15}};
    for (int q = 0; q < 4; ++q) {
        std::vector<int> before;
        for (int e = 0; e < q; ++e) before.insert(before.end(), qBlocks[e], qBlocks[e] + 4);
        const int qx = 2 * (q & 1), qy = 2 * (q >> 1);
        parts.push_back({{qx, qy, 2, 2}, before});
        // 8x4, 4x8 and 4x4 sub-blocks in decoding order.
        for (int shape = 0; shape < 3; ++shape) {
            const int bw = shape == 1 ? 1 : (shape == 0 ? 2 : 1), bh = shape == 0 ? 1 : (shape == 1 ? 2 : 1);
            std::vector<int> done = before;
            for (int sy = qy; sy < qy + 2; sy += bh)
                for (int sx = qx; sx < qx + 2; sx += bw) {
                    parts.push_back({{sx, sy, bw, bh}, done});
                    for (int j = sy; j < sy + bh; ++j)
                        for (int i = sx; i < sx + bw; ++i) done.push_back(j * 4 + i);
                }
        }
    }
    for (int round = 0; round < kvtest::testRounds(300); ++round) {
        for (size_t i = 0; i < rig.refIdx.size(); ++i) {
            rig.refIdx[i] = static_cast<signed char>(rng.range(-1, 2));
            rig.mv[2 * i] = static_cast<int16_t>(rig.refIdx[i] < 0 ? 0 : rng.range(-40, 40));
            rig.mv[2 * i + 1] = static_cast<int16_t>(rig.refIdx[i] < 0 ? 0 : rng.range(-40, 40));
        }
        const int mbX = rng.range(0, wMb - 1), mbY = rng.range(0, hMb - 1);
        rig.at(mbX, mbY);
        for (const auto& [p, decoded] : parts) {
            int own[16][3];
            bool isDecoded[16] = {};
            for (int b : decoded) {
                isDecoded[b] = true;
                own[b][0] = rng.range(-1, 2);
                own[b][1] = own[b][0] < 0 ? 0 : rng.range(-40, 40);
                own[b][2] = own[b][0] < 0 ? 0 : rng.range(-40, 40);
                rig.motion->setCacheCell(b / 4, b % 4, own[b][0], own[b][1], own[b][2]);
            }
            auto nb = [&](int xN, int yN) -> Neighbour {
                if (yN < 0) {
                    if (mbY == 0 || (xN < 0 && mbX == 0) || (xN > 3 && mbX == wMb - 1)) return {false, -1, 0, 0};
                } else if (xN > 3) {
                    return {false, -1, 0, 0};
                } else if (xN < 0) {
                    if (mbX == 0) return {false, -1, 0, 0};
                } else {
                    const int b = yN * 4 + xN;
                    if (!isDecoded[b]) return {false, -1, 0, 0};
                    return {true, own[b][0], own[b][1], own[b][2]};
                }
                const int gx = 4 * mbX + xN, gy = 4 * mbY + yN;
                const int r = rig.refRows[gy][gx];
                return {true, r, rig.mvRows[gy][2 * gx], rig.mvRows[gy][2 * gx + 1]};
            };
            for (int ref = 0; ref < 3; ++ref) {
                Neighbour A = nb(p.bx - 1, p.by), B = nb(p.bx, p.by - 1), C = nb(p.bx + p.bw, p.by - 1);
                if (!C.available) C = nb(p.bx - 1, p.by - 1);
                int wx, wy;
                if (p.bw == 4 && p.bh == 2 && p.by == 0 && B.ref == ref) {
                    wx = B.x, wy = B.y;
                } else if (p.bw == 4 && p.bh == 2 && p.by == 2 && A.ref == ref) {
                    wx = A.x, wy = A.y;
                } else if (p.bw == 2 && p.bh == 4 && p.bx == 0 && A.ref == ref) {
                    wx = A.x, wy = A.y;
                } else if (p.bw == 2 && p.bh == 4 && p.bx == 2 && C.ref == ref) {
                    wx = C.x, wy = C.y;
                } else {
                    if (!B.available && !C.available && A.available) B = C = A;
                    const int n = (A.ref == ref) + (B.ref == ref) + (C.ref == ref);
                    if (n == 1) {
                        const Neighbour& s = A.ref == ref ? A : (B.ref == ref ? B : C);
                        wx = s.x, wy = s.y;
                    } else {
                        wx = std::max(std::min(A.x, B.x), std::min(std::max(A.x, B.x), C.x));
                        wy = std::max(std::min(A.y, B.y), std::min(std::max(A.y, B.y), C.y));
                    }
                }
                int px = 0, py = 0;
                rig.motion->SetMotionVectorPredictor(&px, &py, ref, p.bx, p.by, p.bw, p.bh, nullptr);
                ASSERT_EQ(px, wx) << "mb " << mbX << "," << mbY << " block " << p.bx << "," << p.by << " " << p.bw
                                  << "x" << p.bh << " ref " << ref;
                ASSERT_EQ(py, wy);
            }
        }
    }
}

using V = std::pair<int, int>;

TEST(MotionSetup, SkipVectorRules) {
    Rig rig(64, 64, 1, 0);
    const auto pic = texture(64, 64, 3);
    rig.addReference(pic);
    rig.startPicture(1, 4);
    const int none[9] = {0};
    const int costs[4] = {0, 0, 0, 0};
    alignas(16) uint8_t src[256];
    Rig::block(pic, 64, 16, 16, src);
    auto fill = [&](int ref, int x, int y) {
        std::fill(rig.refIdx.begin(), rig.refIdx.end(), static_cast<signed char>(ref));
        for (size_t i = 0; i < rig.refIdx.size(); ++i) rig.mv[2 * i] = static_cast<int16_t>(x), rig.mv[2 * i + 1] = static_cast<int16_t>(y);
    };
    auto skip = [&](int mbX, int mbY) {
        rig.at(mbX, mbY);
        int16_t last[2];
        int mode = 1;
        rig.motion->motionSearch(none, costs, costs, last, &mode, src);  // 16x16 off: still the P_Skip vector
        int16_t v[2];
        rig.motion->pSkipVector(v);
        return V(v[0], v[1]);
    };
    fill(0, 6, -3);
    EXPECT_EQ(skip(1, 1), V(6, -3));
    EXPECT_EQ(skip(1, 0), V(0, 0)) << "first macroblock row of the slice";
    EXPECT_EQ(skip(0, 1), V(0, 0)) << "no left neighbour";
    // A (left) with reference 0 and vector (0, 0).
    for (int r = 4; r < 8; ++r) rig.refRows[r][3] = 0, rig.mvRows[r][6] = 0, rig.mvRows[r][7] = 0;
    EXPECT_EQ(skip(1, 1), V(0, 0));
    // B (above) with reference 0 and vector (0, 0), A moving again.
    fill(0, 6, -3);
    for (int c = 4; c < 8; ++c) rig.refRows[3][c] = 0, rig.mvRows[3][2 * c] = 0, rig.mvRows[3][2 * c + 1] = 0;
    EXPECT_EQ(skip(1, 1), V(0, 0));
    // The last macroblock of a row takes D (above-left) for C.
    fill(-1, 0, 0);
    rig.refRows[4][11] = 0, rig.mvRows[4][22] = 9, rig.mvRows[4][23] = 1;   // A
    rig.refRows[3][12] = 0, rig.mvRows[3][24] = 5, rig.mvRows[3][25] = 2;   // B
    rig.refRows[3][11] = 0, rig.mvRows[3][22] = -4, rig.mvRows[3][23] = 8;  // D
    EXPECT_EQ(skip(3, 1), V(5, 2)) << "median of A, B and D";
}

TEST(MotionSetup, HalfSampleSkipVectorAndWindows) {
    Rig rig(64, 64, 1, 1);
    const auto pic = texture(64, 64, 4);
    rig.addReference(pic);
    rig.startPicture(1, 4);
    std::fill(rig.refIdx.begin(), rig.refIdx.end(), 0);
    for (size_t i = 0; i < rig.refIdx.size(); ++i) rig.mv[2 * i] = 3, rig.mv[2 * i + 1] = 2;
    rig.at(1, 1);
    const int none[9] = {0}, costs[4] = {0, 0, 0, 0};
    alignas(16) uint8_t src[256];
    Rig::block(pic, 64, 16, 16, src);
    int16_t last[2];
    int mode = 1;
    rig.motion->motionSearch(none, costs, costs, last, &mode, src);
    EXPECT_EQ(rig.motion->GetSkipCostMB(src), KV_Motion::kUnusableSkip) << "odd component in half-sample mode";
    // Windows: the upper bound is outside, the lower inside.
    EXPECT_EQ(rig.motion->vMin(), -16);
    EXPECT_EQ(rig.motion->vMax(), 16);
    EXPECT_TRUE(rig.motion->inWindow(-64, -64));
    EXPECT_FALSE(rig.motion->inWindow(64, 0));
    EXPECT_FALSE(rig.motion->inWindow(0, 64));
    EXPECT_FALSE(rig.motion->inWindow(-65, 0));
    // A middle slice whose band above is 20 rows high reaches 17 rows above its band.
    Rig middle(64, 64, 1, 0, 32, 0, 1, 3, 20, 48);
    middle.at(0, 0);
    EXPECT_EQ(middle.motion->vMin(), -17);
    EXPECT_EQ(middle.motion->vMax(), 32);
    middle.at(0, 3);
    EXPECT_EQ(middle.motion->vMin(), -32);
    EXPECT_EQ(middle.motion->vMax(), 64 + 32 - 48 - 16);
    Rig lastBand(64, 64, 1, 0, 32, 0, 2, 3, 64, 0);
    lastBand.at(0, 0);
    EXPECT_EQ(lastBand.motion->vMin(), -32);
    EXPECT_EQ(lastBand.motion->vMax(), 32);
    // Projection into the padded planes.
    EXPECT_EQ(rig.motion->projectVectorFullPelHorizontal(-100, 4), -16 - 16);
    EXPECT_EQ(rig.motion->projectVectorFullPelHorizontal(100, 4), 64 - 16 - 16 + 16);
    EXPECT_EQ(rig.motion->projectVectorFullPelVertical(-100, 4), -(32 + 16));
    EXPECT_EQ(rig.motion->projectVectorFullPelVertical(100, 4), 64 + 32 - 16 - 16);
}

struct SearchResult {
    int cost, mode;
    int16_t vx, vy;
    int ref;
};

SearchResult searchAt(Rig& rig, const std::vector<uint8_t>& cur, int mbX, int mbY, const int* enabled) {
    alignas(16) uint8_t src[256];
    Rig::block(cur, rig.w, 16 * mbX, 16 * mbY, src);
    rig.at(mbX, mbY);
    const int modeCost[4] = {0, 0, 0, 0};
    const int subCost[4] = {3, 11, 11, 19};
    int16_t last[2];
    int mode = 1;
    const int cost = rig.motion->motionSearch(enabled, modeCost, subCost, last, &mode, src);
    KV_Macroblock mb;
    rig.motion->SetFinalModeAndParams(&mb, mode, 4 * mbX, 4 * mbY);
    return {cost, mode, rig.mvRows[4 * mbY][8 * mbX], rig.mvRows[4 * mbY][8 * mbX + 1], rig.refRows[4 * mbY][4 * mbX]};
}

TEST(MotionSearch, StaticPictureIsSixteenBySixteenWithZeroVectors) {
    Rig rig(64, 64, 1, 0);
    const auto pic = texture(64, 64, 5);
    rig.addReference(pic);
    rig.startPicture(1, 4);
    const int all[9] = {0, 1, 1, 1, 1, 1, 1, 1, 1};
    const int before = rig.motion->subpelStagesRun();
    const SearchResult r = searchAt(rig, pic, 1, 1, all);
    EXPECT_EQ(r.mode, 1);
    EXPECT_EQ(r.vx, 0);
    EXPECT_EQ(r.vy, 0);
    EXPECT_EQ(r.cost, rig.motion->lambdaCost(2));
    EXPECT_EQ(rig.motion->subpelStagesRun(), before) << "an exact match needs no sub-sample search";
    EXPECT_EQ(rig.motion->hexagonRadiusLog(), ((((32 * 64) + 16) * 64 + 8) * 64 + 4) * 64 + 2)
        << "speed 0 runs the hexagon at radii 32, 16, 8, 4, 2";
}

TEST(MotionSearch, FindsShiftsAndKeepsHalfSamplesInHalfSampleMode) {
    for (int halfPel : {0, 1}) {
        for (int speed : {0, 2}) {
            Rig rig(96, 96, 1, halfPel, 16, speed);
            const auto big = texture(160, 160, 6);
            // The current picture is the reference moved by (5, -3) samples.
            std::vector<uint8_t> ref(96 * 96), cur(96 * 96);
            for (int y = 0; y < 96; ++y)
                for (int x = 0; x < 96; ++x) {
                    ref[y * 96 + x] = big[(y + 20) * 160 + x + 20];
                    cur[y * 96 + x] = big[(y + 20 - 3) * 160 + x + 20 + 5];
                }
            rig.addReference(ref);
            rig.startPicture(1, 2);
            const int only16[9] = {0, 1};
            const SearchResult r = searchAt(rig, cur, 2, 2, only16);
            EXPECT_EQ(r.mode, 1);
            EXPECT_EQ(r.vx, 20) << "half " << halfPel << " speed " << speed;
            EXPECT_EQ(r.vy, -12);
            // Every block of every mode in half-sample mode stays on half samples.
            const int all[9] = {0, 1, 1, 1, 1, 1, 1, 1, 1};
            for (int mb = 0; mb < 36; ++mb) {
                searchAt(rig, cur, mb % 6, mb / 6, all);
                if (halfPel)
                    for (int i = 0; i < 16; ++i) {
                        const int16_t* v = rig.mvRows[4 * (mb / 6) + i / 4] + 2 * (4 * (mb % 6) + i % 4);
                        ASSERT_EQ(v[0] & 1, 0);
                        ASSERT_EQ(v[1] & 1, 0);
                    }
            }
        }
    }
}

TEST(MotionSearch, ReferencesAndTheirCost) {
    Rig rig(64, 64, 3, 0);
    const auto match = texture(64, 64, 7);
    const auto other = texture(64, 64, 8);
    rig.addReference(match);  // becomes reference 1 after the next one
    rig.addReference(other);
    rig.startPicture(2, 5);
    const int only16[9] = {0, 1};
    SearchResult r = searchAt(rig, match, 1, 1, only16);
    EXPECT_EQ(r.ref, 1);
    EXPECT_EQ(r.vx, 0);
    EXPECT_EQ(r.vy, 0);
    EXPECT_EQ(r.cost, rig.motion->lambdaCost(2) + 2 * 5) << "reference 1 pays 2 lambda";
    // With one active reference every written index is 0.
    rig.startPicture(1, 5);
    const int all[9] = {0, 1, 1, 1, 1, 1, 1, 1, 1};
    r = searchAt(rig, match, 1, 1, all);
    for (int y = 4; y < 8; ++y)
        for (int x = 4; x < 8; ++x) EXPECT_EQ(rig.refRows[y][x], 0);
}

// Two estimators in one process own their tables: destroying one leaves the
// other's (a larger range has a longer table) intact.
TEST(MotionSetup, TablesBelongToEachEstimator) {
    auto wide = std::make_unique<Rig>(64, 64, 1, 0, 256);
    auto narrow = std::make_unique<Rig>(64, 64, 1, 0, 64);
    EXPECT_GT(wide->motion->maxMvd(), narrow->motion->maxMvd());
    EXPECT_NE(wide->motion->mvBitsTable(), narrow->motion->mvBitsTable());
    wide->motion->init_frame(1, 1, 9, 0);
    narrow->motion->init_frame(1, 1, 3, 0);
    EXPECT_EQ(wide->motion->lambdaCost(10), 90);
    EXPECT_EQ(narrow->motion->lambdaCost(10), 30);
    const int far = wide->motion->maxMvd();
    const int bits = wide->motion->mvBits(far);
    narrow.reset();
    EXPECT_EQ(wide->motion->mvBits(far), bits);
    EXPECT_EQ(wide->motion->lambdaCost(10), 90);
}

}  // namespace

namespace {

// The reference, and a current picture whose every block is found (dx, dy)
// samples away in it.
void shiftedPair(int w, int h, int dx, int dy, const std::vector<uint8_t>& big, int bigW, std::vector<uint8_t>* ref,
                 std::vector<uint8_t>* cur) {
    ref->assign(w * h, 0);
    cur->assign(w * h, 0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            (*ref)[y * w + x] = big[(y + 20) * bigW + x + 20];
            (*cur)[y * w + x] = big[(y + 20 + dy) * bigW + x + 20 + dx];
        }
}

TEST(MotionSearch, FullSearchFindsTheTrueVector) {
    Rig rig(96, 96, 1, 0, 16);
    std::vector<uint8_t> ref, cur;
    shiftedPair(96, 96, -11, 7, texture(160, 160, 9), 160, &ref, &cur);
    rig.addReference(ref);
    rig.startPicture(1, 2);
    alignas(16) uint8_t src[256];
    Rig::block(cur, 96, 32, 32, src);
    rig.at(2, 2);
    int16_t v[2];
    const int cost = rig.motion->FullSearchFullPel(0, src, v);
    EXPECT_EQ(v[0], -44);
    EXPECT_EQ(v[1], 28);
    // An exact match: the cost is the vector cost alone.
    EXPECT_EQ(cost, rig.motion->lambdaCost(rig.motion->mvBits(-44) + rig.motion->mvBits(28)));
}

TEST(MotionSearch, SeedsReachWhatTheDescentCannot) {
    // Unfiltered noise: no slope leads from (0, 0) to the true shift.
    const int w = 96, h = 96;
    kvtest::Rng rng(11);
    std::vector<uint8_t> big(160 * 160);
    rng.fill(big.data(), big.size());
    std::vector<uint8_t> ref, cur;
    shiftedPair(w, h, 9, -6, big, 160, &ref, &cur);
    Rig rig(w, h, 1, 0, 16);
    rig.addReference(ref);
    rig.startPicture(1, 2);
    alignas(16) uint8_t src[256];
    Rig::block(cur, w, 32, 32, src);
    rig.at(2, 2);
    int16_t v[2];
    int mvCost = 0;
    rig.motion->PMVFastWithSeeds(0, src, v, &mvCost);
    EXPECT_FALSE(v[0] == 36 && v[1] == -24) << "without seeds the descent stays near (0, 0)";

    rig.motion->addSeed(0, 0);  // never kept
    rig.motion->addSeed(37, -23);
    rig.motion->addSeed(37, -23);  // no repeats
    EXPECT_EQ(rig.motion->numSeeds(), 1);
    // From a seed one quarter sample off in each component the descent ends on the true vector.
    const int cost = rig.motion->PMVFastWithSeeds(0, src, v, &mvCost);
    EXPECT_EQ(v[0], 36 + 1);
    EXPECT_EQ(v[1], -24 + 1) << "the descent keeps the seed's phase";
    (void)cost;
    for (int i = 0; i < 40; ++i) rig.motion->addSeed(i + 1, 0);
    EXPECT_EQ(rig.motion->numSeeds(), KV_Motion::kMaxSeeds);
    rig.motion->clearSeeds();
    rig.motion->addSeed(36, -24);
    rig.motion->PMVFastWithSeeds(0, src, v, &mvCost);
    EXPECT_EQ(v[0], 36);
    EXPECT_EQ(v[1], -24);
}

TEST(MotionSearch, MergeJoinsAgreeingQuadrants) {
    Rig rig(96, 96, 1, 0, 16);
    std::vector<uint8_t> ref, cur;
    shiftedPair(96, 96, 3, -2, texture(160, 160, 6), 160, &ref, &cur);
    rig.addReference(ref);
    rig.startPicture(1, 2);
    alignas(16) uint8_t src[256];
    Rig::block(cur, 96, 32, 32, src);
    rig.at(2, 2);
    const int enabled[9] = {0, 1, 1, 1, 1, 1, 1, 1, 1};
    const int modeCost[4] = {0, 0, 0, 0};
    const int subCost[4] = {1, 5, 5, 9};
    int16_t last[2];
    int mode = 0;
    rig.motion->motionSearchWithMerge(enabled, modeCost, subCost, last, &mode, src);
    EXPECT_EQ(mode, 1) << "four equal 8x8 vectors make one 16x16 vector";
    KV_Macroblock mb;
    rig.motion->SetFinalModeAndParams(&mb, mode, 8, 8);
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(rig.mvRows[8 + i / 4][2 * (8 + i % 4)], 12);
        EXPECT_EQ(rig.mvRows[8 + i / 4][2 * (8 + i % 4) + 1], -8);
    }
}

TEST(MotionSearch, TimeStampCounterAdvances) {
    const uint64_t a = KV_Motion::readTSC();
    volatile unsigned sink = 0;
    for (unsigned i = 0; i < 100000; ++i) sink = sink + i;
    EXPECT_GT(KV_Motion::readTSC(), a);
}

// Annex A's limit on the reference area of a sub-macroblock: 4x4 sub-blocks
// at vector (0, 0) span 8 x 8 samples, (7 + 6) x (7 + 6) = 169 with the
// filter taps; a larger area than the limit rejects the reference.
TEST(MotionSearch, SubMacroblockAreaLimit) {
    const auto pic = texture(64, 64, 5);
    const int only4x4[9] = {0, 0, 0, 0, 0, 0, 0, 1, 1};
    for (int limit : {0, 169, 168}) {
        Rig rig(64, 64, 1, 0, 16, 0, 0, 1, 0, 0, limit);
        rig.addReference(pic);
        rig.startPicture(1, 4);
        const SearchResult r = searchAt(rig, pic, 1, 1, only4x4);
        if (limit == 168) {
            EXPECT_GE(r.cost, KV_Motion::kNoInterCost) << "the reference is rejected";
        } else {
            EXPECT_LT(r.cost, KV_Motion::kNoInterCost) << limit;
            EXPECT_EQ(r.mode, 8);
        }
    }
}

// P8x8 stops as soon as its running sum exceeds the best cost so far.
TEST(MotionSearch, SmallPartitionsStopOnceTheSumExceedsTheBest) {
    const auto pic = texture(64, 64, 5);
    const int enabled[9] = {0, 1, 0, 0, 1, 0, 0, 0, 1};  // 16x16 and 8x8
    const int subCost[4] = {3, 11, 11, 19};
    for (int p8Cost : {0, 1000}) {
        Rig rig(64, 64, 1, 0);
        rig.addReference(pic);
        rig.startPicture(1, 4);
        alignas(16) uint8_t src[256];
        Rig::block(pic, 64, 16, 16, src);
        rig.at(1, 1);
        // A 16x16 mode cost keeps the best above the P8x8 entry threshold.
        const int modeCost[4] = {50, 0, 0, p8Cost};
        int16_t last[2];
        int mode = 1;
        const int before = rig.motion->blockSearchesRun();
        rig.motion->motionSearch(enabled, modeCost, subCost, last, &mode, src);
        const int blocks = rig.motion->blockSearchesRun() - before;
        if (p8Cost == 0) {
            EXPECT_EQ(blocks, 1 + 4);
            EXPECT_EQ(mode, 8);
        } else {
            EXPECT_EQ(blocks, 1 + 1) << "only the first quadrant is searched";
            EXPECT_EQ(mode, 1);
        }
    }
}

}  // namespace

namespace {

// MBAFF reference numbering (clauses 8.4.1.3.1 and 8.4.2.1): a field
// macroblock's index 2r is the same-parity field of frame r. Seen from a
// field macroblock a frame neighbour's index doubles and its vertical
// component halves (toward zero); seen from a frame macroblock a field
// neighbour's index halves and its vertical component doubles.
TEST(MotionSetup, MbaffNeighboursAcrossFrameAndFieldPairs) {
    Rig rig(64, 64, 3, 0);
    rig.startPicture(3, 4);
    uint8_t pairs[2 * 4] = {};  // two pair rows of four pairs
    auto fill = [&](int pairCol, int pairRow, int ref, int y) {
        for (int r = 0; r < 8; ++r)
            for (int c = 0; c < 4; ++c) {
                rig.refRows[8 * pairRow + r][4 * pairCol + c] = static_cast<signed char>(ref);
                rig.mvRows[8 * pairRow + r][2 * (4 * pairCol + c)] = 4;
                rig.mvRows[8 * pairRow + r][2 * (4 * pairCol + c) + 1] = static_cast<int16_t>(y);
            }
    };
    // Left pair coded as frames with frame reference 1, vertical -7.
    pairs[0] = 0;
    fill(0, 0, 1, -7);
    pairs[1] = 1;
    rig.motion->init_local_MBAFF(1, 0, 16, 0, 4, 0, 1, 1, pairs);  // top field macroblock
    EXPECT_TRUE(rig.motion->fieldMb());
    for (int r = 0; r < 4; ++r) {
        EXPECT_EQ(rig.motion->cacheRef(r, -1), 2) << r;
        EXPECT_EQ(rig.motion->cacheMvY(r, -1), -3) << r;
    }
    EXPECT_EQ(rig.motion->codedRef(2), 4);
    EXPECT_EQ(rig.motion->frameRef(5), 2);
    EXPECT_EQ(rig.motion->cacheRef(-1, 0), -1) << "no pair above in the band's first pair row";

    // Left pair coded as fields with field reference 2 (frame 1), vertical 3.
    pairs[0] = 1;
    fill(0, 0, 2, 3);
    pairs[1] = 0;
    rig.motion->init_local_MBAFF(1, 1, 16, 16, 4, 4, 0, 0, pairs);  // bottom frame macroblock
    EXPECT_FALSE(rig.motion->fieldMb());
    for (int r = 0; r < 4; ++r) {
        EXPECT_EQ(rig.motion->cacheRef(r, -1), 1) << r;
        EXPECT_EQ(rig.motion->cacheMvY(r, -1), 6) << r;
    }
    EXPECT_EQ(rig.motion->codedRef(2), 2);
    // The bottom frame macroblock's top neighbour is the top of its own pair.
    fill(1, 0, 0, 0);
    rig.refRows[3][4] = 1;  // last block row of the top macroblock
    rig.motion->init_local_MBAFF(1, 1, 16, 16, 4, 4, 0, 0, pairs);
    EXPECT_EQ(rig.motion->cacheRef(-1, 0), 1);
    EXPECT_EQ(rig.motion->cacheRef(-1, 4), -1) << "no above-right for a bottom frame macroblock";
}

}  // namespace

namespace {

constexpr uint64_t kFoldStart = 1469598103934665603ull;

// The rig's references set (older first, when there are two), then every
// macroblock of cur searched with every partition: its cost, mode, and the
// reference and vector of each 4x4 block, then the search counters, folded
// into fold in that order (FNV-1a over the values).
uint64_t foldSearches(uint64_t fold, Rig& rig, int refs, const std::vector<uint8_t>& older,
                      const std::vector<uint8_t>& ref, const std::vector<uint8_t>& cur) {
    auto mix = [&](int v) {
        fold ^= static_cast<uint32_t>(v);
        fold *= 1099511628211ull;
    };
    if (refs > 1) rig.addReference(older);
    rig.addReference(ref);
    rig.startPicture(refs, 4);
    const int all[9] = {0, 1, 1, 1, 1, 1, 1, 1, 1};
    for (int mbY = 0; mbY < rig.h / 16; ++mbY)
        for (int mbX = 0; mbX < rig.w / 16; ++mbX) {
            const SearchResult r = searchAt(rig, cur, mbX, mbY, all);
            mix(r.cost);
            mix(r.mode);
            for (int i = 0; i < 16; ++i) {
                const int by = 4 * mbY + i / 4, bx = 4 * mbX + i % 4;
                mix(rig.refRows[by][bx]);
                mix(rig.mvRows[by][2 * bx]);
                mix(rig.mvRows[by][2 * bx + 1]);
            }
        }
    mix(rig.motion->blockSearchesRun());
    mix(rig.motion->subpelStagesRun());
    return fold;
}

// Every decision of the search (mode, reference, the vector of each 4x4
// block, the cost) over whole bands, folded into one number, for both
// speeds, two ranges (64 reaches far past the picture's edges, where the
// candidates are projected) and one and two references, with every
// partition enabled. The recorded value is the one the search gave before
// its loops were reorganised for speed: the search must keep choosing
// exactly the same, or the coded streams change.
TEST(MotionSearch, DecisionsMatchTheRecordedSearch) {
    const int w = 112, h = 80;
    const auto big = texture(200, 160, 21);
    uint64_t fold = kFoldStart;
    for (int range : {16, 64})
        for (int speed : {0, 2})
            for (int refs : {1, 2}) {
                Rig rig(w, h, refs, 0, range, speed);
                std::vector<uint8_t> ref(w * h), older(w * h), cur(w * h);
                kvtest::Rng rng(static_cast<uint32_t>(range + 10 * speed + refs));
                for (int y = 0; y < h; ++y)
                    for (int x = 0; x < w; ++x) {
                        older[y * w + x] = big[(y + 30) * 200 + x + 40];
                        ref[y * w + x] = big[(y + 33) * 200 + x + 35];
                        // Moved by a few samples, with grain and a darker band.
                        const int v = big[(y + 36) * 200 + x + 31] + rng.range(-6, 6) - (y > 40 && y < 52 ? 25 : 0);
                        cur[y * w + x] = static_cast<uint8_t>(std::clamp(v, 0, 255));
                    }
                fold = foldSearches(fold, rig, refs, older, ref, cur);
            }
    EXPECT_EQ(fold, 11443474596437916273ull);
}

// The same record on motion between samples that changes across the
// picture, with grain, so that the neighbours' vectors, and with them the
// seeds of the searches, lie between samples (the search must never take a
// whole-sample point near such a seed for one it measured), over ranges
// that reach the edges. Recorded before the hexagon learnt to skip points
// the cross search had measured.
TEST(MotionSearch, DecisionsMatchTheRecordedSearchOnSubSampleMotion) {
    const int w = 352, h = 288;
    const auto big = texture(440, 380, 7);
    auto at = [&](double x, double y) {
        const int x0 = static_cast<int>(std::floor(x)), y0 = static_cast<int>(std::floor(y));
        const double fx = x - x0, fy = y - y0;
        auto g = [&](int xx, int yy) { return big[std::clamp(yy, 0, 379) * 440 + std::clamp(xx, 0, 439)]; };
        return (1 - fy) * ((1 - fx) * g(x0, y0) + fx * g(x0 + 1, y0)) +
               fy * ((1 - fx) * g(x0, y0 + 1) + fx * g(x0 + 1, y0 + 1));
    };
    uint64_t fold = kFoldStart;
    for (int range : {4, 16, 64})
        for (int refs : {1, 2}) {
            Rig rig(w, h, refs, 0, range, 0);
            std::vector<uint8_t> ref(w * h), older(w * h), cur(w * h);
            kvtest::Rng rng(static_cast<uint32_t>(range + refs));
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    older[y * w + x] = static_cast<uint8_t>(at(x + 44.0, y + 36.0));
                    ref[y * w + x] = static_cast<uint8_t>(at(x + 40.0, y + 38.0));
                    // A zoom and a pan: the motion grows from the centre and
                    // falls between samples almost everywhere.
                    const double zx = 40.0 + 2.25 + (x - w / 2) * 0.04, zy = 38.0 - 1.5 + (y - h / 2) * 0.03;
                    const int v = static_cast<int>(at(x + zx, y + zy) + 0.5) + rng.range(-8, 8);
                    cur[y * w + x] = static_cast<uint8_t>(std::clamp(v, 0, 255));
                }
            fold = foldSearches(fold, rig, refs, older, ref, cur);
        }
    EXPECT_EQ(fold, 15361372195785669635ull);
}

}  // namespace
