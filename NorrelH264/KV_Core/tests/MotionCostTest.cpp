// Motion-cost kernels: every member against a direct reading of its rule,
// the pattern geometry, strict acceptance and the order among equal costs.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "KV_MotionCost.h"
#include "KernelTestSupport.h"

namespace {

constexpr int kPitch = 96;
constexpr int kRows = 96;

struct Shape {
    int w, h, mode;
};
const Shape kShapes[] = {{16, 16, 1}, {16, 8, 2}, {8, 16, 3}, {8, 8, 4}, {8, 4, 5}, {4, 8, 6}, {4, 4, 7}};

// se(v) code lengths around a centre entry, and a cost table of lambda 3.
struct Tables {
    std::vector<int> bitsStore;
    const int* bits;
    std::vector<uint16_t> cost;
    Tables() : bitsStore(2 * 1024 + 1), cost(1024) {
        bits = bitsStore.data() + 1024;
        for (int d = -1024; d <= 1024; ++d) {
            const int a = std::abs(d);
            int m = 0;
            while ((1 << m) <= a) ++m;
            bitsStore[d + 1024] = a == 0 ? 1 : 2 * m + 1;
        }
        for (int i = 0; i < 1024; ++i) cost[i] = static_cast<uint16_t>(3 * i);
    }
};

int sad(const uint8_t* block, const uint8_t* ref, int pitch, int w, int h) {
    int s = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) s += std::abs(block[y * 16 + x] - ref[y * pitch + x]);
    return s;
}

// The pattern rule as the kernels state it.
int referencePattern(const Shape& sh, const int* ox, const int* oy, int count, int step, const uint8_t* block,
                     const uint8_t* ref0, int* mvx, int* mvy, int px, int py, int* minCost, int* minMvCost,
                     const Tables& t) {
    const int x0 = *mvx, y0 = *mvy;
    int best = -1;
    for (int i = 0; i < count; ++i) {
        const int cx = x0 + ox[i] * step, cy = y0 + oy[i] * step;
        const int c = t.cost[t.bits[cx - px] + t.bits[cy - py]];
        const int j = sad(block, ref0 + (cx >> 2) + (cy >> 2) * kPitch, kPitch, sh.w, sh.h) + c;
        if (j < *minCost) *mvx = cx, *mvy = cy, *minCost = j, *minMvCost = c, best = i;
    }
    return best;
}

TEST(MotionCost, EveryMemberFollowsItsRuleOnRandomInputs) {
    KV_SEED_TRACE();
    kvtest::Rng rng(kvtest::testSeed());
    Tables t;
    std::vector<uint8_t> plane(kPitch * kRows);
    alignas(16) uint8_t block[256];
    const uint8_t* centre = plane.data() + 40 * kPitch + 40;
    for (int round = 0; round < kvtest::testRounds(200); ++round) {
        rng.fill(plane.data(), plane.size());
        rng.fill(block, sizeof block);
        // Low-contrast rounds make ties and strict comparisons matter.
        if (round % 2) {
            for (auto& p : plane) p &= 3;
            for (auto& b : block) b &= 3;
        }
        for (const Shape& sh : kShapes) {
            const KV_MotionCostKernels& k = KV_motionCostKernels(sh.mode);
            const int mvx = rng.range(-12, 12), mvy = rng.range(-12, 12), px = rng.range(-20, 20),
                      py = rng.range(-20, 20);
            int mvCost = -1;
            const uint8_t* cand = centre + (mvx >> 2) + (mvy >> 2) * kPitch;
            const int expectedMv = t.cost[t.bits[mvx - px] + t.bits[mvy - py]];
            EXPECT_EQ(k.cost(block, cand, kPitch, mvx, mvy, px, py, &mvCost, t.cost.data(), t.bits),
                      sad(block, cand, kPitch, sh.w, sh.h) + expectedMv);
            EXPECT_EQ(mvCost, expectedMv);

            const int entry = rng.range(0, 3) == 0 ? 0 : rng.range(0, 3000);
            for (int kind = 0; kind < 3; ++kind) {
                const int step = kind == 0 ? 1 : (1 << rng.range(0, 2));
                int ax = mvx, ay = mvy, aCost = entry, aMv = 77;
                int bx = mvx, by = mvy, bCost = entry, bMv = 77;
                int got, want;
                if (kind == 0) {
                    got = k.smallDiamond(block, centre, kPitch, &ax, &ay, px, py, &aCost, t.cost.data(), &aMv, t.bits);
                    want = referencePattern(sh, diamondOffsetX, diamondOffsetY, 4, 1, block, centre, &bx, &by, px, py,
                                            &bCost, &bMv, t);
                } else if (kind == 1) {
                    got = k.diamond(block, centre, kPitch, &ax, &ay, px, py, &aCost, t.cost.data(), &aMv, step, t.bits);
                    want = referencePattern(sh, diamondOffsetX, diamondOffsetY, 4, step, block, centre, &bx, &by, px,
                                            py, &bCost, &bMv, t);
                } else {
                    got = k.hexagon(block, centre, kPitch, &ax, &ay, px, py, &aCost, t.cost.data(), &aMv, step, t.bits);
                    want = referencePattern(sh, hexagonOffsetX, hexagonOffsetY, 6, step, block, centre, &bx, &by, px,
                                            py, &bCost, &bMv, t);
                }
                ASSERT_EQ(got, want) << sh.w << "x" << sh.h << " kind " << kind;
                EXPECT_EQ(ax, bx);
                EXPECT_EQ(ay, by);
                EXPECT_EQ(aCost, bCost);
                EXPECT_EQ(aMv, bMv);
                if (got < 0) EXPECT_EQ(aMv, 77) << "nothing cheaper leaves the vector cost alone";
            }
        }
    }
}

