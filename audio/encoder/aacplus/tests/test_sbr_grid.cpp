// Time/frequency grid generator: the worked frame sequences and the limits of
// the SBR grid syntax over random transient sequences.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "ap_internal.h"

namespace {

struct Generator {
    AP_SbrFrameGenerator* g = nullptr;
    explicit Generator(int spread = 1, int alwaysFixFix = 0, int staticCount = 2, int slots = 16)
    {
        EXPECT_EQ(nullptr, AP_CreateSbrFrameGenerator(&g, spread, staticCount, alwaysFixFix, 1, 1, slots, 1));
    }
    ~Generator() { AP_FreeSbrFrameGenerator(g); }
    const AP_SbrFrameInfo& Frame(int position, int flag)
    {
        const int32_t info[2] = {position, flag};
        return *AP_GenerateFrameInfo(g, info);
    }
};

std::vector<int> Borders(const AP_SbrFrameInfo& f)
{
    return std::vector<int>(f.borders, f.borders + f.envCount + 1);
}

std::vector<int> Res(const AP_SbrFrameInfo& f)
{
    return std::vector<int>(f.freqRes, f.freqRes + f.envCount);
}

std::vector<int> Noise(const AP_SbrFrameInfo& f)
{
    return std::vector<int>(f.noiseBorders, f.noiseBorders + f.noiseEnvCount + 1);
}

std::vector<int> Carried(const AP_SbrFrameGenerator* g)
{
    return std::vector<int>(g->carryBorders, g->carryBorders + g->carryCount);
}

using V = std::vector<int>;

TEST(SbrGrid, TransientAtFiveThenVarFix)
{
    Generator gen;
    const AP_SbrFrameInfo& f = gen.Frame(5, 1);
    const AP_SbrGrid& grid = gen.g->grid;
    EXPECT_EQ(AP_FIXVAR, grid.frameClass);
    EXPECT_EQ(V({0, 9, 11, 15, 19}), Borders(f));
    EXPECT_EQ(V({1, 0, 0, 1}), Res(f));
    EXPECT_EQ(19, grid.varBorder);
    EXPECT_EQ(3, grid.relCount);
    EXPECT_EQ(V({4, 4, 2}), V(grid.relBorders, grid.relBorders + 3));
    EXPECT_EQ(4, grid.pointer);
    EXPECT_EQ(1, f.shortEnvelope);
    EXPECT_EQ(V({0, 9, 19}), Noise(f));
    EXPECT_EQ(V({3, 7}), Carried(gen.g));

    const AP_SbrFrameInfo& next = gen.Frame(0, 0);
    EXPECT_EQ(AP_VARFIX, gen.g->grid.frameClass);
    EXPECT_EQ(V({3, 7, 16}), Borders(next));
    EXPECT_EQ(0, gen.g->grid.pointer);
    EXPECT_EQ(V({3, 7, 16}), Noise(next));

    // Back to FIXFIX, and the split decision picks one or two envelopes.
    const AP_SbrFrameInfo& split = gen.Frame(1, 0);
    EXPECT_EQ(AP_FIXFIX, gen.g->grid.frameClass);
    EXPECT_EQ(V({0, 8, 16}), Borders(split));
    EXPECT_EQ(V({0, 8, 16}), Noise(split));
    EXPECT_EQ(V({1, 1}), Res(split));
    const AP_SbrFrameInfo& whole = gen.Frame(0, 0);
    EXPECT_EQ(V({0, 16}), Borders(whole));
    EXPECT_EQ(V({0, 16}), Noise(whole));
}

TEST(SbrGrid, LateTransientSpreadsIntoTheNextFrame)
{
    Generator gen(1);
    const AP_SbrFrameInfo& f = gen.Frame(20, 1);
    EXPECT_EQ(AP_FIXVAR, gen.g->grid.frameClass);
    EXPECT_EQ(V({0, 8, 16}), Borders(f));
    EXPECT_EQ(16, gen.g->grid.varBorder);
    EXPECT_EQ(1, gen.g->grid.relCount);
    EXPECT_EQ(8, gen.g->grid.relBorders[0]);
    EXPECT_EQ(0, gen.g->grid.pointer);
    EXPECT_EQ(V({0, 8, 10, 14, 22}), Carried(gen.g));

    const AP_SbrFrameInfo& next = gen.Frame(0, 0);
    const AP_SbrGrid& grid = gen.g->grid;
    EXPECT_EQ(AP_VARVAR, grid.frameClass);
    EXPECT_EQ(V({0, 8, 10, 14, 22}), Borders(next));
    EXPECT_EQ(V({1, 0, 0, 1}), Res(next));
    EXPECT_EQ(2, grid.relCount0);
    EXPECT_EQ(1, grid.relCount1);
    EXPECT_EQ(4, grid.pointer);

    const AP_SbrFrameInfo& after = gen.Frame(0, 0);
    EXPECT_EQ(AP_VARFIX, gen.g->grid.frameClass);
    EXPECT_EQ(6, gen.g->grid.varBorder);
    EXPECT_EQ(V({6, 16}), Borders(after));
}

TEST(SbrGrid, LateTransientWithoutSpreadingShortensTheLastSegment)
{
    Generator gen(0);
    const AP_SbrFrameInfo& f = gen.Frame(20, 1);
    EXPECT_EQ(V({0, 8, 16}), Borders(f));
    EXPECT_EQ(V({0, 8, 10, 12}), Carried(gen.g));
    EXPECT_EQ(0, gen.g->carryFreqRes[3]);
    const AP_SbrFrameInfo& next = gen.Frame(0, 0);
    EXPECT_EQ(AP_VARFIX, gen.g->grid.frameClass);
    EXPECT_EQ(V({0, 8, 10, 12, 16}), Borders(next));
}

TEST(SbrGrid, TwoTransientsInARow)
{
    Generator gen;
    gen.Frame(5, 1);
    EXPECT_EQ(AP_FIXVAR, gen.g->grid.frameClass);
    const AP_SbrFrameInfo& f = gen.Frame(5, 1);
    EXPECT_EQ(AP_VARVAR, gen.g->grid.frameClass);
    // Starts where the previous frame's grid ended (3) and keeps the transient at 9.
    EXPECT_EQ(V({3, 9, 11, 15, 19}), Borders(f));
    EXPECT_EQ(4, gen.g->grid.pointer);
}

TEST(SbrGrid, PostFillLimit)
{
    const int32_t expected[16] = {6, 6, 6, 6, 4, 4, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8};
    for (int32_t p = 0; p < 16; ++p)
        EXPECT_EQ(expected[p], AP_TransientFillLimit(p)) << p;
    // Position 2: t = 6, segments end at 12; the 20 slots to 2N are cut in
    // pieces of at most 6.
    Generator gen;
    const AP_SbrFrameInfo& f = gen.Frame(2, 1);
    (void)f;
    const AP_SbrFrameGenerator* g = gen.g;
    for (int32_t i = 3; i < g->borderCount; ++i)
        EXPECT_LE(g->borders[i] - g->borders[i - 1], 6);
}

TEST(SbrGrid, AlwaysFixFixAndStaticLayouts)
{
    Generator gen(1, 1, 4);
    const AP_SbrFrameInfo& f = gen.Frame(5, 1);
    EXPECT_EQ(AP_FIXFIX, gen.g->grid.frameClass);
    EXPECT_EQ(V({0, 4, 8, 12, 16}), Borders(f));
    EXPECT_EQ(V({0, 8, 16}), Noise(f));
    EXPECT_EQ(AP_FIXFIX, gen.g->previousFrameClass);

    AP_SbrFrameInfo info;
    for (int32_t count : {0, 3, 5, 8})
        EXPECT_NE(nullptr, AP_StaticFrameInfo(&info, count, 16)) << count;
    ASSERT_EQ(nullptr, AP_StaticFrameInfo(&info, 2, 15));
    EXPECT_EQ(V({0, 8, 15}), Borders(info));
    ASSERT_EQ(nullptr, AP_StaticFrameInfo(&info, 4, 15));
    EXPECT_EQ(V({0, 4, 8, 12, 15}), Borders(info));

    // fixfixFreqRes 0 makes every FIXFIX envelope low resolution.
    AP_SbrFrameGenerator* low = nullptr;
    ASSERT_EQ(nullptr, AP_CreateSbrFrameGenerator(&low, 1, 2, 0, 1, 1, 16, 0));
    const int32_t split[2] = {1, 0};
    const AP_SbrFrameInfo* lf = AP_GenerateFrameInfo(low, split);
    EXPECT_EQ(V({0, 0}), Res(*lf));
    AP_FreeSbrFrameGenerator(low);
}

// The limits of the SBR grid syntax hold for any detector output.
TEST(SbrGrid, RandomTransientSequencesStayWithinTheSyntax)
{
    // N = 16: the slot count of the encoder's 2048-sample frames.
    std::mt19937 rng(20261213);
    for (int slots : {16}) {
        for (int spread : {0, 1}) {
            Generator gen(spread, 0, 2, slots);
            const int N = slots;
            for (int frame = 0; frame < 10000; ++frame) {
                const int r = static_cast<int>(rng() % 24);
                const bool transient = r < 16;
                const AP_SbrFrameInfo& f = transient ? gen.Frame(r, 1) : gen.Frame(static_cast<int>(rng() % 2), 0);
                const AP_SbrGrid& g = gen.g->grid;
                SCOPED_TRACE(testing::Message() << "frame " << frame << " class " << g.frameClass);
                ASSERT_GE(f.envCount, 1);
                ASSERT_LE(f.envCount, 5);
                for (int e = 0; e < f.envCount; ++e)
                    ASSERT_LT(f.borders[e], f.borders[e + 1]);
                ASSERT_GE(f.noiseEnvCount, 1);
                ASSERT_LE(f.noiseEnvCount, 2);
                switch (g.frameClass) {
                case AP_FIXVAR:
                case AP_VARFIX:
                    ASSERT_LE(g.relCount, 3);
                    for (int i = 0; i < g.relCount; ++i)
                        ASSERT_TRUE(g.relBorders[i] == 2 || g.relBorders[i] == 4 || g.relBorders[i] == 6 ||
                                    g.relBorders[i] == 8)
                            << g.relBorders[i];
                    if (g.frameClass == AP_FIXVAR) {
                        ASSERT_GE(g.varBorder - N, 0);
                        ASSERT_LE(g.varBorder - N, 3);
                    } else {
                        ASSERT_GE(g.varBorder, 0);
                        ASSERT_LE(g.varBorder, 3);
                    }
                    // bs_pointer is coded against relCount + 2 values.
                    ASSERT_LT(g.pointer, g.relCount + 2);
                    break;
                case AP_VARVAR:
                    ASSERT_LE(g.relCount0, 3);
                    ASSERT_LE(g.relCount1, 3);
                    for (int i = 0; i < g.relCount0; ++i)
                        ASSERT_TRUE(g.relBorders0[i] % 2 == 0 && g.relBorders0[i] >= 2 && g.relBorders0[i] <= 8);
                    for (int i = 0; i < g.relCount1; ++i)
                        ASSERT_TRUE(g.relBorders1[i] % 2 == 0 && g.relBorders1[i] >= 2 && g.relBorders1[i] <= 8);
                    ASSERT_GE(g.varBorder0, 0);
                    ASSERT_LE(g.varBorder0, 3);
                    ASSERT_GE(g.varBorder1 - N, 0);
                    ASSERT_LE(g.varBorder1 - N, 3);
                    ASSERT_LT(g.pointer, g.relCount0 + g.relCount1 + 2);
                    break;
                default:
                    break;
                }
            }
        }
    }
}

}  // namespace