// A reference plane of flat 4x4-sample tiles whose values differ from the
// block, except the one tile block the test wants found.
struct MatchPlane {
    std::vector<uint8_t> plane = std::vector<uint8_t>(kPitch * kRows, 200);
    alignas(16) uint8_t block[256];
    uint8_t* centre = plane.data() + 40 * kPitch + 40;
    MatchPlane() { std::fill(std::begin(block), std::end(block), 10); }
    void matchAt(int sx, int sy, int w, int h) {
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) centre[(sy + y) * kPitch + sx + x] = 10;
    }
};

TEST(MotionCost, PatternsReadTheirPointsInTableOrder) {
    Tables t;
    // find_hex_mmv_16_16_c at (0, 0), step 1: sample offsets (2, 0), (1, -2), (-1, -2), (-2, 0), (-1, 2), (1, 2).
    const int hexX[6] = {2, 1, -1, -2, -1, 1}, hexY[6] = {0, -2, -2, 0, 2, 2};
    for (int i = 0; i < 6; ++i) {
        MatchPlane m;
        m.matchAt(hexX[i], hexY[i], 16, 16);
        int x = 0, y = 0, cost = 1 << 20, mv = 0;
        EXPECT_EQ(find_hex_mmv_16_16_c(m.block, m.centre, kPitch, &x, &y, 0, 0, &cost, t.cost.data(), &mv, 1, t.bits), i);
        EXPECT_EQ(x, 4 * hexX[i]);
        EXPECT_EQ(y, 4 * hexY[i]);
        EXPECT_EQ(cost, t.cost[t.bits[x] + t.bits[y]]);
    }
    // find_2_mmv_8_8_c at (0, 0), step 8: vectors (0, -32), (-32, 0), (32, 0), (0, 32).
    const int dX[4] = {0, -32, 32, 0}, dY[4] = {-32, 0, 0, 32};
    for (int i = 0; i < 4; ++i) {
        MatchPlane m;
        m.matchAt(dX[i] / 4, dY[i] / 4, 8, 8);
        int x = 0, y = 0, cost = 1 << 20, mv = 0;
        EXPECT_EQ(find_2_mmv_8_8_c(m.block, m.centre, kPitch, &x, &y, 0, 0, &cost, t.cost.data(), &mv, 8, t.bits), i);
        EXPECT_EQ(x, dX[i]);
        EXPECT_EQ(y, dY[i]);
    }
    // A -1 quarter-sample component reads sample column -1: from centre (3, 0)
    // the left point is (-1, 0).
    MatchPlane m;
    m.matchAt(-1, 0, 4, 4);
    int x = 3, y = 0, cost = 1 << 20, mv = 0;
    EXPECT_EQ(find_mmv_4_4_c(m.block, m.centre, kPitch, &x, &y, 0, 0, &cost, t.cost.data(), &mv, t.bits), 1);
    EXPECT_EQ(x, -1);
}

TEST(MotionCost, StrictAcceptanceAndTheEarliestOfEqualCosts) {
    Tables t;
    MatchPlane m;
    // Up and down both match: equal costs, the lower index wins.
    m.matchAt(0, -1, 8, 4);
    m.matchAt(0, 1, 8, 4);
    int x = 0, y = 0, cost = 1 << 20, mv = 0;
    EXPECT_EQ(find_mmv_8_4_c(m.block, m.centre, kPitch, &x, &y, 0, 0, &cost, t.cost.data(), &mv, t.bits), 0);
    EXPECT_EQ(y, -4);
    // An entry cost equal to the best candidate's keeps the centre.
    const int equal = cost;
    x = y = 0;
    cost = equal;
    mv = 5;
    EXPECT_EQ(find_mmv_8_4_c(m.block, m.centre, kPitch, &x, &y, 0, 0, &cost, t.cost.data(), &mv, t.bits), -1);
    EXPECT_EQ(x, 0);
    EXPECT_EQ(y, 0);
    EXPECT_EQ(cost, equal);
    EXPECT_EQ(mv, 5);
    // A vector equal to its predictor pays costTable[2] (two one-bit components).
    int mvCost = 0;
    alignas(16) uint8_t block[256] = {};
    uint8_t ref[4 * kPitch] = {};
    EXPECT_EQ(compute_cost_4_4_c(block, ref, kPitch, 6, -2, 6, -2, &mvCost, t.cost.data(), t.bits), t.cost[2]);
    EXPECT_EQ(mvCost, t.cost[2]);
}

}  // namespace
